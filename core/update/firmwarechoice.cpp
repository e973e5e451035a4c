// The firmware image and parameter table the Update page offers to send, from the data folder.

#include "core/update/firmwarechoice.h"

#include <QDir>
#include <QFile>

#include "core/update/parametertable.h"
#include "core/update/updatetexts.h"

namespace {

// The choosers return a position in this list, so the list they were given must also be the one
// the name is taken from.
QStringList dataFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
}

// An unreadable file gives the same empty bytes as an empty one.
QByteArray readDataFile(const QString& folder, const QString& name)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

FirmwareChoice FirmwareChoice::choose(const QString& dataFolder, int type, const QString& typeText,
                                      const SystemState& state)
{
    FirmwareChoice choice;
    // The battery type decides which images fit. Without a platform the function stops here, with
    // platformKnown still false and no file read.
    const QString platform = Firmware::platformCode(state.batteryTypeName());
    if (platform.isEmpty())
        return choice;
    choice.platformKnown = true;

    const QStringList files = dataFiles(dataFolder);
    choice.knownType = type == 0 || type == 1;
    // Type 0 compares with the BMU version and type 1 with the BMS version; any other type parses
    // an empty text.
    choice.running = Firmware::parseRunningVersion(
        type == 0 ? state.fields.bmuVersion : (type == 1 ? state.fields.bmsVersion : QString()));
    Firmware::Choice image;
    // The running section is an input to the choice, so the version has to be parsed before this.
    // For an unknown type `image` keeps its defaults.
    if (choice.knownType)
        image = Firmware::chooseImage(files, typeText, platform, choice.running.section);
    // No BMS version known yet: nothing to advise on.
    if (!(type == 1 && choice.running.text == QLatin1String("0.0")))
        choice.advice = Firmware::advice(type, choice.running.main.toInt(), choice.running.sub.toInt(),
                                         image.main, image.sub);

    // Copied before the index is tested, so both are also set when no image was found.
    choice.main = image.main;
    choice.sub = image.sub;
    if (image.index < 0) {
        choice.plan.refusal = TransferPlan::Refusal::NoContent;
        choice.plan.error = UpdateTexts::DownloadFirmwareFirst;
        return choice;
    }
    choice.fileName = files.at(image.index);
    // This is the section named by the chosen file, not the running one.
    choice.section = Firmware::parseImageName(choice.fileName).section;
    choice.plan = TransferPlan::firmware(choice.fileName, readDataFile(dataFolder, choice.fileName), &state);
    return choice;
}

QString FirmwareChoice::statusText() const
{
    return plan.ok() ? UpdateTexts::FirmwareLoaded : plan.error;
}

TableChoice TableChoice::choose(const QString& dataFolder, const SystemState& state)
{
    TableChoice table;
    const QStringList files = dataFiles(dataFolder);
    // The running version is parsed from the overview's text, not from SystemState::tableVersion.
    const ParameterTable::Choice choice = ParameterTable::chooseTable(
        files, state.batteryTypeName(), ParameterTable::runningVersion(state.overview.tableVersion));
    table.anyTable = choice.anyTable;
    if (choice.anyTable)
        table.newestVersion = ParameterTable::versionText(choice.highest);
    table.newerFiles = choice.newerFiles;
    // Without a chosen table the content stays empty, and the two steps below run on empty bytes.
    if (choice.index >= 0) {
        table.fileName = files.at(choice.index);
        table.fileContent = readDataFile(dataFolder, table.fileName);
    }
    table.data = ParameterTable::decodeFile(table.fileContent).data;
    // The packets are cut from the decoded data, not from the file's content, so decoding must
    // come first.
    table.packets = Firmware::cutPackets(table.data);
    return table;
}
