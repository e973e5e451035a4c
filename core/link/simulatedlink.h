#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "core/link/linkio.h"

// The link's clock and connection in one process, without wall time: what the simulation (veyra-dst)
// and the engine's tests run the link on. Nothing happens by itself; the owner moves time on with
// advanceBy()/advanceTo()/runNext(), and every timer and every scheduled delivery runs then, in the
// order of its due time and, at the same time, in the order it was scheduled. The same calls therefore
// always give the same run.

class VirtualClock : public LinkClock
{
public:
    // `wallStartMs`: the wall time at virtual time 0 (link-log time stamps).
    explicit VirtualClock(qint64 wallStartMs = 1765000000000);
    ~VirtualClock() override;

    qint64 monotonicMs() const override { return m_now; }
    qint64 wallMs() const override { return m_wallStart + m_now; }
    std::unique_ptr<LinkTimer> makeTimer(std::function<void()> timeout) override;

    qint64 now() const { return m_now; }
    // Runs `action` once, `delayMs` from now (0: after what is already due now).
    void schedule(qint64 delayMs, std::function<void()> action);
    // Runs everything due up to `time` (a time in the past runs what is due now), then stands at `time`.
    void advanceTo(qint64 time);
    void advanceBy(qint64 ms) { advanceTo(m_now + ms); }
    // Moves to the next thing due and runs it; false when nothing is scheduled.
    bool runNext();
    // Runs until `done` returns true or `limitMs` of virtual time passed; whether `done` came true.
    bool runUntil(const std::function<bool()>& done, qint64 limitMs);
    // When the next thing is due; -1 when nothing is scheduled.
    qint64 nextDue() const;
    // Things scheduled and timers active.
    std::size_t pending() const { return m_queue.size(); }

private:
    class Timer;
    friend class Timer;
    struct Entry
    {
        int timerId = 0;        // 0: a scheduled action
        quint64 generation = 0; // the timer's start it belongs to
        std::function<void()> action;
    };
    using Key = std::pair<qint64, quint64>; // due time, order of scheduling

    void arm(Timer* timer, qint64 due);
    void runEntry(Entry& entry);

    qint64 m_now = 0;
    qint64 m_wallStart;
    quint64 m_sequence = 0;
    int m_nextTimerId = 1;
    std::map<Key, Entry> m_queue;
    std::unordered_map<int, Timer*> m_timers;
};

// A connection to an in-process peer. The link's writes go to `onWrite` (the simulated network, which
// decides when and how the peer sees them); the peer's bytes come in with deliver(), its close with
// closeFromPeer(). Connection attempts are answered `connectDelayMs` later, accepted or refused as
// setAccepting() says.
class SimulatedTransport : public LinkTransport
{
public:
    explicit SimulatedTransport(VirtualClock& clock);

    // ---- LinkTransport
    void setEvents(Events events) override { m_events = std::move(events); }
    void connectTo(const QString& host, quint16 port) override;
    void abort() override { close(); }
    void disconnectFromHost() override { close(); }
    bool isConnected() const override { return m_state == State::Connected; }
    bool write(const QByteArray& bytes) override;
    QString errorString() const override { return m_error; }

    // ---- the network's side
    // Bytes written by the link, and whether the link itself closed the connection.
    std::function<void(const QByteArray&)> onWrite;
    std::function<void()> onConnected;
    std::function<void()> onClosedByLink;
    void setAccepting(bool accepting) { m_accepting = accepting; }
    void setConnectDelay(int ms) { m_connectDelayMs = ms; }
    // Bytes from the peer reach the link now (call it from a scheduled action).
    void deliver(const QByteArray& bytes);
    // The peer closes the connection.
    void closeFromPeer();
    // Connections opened so far; a delivery scheduled for an older one is dropped by the network.
    int connectionNumber() const { return m_connection; }

private:
    enum class State
    {
        Unconnected,
        Connecting,
        Connected
    };
    void close();

    VirtualClock& m_clock;
    Events m_events;
    State m_state = State::Unconnected;
    bool m_accepting = true;
    int m_connectDelayMs = 1;
    int m_connection = 0;
    int m_attempt = 0;
    QString m_error;
};
