// veyra-cli end to end: the real program against the BMU simulator (and against an independent pymodbus
// server), for every command that talks to the gateway, on a good link, on a faulty one and when the
// device or the user says no. Expected values come from the simulator's own dumps (--dump-registers,
// --dump-bms, --dump-history) decoded here, and from the images it saved (--save-transfers).

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

#include "core/history/historytexts.h"
#include "core/history/records.h"
#include "core/platform/workbook/workbook.h"
#include "core/status/statustexts.h"
#include "core/status/systemstate.h"
#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"
#include "core/update/updatetexts.h"
#include "support/testenv.h"

namespace {

// Hang guards, not expected durations.
constexpr int ProcessWaitMs = 120000;
// Bounds the polling loop in waitForStderr; starting the process and waiting for its end have the
// longer ProcessWaitMs.
constexpr int ProgressWaitMs = 60000;

// What one finished run of the program left behind. The streams stay raw bytes so that tests can
// compare them exactly; errText() decodes stderr for searches and for messages built as QString.
struct CliRun
{
    // Stays -1 when the program hung, crashed or did not start. The tests expect exit codes of 0
    // or more, so such a run fails their first comparison.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString errText() const { return QString::fromUtf8(err); }
};

// The connection options go before the command word, so callers write gateway(port) + command and
// not the other way round.
QStringList gateway(quint16 port)
{
    return {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QString::number(port)};
}

// Starts the program and returns at once. runCli follows it with finish(); the interrupt tests
// call the two apart, because they have to send a signal while the program is still running. The
// caller owns the process, which must outlive both calls.
void startCli(QProcess& process, const QStringList& args, const QString& workingDir = QString())
{
    // The child gets the test's environment without QT_QPA_PLATFORM, so a platform chosen for the
    // test run does not carry over to the program. Environment and working directory have to be
    // set before start(); later changes would not reach the running process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    // VEYRA_CLI_PATH has to be a string literal from the build, since QStringLiteral takes nothing
    // else. The arguments go as a list with no shell between, so paths with spaces need no
    // quoting.
    process.start(QStringLiteral(VEYRA_CLI_PATH), args);
}

// Waits for the end of a process begun with startCli and collects what it left. A program killed
// by a signal counts as a crash here and gives the default CliRun, so an interrupt test gets an
// exit code only if the program handles SIGINT and exits by itself.
CliRun finish(QProcess& process)
{
    CliRun run;
    if (!process.waitForFinished(ProcessWaitMs) || process.exitStatus() != QProcess::NormalExit) {
        // The second wait lets the killed process really end before the caller destroys the
        // QProcess.
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    // Holds just what nobody has read yet. A caller that used waitForStderr before has to put the
    // text collected there in front, as the interrupt tests do.
    run.err = process.readAllStandardError();
    return run;
}

CliRun runCli(const QStringList& args, const QString& workingDir = QString())
{
    QProcess process;
    startCli(process, args, workingDir);
    return finish(process);
}

// Waits until the program's stderr holds `text`; what it read is kept in `err`.
bool waitForStderr(QProcess& process, const QByteArray& text, QByteArray& err)
{
    // Without this a process still starting would not be in the Running state, and the loop below
    // could end before it had read anything.
    if (!process.waitForStarted(ProcessWaitMs))
        return false;
    QElapsedTimer clock;
    clock.start();
    // The search covers everything read so far, so a text split over two reads is still found. The
    // loop also ends when the program exits, which makes an early failure show at once and not
    // after the full minute.
    while (!err.contains(text) && clock.elapsed() < ProgressWaitMs && process.state() == QProcess::Running) {
        // The result is ignored on purpose of the loop: a slice of 100 ms without output just
        // leads to the next look at the clock and the process state.
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    return err.contains(text);
}

// A missing file and an empty one both give an empty array. Callers that compare with non-empty
// content therefore fail on either.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the whole content was accepted. The QFile closes when the function returns, which
// flushes its buffer, so a program started afterwards reads the full file.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The 81-byte main information as the link joins it, from the simulator's registers.
QByteArray mainInformation(const QStringList& simOptions)
{
    // The dump is made from the given options and not read from the running simulator. Callers
    // have to pass the options that shape the device, such as --profile, exactly as they gave them
    // to Simulator::start, or the two describe different systems.
    return mainInformationFrom(QJsonDocument::fromJson(Simulator::dump(simOptions)).object());
}

// The BMS information block of a module as the simulator holds it (`upper`: the block after the mode word).
QByteArray bmsBlock(const QStringList& simOptions, int module, bool upper)
{
    // Asks a simulator process of its own for the block, next to the one the program talks to. The
    // argument is the module number, with a suffix for the upper block: module 1 gives "1" or
    // "1:upper".
    QProcess p;
    p.start(QStringLiteral(VEYRA_SIM_PATH),
            simOptions +
                QStringList{QStringLiteral("--dump-bms"),
                            QString::number(module) + (upper ? QStringLiteral(":upper") : QString())});
    p.waitForFinished(30000);
    // The dump is hex text. If the simulator did not start or printed nothing, the result is
    // empty, which the size check of 420 bytes in bms() turns into a clear failure for the first
    // block.
    return QByteArray::fromHex(p.readAllStandardOutput().trimmed());
}

// Reads a big-endian 16-bit value: the bytes 0C E4 give 12 * 256 + 228 = 3300. The quint8 casts
// matter where char is signed, as E4 would otherwise become a negative number and spoil the upper
// bits. Both `at` and `at + 1` must lie inside the block.
int u16(const QByteArray& block, int at)
{
    return quint8(block.at(at)) << 8 | quint8(block.at(at + 1));
}

// The rows of a history log as the window decodes the records the simulator reports.
QList<QStringList> expectedHistory(const QStringList& simOptions, int source, int count)
{
    // Source 0 is the BMU's own log, and a source of 1 or more is the log of that BMS.
    const QList<QByteArray> records = Simulator::historyLog(simOptions, source, count);
    // BMU records are decoded differently for high-voltage and low-voltage systems. The family
    // comes from the three characters at offset 3 of the main information; BMS records need no
    // such distinction.
    const bool highVoltage = isHighVoltageSerial(QString::fromLatin1(mainInformation(simOptions).mid(3, 3)));
    QList<QStringList> rows;
    for (const QByteArray& record : records)
        rows << (source == 0 ? decodeBmuRecord(record, highVoltage) : decodeBmsRecord(record)).fields();
    return rows;
}

// The data rows of a written .csv or .tsv file, read by the window's own workbook reader.
QList<QStringList> fileRows(const QString& path)
{
    // The first row is the header and is dropped. A read error is not reported here, so tests that
    // check the error or the header call readWorkbook themselves.
    const WorkbookReadResult read = readWorkbook(path);
    return read.rows.mid(1);
}

// Firmware image bytes that differ from run to run of no test: a fixed pattern.
QByteArray imageBytes(int size)
{
    // A xorshift generator with a fixed start value, taking the low 8 bits of each state. Equal
    // sizes give equal bytes, and a shorter image is the beginning of a longer one: the 1000-byte
    // image equals the first 1000 bytes of the 1280-byte one. The array starts uninitialized
    // because the loop writes each byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // The start value must not be 0: shifts and XOR would keep the state at 0 and the image would
    // be nothing but zero bytes.
    quint32 x = 2463534242u;
    for (char& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = char(x & 0xFF);
    }
    return bytes;
}

// "BMU-P3-3.13-A-@.bin" with @ the image's CRC text.
QString imageName(const QString& pattern, const QByteArray& image)
{
    // replace() changes the string in place, so it works on a copy. A pattern without @ comes back
    // as it is; parameter tables and the rows with a fixed wrong name rely on that.
    QString name = pattern;
    return name.replace(QLatin1Char('@'), Firmware::nameCrcText(image));
}

// Whether the simulator's log (--verbose) shows any write request: configuration, mode word, transfer.
// The log is read until it stays quiet for half a second.
bool simulatorSawWrite(Simulator& sim)
{
    // The simulator must have been started with --verbose, or there is no log to search. The call
    // also uses up the log, so a second call sees just what came after the first.
    QProcess& process = sim.process();
    // waitForReadyRead watches the current read channel, which is stdout by default. Without this
    // switch the loop would not wake up for log lines on stderr.
    process.setReadChannel(QProcess::StandardError);
    QByteArray log = process.readAllStandardError();
    while (process.waitForReadyRead(500))
        log += process.readAllStandardError();
    // Unit 1 with Modbus function 16 (10 hex), write multiple registers. The selector write that
    // opens a BMS information read uses the same function, so this check suits commands that do
    // not read BMS information.
    return log.contains("rx 01 10");
}

// Tries the import in the same interpreter that independentModbusPeer starts, so a pymodbus
// installed for another Python does not count. A missing interpreter makes the wait fail and the
// answer is false.
bool pymodbusAvailable()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import pymodbus.server")});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestCliE2e : public QObject
{
    Q_OBJECT

private slots:
    // Main information, BMS information, settings, repeated refreshes.
    void status_data();
    void status();
    void bms_data();
    void bms();
    void configure_data();
    void configure();
    void watchRowsToCsv();
    void watchGapsAndFiles();
    void failuresOfTheLink_data();
    void failuresOfTheLink();
    void independentModbusPeer();
    void report();
    void reportWithALostBmsPage();

    // History logs.
    void history_data();
    void history();
    void historyUnderFaults_data();
    void historyUnderFaults();
    void historyInterruptedKeepsWholeBlocks();
    void historyConnectionLostKeepsWholeBlocks();

    // Firmware and parameter tables.
    void update_data();
    void update();
    void updateUnderFaults_data();
    void updateUnderFaults();
    void updateInterrupted();
};

// ---------------------------------------------------------------- service report

// Three BMS and 20 events into one PDF, written with no display at all; a report that cannot be
// written says where and why.
void TestCliE2e::report()
{
    Simulator sim;
    QVERIFY(sim.start({"--profile", "lv-pnb", "--bms", "3", "--imbalanced", "--freeze"}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    const CliRun run = runCli(gateway(sim.port()) + QStringList{"report", "--out", path, "--events", "20"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The PDF is checked through its text, so the pdftotext tool must be installed; if it is not,
    // the wait fails and so does the test.
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(60000));
    // simplified() turns each run of blanks and line breaks into one space. The column layout
    // therefore cannot split phrases such as "BMU: 20 events".
    const QString report = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    // Taken from a status run against the same simulator, so the report and the status command
    // have to agree on the serial number.
    const QString serial =
        QJsonDocument::fromJson(runCli(gateway(sim.port()) + QStringList{"--json", "status"}).out)
            .object()
            .value(QStringLiteral("serial"))
            .toString();
    // contains() is true for an empty string, so an empty serial number would make its check in
    // the loop below pass without proving anything.
    QVERIFY(!serial.isEmpty());
    for (const QString& expected :
         {QStringLiteral("Veyra service report"), serial, QStringLiteral("BMS1"), QStringLiteral("BMS2"),
          QStringLiteral("BMS3"), QStringLiteral("BMU: 20 events"), QStringLiteral("Module 1: cell 5 is"),
          QStringLiteral("Frames sent:")})
        QVERIFY2(report.contains(expected), qPrintable(expected));

    // A folder that is not there is reported before anything is read.
    const CliRun unwritable = runCli(
        gateway(sim.port()) + QStringList{"report", "--out", dir.filePath(QStringLiteral("none/r.pdf"))});
    // Exit code 5 stands for the file side of the job, as it does for damaged update files. The
    // message has to name both the file asked for and the folder that is missing.
    QCOMPARE(unwritable.exitCode, 5);
    QVERIFY2(unwritable.errText().contains(
                 QStringLiteral("cannot write %1: the folder %2 does not exist")
                     .arg(dir.filePath(QStringLiteral("none/r.pdf")), dir.filePath(QStringLiteral("none")))),
             unwritable.err.constData());
    // The suffix is not .pdf, which is a mistake in the command line and so exit code 2, unlike
    // the missing folder above.
    QCOMPARE(runCli({"report", "--out", "r.txt"}).exitCode, 2);
}

// One page of the second BMS is lost: the report is written all the same, with the first and third
// BMS, and says near its top what was not read; the exit says the device.
void TestCliE2e::reportWithALostBmsPage()
{
    Simulator sim;
    // The fifth read of the BMS data window is the second BMS's first page.
    QVERIFY(sim.start({"--profile", "lv-pnb", "--bms", "3", "--freeze", "--drop-reply", "0103055800:5"}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    const CliRun run = runCli(gateway(sim.port()) + QStringList{"report", "--out", path, "--events", "20"});
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.errText().contains(QStringLiteral("the report was written with what could be read")),
             run.err.constData());
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(60000));
    const QString report = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    for (const QString& expected :
         {QStringLiteral("Not read completely"), QStringLiteral("BMS2: the information was not received completely"),
          QStringLiteral("BMS1"), QStringLiteral("BMS3"), QStringLiteral("BMU: 20 events")})
        QVERIFY2(report.contains(expected), qPrintable(expected + QStringLiteral(" in ") + report.left(600)));
}

// ---------------------------------------------------------------- status

void TestCliE2e::status_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<bool>("json");
    // With true the program gets no --host and --port and has to find the simulator through the
    // settings file in its working directory.
    QTest::addColumn<bool>("fromIni");

    QTest::newRow("hv-kra text, settings from Data/veyra.ini")
        << QStringList{"--profile", "hv-kra"} << false << true;
    // The word "traced" in the row name is what makes status() add --trace. Renaming the row would
    // drop the trace checks silently.
    QTest::newRow("hv-kra json, traced") << QStringList{"--profile", "hv-kra"} << true << false;
    QTest::newRow("lv-pnb json, warnings")
        << QStringList{"--profile", "lv-pnb", "--warnings", "8005"} << true << false;
}

void TestCliE2e::status()
{
    QFETCH(QStringList, simOptions);
    QFETCH(bool, json);
    QFETCH(bool, fromIni);

    // Added before the simulator starts and before the dump, so both work from the same list of
    // options.
    simOptions << "--freeze";
    Simulator sim;
    QVERIFY(sim.start(simOptions));
    // The expected state is decoded from the simulator's registers, so no reading is written down
    // as a number in this test.
    SystemState expected = SystemState::fromMainInformation(mainInformation(simOptions));
    QVERIFY(expected.valid);

    const bool trace = QByteArray(QTest::currentDataTag()).contains("traced");
    QStringList args = json ? QStringList{"--json", "status"} : QStringList{"status"};
    if (trace)
        args.prepend("--trace");
    QTemporaryDir dir;
    // The settings path is relative, so it works through the working directory given to runCli.
    // The port has to be written now because it is known only once the simulator runs.
    if (fromIni) {
        QVERIFY(QDir(dir.path()).mkpath("Data"));
        QVERIFY(writeFile(dir.filePath("Data/veyra.ini"),
                          QStringLiteral("[gateway]\nhost=127.0.0.1\nport=%1\n").arg(sim.port()).toLatin1()));
    } else {
        args = gateway(sim.port()) + args;
    }
    // The rows without a settings file also run in this fresh folder, so no Data/veyra.ini that
    // happens to lie in the test's own folder is picked up.
    const CliRun run = runCli(args, dir.path());
    QCOMPARE(run.exitCode, 0);
    if (trace) {
        // Every frame on stderr, in the order of the exchange; the result alone on stdout.
        const QString err = run.errText();
        // The refresh reads 102 registers (66 hex) from address 0, then 25 (19 hex) from 0500. The
        // reply that starts with 01 03 06 carries 6 bytes, the three registers of the
        // configuration read-back.
        const int first = err.indexOf(" -> 01 03 00 00 00 66 C5 E0\n");
        const int second = err.indexOf(" -> 01 03 05 00 00 19 84 CC\n");
        const int readBack = err.indexOf(" <- 01 03 06 ");
        // Testing `first` against 0 is enough: a missing later frame has index -1 and breaks the
        // chain of comparisons.
        QVERIFY2(first >= 0 && first < second && second < readBack, run.err.constData());
        QVERIFY(err.contains(" !! connected: 127.0.0.1:"));
    } else {
        QCOMPARE(run.err, QByteArray());
    }

    if (json) {
        QJsonObject document = expected.toJson();
        // The main information alone does not say whether the settings were read back, so this key
        // is added to the expected document by hand.
        document.insert("configuration_read", true);
        // The parsed objects are compared, so the order of keys and the spacing of the output play
        // no part, but an additional or missing key fails.
        QCOMPARE(QJsonDocument::fromJson(run.out).object(), document);
        return;
    }
    const QString text = QString::fromUtf8(run.out);
    // Only the hv-kra text row gets this far, which is why the battery type and the Normal status
    // can be literals. The line break appended in the check makes the value end the line, so text
    // printed after it is noticed.
    for (const QString& line : {"Serial number         " + expected.serial(),
                                QStringLiteral("Battery type          KRA (high voltage)"),
                                "BMU firmware          " + expected.fields.bmuVersion,
                                "Inverter              " + expected.fields.inverterName,
                                QStringLiteral("Settings read back    yes"),
                                QStringLiteral("SOC                   %1 %").arg(expected.socPercent),
                                QStringLiteral("Status                Normal")})
        QVERIFY2(text.contains(line + "\n"), qPrintable(line + " not in:\n" + text));
}

// ---------------------------------------------------------------- bms

void TestCliE2e::bms_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("bmsCount");
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("sensors");
    // True when the cells need the block after the mode word as well; one block holds 128 cell
    // voltages.
    QTest::addColumn<bool>("twoBlocks");

    // Five modules of 32 cells: cells 129..160 are the first 32 of the second block.
    QTest::newRow("hv-kra, five modules, two blocks")
        << QStringList{"--profile", "hv-kra"} << 1 << 160 << 60 << true;
    // Low voltage: one module of 16 cells and 8 sensors per BMS; BMS 2 reports two level-3 warnings.
    QTest::newRow("lv-pna, two BMS") << QStringList{"--profile", "lv-pna", "--bms-warnings", "2:0005"} << 2
                                     << 16 << 8 << false;
}

void TestCliE2e::bms()
{
    QFETCH(QStringList, simOptions);
    QFETCH(int, bmsCount);
    QFETCH(int, cells);
    QFETCH(int, sensors);
    QFETCH(bool, twoBlocks);

    simOptions << "--freeze";
    Simulator sim;
    QVERIFY(sim.start(simOptions));
    const CliRun run = runCli(gateway(sim.port()) + QStringList{"--json", "bms"});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray list = QJsonDocument::fromJson(run.out).object().value("bms").toArray();
    // Checked before the loop, which then takes element module - 1 for modules counted from 1.
    QCOMPARE(list.size(), bmsCount);

    for (int module = 1; module <= bmsCount; ++module) {
        const QByteArray block = bmsBlock(simOptions, module, false);
        // Left empty for systems with one block. The index below does not touch it then, as their
        // cell count stays under 128.
        const QByteArray upper = twoBlocks ? bmsBlock(simOptions, module, true) : QByteArray();
        QCOMPARE(block.size(), 420);
        QList<int> expectedCells;
        // Cell voltages start at byte 96, two bytes each, 128 to a block. Cell index 127 sits at
        // 96 + 254 = 350 of the first block; index 128 starts again at 96 in the upper one, and
        // the last of 160 cells, index 159, is at 96 + 62 = 158 there.
        for (int i = 0; i < cells; ++i)
            expectedCells << (i < 128 ? u16(block, 96 + 2 * i) : u16(upper, 96 + 2 * (i - 128)));
        QList<int> expectedTemperatures;
        // One byte per sensor from offset 354, taken from the first block even when there are two.
        // The 60 sensors of the hv-kra system end at byte 413, inside the 420 bytes.
        for (int i = 0; i < sensors; ++i)
            expectedTemperatures << quint8(block.at(354 + i));

        // Only the low-voltage row has a second BMS. This confirms that the warnings given with
        // --bms-warnings really are in the block, so that the count checked further down is not
        // zero against zero.
        if (module == 2)
            QCOMPARE(u16(block, 58), 0x0005);
        const QJsonObject bms = list.at(module - 1).toObject();
        QList<int> gotCells;
        for (const QJsonValue& v : bms.value("cells_mv").toArray())
            gotCells << v.toInt();
        QList<int> gotTemperatures;
        for (const QJsonValue& v : bms.value("temperatures_c").toArray())
            gotTemperatures << v.toInt();
        QCOMPARE(bms.value("index").toInt(), module);
        QCOMPARE(gotCells, expectedCells);
        QCOMPARE(gotTemperatures, expectedTemperatures);
        // The serial number has a field of 19 bytes at offset 66 and ends at the first zero byte,
        // or fills the field if there is none.
        QCOMPARE(bms.value("serial").toString(), QString::fromLatin1(block.mid(66, 19).split('\0').first()));
        // SOC, voltage and current are stored in tenths: a raw 985 is 98.5.
        QCOMPARE(bms.value("soc_percent").toDouble(), u16(block, 48) / 10.0);
        QCOMPARE(bms.value("voltage_v").toDouble(), u16(block, 40) / 10.0);
        // The current is signed, so the value has to pass through qint16 before the division: FF9C
        // is 65436 unsigned but -100 signed, which gives -10.0 A.
        QCOMPARE(bms.value("current_a").toDouble(), qint16(u16(block, 52)) / 10.0);
        QCOMPARE(bms.value("cell_max_mv").toInt(), u16(block, 0));
        QCOMPARE(bms.value("cell_min_mv").toInt(), u16(block, 2));
        QCOMPARE(bms.value("delta_mv").toInt(), u16(block, 0) - u16(block, 2));
        // Each set bit of the warning word is one entry in the list. 0005 has bits 0 and 2 set,
        // hence two warnings.
        QCOMPARE(bms.value("warnings").toArray().size(), qPopulationCount(quint16(u16(block, 58))));
    }
    // Compares the 64 bytes of the first 32 cells. If both blocks held the same cells, a program
    // that read the first block twice would pass the comparisons above.
    if (twoBlocks) // the second block carries other cells than the first
        QVERIFY(bmsBlock(simOptions, 1, true).mid(96, 64) != bmsBlock(simOptions, 1, false).mid(96, 64));
}

// ---------------------------------------------------------------- configure

void TestCliE2e::configure_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("inverter");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Whether a write request reached the simulator, not whether it took effect: the refused and
    // the unanswered write count as written too.
    QTest::addColumn<bool>("written");

    // The name is given in lower case and has to come back as GOODWE HV, so this row also covers
    // matching without regard to case.
    QTest::newRow("echo") << QStringList{} << "goodwe hv" << 0 << QString() << true;
    // The write is answered with Modbus exception 02, and the message must carry that code.
    QTest::newRow("refused") << QStringList{"--refuse", "0110:02"} << "GOODWE HV" << 4
                             << StatusTexts::SetupException.arg("02") << true;
    QTest::newRow("unanswered") << QStringList{"--drop-reply", "0110001000:1"} << "GOODWE HV" << 4
                                << "configure: the BMU did not answer the settings write" << true;
    // The family of the serial number (high voltage) has no such inverter: nothing is written.
    QTest::newRow("inverter of the other family") << QStringList{} << "GOODWE LV" << 2
                                                  << "--inverter: 'GOODWE LV' is not an inverter of this "
                                                     "high-voltage system"
                                                  << false;
}

void TestCliE2e::configure()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QString, inverter);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, written);

