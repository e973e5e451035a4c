/*
 * Chooses a firmware image and a parameter table from the local data folder, checks them against
 * what the device runs, and turns them into packet lists and start frames. The loaders take the
 * device state from label texts and write the chosen versions back into labels. loadFirmwareImage
 * must run before buildFirmwareStartFrame, which rereads those labels along with the stored
 * packets and length. In the same way loadParameterTable fills the array that buildTableStartFrame
 * uses.
 */
#include "update.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTextEdit>

#include "app/eventlines.h"
#include "update/parametertable.h"
#include "update/updatetexts.h"

namespace {

// Sorted by name without regard to case. The choosers return an index into this list, so a caller
// must look the name up in the same list it passed in, not in a fresh one.
QStringList dataFiles()
{
    return QDir(Update::dataFolder()).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
}

// A file that cannot be opened gives the same empty array as an empty file, so callers have to
// judge the content instead of expecting an error.
QByteArray readDataFile(const QString& name)
{
    QFile file(QDir(Update::dataFolder()).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

Update::Update(const Widgets& widgets, QWidget* parent) : QWidget(parent), w(widgets)
{
    hide();
}

QString Update::dataFolder()
{
    // Resolved against the working directory at each call, not against the location of the
    // executable.
    return QDir::current().filePath(QStringLiteral("Data"));
}

// The packets and the length are dropped together, because buildFirmwareStartFrame makes no frame
// when either is missing. The labels and the CRC text stay as they are.
void Update::discardFirmware()
{
    list_FW.clear();
    firmwareLength = 0;
}

void Update::setFirmwareStatus(const QString& text, const QString& style)
{
    w.textEdit_FW_Update->setText(text);
    w.textEdit_FW_Update->setStyleSheet(style);
}

void Update::loadFirmwareImage(int type)
{
    const QStringList files = dataFiles();
    const QString platform = Firmware::platformCode(w.label_Batterytype->text());
    if (platform.isEmpty())
        return;

    // Type 0 compares with the BMU label and type 1 with the BMSA label. Other types have no
    // running version, so no image is searched for and the current-version labels keep their text.
    QLabel* runningLabel = type == 0 ? w.label_BMU : (type == 1 ? w.label_BMSA : nullptr);
    const Firmware::RunningVersion running =
        Firmware::parseRunningVersion(runningLabel ? runningLabel->text() : QString());
    Firmware::Choice choice;
    if (runningLabel)
        choice = Firmware::chooseImage(files, w.comboBox->currentText(), platform, running.section);

    if (runningLabel) {
        w.label_Current_MainVersion_FW->setText(running.main);
        w.label_Current_SubVersion_FW->setText(running.sub);
    }
    // No BMS version known yet: nothing to advise on.
    if (!(type == 1 && running.text == QLatin1String("0.0"))) {
        const QString line =
            Firmware::advice(type, running.main.toInt(), running.sub.toInt(), choice.main, choice.sub);
        if (!line.isEmpty())
            appendRedLine(w.textEdit_BMU_Event, line);
    }

    w.labelMainVersion_FW->setText(QString::number(choice.main));
    w.labelSubVersion_FW->setText(QString::number(choice.sub));
    // A negative index means no file fits. Packets from an earlier load go too, so nothing old can
    // be announced under the new labels.
    if (choice.index < 0) {
        w.label_APPVersion->clear();
        str_FW_CRC.clear();
        discardFirmware();
        setFirmwareStatus(UpdateTexts::DownloadFirmwareFirst, UpdateTexts::Red);
        return;
    }
    const QString fileName = files.at(choice.index);
    const Firmware::ImageName name = Firmware::parseImageName(fileName);
    w.label_APPVersion->setText(name.section);
    str_FW_CRC = name.crc;

    // The start frame carries each version part in one byte; a name that says otherwise is refused
    // before anything of it can be sent.
    if (choice.main > Firmware::MaxVersion || choice.sub > Firmware::MaxVersion || choice.sub < 0) {
        discardFirmware();
        setFirmwareStatus(UpdateTexts::VersionTooLarge.arg(fileName).arg(choice.main).arg(choice.sub),
                          UpdateTexts::Red);
        return;
    }

    const QByteArray image = readDataFile(fileName);
    // The CRC text computed from the content must equal the one taken from the file name, letter
    // case included.
    if (Firmware::nameCrcText(image) != str_FW_CRC) {
        // Never keep an earlier image sendable while the labels describe the rejected one.
        discardFirmware();
        setFirmwareStatus(UpdateTexts::ImageIncomplete, UpdateTexts::Red);
        return;
    }
    list_FW = Firmware::cutPackets(image);
    // Progress counts packets, while the length kept for the start frame counts bytes.
    w.progressBarFW->setRange(0, list_FW.size());
    firmwareLength = image.size();
    if (image.isEmpty())
        setFirmwareStatus(UpdateTexts::DownloadFirmwareFirst, UpdateTexts::Red);
    else
        setFirmwareStatus(UpdateTexts::FirmwareLoaded, UpdateTexts::Blue);
}

void Update::buildFirmwareStartFrame()
{
    firmwareTarget =
        w.comboBox->currentText() == QLatin1String("BMU") ? Firmware::Target::Bmu : Firmware::Target::Bms;
    // Cleared before the check below, so a refused build leaves an empty frame and version instead
    // of those of the previous image.
    startFrame_FW.clear();
    firmwareVersion.clear();
    // Nothing loaded: announcing an empty image would have the device confirm a transfer of nothing.
    if (list_FW.isEmpty() || firmwareLength <= 0)
        return;
    const int main = w.labelMainVersion_FW->text().toInt();
    const int sub = w.labelSubVersion_FW->text().toInt();
    const QString section = w.label_APPVersion->text();
    startFrame_FW = Firmware::startFrame(firmwareTarget, main, sub, section, firmwareLength);
    // Main 1, sub 12 and section A give "V1.12-A".
    firmwareVersion = QStringLiteral("V%1.%2-%3").arg(main).arg(sub).arg(section);
}

void Update::loadParameterTable()
{
    const QStringList files = dataFiles();
    const ParameterTable::Choice choice = ParameterTable::chooseTable(
        files, w.label_Batterytype->text(), ParameterTable::runningVersion(w.label_PT_Running->text()));
    if (choice.anyTable)
        w.label_PT_New->setText(ParameterTable::versionText(choice.highest));
    // One line is added per newer file, so three newer tables put the same sentence in the event
    // box three times.
    for (int i = 0; i < choice.newerFiles; ++i)
        appendRedLine(w.textEdit_BMU_Event, UpdateTexts::TableNewVersion);

    ParameterTable::Content content;
    if (choice.index >= 0)
        content = ParameterTable::decodeFile(readDataFile(files.at(choice.index)));
    // These members are overwritten even when no file was chosen, so an earlier table does not
    // survive a new load.
    str_PT_CRC = content.crc;
    arrayData_PT = content.data;
    list_PT = Firmware::cutPackets(arrayData_PT);
    w.progressBar_PT->setRange(0, list_PT.size());

    QTextEdit* box = w.textEdit_FW_Update;
    // Loaded data decides first. Without it, equal running and new versions mean the device is up
    // to date, and different ones mean a file has to be fetched. Unlike the firmware status, the
    // text is appended, so earlier messages stay, but the colour applies to the whole box.
    if (!arrayData_PT.isEmpty()) {
        box->append(UpdateTexts::TableLoaded);
        box->setStyleSheet(UpdateTexts::Blue);
    } else if (w.label_PT_Running->text() == w.label_PT_New->text()) {
        box->append(UpdateTexts::TableLatest);
        box->setStyleSheet(UpdateTexts::Green);
    } else {
        box->append(UpdateTexts::DownloadTableFirst);
        box->setStyleSheet(UpdateTexts::Red);
    }
}

void Update::buildTableStartFrame()
{
    // Takes the battery type from its label at the time of the call, so the label must still match
    // the table that was loaded.
    startFrame_PT = ParameterTable::startFrame(w.label_Batterytype->text(), arrayData_PT);
}
