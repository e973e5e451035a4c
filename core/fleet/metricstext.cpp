#include "core/fleet/metricstext.h"
