// The serve daemon as a whole: its pollers on a virtual clock against the device model
// (support/simulatedgateway.h), its broker connections against a real mosquitto broker on 127.0.0.1,
// watched by mosquitto_sub: the topics of each site, discovery, events, the MQTT commands, Home
// Assistant's birth, the republish every ten polls, the control answers, the metrics and a clean stop
// that leaves every site "offline".

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli/commands/connectedcommands.h"
#include "cli/exitcodes.h"
#include "cli/interrupt.h"
#include "cli/serve/servedaemon.h"
#include "core/fleet/sitepoller.h"
#include "support/mosquittobroker.h"
#include "support/simulatedgateway.h"

namespace {

SiteConfig siteConfig(const QString& id, int bmsEvery)
{
    SiteConfig site;
    site.id = id;
    site.name = id;
    site.intervalS = 10;
    site.bmsEvery = bmsEvery;
    return site;
}

DeviceConfig device(const QString& profile, quint16 warnings = 0)
{
    DeviceConfig config;
    config.profile = profile;
    config.warnings = warnings;
    config.keepPrepared = false;
    return config;
}

QByteArray httpGet(quint16 port, const QString& path)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply =
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(5000);
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

// What `run` wrote on stderr (the descriptor itself: veyra-cli's console writes there unbuffered).
QString capturedStderr(const QString& path, const std::function<void()>& run)
{
    const int saved = ::dup(2);
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    run();
    ::dup2(saved, 2);
    ::close(saved);
    QFile captured(path);
    captured.open(QIODevice::ReadOnly);
    return QString::fromUtf8(captured.readAll());
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QJsonObject json(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class TestServeDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sitesOnTheBroker();
    void controlAnswers_data();
    void controlAnswers();
    void busyPortRefusesToStart();
    void runServeRefuses_data();
    void runServeRefuses();
    void runServeStopsOnSigterm();

private:
    // A daemon whose pollers run on `clock` against the devices given by site id.
    std::unique_ptr<ServeDaemon> makeDaemon(ServeDaemon::Options options, VirtualClock& clock,
                                            const QMap<QString, DeviceConfig>& devices,
                                            std::vector<std::unique_ptr<SimulatedGateway>>& gateways);
    QTemporaryDir m_dir;
};

void TestServeDaemon::initTestCase()
{
    if (!QFile::exists(MqttTest::mosquittoProgram()))
        QSKIP("mosquitto is not installed (scripts/deps.sh)");
    QVERIFY(m_dir.isValid());
}

std::unique_ptr<ServeDaemon>
TestServeDaemon::makeDaemon(ServeDaemon::Options options, VirtualClock& clock,
                            const QMap<QString, DeviceConfig>& devices,
                            std::vector<std::unique_ptr<SimulatedGateway>>& gateways)
{
    auto daemon = std::make_unique<ServeDaemon>(std::move(options));
    daemon->setPollerFactory([&clock, &gateways, devices](const SiteConfig& site, QObject* parent) {
        gateways.push_back(std::make_unique<SimulatedGateway>(clock, devices.value(site.id)));
        return new SitePoller(site, SitePoller::Mode::Continuous, gateways.back()->transport(), clock,
                              parent);
    });
    return daemon;
}

void TestServeDaemon::sitesOnTheBroker()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // Everything under veyra/# and homeassistant/#.
    MqttSubscriber watcher(broker, {QStringLiteral("veyra/#"), QStringLiteral("homeassistant/#")});
    QVERIFY2(watcher.start(), watcher.errors().constData());

    ServeDaemon::Options options;
    options.sites.mqtt.configured = true;
    options.sites.mqtt.port = broker.port();
    options.sites.sites = {siteConfig(QStringLiteral("garage"), 1), siteConfig(QStringLiteral("shed"), 0)};
    options.metrics = true;
    options.metricsHost = QStringLiteral("127.0.0.1");
    options.version = QStringLiteral("9.9.9");
    VirtualClock clock;
    std::vector<std::unique_ptr<SimulatedGateway>> gateways;
    auto daemon = makeDaemon(options, clock,
                             {{QStringLiteral("garage"), device(QStringLiteral("hv-kra"), 0x0001)},
                              {QStringLiteral("shed"), device(QStringLiteral("lv-pnb"))}},
                             gateways);
    QStringList log;
    connect(daemon.get(), &ServeDaemon::logLine, this, [&log](const QString& line) { log << line; });
    QString error;
    QVERIFY2(daemon->start(&error), qPrintable(error));
    SitePoller* garage = daemon->poller(QStringLiteral("garage"));
    SitePoller* shed = daemon->poller(QStringLiteral("shed"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads(QStringLiteral("veyra/garage/status")), QStringList{"online"},
                              5000);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads(QStringLiteral("veyra/shed/status")), QStringList{"online"},
                              5000);
    QVERIFY(watcher.payloads(QStringLiteral("veyra/garage/link")).contains(QStringLiteral("offline")));
    QTRY_VERIFY(daemon->statusLine().endsWith(QLatin1String("broker connected")));

    // The first poll of each site, and the BMS of the garage after it.
    QVERIFY(clock.runUntil(
        [&] {
            return garage->snapshot().hasStatus() && shed->snapshot().hasStatus() &&
                   garage->snapshot().bms.size() == garage->snapshot().state.bmsCount;
        },
        120000));
    const int bmsCount = garage->snapshot().state.bmsCount;
    QVERIFY(bmsCount >= 1);
    // The last thing the BMS read publishes: the config of the last BMS.
    QTRY_COMPARE_WITH_TIMEOUT(
        watcher.payloads(QStringLiteral("homeassistant/device/veyra_garage_bms%1/config").arg(bmsCount))
            .size(),
        1, 5000);
    QCOMPARE(watcher.payloads(QStringLiteral("veyra/garage/bms/%1").arg(bmsCount)).size(), 1);
    QCOMPARE(watcher.payloads(QStringLiteral("veyra/garage/link")).last(), QStringLiteral("online"));
    const QJsonObject bmu = json(watcher.payloads(QStringLiteral("veyra/garage/bmu")).last());
    QCOMPARE(bmu.value(QStringLiteral("site")).toString(), QStringLiteral("garage"));
    QVERIFY(bmu.contains(QStringLiteral("time")));
    QCOMPARE(json(watcher.payloads(QStringLiteral("veyra/garage/bms/1")).last())
                 .value(QStringLiteral("site"))
                 .toString(),
             QStringLiteral("garage"));
    QCOMPARE(watcher.payloads(QStringLiteral("veyra/garage/inventory")).size(), 1);

    QCOMPARE(watcher.payloads(QStringLiteral("veyra/garage/paused")), QStringList{QString()});

    // Discovery: the BMU and each BMS as devices; the warning of the first Refresh as an event.
    QCOMPARE(watcher.payloads(QStringLiteral("homeassistant/device/veyra_garage_bmu/config")).size(), 1);
    QCOMPARE(watcher.payloads(QStringLiteral("homeassistant/device/veyra_garage_bms1/config")).size(), 1);
    // The shed's connection is another: its messages may come in any order with the garage's.
    QTRY_COMPARE_WITH_TIMEOUT(
        watcher.payloads(QStringLiteral("homeassistant/device/veyra_shed_bmu/config")).size(), 1, 5000);
    const QStringList events = watcher.payloads(QStringLiteral("veyra/garage/events"));
    QVERIFY(!events.isEmpty());
    const QJsonObject event = json(events.first());
    QCOMPARE(event.value(QStringLiteral("source")).toString(), QStringLiteral("bmu"));
    QCOMPARE(event.value(QStringLiteral("active")).toBool(), true);
    QCOMPARE(watcher.payloads(QStringLiteral("veyra/shed/events")), QStringList());
    QCOMPARE(watcher.payloads(QStringLiteral("veyra/shed/bms/1")), QStringList()); // bms_every 0
    for (const MqttMessage& message : watcher.messages())                          // not retained
        QVERIFY2(!message.retained || message.topic != QLatin1String("veyra/garage/events"),
                 message.payload.constData());

    // /metrics from the polls.
    QTRY_VERIFY_WITH_TIMEOUT(daemon->metricsText().contains("veyra_up{site=\"garage\"} 1"), 5000);
    QVERIFY(httpGet(daemon->metricsPort(), QStringLiteral("/metrics")).contains("veyra_up{site=\"shed\"} 1"));

    // Ten polls later: the inventory, unchanged, was published once more; the status again.
    const int inventories = watcher.payloads(QStringLiteral("veyra/shed/inventory")).size();
    const int statuses = watcher.payloads(QStringLiteral("veyra/shed/status")).size();
    clock.advanceBy(ServeDaemon::RepublishPolls * 10000);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads(QStringLiteral("veyra/shed/inventory")).size(),
                              inventories + 1, 5000);
    QCOMPARE(watcher.payloads(QStringLiteral("veyra/shed/status")).size(), statuses + 1);

