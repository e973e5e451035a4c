#pragma once

// The exit code of update firmware / update table for a file the transfer plan refuses
// (core/update/transferplan.h).

#include "cli/exitcodes.h"
#include "core/update/transferplan.h"

inline int transferExitCode(TransferPlan::Refusal refusal)
{
    using Refusal = TransferPlan::Refusal;
    switch (refusal) {
    case Refusal::None:
    // The table the BMU runs already: nothing to do, said on stderr.
    case Refusal::TableRunning:
        return ExitCode::Success;
    // A file that does not fit the command or the system: the user named the wrong one.
    case Refusal::NotAnImageName:
    case Refusal::VersionTooLarge:
    case Refusal::NoVersion:
    case Refusal::NotATableName:
    case Refusal::OtherPlatform:
    case Refusal::RunningSection:
    case Refusal::OtherBatteryType:
    case Refusal::TableOlder:
        return ExitCode::Usage;
    // A bad file.
    case Refusal::NoContent:
    case Refusal::CrcMismatch:
    case Refusal::TableTooShort:
        return ExitCode::File;
    case Refusal::UnknownBatteryType:
        return ExitCode::Device;
    }
    return ExitCode::Usage;
}
