// Figures of the real window, each printed as "BENCH <figure> <value>" lines for scripts/bench.sh:
//
//   bench_window startup [runs]          exec -> window shown, veyra against an empty QMainWindow
//   bench_window history [blocks]        history blocks decoded and shown, then the table exported
//   bench_window rows SOURCE COUNT       a log of the simulator as tab-separated rows (workbook input)
//   bench_window translate FILE bmu|bms [runs]
//                                        Translate From File of FILE; LibreOffice's conversion of it
//   bench_window idle [seconds]          CPU used while connected to the simulator and idle
//   bench_window legacy FILE [runs]      a legacy workbook read through its reader process, against the
//                                        reader alone (FreeXL reading every cell, writing to /dev/null)
//
// The window runs offscreen in a working folder whose settings point at 127.0.0.1 only.

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/history/records.h"
#include "core/history/tablecolumns.h"
#include "core/history/tableexport.h"
#include "core/platform/workbook/workbook.h"
#include "gui/mainwindow.h"
#include "gui/support/exporttable.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"

// Drives the real main window, or separate start-up programs, through one workload per run and
// prints timings as figures. main picks the mode; the window modes first enter a temporary working
// folder holding a settings file, then build the window, find its widgets by object name and act
// on them as a user would. Events are pumped by hand between steps so that layout and painting
// fall inside the measured time. Repeated timings are collected in vectors and reduced to medians,
// and a failed step ends the mode with exit code 2.
extern char** environ;

