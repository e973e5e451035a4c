// veyra-bmu-sim: plays the Wi-Fi gateway and the BMU behind it on a local TCP port, for tests,
// benchmarks and demonstrations of the service tool. Raw Modbus RTU frames, unit 1, functions 03 and 10.

#include "device.h"
#include "multisite.h"
#include "simserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr int DriftIntervalMs = 1000;

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "veyra-bmu-sim: %s\n", qPrintable(message));
    std::exit(2);
}

int intOption(const QCommandLineParser& parser, const QString& name, int min, int max)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok, 0);
    if (!ok || value < min || value > max)
        fail(QStringLiteral("--%1 wants an integer from %2 to %3, not \"%4\"")
                 .arg(name)
                 .arg(min)
                 .arg(max)
                 .arg(parser.value(name)));
    return value;
}

double probabilityOption(const QCommandLineParser& parser, const QString& name)
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value < 0 || value > 1)
        fail(
            QStringLiteral("--%1 wants a probability from 0 to 1, not \"%2\"").arg(name, parser.value(name)));
    return value;
}

// The system the options ask for; the history, transfer and BMS options are added by the caller.
DeviceConfig configFromOptions(const QCommandLineParser& parser)
{
    DeviceConfig config;
    config.profile = parser.value(QStringLiteral("profile"));
    const BatteryProfile* profile = findProfile(config.profile);
    if (!profile)
        fail(QStringLiteral("unknown profile \"%1\" (one of %2)")
                 .arg(parser.value(QStringLiteral("profile")), profileNames().join(QStringLiteral(", "))));

    // High voltage: both counts share one byte, a nibble each. Low voltage: modules each have their own
    // BMS and sit in parallel, one count.
    const int limit = SystemSetup::fromProfile(*profile).countLimit();
    if (profile->highVoltage) {
        if (parser.isSet(QStringLiteral("modules")))
            config.modules = intOption(parser, QStringLiteral("modules"), 1, limit);
        if (parser.isSet(QStringLiteral("bms")))
            config.bms = intOption(parser, QStringLiteral("bms"), 1, limit);
    } else {
        if (parser.isSet(QStringLiteral("bms")))
            config.bms = intOption(parser, QStringLiteral("bms"), 1, limit);
        else if (parser.isSet(QStringLiteral("modules")))
            config.modules = intOption(parser, QStringLiteral("modules"), 1, limit);
    }
    if (parser.isSet(QStringLiteral("serial"))) {
        const QString serial = parser.value(QStringLiteral("serial"));
        if (serial.size() > 19 || serial.toLatin1() != serial.toUtf8())
            fail(QStringLiteral("--serial wants at most 19 ASCII characters"));
        config.serial = serial.toLatin1();
    }
    if (parser.isSet(QStringLiteral("inverter")))
        config.inverter = static_cast<quint8>(intOption(parser, QStringLiteral("inverter"), 0, 255));
    if (parser.isSet(QStringLiteral("grid")))
        config.grid = static_cast<quint8>(intOption(parser, QStringLiteral("grid"), 0, 255));
    if (parser.isSet(QStringLiteral("phase")))
        config.phase = static_cast<quint8>(intOption(parser, QStringLiteral("phase"), 0, 255));
    if (parser.isSet(QStringLiteral("warnings"))) {
        bool ok = false;
        const uint warnings = parser.value(QStringLiteral("warnings")).toUInt(&ok, 16);
        if (!ok || warnings > 0xFFFF)
            fail(QStringLiteral("--warnings wants a 16-bit hex value such as 8001"));
        config.warnings = static_cast<quint16>(warnings);
    }
    config.seed = static_cast<quint32>(intOption(parser, QStringLiteral("seed"), 0, 0x7FFFFFFF));
    // A simulator runs for as long as it is wanted: it keeps no record of the blocks it handed out.
    config.keepPrepared = false;
    return config;
}