    Simulator sim;
    // --verbose is needed for simulatorSawWrite, which looks for the write in the simulator's log.
    QVERIFY(sim.start(simOptions + QStringList{"--freeze", "--verbose"}));
    const CliRun run = runCli(gateway(sim.port()) + QStringList{"configure", "--inverter", inverter,
                                                                "--phase", "single", "--battery-type", "krb",
                                                                "--grid", "backup", "--modules", "7"});
    QCOMPARE(run.exitCode, exitCode);
    // Checked for failures as well as for success. For an inverter of the other family this is the
    // proof that the program stopped before it wrote.
    QCOMPARE(simulatorSawWrite(sim), written);
    if (exitCode != 0) {
        // Compares the beginning alone, so the program may add detail after the message.
        QVERIFY2(run.errText().startsWith("veyra-cli: " + message), run.err.constData());
        QCOMPARE(run.out, QByteArray());
        return;
    }
    // The output shows the program's own spelling of the values: krb is printed as KRB, backup as
    // BACK UP and single as Single.
    QCOMPARE(run.out,
             QByteArray("Settings written:\nInverter      GOODWE HV\nBattery type  KRB\nModules       7\n"
                        "Grid          BACK UP\nPhase         Single\n"));
    // The BMU holds the settings written: the next status reads them back.
    const CliRun status = runCli(gateway(sim.port()) + QStringList{"--json", "status"});
    QCOMPARE(status.exitCode, 0);
    const QJsonObject json = QJsonDocument::fromJson(status.out).object();
    // The parentheses around both lists are required: the preprocessor does not treat braces as
    // grouping and would split the macro's arguments at the commas inside them.
    QCOMPARE((QStringList{json.value("inverter").toString(), json.value("battery_type").toString(),
                          json.value("grid").toString(), json.value("phase").toString()}),
             (QStringList{"GOODWE HV", "KRB", StatusTexts::BackUp, StatusTexts::SinglePhase}));
    QCOMPARE(json.value("modules").toInt(), 7);
}

