// Live status, system information and configuration of the main window (the BMS information is in
// gui/mainwindow_bmsinfo.cpp).
// The fields are decoded by the pure functions of core/status/systeminfo.h and core/status/overview.h;
// this file only writes their results to the widgets.

#include "gui/mainwindow.h"

#include "ui_mainwindow.h"

#include <QDateTime>
#include <QDebug>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "gui/support/eventlines.h"
#include "gui/support/messagebox.h"
#include "core/protocol/frame.h"
#include "gui/views/bms_info.h"
#include "gui/views/bmu_data.h"
#include "core/status/overview.h"
#include "core/status/statustexts.h"
#include "core/status/systeminfo.h"

namespace {
// The caption of a field without its trailing colon ("Qty of Parallel：" -> "Qty of Parallel").
QString fieldName(const QString& caption)
{
    QString name = caption.trimmed();
    while (name.endsWith(QChar(0xFF1A)) || name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.trimmed();
}
} // namespace

// ---------------------------------------------------------------- system information

void MainWindow::decodeSystemInfo()
{
    const SystemInfo::Fields& fields = m_state.fields;

    ui->label_SN->setText(fields.serial);
    ui->label_BMU->setText(fields.bmuVersion);
    ui->label_BMSA->setText(fields.bmsVersion);
    ui->label_InverterName->setText(fields.inverterName);
    ui->label_21->setVisible(fields.moduleNibbles);
    ui->label_BMSNo->setText(fields.bmsCount);
    if (fields.moduleNibbles)
        ui->label_ModuleNum->setText(fields.moduleCount);
    ui->label_Batterytype->setText(fields.batteryType);
    qDebug() << "battery type" << fields.batteryTypeByte << "grid" << fields.gridByte << "phase"
             << fields.phaseByte;
    ui->label_Grid->setText(fields.grid);
    ui->label_Phase->setText(fields.phase);

    readTimeLabel->setText(StatusTexts::ReadTimeIndent +
                           QDateTime::currentDateTime().toString(StatusTexts::ReadTimeFormat));
    // Added once; later decodes only renew its text.
    if (readTimeLabel->parentWidget() != ui->statusbar)
        ui->statusbar->addWidget(readTimeLabel, 0);
}

void MainWindow::fillSetupLists()
{
    const SystemInfo::SetupLists lists = SystemInfo::setupLists(m_state.serial());
    if (!lists.known)
        return;
    ui->comboBoxSetupBMS->clear();
    ui->comboBoxSetupBMS->addItems(lists.batteryTypes);
    ui->comboBoxSetupInverter->addItems(lists.inverters);
    ui->label_Parallels->setText(lists.moduleCaption);
    ui->comboBoxSetupBMS->setCurrentIndex(lists.batteryTypeIndex);
}

// ---------------------------------------------------------------- configuration

void MainWindow::decodeConfiguration(const QByteArray& reply)
{
    // Until a main-information read has given the serial number, neither the family lists nor the way
    // the module count is written are known (an HV count would show as a decimal byte): show nothing.
    if (m_state.serial().isEmpty())
        return;
    const SystemInfo::Configuration config = SystemInfo::decodeConfiguration(reply, m_state.serial());
    if (!config.valid)
        return;
    m_state.applyConfiguration(reply);
    m_configurationRead = true;
    bmsInfo->setBatteryType(m_state.batteryTypeName());
    selectConfiguration(reply);
    ui->label_InverterName->setText(config.inverterName);
    ui->label_Batterytype->setText(ui->comboBoxSetupBMS->currentText());
    qDebug() << "phase" << config.phaseIndex;
}

void MainWindow::selectConfiguration(const QByteArray& reply)
{
    const SystemInfo::Configuration config = SystemInfo::decodeConfiguration(reply, m_state.serial());
    if (!config.valid)
        return;
    // The index is that of the code's own family list, applied to whatever list the combo holds.
    ui->comboBoxSetupInverter->setCurrentIndex(config.inverterIndex);
    ui->lineEditSetupParallels->setText(config.moduleCount);
    ui->comboBoxSetupBMS->setCurrentIndex(config.batteryTypeIndex);
    ui->comboBoxSetupGrid->setCurrentIndex(config.gridIndex);
    ui->comboBox_SetupPhase->setCurrentIndex(config.phaseIndex);
}

void MainWindow::on_BtnSetup_clicked()
{
    SystemInfo::SetupInput input;
    input.inverter = ui->comboBoxSetupInverter->currentText();
    input.moduleCount = ui->lineEditSetupParallels->text();
    input.batteryTypeIndex = ui->comboBoxSetupBMS->currentIndex();
    input.gridIndex = ui->comboBoxSetupGrid->currentIndex();
    input.phaseIndex = ui->comboBox_SetupPhase->currentIndex();
    input.moduleField = fieldName(ui->label_Parallels->text());
    if (linkReserved())
        return;
    const SystemInfo::SetupRequest request = SystemInfo::buildSetupRequest(input);
    if (!request.ok()) {
        // Each setting is one byte of a fixed-length frame: nothing is sent, the buttons stay usable.
        MessageBox::warning(this, StatusTexts::SetupRefusedTitle,
                            StatusTexts::SetupRefused.arg(request.problems.join(QLatin1Char('\n'))));
        return;
    }

    m_link->writeConfiguration(request.settings);
}

void MainWindow::handleConfigWriteAck(const QByteArray& echo)
{
    // The link has stopped replyTimer and given the buttons back already.
    ui->label_InverterName->setText(ui->comboBoxSetupInverter->currentText());
    ui->label_Batterytype->setText(ui->comboBoxSetupBMS->currentText());
    ui->label_BMSNo->setText(ui->lineEditSetupParallels->text());
    ui->label_Phase->setText(ui->comboBox_SetupPhase->currentText());
    ui->label_Grid->setText(ui->comboBoxSetupGrid->currentText());
    qDebug() << StatusTexts::SettingDone << toHexText(echo);
    // The Refresh clears the event box and its main information rewrites it: the success is written
    // after each, so that it stays in view.
    on_Btn_Refresh_clicked();
    m_setupNote = StatusTexts::SettingDone;
    ui->textEdit_BMU_Event->append(m_setupNote);
}

void MainWindow::handleConfigWriteRefusal(quint8 code, const QByteArray& frame)
{
    const QString text = StatusTexts::SetupException.arg(uint(code), 2, 16, QLatin1Char('0'));
    qDebug() << text << toHexText(frame);
    appendRedLine(ui->textEdit_BMU_Event, text);
}

// ---------------------------------------------------------------- overview

void MainWindow::updateOverview()
{
    const Overview::Values& v = m_state.overview;

    ui->label_Soc->setText(v.socText);
    ui->verticalSlider->setValue(v.soc); // the slider's range 0..100 clamps the gauge
    ui->label_MaxCellVoltage->setText(v.maxCellVoltage);
    ui->label_MinCellVoltage->setText(v.minCellVoltage);
    ui->label_Statu->setText(v.direction);
    ui->label_Current->setText(v.currentText);
    ui->label_BatVoltage->setText(v.batteryVoltage);
    ui->label_MaxCellTemp->setText(v.maxCellTemp);
    ui->label_MinCellTemp->setText(v.minCellTemp);
    if (v.showExtraTemp) {
        ui->label_Temp->show();
        ui->label_Temp->setText(v.extraTemp);
    } else {
        ui->label_Temp->hide();
    }

    bmuData->showBmuWarnings(v.statusWord);

    ui->label_ThresholdVersion->setText(v.tableVersion);
    ui->label_PT_Running->setText(v.tableVersion);
    qDebug() << "BMU阈值表版本号：" << v.tableVersion;

    ui->label_PVoltage->setText(v.outputVoltage);
    qDebug() << "电压和电流值：" << v.outputVoltageValue << v.currentMagnitude;
    ui->label_Power->setText(v.power);

    ui->comboBox_ReadHistoryInfo->clear();
    ui->comboBox_ReadHistoryInfo->addItems(v.historySources);
    ui->comboBox_BMSInfo->clear();
    ui->comboBox_BMSInfo->addItems(v.bmsList);
}