FaultOptions faultsFromOptions(const QCommandLineParser& parser)
{
    FaultOptions faults;
    faults.latencyMs = intOption(parser, QStringLiteral("latency"), 0, 600000);
    faults.dropRate = probabilityOption(parser, QStringLiteral("drop"));
    faults.corruptRate = probabilityOption(parser, QStringLiteral("corrupt"));
    faults.strayRate = probabilityOption(parser, QStringLiteral("stray"));
    faults.split = parser.isSet(QStringLiteral("split"));
    faults.splitBytes = parser.isSet(QStringLiteral("split-bytes"));
    faults.merge = parser.isSet(QStringLiteral("merge"));
    faults.doubled = parser.isSet(QStringLiteral("double"));
    faults.mergeHoldMs = intOption(parser, QStringLiteral("merge-hold"), 0, 600000);
    for (const QString& value : parser.values(QStringLiteral("drop-reply"))) {
        const QStringList parts = value.split(QLatin1Char(':'));
        bool ok = parts.size() == 2;
        const QByteArray prefix = QByteArray::fromHex(parts.value(0).toLatin1());
        const int nth = parts.value(1).toInt(&ok);
        if (!ok || prefix.isEmpty() || nth < 1)
            fail(QStringLiteral("--drop-reply wants HEX:N, such as 0110010000:1, not \"%1\"").arg(value));
        faults.dropReplies.append({prefix, nth});
    }
    for (const QString& value : parser.values(QStringLiteral("refuse"))) {
        const QStringList parts = value.split(QLatin1Char(':'));
        bool ok = parts.size() == 2;
        const QByteArray prefix = QByteArray::fromHex(parts.value(0).toLatin1());
        const uint code = parts.value(1).toUInt(&ok, 16);
        if (!ok || prefix.isEmpty() || code > 0xFF)
            fail(QStringLiteral("--refuse wants HEX:CODE, such as 0110001000:04, not \"%1\"").arg(value));
        faults.refusals.append({prefix, static_cast<quint8>(code)});
    }
    faults.disconnectAfter = intOption(parser, QStringLiteral("disconnect-after"), 0, 0x7FFFFFFF);
    faults.seed = static_cast<quint32>(intOption(parser, QStringLiteral("seed"), 0, 0x7FFFFFFF));
    return faults;
}

// {"0": 20528, ...}: decimal address to decimal value, in address order.
void dumpRegisters(const RegisterBank& bank)
{
    QByteArray json("{");
    const char* separator = "\n";
    for (const RegisterRange& range : MainInfoRanges) {
        for (int address = range.first; address < range.first + range.count; ++address) {
            const auto value = bank.peek(static_cast<quint16>(address));
            if (!value)
                continue;
            json += separator;
            json += "  \"" + QByteArray::number(address) + "\": " + QByteArray::number(*value);
            separator = ",\n";
        }
    }
    json += "\n}\n";
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    std::fflush(stdout);
}

#ifdef Q_OS_UNIX
// SIGTERM and SIGINT end the event loop, so that the simulator exits normally (and a sanitizer build
// gets to check for leaks). The handler only writes a byte to a socket pair that Qt watches.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

void quitOnSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
}

