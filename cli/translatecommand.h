#pragma once

#include "cli/options.h"

class InterruptWatcher;
class QIODevice;

// translate FILE --kind bmu|bms [--product hv|lv] [--out FILE]: a saved history file read and
// translated as the window's Translate From File does (TranslationJob, the same texts), then printed
// as a text table or JSON, or written to a .tsv or .csv file with the window's column headers.
// Progress goes to `progress` (stderr) once the work takes longer than the window waits before its
// dialog; an interrupt cancels the work and nothing is written.
//
// Returns the exit code; results go to `out`, messages to `err`.
struct TranslateRun
{
    QIODevice* out = nullptr;
    QIODevice* err = nullptr;
    QIODevice* progress = nullptr;
    InterruptWatcher* interrupt = nullptr; // may be null
};
int runTranslate(const CliOptions& options, const TranslateRun& run);
