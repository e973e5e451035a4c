#include "core/fleet/sitesfile.h"
