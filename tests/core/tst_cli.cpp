// veyra-cli: the command-line parser, the result writers (text, JSON, RFC 4180 CSV, the window's TSV),
// progress, trace lines, Ctrl-C handling, the checks made before connecting, and the offline translate
// command end to end through the real program.

#include <QtTest>

#include <QRegularExpression>

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/commands/connectedcommands.h"
#include "cli/csvwriter.h"
#include "cli/helptexts.h"
#include "cli/historyoutput.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/run.h"
#include "cli/trace.h"
#include "cli/transferexit.h"
#include "core/history/historytexts.h"
#include "core/history/logtranslate.h"
#include "core/history/tablecolumns.h"
#include "core/history/tableexport.h"
#include "core/history/translationjob.h"
#include "core/platform/workbook/workbook.h"
#include "core/status/deviceoutput.h"
#include "core/status/systeminfo.h"
#include "core/status/systemstate.h"
#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"
#include "core/update/updatetexts.h"

#include <numeric>

namespace {

// Hang guards, not expected durations.
constexpr int ProcessWaitMs = 120000;

QString fixture(const QString& name)
{
    return QStringLiteral(VEYRA_SOURCE_DIR "/tests/fixtures/") + name;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The program as a user starts it: no display, no Qt platform chosen.
struct CliResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
QProcessEnvironment plainEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}
// Whether process `pid` has put a handler of its own on `signal` (the SigCgt mask in /proc/<pid>/status).
bool catchesSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}
CliResult runCli(const QStringList& args, const QString& workingDir = QString(),
                 const QString& platform = QString())
{
    QProcess process;
    QProcessEnvironment env = plainEnvironment();
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!workingDir.isEmpty()) {
        process.setWorkingDirectory(workingDir);
        // Without Data/ there, the per-user data folder is made: under the test's folder, not the home.
        env.insert(QStringLiteral("XDG_DATA_HOME"), workingDir + QStringLiteral("/.share"));
        // The report command starts a GUI application, which warns on stderr without a runtime folder.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), workingDir);
    }
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VEYRA_CLI_PATH), args);
    CliResult result;
    if (!process.waitForFinished(ProcessWaitMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// What the window's Translation tab shows for a file: its rows through the window's own decoder.
QList<QStringList> windowTranslation(const QString& path, TranslationLog log, const QString& productLine)
{
    const WorkbookReadResult read = readWorkbook(path);
    QList<QStringList> rows;
    for (int i = 1; i < read.rows.size(); ++i)
        rows.append(translatedRowTexts(log, productLine, read.rows.at(i)));
    return rows;
}

// The options of a parsed command line as one line, to compare whole.
QString describe(const CliOptions& o)
{
    QStringList items{commandName(o.command)};
    const GlobalOptions& g = o.global;
    if (!g.host.isEmpty())
        items << "host=" + g.host;
    if (g.port)
        items << QStringLiteral("port=%1").arg(g.port);
    if (!g.dataDir.isEmpty())
        items << "data=" + g.dataDir;
    if (!g.iniPath.isEmpty())
        items << "ini=" + g.iniPath;
    if (g.json)
        items << "json";
    if (g.trace)
        items << "trace";
    auto format = [](TableFileFormat f) {
        return f == TableFileFormat::Tsv ? "tsv" : f == TableFileFormat::Csv ? "csv" : "none";
    };
    switch (o.command) {
    case CliCommand::History:
        items << "source=" + o.history.sourceName() << QStringLiteral("count=%1").arg(o.history.count);
        if (!o.history.out.isEmpty())
            items << "out=" + o.history.out << format(o.history.outFormat);
        break;
    case CliCommand::Watch:
        items << QStringLiteral("interval=%1ms count=%2 duration=%3ms")
                     .arg(o.watch.intervalMs)
                     .arg(o.watch.count)
                     .arg(o.watch.durationMs);
        if (!o.watch.out.isEmpty())
            items << "out=" + o.watch.out;
        break;
    case CliCommand::Configure:
        items << "inverter=" + o.configure.inverter << "type=" + o.configure.batteryType
              << QStringLiteral("phase=%1 grid=%2 modules=%3")
                     .arg(o.configure.phaseIndex)
                     .arg(o.configure.gridIndex)
                     .arg(o.configure.moduleCount);
        break;
    case CliCommand::UpdateFirmware:
    case CliCommand::UpdateTable:
        items << "file=" + o.update.file;
        break;
    case CliCommand::Translate:
        items << "file=" + o.translate.file
              << (o.translate.kind == TranslateKind::Bms ? "kind=bms" : "kind=bmu")
              << "product=" + o.translate.productLine;
        if (!o.translate.out.isEmpty())
            items << "out=" + o.translate.out << format(o.translate.outFormat);
        break;
    case CliCommand::Serve:
        items << "sites=" + o.serve.sites;
        if (!o.serve.metrics.isEmpty())
            items << "metrics=" + o.serve.metrics;
        if (!o.serve.control.isEmpty())
            items << "control=" + o.serve.control;
        if (o.serve.noMqtt)
            items << "no-mqtt";
        break;
    case CliCommand::Fleet: {
        const FleetOptions& f = o.fleet;
        items << fleetCommandWord(f.command) << "sites=" + f.sites;
        if (f.command == FleetCommand::Pause)
            items << "site=" + f.site << QStringLiteral("minutes=%1").arg(f.minutes);
        else
            items << QStringLiteral("jobs=%1").arg(f.jobs);
        if (!f.only.isEmpty())
            items << "only=" + f.only.join(',');
        if (f.csv)
            items << "csv";
        if (f.command == FleetCommand::Report)
            items << "out=" + f.outDir << QStringLiteral("events=%1").arg(f.events);
        if (!f.control.isEmpty())
            items << "control=" + f.control;
        break;
    }
    default:
        break;
    }
    return items.join(QLatin1Char(' '));
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // ---- the command line
    void parsesGoodCommandLines_data();
    void parsesGoodCommandLines();
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
    void helpAndVersion();
    void drawsPagesByTheCommandWord_data();
    void drawsPagesByTheCommandWord();
    void settingsFromIniAndOptions();

    // ---- writers
    void csvQuoting_data();
    void csvQuoting();
    void csvTableOnBuffer();
    void tsvIsTheWindowsExport();
    void jsonValues();
    void textTableColumnsLineUp();
    void writeFileFailures();
    void watchOutputAppendsAndFlushes();
    void watchRowKeepsEveryDigit();

    // ---- progress, trace, interrupts
    void progressLines();
    void progressBar();
    void traceLines();
    void interruptBecomesASignal();
    void secondInterruptEndsAtOnce_data();
    void secondInterruptEndsAtOnce();

    // ---- before connecting
    void configureAfterConnecting_data();
    void configureAfterConnecting();
    void filesToSend();
    void transferPlans_data();
    void transferPlans();
    void cellsOfOneBms_data();
    void cellsOfOneBms();

    // ---- the program
    void versionAndHelpWithoutDisplay_data();
    void versionAndHelpWithoutDisplay();
    void translateOutputs_data();
    void translateOutputs();
    void exitCodes_data();
    void exitCodes();
    void reportsWithoutDisplay_data();
    void reportsWithoutDisplay();
    void translateInterrupted();
};

// ------------------------------------------------------------------------------------- command line

// clang-format off
void TestCli::parsesGoodCommandLines_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("expected");

    QTest::newRow("status with globals") << "--host|127.0.0.1|--port|1502|--json|status"
                                         << "status host=127.0.0.1 port=1502 json";
    QTest::newRow("name=value globals") << "--host=127.0.0.1|--port=65535|--ini=my.ini|--trace|bms"
                                        << "bms host=127.0.0.1 port=65535 ini=my.ini trace";
    QTest::newRow("data folder") << "--data-dir|/a b/Dé|--json|--data-dir=x y|--ini|i.ini|status"
                                 << "status data=x y ini=i.ini json";
    QTest::newRow("history of a module to tsv") << "history|--source|BMS3|--count|45|--out|log.TSV"
                                                << "history source=bms3 count=45 out=log.TSV tsv";
    QTest::newRow("history of the bmu, last module") << "history|--count=1|--source=bms64"
                                                     << "history source=bms64 count=1";
    QTest::newRow("history bmu to csv") << "--json|history|--source|bmu|--count|20|--out|a b.csv"
                                        << "history json source=bmu count=20 out=a b.csv csv";
    QTest::newRow("watch by count") << "watch|--interval|0.5|--count|10|--out|w.csv"
                                    << "watch interval=500ms count=10 duration=0ms out=w.csv";
    QTest::newRow("watch by duration") << "watch|--interval|2|--duration|90.25"
                                       << "watch interval=2000ms count=0 duration=90250ms";
    QTest::newRow("configure") << "configure|--inverter|Fronius HV|--phase|three|--battery-type|KRB|--grid|"
                                  "backup|--modules|8"
                               << "configure inverter=Fronius HV type=KRB phase=1 grid=2 modules=8";
    QTest::newRow("configure, the window's bounds")
        << "configure|--modules|255|--grid|OFF|--phase|Single|--inverter|x|--battery-type|y"
        << "configure inverter=x type=y phase=0 grid=0 modules=255";
    QTest::newRow("configure, no modules") << "configure|--modules|0|--grid|on|--phase|single|--inverter|x|"
                                              "--battery-type|y"
                                           << "configure inverter=x type=y phase=0 grid=1 modules=0";
    QTest::newRow("update firmware") << "update|firmware|BMU_V3.12.bin"
                                     << "update firmware file=BMU_V3.12.bin";
    QTest::newRow("update table") << "update|table|table.xlsx" << "update table file=table.xlsx";
    QTest::newRow("translate, default product") << "translate|h.xlsx|--kind|bmu"
                                                << "translate file=h.xlsx kind=bmu product=Solvik HV";
    QTest::newRow("translate lv to csv") << "translate|--kind|BMS|--product|lv|--out|r.csv|h.xls"
                                         << "translate file=h.xls kind=bms product=Solvik LV out=r.csv csv";
    QTest::newRow("translate a file named like an option")
        << "translate|--kind|bmu|--|--h.xlsx" << "translate file=--h.xlsx kind=bmu product=Solvik HV";
    QTest::newRow("serve") << "serve|--sites|/etc/veyra/sites.ini" << "serve sites=/etc/veyra/sites.ini";
    QTest::newRow("serve, every option") << "--data-dir|d|serve|--no-mqtt|--metrics=0.0.0.0:9100|--control|/run/c|--sites=s.ini"
                                         << "serve data=d sites=s.ini metrics=0.0.0.0:9100 control=/run/c no-mqtt";
    QTest::newRow("fleet inventory") << "fleet|inventory|--sites|s.ini" << "fleet inventory sites=s.ini jobs=8";
    QTest::newRow("fleet inventory json, sites chosen")
        << "--json|fleet|inventory|--site|garage|--sites|s.ini|--site=barn_2|--site|garage|--jobs|64"
        << "fleet json inventory sites=s.ini jobs=64 only=garage,barn_2";
    QTest::newRow("fleet status csv, one job") << "fleet|status|--csv|--jobs=1|--sites|s.ini"
                                               << "fleet status sites=s.ini jobs=1 csv";
    QTest::newRow("fleet report") << "fleet|report|--sites|s.ini|--out|report|--events|10000"
                                  << "fleet report sites=s.ini jobs=8 out=report events=10000";
    QTest::newRow("fleet report, default events") << "--ini|v.ini|fleet|report|--out=r|--sites|s.ini"
                                                  << "fleet ini=v.ini report sites=s.ini jobs=8 out=r events=100";
    QTest::newRow("fleet pause") << "fleet|pause|garage|--minutes|1440|--sites|s.ini|--control|/tmp/c"
                                 << "fleet pause sites=s.ini site=garage minutes=1440 control=/tmp/c";
    QTest::newRow("fleet resume, json") << "--json|fleet|pause|--minutes=0|--sites|s.ini|x-1"
                                        << "fleet json pause sites=s.ini site=x-1 minutes=0";
}

// clang-format on

void TestCli::parsesGoodCommandLines()
{
    QFETCH(QString, args);
    QFETCH(QString, expected);
    const CliOptions options = parseCommandLine(args.split(QLatin1Char('|')));
    QVERIFY2(options.action == CliAction::Run, qPrintable(options.text));
    QCOMPARE(describe(options), expected);
}

// clang-format off
void TestCli::refusesBadCommandLines_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing") << "" << "no command given";
    QTest::newRow("unknown command") << "stat" << "unknown command 'stat'";
    QTest::newRow("unknown global") << "--verbose|status" << "unknown option '--verbose'";
    QTest::newRow("global after the command") << "status|--json" << "--json is a global option";
    QTest::newRow("host after the command") << "history|--source|bmu|--count|5|--host|127.0.0.1"
                                            << "--host is a global option";
    QTest::newRow("port zero") << "--port|0|status"
                               << "--port: expected a port number from 1 to 65535, got '0'";
    QTest::newRow("port too large") << "--port=65536|status" << "--port: expected a port";
    QTest::newRow("port not a number") << "--port|80a|status" << "--port: expected a port";
    QTest::newRow("host without value") << "--host" << "--host needs a value";
    QTest::newRow("data folder empty") << "--data-dir=|status" << "--data-dir: the folder name is empty";
    QTest::newRow("data folder without value") << "--data-dir" << "--data-dir needs a value";
    QTest::newRow("flag with value") << "--json=yes|status" << "--json takes no value";
    QTest::newRow("status with argument") << "status|now" << "unexpected argument 'now'";
    QTest::newRow("unknown command option") << "bms|--module|2" << "unknown option '--module' for bms";
    QTest::newRow("history without source") << "history|--count|5" << "history needs --source";
    QTest::newRow("history without count") << "history|--source|bmu" << "history needs --count";
    QTest::newRow("history source 0") << "history|--source|bms0|--count|5"
                                      << "--source: expected bmu or bms1 to bms64";
    QTest::newRow("history source 65") << "history|--source|bms65|--count|5" << "got 'bms65'";
    QTest::newRow("history count 0") << "history|--source|bmu|--count|0"
                                     << "--count: expected a whole number";
    QTest::newRow("history count signed") << "history|--source|bmu|--count|+5"
                                          << "--count: expected a whole number";
    QTest::newRow("history count huge") << "history|--source|bmu|--count|99999999999" << "--count: expected";
    QTest::newRow("history count twice") << "history|--source|bmu|--count|5|--count|6"
                                         << "--count is given twice";
    QTest::newRow("history count missing value") << "history|--source|bmu|--count" << "--count needs a value";
    QTest::newRow("history out xls") << "history|--source|bmu|--count|5|--out|h.xls"
                                     << "--out: the file name must end in .tsv or .csv, got 'h.xls'";
    QTest::newRow("watch without interval") << "watch|--count|3" << "watch needs --interval";
    QTest::newRow("watch interval 0") << "watch|--interval|0"
                                      << "--interval: expected a number of seconds above 0";
    QTest::newRow("watch interval negative") << "watch|--interval|-1" << "--interval: expected";
    QTest::newRow("watch interval words") << "watch|--interval|1s" << "--interval: expected";
    QTest::newRow("watch count and duration") << "watch|--interval|1|--count|2|--duration|5"
                                              << "--count and --duration cannot be used together";
    QTest::newRow("watch duration nan") << "watch|--interval|1|--duration|nan" << "--duration: expected";
    QTest::newRow("watch out tsv") << "watch|--interval|1|--out|w.tsv"
                                   << "--out: the file name must end in .csv";
    QTest::newRow("watch json") << "--json|watch|--interval|1" << "--json does not apply to watch";
    // Every configure option but those a row names.
    const auto configure = [](const QString& without, const QString& extra) {
        QStringList args{"configure"};
        for (const char* option :
             {"--inverter|x", "--battery-type|y", "--phase|three", "--grid|on", "--modules|3"}) {
            if (!QString(option).startsWith(without + '|'))
                args << option;
        }
        return args.join('|') + extra;
    };
    QTest::newRow("configure without modules") << configure("--modules", "") << "configure needs --modules";
    QTest::newRow("configure bad phase") << configure("--phase", "|--phase|split")
                                         << "--phase: expected single or three, got 'split'";
    QTest::newRow("configure bad grid") << configure("--grid", "|--grid|island")
                                        << "--grid: expected off, on or backup, got 'island'";
    QTest::newRow("configure modules 256") << configure("--modules", "|--modules|256")
                                           << "--modules: enter a whole number from 0 to 255.";
    QTest::newRow("configure modules negative") << configure("--modules", "|--modules|-1")
                                                << "--modules: enter a whole number";
    QTest::newRow("configure modules decimal") << configure("--modules", "|--modules|2.5")
                                               << "--modules: enter a whole number";
    QTest::newRow("configure empty inverter") << configure("--inverter", "|--inverter| ")
                                              << "--inverter: the name is empty";
    QTest::newRow("configure empty type") << configure("--battery-type", "|--battery-type=")
                                          << "--battery-type: the type is empty";
    QTest::newRow("update alone") << "update" << "update needs what to send";
    QTest::newRow("update what") << "update|bootloader|x.bin"
                                 << "update: expected firmware or table, got 'bootloader'";
    QTest::newRow("update without file") << "update|table" << "update table needs a FILE";
    QTest::newRow("update two files") << "update|firmware|a.bin|b.bin" << "unexpected argument 'b.bin'";
    QTest::newRow("translate without file") << "translate|--kind|bmu" << "translate needs a FILE";
    QTest::newRow("translate without kind") << "translate|h.xlsx" << "translate needs --kind";
    QTest::newRow("translate bad kind") << "translate|h.xlsx|--kind|bmx"
                                        << "--kind: expected bmu or bms, got 'bmx'";
    QTest::newRow("translate bad product") << "translate|h.xlsx|--kind|bmu|--product|mv"
                                           << "--product: expected hv or lv, got 'mv'";
    QTest::newRow("translate out txt") << "translate|h.xlsx|--kind|bmu|--out|r.txt"
                                       << "--out: the file name must end";
    QTest::newRow("serve without sites") << "serve" << "serve needs --sites FILE";
    QTest::newRow("serve empty sites") << "serve|--sites=" << "--sites: the file name is empty";
    QTest::newRow("serve bad metrics") << "serve|--sites|s.ini|--metrics|host:99999" << "--metrics: ";
    QTest::newRow("serve json") << "--json|serve|--sites|s.ini" << "--json does not apply to serve";
    QTest::newRow("serve takes no password") << "serve|--sites|s.ini|--password|x"
                                             << "unknown option '--password' for serve";
    QTest::newRow("serve with host") << "--host|127.0.0.1|serve|--sites|s.ini"
                                     << "--host does not apply to serve: the sites file names the gateways";
    QTest::newRow("fleet with port") << "--port|1502|fleet|status|--sites|s.ini"
                                     << "--port does not apply to fleet";
    QTest::newRow("fleet alone") << "fleet" << "fleet needs what to do: inventory, status, report or pause";
    QTest::newRow("fleet option first") << "fleet|--sites|s.ini|status" << "fleet needs what to do";
    QTest::newRow("fleet unknown") << "fleet|list|--sites|s.ini"
                                   << "fleet: expected inventory, status, report or pause, got 'list'";
    QTest::newRow("fleet without sites") << "fleet|inventory|--csv" << "fleet inventory needs --sites FILE";
    QTest::newRow("fleet unknown option") << "fleet|status|--sites|s.ini|--all" << "unknown option '--all' for fleet";
    QTest::newRow("fleet argument") << "fleet|status|--sites|s.ini|garage" << "unexpected argument 'garage'";
    QTest::newRow("fleet jobs 0") << "fleet|status|--sites|s.ini|--jobs|0"
                                  << "--jobs: expected a whole number from 1 to 64, got '0'";
    QTest::newRow("fleet jobs 65") << "fleet|status|--sites|s.ini|--jobs|65" << "got '65'";
    QTest::newRow("fleet jobs twice") << "fleet|status|--sites|s.ini|--jobs|2|--jobs|3" << "--jobs is given twice";
    QTest::newRow("fleet bad site id") << "fleet|status|--sites|s.ini|--site|Garage" << "--site: 'Garage' is not a site id";
    QTest::newRow("fleet site without value") << "fleet|status|--sites|s.ini|--site" << "--site needs a value";
    QTest::newRow("fleet csv and json") << "--json|fleet|inventory|--sites|s.ini|--csv"
                                        << "--csv and --json cannot be used together";
    QTest::newRow("fleet csv for report") << "fleet|report|--sites|s.ini|--out|r|--csv"
                                          << "--csv does not apply to fleet report";
    QTest::newRow("fleet out for status") << "fleet|status|--sites|s.ini|--out|r"
                                          << "--out does not apply to fleet status";
    QTest::newRow("fleet events for inventory") << "fleet|inventory|--sites|s.ini|--events|5"
                                                << "--events does not apply to fleet inventory";
    QTest::newRow("fleet minutes for status") << "fleet|status|--sites|s.ini|--minutes|5"
                                              << "--minutes does not apply to fleet status";
    QTest::newRow("fleet report without out") << "fleet|report|--sites|s.ini" << "fleet report needs --out DIR";
    QTest::newRow("fleet report json") << "--json|fleet|report|--sites|s.ini|--out|r"
                                       << "--json does not apply to fleet report";
    QTest::newRow("fleet report events 0") << "fleet|report|--sites|s.ini|--out|r|--events|0" << "--events: expected";
    QTest::newRow("fleet pause without site") << "fleet|pause|--sites|s.ini|--minutes|5"
                                              << "fleet pause needs a SITE";
    QTest::newRow("fleet pause two sites") << "fleet|pause|a|b|--sites|s.ini|--minutes|5" << "unexpected argument 'b'";
    QTest::newRow("fleet pause bad site") << "fleet|pause|a.b|--sites|s.ini|--minutes|5" << "'a.b' is not a site id";
    QTest::newRow("fleet pause without minutes") << "fleet|pause|garage|--sites|s.ini"
                                                 << "fleet pause needs --minutes";
    QTest::newRow("fleet pause minutes 1441") << "fleet|pause|garage|--sites|s.ini|--minutes|1441"
                                              << "--minutes: expected a whole number from 0 to 1440, got '1441'";
    QTest::newRow("fleet pause minutes negative") << "fleet|pause|garage|--sites|s.ini|--minutes|-1"
                                                  << "--minutes: expected a whole number from 0 to 1440, got '-1'";
    QTest::newRow("fleet pause jobs") << "fleet|pause|garage|--sites|s.ini|--minutes|1|--jobs|2"
                                      << "--jobs does not apply to fleet pause";
    QTest::newRow("fleet pause only") << "fleet|pause|garage|--sites|s.ini|--minutes|1|--site|garage"
                                      << "--site does not apply to fleet pause";
}

