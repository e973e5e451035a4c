/*
 * Checks how AppSettings::load reads an INI file that is missing, complete or partly unusable, and
 * how it treats balance thresholds that contradict each other. A test that needs a file writes one
 * into its own QTemporaryDir, closes it and passes the path to load, so no test depends on
 * another's file. Ports and thresholds are compared with literal numbers, the fallback host with
 * AppSettings::defaults(). Qt Test runs balanceThresholds once for each row that
 * balanceThresholds_data adds.
 */
#include <QtTest>

#include "core/platform/settings.h"

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void missingFileGivesDefaults();
    void fileOverridesDefaults();
    void badValuesFallBack();
    void balanceThresholds_data();
    void balanceThresholds();
};

void TestSettings::missingFileGivesDefaults()
{
    QTemporaryDir dir;
    // Neither the Data directory nor the file exists here, so load has to cope with a missing
    // directory too.
    const AppSettings s = AppSettings::load(dir.filePath(QStringLiteral("Data/veyra.ini")));
    const AppSettings d = AppSettings::defaults();
    QCOMPARE(s.gatewayHost, d.gatewayHost);
    QCOMPARE(s.gatewayPort, quint16(8080));
    QCOMPARE(s.updatePort, quint16(21));
    QVERIFY(!d.gatewayHost.isEmpty());
    QVERIFY(!d.updateHost.isEmpty());
    // No account is built in.
    QVERIFY(s.updateUser.isEmpty());
    QVERIFY(s.updatePassword.isEmpty());
    // Loading never creates the file.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Data/veyra.ini"))));
}

void TestSettings::fileOverridesDefaults()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Data"));
    const QString path = dir.filePath(QStringLiteral("Data/veyra.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An unquoted semicolon can start a comment in INI syntax. The quotes keep the value whole, so
    // the space, the semicolon and the # must all come back.
    file.write("[gateway]\nhost=127.0.0.1\nport=18080\n[update]\nhost=127.0.0.1\nport=2121\n"
               "user=tester\npassword=\"p@ss word;#x\"\n");
    file.close();

    const AppSettings s = AppSettings::load(path);
    QCOMPARE(s.gatewayHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(s.gatewayPort, quint16(18080));
    QCOMPARE(s.updateHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(s.updatePort, quint16(2121));
    QCOMPARE(s.updateUser, QStringLiteral("tester"));
    QCOMPARE(s.updatePassword, QStringLiteral("p@ss word;#x"));

    // The default path is relative to the working directory.
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QCOMPARE(AppSettings::load().gatewayPort, quint16(18080));
    // Go back before dir is destroyed: some platforms refuse to remove the current directory.
    QDir::setCurrent(old);
}

void TestSettings::badValuesFallBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("veyra.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 99999 does not fit a quint16; a plain cast would wrap it to 34463, so the 8080 expected
    // below shows that the range is checked before narrowing. An empty host counts as not given.
    file.write("[gateway]\nhost=\nport=99999\n[update]\nport=abc\n");
    file.close();
    const AppSettings s = AppSettings::load(path);
    QCOMPARE(s.gatewayHost, AppSettings::defaults().gatewayHost);
    QCOMPARE(s.gatewayPort, quint16(8080));
    QCOMPARE(s.updatePort, quint16(21));
}

void TestSettings::balanceThresholds_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<int>("notice");
    QTest::addColumn<int>("warning");

    QTest::newRow("no section") << QByteArray() << 50 << 150;
    QTest::newRow("both given") << QByteArray("notice_mv=30\nwarning_mv=120\n") << 30 << 120;
    // A single key is accepted when it agrees with the other's default: 400 is not below 50.
    QTest::newRow("only the warning") << QByteArray("warning_mv=400\n") << 50 << 400;
    QTest::newRow("equal, at the upper bound")
        << QByteArray("notice_mv=5000\nwarning_mv=5000\n") << 5000 << 5000;
    QTest::newRow("lower bound") << QByteArray("notice_mv=1\nwarning_mv=1\n") << 1 << 1;
    // Whatever is wrong, both keep their defaults: the other one given alone could contradict them.
    QTest::newRow("notice above warning") << QByteArray("notice_mv=200\nwarning_mv=100\n") << 50 << 150;
    // One past the limit: 151 exceeds the default warning of 150.
    QTest::newRow("only a notice above the default warning") << QByteArray("notice_mv=151\n") << 50 << 150;
    QTest::newRow("zero notice") << QByteArray("notice_mv=0\nwarning_mv=300\n") << 50 << 150;
    QTest::newRow("warning above 5000") << QByteArray("notice_mv=20\nwarning_mv=5001\n") << 50 << 150;
    QTest::newRow("negative") << QByteArray("notice_mv=-5\nwarning_mv=300\n") << 50 << 150;
    // A fraction is refused, not cut to 40, and the valid 300 is dropped with it.
    QTest::newRow("not whole") << QByteArray("notice_mv=40.5\nwarning_mv=300\n") << 50 << 150;
    QTest::newRow("not a number") << QByteArray("notice_mv=20\nwarning_mv=high\n") << 50 << 150;
    QTest::newRow("empty") << QByteArray("notice_mv=\nwarning_mv=300\n") << 50 << 150;
}

void TestSettings::balanceThresholds()
{
    QFETCH(QByteArray, section);
    QFETCH(int, notice);
    QFETCH(int, warning);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("veyra.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The port is in every row's file, so the last check shows that bad thresholds do not discard
    // the other sections.
    file.write("[gateway]\nport=18080\n");
    if (!section.isEmpty())
        file.write("[balance]\n" + section);
    file.close();

    const AppSettings s = AppSettings::load(path);
    QCOMPARE(s.balanceNoticeMv, notice);
    QCOMPARE(s.balanceWarningMv, warning);
    QCOMPARE(s.gatewayPort, quint16(18080));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