    // Commands: a pause of 30 minutes, payloads that are no pause, the end of the pause, a Refresh.
    QVERIFY(broker.publishOnce(QStringLiteral("veyra/garage/cmd/pause"), QStringLiteral("30")));
    QTRY_VERIFY_WITH_TIMEOUT(garage->paused(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.payloads(QStringLiteral("veyra/garage/paused")).last().isEmpty(), 5000);
    QCOMPARE(watcher.payloads(QStringLiteral("veyra/garage/paused")).last(),
             SiteDocuments::isoTime(garage->pausedUntilMs()));
    QCOMPARE(broker.subscribeOnce(QStringLiteral("veyra/garage/paused")),
             QStringList{"1 veyra/garage/paused " + SiteDocuments::isoTime(garage->pausedUntilMs())});
    const qint64 until = garage->pausedUntilMs();
    for (const QString& bad : {QStringLiteral("abc"), QStringLiteral("1441"), QStringLiteral("-1")})
        QVERIFY(broker.publishOnce(QStringLiteral("veyra/garage/cmd/pause"), bad));
    QTRY_COMPARE_WITH_TIMEOUT(log.filter(QStringLiteral("cmd/pause ignored")).size(), 3, 5000);
    QCOMPARE(garage->pausedUntilMs(), until);
    QVERIFY(broker.publishOnce(QStringLiteral("veyra/garage/cmd/pause"), QStringLiteral("0")));
    QTRY_VERIFY_WITH_TIMEOUT(!garage->paused(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(watcher.payloads(QStringLiteral("veyra/garage/paused")).last().isEmpty(), 5000);
    QCOMPARE(broker.subscribeOnce(QStringLiteral("veyra/garage/paused"), 1, {}, 1000),
             QStringList()); // the retained pause is gone
    clock.advanceBy(30000);  // connected again
    const quint64 polls = shed->counters().polls;
    QVERIFY(broker.publishOnce(QStringLiteral("veyra/shed/cmd/refresh"), QString()));
    QTRY_VERIFY_WITH_TIMEOUT(shed->counters().polls > polls, 5000);

    // Home Assistant's birth: every device config and retained topic again.
    const int configs =
        watcher.payloads(QStringLiteral("homeassistant/device/veyra_garage_bmu/config")).size();
    const int shedConfigs =
        watcher.payloads(QStringLiteral("homeassistant/device/veyra_shed_bmu/config")).size();
    QVERIFY(broker.publishOnce(QStringLiteral("homeassistant/status"), QStringLiteral("offline")));
    QVERIFY(broker.publishOnce(QStringLiteral("homeassistant/status"), QStringLiteral("online")));
    QTRY_COMPARE_WITH_TIMEOUT(
        watcher.payloads(QStringLiteral("homeassistant/device/veyra_garage_bmu/config")).size(), configs + 1,
        5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        watcher.payloads(QStringLiteral("homeassistant/device/veyra_shed_bmu/config")).size(),
        shedConfigs + 1, 5000);

    // A clean stop: each site's status "offline", retained, before its clean disconnect.
    QSignalSpy stopped(daemon.get(), &ServeDaemon::stopped);
    daemon->stop();
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, ServeDaemon::OfflineAckWaitMs + 2000);
    for (const char* site : {"garage", "shed"})
        QCOMPARE(broker.subscribeOnce(QStringLiteral("veyra/%1/status").arg(site)),
                 QStringList{QStringLiteral("1 veyra/%1/status offline").arg(site)});
    for (const QString& line : qAsConst(log))
        QVERIFY2(!line.contains(QLatin1String("password")), qPrintable(line));
}

void TestServeDaemon::controlAnswers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected"); // a key of the answer, or the start of its error
    QTest::newRow("pause") << QByteArray(R"({"command":"pause","site":"shed","minutes":30})") << true
                           << "paused_until";
    QTest::newRow("resume") << QByteArray(R"({"command":"pause","site":"shed","minutes":0})") << true
                            << "paused_until";
    QTest::newRow("sites") << QByteArray(R"({"command":"sites"})") << true << "sites";
    QTest::newRow("unknown site") << QByteArray(R"({"command":"pause","site":"barn","minutes":5})") << false
                                  << "no site barn";
    QTest::newRow("too long") << QByteArray(R"({"command":"pause","site":"shed","minutes":1441})") << false
                              << "minutes must be";
    QTest::newRow("fraction") << QByteArray(R"({"command":"pause","site":"shed","minutes":1.5})") << false
                              << "minutes must be";
    QTest::newRow("text") << QByteArray(R"({"command":"pause","site":"shed","minutes":"5"})") << false
                          << "minutes must be";
    QTest::newRow("writes nothing") << QByteArray(R"({"command":"configure","site":"shed"})") << false
                                    << "unknown command";
}

void TestServeDaemon::controlAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    ServeDaemon::Options options;
    options.mqtt = false;
    options.sites.sites = {siteConfig(QStringLiteral("garage"), 0), siteConfig(QStringLiteral("shed"), 0)};
    options.controlPath = m_dir.filePath(QStringLiteral("control"));
    VirtualClock clock;
    std::vector<std::unique_ptr<SimulatedGateway>> gateways;
    auto daemon = makeDaemon(options, clock,
                             {{QStringLiteral("garage"), device(QStringLiteral("lv-pna"))},
                              {QStringLiteral("shed"), device(QStringLiteral("lv-pnb"))}},
                             gateways);
    QString error;
    QVERIFY2(daemon->start(&error), qPrintable(error));
    QVERIFY(clock.runUntil([&] { return daemon->poller(QStringLiteral("shed"))->linkUp(); }, 30000));