// ---------------------------------------------------------------- watch

void TestCliE2e::watchRowsToCsv()
{
    // The second refresh loses its first main-information reply: no row for it, a line on stderr.
    const QStringList simOptions{"--profile", "lv-pnc", "--freeze", "--drop-reply", "010300000066:2"};
    Simulator sim;
    QVERIFY(sim.start(simOptions));
    const SystemState expected = SystemState::fromMainInformation(mainInformation(simOptions));
    QTemporaryDir dir;
    const QString out = dir.filePath("watch.csv");
    // One second early because the times in the file may carry whole seconds only. A row made at
    // 10:00:05.7 and written as 10:00:05 would otherwise lie before a start taken at 10:00:05.6.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const CliRun run =
        runCli(gateway(sim.port()) + QStringList{"watch", "--interval", "0.5", "--count", "3", "--out", out});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    // stderr is compared as a whole, so the two good refreshes must not print anything there.
    QCOMPARE(
        run.err,
        QByteArray("veyra-cli: refresh: The main information was not received completely. Please refresh "
                   "again. (no row written)\n"));

    const WorkbookReadResult read = readWorkbook(out);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(
        read.rows.value(0),
        (QStringList{"time", "soc_percent", "voltage_v", "current_a", "power_w", "cell_voltage_max_v",
                     "cell_voltage_min_v", "cell_temperature_max_c", "cell_temperature_min_c", "warnings"}));
    // The header and two data rows: three refreshes were asked for and the second one gave no row.
    QCOMPARE(read.rows.size(), 3);
    QDateTime previous = before;
    for (const QStringList& row : read.rows.mid(1)) {
        const QDateTime time = QDateTime::fromString(row.value(0), Qt::ISODate);
        // Each row may not be earlier than the one before it nor later than now. Equal times are
        // allowed, since two refreshes half a second apart can fall into the same second.
        QVERIFY2(time.isValid() && time >= previous && time <= QDateTime::currentDateTime(),
                 qPrintable(row.value(0)));
        previous = time;
        // The numbers read back exactly; no warnings stand.
        QCOMPARE(row.size(), 10);
        // Columns 1 to 8 hold the numbers; column 0 is the time and column 9 the warnings, which
        // are checked on their own.
        QList<double> values;
        for (const QString& cell : row.mid(1, 8))
            values << cell.toDouble();
        // An exact comparison of doubles, so the file has to carry enough digits for each number
        // to survive the way to text and back.
        QCOMPARE(values,
                 (QList<double>{double(expected.socPercent), expected.voltageV, expected.currentA,
                                expected.powerW, expected.cellVoltageMaxV, expected.cellVoltageMinV,
                                double(expected.cellTemperatureMaxC), double(expected.cellTemperatureMinC)}));
        QCOMPARE(row.at(9), QString());
    }
}

