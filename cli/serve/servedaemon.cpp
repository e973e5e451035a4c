#include "cli/serve/servedaemon.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimer>

#include "cli/serve/controlsocket.h"
#include "cli/serve/metricsserver.h"
#include "cli/serve/mqttconnection.h"
#include "cli/serve/systemdnotify.h"
#include "core/fleet/metricstext.h"
#include "core/fleet/sitedocuments.h"

namespace {

// The daemon's words: its log lines, the control socket's errors and the service status.
namespace Texts {
const QString BrokerConnected = QStringLiteral("%1: broker connected");
const QString BrokerLost = QStringLiteral("%1: broker: %2");
const QString BadPause = QStringLiteral("%1: cmd/pause ignored: %2 is not a number of minutes from 0 to %3");
const QString Command = QStringLiteral("%1: %2 asked over MQTT");
const QString Control = QStringLiteral("%1: pause of %2 min asked on the control socket");
const QString UnknownCommand = QStringLiteral("unknown command (pause or sites)");
const QString UnknownSite = QStringLiteral("no site %1 in the sites file");
const QString BadMinutes = QStringLiteral("minutes must be a whole number from 0 to %1");
const QString Status = QStringLiteral("%1 sites, %2 online");
const QString Paused = QStringLiteral(", %1 paused");
const QString BrokerAll = QStringLiteral(", broker connected");
const QString BrokerNone = QStringLiteral(", broker not connected");
const QString BrokerSome = QStringLiteral(", broker connected for %1 of %2");
} // namespace Texts

namespace Topic {
const QString Status = QStringLiteral("status");
const QString Link = QStringLiteral("link");
const QString Bmu = QStringLiteral("bmu");
const QString Bms = QStringLiteral("bms/%1");
const QString Inventory = QStringLiteral("inventory");
const QString Events = QStringLiteral("events");
const QString Paused = QStringLiteral("paused");
const QString Commands = QStringLiteral("cmd/#");
const QString Refresh = QStringLiteral("cmd/refresh");
const QString ReadBms = QStringLiteral("cmd/read_bms");
const QString Pause = QStringLiteral("cmd/pause");
} // namespace Topic

const QByteArray Online = "online";
const QByteArray Offline = "offline";

// Telemetry that comes every poll goes at QoS 0; state, discovery and events at QoS 1.
constexpr int TelemetryQos = 0;
constexpr int StateQos = 1;

// A metrics text is rebuilt at most once in this many times the time its last build took.
constexpr int MetricsDutyFactor = 50;

} // namespace

ServeDaemon::ServeDaemon(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    m_notify = new SystemdNotify(this);
    m_metricsTimer = new QTimer(this);
    m_metricsTimer->setSingleShot(true);
    connect(m_metricsTimer, &QTimer::timeout, this, &ServeDaemon::rebuildMetrics);
    m_stopTimer = new QTimer(this);
    m_stopTimer->setSingleShot(true);
    connect(m_stopTimer, &QTimer::timeout, this, &ServeDaemon::finishStop);
}

ServeDaemon::~ServeDaemon()
{
    if (m_metrics)
        m_metrics->stop();
}

QString ServeDaemon::topic(const Site& site, const QString& leaf) const
{
    return m_options.sites.mqtt.prefix + QLatin1Char('/') + site.config.id + QLatin1Char('/') + leaf;
}

bool ServeDaemon::start(QString* error)
{
    if (m_started)
        return true;
    if (m_options.metrics) {
        m_metrics = std::make_unique<MetricsServer>();
        if (!m_metrics->start(m_options.metricsHost, m_options.metricsPort, error)) {
            m_metrics.reset();
            return false;
        }
    }
    if (!m_options.controlPath.isEmpty()) {
        m_control = new ControlServer([this](const QJsonObject& request) { return control(request); }, this);
        if (!m_control->listen(m_options.controlPath, error)) {
            delete m_control;
            m_control = nullptr;
            if (m_metrics)
                m_metrics->stop();
            m_metrics.reset();
            return false;
        }
    }
    m_started = true;
    for (const SiteConfig& config : qAsConst(m_options.sites.sites)) {
        auto site = std::make_unique<Site>();
        site->config = config;
        m_sites.push_back(std::move(site));
    }
    for (auto& site : m_sites)
        startSite(*site);
    rebuildMetrics();
    m_notify->ready();
    updateStatus();
    return true;
}

