#include "cli/serve/controlsocket.h"