// --control-stdin: each whole line read is answered on standard output at once. At the end of the
// input the simulator goes on serving until it is stopped.
void readControlLines(MultiSite& site)
{
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &site);
    auto* pending = new QByteArray;
    QObject::connect(notifier, &QObject::destroyed, [pending] { delete pending; });
    QObject::connect(notifier, &QSocketNotifier::activated, &site, [&site, notifier, pending] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            notifier->setEnabled(false);
            return;
        }
        pending->append(buffer, static_cast<int>(got));
        int end;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending->left(end));
            pending->remove(0, end + 1);
            const QByteArray answer = site.control(line).toUtf8();
            std::printf("%s\n", answer.constData());
            std::fflush(stdout);
        }
    });
}
#else
void quitOnSignals() {}
void readControlLines(MultiSite&)
{
    fail(QStringLiteral("--control-stdin needs a Unix system"));
}
#endif

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veyra-bmu-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEYRA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the battery system's gateway and BMU on a local TCP port: raw Modbus RTU frames, unit 1, "
        "functions 03 and 10.\nThe listening port is printed alone on the first line of standard output "
        "(with --sites, one port a line, in site order)."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("host"), QStringLiteral("Address to listen on."), QStringLiteral("address"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("TCP port; 0 picks a free one."), QStringLiteral("port"),
         QStringLiteral("8080")},
        {QStringLiteral("profile"),
         QStringLiteral("Battery system: %1.").arg(profileNames().join(QStringLiteral(", "))),
         QStringLiteral("name"), QStringLiteral("hv-kra")},
        {QStringLiteral("modules"),
         QStringLiteral("High voltage: modules in series per BMS (1..15). Low voltage: modules in parallel."),
         QStringLiteral("n")},
        {QStringLiteral("bms"),
         QStringLiteral("High voltage: BMS units (1..15). Low voltage: modules in parallel (1..255)."),
         QStringLiteral("n")},
        {QStringLiteral("serial"),
         QStringLiteral("Serial number instead of the profile's (up to 19 characters)."),
         QStringLiteral("text")},
        {QStringLiteral("inverter"), QStringLiteral("Inverter code."), QStringLiteral("code")},
        {QStringLiteral("grid"), QStringLiteral("Grid mode: 0 off grid, 1 on grid, 2 backup."),
         QStringLiteral("mode")},
        {QStringLiteral("phase"), QStringLiteral("Phase: 0 single, 1 three."), QStringLiteral("phase")},
        {QStringLiteral("warnings"), QStringLiteral("BMU warning bits (register 0x050D), hex."),
         QStringLiteral("hex"), QStringLiteral("0")},
        {QStringLiteral("freeze"), QStringLiteral("Keep every live value at its initial value.")},
        {QStringLiteral("dump-registers"),
         QStringLiteral("Print the main-information registers as JSON {\"address\": value} and exit.")},
        {QStringLiteral("seed"), QStringLiteral("Seed of every random choice."), QStringLiteral("n"),
         QStringLiteral("1")},
        {QStringLiteral("latency"), QStringLiteral("Delay before each reply."), QStringLiteral("ms"),
         QStringLiteral("0")},
        {QStringLiteral("drop"), QStringLiteral("Probability of no reply."), QStringLiteral("p"),
         QStringLiteral("0")},
        {QStringLiteral("corrupt"), QStringLiteral("Probability of a reply with a bad CRC."),
         QStringLiteral("p"), QStringLiteral("0")},
        {QStringLiteral("stray"), QStringLiteral("Probability of one stray byte just before a reply."),
         QStringLiteral("p"), QStringLiteral("0")},
        {QStringLiteral("split"), QStringLiteral("Send each reply in 1 to 3 segments a few ms apart.")},
        {QStringLiteral("split-bytes"), QStringLiteral("Send each reply one byte at a time.")},
        {QStringLiteral("merge"),
         QStringLiteral("Hold each reply back (up to --merge-hold) and send it with the next one.")},
        {QStringLiteral("merge-hold"), QStringLiteral("With --merge: how long a reply waits for the next one."),
         QStringLiteral("ms"), QStringLiteral("300")},
        {QStringLiteral("double"), QStringLiteral("Send every reply twice, back to back.")},
        {QStringLiteral("drop-reply"),
         QStringLiteral("Give no reply to the n-th request of a connection that starts with these bytes "
                        "(repeatable)."),
         QStringLiteral("hex:n")},
        {QStringLiteral("refuse"),
         QStringLiteral("Answer every request that starts with these bytes with this exception code "
                        "(repeatable)."),
         QStringLiteral("hex:code")},
        {QStringLiteral("disconnect-after"),
         QStringLiteral("Close the connection after answering n frames (0 = never)."), QStringLiteral("n"),
         QStringLiteral("0")},
        {QStringLiteral("verbose"), QStringLiteral("Log every frame received and sent to standard error.")},
        {QStringLiteral("sites"),
         QStringLiteral("Sites to play, 1..%1: each its own device, serial (last digits: the site number), "
                        "seed (--seed + site - 1) and port (--port + site - 1, or a free one each with "
                        "--port 0); one port a line, in site order.")
             .arg(MultiSite::MaxSites),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("site"), QStringLiteral("With --sites: the site the dump options show."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("control-stdin"),
         QStringLiteral("Read commands from standard input, one a line, each answered by a line: "
                        "\"set SITE REGISTER VALUE\" (hex), \"down SITE\", \"up SITE\".")},
    });
    parser.addOptions(historyOptions());
    parser.addOptions(transferOptions());
    parser.addOptions(bmsOptions());
    parser.process(app);

    // The options are checked in the order the device is put together, so that a dump exits before
    // the options it does not need are looked at.
    const int sites = intOption(parser, QStringLiteral("sites"), 1, MultiSite::MaxSites);
    const int shown = intOption(parser, QStringLiteral("site"), 1, sites);
    const DeviceConfig base = configFromOptions(parser);
    DeviceConfig config = MultiSite::siteConfig(base, shown, sites);
    const HistorySettings history = historySettingsFromOptions(parser);
    config.historyDelayMs = history.readyDelayMs;
    config.emptyLogs = history.emptyLogs;
    config.transfer = transferOptionsFromOptions(parser);
    const SystemSetup setup = Device::setupFor(config);
    if (dumpHistoryIfAsked(setup, parser))
        return 0;
    const BmsSettings bms = bmsSettingsFromOptions(parser, setup);
    config.bmsDelayMs = bms.readyDelayMs;
    config.bmsWarnings = bms.levelThree;
    config.cells = bms.cells;

    if (parser.isSet(QStringLiteral("dump-bms")) || parser.isSet(QStringLiteral("dump-registers"))) {
        const Device device(config);
        if (dumpBmsIfAsked(device.bmsInfo(), parser))
            return 0;
        dumpRegisters(device.bank());
        return 0;
    }

    const FaultOptions faults = faultsFromOptions(parser);
    const bool verbose = parser.isSet(QStringLiteral("verbose"));
    const QHostAddress host(parser.value(QStringLiteral("host")));
    if (host.isNull())
        fail(QStringLiteral("--host wants an IP address, not \"%1\"")
                 .arg(parser.value(QStringLiteral("host"))));
    const auto port = static_cast<quint16>(intOption(parser, QStringLiteral("port"), 0, 65535));

    quitOnSignals();
    // The history, transfer and BMS options are the same for every site; each takes its own serial
    // and seed from the options' ones.
    DeviceConfig shared = config;
    shared.serial = base.serial;
    shared.seed = base.seed;
    MultiSite site(shared, sites, faults, verbose);
    QString error;
    if (!site.listen(host, port, &error))
        fail(error);
    const QList<quint16> ports = site.ports();
    for (int n = 1; n <= sites; ++n) {
        std::printf("%u\n", static_cast<unsigned>(ports.at(n - 1)));
        if (verbose)
            std::fprintf(stderr, "listening on %s:%u, profile %s, serial %s\n", qPrintable(host.toString()),
                         static_cast<unsigned>(ports.at(n - 1)), site.device(n).setup().profile->name,
                         site.device(n).setup().serial.constData());
    }
    std::fflush(stdout);

    QTimer drift;
    if (!parser.isSet(QStringLiteral("freeze"))) {
        QObject::connect(&drift, &QTimer::timeout, &site,
                         [&site] { site.advance(DriftIntervalMs / 1000.0); });
        drift.start(DriftIntervalMs);
    }
    if (parser.isSet(QStringLiteral("control-stdin")))
        readControlLines(site);
    return QCoreApplication::exec();
}
