// The Update page's firmware image and parameter table, as the page shows them.

#include "update.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTextEdit>

#include "gui/support/eventlines.h"
#include "core/update/updatetexts.h"
#include "gui/support/styles.h"

Update::Update(const Widgets& widgets, const SystemState* system, const QString& dataFolder)
    : w(widgets), m_system(system), m_dataFolder(dataFolder)
{
}

void Update::setFirmwareStatus(const QString& text, const QString& style)
{
    w.textEdit_FW_Update->setText(text);
    w.textEdit_FW_Update->setStyleSheet(style);
}

void Update::loadFirmwareImage(int type)
{
    const FirmwareChoice choice = FirmwareChoice::choose(m_dataFolder, type, w.comboBox->currentText(), *m_system);
    if (!choice.platformKnown)
        return;
    if (choice.knownType) {
        w.label_Current_MainVersion_FW->setText(choice.running.main);
        w.label_Current_SubVersion_FW->setText(choice.running.sub);
    }
    if (!choice.advice.isEmpty())
        appendRedLine(w.textEdit_BMU_Event, choice.advice);

    // Never keep an earlier image sendable while the labels describe another one.
    m_image = choice;
    w.labelMainVersion_FW->setText(QString::number(choice.main));
    w.labelSubVersion_FW->setText(QString::number(choice.sub));
    if (choice.fileName.isEmpty())
        w.label_APPVersion->clear();
    else
        w.label_APPVersion->setText(choice.section);
    if (choice.plan.ok())
        w.progressBarFW->setRange(0, choice.plan.job.packets.size());
    setFirmwareStatus(choice.statusText(), choice.plan.ok() ? Styles::BlueText : Styles::RedText);
}

void Update::loadParameterTable()
{
    m_table = TableChoice::choose(m_dataFolder, *m_system);
    if (m_table.anyTable) {
        m_newestTable = m_table.newestVersion;
        w.label_PT_New->setText(m_newestTable);
    }
    for (int i = 0; i < m_table.newerFiles; ++i)
        appendRedLine(w.textEdit_BMU_Event, UpdateTexts::TableNewVersion);
    w.progressBar_PT->setRange(0, m_table.packets.size());

    QTextEdit* box = w.textEdit_FW_Update;
    if (!m_table.data.isEmpty()) {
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
