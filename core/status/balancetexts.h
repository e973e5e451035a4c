#pragma once

#include <QString>
#include <QStringList>

// Texts of the Balance page: the summary sentences, the table, the chart and its hover text.
namespace BalanceTexts {

inline const QString TabCaption = QStringLiteral("Balance");
// The summary under the table (core/status/balance.cpp makes it).
inline const QString ModuleOut = QStringLiteral("Module %1: cell %2 is %3 mV below cell %4");
inline const QString StackOut = QStringLiteral("Stack: %1 is %2 mV below %3");
inline const QString AllWithin = QStringLiteral("All cells within %1 mV (largest difference %2 mV).");
inline const QString NothingRead = QStringLiteral("No cell voltages read.");
inline const QString CellName = QStringLiteral("M%1 C%2");
inline const QStringList Columns{QStringLiteral("Module"),     QStringLiteral("Cells"),
                                 QStringLiteral("V max (mV)"), QStringLiteral("V min (mV)"),
                                 QStringLiteral("Δ (mV)"),     QStringLiteral("T max (°C)"),
                                 QStringLiteral("T min (°C)")};
inline const QString StackRow = QStringLiteral("Stack");
inline const QString MissingValue = QStringLiteral("—");
// A value and where it is: "3400 (C4)", "27 (S3)", "3400 (M1 C4)".
inline const QString AtCell = QStringLiteral("%1 (C%2)");
inline const QString AtSensor = QStringLiteral("%1 (S%2)");
inline const QString AtStackCell = QStringLiteral("%1 (%2)");
inline const QString AtStackSensor = QStringLiteral("%1 (M%2 S%3)");
// The mark of a difference at or above a threshold.
inline const QString NoticeMark = QStringLiteral("%1 (notice)");
inline const QString WarningMark = QStringLiteral("%1 (warning)");
inline const QString CellsCount = QStringLiteral("%1 of %2");
inline const QString NotRead = QStringLiteral("Read the BMS information to see the balance of its cells.");

inline const QString ChartAxis = QStringLiteral("Cell voltage (mV)");
inline const QString ModuleShort = QStringLiteral("M%1");
inline const QString ChartMax = QStringLiteral("max %1 mV (%2)");
inline const QString ChartMin = QStringLiteral("min %1 mV (%2)");
inline const QString ChartMean = QStringLiteral("mean %1 mV");
inline const QString Hover = QStringLiteral("Module %1, cell %2: %3 mV");
inline const QString HoverMissing = QStringLiteral("Module %1, cell %2: missing");

} // namespace BalanceTexts
