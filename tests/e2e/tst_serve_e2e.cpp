// veyra-cli serve end to end: the real daemon against many sites of the real simulator (one process,
// --sites N) and a real mosquitto broker started here, seen by an independent subscriber
// (mosquitto_sub) and by python3-prometheus-client's parser. Expected values come from the simulator
// itself: its dumps (--dump-registers, --dump-bms) and veyra-cli status against a twin simulator
// started with the same options. Every wait polls a condition up to a bound.

#include <QtTest>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>

#include "support/mosquittobroker.h"

namespace {

constexpr int IntervalS = 5;
constexpr int IntervalMs = IntervalS * 1000;
// Hang guards, not expected durations: the first poll of every site, a program's start and end.
constexpr int FirstPublishMs = 3 * IntervalMs;
constexpr int ProcessWaitMs = 60000;
// A SIGTERM ends the daemon within this, whatever the broker, a gateway or a scraper does: its wait
// for the broker's acknowledgements of "offline" is 2 s (ServeDaemon::OfflineAckWaitMs), plus a margin
// for a loaded machine.
constexpr int StopBoundMs = 3000;

const QString Prefix = QStringLiteral("veyra");
const QString Discovery = QStringLiteral("homeassistant");

QString topic(const QString& site, const QString& leaf)
{
    return Prefix + QLatin1Char('/') + site + QLatin1Char('/') + leaf;
}

QJsonObject jsonOf(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The keys whose values differ between two documents, with both values: empty when they are equal.
QString differences(const QJsonObject& actual, const QJsonObject& expected)
{
    QStringList keys = actual.keys() + expected.keys();
    keys.removeDuplicates();
    QStringList lines;
    for (const QString& key : keys) {
        if (actual.value(key) != expected.value(key))
            lines << QStringLiteral("%1: %2, expected %3")
                         .arg(
                             key,
                             QString::fromUtf8(
                                 QJsonDocument(QJsonArray{actual.value(key)}).toJson(QJsonDocument::Compact)),
                             QString::fromUtf8(QJsonDocument(QJsonArray{expected.value(key)})
                                                   .toJson(QJsonDocument::Compact)));
    }
    return lines.join(QStringLiteral("; "));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(ProcessWaitMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

Run cli(const QStringList& args)
{
    return run(QStringLiteral(VEYRA_CLI_PATH), args);
}

// `veyra-cli --json status` against one gateway port.
Run statusJson(quint16 port)
{
    return cli({QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(port), QStringLiteral("--json"), QStringLiteral("status")});
}

// The simulator's main-information registers, {"address": value}.
QJsonObject dumpRegisters(const QStringList& options, int site)
{
    const Run dump = run(QStringLiteral(VEYRA_SIM_PATH),
                         options + QStringList{QStringLiteral("--site"), QString::number(site),
                                               QStringLiteral("--dump-registers")});
    return jsonOf(dump.out);
}

// The serial as the identity registers 0x0000..0x0009 hold it, two characters a register.
QString serialOf(const QJsonObject& registers)
{
    QByteArray text;
    for (int address = 0; address < 10; ++address) {
        const int value = registers.value(QString::number(address)).toInt();
        text += char(value >> 8);
        text += char(value & 0xFF);
    }
    return QString::fromLatin1(text).section(QChar(0), 0, 0);
}

// Cell voltages in mV of a module as the simulator's BMS block holds them: 128 a block from byte 96,
// big-endian, the cells after the 128th in the block after the mode word.
QList<int> simulatorCells(const QStringList& options, int site, int module, int cells)
{
    QList<int> values;
    for (bool upper : {false, true}) {
        if (values.size() >= cells)
            break;
        const Run dump = run(QStringLiteral(VEYRA_SIM_PATH),
                             options + QStringList{QStringLiteral("--site"), QString::number(site),
                                                   QStringLiteral("--dump-bms"),
                                                   QString::number(module) + (upper ? ":upper" : "")});
        const QByteArray block = QByteArray::fromHex(dump.out.trimmed());
        for (int i = 0; i < 128 && values.size() < cells && 96 + 2 * i + 1 < block.size(); ++i)
            values << (quint8(block.at(96 + 2 * i)) << 8 | quint8(block.at(97 + 2 * i)));
    }
    return values;
}

// The simulator as a child process: N sites, one port a line, then answers to --control-stdin.
class SimulatorSites
{
public:
    bool start(int sites, const QStringList& options)
    {
        m_options = options;
        m_process.setProgram(QStringLiteral(VEYRA_SIM_PATH));
        m_process.setArguments(QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                           QStringLiteral("--port"), QStringLiteral("0"),
                                           QStringLiteral("--sites"), QString::number(sites),
                                           QStringLiteral("--control-stdin")} +
                               options);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        while (m_ports.size() < sites) {
            const QByteArray line = readLine();
            bool ok = false;
            const quint16 port = line.trimmed().toUShort(&ok);
            if (!ok || port == 0)
                return false;
            m_ports << port;
        }
        return true;
    }
    ~SimulatorSites()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }

    // One --control-stdin line and its answer.
    QByteArray command(const QByteArray& line)
    {
        m_process.write(line + '\n');
        return readLine().trimmed();
    }

    quint16 port(int site) const { return m_ports.value(site - 1); }
    const QList<quint16>& ports() const { return m_ports; }
    // The options the sites were made with, for the dumps and a twin.
    const QStringList& options() const { return m_options; }

private:
    QByteArray readLine()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < 20000 && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        return m_process.readLine();
    }

    QProcess m_process;
    QStringList m_options;
    QList<quint16> m_ports;
};

struct SiteEntry
{
    QString id;
    quint16 port;
    QString name;
};

// How the daemon is set up for a case.
struct ServeSetup
{
    QString user; // with a password file
    QString password;
    bool tls = false;     // to the broker's TLS listener, checked against its CA
    bool metrics = false; // [metrics] listen= on a free port
    int bmsEvery = 1;     // every site's bms_every
};

// The daemon with a sites file written here; killed at the end.
class ServeDaemon
{
public:
    ~ServeDaemon() { kill(); }

