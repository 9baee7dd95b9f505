#pragma once

#include <QString>

// The log tag of the invited dashboard's flows, shared by the files that
// define them.
inline const QString kInvitedFlowsTag = QStringLiteral("Invited");
