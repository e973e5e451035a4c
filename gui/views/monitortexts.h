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
// More rows than the chart's window holds: it shows the file's last day.
inline const QString ShowingFileLastDay = QStringLiteral("Recording %1 (%2 rows, the last day shown)");
// After ShowingFile or ShowingFileLastDay: the last line had no line end, the row a crash cut off.
inline const QString LastRowCutOff = QStringLiteral("; the last row was cut off and left out");

inline const QString RecordCaption = QStringLiteral("Record to");
inline const QString OpenCaption = QStringLiteral("Open recording");
inline const QString CsvFilter = QStringLiteral("CSV (*.csv)");
inline const QString BoxTitle = QStringLiteral("Recording");
inline const QString CannotRecord = QStringLiteral("The recording could not be started.\n%1");
inline const QString RecordingStopped = QStringLiteral(
    "The recording was stopped: a row could not be written.\n%1\nThe %2 rows written before are kept.");
inline const QString CannotOpen = QStringLiteral("%1 could not be opened as a recording.\nLine %2: %3");
inline const QString CannotRead = QStringLiteral("%1 could not be opened as a recording.\n%2");
// Opening a recording: a modal progress dialog, shown once the read has taken OpenProgressShowMs and
// following it every OpenProgressPollMs.
inline const QString OpenProgressLabel = QStringLiteral("Reading the recording…");
inline const QString OpenProgressCancel = QStringLiteral("Cancel");
constexpr int OpenProgressShowMs = 300;
constexpr int OpenProgressPollMs = 100;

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
