// Figures of the diagnostics views, printed as "BENCH <key> <value>" lines for scripts/bench.sh:
//   trends   a day of samples at 1 s in the trend store and chart: memory held, append + redraw,
//            opening the day's recording
//   balance  eight modules of 32 cells: compute + redraw of the balance chart and table
//   linklog  20,000 entries appended while the link log is shown: process CPU time
//   report   the service report of an eight-BMS system read from the simulator: time to write, size

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>

#include <QProcess>
#include <QSignalSpy>
#include <QTableView>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/link/gatewaylink.h"
#include "core/report/servicereport.h"
#include "gui/widgets/linklogview.h"

#include "core/monitor/recording.h"
#include "core/monitor/trendstore.h"
#include "core/session/sessionrecord.h"
#include "core/status/balance.h"
#include "gui/views/balanceview.h"
#include "gui/widgets/balancechart.h"
#include "gui/widgets/trendchart.h"

namespace {

constexpr int DaySamples = 86400;

void figure(const char* key, double value)
{
    std::printf("BENCH %s %.3f\n", key, value);
    std::fflush(stdout);
}

// Resident memory of the process, from /proc (0 where there is none).
double rssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

MonitorSample sampleAt(const QDateTime& start, int i)
{
    MonitorSample s;
    s.time = start.addSecs(i);
    s.serial = QStringLiteral("P03KB282307H0001358");
    s.socPercent = 50 + int(40 * std::sin(i / 3000.0));
    s.voltageV = std::round((480 + 20 * std::sin(i / 3000.0)) * 10) / 10;
    s.currentA = std::round(25 * std::sin(i / 600.0) * 10) / 10;
    s.powerW = std::round(s.voltageV * std::abs(s.currentA) * 10) / 10;
    s.temperatureMaxC = 25 + (i / 1800) % 5;
    s.temperatureMinC = 22;
    s.hasCells = i % 60 == 0;
    if (s.hasCells) {
        s.cellMaxMv = 3350;
        s.cellMinMv = 3300 - (i / 3600) % 20;
        s.cellDeltaMv = s.cellMaxMv - s.cellMinMv;
        s.cellModule = 1;
    }
    return s;
}

int trends()
{
    QDateTime start = QDateTime::currentDateTime();
    start = start.toOffsetFromUtc(start.offsetFromUtc());
    TrendStore store;
    TrendChart chart;
    chart.resize(900, 600);
    chart.setStore(&store);
    chart.show();
    QCoreApplication::processEvents();

    const double rssBefore = rssMb();
    for (int i = 0; i < DaySamples; ++i)
        store.append(sampleAt(start, i));
    chart.refresh();
    QCoreApplication::processEvents();
    figure("trend_day_points", store.size());
    figure("trend_day_mb", store.bytesHeld() / 1048576.0);
    figure("trend_day_rss_growth_mb", rssMb() - rssBefore);

    // Appending one more point and redrawing the full chart, as each refresh does.
    const int rounds = qEnvironmentVariableIntValue("VEYRA_BENCH_TREND_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("VEYRA_BENCH_TREND_ROUNDS")
                           : 50;
    QElapsedTimer clock;
    qint64 refreshNs = 0;
    clock.start();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer step;
        step.start();
        store.append(sampleAt(start, DaySamples + i));
        chart.refresh();
        refreshNs += step.nsecsElapsed();
        QCoreApplication::processEvents();
    }
    figure("trend_append_redraw_ms", clock.nsecsElapsed() / 1e6 / rounds);
    figure("trend_append_refresh_only_ms", refreshNs / 1e6 / rounds);

    // The day's recording opened again.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("day.csv"));
    {
        RecordingWriter writer;
        if (!writer.open(path))
            return 1;
        for (int i = 0; i < DaySamples; ++i)
            writer.append(sampleAt(start, i));
    }
    clock.restart();
    TrendStore opened;
    const Recording::ReadResult loaded = Recording::readTrends(path, opened);
    figure("trend_open_day_ms", clock.nsecsElapsed() / 1e6);
    figure("trend_open_day_rows", loaded.rows);
    return loaded.ok && loaded.rows == DaySamples && opened.size() == DaySamples ? 0 : 1;
}

int balance()
{
    Balance::Reading reading;
    reading.modules = 8;
    reading.cellsPerModule = 32;
    reading.sensorsPerModule = 8;
    for (int i = 0; i < 8 * 32; ++i)
        reading.cellMv << 3300 + (i * 37) % 41;
    for (int i = 0; i < 8 * 8; ++i)
        reading.temperatureC << 20 + i % 7;
    reading.cellMv[77] = 3150;

    // The page as the window makes it (its record is fed by nothing here: the readings come directly).
    GatewayLink link;
    SessionRecord record(link);
    BalanceView view(record, Balance::Thresholds());
    view.resize(1200, 500);
    view.show();
    QCoreApplication::processEvents();

    constexpr int Rounds = 30;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Rounds; ++i) {
        reading.cellMv[i % reading.cellMv.size()] += 1;
        view.showBalance(Balance::compute(reading, Balance::Thresholds()));
        QCoreApplication::processEvents();
    }
    figure("balance_8x32_ms", clock.nsecsElapsed() / 1e6 / Rounds);
    return 0;
}

