#pragma once

// `veyra-cli serve`: every site of the sites file polled continuously (SitePoller), each site with
// its own broker connection (client id veyra_<site>, will <prefix>/<site>/status "offline"), its
// topics published when they change and at least every RepublishPolls polls, Home Assistant discovery,
// the commands of <prefix>/<site>/cmd/#, the metrics text for /metrics, the control socket and the
// service manager's notifications. All on one event loop; the HTTP server alone has a thread.
//
// Nothing that writes to the battery is reachable from MQTT or the control socket: a Refresh, a BMS
// read and a pause are all there is.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "core/fleet/hadiscovery.h"
#include "core/fleet/sitedocuments.h"
#include "core/fleet/sitepoller.h"
#include "core/fleet/sitesfile.h"

class ControlServer;
class MetricsServer;
class MqttConnection;
class QTimer;
class SystemdNotify;

class ServeDaemon : public QObject
{
    Q_OBJECT

public:
    // Every retained topic of a site is published again after this many polls, changed or not.
    static constexpr int RepublishPolls = 10;
    // On the way out: how long the broker may take to acknowledge each site's "offline". The whole
    // stop takes no longer (the metrics server ends meanwhile), whatever the broker or a scraper does.
    static constexpr int OfflineAckWaitMs = 2000;
    // The metrics text is rebuilt at most this often (and never taking more than about 2 % of the time).
    static constexpr int MetricsRebuildMs = 1000;

    struct Options
    {
        SitesFile sites;
        bool mqtt = true;        // false: --no-mqtt
        QString password;        // the content of [mqtt] password_file; never shown
        bool metrics = false;    // serve /metrics
        QString metricsHost;     // where
        quint16 metricsPort = 0; // 0: any free port (tests)
        QString controlPath;     // the control socket; empty: none
        QString version;         // Veyra's own, for the discovery's origin
    };
    // Makes the poller of a site: on the Qt adapters by default; a simulation gives its own.
    using PollerFactory = std::function<SitePoller*(const SiteConfig&, QObject* parent)>;

    explicit ServeDaemon(Options options, QObject* parent = nullptr);
    ~ServeDaemon() override;
    void setPollerFactory(PollerFactory factory) { m_factory = std::move(factory); }

    // Takes the metrics port and the control socket, starts every poller, begins every broker
    // connection, and tells the service manager it is ready. False with the reason in `error` when the
    // port or the socket cannot be taken; then nothing was started.
    bool start(QString* error);
    // Stops the pollers (the gateways are released), publishes each connected site's status
    // "offline" (retained), ends the metrics server, waits for the broker's acknowledgements (at most
    // OfflineAckWaitMs from the call; a connection lost meanwhile is not waited for), then disconnects
    // cleanly and emits stopped().
    void stop();

    // The control socket's answers (cli/serve/controlsocket.h), also for the tests.
    QJsonObject control(const QJsonObject& request);

    // The port /metrics is served on (after start()).
    quint16 metricsPort() const;
    // The last metrics text handed to the server.
    const QByteArray& metricsText() const { return m_metricsText; }
    SitePoller* poller(const QString& site) const;
    // The status line given to the service manager ("12 sites, 11 online, broker connected").
    QString statusLine() const;

signals:
    // One line per event, without the time (runServe writes it with one), never a secret.
    void logLine(const QString& line);
    void stopped();

private:
    struct Site
    {
        SiteConfig config;
        SitePoller* poller = nullptr;
        MqttConnection* mqtt = nullptr;
        // Every retained topic's last payload, in the order first published: what a (re)connect and
        // Home Assistant's birth publish again.
        struct Retained
        {
            QByteArray payload;
            int qos = 1;
        };
        QList<QString> order;
        QHash<QString, Retained> retained;
        QList<HaDiscovery::Message> discovery;
        int discoveredBms = 0; // BMS configs last published (to delete those gone)
        QStringList bmuWarnings;
        bool bmuWarningsKnown = false;
        QMap<int, QStringList> bmsWarnings;
        int polls = 0;           // since the last full republish
        QString lastBrokerError; // logged once until it changes
    };

    QString topic(const Site& site, const QString& leaf) const;
    void startSite(Site& site);
    void onConnected(Site& site);
    void onMessage(Site& site, const QString& topic, const QByteArray& payload);
    void onStatusRead(Site& site);
    void onBmsRead(Site& site, int index);
    void onPollFinished(Site& site);
    void updateDiscovery(Site& site);
    void publishRetained(Site& site, const QString& topic, const QByteArray& payload, int qos = 1,
                         bool force = false);
    // Discovery (unless `stateOnly`), the status and every retained topic, as they stand.
    void republishAll(Site& site, bool stateOnly = false);
    void publishEvents(Site& site, const QList<SiteDocuments::WarningChange>& changes, qint64 atMs);
    void publishPaused(Site& site);
    void applyPause(Site& site, int minutes);
    void metricsChanged();
    void rebuildMetrics();
    void updateStatus();
    // Ends the stop once no connected site has an acknowledgement outstanding.
    void finishStopIfAcknowledged();
    void finishStop();

    Options m_options;
    PollerFactory m_factory;
    std::vector<std::unique_ptr<Site>> m_sites;
    std::unique_ptr<MetricsServer> m_metrics;
    ControlServer* m_control = nullptr;
    SystemdNotify* m_notify = nullptr;
    QTimer* m_metricsTimer = nullptr;
    QTimer* m_stopTimer = nullptr;
    QByteArray m_metricsText;
    qint64 m_lastBuildMs = 0;
    bool m_started = false;
    bool m_stopping = false;
    bool m_stopped = false; // stopped() was emitted
};