// watch goes on through a lost connection (a line on stderr for the gap), says so when no refresh
// ever succeeded, continues only a file of its own rows and never glues a row onto one cut off.
void TestCliE2e::watchGapsAndFiles()
{
    QTemporaryDir dir;
    {
        // Three replies a Refresh: the connection closes in the third, the link reconnects by itself.
        Simulator sim;
        QVERIFY(sim.start({"--profile", "lv-pnc", "--freeze", "--disconnect-after", "7"}));
        const QString out = dir.filePath("gap.csv");
        const CliRun run = runCli(gateway(sim.port()) +
                                  QStringList{"watch", "--interval", "0.5", "--count", "5", "--out", out});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(run.errText().contains(QStringLiteral("was lost at")), run.err.constData());
        QVERIFY2(run.errText().contains(QStringLiteral("again at")), run.err.constData());
        const WorkbookReadResult read = readWorkbook(out);
        QVERIFY2(read.ok() && read.rows.size() >= 4, run.err.constData()); // the header and 3 rows or more
    }
    {
        // Every read refused: no row at all is a failure, not a success.
        Simulator sim;
        QVERIFY(sim.start({"--profile", "lv-pnc", "--freeze", "--refuse", "0103:2"}));
        const CliRun run = runCli(gateway(sim.port()) + QStringList{"watch", "--interval", "0.5", "--count", "2"});
        QCOMPARE(run.exitCode, 4);
        QVERIFY2(run.errText().contains(QStringLiteral("no row was written")), run.err.constData());
    }
    Simulator sim;
    QVERIFY(sim.start({"--profile", "lv-pnc", "--freeze"}));
    const QStringList once{"watch", "--interval", "0.5", "--count", "1", "--out"};
    {
        // Another file's rows are not continued.
        const QString other = dir.filePath("other.csv");
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("name,value\r\na,1\r\n");
        file.close();
        const CliRun run = runCli(gateway(sim.port()) + once + QStringList{other});
        QCOMPARE(run.exitCode, 5);
        QVERIFY2(run.errText().contains(QStringLiteral("is not the header of watch's rows")), run.err.constData());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("name,value\r\na,1\r\n"));
    }
    {
        // A row cut off by a crash keeps its line; the new row starts on the next.
        const QString cut = dir.filePath("cut.csv");
        QVERIFY(runCli(gateway(sim.port()) + once + QStringList{cut}).exitCode == 0);
        QFile file(cut);
        QVERIFY(file.open(QIODevice::Append));
        file.write("2026-12-14T18:40:37+00:00,67,528.7");
        file.close();
        const CliRun run = runCli(gateway(sim.port()) + once + QStringList{cut});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const WorkbookReadResult read = readWorkbook(cut);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.rows.size(), 4);
        QCOMPARE(read.rows.at(2).value(2), QStringLiteral("528.7"));
        QVERIFY(QDateTime::fromString(read.rows.at(3).value(0), Qt::ISODate).isValid());
    }
}