// clang-format on

void TestCli::refusesBadCommandLines()
{
    QFETCH(QString, args);
    QFETCH(QString, message);
    const CliOptions options =
        parseCommandLine(args.isEmpty() ? QStringList() : args.split(QLatin1Char('|')));
    QCOMPARE(options.action, CliAction::UsageError);
    QCOMPARE(options.exitCode(), 2);
    QVERIFY2(options.text.contains(message), qPrintable(options.text));
}

void TestCli::helpAndVersion()
{
    const CliOptions help = parseCommandLine({"--json", "--help", "status"});
    QCOMPARE(help.action, CliAction::Help);
    QCOMPARE(help.exitCode(), 0);
    QCOMPARE(help.text, helpText());
    for (const char* command :
         {"status", "bms", "history", "watch", "configure", "update", "translate", "serve", "fleet"})
        QVERIFY2(help.text.contains(QStringLiteral("\n  %1 ").arg(QLatin1String(command))), command);

    // The broker's password comes from a file the sites file names, never from the command line.
    const QString serveHelp = commandHelpText(CliCommand::Serve);
    QVERIFY(serveHelp.startsWith("Usage: veyra-cli [global options] serve --sites FILE"));
    QVERIFY(serveHelp.contains("password_file"));
    for (CliCommand command : {CliCommand::Serve, CliCommand::Fleet, CliCommand::None})
        QVERIFY(!commandHelpText(command).contains("--password"));
    const CliOptions fleetHelp = parseCommandLine({"fleet", "pause", "--minutes", "9999", "--help"});
    QCOMPARE(fleetHelp.action, CliAction::Help);
    QCOMPARE(fleetHelp.text, commandHelpText(CliCommand::Fleet));
    for (const char* form : {"fleet inventory --sites", "fleet status --sites", "fleet report --sites",
                             "fleet pause SITE --minutes M"})
        QVERIFY2(fleetHelp.text.contains(QLatin1String(form)), form);

    // COMMAND --help wins over the command's other faults.
    const CliOptions commandHelp = parseCommandLine({"history", "--count", "0", "-h"});
    QCOMPARE(commandHelp.action, CliAction::Help);
    QCOMPARE(commandHelp.command, CliCommand::History);
    QVERIFY(commandHelp.text.startsWith("Usage: veyra-cli [global options] history --source"));
    QCOMPARE(parseCommandLine({"update", "table", "--help"}).text,
             commandHelpText(CliCommand::UpdateFirmware));

    const CliOptions version = parseCommandLine({"--version"});
    QCOMPARE(version.action, CliAction::Version);
    QCOMPARE(version.text, QStringLiteral("veyra-cli " VEYRA_PROJECT_VERSION "\n"));

    QCOMPARE(usageHint(CliCommand::UpdateTable), QStringLiteral("Try 'veyra-cli update --help'."));
    QCOMPARE(usageHint(CliCommand::None), QStringLiteral("Try 'veyra-cli --help'."));
}

