#include "translatecommand.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QIODevice>
#include <QTimer>

#include "cli/console.h"
#include "cli/exitcodes.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "core/history/historytexts.h"
#include "core/history/translationjob.h"

namespace {
// Runs the job to its end on an event loop of its own, following its progress.
void runJob(TranslationJob& job, const TranslateRun& run)
{
    QEventLoop loop;
    QObject::connect(&job, &TranslationJob::finished, &loop, &QEventLoop::quit);
    if (run.interrupt)
        QObject::connect(run.interrupt, &InterruptWatcher::interrupted, &job, &TranslationJob::cancel);

    Progress progress(run.progress, Progress::styleForStderr(),
                      QLatin1String(HistoryTexts::TransProgressLabel), HistoryTexts::TransProgressShowMs);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop,
                     [&] { progress.setValue(job.progress(), TranslationJob::ProgressSteps); });
    poll.start(HistoryTexts::TransProgressPollMs);

    job.start();
    loop.exec();
    poll.stop();
    if (job.outcome().workbook.ok())
        progress.finish();
    else
        progress.abandon();
}
} // namespace

int runTranslate(const CliOptions& options, const TranslateRun& run)
{
    const TranslateOptions& translate = options.translate;
    const bool bms = translate.kind == TranslateKind::Bms;
    TranslationJob job(translate.file, bms ? TranslationLog::Bms : TranslationLog::Bmu,
                       translate.productLine);
    runJob(job, run);

    TranslationOutcome& outcome = job.outcome();
    if (outcome.workbook.canceled) {
        writeMessage(run.err, QStringLiteral("interrupted: nothing was written"));
        return ExitCode::Interrupted;
    }
    if (!outcome.workbook.ok()) {
        writeMessage(run.err, outcome.workbook.error);
        return ExitCode::File;
    }
    if (outcome.dataRows == 0) {
        writeMessage(
            run.err,
            QString::fromLatin1(HistoryTexts::NoDataRows).arg(QDir::toNativeSeparators(translate.file)));
        return ExitCode::File;
    }
    if (outcome.wrongDataFile) {
        writeMessage(run.err, QString::fromLatin1(HistoryTexts::WrongDataFile));
        return ExitCode::File;
    }

    ResultTable table;
    table.columns = bms ? bmsTranslationColumns() : bmuTranslationColumns();
    // One row per data row, as the window's table has them (a row without texts stays empty).
    table.rows.reserve(outcome.rows.size());
    for (QStringList& row : outcome.rows)
        table.rows.append(std::move(row));
    outcome.rows.clear();

    TableWriter writer;
    if (!translate.out.isEmpty()) {
        if (!writer.writeFile(translate.out, table)) {
            writeMessage(run.err, QStringLiteral("cannot write %1: %2")
                                      .arg(QDir::toNativeSeparators(translate.out), writer.errorString()));
            return ExitCode::File;
        }
        if (!writer.note().isEmpty())
            writeMessage(run.err,
                         QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(translate.out), writer.note()));
        if (options.global.json) {
            writer.writeJson(run.out, {{QStringLiteral("file"), translate.out},
                                       {QStringLiteral("rows_written"), table.rows.size()}});
        } else {
            run.out->write(QStringLiteral("%1 rows written to %2\n")
                               .arg(table.rows.size())
                               .arg(QDir::toNativeSeparators(translate.out))
                               .toUtf8());
        }
        return ExitCode::Success;
    }

    const bool written =
        options.global.json
            ? writer.writeJson(run.out, tableDocument({{QStringLiteral("file"), translate.file},
                                                       {QStringLiteral("kind"), bms ? "bms" : "bmu"},
                                                       {QStringLiteral("product"), translate.productLine}},
                                                      table))
            : writer.writeText(run.out, table);
    if (!written) {
        writeMessage(run.err, QStringLiteral("cannot write the result: %1").arg(writer.errorString()));
        return ExitCode::File;
    }
    return ExitCode::Success;
}
