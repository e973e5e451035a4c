#pragma once

#include <QString>

#include "core/link/linkstates.h"

// Names of the link's events and request states, as the trace, the link log and the service report
// show them.
namespace Link {

QString eventName(Event kind);
// The reasons a Disconnected event gives.
inline const QString ReleasedByUser = QStringLiteral("released by the user");
inline const QString ConnectionLost = QStringLiteral("lost");
// What a request state waits for: "BMS information page", "firmware packet" ...
QString stateName(RequestState requestState);

} // namespace Link
