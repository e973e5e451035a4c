#include "core/link/simulatedlink.h"

class VirtualClock::Timer : public LinkTimer
{
public:
    Timer(VirtualClock& clock, std::function<void()> timeout)
        : m_clock(clock), m_id(clock.m_nextTimerId++), m_timeout(std::move(timeout))
    {
        m_clock.m_timers.emplace(m_id, this);
    }
    ~Timer() override { m_clock.m_timers.erase(m_id); }

    void start(int ms) override
    {
        m_interval = qMax(0, ms);
        m_active = true;
        ++m_generation;
        m_clock.arm(this, m_clock.m_now + m_interval);
    }
    void stop() override
    {
        m_active = false;
        ++m_generation;
    }
    bool isActive() const override { return m_active; }
    int interval() const override { return m_interval; }
    void setSingleShot(bool singleShot) override { m_singleShot = singleShot; }

    VirtualClock& m_clock;
    const int m_id;
    std::function<void()> m_timeout;
    int m_interval = 0;
    bool m_active = false;
    bool m_singleShot = false;
    quint64 m_generation = 0;
};

VirtualClock::VirtualClock(qint64 wallStartMs) : m_wallStart(wallStartMs) {}

VirtualClock::~VirtualClock() = default;

std::unique_ptr<LinkTimer> VirtualClock::makeTimer(std::function<void()> timeout)
{
    return std::make_unique<Timer>(*this, std::move(timeout));
}

void VirtualClock::arm(Timer* timer, qint64 due)
{
    Entry entry;
    entry.timerId = timer->m_id;
    entry.generation = timer->m_generation;
    m_queue.emplace(Key{due, m_sequence++}, std::move(entry));
}

void VirtualClock::schedule(qint64 delayMs, std::function<void()> action)
{
    Entry entry;
    entry.action = std::move(action);
    m_queue.emplace(Key{m_now + qMax<qint64>(0, delayMs), m_sequence++}, std::move(entry));
}

void VirtualClock::runEntry(Entry& entry)
{
    if (entry.timerId == 0) {
        entry.action();
        return;
    }
    const auto found = m_timers.find(entry.timerId);
    if (found == m_timers.end())
        return; // destroyed
    Timer* timer = found->second;
    if (!timer->m_active || timer->m_generation != entry.generation)
        return; // stopped or started over since
    if (timer->m_singleShot) {
        timer->m_active = false;
        ++timer->m_generation;
    } else {
        // A repeating timer that is due now again (interval 0) waits for the next round, like QTimer.
        arm(timer, m_now + qMax(1, timer->m_interval));
    }
    // Copied: the timeout may destroy the timer.
    const std::function<void()> timeout = timer->m_timeout;
    timeout();
}

qint64 VirtualClock::nextDue() const
{
    // Entries of stopped timers stay queued until their time; they run as nothing.
    return m_queue.empty() ? -1 : m_queue.begin()->first.first;
}

bool VirtualClock::runNext()
{
    if (m_queue.empty())
        return false;
    auto first = m_queue.begin();
    m_now = qMax(m_now, first->first.first);
    Entry entry = std::move(first->second);
    m_queue.erase(first);
    runEntry(entry);
    return true;
}

void VirtualClock::advanceTo(qint64 time)
{
    while (!m_queue.empty() && m_queue.begin()->first.first <= time)
        runNext();
    m_now = qMax(m_now, time);
}

bool VirtualClock::runUntil(const std::function<bool()>& done, qint64 limitMs)
{
    const qint64 end = m_now + limitMs;
    while (!done()) {
        if (m_queue.empty() || m_queue.begin()->first.first > end) {
            m_now = qMax(m_now, end);
            return done();
        }
        runNext();
    }
    return true;
}

// ---------------------------------------------------------------- SimulatedTransport

SimulatedTransport::SimulatedTransport(VirtualClock& clock) : m_clock(clock) {}

void SimulatedTransport::connectTo(const QString&, quint16)
{
    if (m_state != State::Unconnected)
        return;
    m_state = State::Connecting;
    const int attempt = ++m_attempt;
    m_clock.schedule(m_connectDelayMs, [this, attempt] {
        if (m_state != State::Connecting || attempt != m_attempt)
            return; // aborted meanwhile
        if (!m_accepting) {
            m_state = State::Unconnected;
            m_error = QStringLiteral("Connection refused");
            if (m_events.error)
                m_events.error();
            return;
        }
        m_state = State::Connected;
        ++m_connection;
        if (onConnected)
            onConnected();
        if (m_events.connected)
            m_events.connected();
    });
}

void SimulatedTransport::close()
{
    if (m_state == State::Connecting) {
        m_state = State::Unconnected;
        ++m_attempt;
        return;
    }
    if (m_state != State::Connected)
        return;
    m_state = State::Unconnected;
    if (onClosedByLink)
        onClosedByLink();
    if (m_events.disconnected)
        m_events.disconnected();
}

bool SimulatedTransport::write(const QByteArray& bytes)
{
    if (m_state != State::Connected || bytes.isEmpty())
        return false;
    if (onWrite)
        onWrite(bytes);
    return true;
}

void SimulatedTransport::deliver(const QByteArray& bytes)
{
    if (m_state != State::Connected || bytes.isEmpty())
        return;
    if (m_events.received)
        m_events.received(bytes);
}

void SimulatedTransport::closeFromPeer()
{
    if (m_state != State::Connected)
        return;
    m_state = State::Unconnected;
    m_error = QStringLiteral("The remote host closed the connection");
    // QTcpSocket reports the error, then the disconnection.
    if (m_events.error)
        m_events.error();
    if (m_events.disconnected)
        m_events.disconnected();
}