// ---------------------------------------------------------------- failures of the link

void TestCliE2e::failuresOfTheLink_data()
{
    QTest::addColumn<QStringList>("simOptions"); // empty: nothing listens on the port
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QStringList status{"status"};
    // Exit code 3 means that there is no connection, at the start or later; a gateway that keeps
    // the connection but gives no answer leads to 4 in the rows below.
    QTest::newRow("nothing listens") << QStringList{} << status << 3 << "cannot connect to 127.0.0.1:";
    QTest::newRow("silent gateway: status")
        << QStringList{"--drop", "1"} << status << 4 << "refresh: no answer";
    // The history command refreshes the main information first, so a silent gateway fails there
    // and the message names the refresh, not the log.
    QTest::newRow("silent gateway: history")
        << QStringList{"--drop", "1"} << QStringList{"history", "--source", "bmu", "--count", "5"} << 4
        << "refresh: no answer";
    QTest::newRow("gateway closes during the refresh")
        << QStringList{"--disconnect-after", "2"} << status << 3 << "refresh: the connection to 127.0.0.1:";
    // The configuration read-back, the third frame, closes the connection before the BMS read.
    QTest::newRow("gateway closes before the BMS read")
        << QStringList{"--disconnect-after", "3"} << QStringList{"bms"} << 3
        << "BMS1: the connection to 127.0.0.1:";
}

void TestCliE2e::failuresOfTheLink()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // Declared outside the branch so that a started simulator lives until the program has run. It
    // is simply not started in the row where nothing listens.
    Simulator sim;
    quint16 port = 0;
    if (simOptions.isEmpty()) {
        // Listening without naming a port makes the system pick a free one. After close() nothing
        // answers on it, which gives a port that refuses connections without fixing a number.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        port = server.serverPort();
        server.close();
    } else {
        QVERIFY(sim.start(simOptions + QStringList{"--freeze"}));
        port = sim.port();
    }
    const CliRun run = runCli(gateway(port) + command);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errText().startsWith("veyra-cli: " + message), run.err.constData());
    // A failed command may not leave half a result on stdout, where a script would take it for an
    // answer.
    QCOMPARE(run.out, QByteArray());
}

// ---------------------------------------------------------------- an independent peer

void TestCliE2e::independentModbusPeer()
{
    if (!pymodbusAvailable())
        QSKIP("python3-pymodbus cannot be imported; install it with scripts/deps.sh");
    const QStringList simOptions{"--profile", "hv-krc", "--freeze"};
    // 45 is no multiple of the 20 records in a block, so the read takes three blocks, 60 records,
    // and has to cut the last one short.
    constexpr int Records = 45;
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("registers.json"), Simulator::dump(simOptions)));
    QByteArray log;
    // With 20 more than asked for, the peer's log has 65 records and so covers the whole of the
    // third block, not just the 45 that end up in the file.
    for (const QByteArray& record : Simulator::historyLog(simOptions, 0, Records + 20))
        log += record.toHex() + '\n';
    QVERIFY(writeFile(dir.filePath("bmu-log.txt"), log));

    QProcess peer;
    // The peer serves the simulator's registers and log through another Modbus implementation, so
    // an error shared by the program and the simulator in the protocol itself can show here. It
    // prints its port as the first line.
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(VEYRA_SOURCE_DIR "/tests/peers/pymodbus_gateway.py"),
                dir.filePath("registers.json"), dir.filePath("bmu-log.txt")});
    QVERIFY(peer.waitForStarted(5000));
    // Python and pymodbus start slowly on a loaded machine: up to 30 s for the port line.
    for (int i = 0; i < 300 && !peer.canReadLine(); ++i)
        peer.waitForReadyRead(100);
    // An empty or unreadable line converts to 0, which the next check reports together with the
    // peer's stderr.
    const quint16 port = peer.readLine().trimmed().toUShort();
    QVERIFY2(port > 0, peer.readAllStandardError().constData());

    const CliRun status = runCli(gateway(port) + QStringList{"--json", "status"});
    const CliRun history =
        runCli(gateway(port) + QStringList{"history", "--source", "bmu", "--count", QString::number(Records),
                                           "--out", dir.filePath("peer.csv")});
    // Stopped before the comparisons: a failing QCOMPARE leaves the function at once and would
    // skip this.
    peer.kill();
    peer.waitForFinished(2000);

    QCOMPARE(status.exitCode, 0);
    QJsonObject expected = SystemState::fromMainInformation(mainInformation(simOptions)).toJson();
    expected.insert("configuration_read", true);
    QCOMPARE(QJsonDocument::fromJson(status.out).object(), expected);
    QCOMPARE(history.exitCode, 0);
    QCOMPARE(fileRows(dir.filePath("peer.csv")), expectedHistory(simOptions, 0, Records));
}

