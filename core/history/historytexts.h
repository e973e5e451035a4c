#pragma once

#include <QString>

// Captions, messages and timings of the History tab and the table exports.
namespace HistoryTexts {

// Retrieval.
inline const char* const QtyErrorTitle = "Error";
inline const char* const QtyError = "Please input the correct Number.";
inline const char* const ProgressLabel = "Reading historical data...";
inline const char* const ProgressCancel = "Cancel";
inline const char* const ProgressTitle = "please wait...";
inline const char* const NoInformation = "There is No Information!! ";
constexpr int RecordsPerBlock = 20;
constexpr int ProgressMinimumMs = 5;
// A block did not arrive whole: %1 the block, %2 the blocks asked for, %3 the records read before it.
inline const char* const ReadStoppedTitle = "Error";
inline const char* const ReadStopped =
    "Reading historical data stopped: block %1 of %2 was not received completely. Only the %3 records "
    "before it were read.";
// The BMU reports that the source chosen holds no log (status 88 02): %1 the source ("BMS3").
inline const char* const SourceEmpty = "%1 holds no historical records.";

// Export.
inline const char* const SaveCaption = "Save";
inline const char* const SaveFilter = "Excel File( *.xls *.xlsx);;TXT-Files (*.txt)";
inline const char* const DoneTitle = "Done";
inline const char* const DoneQuestion = "Data export successfully. Do you want to open it now?";
inline const char* const ExportFailedTitle = "Export failed";
// %1 the file, %2 the reason.
inline const char* const ExportFailed = "Could not export to %1: %2";

// Translation from file.
inline const char* const TransFileCaption = "Choose Excel file";
inline const char* const TransFileFilter = "Exel file(*.xls *.xlsx)";
inline const char* const RemindTitle = "Remind";
inline const char* const WrongDataFile = "Please choose the correct data file!!";
inline const char* const ChooseBmuOrBmsFirst = "Please choose BMU or BMS first.";
inline const char* const TransErrorTitle = "Error";
inline const char* const ChooseBmuOrBms = "Please choose BMU or BMS.";
// The workbook could not be read; the text is the reader's, naming the file and the reason.
inline const char* const UnreadableFileTitle = "Error";
// The file holds a header at most: %1 the file.
inline const char* const NoDataRows = "There are no data rows in %1.";
// The file is read and translated on a thread of its own; the dialog comes when it takes longer than
// TransProgressShowMs and follows the work every TransProgressPollMs.
inline const char* const TransProgressLabel = "Reading and translating the file...";
// While the translated rows are written into the table.
inline const char* const TransFillLabel = "Filling the table...";
constexpr int TransProgressShowMs = 300;
constexpr int TransProgressPollMs = 100;
constexpr int TransDataColumns = 4; // date and time, code, description, event data

} // namespace HistoryTexts
