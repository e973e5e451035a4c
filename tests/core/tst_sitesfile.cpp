// The sites file of veyra-cli serve and fleet: a good file with every key, and each fault refused
// with its line and reason, nothing of the file taken.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/fleet/sitesfile.h"

namespace {

const QByteArray Site = "[site/garage]\nhost=localhost\n";

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestSitesFile : public QObject
{
    Q_OBJECT

private slots:
    void everyKey();
    void refused_data();
    void refused();
    void load();
    void listenAddress_data();
    void listenAddress();
};

void TestSitesFile::everyKey()
{
    const QByteArray text = "\xEF\xBB\xBF"
                            "; a comment\n"
                            "# another\n"
                            "\n"
                            "[mqtt]\n"
                            "  host = broker.lan  \n"
                            "port=8883\r\n"
                            "username = veyra\n"
                            "password_file = secret/mqtt.pass\n"
                            "tls_ca=/etc/ssl/ca.pem\n"
                            "tls_cert=client.pem\n"
                            "tls_key=client.key\n"
                            "tls_insecure=yes\n"
                            "protocol=3.1.1\n"
                            "keepalive_s=60\n"
                            "prefix=home/veyra\n"
                            "discovery_prefix=\n"
                            "[metrics]\n"
                            "listen=0.0.0.0:9500\n"
                            "[serve]\n"
                            "control=run/veyra.sock\n"
                            "[site/garage]\n"
                            "name = \"Garage 車庫\"\n"
                            "host=localhost\n"
                            "port=502\n"
                            "interval_s=5\n"
                            "bms_every=0\n"
                            "[site/barn_2-b]\n";
    SitesFile file;
    QString error;
    QVERIFY2(SitesFile::parse(text, QStringLiteral("/etc/veyra/sites.ini"), &file, &error),
             qPrintable(error));
    QVERIFY(file.mqtt.configured);
    QCOMPARE(file.mqtt.host, QStringLiteral("broker.lan"));
    QCOMPARE(file.mqtt.port, quint16(8883));
    QCOMPARE(file.mqtt.username, QStringLiteral("veyra"));
    QCOMPARE(file.mqtt.passwordFile, QStringLiteral("/etc/veyra/secret/mqtt.pass"));
    QCOMPARE(file.mqtt.tlsCa, QStringLiteral("/etc/ssl/ca.pem"));
    QCOMPARE(file.mqtt.tlsCert, QStringLiteral("/etc/veyra/client.pem"));
    QCOMPARE(file.mqtt.tlsKey, QStringLiteral("/etc/veyra/client.key"));
    QVERIFY(file.mqtt.tlsInsecure);
    QCOMPARE(file.mqtt.protocol, 4);
    QCOMPARE(file.mqtt.keepaliveS, 60);
    QCOMPARE(file.mqtt.prefix, QStringLiteral("home/veyra"));
    QCOMPARE(file.mqtt.discoveryPrefix, QString());
    QVERIFY(file.metrics.enabled);
    QCOMPARE(file.metrics.host, QStringLiteral("0.0.0.0"));
    QCOMPARE(file.metrics.port, quint16(9500));
    QCOMPARE(file.controlSocket, QStringLiteral("/etc/veyra/run/veyra.sock"));
    QCOMPARE(file.sites.size(), 2);
    const SiteConfig* garage = file.site(QStringLiteral("garage"));
    QVERIFY(garage);
    QCOMPARE(garage->name, QString::fromUtf8("Garage 車庫"));
    QCOMPARE(garage->host, QStringLiteral("localhost"));
    QCOMPARE(garage->port, quint16(502));
    QCOMPARE(garage->intervalS, 5);
    QCOMPARE(garage->bmsEvery, 0);
    QCOMPARE(garage->line, 21);
    // A site with nothing but its header: the defaults, its id for a name.
    const SiteConfig& barn = file.sites.at(1);
    QCOMPARE(barn.id, QStringLiteral("barn_2-b"));
    QCOMPARE(barn.name, barn.id);
    QCOMPARE(barn.port, quint16(8080));
    QCOMPARE(barn.intervalS, 10);
    QCOMPARE(barn.bmsEvery, 6);
    QVERIFY(!file.site(QStringLiteral("house")));

    // No [mqtt] or [metrics] section: not configured, defaults kept.
    SitesFile bare;
    QVERIFY2(SitesFile::parse(Site, QStringLiteral("s.ini"), &bare, &error), qPrintable(error));
    QVERIFY(!bare.mqtt.configured);
    QVERIFY(!bare.metrics.enabled);
    QCOMPARE(bare.mqtt.protocol, 5);
    QCOMPARE(bare.mqtt.prefix, QStringLiteral("veyra"));
    QCOMPARE(bare.mqtt.discoveryPrefix, QStringLiteral("homeassistant"));
}

void TestSitesFile::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line"); // 0: the file as a whole
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown section") << ("[mqqt]\nhost=x\n" + Site) << 1 << "unknown section [mqqt]";
    QTest::newRow("typo of a key") << (Site + "intervals_s=30\n") << 3 << "unknown key \"intervals_s\"";
    QTest::newRow("mqtt key in a site") << (Site + "prefix=x\n") << 3 << "unknown key \"prefix\"";
    QTest::newRow("key twice") << (Site + "host=127.0.0.1\n") << 3 << "key \"host\" twice";
    QTest::newRow("key outside a section") << ("host=x\n" + Site) << 1 << "outside a section";
    QTest::newRow("neither") << (Site + "just words\n") << 3 << "neither a [section] nor a key=value";
    QTest::newRow("header unclosed") << QByteArray("[site/garage\n") << 1 << "must end with ]";
    QTest::newRow("capital in id") << QByteArray("[site/Garage]\n") << 1 << "invalid site id \"Garage\"";
    QTest::newRow("empty id") << QByteArray("[site/]\n") << 1 << "invalid site id \"\"";
    QTest::newRow("id too long") << ("[site/" + QByteArray(65, 'a') + "]\n") << 1 << "invalid site id";
    QTest::newRow("duplicate site") << (Site + "\n" + Site) << 4
                                    << "site garage is already defined on line 1";
    QTest::newRow("section twice") << ("[mqtt]\n[mqtt]\n" + Site) << 2 << "section [mqtt] is already defined";
    QTest::newRow("no site") << QByteArray("[mqtt]\nhost=x\n") << 0 << "no site";
    QTest::newRow("port not a number") << (Site + "port=80a\n") << 3 << "port: \"80a\" is not a whole number";
    QTest::newRow("port 0") << (Site + "port=0\n") << 3 << "port: 0 is too small, at least 1";
    QTest::newRow("port 65536") << ("[mqtt]\nport=65536\n" + Site) << 2 << "at most 65535";
    QTest::newRow("interval 4") << (Site + "interval_s=4\n") << 3 << "interval_s: 4 is too small, at least 5";
    QTest::newRow("interval a day and a second") << (Site + "interval_s=86401\n") << 3 << "at most 86400";
    QTest::newRow("interval fraction") << (Site + "interval_s=7.5\n") << 3 << "not a whole number";
    QTest::newRow("bms_every negative") << (Site + "bms_every=-1\n") << 3 << "bms_every: -1 is too small";
    QTest::newRow("bms_every 1001") << (Site + "bms_every=1001\n") << 3 << "at most 1000";
    QTest::newRow("keepalive 4") << ("[mqtt]\nkeepalive_s=4\n" + Site) << 2 << "at least 5";
    QTest::newRow("keepalive 3601") << ("[mqtt]\nkeepalive_s=3601\n" + Site) << 2 << "at most 3600";
    QTest::newRow("protocol 3") << ("[mqtt]\nprotocol=3\n" + Site) << 2
                                << "protocol: \"3\" is not 3.1.1, 4 or 5";
    QTest::newRow("empty mqtt host") << ("[mqtt]\nhost=\n" + Site) << 2 << "host: empty";
    QTest::newRow("empty site host") << QByteArray("[site/garage]\nhost = \"\"\n") << 2 << "host: empty";
    QTest::newRow("password without user")
        << ("[mqtt]\n\npassword_file=p\n" + Site) << 3 << "needs a username";
    QTest::newRow("cert without key") << ("[mqtt]\ntls_cert=c\n" + Site) << 2 << "tls_cert needs tls_key";
    QTest::newRow("key without cert")
        << ("[mqtt]\ntls_ca=a\ntls_key=k\n" + Site) << 3 << "tls_key needs tls_cert";
    QTest::newRow("tls_insecure maybe")
        << ("[mqtt]\ntls_insecure=maybe\n" + Site) << 2 << "neither true nor false";
    QTest::newRow("wildcard prefix") << ("[mqtt]\nprefix=veyra/#\n" + Site) << 2 << "not a topic prefix";
    QTest::newRow("listen garbage") << ("[metrics]\nlisten=here\n" + Site) << 2
                                    << "listen: \"here\" is not a port";
    QTest::newRow("listen port 0") << ("[metrics]\nlisten=0.0.0.0:0\n" + Site) << 2 << "listen:";
    QTest::newRow("not utf-8") << (Site + "name=Gar\xE7"
                                          "age\n")
                               << 3 << "not UTF-8";
}