    const QJsonObject answer = daemon->control(QJsonDocument::fromJson(request).object());
    QCOMPARE(answer.value(QStringLiteral("ok")).toBool(), ok);
    SitePoller* shed = daemon->poller(QStringLiteral("shed"));
    if (!ok) {
        QVERIFY2(answer.value(QStringLiteral("error")).toString().startsWith(expected),
                 qPrintable(answer.value(QStringLiteral("error")).toString()));
        QVERIFY(!shed->paused());
    } else {
        QVERIFY(answer.contains(expected));
    }
    if (QTest::currentDataTag() == QByteArray("pause")) {
        QVERIFY(shed->paused());
        QCOMPARE(answer.value(QStringLiteral("paused_until")).toString(),
                 SiteDocuments::isoTime(shed->pausedUntilMs()));
        QVERIFY(daemon->statusLine().contains(QLatin1String("1 paused")));
    }
    if (QTest::currentDataTag() == QByteArray("resume"))
        QVERIFY(answer.value(QStringLiteral("paused_until")).isNull());
    if (QTest::currentDataTag() == QByteArray("sites")) {
        const QJsonArray sites = answer.value(QStringLiteral("sites")).toArray();
        QCOMPARE(sites.size(), 2);
        QCOMPARE(sites.at(1).toObject().value(QStringLiteral("site")).toString(), QStringLiteral("shed"));
        QCOMPARE(sites.at(1).toObject().value(QStringLiteral("link")).toString(), QStringLiteral("online"));
        QVERIFY(sites.at(1).toObject().value(QStringLiteral("paused_until")).isNull());
    }
    // The same answers through the socket itself are the adapters' test; here it listens.
    QVERIFY(QFileInfo::exists(options.controlPath));
    QSignalSpy stopped(daemon.get(), &ServeDaemon::stopped);
    daemon->stop();
    QTRY_COMPARE(stopped.count(), 1);
}