void ServeDaemon::startSite(Site& site)
{
    site.poller = m_factory ? m_factory(site.config, this)
                            : new SitePoller(site.config, SitePoller::Mode::Continuous, this);
    SitePoller* poller = site.poller;
    connect(poller, &SitePoller::logLine, this, &ServeDaemon::logLine);
    connect(poller, &SitePoller::statusRead, this, [this, &site] { onStatusRead(site); });
    connect(poller, &SitePoller::bmsRead, this, [this, &site](int index) { onBmsRead(site, index); });
    connect(poller, &SitePoller::pollFinished, this, [this, &site] { onPollFinished(site); });
    connect(poller, &SitePoller::linkChanged, this, [this, &site](bool up) {
        publishRetained(site, topic(site, Topic::Link), up ? Online : Offline);
        metricsChanged();
        updateStatus();
    });
    connect(poller, &SitePoller::pausedChanged, this, [this, &site] {
        publishPaused(site);
        metricsChanged();
        updateStatus();
    });

    // What a connect publishes before anything was read.
    publishRetained(site, topic(site, Topic::Link), Offline);
    publishPaused(site);

    if (m_options.mqtt) {
        site.mqtt = new MqttConnection(m_options.sites.mqtt, QStringLiteral("veyra_") + site.config.id,
                                       m_options.password, this);
        site.mqtt->setWill(topic(site, Topic::Status), Offline, true);
        site.mqtt->subscribe(topic(site, Topic::Commands));
        if (!m_options.sites.mqtt.discoveryPrefix.isEmpty())
            site.mqtt->subscribe(m_options.sites.mqtt.discoveryPrefix + QStringLiteral("/status"));
        connect(site.mqtt, &MqttConnection::connected, this, [this, &site] { onConnected(site); });
        connect(site.mqtt, &MqttConnection::disconnected, this, [this, &site](const QString& reason) {
            if (reason != site.lastBrokerError)
                emit logLine(Texts::BrokerLost.arg(site.config.id, reason));
            site.lastBrokerError = reason;
            updateStatus();
        });
        connect(site.mqtt, &MqttConnection::message, this,
                [this, &site](const QString& topic, const QByteArray& payload) {
                    onMessage(site, topic, payload);
                });
        QString error;
        if (!site.mqtt->open(&error))
            emit logLine(Texts::BrokerLost.arg(site.config.id, error));
    }
    poller->start();
}

void ServeDaemon::onConnected(Site& site)
{
    if (m_stopping)
        return;
    site.lastBrokerError.clear();
    emit logLine(Texts::BrokerConnected.arg(site.config.id));
    republishAll(site);
    updateStatus();
}

void ServeDaemon::republishAll(Site& site, bool stateOnly)
{
    if (!site.mqtt || !site.mqtt->isConnected() || m_stopping)
        return;
    if (!stateOnly)
        for (const HaDiscovery::Message& message : qAsConst(site.discovery))
            site.mqtt->publish(message.topic, message.payload, true, StateQos);
    site.mqtt->publish(topic(site, Topic::Status), Online, true, StateQos);
    for (const QString& name : qAsConst(site.order)) {
        const Site::Retained& retained = site.retained[name];
        site.mqtt->publish(name, retained.payload, true, retained.qos);
    }
}

