#pragma once

#include <QString>

// Texts of the service report.
namespace ReportTexts {

inline const QString Title = QStringLiteral("Veyra service report");
inline const QString Created = QStringLiteral("Created");
inline const QString Version = QStringLiteral("Veyra version");
inline const QString Gateway = QStringLiteral("Gateway");
inline const QString NotConnected = QStringLiteral("not connected");

inline const QString NotRead = QStringLiteral("Not read completely");

inline const QString System = QStringLiteral("System, settings and live values");
inline const QString NoSystem = QStringLiteral("No system information was read.");
inline const QString Warnings = QStringLiteral("BMU warnings");
inline const QString NoWarnings = QStringLiteral("None: all status bits clear.");

inline const QString Modules = QStringLiteral("BMS information");
inline const QString NoModules = QStringLiteral("No BMS information was read.");
inline const QString Module = QStringLiteral("BMS%1");
inline const QString CellVoltages = QStringLiteral("Cell voltages (mV)");
inline const QString CellTemperatures = QStringLiteral("Cell temperatures (\u2103)");
inline const QString BalanceHeading = QStringLiteral("Balance");
inline const QString Missing = QStringLiteral("\u2013");

inline const QString Events = QStringLiteral("Events");
inline const QString NoEvents = QStringLiteral("No events were read.");
inline const QString EventSourceHeading = QStringLiteral("%1: %2 events");

inline const QString LinkHeading = QStringLiteral("Link");
inline const QString LinkEntriesHeading = QStringLiteral("The last %1 link log entries");
inline const QString NoLinkEntries = QStringLiteral("The link log is empty.");

inline const QString DefaultName = QStringLiteral("Veyra-report-%1-%2.pdf"); // serial, yyyyMMdd-HHmm
inline const QString NoSerial = QStringLiteral("unknown");

} // namespace ReportTexts