void TestServeDaemon::busyPortRefusesToStart()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    ServeDaemon::Options options;
    options.mqtt = false;
    options.sites.sites = {siteConfig(QStringLiteral("garage"), 0)};
    options.metrics = true;
    options.metricsHost = QStringLiteral("127.0.0.1");
    options.metricsPort = other.serverPort();
    VirtualClock clock;
    std::vector<std::unique_ptr<SimulatedGateway>> gateways;
    auto daemon =
        makeDaemon(options, clock, {{QStringLiteral("garage"), device(QStringLiteral("lv-pna"))}}, gateways);
    QString error;
    QVERIFY(!daemon->start(&error));
    QVERIFY2(error.contains(QString::number(other.serverPort())), qPrintable(error));
    QVERIFY(gateways.empty()); // nothing was started
    QVERIFY(!daemon->poller(QStringLiteral("garage")));
    QSignalSpy stopped(daemon.get(), &ServeDaemon::stopped); // a stop still ends
    daemon->stop();
    QTRY_COMPARE(stopped.count(), 1);
}

// runServe's own checks, before anything is connected: each names what is wrong and exits with its
// code; a password is never shown.
void TestServeDaemon::runServeRefuses_data()
{
    QTest::addColumn<QByteArray>("sites");
    QTest::addColumn<QStringList>("args"); // --no-mqtt, --metrics VALUE
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QByteArray site = "[site/garage]\nhost=127.0.0.1\nport=1\n";
    QTest::newRow("a bad line") << QByteArray(site + "colour=red\n") << QStringList() << int(ExitCode::File)
                                << "sites.ini:4:";
    QTest::newRow("no [mqtt]") << site << QStringList() << int(ExitCode::File) << "no [mqtt] section";
    QTest::newRow("password file gone")
        << QByteArray("[mqtt]\nusername=veyra\npassword_file=gone.txt\n" + site) << QStringList()
        << int(ExitCode::File) << "gone.txt";
    QTest::newRow("bad --metrics") << site << QStringList{"--no-mqtt", "--metrics", "host:port"}
                                   << int(ExitCode::Usage) << "--metrics";
    QTest::newRow("metrics port taken") << site << QStringList{"--no-mqtt", "--metrics", "TAKEN"}
                                        << int(ExitCode::Connection) << "cannot serve metrics on 127.0.0.1:";
}

