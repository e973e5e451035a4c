#pragma once

// What veyra-cli prints for --help, COMMAND --help and --version, and the line after a usage error:
// the texts alone (cli/options.cpp parses the command line).

#include <QString>

#include "cli/options.h"

QString helpText();
QString commandHelpText(CliCommand command);
QString versionText(); // "veyra-cli <version>"
// The line that follows a usage error: where to find the right form.
QString usageHint(CliCommand command);