// 20,000 frames and events into a shown link log, the view kept up to date as the window keeps it.
int linkLog()
{
    LinkLogView view;
    view.resize(1000, 500);
    view.show();
    QCoreApplication::processEvents();
    const QByteArray read = QByteArray::fromHex("010300000066C5E0");
    const QByteArray reply =
        QByteArray::fromHex("0103CC") + QByteArray(204, '\x11') + QByteArray::fromHex("0000");
    const std::clock_t start = std::clock();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < 20000; ++i) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (i % 50 == 49)
            view.model()->addEvent(Link::Event::Timeout, QStringLiteral("main information, second read"),
                                   now);
        else if (i % 2 == 0)
            view.model()->addSent(read, now);
        else
            view.model()->addReceived(reply, now);
        if (i % 100 == 99) { // a batch every 100 entries (the timer's at 500 entries a second), each drawn
            view.model()->flush();
            QCoreApplication::processEvents();
        }
    }
    view.model()->flush();
    QCoreApplication::processEvents();
    figure("linklog_20000_cpu_s", double(std::clock() - start) / CLOCKS_PER_SEC);
    figure("linklog_20000_wall_s", wall.nsecsElapsed() / 1e9);
    return view.model()->rowCount() == 20000 ? 0 : 1;
}

// An eight-BMS system read from the simulator by the engine, then its report written.
int report()
{
    QProcess sim;
    sim.start(QStringLiteral(VEYRA_SIM_PATH), {"--host", "127.0.0.1", "--port", "0", "--freeze", "--profile",
                                               "lv-pnb", "--bms", "8", "--imbalanced"});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return 1;
    const quint16 port = sim.readLine().trimmed().toUShort();
    GatewayLink link;
    QSignalSpy connected(&link, &GatewayLink::connectAttemptFinished);
    link.setGateway(QStringLiteral("127.0.0.1"), port);
    link.connectToGateway();
    if (!connected.wait(10000))
        return 1;
    QSignalSpy main(&link, &GatewayLink::mainInformation);
    QSignalSpy configuration(&link, &GatewayLink::configurationReply);
    link.refresh();
    if (!configuration.wait(10000) || main.isEmpty())
        return 1;
    ServiceReport::Input input;
    input.created = QDateTime::currentDateTime();
    input.version = ServiceReport::programVersion();
    input.gateway = QStringLiteral("127.0.0.1:%1").arg(port);
    input.stateRead = true;
    input.state = SystemState::fromMainInformation(main.first().first().toByteArray());
    input.state.applyConfiguration(configuration.first().first().toByteArray());
    input.configurationRead = true;
    QSignalSpy blocks(&link, &GatewayLink::bmsBlock);
    QSignalSpy finished(&link, &GatewayLink::bmsReadFinished);
    for (int bms = 1; bms <= input.state.bmsCount; ++bms) {
        finished.clear();
        link.readBmsInformation(bms, input.state.needsSecondCellPass());
        if (!finished.wait(30000) || !finished.first().first().toBool())
            return 1;
        input.modules << DeviceOutput::BmsReading{bms, blocks.last().first().toByteArray(), {}};
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.pdf"));
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (!ServiceReport::writePdf(input, path, &error))
        return 1;
    figure("report_8_bms_write_s", clock.nsecsElapsed() / 1e9);
    figure("report_8_bms_kib", QFileInfo(path).size() / 1024.0);
    figure("report_8_bms_modules", input.modules.size());
    return 0;
}

// By hand: a recording of `rows` samples at 1 s, with /usr/bin/time -v around "open" for its wall time
// and peak memory.
int writeRecording(const QString& path, int rows)
{
    QDateTime start = QDateTime::currentDateTime().addSecs(-rows);
    start = start.toOffsetFromUtc(start.offsetFromUtc());
    RecordingWriter writer;
    if (!writer.open(path))
        return 1;
    for (int i = 0; i < rows; ++i) {
        if (!writer.append(sampleAt(start, i)))
            return 1;
    }
    return 0;
}

int openRecording(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    TrendStore opened;
    const Recording::ReadResult loaded = Recording::readTrends(path, opened);
    figure("open_recording_ms", clock.nsecsElapsed() / 1e6);
    figure("open_recording_rows", loaded.rows);
    figure("open_recording_points", opened.size());
    figure("open_recording_rss_mb", rssMb());
    return loaded.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (what == QLatin1String("trends"))
        return trends();
    if (what == QLatin1String("balance"))
        return balance();
    if (what == QLatin1String("linklog"))
        return linkLog();
    if (what == QLatin1String("report"))
        return report();
    if (what == QLatin1String("write") && argc > 3)
        return writeRecording(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
    if (what == QLatin1String("open") && argc > 2)
        return openRecording(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr,
                 "usage: bench_monitor trends|balance|linklog|report | write PATH ROWS | open PATH\n");
    return 2;
}