// ---------------------------------------------------------------- history

void TestCliE2e::history_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("rows");        // of the records asked for, in the file
    QTest::addColumn<QString>("message"); // stderr, after the progress lines

    const QStringList hv{"--profile", "hv-kra"};
    const QStringList lv{"--profile", "lv-pna"};
    // Only the first 25 of the two blocks' 40 records are written.
    QTest::newRow("BMU log to .csv") << hv << "bmu" << 25 << "log.csv" << 0 << 25 << QString();
    QTest::newRow("BMS log to .tsv") << lv << "bms2" << 20 << "log.tsv" << 0 << 20 << QString();
    // The second chunk of block 2 is never answered: block 1 is kept, the read says where it stopped.
    QTest::newRow("block 2 lost") << hv + QStringList{"--drop-reply", "010305A8:7"} << "bmu" << 40
                                  << "log.csv" << 4 << 20
                                  << QString::fromLatin1(HistoryTexts::ReadStopped).arg(2).arg(2).arg(20);
    // An empty log is the BMU's whole answer: a file with the header alone, a note on stderr.
    QTest::newRow("empty log") << lv + QStringList{"--empty-log", "2"} << "bms2" << 20 << "log.csv" << 0 << 0
                               << QString::fromLatin1(HistoryTexts::SourceEmpty).arg("BMS2");
    // The system has a single BMS, so the source is refused as a wrong argument. The row count of
    // -1 stands for no file at all, as opposed to 0 for a file with just the header.
    QTest::newRow("no such module") << hv << "bms2" << 20 << "log.csv" << 2 << -1
                                    << "--source: bms2 is not in this system, which has 1 BMS (bms1 to bms1)";
}

void TestCliE2e::history()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QString, source);
    QFETCH(int, count);
    QFETCH(QString, file);
    QFETCH(int, exitCode);
    QFETCH(int, rows);
    QFETCH(QString, message);

    simOptions << "--freeze";
    Simulator sim;
    QVERIFY(sim.start(simOptions));
    QTemporaryDir dir;
    const QString out = dir.filePath(file);
    const CliRun run = runCli(gateway(sim.port()) + QStringList{"history", "--source", source, "--count",
                                                                QString::number(count), "--out", out});
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QByteArray());
    // Searched anywhere in stderr, since progress lines may come first. The line break after the
    // message makes sure that it is complete.
    if (!message.isEmpty())
        QVERIFY2(run.errText().contains("veyra-cli: " + message + "\n"), run.err.constData());
    // Must come before the file is read: in these rows the program may not have created one.
    if (rows < 0) {
        QVERIFY(!QFileInfo::exists(out));
        return;
    }
    const WorkbookReadResult read = readWorkbook(out);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.rows.value(0), (QStringList{"Date&Time", "Code", "Description", "Log Data"}));
    // "bmu" becomes 0, and for a BMS the digits after the first three letters are the number:
    // "bms2" becomes 2. This is the numbering expectedHistory takes.
    const int module = source == "bmu" ? 0 : source.mid(3).toInt();
    // The expected rows are made for the number of records that should have been kept, not the
    // number asked for: the read that loses block 2 asks for 40 and has to leave the first 20.
    QCOMPARE(read.rows.mid(1), expectedHistory(simOptions, module, rows));
}

void TestCliE2e::historyUnderFaults_data()
{
    // Added to the simulator's options; the table has no expected outcome because
    // historyUnderFaults accepts a full read as well as a correctly reported failure.
    QTest::addColumn<QStringList>("faults");

    QTest::newRow("split replies") << QStringList{"--split", "--seed", "3"};
    QTest::newRow("stray bytes") << QStringList{"--stray", "0.3", "--seed", "4"};
    QTest::newRow("doubled replies") << QStringList{"--double"};
    QTest::newRow("corrupt replies") << QStringList{"--corrupt", "0.05", "--seed", "5"};
}

// Whatever the link does, every row written is the right one, and only whole blocks are written: all
// the records with exit 0, or the blocks before the one that failed with exit 4 and the reason.
void TestCliE2e::historyUnderFaults()
{
    QFETCH(QStringList, faults);

    constexpr int Count = 40;
    const QStringList profile{"--profile", "hv-kra", "--freeze"};
    Simulator sim;
    QVERIFY(sim.start(profile + faults));
    QTemporaryDir dir;
    const QString out = dir.filePath("log.csv");
    const CliRun run = runCli(gateway(sim.port()) + QStringList{"history", "--source", "bmu", "--count",
                                                                QString::number(Count), "--out", out});
    // --seed also seeds the log: the records come from the same options.
    const QList<QStringList> expected = expectedHistory(profile + faults, 0, Count);
    if (run.exitCode == 0) {
        QCOMPARE(fileRows(out), expected);
        return;
    }
    QCOMPARE(run.exitCode, 4);
    if (!QFileInfo::exists(out)) { // the refresh before the read failed
        QVERIFY2(run.errText().contains("veyra-cli: refresh: "), run.err.constData());
        return;
    }
    const QList<QStringList> rows = fileRows(out);
    // With 40 records asked for and blocks of 20, a failed read can leave 0 or 20 rows.
    QVERIFY2(rows.size() % HistoryTexts::RecordsPerBlock == 0 && rows.size() < Count, run.err.constData());
    // The rows kept must be the start of the log in its order, so a lost block may not be skipped
    // and a doubled one may not appear twice.
    QCOMPARE(rows, expected.mid(0, rows.size()));
    QVERIFY2(run.errText().contains("Reading historical data stopped: block"), run.err.constData());
}

