// Firmware download, firmware transfer and parameter-table update of the main window.

#include "app/mainwindow.h"

#include "ui_mainwindow.h"

// Filled in with the firmware and parameter-table work.

void MainWindow::checkParameterTables() {}

void MainWindow::handleFirmwareConfirm() {}

void MainWindow::handleTableConfirm() {}

void MainWindow::firmwarePacketStep() {}

void MainWindow::tablePacketStep() {}

void MainWindow::firmwareConfirmTick() {}

QString MainWindow::firmwareStartFrame() const
{
    return QString();
}

QString MainWindow::tableStartFrame() const
{
    return QString();
}

void MainWindow::on_BtnSendFW_clicked() {}

void MainWindow::on_BtnDownloadFWfile_clicked() {}

void MainWindow::on_comboBox_currentIndexChanged(int) {}

void MainWindow::timeOut() {}

void MainWindow::slotReadyRead() {}

void MainWindow::readReplyError(QNetworkReply::NetworkError) {}

void MainWindow::downloadFinishReply(QNetworkReply*) {}

void MainWindow::downloadProgress(qint64, qint64) {}

void MainWindow::on_Btn_PT_Load_clicked() {}

void MainWindow::on_Btn_PT_Update_clicked() {}

void MainWindow::on_pushButton_3_clicked() {}
