#pragma once

#include <QString>

// What the window still waits for once a transfer's last packet is acknowledged and the reply timer
// has no step left to drive: the BMU coming back from its restart into the new image, or the answer
// to the parameter table's confirmation read.
struct UpdateWatch
{
    enum Kind
    {
        None,
        BmuRestart,   // read the main information until the BMU runs the image just sent
        TableConfirm, // repeat the confirmation read until it is answered
    };

    Kind kind = None;
    int left = 0; // checks or reads still to make

    // Restart check: one main-information read every intervalMs, at most `restartChecks` of them.
    int intervalMs = 3000;
    int restartChecks = 20;
    QString expectedVersion; // "V3.13-A"
    QString seenVersion;     // the running version last read during the check; empty while silent
    QString log;             // the status box as it stood when the check began
};
