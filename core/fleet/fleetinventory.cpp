#include "core/fleet/fleetinventory.h"
