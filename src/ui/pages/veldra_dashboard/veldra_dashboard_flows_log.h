#pragma once

#include <QString>

// The log tag of the Veldra dashboard's flows, shared by the files that
// define them.
inline const QString kVeldraFlowsTag = QStringLiteral("Veldra");