void ServeDaemon::publishRetained(Site& site, const QString& name, const QByteArray& payload, int qos,
                                  bool force)
{
    auto found = site.retained.find(name);
    if (found == site.retained.end()) {
        site.order << name;
        site.retained.insert(name, {payload, qos});
    } else if (found->payload == payload && !force) {
        return;
    } else {
        found->payload = payload;
    }
    if (site.mqtt)
        site.mqtt->publish(name, payload, true, qos);
}

void ServeDaemon::publishEvents(Site& site, const QList<SiteDocuments::WarningChange>& changes, qint64 atMs)
{
    if (!site.mqtt)
        return;
    for (const SiteDocuments::WarningChange& change : changes)
        site.mqtt->publish(topic(site, Topic::Events),
                           SiteDocuments::compact(change.toJson(site.config, atMs)), false, StateQos);
}

void ServeDaemon::publishPaused(Site& site)
{
    const qint64 until = site.poller->paused() ? site.poller->pausedUntilMs() : -1;
    publishRetained(site, topic(site, Topic::Paused), SiteDocuments::isoTime(until).toUtf8());
}

void ServeDaemon::onStatusRead(Site& site)
{
    const SiteSnapshot& snapshot = site.poller->snapshot();
    publishRetained(site, topic(site, Topic::Bmu),
                    SiteDocuments::compact(SiteDocuments::bmu(site.config, snapshot)), TelemetryQos);
    const QByteArray inventory = SiteDocuments::compact(SiteDocuments::inventory(site.config, snapshot));
    const bool inventoryChanged = site.retained.value(topic(site, Topic::Inventory)).payload != inventory;
    publishRetained(site, topic(site, Topic::Inventory), inventory);
    // The devices' configs name serials and versions: made again only when the inventory changed.
    if (inventoryChanged)
        updateDiscovery(site);

    const QStringList& warnings = snapshot.state.warnings;
    if (!site.bmuWarningsKnown || warnings != site.bmuWarnings)
        publishEvents(site, SiteDocuments::warningChanges(QStringLiteral("bmu"), site.bmuWarnings, warnings),
                      snapshot.statusAtMs);
    site.bmuWarnings = warnings;
    site.bmuWarningsKnown = true;
}

void ServeDaemon::onBmsRead(Site& site, int index)
{
    const SiteSnapshot& snapshot = site.poller->snapshot();
    publishRetained(site, topic(site, Topic::Bms.arg(index)),
                    SiteDocuments::compact(SiteDocuments::bms(site.config, snapshot, index)), TelemetryQos);
    const bool first = !site.bmsWarnings.contains(index);
    const QStringList warnings = SiteDocuments::bmsWarnings(snapshot, index);
    const QStringList before = site.bmsWarnings.value(index);
    if (first || warnings != before)
        publishEvents(site,
                      SiteDocuments::warningChanges(QStringLiteral("bms%1").arg(index), before, warnings),
                      snapshot.bmsAtMs);
    site.bmsWarnings.insert(index, warnings);
    if (first)
        updateDiscovery(site); // a device more
}

void ServeDaemon::onPollFinished(Site& site)
{
    metricsChanged();
    if (++site.polls < RepublishPolls)
        return;
    site.polls = 0;
    // At least every RepublishPolls polls, changed or not.
    republishAll(site, true);
}

void ServeDaemon::updateDiscovery(Site& site)
{
    // Without a discovery prefix there are no messages; the BMS topics are looked after all the same.
    const SiteSnapshot& snapshot = site.poller->snapshot();
    const QList<HaDiscovery::Message> messages = HaDiscovery::messages(
        m_options.sites.mqtt, site.config, snapshot, m_options.version, site.discoveredBms);
    QList<HaDiscovery::Message> kept;
    for (const HaDiscovery::Message& message : messages) {
        bool same = false;
        for (const HaDiscovery::Message& old : qAsConst(site.discovery))
            same = same || (old.topic == message.topic && old.payload == message.payload);
        if (!same && site.mqtt)
            site.mqtt->publish(message.topic, message.payload, true, StateQos);
        if (!message.payload.isEmpty()) // a deletion is sent once, not again on a reconnect
            kept << message;
    }
    site.discovery = kept;
    site.discoveredBms = snapshot.state.bmsCount;

    // The topics of a BMS the BMU no longer counts go with its device.
    for (int index = snapshot.state.bmsCount + 1;; ++index) {
        const QString name = topic(site, Topic::Bms.arg(index));
        if (!site.retained.contains(name))
            break;
        site.retained.remove(name);
        site.order.removeAll(name);
        site.bmsWarnings.remove(index);
        if (site.mqtt)
            site.mqtt->publish(name, QByteArray(), true, StateQos);
    }
}