void TestCli::drawsPagesByTheCommandWord_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<bool>("draws");

    QTest::newRow("report") << "--host|127.0.0.1|report|--out|r.pdf" << true;
    QTest::newRow("fleet report") << "--data-dir|report|fleet|report|--sites|s.ini|--out|d" << true;
    QTest::newRow("a folder named report") << "fleet|status|--sites|report" << false;
    QTest::newRow("history out named report") << "history|--source|bmu|--count|1|--out|report.csv" << false;
    QTest::newRow("the data folder named report") << "--data-dir|report|status" << false;
    QTest::newRow("a site named report") << "fleet|pause|report|--minutes|1|--sites|s.ini" << false;
    QTest::newRow("report's help") << "report|--help" << false;
    QTest::newRow("a report refused") << "report" << false;
}

void TestCli::drawsPagesByTheCommandWord()
{
    QFETCH(QString, args);
    QFETCH(bool, draws);
    QCOMPARE(drawsPages(parseCommandLine(args.split(QLatin1Char('|')))), draws);
}

void TestCli::settingsFromIniAndOptions()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("other.ini");
    QVERIFY(writeFile(ini, "[gateway]\nhost=127.0.0.1\nport=1502\n"));

    QString error;
    GlobalOptions global;
    global.iniPath = ini;
    AppSettings settings = cliSettings(global, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(settings.gatewayHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.gatewayPort, quint16(1502));

    global.port = 1600;
    global.host = QStringLiteral("localhost");
    settings = cliSettings(global, &error);
    QCOMPARE(settings.gatewayHost, QStringLiteral("localhost"));
    QCOMPARE(settings.gatewayPort, quint16(1600));

    global.iniPath = dir.filePath("missing.ini");
    cliSettings(global, &error);
    QVERIFY2(error.contains("missing.ini"), qPrintable(error));
    error.clear();
    global.iniPath = dir.path();
    cliSettings(global, &error);
    QVERIFY2(error.contains("folder"), qPrintable(error));
}

