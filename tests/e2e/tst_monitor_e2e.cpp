// The Monitor tab end to end against the simulator's device model (support/simulatedgateway.h): auto
// refresh at its interval and never into another exchange, the recording of each completed Refresh
// and its failures, and the trend chart of an opened recording. The link runs on a virtual clock over
// an in-process connection, so every exchange is the same run on any machine. Auto refresh has a
// QTimer of its own, on wall time: it runs with its interval divided, and between its ticks the test
// runs the link's clock until the link is at rest again (or, while a history read is to stay under
// way, by one interval per tick).

#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <signal.h>
#include <sys/resource.h>

#include "core/monitor/autorefresh.h"
#include "core/monitor/recording.h"
#include "gui/mainwindow.h"
#include "gui/support/filedialog.h"
#include "gui/widgets/trendchart.h"
#include "support/mainwindowprobe.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"

namespace {
const QByteArray MainInfoRead = QByteArray::fromHex("010300000066");
// A Refresh holds the buttons for 3 s, so the shortest interval (5 s) is the one these tests use.
constexpr int IntervalMs = 5000;
// Auto refresh ticks this many times faster on wall time: every 200 ms.
constexpr int Divisor = 25;
constexpr int WallIntervalMs = IntervalMs / Divisor;
// Hang guards, not expected durations: virtual time for the link, wall time for the auto refresh ticks.
constexpr int WaitMs = 30000;
constexpr int WallWaitMs = 30000;

// A recording of two days and an hour at 1 s, the last row cut off by a crash; its last whole row at
// `*last`.
constexpr int LargeRows = 49 * 3600;
QString writeLargeRecording(const QString& path, QDateTime* last)
{
    QDateTime start =
        QDateTime::fromString(QStringLiteral("2026-03-01T00:00:00.000+01:00"), Qt::ISODateWithMs);
    QByteArray bytes = (Recording::headerLine() + QLatin1Char('\n')).toUtf8();
    MonitorSample s;
    s.serial = QStringLiteral("P03KB282307H0001358");
    s.voltageV = 480;
    s.temperatureMaxC = 25;
    s.temperatureMinC = 22;
    for (int i = 0; i < LargeRows; ++i) {
        s.time = start.addSecs(i);
        s.socPercent = i % 100;
        bytes += (Recording::formatRow(s) + QLatin1Char('\n')).toUtf8();
    }
    *last = s.time;
    s.time = start.addSecs(LargeRows);
    bytes += Recording::formatRow(s).left(40).toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

double number(const QString& text)
{
    static const QRegularExpression value(QStringLiteral("-?\\d+(\\.\\d+)?"));
    return value.match(text).captured(0).toDouble();
}
} // namespace

class TestMonitorE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void autoRefreshKeepsItsInterval();
    void autoRefreshSkipsWhileHistoryReads();
    void autoRefreshPausesWhileDisconnected();
    void autoRefreshChoiceIsRememberedPerUser();
    void recordingKeepsEachRefresh();
    void recordingStopsOnWriteFailure();
    void recordingThatCannotStart_data();
    void recordingThatCannotStart();
    void damagedRecordingIsNotLoaded();
    void largeRecordingOpensBehindItsDialog();
    void cancelledOpeningLeavesTheChart();

private:
    // A window connected to the device (the simulator's defaults, or this history delay), its auto
    // refresh on the divided interval.
    MainWindow* start(int historyDelayMs = HistoryBlock::DefaultReadyDelayMs);
    MainWindow* window() const { return m_window->window(); }
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_window->runUntil(done, limitMs); }
    int refreshesSent() const;
    void refreshOnce();
    void enableAutoRefresh();
    // Runs the link's clock until nothing is in flight and the buttons are back, or the window is
    // disconnected.
    bool settle();
    // Lets wall time pass for the auto refresh ticks, the link settled after each slice of it, until
    // `done` holds or `wallLimitMs` passed; whether `done` came true.
    bool pump(const std::function<bool()>& done, int wallLimitMs);
    QProgressDialog* openDialog() const
    {
        return window()->findChild<QProgressDialog*>(QStringLiteral("progressDialog_OpenRecording"));
    }
    // Open recording… with `path` as the dialog's answer; waits until the file is read.
    void openRecording(const QString& path);

    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<VirtualWindow> m_window;
    QTemporaryDir m_files;
};

void TestMonitorE2e::init()
{
    // Every test starts from the default choices of a new user.
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Veyra", "veyra").clear();
}

void TestMonitorE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_gateway.reset();
    m_clock.reset();
    FileDialog::clearNextFileName();
}

