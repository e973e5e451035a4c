#include "cli/serve/systemdnotify.h"
