// Where the simulated device takes its time from: the monotonic clock in the simulator, a virtual clock
// in a deterministic simulation.
#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Milliseconds on a clock that never goes back. Only differences between two readings matter.
class DeviceClock
{
public:
    virtual ~DeviceClock() = default;
    virtual qint64 nowMs() const = 0;
};

// Wall time: milliseconds since the clock was made, from the monotonic clock.
class SteadyClock final : public DeviceClock
{
public:
    SteadyClock() { m_timer.start(); }
    qint64 nowMs() const override { return m_timer.elapsed(); }

private:
    QElapsedTimer m_timer;
};