// ------------------------------------------------------------------------------------------ writers

// clang-format off
void TestCli::csvQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");

    QTest::newRow("plain") << "Power ON" << "Power ON";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blanks kept") << " a b " << " a b ";
    QTest::newRow("comma") << "1,5" << "\"1,5\"";
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("only a quote") << "\"" << "\"\"\"\"";
    QTest::newRow("line feed") << "a\nb" << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
    QTest::newRow("crlf") << "a\r\nb" << "\"a\r\nb\"";
    QTest::newRow("semicolons and pipes") << "| Relay is off; |" << "| Relay is off; |";
    QTest::newRow("non-ascii") << "Cell_Max_T(℃) 加热" << "Cell_Max_T(℃) 加热";
}

// clang-format on

void TestCli::csvQuoting()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(Csv::field(text), field);
}

void TestCli::csvTableOnBuffer()
{
    ResultTable table;
    table.columns = historyTable({}).columns;
    table.rows = {{"2021-01-02 08:00:00", "02", "Events, record", "\"quoted\"\n℃"}, {"short"}};
    QBuffer buffer;
    TableWriter writer;
    QVERIFY2(writer.writeCsv(&buffer, table), qPrintable(writer.errorString()));
    QCOMPARE(buffer.data(),
             QByteArray("Date&Time,Code,Description,Log Data\r\n"
                        "2021-01-02 08:00:00,02,\"Events, record\",\"\"\"quoted\"\"\n\xE2\x84\x83\"\r\n"
                        "short,,,\r\n"));

    // Row by row, each on the device before the next (watch).
    QTemporaryDir dir;
    QFile file(dir.filePath("rows.csv"));
    CsvWriter rows(&file);
    QVERIFY(rows.writeHeader({"time", "soc"}));
    QVERIFY(rows.writeRow({"t1", "80", "dropped"}));
    QCOMPARE(readAll(file.fileName()), QByteArray("time,soc\r\nt1,80\r\n"));
}

void TestCli::tsvIsTheWindowsExport()
{
    // GB2312 text, a no-break space that the window writes as a blank, and a row shorter than the header.
    const QList<HistoryRow> rows{
        {"2021-01-02 08:00:00", "02", "Events record", "01 02 00 "},
        {"2021-01-02 08:00:01", "116", "加热 failed\u00a0now", "04 00 "},
        {"2021-01-02 08:00:02", "3", "", ""},
    };
    QTemporaryDir dir;
    const QString windowFile = dir.filePath("window.xls");
    TableExporter exporter;
    QVERIFY(exporter.write(windowFile, TableContent{TableColumns::History,
                                                    {rows[0].fields(), rows[1].fields(), rows[2].fields()}}));
    const QByteArray windowBytes = readAll(windowFile);
    QVERIFY(windowBytes.contains("\xBC\xD3\xC8\xC8")); // 加热 in GB2312

    QBuffer buffer;
    TableWriter writer;
    QVERIFY(writer.writeTsv(&buffer, historyTable(rows)));
    QCOMPARE(buffer.data(), windowBytes);

    const QString cliFile = dir.filePath("cli.tsv");
    QVERIFY(writer.writeFile(cliFile, historyTable(rows)));
    QCOMPARE(readAll(cliFile), windowBytes);
}