void ServeDaemon::onMessage(Site& site, const QString& name, const QByteArray& payload)
{
    if (m_stopping)
        return; // "offline" was published: nothing more goes out
    if (name == m_options.sites.mqtt.discoveryPrefix + QStringLiteral("/status")) {
        // Home Assistant came (back): its birth asks for everything again.
        if (payload == Online)
            republishAll(site);
        return;
    }
    if (name == topic(site, Topic::Refresh)) {
        emit logLine(Texts::Command.arg(site.config.id, Topic::Refresh));
        site.poller->pollNow();
    } else if (name == topic(site, Topic::ReadBms)) {
        emit logLine(Texts::Command.arg(site.config.id, Topic::ReadBms));
        site.poller->readBmsNow();
    } else if (name == topic(site, Topic::Pause)) {
        bool ok = false;
        const int minutes = QString::fromUtf8(payload).trimmed().toInt(&ok);
        if (!ok || minutes < 0 || minutes > SitePoller::MaxPauseMinutes) {
            emit logLine(Texts::BadPause.arg(site.config.id, QString::fromUtf8(payload.left(32)).simplified())
                             .arg(SitePoller::MaxPauseMinutes));
            return;
        }
        emit logLine(
            Texts::Command.arg(site.config.id, Topic::Pause + QLatin1Char(' ') + QString::number(minutes)));
        applyPause(site, minutes);
    }
}

void ServeDaemon::applyPause(Site& site, int minutes)
{
    site.poller->pause(minutes);
    publishPaused(site);
    metricsChanged();
    updateStatus();
}

QJsonObject ServeDaemon::control(const QJsonObject& request)
{
    const auto failure = [](const QString& error) {
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
    };
    const auto pausedUntil = [](const SitePoller* poller) {
        return poller->paused() ? QJsonValue(SiteDocuments::isoTime(poller->pausedUntilMs())) : QJsonValue();
    };
    const QString command = request.value(QStringLiteral("command")).toString();
    if (command == QLatin1String("sites")) {
        QJsonArray sites;
        for (const auto& site : m_sites)
            sites.append(QJsonObject{{QStringLiteral("site"), site->config.id},
                                     {QStringLiteral("link"), site->poller->linkUp() ? "online" : "offline"},
                                     {QStringLiteral("paused_until"), pausedUntil(site->poller)}});
        return {{QStringLiteral("ok"), true}, {QStringLiteral("sites"), sites}};
    }
    if (command != QLatin1String("pause"))
        return failure(Texts::UnknownCommand);
    const QString id = request.value(QStringLiteral("site")).toString();
    Site* site = nullptr;
    for (const auto& candidate : m_sites)
        if (candidate->config.id == id)
            site = candidate.get();
    if (!site)
        return failure(Texts::UnknownSite.arg(id));
    const QJsonValue minutesValue = request.value(QStringLiteral("minutes"));
    const double minutes = minutesValue.toDouble(-1);
    if (!minutesValue.isDouble() || minutes != int(minutes) || minutes < 0 ||
        minutes > SitePoller::MaxPauseMinutes)
        return failure(Texts::BadMinutes.arg(SitePoller::MaxPauseMinutes));
    emit logLine(Texts::Control.arg(id).arg(int(minutes)));
    applyPause(*site, int(minutes));
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("site"), id},
            {QStringLiteral("paused_until"), pausedUntil(site->poller)}};
}

