#include "update.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTextEdit>

#include "gui/support/eventlines.h"
#include "core/update/parametertable.h"
#include "core/update/updatetexts.h"
#include "gui/support/styles.h"

Update::Update(const Widgets& widgets, const SystemState* system, const QString& dataFolder, QWidget* parent)
    : QWidget(parent), w(widgets), m_system(system), m_dataFolder(dataFolder)
{
    hide();
}

QStringList Update::dataFiles() const
{
    return QDir(m_dataFolder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
}

QByteArray Update::readDataFile(const QString& name) const
{
    QFile file(QDir(m_dataFolder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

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
    const QString platform = Firmware::platformCode(m_system->batteryTypeName());
    if (platform.isEmpty())
        return;

    const bool known = type == 0 || type == 1;
    const Firmware::RunningVersion running = Firmware::parseRunningVersion(
        type == 0 ? m_system->fields.bmuVersion : (type == 1 ? m_system->fields.bmsVersion : QString()));
    Firmware::Choice choice;
    if (known)
        choice = Firmware::chooseImage(files, w.comboBox->currentText(), platform, running.section);

    if (known) {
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

    m_imageMain = choice.main;
    m_imageSub = choice.sub;
    w.labelMainVersion_FW->setText(QString::number(choice.main));
    w.labelSubVersion_FW->setText(QString::number(choice.sub));
    if (choice.index < 0) {
        m_imageSection.clear();
        w.label_APPVersion->clear();
        str_FW_CRC.clear();
        discardFirmware();
        setFirmwareStatus(UpdateTexts::DownloadFirmwareFirst, Styles::RedText);
        return;
    }
    const QString fileName = files.at(choice.index);
    const Firmware::ImageName name = Firmware::parseImageName(fileName);
    m_imageSection = name.section;
    w.label_APPVersion->setText(name.section);
    str_FW_CRC = name.crc;

    // The start frame carries each version part in one byte; a name that says otherwise is refused
    // before anything of it can be sent.
    if (choice.main > Firmware::MaxVersion || choice.sub > Firmware::MaxVersion || choice.sub < 0) {
        discardFirmware();
        setFirmwareStatus(UpdateTexts::VersionTooLarge.arg(fileName).arg(choice.main).arg(choice.sub),
                          Styles::RedText);
        return;
    }

    const QByteArray image = readDataFile(fileName);
    if (Firmware::nameCrcText(image) != str_FW_CRC) {
        // Never keep an earlier image sendable while the labels describe the rejected one.
        discardFirmware();
        setFirmwareStatus(UpdateTexts::ImageIncomplete, Styles::RedText);
        return;
    }
    list_FW = Firmware::cutPackets(image);
    w.progressBarFW->setRange(0, list_FW.size());
    firmwareLength = image.size();
    if (image.isEmpty())
        setFirmwareStatus(UpdateTexts::DownloadFirmwareFirst, Styles::RedText);
    else
        setFirmwareStatus(UpdateTexts::FirmwareLoaded, Styles::BlueText);
}

void Update::buildFirmwareStartFrame()
{
    firmwareTarget =
        w.comboBox->currentText() == QLatin1String("BMU") ? Firmware::Target::Bmu : Firmware::Target::Bms;
    startFrame_FW.clear();
    firmwareVersion.clear();
    // Nothing loaded: announcing an empty image would have the device confirm a transfer of nothing.
    if (list_FW.isEmpty() || firmwareLength <= 0)
        return;
    const int main = m_imageMain;
    const int sub = m_imageSub;
    const QString section = m_imageSection;
    startFrame_FW = Firmware::startFrame(firmwareTarget, main, sub, section, firmwareLength);
    firmwareVersion = QStringLiteral("V%1.%2-%3").arg(main).arg(sub).arg(section);
}

void Update::loadParameterTable()
{
    const QStringList files = dataFiles();
    const ParameterTable::Choice choice = ParameterTable::chooseTable(
        files, m_system->batteryTypeName(), ParameterTable::runningVersion(m_system->overview.tableVersion));
    if (choice.anyTable) {
        m_newestTable = ParameterTable::versionText(choice.highest);
        w.label_PT_New->setText(m_newestTable);
    }
    for (int i = 0; i < choice.newerFiles; ++i)
        appendRedLine(w.textEdit_BMU_Event, UpdateTexts::TableNewVersion);

    ParameterTable::Content content;
    if (choice.index >= 0)
        content = ParameterTable::decodeFile(readDataFile(files.at(choice.index)));
    str_PT_CRC = content.crc;
    arrayData_PT = content.data;
    list_PT = Firmware::cutPackets(arrayData_PT);
    w.progressBar_PT->setRange(0, list_PT.size());

    QTextEdit* box = w.textEdit_FW_Update;
    if (!arrayData_PT.isEmpty()) {
        box->append(UpdateTexts::TableLoaded);
        box->setStyleSheet(Styles::BlueText);
    } else if (m_system->overview.tableVersion == m_newestTable) {
        box->append(UpdateTexts::TableLatest);
        box->setStyleSheet(Styles::GreenText);
    } else {
        box->append(UpdateTexts::DownloadTableFirst);
        box->setStyleSheet(Styles::RedText);
    }
}

void Update::buildTableStartFrame()
{
    startFrame_PT = ParameterTable::startFrame(m_system->batteryTypeName(), arrayData_PT);
}
