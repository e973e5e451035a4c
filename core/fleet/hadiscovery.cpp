#include "core/fleet/hadiscovery.h"

#include <QJsonArray>
#include <QJsonObject>

#include <deque>

#include "core/fleet/sitedocuments.h"
#include "core/status/bmsdata.h"

namespace HaDiscovery {

namespace {

const QString OriginName = QStringLiteral("Veyra");
const QString Online = QStringLiteral("online");
const QString Offline = QStringLiteral("offline");

// What the value of one sensor is and how Home Assistant shows it.
struct SensorKind
{
    const char* deviceClass; // nullptr: none
    const char* unit;
    const char* stateClass;
};
constexpr SensorKind Battery{"battery", "%", "measurement"};
constexpr SensorKind Volts{"voltage", "V", "measurement"};
constexpr SensorKind Millivolts{"voltage", "mV", "measurement"};
constexpr SensorKind Amperes{"current", "A", "measurement"};
constexpr SensorKind Watts{"power", "W", "measurement"};
constexpr SensorKind Celsius{"temperature", "\u00b0C", "measurement"};
constexpr SensorKind Text{nullptr, nullptr, nullptr};
constexpr SensorKind Timestamp{"timestamp", nullptr, nullptr};

// One device's components, each under its key; the unique id and the default entity id are the
// device id and the key, whatever the names say.
class Components
{
public:
    explicit Components(const QString& deviceId) : m_deviceId(deviceId) {}

    QJsonObject& add(const QString& key, const QString& platform, const QString& name)
    {
        const QString uniqueId = m_deviceId + QLatin1Char('_') + key;
        QJsonObject component{
            {QStringLiteral("p"), platform},
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), uniqueId},
            {QStringLiteral("default_entity_id"), platform + QLatin1Char('.') + uniqueId},
        };
        m_keys.append(key);
        m_components.push_back(component);
        return m_components.back();
    }

    QJsonObject& sensor(const QString& key, const QString& name, const QString& stateTopic,
                        const QString& valueTemplate, const SensorKind& kind)
    {
        QJsonObject& c = add(key, QStringLiteral("sensor"), name);
        c.insert(QStringLiteral("state_topic"), stateTopic);
        c.insert(QStringLiteral("value_template"), valueTemplate);
        if (kind.deviceClass)
            c.insert(QStringLiteral("device_class"), QLatin1String(kind.deviceClass));
        if (kind.unit)
            c.insert(QStringLiteral("unit_of_measurement"), QString::fromUtf8(kind.unit));
        if (kind.stateClass)
            c.insert(QStringLiteral("state_class"), QLatin1String(kind.stateClass));
        return c;
    }

    // A value of the JSON document at `stateTopic`.
    QJsonObject& value(const QString& key, const QString& name, const QString& stateTopic,
                       const QString& jsonKey, const SensorKind& kind)
    {
        return sensor(key, name, stateTopic, QStringLiteral("{{ value_json.%1 }}").arg(jsonKey), kind);
    }

    QJsonObject& diagnostic(QJsonObject& component)
    {
        component.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
        return component;
    }

    // "none", or the warnings of the document joined (each text's own ';' dropped) within the 255
    // characters of a state, the whole list as the entity's attributes.
    void warnings(const QString& stateTopic)
    {
        QJsonObject& c =
            sensor(QStringLiteral("warnings"), QStringLiteral("Warnings"), stateTopic,
                   QStringLiteral("{% set w = value_json.warnings | map('replace', ';', '') | list %}"
                                  "{{ (w | join('; '))[:255] if w else 'none' }}"),
                   Text);
        c.insert(QStringLiteral("json_attributes_topic"), stateTopic);
        c.insert(QStringLiteral("json_attributes_template"),
                 QStringLiteral("{{ {'warnings': value_json.warnings} | tojson }}"));
    }

    QJsonObject toJson() const
    {
        QJsonObject all;
        for (int i = 0; i < m_keys.size(); ++i)
            all.insert(m_keys.at(i), m_components.at(std::size_t(i)));
        return all;
    }

private:
    QString m_deviceId;
    QStringList m_keys;
    std::deque<QJsonObject> m_components; // a component stays where it is while more are added
};

QString topic(const MqttSettings& mqtt, const SiteConfig& site, const QString& leaf)
{
    return mqtt.prefix + QLatin1Char('/') + site.id + QLatin1Char('/') + leaf;
}

QJsonObject availabilityTopic(const QString& topic)
{
    return QJsonObject{{QStringLiteral("topic"), topic}};
}

QByteArray config(const MqttSettings& mqtt, const SiteConfig& site, const QJsonObject& device,
                  const Components& components, const QString& version)
{
    const QJsonObject document{
        {QStringLiteral("dev"), device},
        {QStringLiteral("o"),
         QJsonObject{{QStringLiteral("name"), OriginName}, {QStringLiteral("sw"), version}}},
        {QStringLiteral("cmps"), components.toJson()},
        {QStringLiteral("availability"),
         QJsonArray{availabilityTopic(topic(mqtt, site, QStringLiteral("status"))),
                    availabilityTopic(topic(mqtt, site, QStringLiteral("link")))}},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
    };
    return SiteDocuments::compact(document);
}