void TestSitesFile::refused()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, reason);
    SitesFile file;
    file.controlSocket = QStringLiteral("untouched");
    QString error;
    QVERIFY(!SitesFile::parse(text, QStringLiteral("/etc/veyra/sites.ini"), &file, &error));
    const QString where = line > 0 ? QStringLiteral("/etc/veyra/sites.ini:%1: ").arg(line)
                                   : QStringLiteral("/etc/veyra/sites.ini: ");
    QVERIFY2(error.startsWith(where), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Nothing of a refused file is taken.
    QCOMPARE(file.controlSocket, QStringLiteral("untouched"));
    QVERIFY(file.sites.isEmpty());
}

// load(): the file itself and the files it names must be readable; relative names are taken from the
// sites file's folder.
void TestSitesFile::load()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sites = dir.filePath(QStringLiteral("sites.ini"));
    SitesFile file;
    QString error;
    QVERIFY(!SitesFile::load(sites, &file, &error));
    QVERIFY2(error.startsWith(sites + QStringLiteral(": cannot read")), qPrintable(error));

    QVERIFY(write(dir.filePath(QStringLiteral("mqtt.pass")), "hunter2\n"));
    QVERIFY(write(dir.filePath(QStringLiteral("c.pem")), "cert"));
    const QByteArray named =
        "[mqtt]\nusername=u\npassword_file=mqtt.pass\ntls_cert=c.pem\ntls_key=k.pem\n" + Site;
    QVERIFY(write(sites, named));
    QVERIFY(!SitesFile::load(sites, &file, &error));
    QVERIFY2(error.startsWith(sites + QStringLiteral(":5: tls_key: cannot read ") + dir.filePath("k.pem")),
             qPrintable(error));
    // The fleet commands need no broker: the files only the service can read do not stop them.
    QVERIFY2(SitesFile::load(sites, &file, &error, SitesFile::Needs::SitesOnly), qPrintable(error));

    QVERIFY(write(dir.filePath(QStringLiteral("k.pem")), "key"));
    QVERIFY2(SitesFile::load(sites, &file, &error), qPrintable(error));
    QCOMPARE(file.path, sites);
    QCOMPARE(file.mqtt.passwordFile, QDir(dir.path()).absoluteFilePath(QStringLiteral("mqtt.pass")));
    QVERIFY(QFileInfo(file.mqtt.tlsKey).isAbsolute());
    // The password stays in its own file.
    QVERIFY(!file.mqtt.passwordFile.contains(QLatin1String("hunter2")));
}

void TestSitesFile::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("all addresses") << "0.0.0.0:9464" << true << "0.0.0.0" << 9464;
    QTest::newRow("port alone") << "9464" << true << "127.0.0.1" << 9464;
    QTest::newRow("name") << "localhost:80" << true << "localhost" << 80;
    QTest::newRow("ipv6") << "[::1]:9464" << true << "::1" << 9464;
    QTest::newRow("empty host") << ":9464" << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1:" << false << "" << 0;
    QTest::newRow("port too large") << "127.0.0.1:70000" << false << "" << 0;
    QTest::newRow("bare ipv6") << "::1:9464" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
}

void TestSitesFile::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString gotHost;
    quint16 gotPort = 0;
    QString error;
    QCOMPARE(parseListenAddress(text, &gotHost, &gotPort, &error), ok);
    QCOMPARE(error.isEmpty(), ok);
    if (ok) {
        QCOMPARE(gotHost, host);
        QCOMPARE(int(gotPort), port);
    }
}

QTEST_APPLESS_MAIN(TestSitesFile)
#include "tst_sitesfile.moc"
