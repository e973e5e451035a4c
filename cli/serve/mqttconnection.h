#pragma once

// One MQTT client (libmosquitto) on the Qt event loop, without threads: the library's socket is
// watched by QSocketNotifiers (read; write while the library has bytes queued) and a one-second timer
// runs its keepalive. A broker that is down or slow costs the other sites nothing: connecting does not
// wait for the broker (only a host name is resolved on the spot, see open()), and a lost connection or
// a failed attempt is retried after a pause growing from FirstRetryMs to LongestRetryMs.
//
// Nothing is queued while not connected: publish() says false, and the owner republishes what it
// keeps on every connected().

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/fleet/sitesfile.h"

class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

class MqttConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LongestRetryMs = 30000;
    static constexpr int WillQos = 1;

    // `password` is the content of the settings' password_file (used only when a user name is set);
    // it is handed to the library and never shown.
    MqttConnection(const MqttSettings& settings, const QString& clientId, const QString& password,
                   QObject* parent = nullptr);
    ~MqttConnection() override;

    // The last will (QoS 1, retained when asked), sent by the broker when the connection is lost
    // without a clean disconnect. Set before open().
    void setWill(const QString& topic, const QByteArray& payload, bool retained = true);
    // Patterns subscribed (QoS 1) on every connect, this one at once when connected.
    void subscribe(const QString& pattern);

    // Begins connecting and keeps the connection up until close(). False (with the reason in `error`)
    // only when the library refuses the settings (a TLS file it cannot use, say); an unreachable broker
    // is retried, not refused. Resolving a host name (not an address) blocks for as long as the
    // system's resolver takes.
    bool open(QString* error = nullptr);
    // A clean disconnect (the broker does not send the will); no more reconnects.
    void close();

    bool isConnected() const { return m_connected; }
    // False while not connected (nothing is queued).
    bool publish(const QString& topic, const QByteArray& payload, bool retained, int qos = 0);
    // Publishes with QoS above 0 the broker has not acknowledged yet.
    int unacknowledged() const { return m_unacknowledged.size(); }
    // The pause before the next attempt, while not connected.
    int retryDelayMs() const { return m_retryMs; }
    const QString& clientId() const { return m_clientId; }

signals:
    // Every (re)connect, after the subscriptions were sent.
    void connected();
    // A lost connection or a failed attempt, in words (the broker's reason or the system's); never
    // emitted by close().
    void disconnected(const QString& reason);
    void message(const QString& topic, const QByteArray& payload);
    // The last acknowledgement that was outstanding came.
    void acknowledged();

private:
    static void onConnect(mosquitto*, void* self, int rc, int flags, const mqtt5__property*);
    static void onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    void attempt();
    void watchSocket();
    void unwatchSocket();
    void readable();
    void writable();
    void misc();
    // After every call into the library: the callbacks' outcomes, the write notifier, a lost socket.
    void afterLoop(int rc);
    void lost(const QString& reason);
    void scheduleRetry();
    QString refusal(int code) const;

    MqttSettings m_settings;
    QString m_clientId;
    mosquitto* m_mosq = nullptr;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    int m_fd = -1;
    QTimer* m_miscTimer = nullptr;
    QTimer* m_retryTimer = nullptr;
    int m_retryMs = FirstRetryMs;
    QStringList m_patterns;
    QSet<int> m_unacknowledged;
    bool m_open = false;
    bool m_connected = false;

    // What the library's callbacks reported during the last call, taken in afterLoop() so that no
    // signal is emitted from inside the library.
    struct Pending
    {
        int connack = -1;      // a CONNACK came with this code
        int disconnectRc = -1; // the library dropped the connection with this code
        bool ackedAll = false;
        QList<QPair<QString, QByteArray>> messages;
    };
    Pending m_pending;
};
