#pragma once

#include <QElapsedTimer>

#include "core/link/linkio.h"

class QTcpSocket;
class QTimer;

// The link's clock and connection on Qt: QTimer (coarse, as the link has always used it) and the
// monotonic clock of QElapsedTimer; QTcpSocket with its signals passed on as they come.

class QtLinkClock : public LinkClock
{
public:
    QtLinkClock();
    qint64 monotonicMs() const override;
    qint64 wallMs() const override;
    std::unique_ptr<LinkTimer> makeTimer(std::function<void()> timeout) override;

private:
    QElapsedTimer m_clock;
};

class QtLinkTransport : public LinkTransport
{
public:
    QtLinkTransport();
    ~QtLinkTransport() override;
    void setEvents(Events events) override;
    void connectTo(const QString& host, quint16 port) override;
    void abort() override;
    void disconnectFromHost() override;
    bool isConnected() const override;
    bool write(const QByteArray& bytes) override;
    QString errorString() const override;

    QTcpSocket* socket() const { return m_socket; }

private:
    QTcpSocket* m_socket;
    Events m_events;
};