MainWindow* TestMonitorE2e::start(int historyDelayMs)
{
    DeviceConfig config;
    config.historyDelayMs = historyDelayMs;
    m_clock = std::make_unique<VirtualClock>();
    m_gateway = std::make_unique<SimulatedGateway>(*m_clock, config);
    // A fresh data folder; the window talks to the device whatever port its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
    m_window = std::make_unique<VirtualWindow>(*m_clock, m_gateway->transport());
    MainWindowProbe(window()).autoRefresh()->setTimeDivisor(Divisor);
    if (!m_window->connect())
        return nullptr;
    VirtualWindow::takeBoxes();
    return window();
}

int TestMonitorE2e::refreshesSent() const
{
    int count = 0;
    for (const QByteArray& request : m_gateway->requests())
        count += request.startsWith(MainInfoRead) ? 1 : 0;
    return count;
}

void TestMonitorE2e::refreshOnce()
{
    MainWindowProbe probe(window());
    const int before = probe.liveTrends().size();
    QVERIFY(run([&] { return widget<QPushButton>(window(), "Btn_Refresh")->isEnabled(); }, WaitMs));
    m_window->click("Btn_Refresh");
    QVERIFY(run([&] { return probe.liveTrends().size() == before + 1; }, WaitMs));
}

void TestMonitorE2e::enableAutoRefresh()
{
    widget<QSpinBox>(window(), "spinBox_RefreshInterval")->setValue(5);
    widget<QCheckBox>(window(), "checkBox_AutoRefresh")->setChecked(true);
}

bool TestMonitorE2e::settle()
{
    MainWindowProbe probe(window());
    auto* connection = widget<QPushButton>(window(), "Btn_ConnectTCP");
    return run(
        [&] {
            return connection->text() != QLatin1String("Disconnect") ||
                   (buttonsUsable(window()) && !probe.replyTimer()->isActive());
        },
        WaitMs);
}

bool TestMonitorE2e::pump(const std::function<bool()>& done, int wallLimitMs)
{
    QElapsedTimer wall;
    wall.start();
    while (!done()) {
        if (wall.elapsed() > wallLimitMs)
            return false;
        QTest::qWait(1);
        if (!settle())
            return false;
    }
    return true;
}

void TestMonitorE2e::autoRefreshKeepsItsInterval()
{
    QVERIFY(start());
    auto* box = widget<QCheckBox>(window(), "checkBox_AutoRefresh");
    QCOMPARE(box->text(), QStringLiteral("Refresh every"));
    QVERIFY(!box->isChecked());
    QCOMPARE(widget<QSpinBox>(window(), "spinBox_RefreshInterval")->value(), 10);
    QCOMPARE(widget<QSpinBox>(window(), "spinBox_RefreshInterval")->minimum(), 5);
    QCOMPARE(widget<QSpinBox>(window(), "spinBox_RefreshInterval")->maximum(), 3600);
    QTest::qWait((IntervalMs + 500) / Divisor);
    m_window->runFor(IntervalMs + 500);
    QCOMPARE(refreshesSent(), 0);

    // Four refreshes, the n-th not before n whole intervals have passed since auto refresh was turned
    // on. (A gap between two refreshes may be shorter than the interval on a loaded machine: the timer
    // keeps its phase, so a tick that came late is followed by one on time.)
    QElapsedTimer clock;
    clock.start();
    enableAutoRefresh();
    for (int n = 1; n <= 4; ++n) {
        QVERIFY(pump([&] { return refreshesSent() >= n; }, WallWaitMs));
        QVERIFY2(clock.elapsed() >= qint64(n) * WallIntervalMs,
                 qPrintable(QStringLiteral("refresh %1 after %2 ms").arg(n).arg(clock.elapsed())));
    }
    // The skip count is on show (each Refresh has ended on the link's clock before the next tick, so it
    // stays at 0 unless a loaded machine made a tick come while the test was running that clock).
    QVERIFY(widget<QLabel>(window(), "label_RefreshSkipped")->text().startsWith("Skipped while busy: "));

    box->setChecked(false);
    const int stopped = refreshesSent();
    pump([] { return false; }, WallIntervalMs * 3 / 2);
    QVERIFY(refreshesSent() <= stopped + 1); // one may have been under way
}

