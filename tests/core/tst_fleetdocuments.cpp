// What a site becomes on the wire: its topics' JSON, Home Assistant's discovery, the Prometheus text and
// the fleet tables, made from snapshots of the device model's own answers (tools/bmu-sim).
//
// The discovery and the metrics are also compared byte for byte with tests/fixtures/fleet/. After a
// deliberate change, write them again with
//     VEYRA_WRITE_GOLDEN=1 ./tst_fleetdocuments
// and read the difference before committing it.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include "core/fleet/fleetinventory.h"
#include "core/fleet/hadiscovery.h"
#include "core/fleet/metricstext.h"
#include "core/fleet/sitedocuments.h"
#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "core/status/bmsdata.h"
#include "core/status/systeminfo.h"
#include "tools/bmu-sim/device.h"

namespace {

class StillClock final : public DeviceClock
{
public:
    qint64 nowMs() const override { return 0; }
};

const qint64 RefreshMs = QDateTime(QDate(2027, 1, 4), QTime(14, 0), Qt::UTC).toMSecsSinceEpoch();
const QString RefreshTime = QStringLiteral("2027-01-04T14:00:00Z");
const QString Version = QStringLiteral("1.4.0");

SiteConfig siteConfig(const QString& id, const QString& name)
{
    SiteConfig site;
    site.id = id;
    site.name = name;
    return site;
}

// What a poller holds after one Refresh (with the configuration read-back) and, with `bms`, a read of
// every BMS: the device model's answers to the link's own requests.
SiteSnapshot snapshotOf(const DeviceConfig& config, bool bms = true)
{
    StillClock clock;
    Device device(config, &clock);
    const QByteArray first = device.answer(Frame::read(Registers::MainInfoFirst));
    const QByteArray second = device.answer(Frame::read(Registers::MainInfoSecond));
    SiteSnapshot s;
    s.state = SystemState::fromMainInformation(first.left(41) + second.mid(3, 40));
    s.configurationRead = s.state.applyConfiguration(device.answer(Frame::read(Registers::Settings)));
    s.shape = DeviceOutput::bmsShape(s.state);
    for (int n = 1; bms && n <= device.bmsModules(); ++n)
        s.bms.insert(n, {n, device.bmsBlock(n, false),
                         device.hasModeWord() && device.cellsPerBms() > BmsData::CellCount
                             ? device.bmsBlock(n, true)
                             : QByteArray()});
    s.statusAtMs = RefreshMs;
    s.bmsAtMs = bms ? RefreshMs + 4000 : -1;
    s.lastAnswerMs = RefreshMs + 4000;
    s.linkUp = true;
    return s;
}

SiteSnapshot snapshotOf(const QString& profile, bool bms = true)
{
    DeviceConfig config;
    config.profile = profile;
    return snapshotOf(config, bms);
}

// The main information with one version (major, minor at `byte`) changed, decoded again.
void setVersion(SiteSnapshot& s, int byte, int major, int minor)
{
    QByteArray block = s.state.mainInformation;
    block[byte] = char(major);
    block[byte + 1] = char(minor);
    s.state = SystemState::fromMainInformation(block);
}

// A BMS block running section A at `major`.`minor`.
void setBmsFirmware(SiteSnapshot& s, int index, int major, int minor)
{
    QByteArray& block = s.bms[index].block;
    block[BmsData::Offset::SectionAMajor] = char(major);
    block[BmsData::Offset::SectionAMinor] = char(minor);
    block[BmsData::Offset::RunningSection] = 0;
}

QString fixturePath(const QString& name)
{
    return QStringLiteral(VEYRA_SOURCE_DIR "/tests/fixtures/fleet/") + name;
}

// `actual` is the golden file `name` byte for byte, or with VEYRA_WRITE_GOLDEN becomes it.
bool matchesGolden(const QByteArray& actual, const QString& name)
{
    QFile file(fixturePath(name));
    if (qEnvironmentVariableIsSet("VEYRA_WRITE_GOLDEN")) {
        QDir().mkpath(QFileInfo(file).path());
        return file.open(QIODevice::WriteOnly) && file.write(actual) == actual.size();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "no golden file" << file.fileName();
        return false;
    }
    const QByteArray expected = file.readAll();
    if (expected == actual)
        return true;
    const QList<QByteArray> a = actual.split('\n');
    const QList<QByteArray> e = expected.split('\n');
    for (int i = 0; i < std::max(a.size(), e.size()); ++i)
        if (a.value(i) != e.value(i)) {
            qWarning().noquote() << name << "line" << i + 1 << "\n  expected:" << e.value(i).left(400)
                                 << "\n  actual:  " << a.value(i).left(400);
            break;
        }
    return false;
}

// One line per message: the topic, a space, the payload.
QByteArray messageLines(const QList<HaDiscovery::Message>& messages)
{
    QByteArray text;
    for (const HaDiscovery::Message& m : messages)
        text += m.topic.toUtf8() + ' ' + m.payload + '\n';
    return text;
}

QJsonObject parsed(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    [&] { QCOMPARE(error.error, QJsonParseError::NoError); }();
    return object;
}

// The text through prometheus_client's own parser: [{"name", "type", "samples": [[name, labels, value]]}].
QJsonArray prometheusParse(const QByteArray& text, QString* failure)
{
    const char* script = R"(
import json, sys
from prometheus_client.parser import text_string_to_metric_families
families = []
for f in text_string_to_metric_families(sys.stdin.read()):
    families.append({"name": f.name, "type": f.type, "help": f.documentation,
                     "samples": [[s.name, s.labels, s.value] for s in f.samples]})
print(json.dumps(families))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    if (!python.waitForStarted(10000)) {
        *failure = QStringLiteral("/usr/bin/python3 does not start: ") + python.errorString();
        return {};
    }
    python.write(text);
    python.closeWriteChannel();
    python.waitForFinished(60000);
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        *failure = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

QStringList texts(const QJsonValue& array)
{
    QStringList list;
    for (const QJsonValue& v : array.toArray())
        list << v.toString();
    return list;
}

// The fleet the inventory and status tests read: two sites on different firmware, one not reached.
QList<FleetInventory::SiteResult> fleet()
{
    FleetInventory::SiteResult east{siteConfig("east", "East barn"), snapshotOf("hv-krc"), true, true, {}};
    FleetInventory::SiteResult west{siteConfig("west", "West"), snapshotOf("hv-krb"), true, true, {}};
    FleetInventory::SiteResult north{siteConfig("north", "North"),
                                     {},
                                     false,
                                     false,
                                     QStringLiteral("cannot connect to 127.0.0.1:8080: Connection refused")};
    return {east, west, north};
}

} // namespace

class TestFleetDocuments : public QObject
{
    Q_OBJECT

private slots:
    // ---- topic documents

