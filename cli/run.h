#pragma once

class QCoreApplication;

// veyra-cli from its arguments to its exit code: parses the command line, prints help, version or the
// usage error, reads the settings (Data/veyra.ini or --ini, then --host and --port), watches for
// Ctrl-C (an InterruptWatcher, child of `app`: app.findChild<InterruptWatcher*>()) and runs the
// command.
int runCommandLine(QCoreApplication& app);
