#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// The two seams between the gateway link's decisions and the world: the clock it waits on and the
// connection it talks over. The window and veyra-cli use the Qt adapters (core/link/qtlinkio.h: QTimer,
// QTcpSocket); the simulation and the engine's tests use a virtual clock and an in-process connection
// (core/link/simulatedlink.h), where a minute of pacing and guard times passes in microseconds and every
// run of the same seed is the same run.

// A timer of the link: started with an interval, it fires every interval until stopped, or once when
// single-shot. start() on an active timer starts it over.
class LinkTimer
{
public:
    virtual ~LinkTimer() = default;
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;
    virtual void setSingleShot(bool singleShot) = 0;
};

class LinkClock
{
public:
    virtual ~LinkClock() = default;
    // Milliseconds on a clock that never goes back: how long a connection lasted.
    virtual qint64 monotonicMs() const = 0;
    // Milliseconds since the epoch: the time stamps of the frames in the link log.
    virtual qint64 wallMs() const = 0;
    // A timer that calls `timeout` when it fires. It never fires after it was destroyed.
    virtual std::unique_ptr<LinkTimer> makeTimer(std::function<void()> timeout) = 0;
};

// One connection to the gateway. What the connection reports comes back through `Events`, never from
// inside a call of the link with one exception that QTcpSocket has too: abort() and
// disconnectFromHost() on an open connection report `disconnected` before they return.
class LinkTransport
{
public:
    struct Events
    {
        std::function<void()> connected;
        std::function<void()> disconnected;
        std::function<void()> error; // a connection attempt failed, or the open one broke
        std::function<void(const QByteArray&)> received;
    };

    virtual ~LinkTransport() = default;
    virtual void setEvents(Events events) = 0;
    virtual void connectTo(const QString& host, quint16 port) = 0;
    virtual void abort() = 0;
    virtual void disconnectFromHost() = 0;
    virtual bool isConnected() const = 0;
    // Sends the bytes at once (no waiting for the event loop); false when nothing could be written.
    virtual bool write(const QByteArray& bytes) = 0;
    virtual QString errorString() const = 0;
};
