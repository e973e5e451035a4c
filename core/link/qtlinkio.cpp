/*
 * Runs the link's clock, timers and connection on Qt's event loop. Socket signals are passed to
 * the callbacks held in m_events, while calls from the link go straight to the socket. Timer ticks
 * and received bytes arrive only while the thread's event loop runs.
 */
#include "core/link/qtlinkio.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>

namespace {

class QtLinkTimer : public LinkTimer
{
public:
    explicit QtLinkTimer(std::function<void()> timeout)
    {
        // The connection belongs to m_timer and ends with it, which is why a destroyed timer
        // cannot call back.
        QObject::connect(&m_timer, &QTimer::timeout, std::move(timeout));
    }
    void start(int ms) override { m_timer.start(ms); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    int interval() const override { return m_timer.interval(); }
    void setSingleShot(bool singleShot) override { m_timer.setSingleShot(singleShot); }

private:
    QTimer m_timer;
};

} // namespace

QtLinkClock::QtLinkClock()
{
    // Readings count from here, so only the difference between two of them means anything.
    m_clock.start();
}

qint64 QtLinkClock::monotonicMs() const
{
    return m_clock.elapsed();
}

qint64 QtLinkClock::wallMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::unique_ptr<LinkTimer> QtLinkClock::makeTimer(std::function<void()> timeout)
{
    return std::make_unique<QtLinkTimer>(std::move(timeout));
}

QtLinkTransport::QtLinkTransport() : m_socket(new QTcpSocket)
{
    QObject::connect(m_socket, &QTcpSocket::readyRead, [this] {
        // TCP keeps no frame boundaries: one read may bring part of a frame or several at once.
        const QByteArray bytes = m_socket->readAll();
        // Calling an empty std::function throws, so a callback left unset is skipped.
        if (m_events.received)
            m_events.received(bytes);
    });
    QObject::connect(m_socket, &QTcpSocket::connected, [this] {
        if (m_events.connected)
            m_events.connected();
    });
    QObject::connect(m_socket, &QTcpSocket::disconnected, [this] {
        if (m_events.disconnected)
            m_events.disconnected();
    });
    QObject::connect(m_socket, &QAbstractSocket::errorOccurred, [this] {
        if (m_events.error)
            m_events.error();
    });
}

QtLinkTransport::~QtLinkTransport()
{
    // The socket's last signals must not reach a link that is going away.
    m_socket->disconnect();
    m_socket->abort();
    delete m_socket;
}

void QtLinkTransport::setEvents(Events events)
{
    // The signal handlers look up m_events at each signal, so new callbacks apply without
    // connecting again.
    m_events = std::move(events);
}

void QtLinkTransport::connectTo(const QString& host, quint16 port)
{
    // Returns before the attempt is decided; the outcome comes through connected or error.
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void QtLinkTransport::abort()
{
    m_socket->abort();
}

void QtLinkTransport::disconnectFromHost()
{
    m_socket->disconnectFromHost();
}

bool QtLinkTransport::isConnected() const
{
    // A socket still connecting or already closing counts as not connected.
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool QtLinkTransport::write(const QByteArray& bytes)
{
    // An error gives -1 and an empty array 0, so both report false.
    const bool written = m_socket->write(bytes) > 0;
    // Out now, not when the event loop next gets round to it.
    if (written)
        m_socket->flush();
    return written;
}

QString QtLinkTransport::errorString() const
{
    return m_socket->errorString();
}
