#include "core/fleet/hadiscovery.h"
