// MqttConnection against a real mosquitto broker started here on 127.0.0.1 at a free port, seen by
// mosquitto_sub and mosquitto_pub as the independent clients: retained publishes, subscriptions, the
// last will, passwords, a broker that goes away and comes back, TLS, MQTT 3.1.1 and 5.

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "cli/serve/mqttconnection.h"

namespace {

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A mosquitto broker of the test's own, on 127.0.0.1.
class Broker
{
public:
    explicit Broker(const QString& dir) : m_dir(dir), m_port(freePort()) {}
    ~Broker() { stop(); }

    // Extra lines of the listener (password_file, TLS files).
    void setExtra(const QString& lines) { m_extra = lines; }
    quint16 port() const { return m_port; }

    bool start()
    {
        const QString config = m_dir + QStringLiteral("/mosquitto.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Run as root, mosquitto would read the test's files as the user it drops to.
        if (::geteuid() == 0)
            file.write("user root\n");
        file.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous %2\npersistence false\n%3\n")
                       .arg(m_port)
                       .arg(m_extra.contains(QLatin1String("password_file")) ? "false" : "true", m_extra)
                       .toUtf8());
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) { // up to 5 s for the listener
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(50))
                return true;
            if (m_process.state() != QProcess::Running) {
                qWarning().noquote() << output();
                return false;
            }
            QTest::qWait(50);
        }
        return false;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    QString output() { return QString::fromUtf8(m_process.readAll()); }

private:
    QString m_dir;
    quint16 m_port;
    QString m_extra;
    QProcess m_process;
};

// mosquitto_sub: the first `count` messages of `topic` as "RETAINED TOPIC PAYLOAD" lines, or what it
// printed after `waitMs`.
QStringList subscribeOnce(quint16 port, const QString& topic, int count = 1, const QStringList& extra = {},
                          int waitMs = 5000)
{
    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"),
              QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(port), QStringLiteral("-t"), topic, QStringLiteral("-C"),
                          QString::number(count), QStringLiteral("-W"), QString::number(waitMs / 1000),
                          QStringLiteral("-F"), QStringLiteral("%r %t %p")} +
                  extra);
    sub.waitForFinished(waitMs + 3000);
    return QString::fromUtf8(sub.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool publishOnce(quint16 port, const QString& topic, const QString& payload, const QStringList& extra = {})
{
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(port), QStringLiteral("-t"), topic, QStringLiteral("-m"), payload} +
                  extra);
    return pub.waitForFinished(5000) && pub.exitCode() == 0;
}

bool run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool ok = process.waitForFinished(20000) && process.exitCode() == 0;
    if (!ok)
        qWarning().noquote() << program << args.join(QLatin1Char(' ')) << process.readAll();
    return ok;
}

MqttSettings settingsFor(quint16 port, int protocol = 5)
{
    MqttSettings settings;
    settings.configured = true;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.protocol = protocol;
    settings.keepaliveS = 5;
    return settings;
}

} // namespace

class TestMqttConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void publishSubscribeAndWill_data();
    void publishSubscribeAndWill();
    void passwords();
    void reconnectsAfterBrokerRestart();
    void brokerDownIsRetriedWithoutBlocking();
    void tls_data();
    void tls();

private:
    QTemporaryDir m_dir;
};

void TestMqttConnection::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")})
            .isEmpty() &&
        QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty())
        QSKIP("mosquitto is not installed (scripts/deps.sh)");
    qputenv("PATH", qgetenv("PATH") + ":/usr/sbin");
    QVERIFY(m_dir.isValid());
}

void TestMqttConnection::publishSubscribeAndWill_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("MQTT 3.1.1") << 4;
    QTest::newRow("MQTT 5") << 5;
}

