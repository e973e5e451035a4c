#pragma once

#include <QLoggingCategory>

// The link's debug lines: off unless asked for (QT_LOGGING_RULES="veyra.link.debug=true"); the link log
// is the record of the link that users see.
Q_DECLARE_LOGGING_CATEGORY(lcLink)
