#include "translationjob.h"

#include <QMetaObject>

#include "core/history/historytexts.h"
#include "core/history/logtranslate.h"

namespace {
// Share of the progress that the read takes; decoding the rows takes the rest.
constexpr int ReadSteps = TranslationJob::ProgressSteps * 9 / 10;
// Rows decoded between two looks at a cancel request.
constexpr int RowsPerCancelCheck = 4096;
// The texts of a row before the record's own: date and time, code, description.
constexpr int LeadingTexts = 3;
} // namespace

QStringList translatedRowTexts(TranslationLog log, const QString& productLine, const QStringList& cells)
{
    using namespace LogTranslate;
    const bool lv = productLine == QLatin1String(ProductLineLvName);
    // Only the two product lines have BMU decoders; for anything else no row is written.
    if (log == TranslationLog::None ||
        (log == TranslationLog::Bmu && !lv && productLine != QLatin1String(ProductLineHvName)))
        return {};
    const int code = translationCode(cells.value(1));
    const QByteArray data = translationEventData(cells.value(3));
    QStringList texts;
    texts.reserve(LeadingTexts + (log == TranslationLog::Bms ? BmsColumn::Remarks + 1 : 1));
    texts << translationDateTime(cells.value(0)) << cells.value(1) << cells.value(2);
    if (log == TranslationLog::Bms)
        appendBmsRecord(texts, code, data, lv ? ProductLine::Lv : ProductLine::Hv);
    else
        texts << (lv ? decodeBmuLvRecord(code, data) : decodeBmuHvRecord(code, data)).value(0);
    return texts;
}

TranslationJob::TranslationJob(const QString& path, TranslationLog log, const QString& productLine,
                               QObject* parent)
    : QObject(parent), m_path(path), m_log(log), m_productLine(productLine)
{
}

TranslationJob::~TranslationJob()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void TranslationJob::start()
{
    m_thread = std::thread([this] {
        run();
        // Back on the job's own thread; dropped if the job is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_thread.joinable())
                    m_thread.join();
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

void TranslationJob::cancel()
{
    m_control.cancel();
}

int TranslationJob::progress() const
{
    const qint64 total = m_control.total();
    const int read = total > 0 ? int(std::min(m_control.done(), total) * ReadSteps / total) : 0;
    const int rows = m_rowsTotal;
    if (rows == 0)
        return read;
    return ReadSteps + int(qint64(m_rowsDone) * (ProgressSteps - ReadSteps) / rows);
}

void TranslationJob::run()
{
    m_outcome.workbook = readWorkbook(m_path, &m_control);
    QList<QStringList> rows;
    rows.swap(m_outcome.workbook.rows);
    if (!m_outcome.workbook.ok())
        return;
    // Row 0 is the header.
    m_outcome.dataRows = std::max(0, rows.size() - 1);
    for (int i = 1; i < rows.size(); ++i) {
        if (rows.at(i).size() < HistoryTexts::TransDataColumns) {
            m_outcome.wrongDataFile = true;
            return;
        }
    }
    if (m_log != TranslationLog::None)
        decodeRows(rows);
}

void TranslationJob::decodeRows(QList<QStringList>& rows)
{
    m_rowsTotal = m_outcome.dataRows;
    m_outcome.rows.reserve(m_outcome.dataRows);
    for (int i = 1; i < rows.size(); ++i) {
        if (i % RowsPerCancelCheck == 0) {
            if (m_control.isCanceled()) {
                m_outcome.rows.clear();
                m_outcome.workbook.canceled = true;
                m_outcome.workbook.error = QStringLiteral("cancelled");
                return;
            }
            m_rowsDone = i;
        }
        const QStringList& cells = rows.at(i);
        m_outcome.rows.append(translatedRowTexts(m_log, m_productLine, cells));
        if (m_log == TranslationLog::Bms) {
            const int code = LogTranslate::translationCode(cells.at(1));
            if (LogTranslate::carriesBmsWarnings(code)) {
                // The record's first entries are these texts, as decodeBmsWarnings() gives them.
                const QStringList& texts = m_outcome.rows.constLast();
                const int first = LeadingTexts + LogTranslate::BmsColumn::Warning1;
                m_outcome.hasBmsWarnings = true;
                m_outcome.bmsWarnings = {texts.at(first), texts.at(first + 1), texts.at(first + 2),
                                         texts.at(first + 3)};
                if (bmsWarningsLogged())
                    logBmsWarnings(LogTranslate::translationEventData(cells.at(3)));
            }
        }
        // What the table will show is kept; the file's own row is let go.
        rows[i] = QStringList();
    }
    m_rowsDone = m_outcome.dataRows;
}
