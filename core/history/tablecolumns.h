#pragma once

#include <QString>
#include <QStringList>

// Column headers of the history result tables, shared by the window's tables and the command-line
// client, whose exports carry the same header line.
namespace TableColumns {

// A history table read from the BMU (its own log or a module's).
inline const QStringList History{QStringLiteral("Date&Time"), QStringLiteral("Code"),
                                 QStringLiteral("Description"), QStringLiteral("Log Data")};

// A saved BMU history file translated (table_Trans).
inline const QStringList BmuTranslation{QStringLiteral("Date&Time"), QStringLiteral("Code"),
                                        QStringLiteral("Description"), QStringLiteral("Details")};

// A saved BMS history file translated (tableWidget_Trans_BMS): the leading three, then one column per
// entry of LogTranslate::decodeBmsRecord.
inline const QStringList BmsTranslation{
    QStringLiteral("Date&Time"),     QStringLiteral("Code"),           QStringLiteral("Description"),
    QStringLiteral("Warning 1"),     QStringLiteral("Warning 2"),      QStringLiteral("Warning 3"),
    QStringLiteral("Fault"),         QStringLiteral("Switch Status"),  QStringLiteral("SOC"),
    QStringLiteral("SOH"),           QStringLiteral("Bat_V (V)"),      QStringLiteral("Output_V (V)"),
    QStringLiteral("Current(A)"),    QStringLiteral("Cell_Max_V(mV)"), QStringLiteral("Cell_Min_V(mV)"),
    QStringLiteral("Cell_Max_T(℃)"), QStringLiteral("Cell_Min_T(℃)"),  QStringLiteral("Remarks")};

} // namespace TableColumns
