// MqttConnection against a real mosquitto broker started here on 127.0.0.1 at a free port, seen by
// mosquitto_sub and mosquitto_pub as the independent clients: retained publishes, subscriptions, the
// last will, passwords, a broker that goes away and comes back, TLS, MQTT 3.1.1 and 5.

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "cli/serve/mqttconnection.h"
#include "support/mosquittobroker.h"

namespace {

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
    if (QStandardPaths::findExecutable(MqttTest::mosquittoProgram()).isEmpty())
        QSKIP("mosquitto is not installed (scripts/deps.sh)");
    QVERIFY(m_dir.isValid());
}

void TestMqttConnection::publishSubscribeAndWill_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("host");
    QTest::newRow("MQTT 3.1.1") << 4 << "127.0.0.1";
    QTest::newRow("MQTT 5, the broker by name") << 5 << "localhost";
}

void TestMqttConnection::publishSubscribeAndWill()
{
    QFETCH(int, protocol);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));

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
    QCOMPARE(broker.subscribeOnce(QStringLiteral("veyra/garage/status")),
             QStringList{QStringLiteral("1 veyra/garage/status online")});
    QCOMPARE(broker.subscribeOnce(QStringLiteral("veyra/garage/events"), 1, {}, 1000), QStringList());

    // A message on a subscribed topic arrives; one on another topic does not.
    QVERIFY(broker.publishOnce(QStringLiteral("veyra/other/cmd/refresh"), QStringLiteral("no")));
    QVERIFY(broker.publishOnce(QStringLiteral("veyra/garage/cmd/pause"), QStringLiteral("30")));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("veyra/garage/cmd/pause"));
    QCOMPARE(messages.at(0).at(1).toByteArray(), QByteArray("30"));

    // A pattern added while connected is subscribed at once.
    connection->subscribe(QStringLiteral("homeassistant/status"));
    QTest::qWait(200);
    QVERIFY(broker.publishOnce(QStringLiteral("homeassistant/status"), QStringLiteral("online")));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 2, 5000);
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("homeassistant/status"));

    // A clean close sends no will: the status stays "online".
    QSignalSpy disconnected(connection, &MqttConnection::disconnected);
    connection->close();
    QVERIFY(!connection->isConnected());
    QVERIFY(!connection->publish(QStringLiteral("veyra/garage/status"), "x", true, 1));
    QCOMPARE(broker.subscribeOnce(QStringLiteral("veyra/garage/status")),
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
    QCOMPARE(broker.subscribeOnce(QStringLiteral("veyra/garage/status")),
             QStringList{QStringLiteral("1 veyra/garage/status offline")});
}

void TestMqttConnection::passwords()
{
    MosquittoBroker broker;
    QVERIFY2(broker.requirePassword(QStringLiteral("veyra"), QStringLiteral("s3cret-Pa55")),
             qPrintable(broker.errorString()));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));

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
    QVERIFY(!broker.log().contains("Pa55"));
}

void TestMqttConnection::reconnectsAfterBrokerRestart()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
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
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, 8000);

    // The subscriptions were made again on the new connection.
    QVERIFY(broker.publishOnce(QStringLiteral("veyra/garage/cmd/refresh"), QString()));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
    QVERIFY(connection.publish(QStringLiteral("veyra/garage/status"), "online", true, 1));
    QCOMPARE(broker.subscribeOnce(QStringLiteral("veyra/garage/status")),
             QStringList{QStringLiteral("1 veyra/garage/status online")});
    QCOMPARE(connection.retryDelayMs(), int(MqttConnection::FirstRetryMs));
}

void TestMqttConnection::brokerDownIsRetriedWithoutBlocking()
{
    // Nobody listens at the port: each attempt fails at once and the pause grows.
    MqttConnection connection(settingsFor(MqttTest::freePort()), QStringLiteral("veyra_garage"), {});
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
    QString error;
    const auto run = [&](const QString& program, const QStringList& args) {
        return MqttTest::runTool(program, args, dir, &error);
    };
    auto file = [&](const char* name) { return m_dir.filePath(QString::fromLatin1(name)); };
    QFile ext(file("server.ext"));
    QVERIFY(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    // A throw-away CA, a server certificate for 127.0.0.1 and a client certificate, all signed by it.
    QVERIFY2(run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                           "/CN=test ca", "-keyout", file("ca.key"), "-out", file("ca.crt")}),
             qPrintable(error));
    for (const char* name : {"server", "client"}) {
        const QString base = QString::fromLatin1(name);
        QVERIFY2(run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + base, "-keyout",
                               m_dir.filePath(base + ".key"), "-out", m_dir.filePath(base + ".csr")}),
                 qPrintable(error));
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
        QVERIFY2(run(openssl, sign), qPrintable(error));
    }
    MosquittoBroker broker;
    broker.setExtraConfig(QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\nrequire_certificate %4\n")
                              .arg(file("ca.crt"), file("server.crt"), file("server.key"),
                                   clientCertificate ? "true" : "false"));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));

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
    QCOMPARE(broker.subscribeOnce(QStringLiteral("veyra/garage/status"), 1, tlsArgs),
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

    // A broker whose certificate (signed by the CA) names another host: refused, unless tls_insecure.
    if (clientCertificate)
        return;
    broker.stop();
    broker.setExtraConfig(QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                              .arg(file("ca.crt"), file("client.crt"), file("client.key")));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    for (bool insecure : {false, true}) {
        MqttSettings named = settings;
        named.tlsInsecure = insecure;
        MqttConnection other(named, QStringLiteral("veyra_named"), {});
        QSignalSpy otherConnected(&other, &MqttConnection::connected);
        QSignalSpy otherLost(&other, &MqttConnection::disconnected);
        QVERIFY(other.open());
        QTRY_VERIFY_WITH_TIMEOUT(otherConnected.count() + otherLost.count() >= 1, 5000);
        QCOMPARE(otherConnected.count(), insecure ? 1 : 0);
        other.close();
    }
}

QTEST_GUILESS_MAIN(TestMqttConnection)
#include "tst_mqttconnection.moc"
