#include "cli/serve/mqttconnection.h"
