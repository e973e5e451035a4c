// The Monitor tab end to end against the simulator: auto refresh at its interval and never into
// another exchange, the recording of each completed Refresh and its failures, and the trend chart
// of an opened recording.

#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <signal.h>
#include <sys/resource.h>

#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "monitor/autorefresh.h"
#include "monitor/recording.h"
#include "platform/filedialog.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"
#include "support/windowtest.h"
#include "widgets/trendchart.h"

namespace {
const QString MainInfoRead = QStringLiteral("01 03 00 00 00 66");
// Real time throughout: the link's own intervals are what a loaded machine must meet, and a Refresh
// holds the buttons for 3 s, so the shortest interval (5 s) is the one these tests use.
constexpr int IntervalMs = 5000;
// Hang guards, not expected durations.
constexpr int WaitMs = 30000;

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

private:
    MainWindow* start(const QStringList& options = {});
    int refreshesSent();
    void refreshOnce();
    void enableAutoRefresh();

    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
    QString m_log;
    QTemporaryDir m_files;
};

void TestMonitorE2e::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    m_log.clear();
    // Every test starts from the default choices of a new user.
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Veyra", "veyra").clear();
}

void TestMonitorE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_sim.reset();
    FileDialog::clearNextFileName();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

MainWindow* TestMonitorE2e::start(const QStringList& options)
{
    MainWindow* w = startConnectedWindow(m_sim, m_folder, m_window, options);
    if (w)
        MessageBox::takeShownTexts();
    return w;
}

int TestMonitorE2e::refreshesSent()
{
    m_log += QString::fromLatin1(m_sim->process().readAllStandardError());
    int count = 0;
    for (const QString& line : m_log.split('\n'))
        count += line.startsWith("rx " + MainInfoRead) ? 1 : 0;
    return count;
}

void TestMonitorE2e::refreshOnce()
{
    MainWindowProbe probe(m_window.get());
    const int before = probe.liveTrends().size();
    QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(m_window.get(), "Btn_Refresh")->isEnabled(), WaitMs);
    QTest::mouseClick(widget<QPushButton>(m_window.get(), "Btn_Refresh"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(probe.liveTrends().size(), before + 1, WaitMs);
}

void TestMonitorE2e::enableAutoRefresh()
{
    widget<QSpinBox>(m_window.get(), "spinBox_RefreshInterval")->setValue(5);
    widget<QCheckBox>(m_window.get(), "checkBox_AutoRefresh")->setChecked(true);
}

void TestMonitorE2e::autoRefreshKeepsItsInterval()
{
    QVERIFY(start());
    auto* box = widget<QCheckBox>(m_window.get(), "checkBox_AutoRefresh");
    QCOMPARE(box->text(), QStringLiteral("Refresh every"));
    QVERIFY(!box->isChecked());
    QCOMPARE(widget<QSpinBox>(m_window.get(), "spinBox_RefreshInterval")->value(), 10);
    QCOMPARE(widget<QSpinBox>(m_window.get(), "spinBox_RefreshInterval")->minimum(), 5);
    QCOMPARE(widget<QSpinBox>(m_window.get(), "spinBox_RefreshInterval")->maximum(), 3600);
    QTest::qWait(IntervalMs + 500);
    QCOMPARE(refreshesSent(), 0);

    // Four refreshes, the n-th not before n whole intervals have passed since auto refresh was turned
    // on. (A gap between two refreshes may be shorter than the interval on a loaded machine: the timer
    // keeps its phase, so a tick that came late is followed by one on time.)
    QElapsedTimer clock;
    clock.start();
    enableAutoRefresh();
    for (int n = 1; n <= 4; ++n) {
        QTRY_VERIFY_WITH_TIMEOUT(refreshesSent() >= n, WaitMs);
        QVERIFY2(clock.elapsed() >= qint64(n) * IntervalMs - 100,
                 qPrintable(QStringLiteral("refresh %1 after %2 ms").arg(n).arg(clock.elapsed())));
    }
    // The skip count is on show (a Refresh gives the buttons back after 3 s, within the interval, so it
    // stays at 0 unless a loaded machine made a tick find the link still busy).
    QVERIFY(widget<QLabel>(m_window.get(), "label_RefreshSkipped")->text().startsWith("Skipped while busy: "));

    box->setChecked(false);
    const int stopped = refreshesSent();
    QTest::qWait(IntervalMs * 3 / 2);
    QVERIFY(refreshesSent() <= stopped + 1); // one may have been under way
}

void TestMonitorE2e::autoRefreshSkipsWhileHistoryReads()
{
    // Each history block takes the simulated BMU 1.5 s to gather: the five blocks of 100 records keep
    // the link busy for several intervals (the buttons may come back between blocks; the link stays
    // busy until the read has finished).
    QVERIFY(start({"--history-delay", "1500"}));
    MainWindow* w = m_window.get();
    QSignalSpy finished(w->link(), &GatewayLink::historyFinished);
    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText("100");
    QTest::mouseClick(widget<QPushButton>(w, "Btn_HistoryInfo"), Qt::LeftButton);
    QVERIFY(!widget<QPushButton>(w, "Btn_Refresh")->isEnabled());
    enableAutoRefresh();
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(w).autoRefresh()->skipped() >= 2, WaitMs);
    // Still reading: not one refresh went out in the middle of it.
    QVERIFY(finished.isEmpty());
    QCOMPARE(refreshesSent(), 0);
    QVERIFY(widget<QLabel>(w, "label_RefreshSkipped")->text().startsWith("Skipped while busy: "));
    QVERIFY(number(widget<QLabel>(w, "label_RefreshSkipped")->text()) >= 2);

    // Once the read has ended, the next tick refreshes.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(refreshesSent() >= 1, WaitMs);
}