void TestMonitorE2e::autoRefreshSkipsWhileHistoryReads()
{
    // Each history block takes the device 1.5 s to gather: the five blocks of 100 records keep the
    // link busy for several intervals (the buttons may come back between blocks; the link stays busy
    // until the read has finished).
    QVERIFY(start(1500));
    MainWindow* w = window();
    AutoRefresh* autoRefresh = MainWindowProbe(w).autoRefresh();
    QSignalSpy finished(w->link(), &GatewayLink::historyFinished);
    int sentBeforeTheEnd = -1;
    QObject scope;
    connect(w->link(), &GatewayLink::historyFinished, &scope, [&] { sentBeforeTheEnd = refreshesSent(); });
    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText("100");
    m_window->click("Btn_HistoryInfo");
    QVERIFY(!widget<QPushButton>(w, "Btn_Refresh")->isEnabled());
    enableAutoRefresh();
    // The read stands still on the link's clock until a tick has been skipped, then moves on by one
    // interval: the ticks meet it about where 5 s ticks would.
    for (int tick = 0; tick < 40 && finished.isEmpty(); ++tick) {
        const int skipped = autoRefresh->skipped();
        QVERIFY(QTest::qWaitFor([&] { return autoRefresh->skipped() > skipped; }, WallWaitMs));
        m_window->runFor(IntervalMs);
    }
    QCOMPARE(finished.size(), 1);
    // Not one refresh went out in the middle of the read.
    QCOMPARE(sentBeforeTheEnd, 0);
    QVERIFY(widget<QLabel>(w, "label_RefreshSkipped")->text().startsWith("Skipped while busy: "));
    QVERIFY(number(widget<QLabel>(w, "label_RefreshSkipped")->text()) >= 2);

    // Once the read has ended, the next tick refreshes.
    QVERIFY(pump([&] { return refreshesSent() >= 1; }, WallWaitMs));
}

void TestMonitorE2e::autoRefreshPausesWhileDisconnected()
{
    QVERIFY(start());
    MainWindow* w = window();
    enableAutoRefresh();
    QVERIFY(pump([&] { return refreshesSent() >= 1; }, WallWaitMs));
    QVERIFY(widget<QPushButton>(w, "Btn_Refresh")->isEnabled());

    m_window->click("Btn_ConnectTCP");
    QCOMPARE(widget<QPushButton>(w, "Btn_ConnectTCP")->text(), QStringLiteral("Connect"));
    m_window->runFor(100);
    const int before = refreshesSent();
    const int skipped = MainWindowProbe(w).autoRefresh()->skipped();
    pump([] { return false; }, 2 * WallIntervalMs);
    QCOMPARE(refreshesSent(), before);
    QCOMPARE(MainWindowProbe(w).autoRefresh()->skipped(), skipped); // paused, not skipped

    QVERIFY(m_window->connect());
    QVERIFY(pump([&] { return refreshesSent() > before; }, WallWaitMs));
}