void TestMqttConnection::publishSubscribeAndWill()
{
    QFETCH(int, protocol);
    Broker broker(m_dir.path());
    QVERIFY(broker.start());

    auto* connection =
        new MqttConnection(settingsFor(broker.port(), protocol), QStringLiteral("veyra_garage"), {});
    connection->setWill(QStringLiteral("veyra/garage/status"), "offline");
    connection->subscribe(QStringLiteral("veyra/garage/cmd/#"));
    QVERIFY(
        !connection->publish(QStringLiteral("veyra/garage/status"), "online", true, 1)); // not yet connected
    QSignalSpy connected(connection, &MqttConnection::connected);
    QSignalSpy messages(connection, &MqttConnection::message);
    QVERIFY(connection->open());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 5000);
    QVERIFY(connection->isConnected());

    // A retained publish is seen by a subscriber that comes later, with the retained flag.
    QSignalSpy acknowledged(connection, &MqttConnection::acknowledged);
    QVERIFY(connection->publish(QStringLiteral("veyra/garage/status"), "online", true, 1));
    QVERIFY(connection->publish(QStringLiteral("veyra/garage/events"), "{}", false, 0));
    QTRY_COMPARE_WITH_TIMEOUT(acknowledged.count(), 1, 5000);
    QCOMPARE(connection->unacknowledged(), 0);
    QCOMPARE(subscribeOnce(broker.port(), QStringLiteral("veyra/garage/status")),
             QStringList{QStringLiteral("1 veyra/garage/status online")});
    QCOMPARE(subscribeOnce(broker.port(), QStringLiteral("veyra/garage/events"), 1, {}, 1000), QStringList());

    // A message on a subscribed topic arrives; one on another topic does not.
    QVERIFY(publishOnce(broker.port(), QStringLiteral("veyra/other/cmd/refresh"), QStringLiteral("no")));
    QVERIFY(publishOnce(broker.port(), QStringLiteral("veyra/garage/cmd/pause"), QStringLiteral("30")));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("veyra/garage/cmd/pause"));
    QCOMPARE(messages.at(0).at(1).toByteArray(), QByteArray("30"));

    // A pattern added while connected is subscribed at once.
    connection->subscribe(QStringLiteral("homeassistant/status"));
    QTest::qWait(200);
    QVERIFY(publishOnce(broker.port(), QStringLiteral("homeassistant/status"), QStringLiteral("online")));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 2, 5000);
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("homeassistant/status"));

    // A clean close sends no will: the status stays "online".
    QSignalSpy disconnected(connection, &MqttConnection::disconnected);
    connection->close();
    QVERIFY(!connection->isConnected());
    QVERIFY(!connection->publish(QStringLiteral("veyra/garage/status"), "x", true, 1));
    QCOMPARE(subscribeOnce(broker.port(), QStringLiteral("veyra/garage/status")),
             QStringList{QStringLiteral("1 veyra/garage/status online")});
    QCOMPARE(disconnected.count(), 0);
    delete connection;

    // A connection that ends without a clean disconnect (the process dies) leaves its will, retained.
    auto* dying =
        new MqttConnection(settingsFor(broker.port(), protocol), QStringLiteral("veyra_garage"), {});
    dying->setWill(QStringLiteral("veyra/garage/status"), "offline");
    QSignalSpy dyingConnected(dying, &MqttConnection::connected);
    QVERIFY(dying->open());
    QTRY_COMPARE_WITH_TIMEOUT(dyingConnected.count(), 1, 5000);
    delete dying;
    QCOMPARE(subscribeOnce(broker.port(), QStringLiteral("veyra/garage/status")),
             QStringList{QStringLiteral("1 veyra/garage/status offline")});
}

void TestMqttConnection::passwords()
{
    const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
    QFile::remove(passwords);
    QVERIFY(run(QStringLiteral("mosquitto_passwd"),
                {QStringLiteral("-c"), QStringLiteral("-b"), passwords, QStringLiteral("veyra"),
                 QStringLiteral("s3cret-Pa55")},
                m_dir.path()));
    Broker broker(m_dir.path());
    broker.setExtra(QStringLiteral("password_file %1").arg(passwords));
    QVERIFY(broker.start());

    MqttSettings settings = settingsFor(broker.port());
    settings.username = QStringLiteral("veyra");
    {
        MqttConnection right(settings, QStringLiteral("veyra_right"), QStringLiteral("s3cret-Pa55"));
        QSignalSpy connected(&right, &MqttConnection::connected);
        QVERIFY(right.open());
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 5000);
        right.close();
    }
    for (int protocol : {4, 5}) {
        settings.protocol = protocol;
        MqttConnection wrong(settings, QStringLiteral("veyra_wrong"), QStringLiteral("not-the-Pa55"));
        QSignalSpy connected(&wrong, &MqttConnection::connected);
        QSignalSpy disconnected(&wrong, &MqttConnection::disconnected);
        QVERIFY(wrong.open());
        // Refused with the broker's reason, and tried again after a second.
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 2, 6000);
        QCOMPARE(connected.count(), 0);
        const QString reason = disconnected.at(0).at(0).toString();
        QVERIFY2(reason.contains(QLatin1String("refused")) &&
                     reason.contains(QLatin1String("authori"), Qt::CaseInsensitive),
                 qPrintable(reason));
        for (const auto& args : qAsConst(disconnected))
            QVERIFY(!args.at(0).toString().contains(QLatin1String("Pa55")));
        wrong.close();
    }
    QVERIFY(!broker.output().contains(QLatin1String("Pa55")));
}

void TestMqttConnection::reconnectsAfterBrokerRestart()
{
    Broker broker(m_dir.path());
    QVERIFY(broker.start());
    MqttConnection connection(settingsFor(broker.port()), QStringLiteral("veyra_garage"), {});
    connection.subscribe(QStringLiteral("veyra/garage/cmd/#"));
    QSignalSpy connected(&connection, &MqttConnection::connected);
    QSignalSpy disconnected(&connection, &MqttConnection::disconnected);
    QSignalSpy messages(&connection, &MqttConnection::message);
    QVERIFY(connection.open());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 5000);

    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, 5000);
    QVERIFY(!connection.isConnected());
    QVERIFY(!connection.publish(QStringLiteral("veyra/garage/status"), "online", true, 1));
    QVERIFY(broker.start());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, 8000);

    // The subscriptions were made again on the new connection.
    QVERIFY(publishOnce(broker.port(), QStringLiteral("veyra/garage/cmd/refresh"), QString()));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
    QVERIFY(connection.publish(QStringLiteral("veyra/garage/status"), "online", true, 1));
    QCOMPARE(subscribeOnce(broker.port(), QStringLiteral("veyra/garage/status")),
             QStringList{QStringLiteral("1 veyra/garage/status online")});
    QCOMPARE(connection.retryDelayMs(), int(MqttConnection::FirstRetryMs));
}