namespace {

// Returns the exit code so that a mode can leave with `return fail(...)`. The text goes to stderr,
// which keeps stdout to figures or rows; figures printed before the failure stay printed.
int fail(const char* what)
{
    std::fprintf(stderr, "bench_window: %s\n", what);
    return 2;
}

void figure(const char* name, double value)
{
    std::printf("BENCH %s %.4f\n", name, value);
    // Flushed per line, because stdout is block-buffered when it is a pipe and a later crash would
    // lose the figures.
    std::fflush(stdout);
}

// Takes the vector by value, so the sort leaves the caller's run order alone. An even count
// averages the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. An
// empty vector gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double nowMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// CPU time of the whole process, all its threads included; time spent asleep or in child processes
// does not count.
double cpuMs()
{
    return nowMs(CLOCK_PROCESS_CPUTIME_ID);
}

// The monotonic clock is not moved by changes to the system time, so differences between two calls
// are usable. A single value has no meaning of its own.
double wallMs()
{
    return nowMs(CLOCK_MONOTONIC);
}

// Runs the event loop until `done` holds or `timeoutMs` pass.
template <class Condition> bool waitFor(Condition done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before events are handled and once more on return, so one that
    // becomes true during the last pass still counts. The time limit is checked only between
    // passes; a slow event handler can overrun it.
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Every pending event handled, paints included.
void settle()
{
    // Handling one event can post others, such as a layout request that leads to a paint, so
    // further passes pick those up. The fixed count keeps the loop finite even if events keep
    // coming.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A working folder with Data/veyra.ini pointing the gateway at 127.0.0.1:`port`.
bool enterWorkingFolder(const QTemporaryDir& dir, const QByteArray& port)
{
    QDir(dir.path()).mkpath(QStringLiteral("Data"));
    QFile ini(dir.filePath(QStringLiteral("Data/veyra.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write("[gateway]\nhost=127.0.0.1\nport=" + port + "\n[update]\nhost=127.0.0.1\n");
    ini.close();
    return QDir::setCurrent(dir.path());
}

// Shared by the history, rows and idle modes, so they all use the same simulator profile and seed.
QStringList simulatorOptions()
{
    return {QStringLiteral("--profile"), QStringLiteral("hv-kra"), QStringLiteral("--seed"),
            QStringLiteral("7")};
}

// Climbs the parents from `inside` until it meets a widget that is itself a page of `tabs`;
// indexOf() knows only the pages, not what is nested in them. Returns null when `inside` does not
// lie in these tabs.
QWidget* pageOf(QTabWidget* tabs, QWidget* inside)
{
    QWidget* page = inside;
    while (page && tabs->indexOf(page) < 0)
        page = page->parentWidget();
    return page;
}

// ---------------------------------------------------------------- start-up

// Starts `program`, returns the milliseconds until its first line and that line.
double timeToFirstLine(const QByteArray& program, QByteArray& line)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes stdout, and the read end, which only the parent
    // uses, is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // posix_spawn wants an argument array of non-const pointers; the null entry ends the array.
    char* argv[] = {const_cast<char*>(program.constData()), nullptr};
    pid_t pid = 0;
    // Taken before the spawn, so process creation, loading and linking are all part of the
    // start-up time.
    const double start = wallMs();
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end: as long as it is open, read() below never
    // sees the end of the output, and a child that dies silently would hang the loop.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    line.clear();
    char c = 0;
    double elapsed = -1;
    // Reading byte by byte lets the clock stop at the newline itself. If the output ends first,
    // the loop leaves `elapsed` at -1.
    while (read(fds[0], &c, 1) == 1) {
        if (c == '\n') {
            elapsed = wallMs() - start;
            break;
        }
        line.append(c);
    }
    close(fds[0]);
    int status = 0;
    // Waits until the child has gone, which also reaps it, so one run cannot overlap the next. The
    // program therefore has to exit by itself after reporting its window.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// Each program must print a line of the form "shown <number>"; the number is its peak memory in
// KiB. A single failed start ends the mode, so the medians never mix in a -1.
int startup(int runs)
{
    QTemporaryDir dir;
    if (!enterWorkingFolder(dir, "1"))
        return fail("cannot write the settings");
    // The current directory is now the temporary folder, so the two programs are addressed by the
    // absolute path of this executable's folder.
    const QString here = QCoreApplication::applicationDirPath();
    const QByteArray programs[2] = {QFile::encodeName(here + QStringLiteral("/bench_startup_veyra")),
                                    QFile::encodeName(here + QStringLiteral("/bench_startup_empty"))};
    std::vector<double> ms[2];
    std::vector<double> peakMb[2];
    // One unmeasured start of each, then alternating runs, so that both meet the same caches.
    for (int run = -1; run < runs; ++run) {
        for (int p = 0; p < 2; ++p) {
            QByteArray line;
            const double elapsed = timeToFirstLine(programs[p], line);
            if (elapsed < 0 || !line.startsWith("shown "))
                return fail("a start-up program did not report its window");
            if (run < 0)
                continue;
            ms[p].push_back(elapsed);
            // Skips the six characters of "shown " and converts to MB: "shown 204800" gives 204800
            // / 1024 = 200.
            peakMb[p].push_back(line.mid(6).toDouble() / 1024.0);
        }
    }
    figure("startup_veyra_ms", median(ms[0]));
    figure("startup_empty_ms", median(ms[1]));
    // A ratio of the two medians, not a median of per-run ratios: 300 ms against 100 ms gives 3.
    figure("startup_ratio", median(ms[0]) / median(ms[1]));
    figure("startup_veyra_peak_mb", median(peakMb[0]));
    figure("startup_empty_peak_mb", median(peakMb[1]));
    figure("startup_peak_diff_mb", median(peakMb[0]) - median(peakMb[1]));
    return 0;
}

// ---------------------------------------------------------------- history and export

int history(int blocks)
{
    const QList<QByteArray> log =
        Simulator::historyLog(simulatorOptions(), 0, blocks * HistoryRecord::PerBlock, 120000);
    if (log.size() != blocks * HistoryRecord::PerBlock)
        return fail("the simulator did not dump its log");
    QTemporaryDir dir;
    if (!enterWorkingFolder(dir, "1"))
        return fail("cannot write the settings");

    // Set before the window is built, since nobody can answer a message box offscreen and an
    // unanswered one would stall the run.
    MessageBox::setAutoAnswer(QMessageBox::No);
    MainWindow w;
    w.show();
    MainWindowProbe probe(&w);
    // A high-voltage system's serial, as a connected window would show it.
    w.findChild<QLabel*>(QStringLiteral("label_SN"))->setText(QStringLiteral("P03E0102A2300001"));
    auto* table = w.findChild<QTableWidget*>(QStringLiteral("tableWidget_HistoryInfo_BMU"));
    auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    // Only a visible page is laid out and painted. With another tab in front, the step time below
    // would miss most of the table's cost.
    tabs->setCurrentWidget(pageOf(tabs, table));
    settle();

    std::vector<double> decodeMs;
    std::vector<double> stepMs;
    const double wallStart = wallMs();
    for (int b = 0; b < blocks; ++b) {
        QByteArray block;
        // Block b is made of records b * PerBlock up to (b + 1) * PerBlock - 1, joined in log
        // order. Joining happens before the clock starts.
        for (int r = 0; r < HistoryRecord::PerBlock; ++r)
            block += log.at(b * HistoryRecord::PerBlock + r);
        const double start = cpuMs();
        probe.showHistoryBlock(block);
        const double decoded = cpuMs();
        // What the window does before the next block arrives: lay out and paint the table.
        settle();
        decodeMs.push_back(decoded - start);
        // Measured from the same start as the decode time, so a step includes its decode: 2 ms to
        // decode and 5 ms to settle give a step of 7 ms.
        stepMs.push_back(cpuMs() - start);
    }
    const double wallTotal = wallMs() - wallStart;
    // Compares against the whole log, so a block that was dropped or shown only in part fails the
    // run instead of producing flattering times.
    if (table->rowCount() != log.size())
        return fail("the table does not hold every record");
    figure("history_block_decode_cpu_ms", median(decodeMs));
    figure("history_block_step_cpu_ms", median(stepMs));
    figure("history_block_step_cpu_max_ms", *std::max_element(stepMs.begin(), stepMs.end()));
    figure("history_blocks_wall_s", wallTotal / 1000.0);

    // Export of the table through the History tab's button against a raw write of the same bytes.
    auto* exportButton = w.findChild<QPushButton*>(QStringLiteral("pushButton_2"));
    const QString exported = dir.filePath(QStringLiteral("export.xls"));
    const QString raw = dir.filePath(QStringLiteral("raw.xls"));
    std::vector<double> exportMs;
    std::vector<double> rawMs;
    for (int run = 0; run < 7; ++run) {
        // Supplies the file name for the export that the click on the next lines starts; it is
        // given anew for each run.
        FileDialog::setNextFileName(exported);
        double start = wallMs();
        exportButton->click();
        // The export has to be finished when click() returns, because the file is read back right
        // after this.
        exportMs.push_back(wallMs() - start);
        QFile done(exported);
        if (!done.open(QIODevice::ReadOnly))
            return fail("the export wrote no file");
        const QByteArray bytes = done.readAll();
        QFile copy(raw);
        start = wallMs();
        // The timed part covers opening, writing and closing, but not the readAll() above. Nothing
        // forces the data to disk, so this is the cost of handing the bytes to the system.
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(bytes) != bytes.size())
            return fail("cannot write the raw copy");
        copy.close();
        rawMs.push_back(wallMs() - start);
        if (run == 0)
            figure("export_mb", bytes.size() / 1048576.0);
    }
    // Where the export's time goes: reading the table's texts, and writing them as GB2312 text.
    std::vector<double> contentMs;
    std::vector<double> writerMs;
    for (int run = 0; run < 7; ++run) {
        double start = wallMs();
        const TableContent content = tableContent(table);
        contentMs.push_back(wallMs() - start);
        QByteArray bytes;
        // Writing into memory leaves out the file system, so this time is the exporter's
        // formatting and encoding alone.
        QBuffer buffer(&bytes);
        start = wallMs();
        if (!TableExporter().write(&buffer, content))
            return fail("the exporter failed");
        writerMs.push_back(wallMs() - start);
    }
    // The export from the decoded records, as the History page holds them, against a raw write of the
    // same bytes made right after it, run by run: no table cell is read back. Its file must be the
    // window's, byte for byte.
    QList<HistoryRow> rows;
    rows.reserve(log.size());
    for (const QByteArray& record : log)
        rows.append(decodeBmuRecord(record, false)); // no system information yet: not high voltage
    const QString fromRecords = dir.filePath(QStringLiteral("records.xls"));
    const QString recordsRaw = dir.filePath(QStringLiteral("records-raw.xls"));
    std::vector<double> recordsMs;
    std::vector<double> recordsRawMs;
    for (int run = 0; run < 9; ++run) {
        double start = wallMs();
        TableExporter exporter;
        if (!exporter.write(fromRecords, TableColumns::History, rows))
            return fail("the export from records failed");
        recordsMs.push_back(wallMs() - start);
        QFile done(fromRecords);
        if (!done.open(QIODevice::ReadOnly))
            return fail("the export from records wrote no file");
        const QByteArray bytes = done.readAll();
        QFile copy(recordsRaw);
        start = wallMs();
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(bytes) != bytes.size())
            return fail("cannot write the raw copy");
        copy.close();
        recordsRawMs.push_back(wallMs() - start);
    }
    QFile windowFile(exported);
    QFile recordsFile(fromRecords);
    // Compares the files left by the last run of each kind. This ties the two timings together:
    // they are comparable only if both paths produce the same bytes.
    if (!windowFile.open(QIODevice::ReadOnly) || !recordsFile.open(QIODevice::ReadOnly) ||
        windowFile.readAll() != recordsFile.readAll())
        return fail("the export from records differs from the window's");
    figure("export_table_texts_ms", median(contentMs));
    figure("export_writer_ms", median(writerMs));
    figure("export_rows", table->rowCount());
    figure("export_ms", median(exportMs));
    figure("export_raw_ms", median(rawMs));
    figure("export_ratio", median(exportMs) / median(rawMs));
    figure("export_records_ms", median(recordsMs));
    figure("export_records_raw_ms", median(recordsRawMs));
    figure("export_records_ratio", median(recordsMs) / median(recordsRawMs));
    return 0;
}

// ---------------------------------------------------------------- translation

// Writes what an export of the log would hold: Date&Time, Code, Description, Log Data.
int rows(int source, int count)
{
    const QList<QByteArray> log = Simulator::historyLog(simulatorOptions(), source, count, 120000);
    if (log.size() != count)
        return fail("the simulator did not dump its log");
    QByteArray out;
    for (const QByteArray& record : log) {
        const QStringList fields =
            source == 0 ? decodeBmuRecord(record, true).fields() : decodeBmsRecord(record).fields();
        out += fields.join(QLatin1Char('\t')).toUtf8() + '\n';
    }
    std::fwrite(out.constData(), 1, out.size(), stdout);
    return 0;
}

// LibreOffice's headless conversion of `file` to csv, with a profile made beforehand.
double libreOfficeMs(const QString& file, const QString& profile, const QString& outDir)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return -1;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double start = wallMs();
    process.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + profile,
                            QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                            QStringLiteral("csv"), QStringLiteral("--outdir"), outDir, file});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return wallMs() - start;
}

// `bms` selects the table, the radio button and the label in the figure names, so results of both
// kinds can stand side by side. LibreOffice is optional: without it the mode still succeeds.
int translate(const QString& file, bool bms, int runs)
{
    const char* label = bms ? "bms" : "bmu";
    QTemporaryDir dir;
    if (!enterWorkingFolder(dir, "1"))
        return fail("cannot write the settings");
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    MainWindow w;
    w.show();
    auto* table = w.findChild<QTableWidget*>(bms ? QStringLiteral("tableWidget_Trans_BMS")
                                                 : QStringLiteral("table_Trans"));
    // The kind is chosen before the first click, since the same button serves both.
    w.findChild<QRadioButton*>(bms ? QStringLiteral("radioBtn_BMS") : QStringLiteral("radioBtn_BMU"))
        ->setChecked(true);
    // The page is disabled in the window; shown here so that the rows are laid out and painted.
    auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    auto* historyTabs = w.findChild<QTabWidget*>(QStringLiteral("tabWidget_History"));
    tabs->setCurrentWidget(pageOf(tabs, historyTabs));
    // The table sits in a tab widget nested in another, so both levels must be switched to its
    // page before it is visible.
    historyTabs->setCurrentWidget(pageOf(historyTabs, table));
    settle();
    auto* button = w.findChild<QPushButton*>(QStringLiteral("Btn_TransFromFile"));

    std::vector<double> windowMs;
    for (int run = 0; run < runs; ++run) {
        FileDialog::setNextFileName(file);
        const double start = wallMs();
        // Emits the signal directly, because click() does nothing on a disabled button and this
        // page is disabled.
        emit button->clicked();
        // The file is read and translated on a thread of its own; done when its dialog is gone.
        QElapsedTimer waited;
        waited.start();
        // The progress dialog must already exist when the signal returns, or the loop ends at
        // once. Without a time argument processEvents() sleeps until an event arrives, so waiting
        // costs little CPU, and the limit is looked at only between events.
        while (w.findChild<QProgressDialog*>(QStringLiteral("progressDialog_Trans")) &&
               waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        settle();
        windowMs.push_back(wallMs() - start);
        // Taking the shown texts also serves as the error check: a message box raised during the
        // run means the translation did not go through, even if the table has rows.
        if (table->rowCount() < 1 || !MessageBox::takeShownTexts().isEmpty())
            return fail("the file was not translated");
    }
    // For comparison: the same translation with every row measured at once, as resizeRowsToContents()
    // did after each translation.
    {
        FileDialog::setNextFileName(file);
        const double start = wallMs();
        emit button->clicked();
        table->resizeRowsToContents();
        settle();
        figure(qPrintable(QStringLiteral("translate_%1_all_rows_sized_ms").arg(QLatin1String(label))),
               wallMs() - start);
    }
    figure(qPrintable(QStringLiteral("translate_%1_rows").arg(QLatin1String(label))), table->rowCount());
    figure(qPrintable(QStringLiteral("translate_%1_window_ms").arg(QLatin1String(label))), median(windowMs));

    const QString profile = dir.filePath(QStringLiteral("office-profile"));
    const QString out = dir.filePath(QStringLiteral("csv"));
    // The first conversion builds LibreOffice's profile and is not counted.
    if (libreOfficeMs(file, profile, out) < 0) {
        // The figure is still printed, with -1 marking that there is no office time, and no ratio
        // follows.
        figure(qPrintable(QStringLiteral("translate_%1_office_ms").arg(QLatin1String(label))), -1);
        return 0;
    }
    std::vector<double> officeMs;
    for (int run = 0; run < runs; ++run)
        officeMs.push_back(libreOfficeMs(file, profile, out));
    figure(qPrintable(QStringLiteral("translate_%1_office_ms").arg(QLatin1String(label))), median(officeMs));
    figure(qPrintable(QStringLiteral("translate_%1_ratio").arg(QLatin1String(label))),
           median(windowMs) / median(officeMs));
    return 0;
}

// ---------------------------------------------------------------- idle

int idle(int seconds)
{
    QProcess sim;
    // Port 0 asks the system for a free port, so runs do not clash with a port in use. The
    // simulator's first line of output is read as the port it got.
    sim.start(QStringLiteral(VEYRA_SIM_PATH),
              simulatorOptions() + QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                               QStringLiteral("--port"), QStringLiteral("0")});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return fail("the simulator did not start");
    const QByteArray port = sim.readLine().trimmed();
    QTemporaryDir dir;
    if (!enterWorkingFolder(dir, port))
        return fail("cannot write the settings");

    MessageBox::setAutoAnswer(QMessageBox::Ok);
    MainWindow w;
    w.show();
    MainWindowProbe probe(&w);
    auto* connectButton = w.findChild<QPushButton*>(QStringLiteral("Btn_ConnectTCP"));
    connectButton->click();
    // The button's caption is the sign of success: it reads "Disconnect" once the window is
    // connected.
    if (!waitFor([&] { return connectButton->text() == QLatin1String("Disconnect"); }, 6000))
        return fail("no connection");
    // The reads that follow the connection and their timers run out.
    if (!waitFor([&] { return !probe.replyTimer()->isActive() && !probe.guardTimer()->isActive(); }, 20000))
        return fail("the connection's reads did not settle");
    // The condition never holds, so this simply runs the event loop for two more seconds and lets
    // late events pass before the first sample.
    waitFor([] { return false; }, 2000);

    rusage before{};
    // RUSAGE_SELF covers this process with its threads, not the simulator, which runs as a child.
    getrusage(RUSAGE_SELF, &before);
    const double start = wallMs();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    // exec() sleeps between events, so the wait itself adds almost no CPU time to what is
    // measured.
    loop.exec();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double wall = wallMs() - start;
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    // User plus system time, after minus before: user 900 to 1000 ms and system 100 to 150 ms give
    // 150 ms. Over 60000 ms of wall time that is 0.25 percent.
    const double cpu = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
    // Read before the simulator is killed, since that ends the connection. A link lost during the
    // wait would make the idle figures those of an unconnected window.
    const bool connected = probe.socket()->state() == QAbstractSocket::ConnectedState;
    sim.kill();
    sim.waitForFinished(3000);
    if (!connected)
        return fail("the connection dropped while idle");
    figure("idle_seconds", wall / 1000.0);
    figure("idle_cpu_ms", cpu);
    figure("idle_cpu_percent", 100.0 * cpu / wall);
    // Context switches, voluntary and forced together, stand in for wakeups: a thread that sleeps
    // and is woken gives up the processor each time.
    figure("idle_wakeups", double(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw));
    return 0;
}

} // namespace

