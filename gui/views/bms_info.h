#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>

class QLabel;
class QSlider;
class QTableWidget;
class QTextEdit;

// What BMS_Info writes to and reads from; none of it is owned.
struct BmsInfoWidgets
{
    QTableWidget* infoTable = nullptr; // tableWidget_BMSInfo
    QTableWidget* cellTable = nullptr; // tableWidget_BMS_Cells
    QLabel* batteryVoltage = nullptr;  // label_BMS_Battery_voltage
    QLabel* packVoltage = nullptr;     // label_BMS_Park_voltage
    QLabel* cellVoltageMax = nullptr;
    QLabel* cellVoltageMin = nullptr;
    QLabel* cellTempMax = nullptr;
    QLabel* cellTempMin = nullptr;
    QLabel* tableA = nullptr; // label_BMS_ParameterTable_A
    QLabel* tableB = nullptr;
    QLabel* soc = nullptr;
    QLabel* serial = nullptr;
    QLabel* firmware = nullptr;
    QLabel* current = nullptr;
    QTextEdit* eventBox = nullptr; // textEdit_BMS_Event
    QSlider* socSlider = nullptr;  // verticalSlider_BMS, drives the BMS gauge
};

// BMS information page: the information table with its fault grid, the module's labels, event
// box and gauge, and the cell voltage and temperature table laid out by battery type.
class BMS_Info : public QWidget
{
    Q_OBJECT

public:
    explicit BMS_Info(const BmsInfoWidgets& widgets, QWidget* parent = nullptr);

    // One-time set-up of the information table: captions, fault grid and legend.
    void setupInfoTable();
    // The battery type of the connected system: it decides the layout of the cells table.
    void setBatteryType(const QString& name) { m_batteryType = name; }
    // Columns, headers and look of the cells table, then its layout.
    void setupCellTable();
    // Captions, spans and cell numbers of the cells table for the current battery type; values are
    // cleared.
    void layoutCellTable();
    // Decodes a BMS information block into the labels, the event box, the gauge and both tables.
    // `round` 1 is a five-module system's second block: only its cells 129..160 are shown.
    void decodeBmsData(const QByteArray& block, int round = 0);
    // Paints the grid cells of the set level-3 warning bits red.
    void markFaultGrid(quint16 level3);

private:
    void fillCellValues(const QVector<int>& voltages, const QVector<int>& temperatures, int round);
    void setValueItem(int row, int column, int value);

    BmsInfoWidgets w;
    QString m_batteryType;
    QStringList bmsValues;
};
