#pragma once

#include <QString>

#include "app/settings.h"
#include "cli/options.h"

class QCoreApplication;

// Settings of Data/veyra.ini under the working folder, or of --ini FILE, then --host and --port over
// them. `error` is set when --ini names a file that cannot be read (QSettings would quietly give the
// defaults): exit ExitCode::File.
AppSettings cliSettings(const GlobalOptions& global, QString* error);

// veyra-cli from its arguments to its exit code: parses the command line, prints help, version or the
// usage error, reads the settings (Data/veyra.ini or --ini, then --host and --port), watches for
// Ctrl-C (an InterruptWatcher, child of `app`: app.findChild<InterruptWatcher*>()) and runs the
// command.
int runCommandLine(QCoreApplication& app);
