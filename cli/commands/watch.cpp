// veyra-cli watch: a row per refresh, on stdout or appended to a CSV file, until the count, the
// duration or Ctrl-C.

#include "cli/commands/connectedcommands.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <climits>

#include "cli/commands/commandsupport.h"
#include "cli/console.h"
#include "cli/exitcodes.h"
#include "core/status/deviceoutput.h"

namespace ConnectedCommands {

namespace {
// The first column: the time of the refresh.
const char* const WatchTimeHeader = "time";
} // namespace

int runWatch(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    const WatchOptions& watch = options.watch;
    GatewaySession session(settings, options.global.trace);
    if (const int code = connectSession(session))
        return code;
    WatchOutput output;
    if (!output.open(watch, DeviceOutput::watchHeaders(), standardOutput())) {
        printError(output.errorString());
        return ExitCode::File;
    }

    QElapsedTimer running;
    running.start();
    const auto durationLeft = [&] {
        return watch.durationMs > 0 ? watch.durationMs - running.elapsed() : -1;
    };
    for (int refreshes = 0;;) {
        QElapsedTimer sinceStart;
        sinceStart.start();
        const GatewaySession::Refresh refresh = session.refresh();
        ++refreshes;
        if (refresh.wait == Wait::ConnectionLost)
            return failedWait(session, refresh.wait, QStringLiteral("watch"));
        if (refresh.wait == Wait::Interrupted)
            break;
        if (refresh.ok()) {
            if (!output.writeRow(QDateTime::currentDateTime(), DeviceOutput::watchRow(refresh.state))) {
                printError(output.errorString());
                return ExitCode::File;
            }
        } else {
            printError(session.refreshFailure(refresh) + QStringLiteral(" (no row written)"));
        }
        if (watch.count > 0 && refreshes >= watch.count)
            break;
        if (watch.durationMs > 0 && durationLeft() <= 0)
            break;
        qint64 pause = std::max<qint64>(0, watch.intervalMs - sinceStart.elapsed());
        if (watch.durationMs > 0)
            pause = std::min(pause, durationLeft());
        const Wait wait = session.waitFor([] { return false; }, int(std::min<qint64>(pause, INT_MAX)));
        if (wait == Wait::ConnectionLost)
            return failedWait(session, wait, QStringLiteral("watch"));
        if (wait == Wait::Interrupted)
            break;
        if (watch.durationMs > 0 && durationLeft() <= 0)
            break;
    }
    return ExitCode::Success;
}

bool WatchOutput::open(const WatchOptions& watch, const QStringList& headers, QIODevice* standardOutput)
{
    m_error.clear();
    const QStringList allHeaders = QStringList{QLatin1String(WatchTimeHeader)} + headers;
    bool newFile = true;
    if (watch.out.isEmpty()) {
        // A terminal or a pipe reads lines ending in a line feed alone.
        m_writer = std::make_unique<CsvWriter>(standardOutput, QByteArray("\n"));
    } else {
        m_file.setFileName(watch.out);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            m_error = QStringLiteral("cannot write %1: %2")
                          .arg(QDir::toNativeSeparators(watch.out), m_file.errorString());
            return false;
        }
        newFile = m_file.size() == 0;
        m_writer = std::make_unique<CsvWriter>(&m_file);
    }
    if (!newFile) {
        // Rows appended under the header already there.
        m_writer->setColumns(allHeaders.size());
        return true;
    }
    if (!m_writer->writeHeader(allHeaders)) {
        m_error = m_writer->errorString();
        return false;
    }
    return true;
}

bool WatchOutput::writeRow(const QDateTime& time, const QStringList& values)
{
    if (!m_writer) {
        m_error = QStringLiteral("the output is not open");
        return false;
    }
    if (!m_writer->writeRow(QStringList{timeText(time)} + values)) {
        m_error = m_writer->errorString();
        return false;
    }
    return true;
}

QString WatchOutput::timeText(const QDateTime& time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QString WatchOutput::joinedWarnings(const QStringList& warnings)
{
    return DeviceOutput::joinedWarnings(warnings);
}

} // namespace ConnectedCommands
