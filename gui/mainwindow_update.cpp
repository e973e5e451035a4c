// Firmware transfer and parameter-table update of the main window (the download from the update
// server is in mainwindow_download.cpp).
// Which file to send and how it is framed is decided by Update and the pure functions of
// core/update/firmwareimage.h and core/update/parametertable.h; this file drives the exchange.

#include "gui/mainwindow.h"

#include "ui_mainwindow.h"

#include <QFile>

#include "gui/support/filedialog.h"
#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"
#include "core/update/transferwords.h"
#include "gui/views/update.h"
#include "core/update/updatetexts.h"
#include "gui/support/styles.h"

// ---------------------------------------------------------------- firmware image

void MainWindow::on_comboBox_currentIndexChanged(int index)
{
    if (!updater)
        return;
    updater->loadFirmwareImage(index);
    ui->progressBarFW->setValue(0);
}

void MainWindow::on_pushButton_3_clicked()
{
    const QString path = FileDialog::getOpenFileName(this, QString(), QString(), UpdateTexts::BinFilter);
    if (path.isEmpty())
        return;
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    ui->lineEdit_FW->setText(path);
    ui->lineEdit_CRC->setText(Firmware::nameCrcText(bytes));
}

// ---------------------------------------------------------------- firmware transfer

void MainWindow::on_BtnSendFW_clicked()
{
    // One exchange at a time.
    if (linkReserved())
        return;
    m_link->stopWatching();
    disableButtons();
    ui->textEdit_FW_Update->clear();
    // Nothing loaded: announcing an empty image would have the device confirm a transfer of nothing.
    const TransferPlan::Plan& plan = updater->firmwarePlan();
    if (!plan.ok()) {
        ui->textEdit_FW_Update->setText(UpdateTexts::DownloadFirmwareFirst);
        ui->textEdit_FW_Update->setStyleSheet(Styles::RedText);
        enableButtons();
        return;
    }
    const GatewayLink::FirmwareJob job = plan.job;
    m_link->transferFirmware(job);
}

void MainWindow::showTransferProgress(GatewayLink::Transfer transfer, int packet, int)
{
    (transfer == GatewayLink::Transfer::Firmware ? ui->progressBarFW : ui->progressBar_PT)->setValue(packet);
}

void MainWindow::showTransferStage(GatewayLink::Transfer transfer, GatewayLink::TransferStage stage)
{
    ui->textEdit_FW_Update->append(TransferWords::stageLine(transfer, stage));
    // A firmware transfer turns the status blue once its packets go out; a table's keeps its colour.
    const bool blue = stage == GatewayLink::TransferStage::AwaitingRestart ||
                      (stage == GatewayLink::TransferStage::Sending && transfer == GatewayLink::Transfer::Firmware);
    if (blue)
        ui->textEdit_FW_Update->setStyleSheet(Styles::BlueText);
}

void MainWindow::showTransferFinished(const GatewayLink::TransferResult& result)
{
    QTextEdit* box = ui->textEdit_FW_Update;
    for (const QString& line : TransferWords::outcomeText(result).split(QLatin1Char('\n')))
        box->append(line);
    box->setStyleSheet(result.success() ? Styles::GreenText : Styles::RedText);
}

// ---------------------------------------------------------------- parameter table

void MainWindow::checkParameterTables()
{
    updater->loadParameterTable();
}

void MainWindow::on_Btn_PT_Update_clicked()
{
    const TableChoice& table = updater->table();
    if (table.data.isEmpty() || linkReserved())
        return;
    const TransferPlan::Plan plan = table.plan(m_state);
    // A battery type without tables has no start frame: nothing to send, nothing to say.
    if (plan.refusal == TransferPlan::Refusal::UnknownBatteryType)
        return;
    if (!plan.ok()) {
        ui->textEdit_FW_Update->setText(plan.error);
        ui->textEdit_FW_Update->setStyleSheet(Styles::RedText);
        return;
    }
    m_link->transferTable(plan.tableStartFrame, plan.tablePackets);
}