    bool start(const MosquittoBroker& broker, const QList<SiteEntry>& sites, const ServeSetup& setup = {})
    {
        QByteArray text = "[mqtt]\nhost=127.0.0.1\n";
        text += "port=" + QByteArray::number(setup.tls ? broker.tlsPort() : broker.port()) + '\n';
        if (!setup.user.isEmpty()) {
            const QString passwordFile = m_dir.filePath(QStringLiteral("mqtt-password"));
            if (!writeFile(passwordFile, setup.password.toUtf8() + '\n'))
                return false;
            text += "username=" + setup.user.toUtf8() + "\npassword_file=" + passwordFile.toUtf8() + '\n';
        }
        if (setup.tls)
            text += "tls_ca=" + broker.caFile().toUtf8() + '\n';
        if (setup.metrics) {
            m_metricsPort = MqttTest::freePort();
            text += "[metrics]\nlisten=127.0.0.1:" + QByteArray::number(m_metricsPort) + '\n';
        }
        text += "[serve]\ncontrol=" + m_dir.filePath(QStringLiteral("control.sock")).toUtf8() + '\n';
        for (const SiteEntry& site : sites) {
            text += "[site/" + site.id.toUtf8() + "]\n";
            if (!site.name.isEmpty())
                text += "name=" + site.name.toUtf8() + '\n';
            text += "host=127.0.0.1\nport=" + QByteArray::number(site.port) + '\n';
            text += "interval_s=" + QByteArray::number(IntervalS) +
                    "\nbms_every=" + QByteArray::number(setup.bmsEvery) + '\n';
        }
        const QString file = m_dir.filePath(QStringLiteral("sites.ini"));
        if (!writeFile(file, text))
            return false;
        m_process.start(QStringLiteral(VEYRA_CLI_PATH),
                        {QStringLiteral("serve"), QStringLiteral("--sites"), file});
        return m_process.waitForStarted(10000);
    }

    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill(); // SIGKILL: no goodbye, only the last-will
        m_process.waitForFinished(5000);
    }
    // SIGTERM, and how long it took the daemon to end (-1: it did not end within the hang guard).
    qint64 terminate()
    {
        QElapsedTimer clock;
        clock.start();
        m_process.terminate();
        if (!m_process.waitForFinished(ProcessWaitMs))
            return -1;
        return clock.elapsed();
    }
    // After it ended: its exit code, -1 when a signal ended it.
    int exitCode() const
    {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Everything it wrote on stdout and stderr so far.
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        m_output += m_process.readAllStandardError();
        return m_output;
    }
    quint16 metricsPort() const { return m_metricsPort; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    quint16 m_metricsPort = 0;
};

QList<SiteEntry> entries(const SimulatorSites& sim, const QString& idPrefix = QStringLiteral("s"))
{
    QList<SiteEntry> list;
    for (int n = 1; n <= sim.ports().size(); ++n)
        list.append({idPrefix + QString::number(n), sim.port(n), QString()});
    return list;
}

// The retained topics every polled site has (its first BMS included, read on every poll here).
QStringList retainedTopics(const QString& site)
{
    return {topic(site, QStringLiteral("status")),
            topic(site, QStringLiteral("link")),
            topic(site, QStringLiteral("bmu")),
            topic(site, QStringLiteral("bms/1")),
            topic(site, QStringLiteral("inventory")),
            Discovery + QStringLiteral("/device/veyra_") + site + QStringLiteral("_bmu/config")};
}

// Whether `messages` hold a retained message on each of `topics` (with a payload).
bool allRetained(const QList<MqttMessage>& messages, const QStringList& topics)
{
    QSet<QString> seen;
    for (const MqttMessage& message : messages) {
        if (message.retained && !message.payload.isEmpty())
            seen.insert(message.topic);
    }
    for (const QString& t : topics) {
        if (!seen.contains(t))
            return false;
    }
    return true;
}

bool lastPayloadIs(MqttSubscriber& subscriber, const QString& t, const QByteArray& payload, int timeoutMs)
{
    return subscriber.waitFor(
        [&](const QList<MqttMessage>&) {
            const MqttMessage* last = subscriber.last(t);
            return last && last->payload == payload;
        },
        timeoutMs);
}

QString missing(MqttSubscriber& subscriber, const QStringList& topics, bool retained = true)
{
    QStringList absent;
    for (const QString& t : topics) {
        const MqttMessage* last = subscriber.last(t);
        if (!last || (retained && !last->retained) || last->payload.isEmpty())
            absent << t;
    }
    return QStringLiteral("%1 messages, missing: ").arg(subscriber.messages().size()) +
           absent.join(QStringLiteral(", "));
}

} // namespace

