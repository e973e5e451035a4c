// veyra-cli watch: a row per refresh, on stdout or appended to a CSV file, until the count, the
// duration or Ctrl-C.

#include "cli/commands/connectedcommands.h"

#include <QBuffer>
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

    // A lost connection is a gap in the rows, not the end: the link reconnects by itself, and only
    // when it gives up does watch end (exit 3). The gap is said on stderr.
    GatewayLink& link = session.link();
    const auto reconnect = [&]() -> Wait {
        printError(QStringLiteral("watch: the connection to %1 was lost at %2; reconnecting")
                       .arg(session.gatewayText(), WatchOutput::timeText(QDateTime::currentDateTime())));
        session.clearLost();
        const Wait wait = session.waitFor([&] { return link.isConnected(); }, GatewaySession::OperationWaitMs);
        if (wait == Wait::Done)
            printError(QStringLiteral("watch: connected to %1 again at %2")
                           .arg(session.gatewayText(), WatchOutput::timeText(QDateTime::currentDateTime())));
        return wait == Wait::TimedOut ? Wait::ConnectionLost : wait;
    };

    int rows = 0;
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
        if (refresh.wait == Wait::ConnectionLost) {
            const Wait again = session.gaveUp() ? Wait::ConnectionLost : reconnect();
            if (again == Wait::Interrupted)
                break;
            if (again != Wait::Done)
                return failedWait(session, Wait::ConnectionLost, QStringLiteral("watch"));
        } else if (refresh.wait == Wait::Interrupted) {
            break;
        } else if (refresh.ok()) {
            if (!output.writeRow(QDateTime::currentDateTime(), DeviceOutput::watchRow(refresh.state))) {
                printError(output.errorString());
                return ExitCode::File;
            }
            ++rows;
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
        Wait wait = session.waitFor([] { return false; }, int(std::min<qint64>(pause, INT_MAX)));
        if (wait == Wait::ConnectionLost) {
            wait = session.gaveUp() ? Wait::ConnectionLost : reconnect();
            if (wait != Wait::Done && wait != Wait::Interrupted)
                return failedWait(session, Wait::ConnectionLost, QStringLiteral("watch"));
        }
        if (wait == Wait::Interrupted)
            break;
        if (watch.durationMs > 0 && durationLeft() <= 0)
            break;
    }
    if (rows == 0 && !session.interrupted()) {
        printError(QStringLiteral("watch: no refresh succeeded, no row was written"));
        return ExitCode::Device;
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
        if (!newFile && !continueFile(allHeaders))
            return false;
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

bool WatchOutput::continueFile(const QStringList& headers)
{
    // Only a file that watch wrote is continued: its first line is the header rows go under.
    QFile reader(m_file.fileName());
    if (!reader.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1: %2")
                      .arg(QDir::toNativeSeparators(m_file.fileName()), reader.errorString());
        return false;
    }
    const QByteArray firstLine = reader.readLine(64 * 1024);
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    CsvWriter(&expected).writeHeader(headers);
    if (firstLine.trimmed() != expected.data().trimmed()) {
        m_error = QStringLiteral("cannot append to %1: its first line is not the header of watch's rows")
                      .arg(QDir::toNativeSeparators(m_file.fileName()));
        return false;
    }
    // A row cut off by a crash ends without its line end: the next row starts on a line of its own.
    if (reader.seek(reader.size() - 1) && reader.read(1) != "\n" && m_file.write(Csv::LineEnd) < 0) {
        m_error = QStringLiteral("cannot write %1: %2")
                      .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString());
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
