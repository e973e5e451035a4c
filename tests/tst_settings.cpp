/*
 * Checks how AppSettings::load() combines an INI file with the built-in defaults, for a file that
 * is absent, complete or filled with unusable values. Each test uses its own temporary folder, so
 * none sees another's file. Results are compared with defaults() or with literal values.
 */
#include <QtTest>

#include "app/settings.h"

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void missingFileGivesDefaults();
    void fileOverridesDefaults();
    void badValuesFallBack();
};

void TestSettings::missingFileGivesDefaults()
{
    QTemporaryDir dir;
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
    // The password is quoted because an unquoted ; can start a comment in an INI file; blank, ;
    // and # must all come back unchanged.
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
    // Here load() gets no path, so the working directory must be the folder that holds Data.
    QDir::setCurrent(dir.path());
    QCOMPARE(AppSettings::load().gatewayPort, quint16(18080));
    QDir::setCurrent(old);
}

void TestSettings::badValuesFallBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("veyra.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An empty host, a port too large for quint16 and a port that is no number. Cut to 16 bits,
    // 99999 would become 34463.
    file.write("[gateway]\nhost=\nport=99999\n[update]\nport=abc\n");
    file.close();
    const AppSettings s = AppSettings::load(path);
    QCOMPARE(s.gatewayHost, AppSettings::defaults().gatewayHost);
    QCOMPARE(s.gatewayPort, quint16(8080));
    QCOMPARE(s.updatePort, quint16(21));
}

// No widgets are involved, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