void ServeDaemon::metricsChanged()
{
    if (m_metrics && !m_metricsTimer->isActive() && !m_stopping)
        m_metricsTimer->start(int(qMax<qint64>(MetricsRebuildMs, m_lastBuildMs * MetricsDutyFactor)));
}

void ServeDaemon::rebuildMetrics()
{
    if (!m_metrics)
        return;
    QElapsedTimer clock;
    clock.start();
    QList<MetricsText::Site> sites;
    sites.reserve(int(m_sites.size()));
    for (const auto& site : m_sites)
        sites.append(
            {site->config, site->poller->snapshot(), site->poller->counters(), site->poller->paused()});
    m_metricsText = MetricsText::exposition(sites);
    m_metrics->setText(m_metricsText);
    m_lastBuildMs = clock.elapsed();
}

QString ServeDaemon::statusLine() const
{
    int online = 0;
    int paused = 0;
    int brokers = 0;
    for (const auto& site : m_sites) {
        online += site->poller->linkUp() ? 1 : 0;
        paused += site->poller->paused() ? 1 : 0;
        brokers += site->mqtt && site->mqtt->isConnected() ? 1 : 0;
    }
    const int count = int(m_sites.size());
    QString line = Texts::Status.arg(count).arg(online);
    if (paused > 0)
        line += Texts::Paused.arg(paused);
    if (m_options.mqtt)
        line += brokers == count ? Texts::BrokerAll
                : brokers == 0   ? Texts::BrokerNone
                                 : Texts::BrokerSome.arg(brokers).arg(count);
    return line;
}

void ServeDaemon::updateStatus()
{
    if (!m_stopping)
        m_notify->setStatus(statusLine());
}

void ServeDaemon::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    // The bound of the whole stop, counted from now.
    m_stopTimer->start(OfflineAckWaitMs);
    m_notify->stopping();
    m_metricsTimer->stop();
    for (const auto& site : m_sites)
        site->poller->stop();
    for (const auto& site : m_sites) {
        if (!site->mqtt || !site->mqtt->isConnected())
            continue;
        site->mqtt->publish(topic(*site, Topic::Status), Offline, true, StateQos);
        connect(site->mqtt, &MqttConnection::acknowledged, this, &ServeDaemon::finishStopIfAcknowledged);
        connect(site->mqtt, &MqttConnection::disconnected, this, &ServeDaemon::finishStopIfAcknowledged);
    }
    // While the broker acknowledges: the server's thread ends once its clients' requests are answered
    // or have timed out (cli/serve/metricsserver.cpp).
    if (m_metrics)
        m_metrics->stop();
    QTimer::singleShot(0, this, &ServeDaemon::finishStopIfAcknowledged);
}

void ServeDaemon::finishStopIfAcknowledged()
{
    for (const auto& site : m_sites)
        if (site->mqtt && site->mqtt->isConnected() && site->mqtt->unacknowledged() > 0)
            return;
    finishStop();
}

void ServeDaemon::finishStop()
{
    if (!m_stopping || m_stopped)
        return;
    m_stopped = true;
    m_stopTimer->stop();
    for (const auto& site : m_sites)
        if (site->mqtt) {
            disconnect(site->mqtt, nullptr, this, nullptr);
            site->mqtt->close();
        }
    if (m_metrics)
        m_metrics->stop();
    delete m_control;
    m_control = nullptr;
    m_started = false;
    emit stopped();
}

quint16 ServeDaemon::metricsPort() const
{
    return m_metrics ? m_metrics->port() : 0;
}

SitePoller* ServeDaemon::poller(const QString& id) const
{
    for (const auto& site : m_sites)
        if (site->config.id == id)
            return site->poller;
    return nullptr;
}