class TestServeE2e : public QObject
{
    Q_OBJECT

private:
    static bool startBroker(MosquittoBroker& broker)
    {
        if (broker.start())
            return true;
        qWarning("%s", qPrintable(broker.errorString()));
        return false;
    }

    // Waits for every site's retained topics, seen by a subscriber started now; without `bms`, all but
    // the first BMS's (a BMS read is paced by the BMU: seconds a module).
    static bool waitForSites(MosquittoBroker& broker, const QStringList& sites, int timeoutMs, QString* why,
                             bool bms = true)
    {
        MqttSubscriber subscriber(broker, {Prefix + QStringLiteral("/#"), Discovery + QStringLiteral("/#")});
        if (!subscriber.start()) {
            *why = QStringLiteral("subscriber: ") + QString::fromLocal8Bit(subscriber.errors());
            return false;
        }
        QStringList topics;
        for (const QString& site : sites)
            topics += retainedTopics(site);
        if (!bms)
            topics.erase(std::remove_if(topics.begin(), topics.end(),
                                        [](const QString& t) { return t.endsWith(QLatin1String("/bms/1")); }),
                         topics.end());
        // A subscriber sees what is retained when it subscribes, then what comes: the first poll's
        // messages arrive live (flag clear) when they are published after it subscribed.
        const bool ok = subscriber.waitFor(
            [&](const QList<MqttMessage>& messages) {
                QSet<QString> seen;
                for (const MqttMessage& m : messages) {
                    if (!m.payload.isEmpty())
                        seen.insert(m.topic);
                }
                for (const QString& t : topics) {
                    if (!seen.contains(t))
                        return false;
                }
                return true;
            },
            timeoutMs);
        if (!ok)
            *why = missing(subscriber, topics, false);
        return ok;
    }

private slots:
    // ---- the simulator: many sites in one process

    void simulatorSites()
    {
        SimulatorSites sim;
        const QStringList options{QStringLiteral("--freeze")};
        QVERIFY(sim.start(3, options));
        QCOMPARE(QSet<quint16>(sim.ports().begin(), sim.ports().end()).size(), 3);

        // Each site its own serial: the profile's with its last digits replaced by the site number.
        const QString profileSerial =
            serialOf(jsonOf(run(QStringLiteral(VEYRA_SIM_PATH), {QStringLiteral("--dump-registers")}).out));
        QCOMPARE(profileSerial.size(), 19);
        for (int site = 1; site <= 3; ++site) {
            const QString serial = serialOf(dumpRegisters(options + QStringList{"--sites", "3"}, site));
            QCOMPARE(serial.size(), 19);
            QCOMPARE(serial.left(12), profileSerial.left(12));
            QCOMPARE(serial.right(7), QStringLiteral("%1").arg(site, 7, 10, QLatin1Char('0')));
            const Run status = statusJson(sim.port(site));
            QCOMPARE(status.exitCode, 0);
            QCOMPARE(jsonOf(status.out).value("serial").toString(), serial);
        }

        // A live register and the warning bits, set on one site only.
        QVERIFY(sim.command("set 2 0500 0021").startsWith("ok "));
        QVERIFY(sim.command("set 2 050D 0004").startsWith("ok "));
        const QJsonObject changed = jsonOf(statusJson(sim.port(2)).out);
        QCOMPARE(changed.value("soc_percent").toInt(), 0x21);
        QVERIFY(!changed.value("warnings").toArray().isEmpty());
        QCOMPARE(jsonOf(statusJson(sim.port(1)).out).value("soc_percent"),
                 jsonOf(statusJson(sim.port(3)).out).value("soc_percent"));

        // The gateway gone and back, on its own port.
        QVERIFY(sim.command("down 2").startsWith("ok "));
        QCOMPARE(statusJson(sim.port(2)).exitCode, 3);
        QCOMPARE(statusJson(sim.port(3)).exitCode, 0);
        QVERIFY(sim.command("up 2").startsWith("ok "));
        const Run back = statusJson(sim.port(2));
        QCOMPARE(back.exitCode, 0);
        QCOMPARE(jsonOf(back.out).value("soc_percent").toInt(), 0x21);

        for (const QByteArray& bad : {QByteArrayLiteral("set 4 0500 0001"), QByteArrayLiteral("set 1 0500"),
                                      QByteArrayLiteral("set 1 8100 0001"), QByteArrayLiteral("reboot 1"),
                                      QByteArrayLiteral("down x")})
            QVERIFY2(sim.command(bad).startsWith("error "), bad.constData());
    }

