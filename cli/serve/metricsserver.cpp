#include "cli/serve/metricsserver.h"
