#include "cli/serve/mqttconnection.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

constexpr int MiscIntervalMs = 1000;
constexpr int PacketsPerTurn = 100;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QByteArray bytes(const QString& text)
{
    return text.toUtf8();
}

} // namespace

MqttConnection::MqttConnection(const MqttSettings& settings, const QString& clientId, const QString& password,
                               QObject* parent)
    : QObject(parent), m_settings(settings), m_clientId(clientId)
{
    initLibrary();
    m_mosq = mosquitto_new(bytes(clientId).constData(), true, this);
    if (!m_mosq)
        return;
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION,
                         settings.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    if (!settings.username.isEmpty()) {
        const QByteArray pass = password.toUtf8();
        mosquitto_username_pw_set(m_mosq, bytes(settings.username).constData(), pass.constData());
    }
    mosquitto_connect_v5_callback_set(m_mosq, &MqttConnection::onConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttConnection::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttConnection::onPublish);
    mosquitto_message_callback_set(m_mosq, &MqttConnection::onMessage);

    m_miscTimer = new QTimer(this);
    m_miscTimer->setInterval(MiscIntervalMs);
    connect(m_miscTimer, &QTimer::timeout, this, &MqttConnection::misc);
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &MqttConnection::attempt);
}

MqttConnection::~MqttConnection()
{
    unwatchSocket();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

void MqttConnection::setWill(const QString& topic, const QByteArray& payload, bool retained)
{
    if (m_mosq)
        mosquitto_will_set(m_mosq, bytes(topic).constData(), payload.size(), payload.constData(), WillQos,
                           retained);
}

void MqttConnection::subscribe(const QString& pattern)
{
    if (m_patterns.contains(pattern))
        return;
    m_patterns << pattern;
    if (m_connected) {
        mosquitto_subscribe(m_mosq, nullptr, bytes(pattern).constData(), 1);
        afterLoop(MOSQ_ERR_SUCCESS);
    }
}

bool MqttConnection::open(QString* error)
{
    if (!m_mosq) {
        if (error)
            *error = tr("cannot make an MQTT client: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!m_settings.tlsCa.isEmpty()) {
        const QByteArray ca = QFile::encodeName(m_settings.tlsCa);
        const QByteArray cert = QFile::encodeName(m_settings.tlsCert);
        const QByteArray key = QFile::encodeName(m_settings.tlsKey);
        const int rc =
            mosquitto_tls_set(m_mosq, ca.constData(), nullptr, cert.isEmpty() ? nullptr : cert.constData(),
                              key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            if (error)
                *error = tr("cannot use the TLS files (%1): %2")
                             .arg(m_settings.tlsCa, QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
        mosquitto_tls_insecure_set(m_mosq, m_settings.tlsInsecure);
    }
    m_open = true;
    m_retryMs = FirstRetryMs;
    m_miscTimer->start();
    attempt();
    return true;
}

void MqttConnection::close()
{
    m_open = false;
    m_retryTimer->stop();
    m_miscTimer->stop();
    if (m_fd >= 0) {
        mosquitto_disconnect(m_mosq);
        // The DISCONNECT went out with the call unless the socket's buffer was full.
        for (int i = 0; i < PacketsPerTurn && mosquitto_want_write(m_mosq); ++i)
            if (mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS)
                break;
    }
    unwatchSocket();
    m_connected = false;
    m_unacknowledged.clear();
    m_pending = Pending();
}

bool MqttConnection::publish(const QString& topic, const QByteArray& payload, bool retained, int qos)
{
    if (!m_connected)
        return false;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, bytes(topic).constData(), payload.size(),
                                     payload.constData(), qos, retained);
    if (rc == MOSQ_ERR_SUCCESS && qos > 0)
        m_unacknowledged.insert(mid);
    afterLoop(rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO ? rc
                                                                                         : MOSQ_ERR_SUCCESS);
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttConnection::attempt()
{
    if (!m_open)
        return;
    unwatchSocket();
    const int rc = mosquitto_connect_async(m_mosq, bytes(m_settings.host).constData(), m_settings.port,
                                           m_settings.keepaliveS);
    if (rc != MOSQ_ERR_SUCCESS && mosquitto_socket(m_mosq) < 0) {
        const QString reason = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno))
                                                    : QString::fromUtf8(mosquitto_strerror(rc));
        emit disconnected(
            tr("cannot connect to %1:%2: %3").arg(m_settings.host).arg(m_settings.port).arg(reason));
        scheduleRetry();
        return;
    }
    watchSocket();
    afterLoop(MOSQ_ERR_SUCCESS);
}

void MqttConnection::watchSocket()
{
    m_fd = mosquitto_socket(m_mosq);
    if (m_fd < 0)
        return;
    m_read = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, &MqttConnection::readable);
    m_write = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    connect(m_write, &QSocketNotifier::activated, this, &MqttConnection::writable);
}

void MqttConnection::unwatchSocket()
{
    // The library may have closed the descriptor already: the notifiers go before the event loop
    // looks at it again.
    for (QSocketNotifier* notifier : {m_read, m_write}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_read = nullptr;
    m_write = nullptr;
    m_fd = -1;
}

void MqttConnection::readable()
{
    afterLoop(mosquitto_loop_read(m_mosq, PacketsPerTurn));
}

void MqttConnection::writable()
{
    afterLoop(mosquitto_loop_write(m_mosq, PacketsPerTurn));
}

void MqttConnection::misc()
{
    if (m_fd >= 0)
        afterLoop(mosquitto_loop_misc(m_mosq));
}

void MqttConnection::afterLoop(int rc)
{
    QPointer<MqttConnection> alive(this);
    Pending pending;
    std::swap(pending, m_pending);

    if (pending.connack >= 0) {
        if (pending.connack == 0) {
            m_connected = true;
            m_retryMs = FirstRetryMs;
            for (const QString& pattern : qAsConst(m_patterns))
                mosquitto_subscribe(m_mosq, nullptr, bytes(pattern).constData(), 1);
        } else {
            // The library closes the connection after a refusal; the reason is the broker's.
            lost(refusal(pending.connack));
            return;
        }
    }
    const bool gone = m_fd >= 0 && mosquitto_socket(m_mosq) < 0;
    if (gone || (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN && m_fd >= 0)) {
        int code = pending.disconnectRc > 0 ? pending.disconnectRc : rc;
        QString reason;
        if (code == MOSQ_ERR_ERRNO && errno != 0)
            reason = QString::fromLocal8Bit(std::strerror(errno));
        else if (m_settings.protocol == 5 && pending.disconnectRc > 0 && code >= 128)
            reason = QString::fromUtf8(mosquitto_reason_string(code));
        else
            reason = QString::fromUtf8(mosquitto_strerror(code != 0 ? code : MOSQ_ERR_CONN_LOST));
        lost(m_connected
                 ? tr("connection to the broker lost: %1").arg(reason)
                 : tr("cannot connect to %1:%2: %3").arg(m_settings.host).arg(m_settings.port).arg(reason));
        return;
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));

    if (pending.connack == 0) {
        emit connected();
        if (!alive)
            return;
    }
    for (const auto& message : qAsConst(pending.messages)) {
        emit this->message(message.first, message.second);
        if (!alive)
            return;
    }
    if (pending.ackedAll)
        emit acknowledged();
}

void MqttConnection::lost(const QString& reason)
{
    unwatchSocket();
    m_connected = false;
    m_unacknowledged.clear();
    if (!m_open)
        return;
    emit disconnected(reason);
    scheduleRetry();
}

void MqttConnection::scheduleRetry()
{
    if (!m_open)
        return;
    m_retryTimer->start(m_retryMs);
    m_retryMs = qMin(m_retryMs * 2, LongestRetryMs);
}

QString MqttConnection::refusal(int code) const
{
    const char* text =
        m_settings.protocol == 5 ? mosquitto_reason_string(code) : mosquitto_connack_string(code);
    return tr("the broker refused the connection: %1").arg(QString::fromUtf8(text));
}

void MqttConnection::onConnect(mosquitto*, void* self, int rc, int, const mqtt5__property*)
{
    static_cast<MqttConnection*>(self)->m_pending.connack = rc;
}

void MqttConnection::onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*)
{
    static_cast<MqttConnection*>(self)->m_pending.disconnectRc = rc;
}

void MqttConnection::onPublish(mosquitto*, void* self, int mid)
{
    auto* connection = static_cast<MqttConnection*>(self);
    if (connection->m_unacknowledged.remove(mid) && connection->m_unacknowledged.isEmpty())
        connection->m_pending.ackedAll = true;
}

void MqttConnection::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    static_cast<MqttConnection*>(self)->m_pending.messages.append(
        {QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char*>(message->payload), message->payloadlen)});
}
