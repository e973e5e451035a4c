#pragma once

#include <QString>

// Texts of the Monitor tab.
namespace MonitorTexts {

inline const QString TabCaption = QStringLiteral("Monitor");
inline const QString AutoRefreshGroup = QStringLiteral("Auto refresh");
inline const QString AutoRefresh = QStringLiteral("Refresh every");
inline const QString IntervalSuffix = QStringLiteral(" s");
inline const QString Skipped = QStringLiteral("Skipped while busy: %1");
inline const QString RecordingGroup = QStringLiteral("Recording");
inline const QString Record = QStringLiteral("Record…");
inline const QString StopRecording = QStringLiteral("Stop recording");
inline const QString OpenRecording = QStringLiteral("Open recording…");
inline const QString ShowLive = QStringLiteral("Show live");
inline const QString Rows = QStringLiteral("Rows: %1");
inline const QString RecordingTo = QStringLiteral("Recording to %1");
inline const QString NotRecording = QStringLiteral("Not recording");
inline const QString TrendsGroup = QStringLiteral("Trends");
inline const QString ShowingLive = QStringLiteral("Live since the program started");
inline const QString ShowingFile = QStringLiteral("Recording %1 (%2 rows)");

inline const QString RecordCaption = QStringLiteral("Record to");
inline const QString OpenCaption = QStringLiteral("Open recording");
inline const QString CsvFilter = QStringLiteral("CSV (*.csv)");
inline const QString BoxTitle = QStringLiteral("Recording");
inline const QString CannotRecord = QStringLiteral("The recording could not be started.\n%1");
inline const QString RecordingStopped = QStringLiteral(
    "The recording was stopped: a row could not be written.\n%1\nThe %2 rows written before are kept.");
inline const QString CannotOpen = QStringLiteral("%1 could not be opened as a recording.\nLine %2: %3");
inline const QString CannotRead = QStringLiteral("%1 could not be opened as a recording.\n%2");

inline const QString TrendSoc = QStringLiteral("SOC %");
inline const QString TrendVoltage = QStringLiteral("V");
inline const QString TrendCurrent = QStringLiteral("A");
inline const QString TrendTemperature = QStringLiteral("T max °C");
inline const QString TrendCellDelta = QStringLiteral("Cell Δ mV");

// Service report.
inline const QString ReportGroup = QStringLiteral("Service report");
inline const QString SaveReport = QStringLiteral("Save service report\u2026");
inline const QString ReportCaption = QStringLiteral("Save service report");
inline const QString PdfFilter = QStringLiteral("PDF files (*.pdf)");
inline const QString ReportFailed = QStringLiteral("The service report could not be written.\n%1");

} // namespace MonitorTexts