// Reading a legacy workbook: the whole read (the reader process, its answer, the used range) against the
// reader process alone, which is what reading it in this process cost.
int legacy(const QString& file, int runs)
{
    std::vector<double> readMs;
    std::vector<double> aloneMs;
    int rowCount = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const WorkbookReadResult read = readWorkbook(file);
        readMs.push_back(timer.nsecsElapsed() / 1e6);
        if (!read.ok())
            return fail(qPrintable(read.error));
        rowCount = read.rows.size();

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, QFile::encodeName(file).constData(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char program[] = VEYRA_XLS_READER;
        char* arguments[] = {program, nullptr};
        pid_t pid = -1;
        timer.restart();
        const int spawned = posix_spawn(&pid, program, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return fail("the reader alone failed");
        aloneMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    figure("legacy_rows", rowCount);
    figure("legacy_read_ms", median(readMs));
    figure("legacy_alone_ms", median(aloneMs));
    figure("legacy_ratio", median(readMs) / median(aloneMs));
    return 0;
}

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "rows") {
        QCoreApplication app(argc, argv);
        return argc == 4 ? rows(atoi(argv[2]), atoi(argv[3])) : fail("usage: bench_window rows SOURCE COUNT");
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (mode == "startup")
        return startup(args.value(2, QStringLiteral("15")).toInt());
    if (mode == "history")
        return history(args.value(2, QStringLiteral("500")).toInt());
    if (mode == "translate" && args.size() >= 4)
        return translate(args.at(2), args.at(3) == QLatin1String("bms"),
                         args.value(4, QStringLiteral("3")).toInt());
    if (mode == "idle")
        return idle(args.value(2, QStringLiteral("60")).toInt());
    if (mode == "legacy" && args.size() >= 3)
        return legacy(args.at(2), args.value(3, QStringLiteral("5")).toInt());
    return fail("usage: bench_window startup|history|rows|translate|idle|legacy ...");
}