void TestCli::jsonValues()
{
    const QJsonObject history = historyDocument(
        "bms3", {{"2021-01-02 08:00:00", "02", "Events record", "01 02 "}, {"t", "x7", "d", ""}});
    QCOMPARE(history.value("source").toString(), QStringLiteral("bms3"));
    const QJsonArray rows = history.value("rows").toArray();
    QCOMPARE(rows.size(), 2);
    const QJsonObject first = rows.at(0).toObject();
    QCOMPARE(first.keys(), (QStringList{"code", "date_time", "description", "log_data"}));
    QCOMPARE(first.value("code"), QJsonValue(2));
    QCOMPARE(first.value("log_data").toString(), QStringLiteral("01 02 "));
    QCOMPARE(rows.at(1).toObject().value("code"), QJsonValue("x7")); // not a number: left as it is

    // Translated BMS columns: numbers with their unit in the key, texts that land there left alone.
    ResultTable table;
    table.columns = bmsTranslationColumns();
    QStringList row{"2021-03-01 07:00:05",
                    "02",
                    "Events record",
                    "w1",
                    "",
                    "",
                    "",
                    "| Relay is off; |",
                    "80%",
                    "100%",
                    "51.2",
                    "50.0",
                    "-0.1",
                    "3344",
                    "",
                    "30"};
    table.rows = {row, {"t", "20", "d", "", "", "", "", "", "BMU serial port V2"}};
    const QJsonArray json = tableDocument({}, table).value("rows").toArray();
    const QJsonObject bms = json.at(0).toObject();
    QCOMPARE(bms.value("soc_percent"), QJsonValue(80));
    QCOMPARE(bms.value("soh_percent"), QJsonValue(100));
    QCOMPARE(bms.value("battery_voltage_v"), QJsonValue(51.2));
    QCOMPARE(bms.value("output_voltage_v"), QJsonValue(50));
    QCOMPARE(bms.value("current_a"), QJsonValue(-0.1));
    QCOMPARE(bms.value("cell_max_voltage_mv"), QJsonValue(3344));
    QCOMPARE(bms.value("cell_min_voltage_mv"), QJsonValue(QJsonValue::Null));
    QCOMPARE(bms.value("cell_max_temperature_c"), QJsonValue(30));
    QCOMPARE(bms.value("cell_min_temperature_c"), QJsonValue(QJsonValue::Null)); // past the row's end
    QCOMPARE(bms.value("warning_2"), QJsonValue(""));
    QCOMPARE(bms.value("remarks"), QJsonValue(""));
    QCOMPARE(bms.size(), TableColumns::BmsTranslation.size());
    QCOMPARE(json.at(1).toObject().value("soc_percent"), QJsonValue("BMU serial port V2"));

    QBuffer buffer;
    QVERIFY(TableWriter().writeJson(&buffer, {{"rows", QJsonArray()}}));
    QVERIFY(buffer.data().endsWith("}\n"));
    QVERIFY(!QJsonDocument::fromJson(buffer.data()).isNull());
}

void TestCli::textTableColumnsLineUp()
{
    QBuffer buffer;
    QVERIFY(
        TableWriter().writeText(&buffer, historyTable({{"2021-01-02 08:00:00", "116", "Power ON", "04 00 "},
                                                       {"2021-01-02 08:00:01", "2", "Address failed", ""}})));
    const QStringList lines = QString::fromUtf8(buffer.data()).split('\n');
    QCOMPARE(lines, (QStringList{"Date&Time            Code  Description     Log Data",
                                 "-------------------  ----  --------------  --------",
                                 "2021-01-02 08:00:00  116   Power ON        04 00",
                                 "2021-01-02 08:00:01  2     Address failed", ""}));
}

void TestCli::writeFileFailures()
{
    QTemporaryDir dir;
    TableWriter writer;
    QVERIFY(!writer.writeFile(dir.filePath("no/such/folder/h.csv"), historyTable({})));
    QVERIFY(!writer.errorString().isEmpty());
    QVERIFY(!writer.writeFile(dir.filePath("h.xls"), historyTable({})));
    QVERIFY(writer.errorString().contains(".tsv or .csv"));

    // A device that takes nothing.
    QBuffer closed;
    closed.open(QIODevice::ReadOnly);
    QVERIFY(!writer.writeCsv(&closed, historyTable({})));
    QVERIFY(!writer.errorString().isEmpty());
    QVERIFY(!writer.writeTsv(&closed, historyTable({})));
}

void TestCli::watchOutputAppendsAndFlushes()
{
    QTemporaryDir dir;
    WatchOptions watch;
    watch.out = dir.filePath("watch.csv");
    const QDateTime time(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::OffsetFromUTC, 2 * 3600);
    {
        ConnectedCommands::WatchOutput output;
        QVERIFY2(output.open(watch, {"soc_percent", "warnings"}, nullptr), qPrintable(output.errorString()));
        QVERIFY(output.writeRow(time, {"80", ConnectedCommands::WatchOutput::joinedWarnings({"a, b", "c"})}));
        // On the disk before the output is closed.
        QCOMPARE(readAll(watch.out),
                 QByteArray("time,soc_percent,warnings\r\n2024-05-06T07:08:09+02:00,80,\"a, b; c\"\r\n"));
    }
    ConnectedCommands::WatchOutput again;
    QVERIFY(again.open(watch, {"soc_percent", "warnings"}, nullptr));
    QVERIFY(again.writeRow(time.addSecs(1), {"81"}));
    QCOMPARE(readAll(watch.out),
             QByteArray("time,soc_percent,warnings\r\n2024-05-06T07:08:09+02:00,80,\"a, b; c\"\r\n"
                        "2024-05-06T07:08:10+02:00,81,\r\n"));

    QBuffer stdoutBuffer;
    stdoutBuffer.open(QIODevice::WriteOnly);
    ConnectedCommands::WatchOutput printed;
    QVERIFY(printed.open(WatchOptions(), {"soc_percent"}, &stdoutBuffer));
    QVERIFY(printed.writeRow(time, {"80"}));
    QCOMPARE(stdoutBuffer.data(), QByteArray("time,soc_percent\n2024-05-06T07:08:09+02:00,80\n"));

    WatchOptions unwritable;
    unwritable.out = dir.filePath("missing/watch.csv");
    ConnectedCommands::WatchOutput failed;
    QVERIFY(!failed.open(unwritable, {"soc_percent"}, nullptr));
    QVERIFY(failed.errorString().contains("watch.csv"));
}

// ------------------------------------------------------------------------- progress, trace, signals

void TestCli::progressLines()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Progress progress(&buffer, Progress::Style::Lines, "Reading");
    progress.setValue(0, 0); // total not known yet
    QVERIFY(!progress.shown());
    for (int done = 0; done <= 1000; done += 7)
        progress.setValue(done, 1000);
    progress.finish();
    QStringList expected;
    for (int percent = 0; percent <= 100; percent += 10)
        expected << QStringLiteral("Reading %1%").arg(percent);
    QCOMPARE(QString::fromUtf8(buffer.data()), expected.join('\n') + '\n');

    // Quick work stays quiet.
    QBuffer quiet;
    quiet.open(QIODevice::WriteOnly);
    Progress later(&quiet, Progress::Style::Lines, "Reading", 60000);
    later.setValue(500, 1000);
    later.finish();
    QVERIFY(quiet.data().isEmpty());
}

void TestCli::progressBar()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Progress progress(&buffer, Progress::Style::Bar, "Reading");
    progress.setValue(1, 2);
    progress.setValue(1, 2); // unchanged: not drawn again
    const QByteArray half = buffer.data();
    QCOMPARE(half, QByteArray("\rReading [") + QByteArray(15, '=') + '>' + QByteArray(14, ' ') + "]  50%");
    progress.finish();
    QCOMPARE(buffer.data(), half + "\rReading [" + QByteArray(Progress::BarWidth, '=') + "] 100%\n");

    QBuffer stopped;
    stopped.open(QIODevice::WriteOnly);
    Progress abandoned(&stopped, Progress::Style::Bar, "Sending");
    abandoned.setValue(3, 10);
    abandoned.abandon();
    QVERIFY(stopped.data().endsWith("]  30%\n"));
}

void TestCli::traceLines()
{
    const QDateTime time(QDate(2024, 1, 2), QTime(12, 3, 4, 56));
    QCOMPARE(TraceWriter::frameLine(time, true,
                                    QByteArray::fromHex("01030000"
                                                        "0066C5E0")),
             QStringLiteral("12:03:04.056 -> 01 03 00 00 00 66 C5 E0"));
    QCOMPARE(TraceWriter::frameLine(time, false, QByteArray::fromHex("0103cc")),
             QStringLiteral("12:03:04.056 <- 01 03 CC"));
    QCOMPARE(TraceWriter::eventLine(time, "connection lost\r\nretrying\nnow"),
             QStringLiteral("12:03:04.056 !! connection lost retrying now"));

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TraceWriter trace(&buffer);
    trace.frame(time, true, QByteArray::fromHex("0110"));
    trace.event(time, "connected");
    QCOMPARE(buffer.data(), QByteArray("12:03:04.056 -> 01 10\n12:03:04.056 !! connected\n"));
}

