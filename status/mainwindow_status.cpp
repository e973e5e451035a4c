// Live status, system information, configuration and BMS information of the main window.

#include "app/mainwindow.h"

#include "ui_mainwindow.h"

// The decoders below are filled in with the live status and BMS information work; until then a
// main-information read only paces the exchanges and leaves the labels as they are.

void MainWindow::decodeSystemInfo() {}

void MainWindow::fillSetupLists() {}

void MainWindow::decodeConfiguration() {}

void MainWindow::handleConfigWriteAck() {}

void MainWindow::updateOverview() {}

void MainWindow::setupBmsDetails() {}

void MainWindow::setupCellTable() {}

void MainWindow::requestBmsInfo() {}

void MainWindow::appendBmsInfoChunk() {}

void MainWindow::decodeBmsInfo() {}

void MainWindow::on_BtnSetup_clicked() {}

void MainWindow::on_Btn_BMSInfo_Read_clicked() {}
