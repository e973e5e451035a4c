// The words of a transfer's stages and outcomes, from core/update/updatetexts.h.

#include "core/update/transferwords.h"

#include <QStringList>

#include "core/update/updatetexts.h"

namespace TransferWords {

using Transfer = GatewayLink::Transfer;
using Stage = GatewayLink::TransferStage;
using Outcome = GatewayLink::TransferOutcome;

QString stageLine(Transfer transfer, Stage stage)
{
    switch (stage) {
    case Stage::Started:
        // Only the first stage has words of its own for each kind of transfer; the later ones read
        // the same for both.
        return transfer == Transfer::Firmware ? UpdateTexts::FirmwareStarts : UpdateTexts::TableStarts;
    case Stage::Sending:
        return UpdateTexts::Updating;
    case Stage::AwaitingRestart:
        return UpdateTexts::WaitingForRestart;
    }
    // A stage not handled above gives an empty line.
    return QString();
}

QString outcomeText(const GatewayLink::TransferResult& result)
{
    const bool table = result.transfer == Transfer::Table;
    switch (result.outcome) {
    case Outcome::Confirmed:
        // Tables are settled first, so `target` is consulted for firmware only.
        if (table)
            return UpdateTexts::TableTransferred + QLatin1Char('\n') + UpdateTexts::TableWait;
        if (result.target == Firmware::Target::Bmu)
            return UpdateTexts::UpdateSuccessful;
        // A confirmed BMS image has only reached the BMU, which then updates the BMS itself. The
        // text therefore asks to keep the power on instead of reporting success.
        return QStringList{UpdateTexts::BmsLoaded, UpdateTexts::BmsKeepPowered, UpdateTexts::BmsTakesLong}
            .join(QLatin1Char('\n'));
    case Outcome::NoResponse:
        return UpdateTexts::NoResponse;
    case Outcome::PacketsUnanswered:
        return table ? UpdateTexts::UpdatingFailure : UpdateTexts::TransferError;
    case Outcome::Refused:
        return table ? UpdateTexts::UpdatingFailure : UpdateTexts::UpdateFailure;
    case Outcome::OldVersionRunning:
        // Both versions go in through one arg() call, the running one first; the advice to try
        // again follows on its own line.
        return UpdateTexts::RestartedWithOldVersion.arg(result.runningVersion, result.expectedVersion) +
               QLatin1Char('\n') + UpdateTexts::UpdateFailure;
    }
    // Keeps the promise of a text that is never empty for an outcome not handled above.
    return UpdateTexts::NoResponse;
}

} // namespace TransferWords
