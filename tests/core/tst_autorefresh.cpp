// Auto refresh of the Monitor tab: when it asks for a Refresh, what it does on a busy link and across
// a lost connection, and where its choices are remembered.

#include <QtTest>

#include "core/monitor/autorefresh.h"
#include "core/monitor/monitorpreferences.h"
#include "core/platform/datafolder.h"

namespace {

// 5 s intervals become 5 ms.
constexpr int FastDivisor = 1000;

QTimer* timerOf(AutoRefresh& refresh)
{
    return refresh.findChild<QTimer*>();
}

} // namespace

class TestAutoRefresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void runsOnlyWhenOnAndConnected_data();
    void runsOnlyWhenOnAndConnected();
    void busyTicksAreSkipped();
    void reconnectAndNewIntervalStartTheIntervalAgain();

    void preferencesRoundTrip_data();
    void preferencesRoundTrip();
    void preferencesDefaultsAndPlace();

private:
    QTemporaryDir m_config;
};

void TestAutoRefresh::initTestCase()
{
    QVERIFY(m_config.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
}

void TestAutoRefresh::runsOnlyWhenOnAndConnected_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("connected");
    QTest::newRow("off, disconnected") << false << false;
    QTest::newRow("off, connected") << false << true;
    QTest::newRow("on, disconnected") << true << false;
    QTest::newRow("on, connected") << true << true;
}

void TestAutoRefresh::runsOnlyWhenOnAndConnected()
{
    QFETCH(bool, enabled);
    QFETCH(bool, connected);
    AutoRefresh refresh;
    refresh.setTimeDivisor(FastDivisor);
    QSignalSpy due(&refresh, &AutoRefresh::refreshDue);
    refresh.setEnabled(enabled);
    refresh.setConnected(connected);
    QCOMPARE(refresh.isEnabled(), enabled);
    QCOMPARE(refresh.intervalSeconds(), int(AutoRefresh::DefaultIntervalS));

    const bool runs = enabled && connected;
    QCOMPARE(refresh.isRunning(), runs);
    if (runs) {
        QTRY_VERIFY_WITH_TIMEOUT(due.count() >= 3, 10000);
        // Turned off, it asks for nothing more.
        refresh.setEnabled(false);
        QVERIFY(!refresh.isRunning());
        due.clear();
    }
    // Twenty intervals and more.
    QTest::qWait(100);
    QCOMPARE(due.count(), 0);
    QCOMPARE(refresh.skipped(), 0);
}

void TestAutoRefresh::busyTicksAreSkipped()
{
    bool idle = true;
    AutoRefresh refresh;
    refresh.setIdleCheck([&idle] { return idle; });
    refresh.setTimeDivisor(FastDivisor);
    QSignalSpy due(&refresh, &AutoRefresh::refreshDue);
    QSignalSpy skipped(&refresh, &AutoRefresh::skippedChanged);
    refresh.setEnabled(true);
    refresh.setConnected(true);

    QTRY_VERIFY_WITH_TIMEOUT(due.count() >= 3, 10000);
    QCOMPARE(skipped.count(), 0);

    // Busy: every tick is skipped and counted, none asks for a Refresh.
    idle = false;
    const int dueBefore = due.count();
    QTRY_VERIFY_WITH_TIMEOUT(refresh.skipped() >= 3, 10000);
    QCOMPARE(due.count(), dueBefore);
    QVERIFY(refresh.isRunning());
    for (int i = 0; i < skipped.count(); ++i)
        QCOMPARE(skipped.at(i).at(0).toInt(), i + 1);

    // Idle again: Refreshes again, the count of skipped ticks stays.
    idle = true;
    const int skippedSoFar = refresh.skipped();
    QTRY_VERIFY_WITH_TIMEOUT(due.count() >= dueBefore + 3, 10000);
    QCOMPARE(refresh.skipped(), skippedSoFar);

    skipped.clear();
    refresh.resetSkipped();
    QCOMPARE(refresh.skipped(), 0);
    QCOMPARE(skipped.count(), 1);
    QCOMPARE(skipped.at(0).at(0).toInt(), 0);
}

