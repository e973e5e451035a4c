#include "core/fleet/metricstext.h"

#include <QLocale>
#include <QPair>
#include <QStringList>

#include <utility>

#include "core/status/bmsdata.h"

namespace MetricsText {

namespace {

// The error kinds every site shows, at 0 until one happens.
const QStringList AlwaysShownErrorKinds{QStringLiteral("no_answer"), QStringLiteral("incomplete"),
                                        QStringLiteral("connect_failed"), QStringLiteral("connection_lost")};

using Labels = QList<QPair<QString, QString>>;

QString escapedLabelValue(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('"'), QLatin1String("\\\""));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return value;
}

QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// One metric family: its HELP and TYPE lines, then its samples, each "name{labels} value".
class Family
{
public:
    Family(const char* name, const char* type, const char* help) : m_name(name), m_type(type), m_help(help) {}

    void sample(const Labels& labels, const QString& value)
    {
        QStringList pairs;
        for (const auto& label : labels)
            pairs << label.first + QStringLiteral("=\"") + escapedLabelValue(label.second) + QLatin1Char('"');
        m_samples << QLatin1String(m_name) + QLatin1Char('{') + pairs.join(QLatin1Char(',')) +
                         QStringLiteral("} ") + value;
    }
    void sample(const Labels& labels, double value) { sample(labels, number(value)); }
    void count(const Labels& labels, quint64 value) { sample(labels, QString::number(value)); }

    QString text() const
    {
        if (m_samples.isEmpty())
            return QString();
        return QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                   .arg(QLatin1String(m_name), QLatin1String(m_help), QLatin1String(m_type)) +
               m_samples.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }

private:
    const char* m_name;
    const char* m_type;
    const char* m_help;
    QStringList m_samples;
};

} // namespace

QByteArray exposition(const QList<Site>& sites)
{
    Family up("veyra_up", "gauge", "Whether the battery answers (1) or not (0).");
    Family info("veyra_info", "gauge", "Identity and firmware of the battery system, always 1.");
    Family soc("veyra_soc_ratio", "gauge", "State of charge the BMU reports, 0 to 1.");
    Family voltage("veyra_voltage_volts", "gauge", "Battery voltage.");
    Family current("veyra_current_amperes", "gauge", "Battery current; negative while charging.");
    Family power("veyra_power_watts", "gauge", "Output power (output voltage times current magnitude).");
    Family temperature("veyra_temperature_celsius", "gauge", "Highest cell temperature.");
    Family bmsSoc("veyra_bms_soc_ratio", "gauge", "State of charge of one BMS, 0 to 1.");
    Family cell("veyra_bms_cell_voltage_volts", "gauge", "Voltage of one cell of one BMS.");
    Family delta("veyra_bms_cell_delta_volts", "gauge", "Highest minus lowest cell voltage of one BMS.");
    Family frames("veyra_link_frames_total", "counter", "Frames sent to and received from the gateway.");
    Family errors("veyra_link_errors_total", "counter", "Failures on the link, by kind.");
    Family polls("veyra_polls_total", "counter", "Polls started.");
    Family pollsOk("veyra_polls_ok_total", "counter", "Polls that brought the whole main information.");
    Family connects("veyra_connects_total", "counter", "Connections opened to the gateway.");
    Family duration("veyra_poll_duration_seconds", "gauge", "How long the last finished poll took.");
    Family paused("veyra_paused", "gauge", "Whether polling is paused (1) for a technician's tool.");
    Family lastAnswer("veyra_last_answer_timestamp_seconds", "gauge",
                      "When the battery last answered, seconds since the epoch.");

    for (const Site& site : sites) {
        const QString& id = site.config.id;
        const Labels siteLabel{{QStringLiteral("site"), id}};
        const SiteSnapshot& snapshot = site.snapshot;
        const SitePoller::Counters& counters = site.counters;

        up.sample(siteLabel, snapshot.linkUp ? 1 : 0);
        if (snapshot.hasStatus()) {
            const SystemState& state = snapshot.state;
            info.sample({{QStringLiteral("site"), id},
                         {QStringLiteral("serial"), state.serial()},
                         {QStringLiteral("battery_type"), state.batteryTypeName()},
                         {QStringLiteral("bmu_version"), state.fields.bmuVersion},
                         {QStringLiteral("bms_version"), state.fields.bmsVersion}},
                        1);
            soc.sample(siteLabel, state.socPercent / 100.0);
            voltage.sample(siteLabel, state.voltageV);
            current.sample(siteLabel, state.currentA);
            power.sample(siteLabel, state.powerW);
            temperature.sample(siteLabel, state.cellTemperatureMaxC);
        }
        for (const DeviceOutput::BmsReading& reading : snapshot.bms) {
            const BmsData::Values v = BmsData::decode(reading.block);
            const QString bms = QString::number(reading.index);
            const Labels bmsLabels{{QStringLiteral("site"), id}, {QStringLiteral("bms"), bms}};
            bmsSoc.sample(bmsLabels, v.socPercent / 100.0);
            const QVector<int> cells = DeviceOutput::cellVoltages(reading, snapshot.shape);
            for (int k = 0; k < cells.size(); ++k)
                cell.sample({{QStringLiteral("site"), id},
                             {QStringLiteral("bms"), bms},
                             {QStringLiteral("cell"), QString::number(k + 1)}},
                            cells.at(k) / 1000.0);
            delta.sample(bmsLabels, (v.maxCellMillivolts - v.minCellMillivolts) / 1000.0);
        }

        frames.count({{QStringLiteral("site"), id}, {QStringLiteral("direction"), QStringLiteral("sent")}},
                     counters.framesSent);
        frames.count(
            {{QStringLiteral("site"), id}, {QStringLiteral("direction"), QStringLiteral("received")}},
            counters.framesReceived);
        QMap<QString, quint64> kinds = counters.errors;
        for (const QString& kind : AlwaysShownErrorKinds)
            if (!kinds.contains(kind))
                kinds.insert(kind, 0);
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
            errors.count({{QStringLiteral("site"), id}, {QStringLiteral("kind"), it.key()}}, it.value());
        polls.count(siteLabel, counters.polls);
        pollsOk.count(siteLabel, counters.pollsOk);
        connects.count(siteLabel, counters.connects);
        if (counters.lastPollMs >= 0)
            duration.sample(siteLabel, counters.lastPollMs / 1000.0);
        paused.sample(siteLabel, site.paused ? 1 : 0);
        if (snapshot.lastAnswerMs >= 0)
            lastAnswer.sample(siteLabel, snapshot.lastAnswerMs / 1000.0);
    }

    QString text;
    for (const Family* family :
         {&up, &info, &soc, &voltage, &current, &power, &temperature, &bmsSoc, &cell, &delta, &frames,
          &errors, &polls, &pollsOk, &connects, &duration, &paused, &lastAnswer})
        text += family->text();
    return text.toUtf8();
}

} // namespace MetricsText
