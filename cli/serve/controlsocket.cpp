#include "cli/serve/controlsocket.h"

ControlServer::~ControlServer() = default;