    void bmuDocument_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("configurationRead");
        QTest::newRow("high voltage, two passes") << "hv-kra" << true;
        QTest::newRow("high voltage, two BMS") << "hv-krc" << true;
        QTest::newRow("low voltage, settings from the main information") << "lv-pnb" << false;
    }
    void bmuDocument()
    {
        QFETCH(QString, profile);
        QFETCH(bool, configurationRead);
        DeviceConfig config;
        config.profile = profile;
        config.warnings = 0x0014; // two BMU warning bits
        SiteSnapshot snapshot = snapshotOf(config);
        snapshot.configurationRead = configurationRead;
        snapshot.statusAtMs = RefreshMs + 999; // to the second

        QJsonObject document = SiteDocuments::bmu(siteConfig("garage", "Garage"), snapshot);
        QCOMPARE(document.take("site").toString(), QStringLiteral("garage"));
        QCOMPARE(document.take("time").toString(), RefreshTime);
        // Whole mV from the BMU's own registers (hundredths of a volt).
        StillClock clock;
        Device device(config, &clock);
        QCOMPARE(document.take("cell_delta_mv").toInt(), 10 * (*device.peek(0x0501) - *device.peek(0x0502)));
        QVERIFY(document.value("cell_delta_mv").isUndefined());
        // The rest is status --json exactly.
        QCOMPARE(document, DeviceOutput::statusDocument(snapshot.state, configurationRead));
        QCOMPARE(texts(document.value("warnings")).size(), 2);
    }

    void bmuDocumentBeforeRefresh()
    {
        const QJsonObject document = SiteDocuments::bmu(siteConfig("garage", "Garage"), SiteSnapshot());
        QCOMPARE(document, (QJsonObject{{"site", "garage"}, {"valid", false}}));
    }