void TestAutoRefresh::reconnectAndNewIntervalStartTheIntervalAgain()
{
    AutoRefresh refresh;
    QSignalSpy due(&refresh, &AutoRefresh::refreshDue);
    refresh.setIntervalSeconds(1);
    QCOMPARE(refresh.intervalSeconds(), int(AutoRefresh::MinIntervalS));
    refresh.setIntervalSeconds(100000);
    QCOMPARE(refresh.intervalSeconds(), int(AutoRefresh::MaxIntervalS));
    refresh.setEnabled(true);
    refresh.setConnected(true);
    QTimer* timer = timerOf(refresh);
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 3600 * 1000);

    // Two seconds of the hour pass; a lost connection stops the timer, the new one starts a full hour.
    QTest::qWait(2000);
    QVERIFY(timer->remainingTime() <= 3598 * 1000);
    refresh.setConnected(false);
    QVERIFY(!refresh.isRunning());
    refresh.setConnected(true);
    QVERIFY(refresh.isRunning());
    QVERIFY2(timer->remainingTime() > 3599 * 1000, qPrintable(QString::number(timer->remainingTime())));

    // A shorter interval applies from now, not after the hour.
    refresh.setIntervalSeconds(5);
    QVERIFY(refresh.isRunning());
    QVERIFY(timer->remainingTime() <= 5000);
    // So does a divisor.
    refresh.setTimeDivisor(FastDivisor);
    QVERIFY(timer->remainingTime() <= 5);
    QTRY_VERIFY_WITH_TIMEOUT(due.count() >= 1, 10000);

    // Disconnected, nothing is due however long it lasts.
    refresh.setConnected(false);
    due.clear();
    QTest::qWait(100);
    QCOMPARE(due.count(), 0);
}

void TestAutoRefresh::preferencesRoundTrip_data()
{
    QTest::addColumn<bool>("autoRefresh");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("loadedInterval");
    QTest::newRow("on, 30 s") << true << 30 << 30;
    QTest::newRow("off, 3600 s") << false << 3600 << 3600;
    QTest::newRow("below the shortest") << true << 2 << 5;
    QTest::newRow("above the longest") << true << 100000 << 3600;
}

void TestAutoRefresh::preferencesRoundTrip()
{
    QFETCH(bool, autoRefresh);
    QFETCH(int, interval);
    QFETCH(int, loadedInterval);
    MonitorPreferences prefs;
    prefs.autoRefresh = autoRefresh;
    prefs.refreshIntervalS = interval;
    prefs.save();
    const MonitorPreferences loaded = MonitorPreferences::load();
    QCOMPARE(loaded.autoRefresh, autoRefresh);
    QCOMPARE(loaded.refreshIntervalS, loadedInterval);
}

void TestAutoRefresh::preferencesDefaultsAndPlace()
{
    const QString file = m_config.filePath(QStringLiteral("Veyra/veyra.ini"));
    QFile::remove(file);
    MonitorPreferences loaded = MonitorPreferences::load();
    QCOMPARE(loaded.autoRefresh, false);
    QCOMPARE(loaded.refreshIntervalS, 10);
    QVERIFY(!QFile::exists(file)); // loading writes nothing

    // Saved in the user's own configuration, not in the data folder of the run.
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkpath(DataFolder::FolderName));
    const QString old = QDir::currentPath();
    QDir::setCurrent(work.path());
    const DataFolder::Choice data = DataFolder::current();
    MonitorPreferences prefs;
    prefs.autoRefresh = true;
    prefs.refreshIntervalS = 60;
    prefs.save();
    QDir::setCurrent(old);
    QCOMPARE(data.source, DataFolder::Source::WorkingFolder);
    QVERIFY(QDir(data.path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    QVERIFY(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) ==
            QStringList{DataFolder::FolderName});
    QVERIFY(QFile::exists(file));
    {
        const QSettings ini(file, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("monitor/auto_refresh")).toBool(), true);
        QCOMPARE(ini.value(QStringLiteral("monitor/refresh_interval_s")).toInt(), 60);
    }

    // An interval that is not a number gives the default.
    {
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("monitor/refresh_interval_s"), QStringLiteral("soon"));
    }
    loaded = MonitorPreferences::load();
    QCOMPARE(loaded.autoRefresh, true);
    QCOMPARE(loaded.refreshIntervalS, 10);
}

QTEST_GUILESS_MAIN(TestAutoRefresh)
#include "tst_autorefresh.moc"
