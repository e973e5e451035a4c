#pragma once

#include <QString>
#include <QStringList>

// Formats and captions of the BMS information page and the cells table.
namespace BmsTexts {

// Values of one module.
inline const QString CellVoltage = QStringLiteral("%1mV (No.%2)");
inline const QString CellTemp = QStringLiteral("%1\u2103 (No.%2)");
inline const QString Volts = QStringLiteral("%1V");
inline const QString Percent = QStringLiteral("%1%");
inline const QString SocPrefix = QStringLiteral("SOC:");
inline const QString Charging = QStringLiteral("Charging:%1A");
inline const QString DisCharging = QStringLiteral("DisCharging:%1A");
inline const QString VersionA = QStringLiteral("V%1.%2-A");
inline const QString VersionB = QStringLiteral("V%1.%2-B");
inline const QString Version = QStringLiteral("V%1.%2");
inline const QString SectionA = QStringLiteral("A");
inline const QString SectionB = QStringLiteral("B");

// Information table.
inline const QStringList InfoHeader{QStringLiteral("Items"), QStringLiteral("Value"), QStringLiteral("Items"),
                                    QStringLiteral("Value")};
inline const QStringList InfoItemsLeft{QStringLiteral("Battery SN"),
                                       QStringLiteral("SOC"),
                                       QStringLiteral("Battery total voltage"),
                                       QStringLiteral("Pack Voltage"),
                                       QStringLiteral("Battery Current"),
                                       QStringLiteral("Switch State"),
                                       QStringLiteral("Highest voltage(Cells)"),
                                       QStringLiteral("Lowest voltage(Cells)"),
                                       QStringLiteral("Highest Temp(Cells)"),
                                       QStringLiteral("Lowest Temp(Cells)")};
inline const QStringList InfoItemsRight{
    QStringLiteral("Section A"),         QStringLiteral("Section B"),
    QStringLiteral("Running Section"),   QStringLiteral("Threshold table A"),
    QStringLiteral("Threshold table B"), QStringLiteral("Warning level 1"),
    QStringLiteral("Warning level 2"),   QStringLiteral("Warning level 3"),
    QStringLiteral("Fault code 1"),      QStringLiteral("Fault code 2")};
// Fault grid, one cell per level-3 warning bit (bit 0 first).
inline const QStringList FaultGrid{
    QStringLiteral("Battery OverVoltage"),   QStringLiteral("Battery UnderVoltage"),
    QStringLiteral("Cells OverVoltage"),     QStringLiteral("Cells UnderVoltage"),
    QStringLiteral("V-Sensor Failure"),      QStringLiteral("T-Sensor Failure"),
    QStringLiteral("DisC High Temp(Cells)"), QStringLiteral("DisC Low Temp(Cells)"),
    QStringLiteral("Chg High Temp(Cells)"),  QStringLiteral("Chg Low Temp(Cells)"),
    QStringLiteral("DisC OverCurrent"),      QStringLiteral("Chg OverCurrent"),
    QStringLiteral("Main circuit Failure"),  QStringLiteral("Short Circuit Alarm"),
    QStringLiteral("Cells ImBalance"),       QStringLiteral("I-Sensor Failure")};
inline const QString LegendNormal = QStringLiteral("Normal");
inline const QString LegendWarning = QStringLiteral("Warning");

// Cells table.
inline const QString Module = QStringLiteral("Module");
inline const QString CellNo = QStringLiteral("Cell No.");
inline const QString VoltageColumn = QStringLiteral("V-mV");
inline const QString TempColumn = QStringLiteral("Temp.-\u2103");
inline const QString ModuleCaption = QStringLiteral("Module %1");
inline const QString NumberCaption = QStringLiteral("No.%1");
inline const QString Item = QStringLiteral("Item");
inline const QString VoltageRow = QStringLiteral("Voltage");
inline const QString TemperatureRow = QStringLiteral("Temperature");

// Battery types that select a cells table layout.

// A block of BMS%1 came back with only %2 of its 4 pages answered, so nothing of it is shown.
inline const QString BlockIncomplete = QStringLiteral(
    "The information of BMS%1 was not received completely (%2 of 4 pages). Please read again.");

// The second round of a five-module system (cells 129..160) failed: %1 the module number.
inline const QString SecondRoundFailed =
    QStringLiteral("Cells 129 to 160 of BMS%1 could not be read. Please read again.");

// The first round's status of BMS%1 never read ready, or the BMU has no such BMS.
inline const QString NotReady =
    QStringLiteral("The information of BMS%1 did not become ready. Please read again.");
inline const QString NoSuchBms = QStringLiteral("The BMU reports no BMS%1.");

} // namespace BmsTexts
