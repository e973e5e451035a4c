#pragma once

#include <QString>

#include "cli/options.h"
#include "core/platform/settings.h"

class QCoreApplication;

// Settings of veyra.ini in the data folder (--data-dir, else ./Data, else the per-user folder, made
// the folder of the run), or of --ini FILE, then --host and --port over them. `error` is set when
// --ini names a file that cannot be read (QSettings would quietly give the defaults) or the data
// folder cannot be created: exit ExitCode::File.
AppSettings cliSettings(const GlobalOptions& global, QString* error);

// veyra-cli from its arguments to its exit code: parses the command line, prints help, version or the
// usage error, reads the settings (veyra.ini of the data folder or --ini, then --host and --port), watches
// for Ctrl-C (an InterruptWatcher, child of `app`: app.findChild<InterruptWatcher*>()) and runs the command.
int runCommandLine(QCoreApplication& app);