void TestCli::interruptBecomesASignal()
{
    {
        InterruptWatcher watcher;
        QVERIFY(watcher.isActive());
        QSignalSpy spy(&watcher, &InterruptWatcher::interrupted);
        ::raise(SIGINT);
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.first().first().toInt(), int(SIGINT));
    }
    // The watcher gone, the default handling is back (a SIGINT now would end the test).
    struct sigaction current = {};
    QCOMPARE(::sigaction(SIGINT, nullptr, &current), 0);
    QVERIFY(current.sa_handler == SIG_DFL);

    InterruptWatcher term;
    QSignalSpy spy(&term, &InterruptWatcher::interrupted);
    ::raise(SIGTERM);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.first().first().toInt(), int(SIGTERM));
}

void TestCli::secondInterruptEndsAtOnce_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl-C") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

void TestCli::secondInterruptEndsAtOnce()
{
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    // In a child process: the first signal is only noted, the second ends the process.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (InterruptWatcher::installHandlers() < 0)
            _exit(1);
        ::raise(signalNumber);
        ::raise(signalNumber);
        _exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), exitCode);
}

// -------------------------------------------------------------------------------- before connecting

void TestCli::configureAfterConnecting_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("inverter");
    QTest::addColumn<QString>("batteryType");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("batteryTypeIndex");

    QTest::newRow("high voltage") << "P03E1234"
                                  << "fronius hv"
                                  << "krb"
                                  << "" << 1;
    QTest::newRow("low voltage") << "P02A0001"
                                 << "Victron LV"
                                 << "PNA"
                                 << "" << 2;
    QTest::newRow("inverter of the other family") << "P03E1234"
                                                  << "Victron LV"
                                                  << "KRB"
                                                  << "--inverter: 'Victron LV' is not an inverter of this "
                                                     "high-voltage system; choose one of: Fronius HV"
                                                  << -1;
    QTest::newRow("battery type of the other family")
        << "P02A0001"
        << "Victron LV"
        << "KRB"
        << "--battery-type: 'KRB' is not a battery type of this "
           "low-voltage system; choose one of: PNB, PNC, PNA"
        << -1;
    QTest::newRow("no family") << "X1"
                               << "Fronius HV"
                               << "KRB"
                               << "the serial number 'X1' names no battery family" << -1;
}

void TestCli::configureAfterConnecting()
{
    QFETCH(QString, serial);
    QFETCH(QString, inverter);
    QFETCH(QString, batteryType);
    QFETCH(QString, error);
    QFETCH(int, batteryTypeIndex);

    ConfigureOptions configure;
    configure.inverter = inverter;
    configure.batteryType = batteryType;
    configure.phaseIndex = 1;
    configure.gridIndex = 2;
    configure.moduleCount = 7;
    const ConnectedCommands::ConfigurePlan plan = ConnectedCommands::resolveConfigure(configure, serial);
    if (!error.isEmpty()) {
        QVERIFY2(plan.error.startsWith(error), qPrintable(plan.error));
        return;
    }
    QVERIFY2(plan.ok(), qPrintable(plan.error));
    QCOMPARE(plan.input.inverter.toLower(), inverter.toLower());
    QCOMPARE(plan.input.batteryTypeIndex, batteryTypeIndex);
    // What the window would write for the same choices.
    const SystemInfo::SetupRequest request = SystemInfo::buildSetupRequest(plan.input);
    QVERIFY2(request.ok(), qPrintable(request.problems.join(' ')));
    QCOMPARE(request.settings.mid(1),
             QByteArray::fromHex("07") + char(batteryTypeIndex) + QByteArray::fromHex("020100"));
}

void TestCli::filesToSend()
{
    QTemporaryDir dir;
    const QString image = dir.filePath("BMU.bin");
    QVERIFY(writeFile(image, QByteArray(64, '\x5a')));
    QCOMPARE(ConnectedCommands::unreadableFileReason(image), QString());
    QVERIFY(
        ConnectedCommands::unreadableFileReason(dir.filePath("none.bin")).contains("none.bin: no such file"));
    QVERIFY(ConnectedCommands::unreadableFileReason(dir.path()).contains("it is a folder"));
}

void TestCli::watchRowKeepsEveryDigit()
{
    SystemState state;
    state.socPercent = 67;
    state.voltageV = 528.76;
    state.currentA = -19.2;
    state.powerW = 10175.62;
    state.cellVoltageMaxV = 3.33;
    state.cellVoltageMinV = 3.29;
    state.cellTemperatureMaxC = 26;
    state.cellTemperatureMinC = -3;
    state.warnings = QStringList{"Cell over voltage;", "Cell under temperature;"};
    QCOMPARE(DeviceOutput::watchRow(state),
             (QStringList{"67", "528.76", "-19.2", "10175.62", "3.33", "3.29", "26", "-3",
                          "Cell over voltage; Cell under temperature"}));
    QCOMPARE(DeviceOutput::watchRow(state).size(), DeviceOutput::watchHeaders().size());
}

// What a file sends, or why it may not go: the cases the end-to-end test does not reach.
void TestCli::transferPlans_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("batteryType"); // of the system; empty: the file alone is checked
    QTest::addColumn<int>("exitCode");        // 0: the plan may go
    QTest::addColumn<QString>("error");

    const QByteArray image(300, '\x3c');
    const QString crc = Firmware::nameCrcText(image);
    const QByteArray table = ParameterTable::encodeFile(QByteArray(ParameterTable::TableBytes, '\x01'));
    // The system runs BMU section A and BMS section B.
    QTest::newRow("BMS image for the section not running")
        << "firmware"
        << "BMS-P2-1.2-A-" + crc + ".bin" << image << "PNA" << 0 << QString();
    QTest::newRow("BMS image for the running section")
        << "firmware"
        << "BMS-P2-1.2-b-" + crc + ".bin" << image << "PNA" << 2
        << "BMS-P2-1.2-b-" + crc + ".bin is built for section b, which the BMS runs now";
    QTest::newRow("version 0.0") << "firmware"
                                 << "BMU-P2-0.0-B-" + crc + ".bin" << image << "" << 2
                                 << "BMU-P2-0.0-B-" + crc + ".bin carries the version 0.0";
    QTest::newRow("type neither BMU nor BMS")
        << "firmware"
        << "BMX-P2-1.2-B-" + crc + ".bin" << image << "" << 2
        << "BMX-P2-1.2-B-" + crc + ".bin is not named as a firmware image";
    QTest::newRow("empty image") << "firmware"
                                 << "BMU-P2-1.2-B-FFFF.bin" << QByteArray() << "" << 5
                                 << UpdateTexts::DownloadFirmwareFirst;
    QTest::newRow("system of no known type") << "firmware"
                                             << "BMU-P2-1.2-B-" + crc + ".bin" << image << "XYZ" << 4
                                             << "the system reports the battery type 'XYZ'";
    QTest::newRow("table") << "table"
                           << "PNA-TAB-2-1.5.bin" << table << "PNA" << 0 << QString();
    QTest::newRow("not a table name")
        << "table"
        << "PNA-1.5.bin" << table << "" << 2 << "PNA-1.5.bin is not named as a parameter table";
    QTest::newRow("table file without content")
        << "table"
        << "PNA-TAB-2-1.5.bin" << QByteArray("") << "" << 5 << UpdateTexts::DownloadTableFirst;
}

