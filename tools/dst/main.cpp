// veyra-dst: the gateway link in seeded simulation. Each seed makes one session (a system, a user's
// actions at random virtual times, a faulty network between the link and the device model) and checks
// the link's invariants after every step. A violation prints its seed, step and a one-line repro.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tools/dst/simulation.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veyra-dst"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the gateway link against the device model on a virtual clock, with faults chosen by seed, "
        "and checks its invariants."));
    parser.addHelpOption();
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("First seed (default 1)."),
                                        QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Sessions, one seed each (default 1)."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption stepsOption(QStringLiteral("steps"),
                                         QStringLiteral("User actions per session (default 40)."),
                                         QStringLiteral("N"), QStringLiteral("40"));
    const QCommandLineOption firmwareOption(
        QStringLiteral("firmware-kib"), QStringLiteral("Size of every firmware image (default: 1 to 8 KiB)."),
        QStringLiteral("KIB"), QStringLiteral("0"));
    const QCommandLineOption traceOption(
        QStringLiteral("trace"), QStringLiteral("Print every frame, fault and event of the session."));
    const QCommandLineOption benchOption(
        QStringLiteral("bench"),
        QStringLiteral(
            "Print the figures of scripts/bench.sh: exchanges per CPU second over 2,000 sessions, and the "
            "CPU time of a 256 KiB firmware transfer under faults."));
    const QCommandLineOption tapeOption(
        QStringLiteral("tape"),
        QStringLiteral(
            "Write the session of --seed as a fuzz_link input to FILE: its draws as the bytes the fuzz "
            "target reads (with --steps 12, the target's own)."),
        QStringLiteral("FILE"));
    parser.addOptions(
        {seedOption, runsOption, stepsOption, firmwareOption, traceOption, benchOption, tapeOption});
    parser.process(app);

    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    const quint64 first = parser.value(seedOption).toULongLong(&ok1);
    const qint64 runs = parser.value(runsOption).toLongLong(&ok2);
    Dst::Options options;
    options.steps = parser.value(stepsOption).toInt(&ok3);
    options.firmwareKiB = parser.value(firmwareOption).toInt(&ok4);
    options.trace = parser.isSet(traceOption);
    if (!ok1 || !ok2 || !ok3 || !ok4 || runs < 1 || options.steps < 1 || options.firmwareKiB < 0 ||
        options.firmwareKiB > 4096) {
        std::fprintf(stderr, "veyra-dst: --seed, --runs, --steps and --firmware-kib take whole numbers\n");
        return 2;
    }

    if (parser.isSet(tapeOption)) {
        Dst::TapeEntropy entropy(first);
        const Dst::Result result = Dst::runSession(entropy, options);
        QFile file(parser.value(tapeOption));
        if (!file.open(QIODevice::WriteOnly) || file.write(entropy.tape()) != entropy.tape().size() ||
            !file.flush()) {
            std::fprintf(stderr, "veyra-dst: %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 1;
        }
        // The tape is only worth keeping if the fuzz target's entropy replays the same session from it.
        const QByteArray& tape = entropy.tape();
        Dst::BytesEntropy replay(reinterpret_cast<const quint8*>(tape.constData()), std::size_t(tape.size()));
        const Dst::Result replayed = Dst::runSession(replay, options);
        if (replayed.exchanges != result.exchanges || replayed.virtualMs != result.virtualMs ||
            replayed.system != result.system) {
            std::fprintf(stderr, "veyra-dst: the tape of seed %llu does not replay its session\n",
                         static_cast<unsigned long long>(first));
            return 1;
        }
        std::printf("seed %llu: %lld bytes, %lld exchanges, %d violations: %s\n",
                    static_cast<unsigned long long>(first), static_cast<long long>(entropy.tape().size()),
                    static_cast<long long>(result.exchanges), int(result.violations.size()),
                    qPrintable(result.system));
        return result.violations.isEmpty() ? 0 : 1;
    }

    if (parser.isSet(benchOption)) {
        qint64 exchanges = 0;
        std::clock_t start = std::clock();
        for (quint64 seed = 1; seed <= 2000; ++seed) {
            Dst::SeededEntropy entropy(seed);
            exchanges += Dst::runSession(entropy, options).exchanges;
        }
        const double sessionsCpu = double(std::clock() - start) / CLOCKS_PER_SEC;
        std::printf("BENCH dst_exchanges_per_cpu_s %.0f\n", exchanges / sessionsCpu);
        // The same transfer under the faults of 20 seeds: the median CPU time of one.
        Dst::Options transfer;
        transfer.firmwareOnly = true;
        transfer.firmwareKiB = 256;
        QList<double> cpuMs;
        for (quint64 seed = 1; seed <= 20; ++seed) {
            Dst::SeededEntropy entropy(seed);
            start = std::clock();
            const Dst::Result result = Dst::runSession(entropy, transfer);
            cpuMs << 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
            if (!result.violations.isEmpty())
                std::fprintf(stderr, "veyra-dst: the 256 KiB transfer of seed %llu broke an invariant\n",
                             static_cast<unsigned long long>(seed));
        }
        std::sort(cpuMs.begin(), cpuMs.end());
        std::printf("BENCH dst_firmware_256k_cpu_ms %.1f\n", cpuMs.at(cpuMs.size() / 2));
        return 0;
    }

    const std::clock_t cpuStart = std::clock();
    qint64 exchanges = 0;
    qint64 violations = 0;
    for (qint64 i = 0; i < runs; ++i) {
        const quint64 seed = first + quint64(i);
        Dst::SeededEntropy entropy(seed);
        const Dst::Result result = Dst::runSession(entropy, options);
        exchanges += result.exchanges;
        for (const Dst::Violation& v : result.violations) {
            ++violations;
            std::printf(
                "seed %llu, step %d, %lld ms: %s\n  system: %s\n  repro: veyra-dst --seed %llu --steps %d%s "
                "--trace\n",
                static_cast<unsigned long long>(seed), v.step, static_cast<long long>(v.atMs),
                qPrintable(v.text), qPrintable(result.system), static_cast<unsigned long long>(seed),
                options.steps,
                options.firmwareKiB > 0
                    ? qPrintable(QStringLiteral(" --firmware-kib %1").arg(options.firmwareKiB))
                    : "");
        }
        if (options.trace)
            std::printf("session: %d steps, %lld exchanges, %lld ms of virtual time\n", result.steps,
                        static_cast<long long>(result.exchanges), static_cast<long long>(result.virtualMs));
    }
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("runs %lld, exchanges %lld, violations %lld, %.0f E/s\n", static_cast<long long>(runs),
                static_cast<long long>(exchanges), static_cast<long long>(violations),
                cpu > 0 ? exchanges / cpu : 0.0);
    return violations > 0 ? 1 : 0;
}
