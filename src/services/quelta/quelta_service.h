#pragma once

#include "quelta/quelta_records.h"

#include <QCoroTask>
#include <QList>

// The server's health and the users connected to it. Stateless; failures
// raise AppException with the texts the log shows ("Sin sesión",
// "connected-users HTTP …", "Respuesta inválida system-status", …).
class QueltaService {
public:
    static QCoro::Task<QList<QueltaConnectedUser>> fetchConnectedUsers();
    static QCoro::Task<QueltaSystemStatus> fetchSystemStatus();
};