void TestCli::transferPlans()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, batteryType);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    SystemState state;
    state.fields.batteryType = batteryType;
    state.bmuRunningSection = "A";
    state.bmsRunningSection = "B";
    const SystemState* system = batteryType.isEmpty() ? nullptr : &state;
    const TransferPlan::Plan plan = kind == "firmware"
                                        ? TransferPlan::firmware("/some/folder/" + name, content, system)
                                        : TransferPlan::table("/some/folder/" + name, content, system);
    QCOMPARE(transferExitCode(plan.refusal), exitCode);
    QVERIFY2(plan.error.startsWith(error), qPrintable(plan.error));
    if (exitCode != 0 || !system)
        return;
    if (kind == "firmware") {
        QCOMPARE(plan.job.target, Firmware::Target::Bms);
        QCOMPARE(plan.job.version, QStringLiteral("V1.2-A"));
        QCOMPARE(plan.job.startFrame, Firmware::startFrame(Firmware::Target::Bms, 1, 2, "A", content.size()));
        QCOMPARE(plan.packetCount(), 3);
    } else {
        QCOMPARE(plan.tableStartFrame,
                 ParameterTable::startFrame("PNA", ParameterTable::decodeFile(content).data));
        QCOMPARE(plan.packetCount(), ParameterTable::TableBytes / Firmware::PacketBytes + 1);
    }
}

void TestCli::cellsOfOneBms_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("batteryType");
    QTest::addColumn<int>("modules");
    QTest::addColumn<bool>("secondBlock");
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("sensors");

    QTest::newRow("KRA, five modules: 128 + 32 cells") << "P03KA1"
                                                       << "KRA" << 5 << true << 160 << 60;
    QTest::newRow("KRA, four modules: one block") << "P03KA1"
                                                  << "KRA" << 4 << false << 128 << 48;
    QTest::newRow("KRB, six modules of 16") << "P03KB1"
                                            << "KRB" << 6 << false << 96 << 48;
    QTest::newRow("low voltage: one module per BMS") << "P02PB1"
                                                     << "PNB" << 3 << false << 16 << 8;
}

void TestCli::cellsOfOneBms()
{
    QFETCH(QString, serial);
    QFETCH(QString, batteryType);
    QFETCH(int, modules);
    QFETCH(bool, secondBlock);
    QFETCH(int, cells);
    QFETCH(int, sensors);

    SystemState state;
    state.valid = true;
    state.fields.serial = serial;
    state.fields.batteryType = batteryType;
    state.family = SystemInfo::familyOf(serial);
    state.moduleCount = modules;
    state.bmsCount = state.isHighVoltage() ? 1 : modules;
    QCOMPARE(state.needsSecondCellPass(), secondBlock);

    // Cell n holds n mV, sensor n reads n degrees; the second block's cells 1.. are 129..
    QByteArray block(420, '\0');
    QByteArray upper(420, '\0');
    for (int i = 0; i < 128; ++i) {
        block[96 + 2 * i] = char((i + 1) >> 8);
        block[97 + 2 * i] = char((i + 1) & 0xFF);
        upper[96 + 2 * i] = char((i + 129) >> 8);
        upper[97 + 2 * i] = char((i + 129) & 0xFF);
    }
    for (int i = 0; i < 64; ++i)
        block[354 + i] = char(i + 1);
    const DeviceOutput::BmsReading reading{1, block, secondBlock ? upper : QByteArray()};
    const DeviceOutput::BmsShape shape = DeviceOutput::bmsShape(state);
    QVector<int> expectedCells(cells);
    std::iota(expectedCells.begin(), expectedCells.end(), 1);
    QVector<int> expectedSensors(sensors);
    std::iota(expectedSensors.begin(), expectedSensors.end(), 1);
    QCOMPARE(DeviceOutput::cellVoltages(reading, shape), expectedCells);
    QCOMPARE(DeviceOutput::cellTemperatures(reading, shape), expectedSensors);
}

// -------------------------------------------------------------------------------------- the program

void TestCli::versionAndHelpWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");
    QTest::newRow("version") << QStringList{"--version"} << versionText();
    QTest::newRow("help") << QStringList{"--help"} << helpText();
    QTest::newRow("command help") << QStringList{"translate", "--help"}
                                  << commandHelpText(CliCommand::Translate);
}

void TestCli::versionAndHelpWithoutDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    const CliResult result = runCli(args);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.out), out);
    QCOMPARE(result.err, QByteArray());
}

void TestCli::translateOutputs_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("bms");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("mode");

    for (const char* mode : {"text", "json", "csv", "tsv"}) {
        QTest::addRow("bmu hv %s", mode) << "openpyxl_history.xlsx" << false << "hv" << mode;
        QTest::addRow("bms hv %s", mode) << "openpyxl_bms_history.xlsx" << true << "hv" << mode;
    }
    QTest::addRow("bmu lv text") << "openpyxl_history.xlsx" << false << "lv"
                                 << "text";
    QTest::addRow("bms lv tsv") << "openpyxl_bms_history.xlsx" << true << "lv"
                                << "tsv";
    QTest::addRow("long bmu csv") << "openpyxl_long.xlsx" << false << "hv"
                                  << "csv";
}

void TestCli::translateOutputs()
{
    QFETCH(QString, file);
    QFETCH(bool, bms);
    QFETCH(QString, product);
    QFETCH(QString, mode);

    const QString path = fixture(file);
    const QString productLine =
        QLatin1String(product == "lv" ? LogTranslate::ProductLineLvName : LogTranslate::ProductLineHvName);
    ResultTable expected;
    expected.columns = bms ? bmsTranslationColumns() : bmuTranslationColumns();
    expected.rows = windowTranslation(path, bms ? TranslationLog::Bms : TranslationLog::Bmu, productLine);
    QVERIFY(!expected.rows.isEmpty());

    QTemporaryDir dir;
    QStringList args{"translate", path, "--kind", bms ? "bms" : "bmu", "--product", product};
    const bool toFile = mode == "csv" || mode == "tsv";
    const QString out = dir.filePath("result." + mode);
    if (toFile)
        args << "--out" << out;
    if (mode == "json")
        args.prepend("--json");
    const CliResult result = runCli(args, dir.path());
    QVERIFY2(result.exitCode == 0, result.err.constData());

    if (mode == "text") {
        QBuffer text;
        QVERIFY(TableWriter().writeText(&text, expected));
        QCOMPARE(QString::fromUtf8(result.out), QString::fromUtf8(text.data()));
    } else if (mode == "json") {
        const QJsonObject document = QJsonDocument::fromJson(result.out).object();
        QCOMPARE(document.value("kind").toString(), QLatin1String(bms ? "bms" : "bmu"));
        QCOMPARE(document.value("product").toString(), productLine);
        QCOMPARE(document.value("rows"), tableDocument({}, expected).value("rows"));
        const QJsonObject second = document.value("rows").toArray().at(1).toObject();
        QCOMPARE(second.value("date_time").toString(),
                 bms ? QStringLiteral("2021-03-01 07:00:05") : QStringLiteral("2021-01-02 08:00:00"));
        QCOMPARE(second.value("code"), QJsonValue(2));
        if (bms) {
            QCOMPARE(second.value("battery_voltage_v"), QJsonValue(51.2));
            QCOMPARE(second.value("soc_percent"), QJsonValue(80));
        }
    } else if (mode == "csv") {
        QBuffer csv;
        QVERIFY(TableWriter().writeCsv(&csv, expected));
        QCOMPARE(readAll(out), csv.data());
        QVERIFY(readAll(out).startsWith(bms ? "Date&Time,Code,Description,Warning 1,"
                                            : "Date&Time,Code,Description,Details\r\n"));
        QCOMPARE(QString::fromUtf8(result.out),
                 QStringLiteral("%1 rows written to %2\n").arg(expected.rows.size()).arg(out));
    } else {
        // Byte for byte what the window's Translate to Excel writes for the same table.
        const QString windowFile = dir.filePath("window.xls");
        TableExporter exporter;
        QVERIFY(exporter.write(
            windowFile,
            TableContent{bms ? TableColumns::BmsTranslation : TableColumns::BmuTranslation, expected.rows}));
        QCOMPARE(readAll(out), readAll(windowFile));
    }
    // Nothing on stderr but the progress, which a slow machine shows for a long file.
    QString err = QString::fromUtf8(result.err);
    err.remove(QRegularExpression(QStringLiteral("Reading and translating the file\\.\\.\\. \\d+%\n")));
    QCOMPARE(err, QString());
}

