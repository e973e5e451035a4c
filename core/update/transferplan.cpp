// The one check of a firmware image or parameter-table file before a transfer.

#include "core/update/transferplan.h"

#include <QFileInfo>

#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"
#include "core/update/updatetexts.h"

namespace TransferPlan {

namespace {

// These are the type words as they stand in image names; the running-section refusal shows them
// too.
const char* const BmuType = "BMU";
const char* const BmsType = "BMS";

// Starts from a fresh Plan, so a refusal found after the job or the packets were filled carries
// none of them.
Plan refused(Refusal refusal, const QString& error)
{
    Plan plan;
    plan.refusal = refusal;
    plan.error = error;
    return plan;
}

QString noBatteryType(const SystemState& state)
{
    return QStringLiteral("the system reports the battery type '%1', which has no firmware platform and no "
                          "parameter tables: nothing was sent")
        .arg(state.batteryTypeName());
}

} // namespace

// Checks run from the file to the system: name, version, content and CRC first, then platform and
// section if a state is given. The first failure decides the refusal.
Plan firmware(const QString& fileName, const QByteArray& content, const SystemState* state)
{
    const QString name = QFileInfo(fileName).fileName();
    const Firmware::ImageName image = Firmware::parseImageName(name);
    // A name can parse well and still carry another type, so the type is compared separately. The
    // target chosen below relies on this: whatever is not BMU there is BMS.
    if (!image.valid || (image.type != QLatin1String(BmuType) && image.type != QLatin1String(BmsType)))
        return refused(
            Refusal::NotAnImageName,
            QStringLiteral("%1 is not named as a firmware image: TYPE-PLATFORM-MAIN.SUB-SECTION-CRC.bin "
                           "with TYPE BMU or BMS, e.g. BMS-P2-2.7-A-3C9E.bin")
                .arg(name));
    // Must come before startFrame(), which carries each version part in one byte; 256 would not
    // fit.
    if (image.main > Firmware::MaxVersion || image.sub > Firmware::MaxVersion || image.sub < 0)
        return refused(Refusal::VersionTooLarge,
                       UpdateTexts::VersionTooLarge.arg(name).arg(image.main).arg(image.sub));
    // The window never chooses an image of version 0.0.
    if (image.main == 0 && image.sub == 0)
        return refused(Refusal::NoVersion,
                       QStringLiteral("%1 carries the version 0.0, which is no firmware version").arg(name));
    // Tested before the CRC so that an empty file is answered with the advice to download it, not
    // as a damaged one.
    if (content.isEmpty())
        return refused(Refusal::NoContent, UpdateTexts::DownloadFirmwareFirst);
    // The name holds the expected CRC, so a cut-off file, or one renamed with another CRC, stops
    // here.
    if (Firmware::nameCrcText(content) != image.crc)
        return refused(Refusal::CrcMismatch, UpdateTexts::ImageIncomplete);

    Plan plan;
    plan.firmware = true;
    plan.job.target = image.type == QLatin1String(BmuType) ? Firmware::Target::Bmu : Firmware::Target::Bms;
    plan.job.startFrame = Firmware::startFrame(plan.job.target, image.main, image.sub, image.section,
                                               static_cast<qint32>(content.size()));
    plan.job.packets = Firmware::cutPackets(content);
    // Version 2.7 for section A gives "V2.7-A".
    plan.job.version = QStringLiteral("V%1.%2-%3").arg(image.main).arg(image.sub).arg(image.section);
    // The plan is ok() and its job complete here, but platform and section are unchecked. Call
    // again with a state before sending.
    if (!state)
        return plan;

    const QString platform = Firmware::platformCode(state->batteryTypeName());
    // Without this test an unsupported battery type would be reported as a platform mismatch with
    // an empty platform in the message.
    if (platform.isEmpty())
        return refused(Refusal::UnknownBatteryType, noBatteryType(*state));
    if (image.platform != platform)
        return refused(
            Refusal::OtherPlatform,
            QStringLiteral("%1 is an image for the platform %2, but this %3 system takes %4 images: "
                           "nothing was sent")
                .arg(name, image.platform, state->batteryTypeName(), platform));
    // The device writes the image into the section it does not run.
    const bool bmu = plan.job.target == Firmware::Target::Bmu;
    // BMU and BMS each have their own running section, so the image is compared with that of its
    // own target. With section A running on the BMS, BMS-P2-2.7-A-3C9E.bin is refused, though the
    // BMU may run either one.
    const QString running = bmu ? state->bmuRunningSection : state->bmsRunningSection;
    if (Firmware::sameSection(image.section, running))
        return refused(
            Refusal::RunningSection,
            QStringLiteral("%1 is built for section %2, which the %3 runs now: send the image for the "
                           "other section; nothing was sent")
                .arg(name, image.section, QLatin1String(bmu ? BmuType : BmsType)));
    return plan;
}

// Follows the same order as firmware(), but a table's CRC lies inside the file, so the content
// must be decoded before it can be compared.
Plan table(const QString& fileName, const QByteArray& content, const SystemState* state)
{
    const QString name = QFileInfo(fileName).fileName();
    const ParameterTable::TableName tableName = ParameterTable::parseTableName(name);
    if (!tableName.valid)
        return refused(
            Refusal::NotATableName,
            QStringLiteral("%1 is not named as a parameter table: TYPE-TAB-SIZECODE-MAIN.SUB.bin, e.g. "
                           "KRA-TAB-2-1.5.bin")
                .arg(name));
    const ParameterTable::Content table = ParameterTable::decodeFile(content);
    if (table.data.isEmpty())
        return refused(Refusal::NoContent, UpdateTexts::DownloadTableFirst);
    // Compares over the decoded table bytes, the same bytes makeTableFile() computes the CRC from.
    if (Firmware::nameCrcText(table.data) != table.crc)
        return refused(Refusal::CrcMismatch, UpdateTexts::TableDestroyed);
    // The version sits near the end of the table, so a shorter one can have a matching CRC and
    // still lack it.
    if (table.data.size() < ParameterTable::MinimumBytes)
        return refused(Refusal::TableTooShort,
                       UpdateTexts::TableTooShort.arg(table.data.size()).arg(ParameterTable::MinimumBytes));

    Plan plan;
    plan.firmware = false;
    plan.tablePackets = Firmware::cutPackets(table.data);
    // This plan has its packets but no start frame, because that needs the system's battery type.
    // It serves as a check of the file, not for sending.
    if (!state)
        return plan;

    // Comes before the comparison of types, so that a system without parameter tables is named as
    // such and not as a mismatch.
    if (ParameterTable::sizeCode(state->batteryTypeName()) < 0)
        return refused(Refusal::UnknownBatteryType, noBatteryType(*state));
    if (tableName.batteryType != state->batteryTypeName())
        return refused(
            Refusal::OtherBatteryType,
            QStringLiteral("%1 is a parameter table for %2, but this system is %3: nothing was sent")
                .arg(name, tableName.batteryType, state->batteryTypeName()));
    // Only a newer table is sent, as the Update page offers only tables newer than the running one.
    if (!state->overview.tableVersion.isEmpty()) {
        const ParameterTable::TableVersion running =
            ParameterTable::runningVersion(state->overview.tableVersion);
        // Equal and older are refused apart, so a front end can tell "nothing to do" from a wrong
        // choice. With 1.5 running, 1.5 is TableRunning, 1.4 is TableOlder and 1.6 passes.
        if (tableName.version == running)
            return refused(Refusal::TableRunning, UpdateTexts::TableLatest);
        if (tableName.version < running)
            return refused(
                Refusal::TableOlder,
                QStringLiteral("%1 is table %2, older than the %3 the BMU runs: nothing was sent")
                    .arg(name, ParameterTable::versionText(tableName.version), state->overview.tableVersion));
    }
    // Built last, from the system's battery type, which by now equals the one in the file name.
    plan.tableStartFrame = ParameterTable::startFrame(state->batteryTypeName(), table.data);
    return plan;
}

} // namespace TransferPlan