void TestMonitorE2e::autoRefreshChoiceIsRememberedPerUser()
{
    QVERIFY(start());
    const QByteArray ini = readFile(m_folder->path() + "/Data/veyra.ini");
    widget<QSpinBox>(window(), "spinBox_RefreshInterval")->setValue(42);
    widget<QCheckBox>(window(), "checkBox_AutoRefresh")->setChecked(true);
    m_window.reset();

    // Another window of the same user starts with them; the data folder's settings are untouched.
    m_window = std::make_unique<VirtualWindow>(*m_clock, m_gateway->transport());
    QVERIFY(widget<QCheckBox>(window(), "checkBox_AutoRefresh")->isChecked());
    QCOMPARE(widget<QSpinBox>(window(), "spinBox_RefreshInterval")->value(), 42);
    QCOMPARE(readFile(m_folder->path() + "/Data/veyra.ini"), ini);
    const QString userFile =
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Veyra", "veyra").fileName();
    QVERIFY2(userFile.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")), qPrintable(userFile));
    QVERIFY(QFile::exists(userFile));
}

void TestMonitorE2e::recordingKeepsEachRefresh()
{
    QVERIFY(start());
    MainWindow* w = window();
    MainWindowProbe probe(w);
    refreshOnce(); // the serial is known: the proposed name carries it

    const QString path = m_files.filePath("session.csv");
    FileDialog::setNextFileName(path);
    auto* record = widget<QPushButton>(w, "Btn_Record");
    QCOMPARE(record->text(), QStringLiteral("Record…"));
    m_window->click("Btn_Record");
    QCOMPARE(record->text(), QStringLiteral("Stop recording"));
    const QString proposed = FileDialog::lastRequest().proposedPath;
    QVERIFY2(proposed.contains(QRegularExpression("/Veyra-" + text(w, "label_SN") + "-\\d{8}-\\d{6}\\.csv$")),
             qPrintable(proposed));
    QCOMPARE(readFile(path).count('\n'), 1); // the header, at once

    // Three refreshes, each written as the window shows it.
    QStringList shown;
    for (int n = 1; n <= 3; ++n) {
        refreshOnce();
        QCOMPARE(widget<QLabel>(w, "label_RecordRows")->text(), QStringLiteral("Rows: %1").arg(n));
        QCOMPARE(readFile(path).count('\n'), 1 + n); // flushed row by row
        shown << text(w, "label_Soc") + "|" + text(w, "label_BatVoltage") + "|" + text(w, "label_Current");
    }
    m_window->click("Btn_Record");
    QCOMPARE(record->text(), QStringLiteral("Record…"));
    refreshOnce(); // not recorded any more

    const Recording::LoadResult loaded = Recording::load(path);
    QVERIFY2(loaded.ok, qPrintable(loaded.error));
    QCOMPARE(loaded.samples.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const MonitorSample& s = loaded.samples.at(i);
        const QStringList labels = shown.at(i).split('|');
        QCOMPARE(s.serial, text(w, "label_SN"));
        QCOMPARE(double(s.socPercent), number(labels.at(0)));
        QCOMPARE(s.voltageV, number(labels.at(1)));
        QCOMPARE(qAbs(s.currentA), number(labels.at(2)));
    }

    // Opened again, the recording draws the series the live chart drew for those refreshes.
    QVector<QVector<QPointF>> live;
    for (int series = 0; series < TrendStore::SeriesCount; ++series)
        live << probe.trendChart()->points(TrendStore::Series(series)).mid(1, 3);
    openRecording(path);
    QVERIFY(widget<QLabel>(w, "label_TrendSource")->text().contains("session.csv"));
    for (int series = 0; series < TrendStore::SeriesCount; ++series)
        QCOMPARE(probe.trendChart()->points(TrendStore::Series(series)), live.at(series));
    m_window->click("Btn_TrendsLive");
    QCOMPARE(probe.trendChart()->points(TrendStore::Soc).size(), 5);
}

void TestMonitorE2e::recordingStopsOnWriteFailure()
{
    QVERIFY(start());
    MainWindow* w = window();
    const QString path = m_files.filePath("full.csv");
    FileDialog::setNextFileName(path);
    m_window->click("Btn_Record");
    refreshOnce();
    refreshOnce();
    const QByteArray kept = readFile(path);
    QCOMPARE(kept.count('\n'), 3);

    // The file may grow no further: the next row cannot be written.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = rlim_t(kept.size());
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    VirtualWindow::takeBoxes();
    refreshOnce();
    setrlimit(RLIMIT_FSIZE, &old);

    const QStringList boxes = VirtualWindow::takeBoxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith("The recording was stopped") && boxes.first().contains(path) &&
                 boxes.first().contains("The 2 rows written before are kept."),
             qPrintable(boxes.first()));
    QCOMPARE(widget<QPushButton>(w, "Btn_Record")->text(), QStringLiteral("Record…"));
    QCOMPARE(readFile(path), kept);
    QVERIFY(Recording::load(path).ok);
}

void TestMonitorE2e::recordingThatCannotStart_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("full device") << QStringLiteral("/dev/full");
    QTest::newRow("read-only folder") << QStringLiteral("readonly/rec.csv");
}

void TestMonitorE2e::recordingThatCannotStart()
{
    QFETCH(QString, path);
    if (path.startsWith("/dev/") && !QFile::exists(path))
        QSKIP("no /dev/full here");
    if (!path.startsWith('/')) {
        QDir(m_files.path()).mkpath("readonly");
        QFile::setPermissions(m_files.filePath("readonly"), QFile::ReadOwner | QFile::ExeOwner);
        if (QFileInfo(m_files.filePath("readonly")).isWritable())
            QSKIP("running as a user who may write anywhere");
        path = m_files.filePath(path);
    }
    QVERIFY(start());
    FileDialog::setNextFileName(path);
    m_window->click("Btn_Record");
    const QStringList boxes = VirtualWindow::takeBoxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith("The recording could not be started.") && boxes.first().contains(path),
             qPrintable(boxes.first()));
    QCOMPARE(widget<QPushButton>(window(), "Btn_Record")->text(), QStringLiteral("Record…"));
    refreshOnce(); // nothing to write to, nothing shown
    QCOMPARE(VirtualWindow::takeBoxes().size(), 0);
}