QString configTopic(const MqttSettings& mqtt, const QString& deviceId)
{
    return mqtt.discoveryPrefix + QStringLiteral("/device/") + deviceId + QStringLiteral("/config");
}

Message bmuMessage(const MqttSettings& mqtt, const SiteConfig& site, const SiteSnapshot& snapshot,
                   const QString& version)
{
    const SystemState& state = snapshot.state;
    const QString id = bmuDeviceId(site);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), site.name},
        {QStringLiteral("model"), state.batteryTypeName()},
        {QStringLiteral("sw_version"), state.fields.bmuVersion},
        {QStringLiteral("serial_number"), state.serial()},
    };
    const QString bmu = topic(mqtt, site, QStringLiteral("bmu"));
    Components c(id);
    c.value(QStringLiteral("soc"), QStringLiteral("State of charge"), bmu, QStringLiteral("soc_percent"),
            Battery);
    c.value(QStringLiteral("voltage"), QStringLiteral("Voltage"), bmu, QStringLiteral("voltage_v"), Volts);
    c.value(QStringLiteral("output_voltage"), QStringLiteral("Output voltage"), bmu,
            QStringLiteral("output_voltage_v"), Volts);
    c.value(QStringLiteral("current"), QStringLiteral("Current"), bmu, QStringLiteral("current_a"), Amperes);
    c.value(QStringLiteral("power"), QStringLiteral("Power"), bmu, QStringLiteral("power_w"), Watts);
    c.value(QStringLiteral("cell_voltage_max"), QStringLiteral("Cell voltage max"), bmu,
            QStringLiteral("cell_voltage_max_v"), Volts);
    c.value(QStringLiteral("cell_voltage_min"), QStringLiteral("Cell voltage min"), bmu,
            QStringLiteral("cell_voltage_min_v"), Volts);
    c.value(QStringLiteral("cell_delta"), QStringLiteral("Cell voltage delta"), bmu,
            QStringLiteral("cell_delta_mv"), Millivolts);
    c.value(QStringLiteral("cell_temperature_max"), QStringLiteral("Cell temperature max"), bmu,
            QStringLiteral("cell_temperature_max_c"), Celsius);
    c.value(QStringLiteral("cell_temperature_min"), QStringLiteral("Cell temperature min"), bmu,
            QStringLiteral("cell_temperature_min_c"), Celsius);
    if (state.hasExtraTemperature)
        c.value(QStringLiteral("extra_temperature"), QStringLiteral("Extra temperature"), bmu,
                QStringLiteral("extra_temperature_c"), Celsius);
    c.warnings(bmu);
    c.diagnostic(c.value(QStringLiteral("serial"), QStringLiteral("Serial number"), bmu,
                         QStringLiteral("serial"), Text));
    c.diagnostic(c.value(QStringLiteral("bmu_version"), QStringLiteral("BMU firmware"), bmu,
                         QStringLiteral("bmu_version"), Text));
    c.diagnostic(c.value(QStringLiteral("bms_version"), QStringLiteral("BMS firmware"), bmu,
                         QStringLiteral("bms_version"), Text));
    c.diagnostic(c.value(QStringLiteral("table_version"), QStringLiteral("Parameter table"), bmu,
                         QStringLiteral("table_version"), Text));
    c.diagnostic(c.value(QStringLiteral("status_word"), QStringLiteral("Status word"), bmu,
                         QStringLiteral("status_word"), Text));
    c.diagnostic(c.value(QStringLiteral("last_read"), QStringLiteral("Last read"), bmu,
                         QStringLiteral("time"), Timestamp));

    // Whether the battery answers: shown while the daemon is there, whatever the link says.
    QJsonObject& link =
        c.diagnostic(c.add(QStringLiteral("link"), QStringLiteral("binary_sensor"), QStringLiteral("Link")));
    link.insert(QStringLiteral("state_topic"), topic(mqtt, site, QStringLiteral("link")));
    link.insert(QStringLiteral("device_class"), QStringLiteral("connectivity"));
    link.insert(QStringLiteral("payload_on"), Online);
    link.insert(QStringLiteral("payload_off"), Offline);
    link.insert(QStringLiteral("availability"),
                QJsonArray{availabilityTopic(topic(mqtt, site, QStringLiteral("status")))});

    c.add(QStringLiteral("refresh"), QStringLiteral("button"), QStringLiteral("Refresh"))
        .insert(QStringLiteral("command_topic"), topic(mqtt, site, QStringLiteral("cmd/refresh")));
    c.add(QStringLiteral("read_bms"), QStringLiteral("button"), QStringLiteral("Read BMS"))
        .insert(QStringLiteral("command_topic"), topic(mqtt, site, QStringLiteral("cmd/read_bms")));
    return {configTopic(mqtt, id), config(mqtt, site, device, c, version)};
}