void TestCliE2e::historyInterruptedKeepsWholeBlocks()
{
    constexpr int Count = 200; // ten blocks: the progress shows after each
    const QStringList profile{"--profile", "lv-pnb", "--freeze"};
    Simulator sim;
    QVERIFY(sim.start(profile));
    QTemporaryDir dir;
    const QString out = dir.filePath("log.tsv");
    QProcess process;
    // Not runCli, which would return only after the end: the signal has to arrive in the middle of
    // the read.
    startCli(process, gateway(sim.port()) + QStringList{"history", "--source", "bmu", "--count",
                                                        QString::number(Count), "--out", out});
    QByteArray err;
    // 10% is the first of the ten blocks. Waiting for it ensures that there is at least one whole
    // block to keep when the signal comes.
    QVERIFY2(waitForStderr(process, "Reading history 10%", err), err.constData());
    ::kill(pid_t(process.processId()), SIGINT);
    CliRun run = finish(process);
    // finish() returns just the stderr not read yet; putting the earlier part in front restores
    // the full text in order.
    run.err.prepend(err);

    // 130 is the shell's convention for an end by SIGINT, 128 + 2. As finish() accepts normal
    // exits only, the program has to catch the signal and return this code itself.
    QCOMPARE(run.exitCode, 130);
    QVERIFY2(run.errText().contains("veyra-cli: interrupted: stopping after the block being read\n"),
             run.err.constData());
    const QList<QStringList> rows = fileRows(out);
    // How many blocks were read before the signal took effect depends on the machine, so the test
    // takes whatever number of whole blocks is there, from 20 rows up to 180.
    QVERIFY2(!rows.isEmpty() && rows.size() % HistoryTexts::RecordsPerBlock == 0 && rows.size() < Count,
             run.err.constData());
    // The expected log is cut to the rows found; with 40 rows the closing message checked next has
    // to say 40 records of 2 whole blocks.
    QCOMPARE(rows, expectedHistory(profile, 0, rows.size()));
    QVERIFY(run.errText().contains(QStringLiteral("interrupted: %1 records of %2 whole blocks kept")
                                       .arg(rows.size())
                                       .arg(rows.size() / HistoryTexts::RecordsPerBlock)));
}

// The gateway closes the connection in the middle of a long read: the whole blocks read before it are
// written (the BMU has moved past them and cannot give them again), then the exit says the connection.
void TestCliE2e::historyConnectionLostKeepsWholeBlocks()
{
    constexpr int Count = 200; // ten blocks
    const QStringList profile{"--profile", "lv-pnb", "--freeze"};
    Simulator sim;
    // The Refresh takes three replies, each block about eight: the connection ends a few blocks in.
    QVERIFY(sim.start(profile + QStringList{"--disconnect-after", "40"}));
    QTemporaryDir dir;
    const QString out = dir.filePath("log.tsv");
    const CliRun run = runCli(gateway(sim.port()) + QStringList{"history", "--source", "bmu", "--count",
                                                                QString::number(Count), "--out", out});
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.errText().contains("history: the connection to"), run.err.constData());
    const QList<QStringList> rows = fileRows(out);
    QVERIFY2(!rows.isEmpty() && rows.size() % HistoryTexts::RecordsPerBlock == 0 && rows.size() < Count,
             run.err.constData());
    QCOMPARE(rows, expectedHistory(profile, 0, rows.size()));
    QVERIFY2(run.errText().contains(QStringLiteral("%1 records of %2 whole blocks kept")
                                        .arg(rows.size())
                                        .arg(rows.size() / HistoryTexts::RecordsPerBlock)),
             run.err.constData());
}

// ---------------------------------------------------------------- update

void TestCliE2e::update_data()
{
    QTest::addColumn<QString>("kind");        // firmware or table
    QTest::addColumn<QString>("namePattern"); // @ becomes the content's CRC text
    QTest::addColumn<QByteArray>("content");  // the file's bytes
    QTest::addColumn<QByteArray>("sent");     // what the simulator must hold afterwards; empty: nothing sent
    QTest::addColumn<QString>("savedName");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // stdout on success, the message on stderr otherwise

    // hv-kra: platform P3, battery type KRA, the BMU runs section B, its BMS section A.
    const QByteArray image = imageBytes(1000);
    const QByteArray wholePackets = imageBytes(1280); // the last packet is empty
    const QByteArray table = imageBytes(ParameterTable::TableBytes);
    const QString bmsLoaded =
        QStringList{UpdateTexts::BmsLoaded, UpdateTexts::BmsKeepPowered, UpdateTexts::BmsTakesLong}.join(
            '\n');

    // The bytes of the file and the bytes the simulator must have received are the same here,
    // since firmware is sent as it stands in the file.
    QTest::newRow("BMU firmware") << "firmware"
                                  << "BMU-P3-3.13-A-@.bin" << image << image << "bmu-firmware.bin" << 0
                                  << UpdateTexts::UpdateSuccessful + "\n";
    QTest::newRow("BMS firmware of whole packets") << "firmware"
                                                   << "BMS-P3-2.7-B-@.bin" << wholePackets << wholePackets
                                                   << "bms-firmware.bin" << 0 << bmsLoaded + "\n";
    // The file holds the table in its encoded form, while the simulator must end up with the plain
    // table, so the two columns differ and the row checks the decoding too.
    QTest::newRow("parameter table") << "table"
                                     << "KRA-TAB-2-3.13.bin" << ParameterTable::encodeFile(table) << table
                                     << "parameter-table.bin" << 0
                                     << UpdateTexts::TableTransferred + "\n" + UpdateTexts::TableWait + "\n";

    // Refused before anything is sent.
    QTest::newRow("CRC does not match")
        << "firmware"
        << "BMU-P3-3.13-A-0000.bin" << image << QByteArray() << "" << 5 << UpdateTexts::ImageIncomplete;
    // The rest of the name fits the system and its CRC text is right, so nothing but the version
    // can be the reason for the refusal.
    QTest::newRow("version above 255")
        << "firmware"
        << "BMU-P3-256.1-A-@.bin" << image << QByteArray() << "" << 2
        << UpdateTexts::VersionTooLarge.arg("BMU-P3-256.1-A-" + Firmware::nameCrcText(image) + ".bin")
               .arg(256)
               .arg(1);
    QTest::newRow("not an image name") << "firmware"
                                       << "bmu-update.bin" << image << QByteArray() << "" << 2
                                       << "bmu-update.bin is not named as a firmware image";
    QTest::newRow("image for the other platform")
        << "firmware"
        << "BMU-P2-3.13-A-@.bin" << image << QByteArray() << "" << 2
        << "BMU-P2-3.13-A-" + Firmware::nameCrcText(image) +
               ".bin is an image for the platform P2, but this KRA system "
               "takes P3 images";
    QTest::newRow("image for the running section")
        << "firmware"
        << "BMU-P3-3.13-B-@.bin" << image << QByteArray() << "" << 2
        << "BMU-P3-3.13-B-" + Firmware::nameCrcText(image) +
               ".bin is built for section B, which the BMU runs now";
    // One byte under the minimum, which tests the limit exactly. The encoding itself is intact, so
    // the length has to be what is reported.
    QTest::newRow("table too short")
        << "table"
        << "KRA-TAB-2-3.13.bin" << ParameterTable::encodeFile(table.left(ParameterTable::MinimumBytes - 1))
        << QByteArray() << "" << 5
        << UpdateTexts::TableTooShort.arg(ParameterTable::MinimumBytes - 1).arg(ParameterTable::MinimumBytes);
    QByteArray destroyed = ParameterTable::encodeFile(table);
    // The damage is done to the decoded text and the result is encoded again below. The file thus
    // remains valid Base64, and the fault has to be found in the content.
    destroyed = QByteArray::fromBase64(destroyed);
    // The replacement depends on the old value so that the byte is sure to change: a '0' becomes
    // '1', anything else becomes '0'.
    destroyed[10] = destroyed.at(10) == '0' ? '1' : '0';
    QTest::newRow("table destroyed") << "table"
                                     << "KRA-TAB-2-3.13.bin" << destroyed.toBase64() << QByteArray() << ""
                                     << 5 << UpdateTexts::TableDestroyed;
    QTest::newRow("table of another battery type")
        << "table"
        << "KRB-TAB-1-3.13.bin" << ParameterTable::encodeFile(table) << QByteArray() << "" << 2
        << "KRB-TAB-1-3.13.bin is a parameter table for KRB, but this "
           "system is KRA: nothing was sent";
}