void TestMqttConnection::brokerDownIsRetriedWithoutBlocking()
{
    // Nobody listens at the port: each attempt fails at once and the pause grows.
    MqttConnection connection(settingsFor(freePort()), QStringLiteral("veyra_garage"), {});
    QSignalSpy disconnected(&connection, &MqttConnection::disconnected);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(connection.open());
    QVERIFY(clock.elapsed() < 500);
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 2, 5000);
    QVERIFY2(disconnected.at(0).at(0).toString().startsWith(QLatin1String("cannot connect to 127.0.0.1:")),
             qPrintable(disconnected.at(0).at(0).toString()));
    QCOMPARE(connection.retryDelayMs(), 4 * int(MqttConnection::FirstRetryMs));
    connection.close();
}

void TestMqttConnection::tls_data()
{
    QTest::addColumn<bool>("clientCertificate");
    QTest::addColumn<int>("protocol");
    QTest::newRow("server certificate, 3.1.1") << false << 4;
    QTest::newRow("client certificate required, 5") << true << 5;
}

void TestMqttConnection::tls()
{
    QFETCH(bool, clientCertificate);
    QFETCH(int, protocol);
    const QString dir = m_dir.path();
    const QString openssl = QStringLiteral("openssl");
    auto file = [&](const char* name) { return m_dir.filePath(QString::fromLatin1(name)); };
    QFile ext(file("server.ext"));
    QVERIFY(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    // A throw-away CA, a server certificate for 127.0.0.1 and a client certificate, all signed by it.
    QVERIFY(run(openssl,
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test ca",
                 "-keyout", file("ca.key"), "-out", file("ca.crt")},
                dir));
    for (const char* name : {"server", "client"}) {
        const QString base = QString::fromLatin1(name);
        QVERIFY(run(openssl,
                    {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + base, "-keyout",
                     m_dir.filePath(base + ".key"), "-out", m_dir.filePath(base + ".csr")},
                    dir));
        QStringList sign{"x509",
                         "-req",
                         "-in",
                         m_dir.filePath(base + ".csr"),
                         "-CA",
                         file("ca.crt"),
                         "-CAkey",
                         file("ca.key"),
                         "-CAcreateserial",
                         "-days",
                         "2",
                         "-out",
                         m_dir.filePath(base + ".crt")};
        if (base == QLatin1String("server"))
            sign << "-extfile" << file("server.ext");
        QVERIFY(run(openssl, sign, dir));
    }
    Broker broker(dir);
    broker.setExtra(QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\nrequire_certificate %4\n")
                        .arg(file("ca.crt"), file("server.crt"), file("server.key"),
                             clientCertificate ? "true" : "false"));
    QVERIFY(broker.start());

    MqttSettings settings = settingsFor(broker.port(), protocol);
    settings.tlsCa = file("ca.crt");
    if (clientCertificate) {
        settings.tlsCert = file("client.crt");
        settings.tlsKey = file("client.key");
    }
    MqttConnection connection(settings, QStringLiteral("veyra_garage"), {});
    QSignalSpy connected(&connection, &MqttConnection::connected);
    QVERIFY(connection.open());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 8000);
    QVERIFY(connection.publish(QStringLiteral("veyra/garage/status"), "online", true, 1));
    QSignalSpy acknowledged(&connection, &MqttConnection::acknowledged);
    QTRY_COMPARE_WITH_TIMEOUT(acknowledged.count(), 1, 5000);
    QStringList tlsArgs{QStringLiteral("--cafile"), file("ca.crt")};
    if (clientCertificate)
        tlsArgs << QStringLiteral("--cert") << file("client.crt") << QStringLiteral("--key")
                << file("client.key");
    QCOMPARE(subscribeOnce(broker.port(), QStringLiteral("veyra/garage/status"), 1, tlsArgs),
             QStringList{QStringLiteral("1 veyra/garage/status online")});
    connection.close();

    // A broker whose certificate the CA did not sign is refused, and retried.
    MqttSettings wrongCa = settings;
    wrongCa.tlsCa = file("client.crt");
    MqttConnection untrusting(wrongCa, QStringLiteral("veyra_other"), {});
    QSignalSpy untrustingConnected(&untrusting, &MqttConnection::connected);
    QSignalSpy untrustingLost(&untrusting, &MqttConnection::disconnected);
    QVERIFY(untrusting.open());
    QTRY_VERIFY_WITH_TIMEOUT(untrustingLost.count() >= 1, 5000);
    QCOMPARE(untrustingConnected.count(), 0);
    untrusting.close();
}

QTEST_GUILESS_MAIN(TestMqttConnection)
#include "tst_mqttconnection.moc"