void TestMonitorE2e::autoRefreshPausesWhileDisconnected()
{
    QVERIFY(start());
    MainWindow* w = m_window.get();
    enableAutoRefresh();
    QTRY_VERIFY_WITH_TIMEOUT(refreshesSent() >= 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(w, "Btn_Refresh")->isEnabled(), WaitMs);

    QTest::mouseClick(widget<QPushButton>(w, "Btn_ConnectTCP"), Qt::LeftButton);
    QCOMPARE(widget<QPushButton>(w, "Btn_ConnectTCP")->text(), QStringLiteral("Connect"));
    QTest::qWait(100);
    const int before = refreshesSent();
    const int skipped = MainWindowProbe(w).autoRefresh()->skipped();
    QTest::qWait(2 * IntervalMs);
    QCOMPARE(refreshesSent(), before);
    QCOMPARE(MainWindowProbe(w).autoRefresh()->skipped(), skipped); // paused, not skipped

    QTest::mouseClick(widget<QPushButton>(w, "Btn_ConnectTCP"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QPushButton>(w, "Btn_ConnectTCP")->text(), QStringLiteral("Disconnect"),
                              WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(refreshesSent() > before, WaitMs);
}

void TestMonitorE2e::autoRefreshChoiceIsRememberedPerUser()
{
    QVERIFY(start());
    const QByteArray ini = readFile(m_folder->path() + "/Data/veyra.ini");
    widget<QSpinBox>(m_window.get(), "spinBox_RefreshInterval")->setValue(42);
    widget<QCheckBox>(m_window.get(), "checkBox_AutoRefresh")->setChecked(true);
    m_window.reset();

    // Another window of the same user starts with them; the data folder's settings are untouched.
    m_window = std::make_unique<MainWindow>();
    QVERIFY(widget<QCheckBox>(m_window.get(), "checkBox_AutoRefresh")->isChecked());
    QCOMPARE(widget<QSpinBox>(m_window.get(), "spinBox_RefreshInterval")->value(), 42);
    QCOMPARE(readFile(m_folder->path() + "/Data/veyra.ini"), ini);
    const QString userFile = QSettings(QSettings::IniFormat, QSettings::UserScope, "Veyra", "veyra").fileName();
    QVERIFY2(userFile.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")), qPrintable(userFile));
    QVERIFY(QFile::exists(userFile));
}

void TestMonitorE2e::recordingKeepsEachRefresh()
{
    QVERIFY(start());
    MainWindow* w = m_window.get();
    MainWindowProbe probe(w);
    refreshOnce(); // the serial is known: the proposed name carries it

    const QString path = m_files.filePath("session.csv");
    FileDialog::setNextFileName(path);
    auto* record = widget<QPushButton>(w, "Btn_Record");
    QCOMPARE(record->text(), QStringLiteral("Record…"));
    QTest::mouseClick(record, Qt::LeftButton);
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
    QTest::mouseClick(record, Qt::LeftButton);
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
    FileDialog::setNextFileName(path);
    QTest::mouseClick(widget<QPushButton>(w, "Btn_OpenRecording"), Qt::LeftButton);
    QVERIFY(widget<QLabel>(w, "label_TrendSource")->text().contains("session.csv"));
    for (int series = 0; series < TrendStore::SeriesCount; ++series)
        QCOMPARE(probe.trendChart()->points(TrendStore::Series(series)), live.at(series));
    QTest::mouseClick(widget<QPushButton>(w, "Btn_TrendsLive"), Qt::LeftButton);
    QCOMPARE(probe.trendChart()->points(TrendStore::Soc).size(), 5);
}

void TestMonitorE2e::recordingStopsOnWriteFailure()
{
    QVERIFY(start());
    MainWindow* w = m_window.get();
    const QString path = m_files.filePath("full.csv");
    FileDialog::setNextFileName(path);
    QTest::mouseClick(widget<QPushButton>(w, "Btn_Record"), Qt::LeftButton);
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
    MessageBox::takeShownTexts();
    refreshOnce();
    setrlimit(RLIMIT_FSIZE, &old);

    const QStringList boxes = MessageBox::takeShownTexts();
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
    QTest::mouseClick(widget<QPushButton>(m_window.get(), "Btn_Record"), Qt::LeftButton);
    const QStringList boxes = MessageBox::takeShownTexts();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith("The recording could not be started.") && boxes.first().contains(path),
             qPrintable(boxes.first()));
    QCOMPARE(widget<QPushButton>(m_window.get(), "Btn_Record")->text(), QStringLiteral("Record…"));
    refreshOnce(); // nothing to write to, nothing shown
    QCOMPARE(MessageBox::takeShownTexts().size(), 0);
}

void TestMonitorE2e::damagedRecordingIsNotLoaded()
{
    QVERIFY(start());
    MainWindow* w = m_window.get();
    refreshOnce();
    const QString path = m_files.filePath("damaged.csv");
    FileDialog::setNextFileName(path);
    QTest::mouseClick(widget<QPushButton>(w, "Btn_Record"), Qt::LeftButton);
    refreshOnce();
    refreshOnce();
    QTest::mouseClick(widget<QPushButton>(w, "Btn_Record"), Qt::LeftButton);
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write("not,a,row\n");
    file.close();

    const QVector<QPointF> before = MainWindowProbe(w).trendChart()->points(TrendStore::Soc);
    FileDialog::setNextFileName(path);
    QTest::mouseClick(widget<QPushButton>(w, "Btn_OpenRecording"), Qt::LeftButton);
    const QStringList boxes = MessageBox::takeShownTexts();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(path) && boxes.first().contains("Line 4"), qPrintable(boxes.first()));
    QCOMPARE(MainWindowProbe(w).trendChart()->points(TrendStore::Soc), before);
    QCOMPARE(widget<QLabel>(w, "label_TrendSource")->text(), QStringLiteral("Live since the program started"));
}

QTEST_MAIN(TestMonitorE2e)
#include "tst_monitor_e2e.moc"