void TestMonitorE2e::damagedRecordingIsNotLoaded()
{
    QVERIFY(start());
    MainWindow* w = window();
    refreshOnce();
    const QString path = m_files.filePath("damaged.csv");
    FileDialog::setNextFileName(path);
    m_window->click("Btn_Record");
    refreshOnce();
    refreshOnce();
    m_window->click("Btn_Record");
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write("not,a,row\n");
    file.close();

    const QVector<QPointF> before = MainWindowProbe(w).trendChart()->points(TrendStore::Soc);
    openRecording(path);
    const QStringList boxes = VirtualWindow::takeBoxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(path) && boxes.first().contains("Line 4"), qPrintable(boxes.first()));
    QCOMPARE(MainWindowProbe(w).trendChart()->points(TrendStore::Soc), before);
    QCOMPARE(widget<QLabel>(w, "label_TrendSource")->text(),
             QStringLiteral("Live since the program started"));
}

void TestMonitorE2e::openRecording(const QString& path)
{
    FileDialog::setNextFileName(path);
    m_window->click("Btn_OpenRecording");
    // The read is over when its progress dialog is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!openDialog(), WallWaitMs);
}

// A recording of more than a day is read behind a modal progress dialog, the window answering; the
// chart shows its last day, the label its rows and the row a crash cut off.
void TestMonitorE2e::largeRecordingOpensBehindItsDialog()
{
    QVERIFY(start());
    MainWindow* w = window();
    QDateTime last;
    const QString path = writeLargeRecording(m_files.filePath("large.csv"), &last);
    QVERIFY(!path.isEmpty());

    FileDialog::setNextFileName(path);
    m_window->click("Btn_OpenRecording");
    QProgressDialog* dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->labelText(), QStringLiteral("Reading the recording…"));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->maximum(), RecordingOpenJob::ProgressSteps);
    QVERIFY(dialog->findChild<QPushButton*>());
    QCOMPARE(dialog->findChild<QPushButton*>()->text(), QStringLiteral("Cancel"));
    // Turns of the window's event loop while the file is read.
    int turns = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { turns += openDialog() ? 1 : 0; });
    tick.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(!openDialog(), WallWaitMs);
    tick.stop();
    QVERIFY2(turns >= 2, qPrintable(QString::number(turns)));
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());

    const TrendStore* shown = MainWindowProbe(w).trendChart()->store();
    QVERIFY(shown != &MainWindowProbe(w).liveTrends());
    QCOMPARE(shown->size(), 86401);
    QCOMPARE(shown->lastTime(), double(last.toMSecsSinceEpoch()));
    QCOMPARE(shown->lastTime() - shown->firstTime(), double(TrendStore::DefaultWindowMs));
    // The chart draws that store, no point of it older than its day.
    const QVector<QPointF> soc = MainWindowProbe(w).trendChart()->points(TrendStore::Soc);
    QVERIFY(!soc.isEmpty());
    QVERIFY(soc.first().x() >= shown->firstTime() && soc.last().x() <= shown->lastTime());
    QCOMPARE(text(w, "label_TrendSource"),
             QStringLiteral("Recording large.csv (%1 rows, the last day shown); the last row was cut off and "
                            "left out")
                 .arg(LargeRows));
    QVERIFY(widget<QPushButton>(w, "Btn_TrendsLive")->isEnabled());
}

// Cancel while a recording is read: the chart keeps the recording it showed, and its label.
void TestMonitorE2e::cancelledOpeningLeavesTheChart()
{
    QVERIFY(start());
    MainWindow* w = window();
    const QString small = m_files.filePath("small.csv");
    FileDialog::setNextFileName(small);
    m_window->click("Btn_Record");
    refreshOnce();
    refreshOnce();
    m_window->click("Btn_Record");
    openRecording(small);
    const QString label = text(w, "label_TrendSource");
    QVERIFY2(label.startsWith("Recording small.csv (2 rows)"), qPrintable(label));
    QVector<QVector<QPointF>> before;
    for (int series = 0; series < TrendStore::SeriesCount; ++series)
        before << MainWindowProbe(w).trendChart()->points(TrendStore::Series(series));

    QDateTime last;
    const QString path = writeLargeRecording(m_files.filePath("large.csv"), &last);
    QVERIFY(!path.isEmpty());
    FileDialog::setNextFileName(path);
    m_window->click("Btn_OpenRecording");
    QVERIFY(openDialog());
    // At once, while the file is still being read.
    openDialog()->findChild<QPushButton*>()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!openDialog(), WallWaitMs);
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());
    QCOMPARE(text(w, "label_TrendSource"), label);
    for (int series = 0; series < TrendStore::SeriesCount; ++series)
        QCOMPARE(MainWindowProbe(w).trendChart()->points(TrendStore::Series(series)), before.at(series));
    QCOMPARE(MainWindowProbe(w).trendChart()->store()->size(), 2);
}

QTEST_MAIN(TestMonitorE2e)
#include "tst_monitor_e2e.moc"
