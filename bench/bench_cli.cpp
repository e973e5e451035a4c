// veyra-cli and the gateway engine against the simulator (no reply latency).
//
//   bench_cli status [runs]              wall time of `veyra-cli status` (median of runs, default 7)
//                                        against its floor: the main information's first read, the
//                                        link's fixed pacing before the second read, the second read and
//                                        the configuration read, each read timed on a raw socket.
//                                        Target: ratio <= 1.1.
//   bench_cli engine [seconds] [divisor] GatewayLink with its timers divided by `divisor` (default 50)
//                                        running refresh, two-block BMS read and a two-block history
//                                        read over and over for `seconds` (default 10): the link's
//                                        signals per second (a figure, no target).
//
// Prints "BENCH <key> <value>" lines for scripts/bench.sh.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/link/gatewaylink.h"
#include "core/link/linkstates.h"
#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "support/testenv.h"

namespace {

constexpr double StatusTargetRatio = 1.1;
constexpr int WaitMs = 30000; // hang guard

int fail(const char* what)
{
    std::fprintf(stderr, "bench_cli: %s\n", what);
    return 2;
}

void bench(const char* key, double value)
{
    std::printf("BENCH %s %.4f\n", key, value);
    std::fflush(stdout);
}

// Milliseconds from sending `request` to the whole reply of `replyBytes` bytes; -1 on failure.
double readTime(QTcpSocket& socket, const QByteArray& request, int replyBytes)
{
    QElapsedTimer clock;
    clock.start();
    socket.write(request);
    QByteArray reply;
    while (reply.size() < replyBytes && clock.elapsed() < WaitMs) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(WaitMs))
            break;
        reply += socket.readAll();
    }
    return reply.size() >= replyBytes ? clock.nsecsElapsed() / 1e6 : -1;
}

int benchStatus(int runs)
{
    Simulator sim;
    if (!sim.start({QStringLiteral("--freeze"), QStringLiteral("--latency"), QStringLiteral("0")}))
        return fail("the simulator did not start");
    const QString port = QString::number(sim.port());

    // The floor: the three reads on a raw socket, with the link's pacing between the first two.
    std::vector<double> floors;
    for (int i = 0; i < runs; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), sim.port());
        if (!socket.waitForConnected(WaitMs))
            return fail("no connection to the simulator");
        const double first = readTime(socket, Frame::read(Registers::MainInfoFirst), 3 + 0x66 * 2 + 2);
        const double second = readTime(socket, Frame::read(Registers::MainInfoSecond), 3 + 0x19 * 2 + 2);
        const double configuration = readTime(socket, Frame::read(Registers::Settings), 3 + 6 + 2);
        if (first < 0 || second < 0 || configuration < 0)
            return fail("the simulator did not answer a read");
        floors.push_back(first + Link::Timing::PacingMs + second + configuration);
        socket.disconnectFromHost();
    }

    std::vector<double> walls;
    for (int i = 0; i < runs; ++i) {
        QProcess cli;
        QElapsedTimer clock;
        clock.start();
        cli.start(QStringLiteral(VEYRA_CLI_PATH), {QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                                   QStringLiteral("--port"), port, QStringLiteral("status")});
        if (!cli.waitForFinished(WaitMs) || cli.exitCode() != 0)
            return fail("veyra-cli status failed");
        walls.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(floors.begin(), floors.end());
    std::sort(walls.begin(), walls.end());
    const double floor = floors.at(floors.size() / 2);
    const double wall = walls.at(walls.size() / 2);
    bench("cli_status_ms", wall);
    bench("cli_status_floor_ms", floor);
    bench("cli_status_ratio", wall / floor);
    return wall / floor <= StatusTargetRatio ? 0 : 1;
}

int benchEngine(int seconds, int divisor)
{
    Simulator sim;
    if (!sim.start({QStringLiteral("--freeze"), QStringLiteral("--profile"), QStringLiteral("hv-kra"),
                    QStringLiteral("--history-delay"), QStringLiteral("0"), QStringLiteral("--bms-delay"),
                    QStringLiteral("0")}))
        return fail("the simulator did not start");

    GatewayLink link;
    link.setGateway(QStringLiteral("127.0.0.1"), sim.port());
    link.setTimeDivisor(divisor);
    qint64 events = 0;
    qint64 frames = 0;
    int cycles = 0;
    const auto count = [&events] { ++events; };
    QObject::connect(&link, &GatewayLink::frameSent, [&] { ++events, ++frames; });
    QObject::connect(&link, &GatewayLink::frameReceived, [&] { ++events, ++frames; });
    QObject::connect(&link, &GatewayLink::linkEvent, count);
    QObject::connect(&link, &GatewayLink::busyChanged, count);
    QObject::connect(&link, &GatewayLink::noAnswer, count);
    QObject::connect(&link, &GatewayLink::mainInformation, count);
    QObject::connect(&link, &GatewayLink::bmsBlock, count);
    QObject::connect(&link, &GatewayLink::historyBlock, count);
    QObject::connect(&link, &GatewayLink::historyProgress, count);

    // One cycle: refresh, the BMS read of both blocks, two history blocks. Each step starts from the
    // event loop, not from inside the signal that ends the one before.
    QElapsedTimer clock;
    bool running = true;
    QObject::connect(&link, &GatewayLink::configurationReply, [&] {
        ++events;
        QTimer::singleShot(0, &link, [&] { link.readBmsInformation(1, true); });
    });
    QObject::connect(&link, &GatewayLink::bmsReadFinished, [&] {
        ++events;
        QTimer::singleShot(0, &link, [&] { link.readHistory(0, 2); });
    });
    QObject::connect(&link, &GatewayLink::historyFinished, [&] {
        ++events;
        ++cycles;
        if (clock.elapsed() >= seconds * 1000) {
            running = false;
            QCoreApplication::quit();
            return;
        }
        QTimer::singleShot(0, &link, [&] { link.refresh(); });
    });
    QObject::connect(&link, &GatewayLink::connectAttemptFinished, [&](bool connected) {
        if (!connected) {
            running = false;
            QCoreApplication::exit(2);
            return;
        }
        clock.start();
        link.refresh();
    });
    // A cycle that stalls (a lost reply the divided timers cannot recover from) ends the run too.
    QTimer::singleShot(seconds * 1000 + WaitMs, [] { QCoreApplication::exit(3); });
    link.connectToGateway();
    const int code = QCoreApplication::exec();
    if (code != 0 || running)
        return fail("the engine cycle stalled or could not connect");
    const double elapsedS = clock.elapsed() / 1000.0;
    bench("engine_events_per_s", events / elapsedS);
    bench("engine_frames_per_s", frames / elapsedS);
    bench("engine_cycles_per_s", cycles / elapsedS);
    bench("engine_time_divisor", divisor);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("status"))
        return benchStatus(std::max(1, args.value(1, QStringLiteral("7")).toInt()));
    if (mode == QLatin1String("engine"))
        return benchEngine(std::max(1, args.value(1, QStringLiteral("10")).toInt()),
                           std::max(1, args.value(2, QStringLiteral("50")).toInt()));
    return fail("usage: bench_cli status [runs] | bench_cli engine [seconds] [divisor]");
}
