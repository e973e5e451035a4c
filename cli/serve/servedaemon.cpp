#include "cli/serve/servedaemon.h"