    // ---- what the daemon publishes

    // Topics, retained flags and the documents of two sites against the simulator's own values.
    void topicsAndDocuments()
    {
        MosquittoBroker broker;
        QVERIFY(startBroker(broker));
        SimulatorSites sim;
        QVERIFY(
            sim.start(2, {QStringLiteral("--freeze"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        MqttSubscriber live(broker, {Prefix + QStringLiteral("/#")});
        QVERIFY(live.start());
        ServeDaemon daemon;
        QVERIFY(daemon.start(broker, entries(sim)));
        QString why;
        QVERIFY2(waitForSites(broker, {"s1", "s2"}, FirstPublishMs, &why), qPrintable(why));

        // A subscriber that comes later gets every state topic retained, and no event.
        MqttSubscriber late(broker, {Prefix + QStringLiteral("/#"), Discovery + QStringLiteral("/#")});
        QVERIFY(late.start());
        const QStringList expected = retainedTopics("s1") + retainedTopics("s2");
        QVERIFY2(late.waitFor([&](const QList<MqttMessage>& m) { return allRetained(m, expected); }, 5000),
                 qPrintable(missing(late, expected)));
        for (const MqttMessage& message : late.messages()) {
            QVERIFY2(!message.topic.endsWith(QLatin1String("/events")), qPrintable(message.topic));
            QVERIFY2(!message.topic.contains(QLatin1String("/cmd/")), qPrintable(message.topic));
        }
        QCOMPARE(late.last(topic("s1", "status"))->payload, QByteArray("online"));
        QCOMPARE(late.last(topic("s2", "link"))->payload, QByteArray("online"));

        // The BMU document: veyra-cli status --json's keys and values, plus site and time; the
        // simulator's serial. A twin simulator answers veyra-cli while the daemon holds the gateway.
        SimulatorSites twin;
        QVERIFY(twin.start(2, sim.options()));
        for (int n = 1; n <= 2; ++n) {
            const QString site = QStringLiteral("s%1").arg(n);
            const QJsonObject bmu = jsonOf(late.last(topic(site, "bmu"))->payload);
            const Run status = statusJson(twin.port(n));
            QCOMPARE(status.exitCode, 0);
            QJsonObject expectedBmu = jsonOf(status.out);
            QCOMPARE(bmu.value("site").toString(), site);
            const QDateTime time = QDateTime::fromString(bmu.value("time").toString(), Qt::ISODate);
            QVERIFY2(time.isValid() && time.timeSpec() == Qt::UTC, qPrintable(bmu.value("time").toString()));
            QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
            // Besides status's keys: the site, the time, and the cells' spread that the discovery's
            // delta sensor reads (highest minus lowest cell, mV).
            QJsonObject withoutOwn = bmu;
            withoutOwn.remove("site");
            withoutOwn.remove("time");
            QCOMPARE(withoutOwn.take("cell_delta_mv").toInt(-1),
                     qRound((expectedBmu.value("cell_voltage_max_v").toDouble() -
                             expectedBmu.value("cell_voltage_min_v").toDouble()) *
                            1000));
            const QString bmuDiff = differences(withoutOwn, expectedBmu);
            QVERIFY2(bmuDiff.isEmpty(), qPrintable(bmuDiff));
            QCOMPARE(bmu.value("serial").toString(),
                     serialOf(dumpRegisters(sim.options() + QStringList{"--sites", "2"}, n)));

            // The first BMS: its cells as the simulator's block holds them.
            const QJsonObject bms = jsonOf(late.last(topic(site, "bms/1"))->payload);
            QCOMPARE(bms.value("site").toString(), site);
            const QJsonArray cellArray = bms.value("cells_mv").toArray();
            QVERIFY(!cellArray.isEmpty());
            QList<int> cells;
            for (const QJsonValue& v : cellArray)
                cells << v.toInt();
            QCOMPARE(cells, simulatorCells(sim.options() + QStringList{"--sites", "2"}, n, 1, cells.size()));
        }

        // The daemon polls on: every interval once more at least the link's state, and nothing
        // else is published as retained under cmd/.
        const int before = live.messages().size();
        QVERIFY(live.waitFor([&](const QList<MqttMessage>& m) { return m.size() > before; }, 2 * IntervalMs));
        QVERIFY(daemon.running());
    }

    // The discovery documents of a site whose configuration core/fleet's own test takes for its
    // fixture: the same bytes, but for the program's version in the origin.
    void discoveryMatchesFixture()
    {
        const QString fixturePath =
            QStringLiteral(VEYRA_SOURCE_DIR "/tests/fixtures/fleet/discovery-hv-krc.txt");
        const QByteArray fixture = readFile(fixturePath);
        QVERIFY2(!fixture.isEmpty(), qPrintable(fixturePath));
        QMap<QString, QJsonObject> golden;
        for (const QByteArray& line : fixture.split('\n')) {
            const int space = line.indexOf(' ');
            if (space > 0)
                golden.insert(QString::fromUtf8(line.left(space)), jsonOf(line.mid(space + 1)));
        }

        MosquittoBroker broker;
        QVERIFY(startBroker(broker));
        SimulatorSites sim;
        QVERIFY(
            sim.start(1, {QStringLiteral("--profile"), QStringLiteral("hv-krc"), QStringLiteral("--freeze"),
                          QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        ServeDaemon daemon;
        QVERIFY(daemon.start(broker, {{QStringLiteral("garage"), sim.port(1), QStringLiteral("Garage")}}));

        MqttSubscriber discovery(broker, {Discovery + QStringLiteral("/#")});
        QVERIFY(discovery.start());
        QVERIFY2(discovery.waitFor(
                     [&](const QList<MqttMessage>&) {
                         for (auto it = golden.cbegin(); it != golden.cend(); ++it) {
                             if (!discovery.last(it.key()))
                                 return false;
                         }
                         return true;
                     },
                     FirstPublishMs),
                 qPrintable(QStringList(golden.keys()).join(' ')));
        for (auto it = golden.cbegin(); it != golden.cend(); ++it) {
            QJsonObject published = jsonOf(discovery.last(it.key())->payload);
            QJsonObject expected = it.value();
            QCOMPARE(published.value("o").toObject().value("name"),
                     expected.value("o").toObject().value("name"));
            published.remove("o");
            expected.remove("o");
            const QString discoveryDiff = differences(published, expected);
            QVERIFY2(discoveryDiff.isEmpty(), qPrintable(it.key() + QStringLiteral(": ") + discoveryDiff));
        }
    }

    // /metrics as Prometheus reads it: python3-prometheus-client's own parser.
    void metricsParsed()
    {
        MosquittoBroker broker;
        QVERIFY(startBroker(broker));
        SimulatorSites sim;
        QVERIFY(
            sim.start(2, {QStringLiteral("--freeze"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        ServeDaemon daemon;
        ServeSetup setup;
        setup.metrics = true;
        QVERIFY(daemon.start(broker, entries(sim), setup));
        QString why;
        QVERIFY2(waitForSites(broker, {"s1", "s2"}, FirstPublishMs, &why), qPrintable(why));

        // Prints one JSON object: family name -> its samples as [labels, value].
        const QString script = QStringLiteral(R"(
import json, sys, urllib.request
from prometheus_client.parser import text_string_to_metric_families
text = urllib.request.urlopen('http://127.0.0.1:%1/metrics', timeout=10).read().decode()
out = {}
for family in text_string_to_metric_families(text):
    for s in family.samples:
        out.setdefault(s.name, []).append([s.labels, s.value])
print(json.dumps(out))
)")
                                   .arg(daemon.metricsPort());
        QJsonObject families;
        auto sample = [&](const QString& name, const QString& site) {
            for (const QJsonValue& s : families.value(name).toArray()) {
                if (s.toArray().at(0).toObject().value("site").toString() == site)
                    return s.toArray().at(1).toDouble(-1);
            }
            return -1.0;
        };
        // The text is rebuilt a moment after a change: scraped until the BMS cells are in it too.
        QElapsedTimer clock;
        clock.start();
        do {
            const Run parsed = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
            QVERIFY2(parsed.exitCode == 0, parsed.err.constData());
            families = jsonOf(parsed.out);
        } while ((sample("veyra_bms_cell_delta_volts", "s1") < 0 ||
                  sample("veyra_bms_cell_delta_volts", "s2") < 0) &&
                 clock.elapsed() < 10000);

        for (int n = 1; n <= 2; ++n) {
            const QString site = QStringLiteral("s%1").arg(n);
            QCOMPARE(sample("veyra_up", site), 1.0);
            QCOMPARE(sample("veyra_info", site), 1.0);
            const QJsonObject registers = dumpRegisters(sim.options() + QStringList{"--sites", "2"}, n);
            QCOMPARE(sample("veyra_soc_ratio", site),
                     registers.value(QString::number(0x0500)).toInt() / 100.0);
            QVERIFY2(sample("veyra_bms_cell_voltage_volts", site) > 2,
                     qPrintable(QStringList(families.keys()).join(' ')));
            QVERIFY(sample("veyra_bms_cell_delta_volts", site) >= 0);
            QVERIFY(sample("veyra_poll_duration_seconds", site) > 0);
        }
    }

    // ---- the broker and the daemon going away

    // Every retained topic back within 5 s of the broker's restart (it kept nothing).
    void brokerRestart()
    {
        MosquittoBroker broker;
        QVERIFY(startBroker(broker));
        SimulatorSites sim;
        QVERIFY(
            sim.start(2, {QStringLiteral("--freeze"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        ServeDaemon daemon;
        QVERIFY(daemon.start(broker, entries(sim)));
        QString why;
        QVERIFY2(waitForSites(broker, {"s1", "s2"}, FirstPublishMs, &why), qPrintable(why));

        QVERIFY2(broker.restart(), qPrintable(broker.errorString()));
        QVERIFY2(waitForSites(broker, {"s1", "s2"}, 5000, &why), qPrintable(why));
        QVERIFY(daemon.running());
    }

    // A daemon killed without a word: the broker publishes each site's last-will.
    void lastWillOnKill()
    {
        MosquittoBroker broker;
        QVERIFY(startBroker(broker));
        SimulatorSites sim;
        QVERIFY(
            sim.start(2, {QStringLiteral("--freeze"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        ServeDaemon daemon;
        QVERIFY(daemon.start(broker, entries(sim)));
        MqttSubscriber subscriber(broker, {Prefix + QStringLiteral("/+/status")});
        QVERIFY(subscriber.start());
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "status"), "online", FirstPublishMs));
        QVERIFY(lastPayloadIs(subscriber, topic("s2", "status"), "online", FirstPublishMs));

        daemon.kill();
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "status"), "offline", 10000));
        QVERIFY(lastPayloadIs(subscriber, topic("s2", "status"), "offline", 10000));
        // And it stays: a later subscriber reads it retained.
        MqttSubscriber later(broker, {topic("s1", "status")});
        QVERIFY(later.start());
        QVERIFY(later.waitFor([&](const QList<MqttMessage>&) { return later.last(topic("s1", "status")); },
                              5000));
        QVERIFY(later.last(topic("s1", "status"))->retained);
        QCOMPARE(later.last(topic("s1", "status"))->payload, QByteArray("offline"));
    }

    // A SIGTERM ends the daemon with 0 within StopBoundMs in every case that could hold it: each site
    // "offline" (retained) wherever a broker is left to take it.
    void stopOnSigterm_data()
    {
        QTest::addColumn<QString>("broker");      // answering, stopped, frozen, unreachable
        QTest::addColumn<bool>("gatewayAnswers"); // false: it accepts the connection and says nothing
        QTest::addColumn<bool>("idleScraper");    // a kept-alive connection to /metrics left open
        QTest::newRow("broker and gateway answering") << "answering" << true << false;
        QTest::newRow("an idle client kept alive on /metrics") << "answering" << true << true;
        QTest::newRow("a gateway that never answers") << "answering" << false << false;
        QTest::newRow("the broker stopped just before") << "stopped" << true << false;
        QTest::newRow("the broker frozen: no acknowledgement") << "frozen" << true << true;
        QTest::newRow("a broker never reached") << "unreachable" << true << false;
    }
    void stopOnSigterm()
    {
        QFETCH(QString, broker);
        QFETCH(bool, gatewayAnswers);
        QFETCH(bool, idleScraper);
        MosquittoBroker mosquitto;
        QVERIFY(startBroker(mosquitto));
        SimulatorSites sim;
        QVERIFY(
            sim.start(1, {QStringLiteral("--freeze"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        QTcpServer mute; // the kernel accepts its connections; nobody reads or answers
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        const QList<SiteEntry> sites{
            {QStringLiteral("s1"), gatewayAnswers ? sim.port(1) : mute.serverPort(), {}}};
        ServeDaemon daemon;
        ServeSetup setup;
        setup.metrics = true;
        if (broker == QLatin1String("unreachable"))
            mosquitto.stop(); // its port is free: each attempt refused
        QVERIFY(daemon.start(mosquitto, sites, setup));

        if (broker == QLatin1String("unreachable")) {
            QElapsedTimer clock;
            clock.start();
            while (!daemon.output().contains("broker:") && clock.elapsed() < FirstPublishMs)
                QTest::qWait(50);
            QVERIFY2(daemon.output().contains("broker:"), daemon.output().constData());
        } else {
            MqttSubscriber subscriber(mosquitto, {topic("s1", "status"), topic("s1", "link")});
            QVERIFY(subscriber.start());
            QVERIFY(lastPayloadIs(subscriber, topic("s1", "status"), "online", FirstPublishMs));
            if (gatewayAnswers)
                QVERIFY(lastPayloadIs(subscriber, topic("s1", "link"), "online", FirstPublishMs));
        }
        QTcpSocket scraper;
        if (idleScraper) {
            scraper.connectToHost(QHostAddress::LocalHost, daemon.metricsPort());
            QVERIFY(scraper.waitForConnected(5000));
            scraper.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
            QVERIFY(scraper.waitForReadyRead(5000));
            QVERIFY(scraper.readAll().startsWith("HTTP/1.1 200"));
        }
        if (broker == QLatin1String("stopped"))
            mosquitto.stop();
        if (broker == QLatin1String("frozen"))
            mosquitto.freeze();

        const qint64 took = daemon.terminate();
        QVERIFY2(took >= 0, daemon.output().constData());
        QVERIFY2(took <= StopBoundMs, qPrintable(QStringLiteral("%1 ms: ").arg(took) + daemon.output()));
        QCOMPARE(daemon.exitCode(), 0);
        QVERIFY2(daemon.output().contains("stopping (signal 15)"), daemon.output().constData());
        mosquitto.thaw(); // the broker reads what the daemon sent before it went
        if (broker == QLatin1String("answering") || broker == QLatin1String("frozen"))
            QCOMPARE(mosquitto.subscribeOnce(topic("s1", "status")),
                     QStringList{QStringLiteral("1 veyra/s1/status offline")});
    }

    // ---- the gateways

    // A gateway gone: its link offline within two intervals, the others untouched; back: online.
    void gatewayDownAndUp()
    {
        MosquittoBroker broker;
        QVERIFY(startBroker(broker));
        SimulatorSites sim;
        QVERIFY(
            sim.start(2, {QStringLiteral("--freeze"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        ServeDaemon daemon;
        QVERIFY(daemon.start(broker, entries(sim)));
        MqttSubscriber subscriber(broker, {Prefix + QStringLiteral("/+/link")});
        QVERIFY(subscriber.start());
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "link"), "online", FirstPublishMs));
        QVERIFY(lastPayloadIs(subscriber, topic("s2", "link"), "online", FirstPublishMs));

        subscriber.clear();
        QVERIFY(sim.command("down 1").startsWith("ok "));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "link"), "offline", 2 * IntervalMs + 1000));
        qInfo("link offline %lld ms after the gateway went", clock.elapsed());

        QVERIFY(sim.command("up 1").startsWith("ok "));
        // The poller's backoff may have grown while the gateway was away: a hang guard.
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "link"), "online", 6 * IntervalMs));
        for (const MqttMessage& m : subscriber.messages())
            QVERIFY2(m.topic != topic("s2", "link") || m.payload == "online", "the other site's link moved");
    }

    // A site paused over MQTT: the pause's end retained, the gateway free for veyra-cli; resumed: the
    // retained pause deleted.
    void pausedSiteFreesGateway()
    {
        MosquittoBroker broker;
        QVERIFY(startBroker(broker));
        SimulatorSites sim;
        QVERIFY(
            sim.start(1, {QStringLiteral("--freeze"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        ServeDaemon daemon;
        QVERIFY(daemon.start(broker, entries(sim)));
        MqttSubscriber subscriber(broker, {Prefix + QStringLiteral("/#")});
        QVERIFY(subscriber.start());
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "link"), "online", FirstPublishMs));

        const auto publish = [&](const QByteArray& payload) {
            return broker.publishOnce(topic("s1", "cmd/pause"), QString::fromLatin1(payload));
        };
        const QDateTime asked = QDateTime::currentDateTimeUtc();
        QVERIFY(publish("1"));
        QVERIFY(subscriber.waitFor(
            [&](const QList<MqttMessage>&) {
                const MqttMessage* paused = subscriber.last(topic("s1", "paused"));
                return paused && !paused->payload.isEmpty();
            },
            10000));
        const QDateTime until = QDateTime::fromString(
            QString::fromLatin1(subscriber.last(topic("s1", "paused"))->payload), Qt::ISODate);
        QVERIFY(until.isValid());
        QVERIFY2(qAbs(asked.secsTo(until) - 60) <= 5, qPrintable(until.toString(Qt::ISODate)));
        MqttSubscriber later(broker, {topic("s1", "paused")});
        QVERIFY(later.start());
        QVERIFY(later.waitFor([&](const QList<MqttMessage>&) { return later.last(topic("s1", "paused")); },
                              5000));
        QVERIFY(later.last(topic("s1", "paused"))->retained);

        // The daemon lets go of the gateway: veyra-cli gets it (a few tries while it lets go).
        Run status;
        for (int attempt = 0; attempt < 10 && status.exitCode != 0; ++attempt)
            status = statusJson(sim.port(1));
        QCOMPARE(status.exitCode, 0);

        QVERIFY(publish("0"));
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "paused"), QByteArray(), 10000));
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "link"), "online", 3 * IntervalMs));
    }

    // A gateway that drops and damages replies on one site, while the good sites publish at their
    // pace and keep their links up.
    void hostileGatewayBesideGoodOnes()
    {
        MosquittoBroker broker;
        QVERIFY(startBroker(broker));
        SimulatorSites good; // drifting: every poll brings new values, so every poll publishes
        QVERIFY(good.start(2, {QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        SimulatorSites hostile;
        QVERIFY(
            hostile.start(1, {QStringLiteral("--drop"), QStringLiteral("0.3"), QStringLiteral("--corrupt"),
                              QStringLiteral("0.2"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        // No BMS reads: a BMS read takes seconds of the BMU's pacing, and the pace is the interval's.
        ServeDaemon daemon;
        ServeSetup setup;
        setup.bmsEvery = 0;
        QVERIFY(daemon.start(
            broker, entries(good) + QList<SiteEntry>{{QStringLiteral("hostile"), hostile.port(1), {}}},
            setup));
        MqttSubscriber subscriber(broker, {Prefix + QStringLiteral("/#")});
        QVERIFY(subscriber.start());
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "link"), "online", FirstPublishMs));
        QVERIFY(lastPayloadIs(subscriber, topic("s2", "link"), "online", FirstPublishMs));
        subscriber.clear();

        // Three intervals: each good site publishes its BMU document at least twice.
        const auto count = [](const QList<MqttMessage>& messages, const QString& t) {
            return std::count_if(messages.begin(), messages.end(),
                                 [&](const MqttMessage& m) { return m.topic == t; });
        };
        QVERIFY(subscriber.waitFor(
            [&](const QList<MqttMessage>& m) {
                return count(m, topic("s1", "bmu")) >= 2 && count(m, topic("s2", "bmu")) >= 2;
            },
            3 * IntervalMs + 1000));
        for (const MqttMessage& m : subscriber.messages()) {
            if (m.topic == topic("s1", "link") || m.topic == topic("s2", "link"))
                QCOMPARE(m.payload, QByteArray("online"));
            if (m.topic.endsWith(QLatin1String("/status")))
                QCOMPARE(m.payload, QByteArray("online"));
        }
        QVERIFY(daemon.running());
    }

    // Twenty sites, one simulator: every site's state within its first interval (the BMS reads, paced
    // by the BMU, come later).
    void twentySites()
    {
        MosquittoBroker broker;
        QVERIFY(startBroker(broker));
        SimulatorSites sim;
        QVERIFY(
            sim.start(20, {QStringLiteral("--freeze"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        ServeDaemon daemon;
        QVERIFY(daemon.start(broker, entries(sim)));
        QStringList sites;
        for (int n = 1; n <= 20; ++n)
            sites << QStringLiteral("s%1").arg(n);
        QString why;
        QVERIFY2(waitForSites(broker, sites, IntervalMs, &why, false), qPrintable(why));
    }

    // ---- the broker's door: a password, and TLS from a CA of the test's own

    void loginAndTls_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("password") << false;
        QTest::newRow("password over TLS") << true;
    }
    void loginAndTls()
    {
        QFETCH(bool, tls);
        const QString user = QStringLiteral("veyra-daemon");
        const QString password = QStringLiteral("pw-%1-never-shown").arg(QCoreApplication::applicationPid());
        MosquittoBroker broker;
        QVERIFY2(broker.requirePassword(user, password), qPrintable(broker.errorString()));
        if (tls)
            QVERIFY2(broker.enableTls(), qPrintable(broker.errorString()));
        QVERIFY(startBroker(broker));
        SimulatorSites sim;
        QVERIFY(
            sim.start(1, {QStringLiteral("--freeze"), QStringLiteral("--bms-delay"), QStringLiteral("0")}));
        ServeDaemon daemon;
        ServeSetup setup;
        setup.user = user;
        setup.password = password;
        setup.tls = tls;
        QVERIFY(daemon.start(broker, entries(sim), setup));

        MqttSubscriber subscriber(broker, {Prefix + QStringLiteral("/#")});
        subscriber.setLogin(user, password);
        if (tls)
            subscriber.useTls();
        QVERIFY2(subscriber.start(), subscriber.errors().constData());
        QVERIFY(lastPayloadIs(subscriber, topic("s1", "status"), "online", FirstPublishMs));
        QVERIFY(subscriber.waitFor(
            [&](const QList<MqttMessage>&) { return subscriber.last(topic("s1", "bmu")); }, FirstPublishMs));
        QVERIFY(!daemon.output().contains(password.toUtf8()));
        for (const MqttMessage& m : subscriber.messages())
            QVERIFY(!m.payload.contains(password.toUtf8()));

        // Without the password the broker lets nobody in.
        MqttSubscriber stranger(broker, {Prefix + QStringLiteral("/#")});
        if (tls)
            stranger.useTls();
        QVERIFY(!stranger.start());
    }
};

QTEST_GUILESS_MAIN(TestServeE2e)
#include "tst_serve_e2e.moc"