void TestCliE2e::update()
{
    QFETCH(QString, kind);
    QFETCH(QString, namePattern);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, sent);
    QFETCH(QString, savedName);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QTemporaryDir dir;
    const QString saved = dir.filePath("saved");
    Simulator sim;
    // --save-transfers makes the simulator store what it received under `saved`, for the
    // comparison with the file; --verbose is for simulatorSawWrite.
    QVERIFY(sim.start({"--profile", "hv-kra", "--freeze", "--verbose", "--save-transfers", saved}));
    // Only firmware names carry the CRC of the content. Table names have no @, so the empty array
    // passed for them is of no consequence.
    const QString file = dir.filePath(imageName(namePattern, kind == "firmware" ? content : QByteArray()));
    QVERIFY(writeFile(file, content));

    const CliRun run = runCli(gateway(sim.port()) + QStringList{"update", kind, file});
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QCOMPARE(QString::fromUtf8(run.out), output);
        // A transfer that was not saved reads as an empty array and fails, because `sent` is
        // filled in each row that expects success.
        QCOMPARE(readFile(QDir(saved).filePath(savedName)), sent);
        return;
    }
    QVERIFY2(run.errText().startsWith("veyra-cli: " + output), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    // The refusal has to come before the first write, so the log may not even show the start of a
    // transfer.
    QVERIFY(!simulatorSawWrite(sim));
    QVERIFY(QDir(saved).isEmpty());
}

void TestCliE2e::updateUnderFaults_data()
{
    QTest::addColumn<QStringList>("faults");

    QTest::newRow("split and stray") << QStringList{"--split", "--stray", "0.2", "--seed", "7"};
    QTest::newRow("doubled replies") << QStringList{"--double"};
    QTest::newRow("corrupt replies") << QStringList{"--corrupt", "0.05", "--seed", "8"};
    // The acknowledgement of packet 3 is lost: the packet goes again.
    QTest::newRow("lost acknowledgement") << QStringList{"--drop-reply", "011006470043:3"};
}

// The image the simulator saved is the file byte for byte, or the transfer failed and says so.
void TestCliE2e::updateUnderFaults()
{
    QFETCH(QStringList, faults);

    QTemporaryDir dir;
    const QString saved = dir.filePath("saved");
    Simulator sim;
    QVERIFY(sim.start(QStringList{"--profile", "lv-pnc", "--freeze", "--save-transfers", saved} + faults));
    // Sized so that the transfer has well over three packets, which the lost acknowledgement of
    // packet 3 needs.
    const QByteArray image = imageBytes(3000);
    const QString file = dir.filePath(imageName("BMS-P2-1.19-B-@.bin", image)); // lv-pnc runs BMS section A
    QVERIFY(writeFile(file, image));

    const CliRun run = runCli(gateway(sim.port()) + QStringList{"update", "firmware", file});
    const QString savedFile = QDir(saved).filePath("bms-firmware.bin");
    // Either result is accepted, as the faults may or may not break the transfer. What the test
    // rules out is success reported for an image that did not arrive intact.
    if (run.exitCode == 0) {
        QCOMPARE(readFile(savedFile), image);
        QVERIFY(run.out.startsWith(UpdateTexts::BmsLoaded.toUtf8()));
        return;
    }
    QCOMPARE(run.exitCode, 4);
    // The program may report a failure although the device got everything, for instance when the
    // last answer is lost. A saved file is therefore allowed, but only with the right content.
    QVERIFY(!QFileInfo::exists(savedFile) || readFile(savedFile) == image);
    // The last entry covers a refresh that fails before the transfer begins; the others are the
    // ways the transfer itself may end.
    const QStringList failures{UpdateTexts::NoResponse, UpdateTexts::TransferError,
                               UpdateTexts::UpdateFailure, QStringLiteral("refresh: ")};
    QVERIFY2(std::any_of(failures.begin(), failures.end(),
                         [&](const QString& text) { return run.errText().contains("veyra-cli: " + text); }),
             run.err.constData());
}

void TestCliE2e::updateInterrupted()
{
    QTemporaryDir dir;
    const QString saved = dir.filePath("saved");
    Simulator sim;
    // 400 packets, each answered 20 ms late: Ctrl-C comes long before the end.
    QVERIFY(sim.start({"--profile", "hv-kra", "--freeze", "--latency", "20", "--save-transfers", saved}));
    // Built from the packet size so that the packet count stays 400 if that size changes. At 20 ms
    // for each answer the transfer takes at least 8 s, and the 10% awaited below is reached after
    // about 40 packets.
    const QByteArray image = imageBytes(400 * Firmware::PacketBytes);
    const QString file = dir.filePath(imageName("BMS-P3-2.7-B-@.bin", image));
    QVERIFY(writeFile(file, image));

    QProcess process;
    startCli(process, gateway(sim.port()) + QStringList{"update", "firmware", file});
    QByteArray err;
    QVERIFY2(waitForStderr(process, "Sending firmware 10%", err), err.constData());
    ::kill(pid_t(process.processId()), SIGINT);
    CliRun run = finish(process);
    run.err.prepend(err);

    // An interrupted transfer counts as failed, unlike an interrupted history read, which exits
    // with 130 and keeps its whole blocks.
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.errText().contains("veyra-cli: cancelled: the transfer was stopped\n"), run.err.constData());
    // Shows that the signal stopped the transfer midway; a program that finished first and then
    // reported the cancellation would fail here.
    QVERIFY(!run.errText().contains("Sending firmware 100%"));
    // The simulator may not hold a saved image after a partial transfer.
    QVERIFY(!QFileInfo::exists(QDir(saved).filePath("bms-firmware.bin")));
}

// Runs the tests on a QCoreApplication, so this program needs no display or platform plugin
// either.
QTEST_GUILESS_MAIN(TestCliE2e)
#include "tst_cli_e2e.moc"
