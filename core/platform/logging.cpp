#include "logging.h"

// Debug lines are off by default: only info and above pass unless the logging rules say otherwise.
Q_LOGGING_CATEGORY(lcLink, "veyra.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStatus, "veyra.status", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHistory, "veyra.history", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "veyra.update", QtInfoMsg)
