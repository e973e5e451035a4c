#include "core/fleet/fleetreader.h"
