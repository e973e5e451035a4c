// BMS information of the main window: the read button and the widgets BMS_Info shows the blocks in.
// The read itself, both rounds of a five-module system included, is the link's (core/link/gatewaylink.h).

#include "gui/mainwindow.h"

#include "ui_mainwindow.h"

#include "gui/views/bms_info.h"
#include "core/status/bmstexts.h"

BmsInfoWidgets MainWindow::bmsInfoWidgets()
{
    BmsInfoWidgets widgets;
    widgets.infoTable = ui->tableWidget_BMSInfo;
    widgets.cellTable = ui->tableWidget_BMS_Cells;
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
    return widgets;
}

void MainWindow::on_Btn_BMSInfo_Read_clicked()
{
    if (linkReserved())
        return;
    // An empty module list selects module 0. A five-module system's cells 129 to 160 come in a second
    // block that the link reads by itself.
    const int module = ui->comboBox_BMSInfo->currentIndex() + 1;
    m_link->readBmsInformation(module, m_state.needsSecondCellPass());
}

void MainWindow::setupBmsDetails()
{
    bmsInfo->layoutCellTable();
}

void MainWindow::setupCellTable()
{
    bmsInfo->setupCellTable();
}
