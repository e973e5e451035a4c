#pragma once

// The device model's time taken from the link's virtual clock: one clock for both sides of a
// simulated session (veyra-dst, and the tests that run the window on virtual time).

#include "core/link/simulatedlink.h"
#include "tools/bmu-sim/deviceclock.h"

class VirtualDeviceTime final : public DeviceClock
{
public:
    explicit VirtualDeviceTime(const VirtualClock& clock) : m_clock(clock) {}
    qint64 nowMs() const override { return m_clock.now(); }

private:
    const VirtualClock& m_clock;
};