void TestServeDaemon::runServeRefuses()
{
    QFETCH(QByteArray, sites);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    CliOptions options;
    options.action = CliAction::Run;
    options.command = CliCommand::Serve;
    options.serve.sites = m_dir.filePath(QStringLiteral("sites.ini"));
    options.serve.noMqtt = args.contains(QStringLiteral("--no-mqtt"));
    const int metrics = args.indexOf(QStringLiteral("--metrics"));
    if (metrics >= 0)
        options.serve.metrics =
            QString(args.at(metrics + 1))
                .replace(QStringLiteral("TAKEN"), QStringLiteral("127.0.0.1:%1").arg(taken.serverPort()));
    options.serve.control = m_dir.filePath(QStringLiteral("refused.sock"));
    writeFile(options.serve.sites, sites);
    int code = -1;
    const QString err = capturedStderr(m_dir.filePath(QStringLiteral("stderr.txt")), [&] {
        code = ConnectedCommands::runServe(options, *QCoreApplication::instance());
    });
    QCOMPARE(code, exitCode);
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY(!QFileInfo::exists(options.serve.control)); // nothing was started
}

// The whole command on veyra-cli's interrupt watcher: SIGTERM ends it with 0, each site "offline"
// (retained) on the broker, the password read from its file (its line end dropped) and never shown.
void TestServeDaemon::runServeStopsOnSigterm()
{
    MosquittoBroker broker;
    QVERIFY2(broker.requirePassword(QStringLiteral("veyra"), QStringLiteral("Pa55-w0rd")),
             qPrintable(broker.errorString()));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    writeFile(m_dir.filePath(QStringLiteral("mqtt-password")), "Pa55-w0rd\n");
    writeFile(m_dir.filePath(QStringLiteral("sites.ini")),
              QStringLiteral("[mqtt]\nport=%1\nusername=veyra\npassword_file=mqtt-password\n"
                             "[site/garage]\nhost=127.0.0.1\nport=%2\n")
                  .arg(broker.port())
                  .arg(MqttTest::freePort())
                  .toUtf8());
    CliOptions options;
    options.action = CliAction::Run;
    options.command = CliCommand::Serve;
    options.serve.sites = m_dir.filePath(QStringLiteral("sites.ini"));
    options.serve.control = m_dir.filePath(QStringLiteral("serve.sock"));
    options.serve.metrics = QStringLiteral("127.0.0.1:%1").arg(MqttTest::freePort());

    auto* watcher = new InterruptWatcher(QCoreApplication::instance()); // as veyra-cli makes it
    QTimer probe;
    bool connected = false;
    connect(&probe, &QTimer::timeout, this, [&] {
        // Once the broker holds the site's "online", the daemon is told to stop.
        if (!connected &&
            broker.subscribeOnce(QStringLiteral("veyra/garage/status"), 1, {"-u", "veyra", "-P", "Pa55-w0rd"},
                                 1000) == QStringList{"1 veyra/garage/status online"}) {
            connected = true;
            ::raise(SIGTERM);
        }
    });
    probe.start(200);
    QTimer::singleShot(20000, QCoreApplication::instance(), [] { QCoreApplication::exit(99); }); // a bound
    int code = -1;
    const QString err = capturedStderr(m_dir.filePath(QStringLiteral("stderr.txt")), [&] {
        code = ConnectedCommands::runServe(options, *QCoreApplication::instance());
    });
    delete watcher;
    QVERIFY(connected);
    QCOMPARE(code, int(ExitCode::Success));
    QVERIFY2(err.contains(QLatin1String("garage: broker connected")), qPrintable(err));
    QVERIFY2(err.contains(QLatin1String("stopping (signal 15)")), qPrintable(err));
    QVERIFY(!err.contains(QLatin1String("Pa55")));
    const QRegularExpression logLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\S"));
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(logLine.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(
        broker.subscribeOnce(QStringLiteral("veyra/garage/status"), 1, {"-u", "veyra", "-P", "Pa55-w0rd"}),
        QStringList{"1 veyra/garage/status offline"});
    QVERIFY(!QFileInfo::exists(options.serve.control)); // the control socket is gone with it
}

QTEST_GUILESS_MAIN(TestServeDaemon)
#include "tst_servedaemon.moc"
