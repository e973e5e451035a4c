#pragma once

// The program's debug lines, by subsystem, as Qt logging categories. All are off unless asked for,
// e.g. QT_LOGGING_RULES="veyra.*.debug=true" or "veyra.link.debug=true"; what users see of the link is
// its link log, not these lines.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLink)    // veyra.link: requests sent, replies taken, the link's states
Q_DECLARE_LOGGING_CATEGORY(lcStatus)  // veyra.status: main information, configuration, BMS pages
Q_DECLARE_LOGGING_CATEGORY(lcHistory) // veyra.history: history records, their warnings, table exports
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)  // veyra.update: firmware download and transfers