    void bmsDocument_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("cells");
        QTest::newRow("hv-kra: 160 cells, the upper block's included") << "hv-kra" << 1 << 160;
        QTest::newRow("hv-krc: the second BMS") << "hv-krc" << 2 << 64;
        // As bms --json lays them out: the cells table of PNB holds 16 (the model's module has 15).
        QTest::newRow("lv-pnb: the third module") << "lv-pnb" << 3 << 16;
    }
    void bmsDocument()
    {
        QFETCH(QString, profile);
        QFETCH(int, index);
        QFETCH(int, cells);
        DeviceConfig config;
        config.profile = profile;
        config.bmsWarnings.insert(index, 0x0101); // bits 0 and 8
        const SiteSnapshot snapshot = snapshotOf(config);
        const SiteConfig site = siteConfig("garage", "Garage");

        QJsonObject document = SiteDocuments::bms(site, snapshot, index);
        QCOMPARE(document.take("site").toString(), QStringLiteral("garage"));
        QCOMPARE(document.take("time").toString(), QStringLiteral("2027-01-04T14:00:04Z"));
        const QJsonObject entry = DeviceOutput::bmsDocument({snapshot.bms.value(index)}, snapshot.shape)
                                      .value("bms")
                                      .toArray()
                                      .first()
                                      .toObject();
        QCOMPARE(document, entry);
        QCOMPARE(document.value("index").toInt(), index);
        const QJsonArray cellValues = document.value("cells_mv").toArray();
        QCOMPARE(cellValues.size(), cells);
        // The last cell is the device's own, from the upper block when there is one.
        StillClock clock;
        Device device(config, &clock);
        const bool upper = cells > BmsData::CellCount;
        const QVector<int> deviceCells = BmsData::decode(device.bmsBlock(index, upper)).cellVoltages;
        QCOMPARE(cellValues.last().toInt(),
                 deviceCells.at(upper ? cells - BmsData::CellCount - 1 : cells - 1));

        const QStringList warnings = SiteDocuments::bmsWarnings(snapshot, index);
        QCOMPARE(warnings, texts(document.value("warnings")));
        QCOMPARE(warnings.size(), 2);
        QVERIFY(SiteDocuments::bmsWarnings(snapshot, index == 1 ? 2 : 1).isEmpty());
    }

    void bmsDocumentNotRead()
    {
        const SiteSnapshot snapshot = snapshotOf("hv-krc", false);
        QCOMPARE(SiteDocuments::bms(siteConfig("garage", "Garage"), snapshot, 1),
                 (QJsonObject{{"site", "garage"}}));
        QVERIFY(SiteDocuments::bmsWarnings(snapshot, 1).isEmpty());
    }

    void inventory_data()
    {
        QTest::addColumn<bool>("otherFirmware");
        QTest::addColumn<bool>("oneRead");
        QTest::addColumn<bool>("mixed");
        QTest::newRow("same firmware") << false << false << false;
        QTest::newRow("the second BMS on another version") << true << false << true;
        QTest::newRow("only one BMS read") << false << true << false;
    }
    void inventory()
    {
        QFETCH(bool, otherFirmware);
        QFETCH(bool, oneRead);
        QFETCH(bool, mixed);
        SiteSnapshot snapshot = snapshotOf("hv-krc");
        if (otherFirmware)
            setBmsFirmware(snapshot, 2, 3, 12);
        if (oneRead)
            snapshot.bms.remove(2);

        const QJsonObject document = SiteDocuments::inventory(siteConfig("east", "East barn"), snapshot);
        QCOMPARE(document.value("site").toString(), QStringLiteral("east"));
        QCOMPARE(document.value("name").toString(), QStringLiteral("East barn"));
        QCOMPARE(document.value("serial").toString(), QStringLiteral("P03KC252402H0000864"));
        QCOMPARE(document.value("battery_type").toString(), QStringLiteral("KRC"));
        QCOMPARE(document.value("family").toString(), QStringLiteral("HV"));
        QCOMPARE(document.value("bms_count").toInt(), 2);
        QCOMPARE(document.value("modules").toInt(), 4);
        QCOMPARE(document.value("bmu").toObject(), (QJsonObject{{"version_a", "V3.16-A"},
                                                                {"version_b", "V3.15-B"},
                                                                {"running_section", "A"},
                                                                {"running_version", "V3.16-A"}}));
        QCOMPARE(document.value("bms_version").toString(), QStringLiteral("V3.1-B"));
        QCOMPARE(document.value("table_version").toString(), QStringLiteral("V2.3"));
        QCOMPARE(document.value("mixed_bms_firmware").toBool(), mixed);

        const QJsonArray bms = document.value("bms").toArray();
        QCOMPARE(bms.size(), oneRead ? 1 : 2);
        for (const QJsonValue& value : bms) {
            const QJsonObject entry = value.toObject();
            const BmsData::Values v = BmsData::decode(snapshot.bms.value(entry.value("index").toInt()).block);
            QCOMPARE(entry, (QJsonObject{{"index", entry.value("index")},
                                         {"serial", v.serial},
                                         {"version_a", v.sectionA},
                                         {"version_b", v.sectionB},
                                         {"running_section", v.runningSection},
                                         {"running_version", v.firmware},
                                         {"table_a", v.tableA},
                                         {"table_b", v.tableB}}));
            QVERIFY(!v.serial.isEmpty());
        }
        QCOMPARE(SiteDocuments::inventory(siteConfig("east", "East barn"), SiteSnapshot()),
                 (QJsonObject{{"site", "east"}, {"name", "East barn"}}));
    }

    void warningChanges_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("now");
        QTest::addColumn<QStringList>("changes"); // "+text" appeared, "-text" cleared
        const QString a = "Cell Over Voltage;", b = "Cells ImBalance;", c = "Over Current Charging;";
        QTest::newRow("nothing either time") << QStringList() << QStringList() << QStringList();
        QTest::newRow("the same warnings") << QStringList{a, b} << QStringList{b, a} << QStringList();
        QTest::newRow("one appears") << QStringList{a} << QStringList{a, b} << QStringList{"+" + b};
        QTest::newRow("all clear") << QStringList{a, b} << QStringList() << QStringList{"-" + a, "-" + b};
        QTest::newRow("one goes, two come") << QStringList{b, a} << QStringList{c, a, "Short Current Alarm;"}
                                            << QStringList{"-" + b, "+" + c, "+Short Current Alarm;"};
    }
    void warningChanges()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, now);
        QFETCH(QStringList, changes);
        QStringList actual;
        for (const SiteDocuments::WarningChange& change :
             SiteDocuments::warningChanges("bms2", before, now)) {
            QCOMPARE(change.source, QStringLiteral("bms2"));
            actual << (change.active ? "+" : "-") + change.warning;
        }
        QCOMPARE(actual, changes);
    }

    void warningChangeJson()
    {
        const SiteDocuments::WarningChange change{"bmu", "Cells ImBalance;", true};
        QCOMPARE(SiteDocuments::compact(change.toJson(siteConfig("garage", "Garage"), RefreshMs)),
                 QByteArray(R"({"active":true,"site":"garage","source":"bmu","time":"2027-01-04T14:00:00Z",)"
                            R"("warning":"Cells ImBalance;"})"));
    }

    // ---- Home Assistant discovery

    void discoveryGolden_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("previousBmsCount");
        QTest::addColumn<QString>("golden");
        QTest::newRow("high voltage, two BMS") << "hv-krc" << 2 << "discovery-hv-krc.txt";
        QTest::newRow("low voltage, one module, two gone") << "lv-pnc" << 3 << "discovery-lv-pnc.txt";
    }
    void discoveryGolden()
    {
        QFETCH(QString, profile);
        QFETCH(int, previousBmsCount);
        QFETCH(QString, golden);
        MqttSettings mqtt;
        const QList<HaDiscovery::Message> messages = HaDiscovery::messages(
            mqtt, siteConfig("garage", "Garage"), snapshotOf(profile), Version, previousBmsCount);
        QVERIFY(matchesGolden(messageLines(messages), golden));
    }

    // The rules Home Assistant sets, on every message of both kinds of site.
    void discoveryRules_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("hv-kra") << "hv-kra";
        QTest::newRow("hv-krc") << "hv-krc";
        QTest::newRow("lv-pnb") << "lv-pnb";
    }
    void discoveryRules()
    {
        QFETCH(QString, profile);
        MqttSettings mqtt;
        mqtt.prefix = "site-data";
        mqtt.discoveryPrefix = "ha";
        const SiteSnapshot snapshot = snapshotOf(profile);
        const SiteConfig site = siteConfig("garage", "Garage");
        const QList<HaDiscovery::Message> messages = HaDiscovery::messages(mqtt, site, snapshot, Version);
        QCOMPARE(messages.size(), 1 + snapshot.state.bmsCount);

        const QRegularExpression topicForm("^ha/device/([a-zA-Z0-9_-]+)/config$");
        const QRegularExpression idForm("^[a-zA-Z0-9_-]+$");
        const QRegularExpression valueKey(R"(^\{\{ value_json\.([a-z_]+)(\[\d+\])? \}\}$)");
        const QJsonObject bmuDocument = SiteDocuments::bmu(site, snapshot);
        QSet<QString> uniqueIds;
        for (const HaDiscovery::Message& message : messages) {
            const auto topic = topicForm.match(message.topic);
            QVERIFY2(topic.hasMatch(), qPrintable(message.topic));
            const QString deviceId = topic.captured(1);
            const QJsonObject config = parsed(message.payload);
            const QJsonObject device = config.value("dev").toObject();
            QCOMPARE(device.value("identifiers").toArray(), QJsonArray{deviceId});
            QCOMPARE(config.value("o").toObject(), (QJsonObject{{"name", "Veyra"}, {"sw", Version}}));
            QCOMPARE(config.value("availability_mode").toString(), QStringLiteral("all"));
            QCOMPARE(config.value("availability").toArray(),
                     (QJsonArray{QJsonObject{{"topic", "site-data/garage/status"}},
                                 QJsonObject{{"topic", "site-data/garage/link"}}}));
            const bool isBmu = deviceId == HaDiscovery::bmuDeviceId(site);
            const int index = isBmu ? 0 : deviceId.mid(QStringLiteral("veyra_garage_bms").size()).toInt();
            QCOMPARE(deviceId,
                     isBmu ? QStringLiteral("veyra_garage_bmu") : HaDiscovery::bmsDeviceId(site, index));
            QCOMPARE(device.value("via_device").toString(),
                     isBmu ? QString() : QStringLiteral("veyra_garage_bmu"));
            const QString deviceName = device.value("name").toString();
            QCOMPARE(deviceName,
                     isBmu ? QStringLiteral("Garage") : QStringLiteral("Garage BMS %1").arg(index));
            const QJsonObject stateDocument = isBmu ? bmuDocument : SiteDocuments::bms(site, snapshot, index);
            QCOMPARE(device.value("serial_number").toString(), stateDocument.value("serial").toString());

            const QJsonObject components = config.value("cmps").toObject();
            int cells = 0;
            for (auto it = components.begin(); it != components.end(); ++it) {
                const QJsonObject c = it.value().toObject();
                const QString platform = c.value("p").toString();
                const QString uniqueId = c.value("unique_id").toString();
                QVERIFY2(QStringList({"sensor", "binary_sensor", "button"}).contains(platform),
                         qPrintable(it.key()));
                QCOMPARE(uniqueId, deviceId + "_" + it.key());
                QVERIFY(idForm.match(uniqueId).hasMatch());
                QVERIFY2(!uniqueIds.contains(uniqueId), qPrintable(uniqueId));
                uniqueIds.insert(uniqueId);
                QCOMPARE(c.value("default_entity_id").toString(), platform + "." + uniqueId);
                QVERIFY(!c.value("name").toString().isEmpty());
                QVERIFY2(!c.value("name").toString().startsWith(deviceName), qPrintable(it.key()));
                // A plain value names a key of the document on its topic.
                const auto key = valueKey.match(c.value("value_template").toString());
                if (key.hasMatch() && c.value("state_topic")
                                          .toString()
                                          .endsWith(isBmu ? "/bmu" : "/bms/" + QString::number(index)))
                    QVERIFY2(stateDocument.contains(key.captured(1)), qPrintable(it.key()));
                if (it.key().startsWith("cell") && it.key().mid(4).toInt() > 0) {
                    ++cells;
                    QCOMPARE(c.value("enabled_by_default").toBool(true), false);
                    QCOMPARE(c.value("entity_category").toString(), QStringLiteral("diagnostic"));
                    QCOMPARE(c.value("unit_of_measurement").toString(), QStringLiteral("mV"));
                    QCOMPARE(
                        c.value("value_template").toString(),
                        QStringLiteral("{{ value_json.cells_mv[%1] }}").arg(it.key().mid(4).toInt() - 1));
                }
            }
            QCOMPARE(components.value("warnings").toObject().value("entity_category").isUndefined(), true);
            if (isBmu) {
                QCOMPARE(components.value("soc").toObject().value("device_class").toString(),
                         QStringLiteral("battery"));
                QCOMPARE(components.value("link").toObject().value("p").toString(),
                         QStringLiteral("binary_sensor"));
                QCOMPARE(components.value("link").toObject().value("state_topic").toString(),
                         QStringLiteral("site-data/garage/link"));
                QCOMPARE(components.value("refresh").toObject().value("command_topic").toString(),
                         QStringLiteral("site-data/garage/cmd/refresh"));
                QCOMPARE(components.value("read_bms").toObject().value("command_topic").toString(),
                         QStringLiteral("site-data/garage/cmd/read_bms"));
                QCOMPARE(device.value("sw_version").toString(), snapshot.state.fields.bmuVersion);
            } else {
                QCOMPARE(cells, stateDocument.value("cells_mv").toArray().size());
                QVERIFY(cells > 0);
            }
        }
    }

    // Renaming a site changes the names people see, never an id.
    void discoveryIdsSurviveRename()
    {
        const MqttSettings mqtt;
        const SiteSnapshot snapshot = snapshotOf("hv-krc");
        const QList<HaDiscovery::Message> before =
            HaDiscovery::messages(mqtt, siteConfig("garage", "Garage"), snapshot, Version);
        const QList<HaDiscovery::Message> after =
            HaDiscovery::messages(mqtt, siteConfig("garage", "Barn by the lake"), snapshot, Version);
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i) {
            QCOMPARE(after.at(i).topic, before.at(i).topic);
            QByteArray renamed = before.at(i).payload;
            renamed.replace("\"name\":\"Garage", "\"name\":\"Barn by the lake");
            QCOMPARE(after.at(i).payload, renamed);
        }
    }

    void discoveryWhatIsSent_data()
    {
        QTest::addColumn<bool>("refreshed");
        QTest::addColumn<int>("bmsRead"); // BMS kept in the snapshot, from 1
        QTest::addColumn<int>("previousBmsCount");
        QTest::addColumn<QString>("discoveryPrefix");
        QTest::addColumn<QStringList>("expected"); // device ids, "-" before a deletion
        QTest::newRow("before the first Refresh") << false << 0 << 2 << "homeassistant" << QStringList();
        QTest::newRow("no discovery prefix") << true << 2 << 0 << "" << QStringList();
        QTest::newRow("before the BMS are read")
            << true << 0 << 2 << "homeassistant" << QStringList{"veyra_g_bmu"};
        QTest::newRow("one BMS read, the other kept")
            << true << 1 << 2 << "homeassistant" << QStringList{"veyra_g_bmu", "veyra_g_bms1"};
        QTest::newRow("two gone from four")
            << true << 2 << 4 << "homeassistant"
            << QStringList{"veyra_g_bmu", "veyra_g_bms1", "veyra_g_bms2", "-veyra_g_bms3", "-veyra_g_bms4"};
    }
    void discoveryWhatIsSent()
    {
        QFETCH(bool, refreshed);
        QFETCH(int, bmsRead);
        QFETCH(int, previousBmsCount);
        QFETCH(QString, discoveryPrefix);
        QFETCH(QStringList, expected);
        SiteSnapshot snapshot = snapshotOf("hv-krc");
        for (int n = bmsRead + 1; n <= 2; ++n)
            snapshot.bms.remove(n);
        // A stale read of a BMS beyond the count is no device.
        snapshot.bms.insert(3, {3, snapshot.bms.value(1).block, {}});
        if (!refreshed)
            snapshot.state = SystemState();
        MqttSettings mqtt;
        mqtt.discoveryPrefix = discoveryPrefix;
        QStringList actual;
        for (const HaDiscovery::Message& m :
             HaDiscovery::messages(mqtt, siteConfig("g", "G"), snapshot, Version, previousBmsCount))
            actual << (m.payload.isEmpty() ? "-" : "") + m.topic.section('/', 2, 2);
        QCOMPARE(actual, expected);
    }

    // ---- Prometheus

    void metrics()
    {
        MetricsText::Site east{siteConfig("east", "East barn"), snapshotOf("hv-krc"), {}, false};
        east.counters.framesSent = 1234;
        east.counters.framesReceived = 1230;
        east.counters.polls = 300;
        east.counters.pollsOk = 298;
        east.counters.connects = 2;
        east.counters.errors = {{"no_answer", 2}, {"overrun", 1}};
        east.counters.lastPollMs = 1850;
        // A hostile serial number: every character a label value escapes.
        MetricsText::Site odd{siteConfig("odd", "Odd"), snapshotOf("lv-pnc", false), {}, true};
        odd.snapshot.state.fields.serial = QStringLiteral("P02\"quoted\\back\nline");
        odd.snapshot.linkUp = false;
        MetricsText::Site north{siteConfig("north", "North"), SiteSnapshot(), {}, false};
        north.counters.errors = {{"connect_failed", 7}};

        const QByteArray text = MetricsText::exposition({east, odd, north});
        QVERIFY(matchesGolden(text, "metrics.txt"));

        QString failure;
        const QJsonArray families = prometheusParse(text, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QMap<QString, QJsonObject> byName;
        for (const QJsonValue& f : families) {
            const QString name = f.toObject().value("name").toString();
            QVERIFY2(!byName.contains(name), qPrintable("family split or repeated: " + name));
            byName.insert(name, f.toObject());
        }
        // HELP and TYPE once per family.
        for (const char* kind : {"# HELP ", "# TYPE "}) {
            QSet<QByteArray> seen;
            for (const QByteArray& line : text.split('\n')) {
                if (!line.startsWith(kind))
                    continue;
                const QByteArray family = line.split(' ').at(2);
                QVERIFY2(!seen.contains(family), line.constData());
                seen.insert(family);
            }
            QCOMPARE(seen.size(), families.size());
        }
        // The parser names a counter family without "_total".
        for (const char* counter :
             {"veyra_link_frames", "veyra_link_errors", "veyra_polls", "veyra_polls_ok", "veyra_connects"})
            QCOMPARE(byName.value(counter).value("type").toString(), QStringLiteral("counter"));
        for (const char* gauge :
             {"veyra_up", "veyra_info", "veyra_soc_ratio", "veyra_bms_cell_voltage_volts",
              "veyra_poll_duration_seconds", "veyra_paused", "veyra_last_answer_timestamp_seconds"})
            QCOMPARE(byName.value(gauge).value("type").toString(), QStringLiteral("gauge"));

        // By family: sample -> value, the labels as "k=v,k=v" sorted.
        const auto samples = [&](const QString& family) {
            QMap<QString, double> map;
            for (const QJsonValue& s : byName.value(family).value("samples").toArray()) {
                const QJsonObject labels = s.toArray().at(1).toObject();
                QStringList pairs;
                for (auto it = labels.begin(); it != labels.end(); ++it)
                    pairs << it.key() + "=" + it.value().toString();
                map.insert(pairs.join(','), s.toArray().at(2).toDouble());
            }
            return map;
        };
        QCOMPARE(samples("veyra_up"),
                 (QMap<QString, double>{{"site=east", 1}, {"site=odd", 0}, {"site=north", 0}}));
        const QMap<QString, double> info = samples("veyra_info");
        QCOMPARE(info.size(), 2);
        QVERIFY2(info.contains(
                     "battery_type=PNC,bms_version=V1.18-A,bmu_version=V2.4-A,serial=P02\"quoted\\back\nline,"
                     "site=odd"),
                 qPrintable(info.keys().join(" | ")));
        QCOMPARE(samples("veyra_soc_ratio").value("site=east"), east.snapshot.state.socPercent / 100.0);
        QCOMPARE(samples("veyra_soc_ratio").size(), 2);
        const QMap<QString, double> cells = samples("veyra_bms_cell_voltage_volts");
        QCOMPARE(cells.size(), 2 * 64);
        const QJsonArray bms2 = SiteDocuments::bms(east.config, east.snapshot, 2).value("cells_mv").toArray();
        QCOMPARE(cells.value("bms=2,cell=64,site=east"), bms2.at(63).toInt() / 1000.0);
        QCOMPARE(samples("veyra_bms_cell_delta_volts").value("bms=1,site=east"),
                 SiteDocuments::bms(east.config, east.snapshot, 1).value("delta_mv").toInt() / 1000.0);
        QCOMPARE(samples("veyra_link_frames"), (QMap<QString, double>{{"direction=received,site=east", 1230},
                                                                      {"direction=received,site=north", 0},
                                                                      {"direction=received,site=odd", 0},
                                                                      {"direction=sent,site=east", 1234},
                                                                      {"direction=sent,site=north", 0},
                                                                      {"direction=sent,site=odd", 0}}));
        const QMap<QString, double> errors = samples("veyra_link_errors");
        QCOMPARE(errors.value("kind=no_answer,site=east"), 2.0);
        QCOMPARE(errors.value("kind=overrun,site=east"), 1.0);
        QCOMPARE(errors.value("kind=connect_failed,site=north"), 7.0);
        for (const char* site : {"east", "odd", "north"})
            for (const char* kind : {"no_answer", "incomplete", "connect_failed", "connection_lost"})
                QVERIFY(errors.contains(QStringLiteral("kind=%1,site=%2").arg(kind, site)));
        QCOMPARE(errors.size(), 4 * 3 + 1);
        QCOMPARE(samples("veyra_poll_duration_seconds"), (QMap<QString, double>{{"site=east", 1.85}}));
        QCOMPARE(samples("veyra_paused").value("site=odd"), 1.0);
        QCOMPARE(samples("veyra_last_answer_timestamp_seconds").value("site=east"),
                 (RefreshMs + 4000) / 1000.0);
    }

    // ---- fleet tables

    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("minor by number, not by text") << "V3.9"
                                                      << "V3.12" << -1;
        QTest::newRow("section letters aside") << "V3.16-A"
                                               << "V3.9-B" << 1;
        QTest::newRow("major first") << "V4.0"
                                     << "V3.99" << 1;
        QTest::newRow("equal") << "V2.4-A"
                               << "V2.4-B" << 0;
        QTest::newRow("a missing part is 0") << "V3"
                                             << "V3.0" << 0;
        QTest::newRow("no number: not compared") << ""
                                                 << "V3.1" << 0;
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(qBound(-1, FleetInventory::compareVersions(a, b), 1), order);
        QCOMPARE(qBound(-1, FleetInventory::compareVersions(b, a), 1), -order);
    }

    void inventoryRows()
    {
        QList<FleetInventory::SiteResult> sites = fleet();
        setBmsFirmware(sites[0].snapshot, 2, 3, 0); // east: one BMS behind the other
        // west's BMU at V3.9 against east's V3.16: behind by number, ahead by text.
        QCOMPARE(sites[1].snapshot.state.fields.bmuVersion, QStringLiteral("V3.9-A"));
        // south: its BMS not read, so the main information's BMS version counts; its BMU ahead of all.
        FleetInventory::SiteResult south{siteConfig("south", "South"), snapshotOf("hv-krb", false), true,
                                         false, QStringLiteral("the BMS information of BMS 1 is incomplete")};
        setVersion(south.snapshot, SystemInfo::Byte::BmuVersionA, 3, 20);
        sites.insert(2, south);

        const QList<QStringList> rows = FleetInventory::inventoryRows(sites);
        QStringList lines;
        for (const QStringList& row : rows) {
            QCOMPARE(row.size(), FleetInventory::inventoryHeaders().size());
            lines << row.mid(0, 2).join('/') + " " + row.at(3) + " [" + row.at(9) + "] " + row.at(8);
        }
        const QStringList blockFirmware = {BmsData::decode(sites[0].snapshot.bms[1].block).firmware,
                                           BmsData::decode(sites[1].snapshot.bms[1].block).firmware};
        QCOMPARE(lines, (QStringList{"east/bmu V3.16-A [mixed-bms-firmware behind-bmu behind-table] yes",
                                     "east/bms1 " + blockFirmware.at(0) + " [] yes",
                                     "east/bms2 V3.0-A [behind-bms] yes", "west/bmu V3.9-A [behind-bmu] yes",
                                     "west/bms1 " + blockFirmware.at(1) + " [behind-bms] yes",
                                     "south/bmu V3.20-A [behind-bms] yes", "north/  [] no"}));
        QCOMPARE(rows.at(5).last(), south.error);
        QCOMPARE(rows.last().last(), sites[3].error);
        QCOMPARE(rows.first().mid(4, 4), (QStringList{"A", "V2.3", "KRC", "4"}));
        QCOMPARE(rows.at(1).at(2), BmsData::decode(sites[0].snapshot.bms[1].block).serial);

        // The text: one line per row and the header, every column starting where its header does.
        const QStringList text = FleetInventory::inventoryText(sites).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(text.size(), rows.size() + 1);
        const int serialColumn = text.first().indexOf("serial");
        QCOMPARE(text.at(1).indexOf("P03KC252402H0000864"), serialColumn);
        QCOMPARE(text.last().indexOf(QRegularExpression("\\bno\\b")), text.first().indexOf("reachable"));
        for (const QString& line : text)
            QVERIFY(!line.endsWith(' '));

        const QJsonArray json = FleetInventory::inventoryDocument(sites).value("inventory").toArray();
        QCOMPARE(json.size(), rows.size());
        QCOMPARE(json.at(0).toObject().value("modules"), QJsonValue(4));
        QCOMPARE(json.at(0).toObject().value("flags").toArray(),
                 (QJsonArray{"mixed-bms-firmware", "behind-bmu", "behind-table"}));
        QCOMPARE(json.last().toObject(), (QJsonObject{{"site", "north"},
                                                      {"slot", QJsonValue()},
                                                      {"serial", QJsonValue()},
                                                      {"firmware", QJsonValue()},
                                                      {"section", QJsonValue()},
                                                      {"table", QJsonValue()},
                                                      {"battery_type", QJsonValue()},
                                                      {"modules", QJsonValue()},
                                                      {"reachable", false},
                                                      {"flags", QJsonArray()},
                                                      {"error", sites[3].error}}));
    }

    void statusRows()
    {
        DeviceConfig config;
        config.profile = "hv-krc";
        config.warnings = 0x0004;             // Cell Over Voltage
        config.bmsWarnings.insert(2, 0x4000); // Cells ImBalance on the second BMS
        QList<FleetInventory::SiteResult> sites = fleet();
        sites[0].snapshot = snapshotOf(config);
        sites[1].snapshot.bms.clear(); // west: no BMS read

        const QJsonObject bms1 = SiteDocuments::bms(sites[0].config, sites[0].snapshot, 1);
        const QJsonObject bms2 = SiteDocuments::bms(sites[0].config, sites[0].snapshot, 2);
        const int worst = std::max(bms1.value("delta_mv").toInt(), bms2.value("delta_mv").toInt());
        const SystemState& east = sites[0].snapshot.state;

        const QList<QStringList> rows = FleetInventory::statusRows(sites);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0),
                 (QStringList{"east", "yes", QString::number(east.socPercent),
                              QString::number(east.powerW, 'f', 2), QString::number(worst),
                              "Cell Over Voltage; BMS 2: Cells ImBalance", "2027-01-04T14:00:04Z", ""}));
        QCOMPARE(rows.at(1).at(4), QString()); // no BMS read: no delta
        QCOMPARE(rows.at(1).at(5), QString());
        QCOMPARE(rows.at(2), (QStringList{"north", "no", "", "", "", "", "", sites[2].error}));
        QCOMPARE(FleetInventory::statusHeaders().size(), rows.first().size());

        const QJsonArray json = FleetInventory::statusDocument(sites).value("status").toArray();
        QCOMPARE(json.at(0).toObject().value("worst_delta_mv").toInt(), worst);
        QCOMPARE(json.at(0).toObject().value("soc_percent").toInt(), east.socPercent);
        QCOMPARE(json.at(0).toObject().value("warnings").toArray(),
                 (QJsonArray{"Cell Over Voltage", "BMS 2: Cells ImBalance"}));
        QCOMPARE(json.at(2).toObject().value("soc_percent"), QJsonValue());
        QCOMPARE(json.at(2).toObject().value("reachable"), QJsonValue(false));
        const QStringList text = FleetInventory::statusText(sites).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(text.size(), 4);
        QCOMPARE(text.at(3).indexOf(sites[2].error), text.at(0).indexOf("error"));
    }
};

QTEST_GUILESS_MAIN(TestFleetDocuments)
#include "tst_fleetdocuments.moc"
