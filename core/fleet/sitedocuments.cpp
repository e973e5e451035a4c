#include "core/fleet/sitedocuments.h"