void TestCli::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString unreadable = fixture("not_a_workbook.xlsx");
    QTest::newRow("unreadable workbook") << QStringList{"translate", unreadable, "--kind", "bmu"} << 5
                                         << "veyra-cli: " + readWorkbook(unreadable).error + "\n";
    QTest::newRow("missing file") << QStringList{"translate", "@dir/none.xlsx", "--kind", "bms"} << 5
                                  << "veyra-cli: " + readWorkbook("@dir/none.xlsx").error + "\n";
    QTest::newRow("header only") << QStringList{"translate", "@dir/header.xls", "--kind", "bmu"} << 5
                                 << "veyra-cli: There are no data rows in @dir/header.xls.\n";
    QTest::newRow("not a history file") << QStringList{"translate", "@dir/three.xls", "--kind", "bms"} << 5
                                        << QStringLiteral("veyra-cli: %1\n").arg(HistoryTexts::WrongDataFile);
    QTest::newRow("output folder missing")
        << QStringList{"translate",    fixture("openpyxl_history.xlsx"), "--kind", "bmu", "--out",
                       "@dir/no/r.csv"}
        << 5 << "veyra-cli: cannot write @dir/no/r.csv: the folder @dir/no does not exist\n";
    // Checked before anything is read: port 1 on this machine refuses, which would be exit 3.
    QTest::newRow("history output folder missing")
        << QStringList{"--host", "127.0.0.1", "--port", "1",     "history",      "--source",
                       "bmu",    "--count",   "10",     "--out", "@dir/no/h.tsv"}
        << 5 << "veyra-cli: cannot write @dir/no/h.tsv: the folder @dir/no does not exist\n";
    QTest::newRow("report folder is a file")
        << QStringList{"--host", "127.0.0.1", "--port", "1", "report", "--out", "@dir/three.xls/r.pdf"} << 5
        << "veyra-cli: cannot write @dir/three.xls/r.pdf: @dir/three.xls is a file, not a folder\n";
    QTest::newRow("usage error") << QStringList{"translate", "x.xlsx", "--kind", "bmz"} << 2
                                 << "veyra-cli: --kind: expected bmu or bms, got 'bmz'\n"
                                    "Try 'veyra-cli translate --help'.\n";
    QTest::newRow("firmware file missing") << QStringList{"update", "firmware", "@dir/BMU.bin"} << 5
                                           << "veyra-cli: cannot read @dir/BMU.bin: no such file\n";
    QTest::newRow("ini file missing")
        << QStringList{"--ini", "@dir/none.ini", "status"} << 5 << "veyra-cli: cannot read @dir/none.ini: ";
    QTest::newRow("fleet report folder missing")
        << QStringList{"fleet", "report", "--sites", "@dir/sites.ini", "--out", "@dir/no"} << 5
        << "veyra-cli: cannot write the reports into @dir/no: the folder @dir/no does not exist\n";
    QTest::newRow("sites file missing")
        << QStringList{"fleet", "inventory", "--sites", "@dir/none.ini"} << 5 << "veyra-cli: @dir/none.ini";
    QTest::newRow("site not in the file")
        << QStringList{"fleet", "status", "--sites", "@dir/sites.ini", "--site", "barn"} << 2
        << "veyra-cli: --site: there is no site 'barn' in @dir/sites.ini\n";
    QTest::newRow("pause of a site not in the file")
        << QStringList{"fleet", "pause", "barn", "--minutes", "5", "--sites", "@dir/sites.ini"} << 2
        << "veyra-cli: fleet pause: there is no site 'barn' in @dir/sites.ini\n";
    QTest::newRow("data folder cannot be made")
        << QStringList{"--data-dir", "@dir/three.xls/Data", "status"} << 5
        << "veyra-cli: cannot create the data folder @dir/three.xls/Data: @dir/three.xls is a file, not a "
           "folder\n";
}

void TestCli::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("header.xls"), "Date&Time\tCode\tDescription\tLog Data\n"));
    QVERIFY(writeFile(dir.filePath("three.xls"),
                      "Date&Time\tCode\tDescription\n2021-01-01 00:00:00\t0\tPower ON\n"));
    // Port 1 on this machine refuses.
    QVERIFY(writeFile(dir.filePath("sites.ini"), "[site/garage]\nhost=127.0.0.1\nport=1\n"));
    for (QString& arg : args)
        arg.replace("@dir", dir.path());
    message.replace("@dir", dir.path());

    const CliResult result = runCli(args, dir.path());
    QCOMPARE(result.exitCode, exitCode);
    // A slow run (a loaded machine) may show its progress first: the message follows it.
    QStringList lines = QString::fromUtf8(result.err).split('\n');
    while (!lines.isEmpty() && lines.first().contains(QRegularExpression("\\.\\.\\. \\d+%$")))
        lines.removeFirst();
    QVERIFY2(lines.join('\n').startsWith(message), result.err.constData());
    QCOMPARE(result.out, QByteArray());
    QVERIFY(!QFileInfo::exists(dir.filePath("no")));
}

void TestCli::translateInterrupted()
{
    // A file that takes a good while to read and decode.
    QTemporaryDir dir;
    const QString path = dir.filePath("long.xls");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Date&Time\tCode\tDescription\tLog Data\n");
        const QByteArray row =
            "2021-03-01 07:00:05\t02\tEvents record\t05 00 00 00 00 80 00 00 05 50 64 00 02 F4 "
            "01 FF FF 10 0D 0C 0D 1E 19 \n";
        for (int i = 0; i < 150000; ++i)
            file.write(row);
    }
    const QString out = dir.filePath("result.csv");

    QProcess process;
    process.setProcessEnvironment(plainEnvironment());
    process.start(QStringLiteral(VEYRA_CLI_PATH), {"translate", path, "--kind", "bms", "--out", out});
    QVERIFY(process.waitForStarted(ProcessWaitMs));
    // Ctrl-C as soon as the program handles it, before the translation gets going: the program looks
    // at it once the translation runs, whatever the machine's speed. (Waiting for the progress line
    // instead let a fast machine finish the file before the signal arrived.)
    const qint64 pid = process.processId();
    QTRY_VERIFY_WITH_TIMEOUT(catchesSignal(pid, SIGINT) || process.state() != QProcess::Running,
                             ProcessWaitMs);
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(pid), SIGINT);
    QVERIFY(process.waitForFinished(ProcessWaitMs));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    QVERIFY2(err.contains("veyra-cli: interrupted: nothing was written\n"), err.constData());
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(!QFileInfo::exists(out));
}

// A report draws its pages on the offscreen platform whatever QT_QPA_PLATFORM names: one that needs a
// display, where there is none, does not abort the run (it goes as far as the refused connection).
void TestCli::reportsWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("platform");

    const QStringList report{"--host", "127.0.0.1", "--port", "1", "report", "--out", "@dir/r.pdf"};
    const QStringList fleetReport{"fleet", "report", "--sites", "@dir/sites.ini", "--out", "@dir"};
    for (const char* platform : {"xcb", "wayland", "offscreen"}) {
        QTest::addRow("report %s", platform) << report << platform;
        QTest::addRow("fleet report %s", platform) << fleetReport << platform;
    }
}

void TestCli::reportsWithoutDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QString, platform);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("sites.ini"), "[site/garage]\nhost=127.0.0.1\nport=1\n"));
    for (QString& arg : args)
        arg.replace("@dir", dir.path());

    const CliResult result = runCli(args, dir.path(), platform);
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(!result.err.contains("platform"), result.err.constData());
    QVERIFY(QDir(dir.path()).entryList({"*.pdf"}).isEmpty());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
