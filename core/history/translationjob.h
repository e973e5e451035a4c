#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <thread>

#include "core/history/bmswarnings.h"
#include "core/platform/workbook/workbook.h"

// Which log a saved history file is translated as (radioBtn_BMU / radioBtn_BMS, or neither).
enum class TranslationLog
{
    None,
    Bmu,
    Bms,
};

// The texts of the table row for one data row of a saved history file (date and time, code,
// description, event data), as the Translation tab shows it: the leading three texts, then the
// details of the record for the log and product line. Empty when no row is written: a BMU log of a
// product line without a decoder, or no log chosen.
QStringList translatedRowTexts(TranslationLog log, const QString& productLine, const QStringList& cells);

// What a TranslationJob found.
struct TranslationOutcome
{
    // The read: its error (for the user) or that it was cancelled; its rows are let go.
    WorkbookReadResult workbook;
    // Data rows: the rows after the header.
    int dataRows = 0;
    // A data row has fewer than the four columns of a history file.
    bool wrongDataFile = false;
    // One entry per data row (when a log was chosen and the file suits): the texts of its table row,
    // empty when its row is not written.
    QVector<QStringList> rows;
    // The warning and fault texts of the last BMS record that carried them, if any did.
    bool hasBmsWarnings = false;
    BmsWarningTexts bmsWarnings;
};

// Reads a saved history file and decodes its data rows into the texts of the Translation tab, on a
// thread of its own so that the window stays responsive; no widget is touched. finished() comes on
// the thread that made the job, after the work ends, cancelled or not. Destroying the job cancels it
// and waits for its thread.
class TranslationJob : public QObject
{
    Q_OBJECT

public:
    TranslationJob(const QString& path, TranslationLog log, const QString& productLine,
                   QObject* parent = nullptr);
    ~TranslationJob() override;

    void start();
    // Stops the work soon (the reader looks at the request every piece it reads); finished() follows.
    void cancel();

    // How far the work got, 0 to ProgressSteps: the read by bytes, then the rows decoded.
    int progress() const;
    static constexpr int ProgressSteps = 1000;

    const QString& path() const { return m_path; }
    TranslationLog log() const { return m_log; }
    // Valid once finished() has come.
    TranslationOutcome& outcome() { return m_outcome; }

signals:
    void finished();

private:
    void run();
    void decodeRows(QList<QStringList>& rows);

    const QString m_path;
    const TranslationLog m_log;
    const QString m_productLine;
    WorkbookReadControl m_control;
    std::atomic<int> m_rowsTotal{0};
    std::atomic<int> m_rowsDone{0};
    TranslationOutcome m_outcome;
    std::thread m_thread;
};
