// BMS information of the main window: the read button, the selector write that starts a read, and
// the hand-over of pages and blocks to BMS_Info. The request states 7, 8 and 20 are stepped by the
// link (link/mainwindow_link.cpp).

#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QDebug>
#include <QTimer>

#include "link/requests.h"
#include "status/bms_info.h"
#include "status/bmstexts.h"

BmsInfoWidgets MainWindow::bmsInfoWidgets()
{
    BmsInfoWidgets widgets;
    widgets.infoTable = ui->tableWidget_BMSInfo;
    widgets.cellTable = ui->tableWidget_BMS_Cells;
    widgets.batteryType = ui->label_Batterytype;
    widgets.batteryVoltage = ui->label_BMS_Battery_voltage;
    widgets.packVoltage = ui->label_BMS_Park_voltage;
    widgets.cellVoltageMax = ui->label_BMS_CellVoltage_Max;
    widgets.cellVoltageMin = ui->label_BMS_CellVoltage_Min;
    widgets.cellTempMax = ui->label_BMS_CellTemp_Max;
    widgets.cellTempMin = ui->label_BMS_CellTemp_Min;
    widgets.tableA = ui->label_BMS_ParameterTable_A;
    widgets.tableB = ui->label_BMS_ParameterTable_B;
    widgets.soc = ui->label_BMS_SOC;
    widgets.serial = ui->label_BMS_SN;
    widgets.firmware = ui->label_BMS_FW;
    widgets.current = ui->label_BMS_Current;
    widgets.eventBox = ui->textEdit_BMS_Event;
    widgets.socSlider = ui->verticalSlider_BMS;
    widgets.rxFrame = &rxFrame;
    widgets.infoBuffer = &infoBuffer;
    widgets.readCount = &readCount;
    widgets.cellPass = &cellPass;
    return widgets;
}

void MainWindow::on_Btn_BMSInfo_Read_clicked()
{
    if (linkReserved())
        return;
    // A Read always starts with the first block; a five-module system's second round (cells 129 to
    // 160) follows by itself (link/mainwindow_link.cpp).
    cellPass = 0;
    m_discardNextBlock = m_bmsModeUnsure;
    m_bmsModeUnsure = false;
    requestBmsInfo();
}

void MainWindow::requestBmsInfo()
{
    infoBytes.resize(0);
    disableButtons();
    requestState = BmsInfoStatus;
    busyMode = BusyBmsInfo;
    m_answered = false;
    m_secondRoundPolled = false;
    guardTimer->start(BmsTexts::SelectorGuardMs);

    // An empty module list selects module 0. The second round reads the module of the first.
    if (cellPass == 0)
        m_cellPassModule = ui->comboBox_BMSInfo->currentIndex() + 1;
    const int module = m_cellPassModule;
    const QString request = appendCrc(Request::BmsInfoSelectPrefix +
                                      QStringLiteral("%1").arg(module, 4, 16, QLatin1Char('0')).toUpper() +
                                      Request::CommandSuffix);
    sendRequest(BmsInfoStatus, request);
    replyTimer->start(BmsTexts::StatusWaitMs);
    guardTimer->start(BmsTexts::ButtonsGuardMs);
    qDebug() << request << "读取BMS调试信息";
}

void MainWindow::appendBmsInfoChunk()
{
    bmsInfo->appendDataPage();
}

void MainWindow::decodeBmsInfo()
{
    bmsInfo->decodeBmsData();
}

void MainWindow::setupBmsDetails()
{
    bmsInfo->layoutCellTable();
}

void MainWindow::setupCellTable()
{
    bmsInfo->setupCellTable();
}