Message bmsMessage(const MqttSettings& mqtt, const SiteConfig& site, const SiteSnapshot& snapshot, int index,
                   const QString& version)
{
    const DeviceOutput::BmsReading& reading = snapshot.bms[index];
    const BmsData::Values v = BmsData::decode(reading.block);
    const QString id = bmsDeviceId(site, index);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), QStringLiteral("%1 BMS %2").arg(site.name).arg(index)},
        {QStringLiteral("model"), snapshot.state.batteryTypeName()},
        {QStringLiteral("sw_version"), v.firmware},
        {QStringLiteral("serial_number"), v.serial},
        {QStringLiteral("via_device"), bmuDeviceId(site)},
    };
    const QString bms = topic(mqtt, site, QStringLiteral("bms/%1").arg(index));
    const QString inventory = topic(mqtt, site, QStringLiteral("inventory"));
    Components c(id);
    c.value(QStringLiteral("soc"), QStringLiteral("State of charge"), bms, QStringLiteral("soc_percent"),
            Battery);
    c.value(QStringLiteral("voltage"), QStringLiteral("Voltage"), bms, QStringLiteral("voltage_v"), Volts);
    c.value(QStringLiteral("current"), QStringLiteral("Current"), bms, QStringLiteral("current_a"), Amperes);
    c.value(QStringLiteral("cell_voltage_max"), QStringLiteral("Cell voltage max"), bms,
            QStringLiteral("cell_max_mv"), Millivolts);
    c.value(QStringLiteral("cell_voltage_min"), QStringLiteral("Cell voltage min"), bms,
            QStringLiteral("cell_min_mv"), Millivolts);
    c.value(QStringLiteral("cell_delta"), QStringLiteral("Cell voltage delta"), bms,
            QStringLiteral("delta_mv"), Millivolts);
    if (snapshot.shape.sensors > 0) {
        c.sensor(QStringLiteral("cell_temperature_max"), QStringLiteral("Cell temperature max"), bms,
                 QStringLiteral("{{ value_json.temperatures_c | max }}"), Celsius);
        c.sensor(QStringLiteral("cell_temperature_min"), QStringLiteral("Cell temperature min"), bms,
                 QStringLiteral("{{ value_json.temperatures_c | min }}"), Celsius);
    }
    c.warnings(bms);
    c.diagnostic(c.value(QStringLiteral("serial"), QStringLiteral("Serial number"), bms,
                         QStringLiteral("serial"), Text));
    // The versions are in the site's inventory, under this BMS's index.
    const auto fromInventory = [&](const char* key) {
        return QStringLiteral("{% for b in value_json.bms if b.index == %1 %}{{ b.%2 }}{% endfor %}")
            .arg(index)
            .arg(QLatin1String(key));
    };
    c.diagnostic(c.sensor(QStringLiteral("firmware"), QStringLiteral("Firmware"), inventory,
                          fromInventory("running_version"), Text));
    c.diagnostic(c.sensor(QStringLiteral("running_section"), QStringLiteral("Running section"), inventory,
                          fromInventory("running_section"), Text));
    c.diagnostic(c.sensor(QStringLiteral("table_a"), QStringLiteral("Parameter table A"), inventory,
                          fromInventory("table_a"), Text));
    c.diagnostic(c.sensor(QStringLiteral("table_b"), QStringLiteral("Parameter table B"), inventory,
                          fromInventory("table_b"), Text));

    const int cells = DeviceOutput::cellVoltages(reading, snapshot.shape).size();
    for (int k = 1; k <= cells; ++k) {
        QJsonObject& cell =
            c.diagnostic(c.sensor(QStringLiteral("cell%1").arg(k), QStringLiteral("Cell %1").arg(k), bms,
                                  QStringLiteral("{{ value_json.cells_mv[%1] }}").arg(k - 1), Millivolts));
        cell.insert(QStringLiteral("enabled_by_default"), false);
    }
    return {configTopic(mqtt, id), config(mqtt, site, device, c, version)};
}

} // namespace

QString bmuDeviceId(const SiteConfig& site)
{
    return QStringLiteral("veyra_%1_bmu").arg(site.id);
}

QString bmsDeviceId(const SiteConfig& site, int index)
{
    return QStringLiteral("veyra_%1_bms%2").arg(site.id).arg(index);
}

QList<Message> messages(const MqttSettings& mqtt, const SiteConfig& site, const SiteSnapshot& snapshot,
                        const QString& version, int previousBmsCount)
{
    // Before the first Refresh nothing is known: not even whether a BMS is gone.
    if (mqtt.discoveryPrefix.isEmpty() || !snapshot.hasStatus())
        return {};
    const int bmsCount = snapshot.state.bmsCount;
    QList<Message> list{bmuMessage(mqtt, site, snapshot, version)};
    for (auto it = snapshot.bms.cbegin(); it != snapshot.bms.cend(); ++it)
        if (it.key() >= 1 && it.key() <= bmsCount)
            list.append(bmsMessage(mqtt, site, snapshot, it.key(), version));
    // A BMS the BMU no longer counts.
    for (int index = bmsCount + 1; index <= previousBmsCount; ++index)
        list.append({configTopic(mqtt, bmsDeviceId(site, index)), QByteArray()});
    return list;
}

} // namespace HaDiscovery
