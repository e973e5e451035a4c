#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <random>

#include "core/link/gatewaylink.h"
#include "core/link/simulatedlink.h"

class Device;
class RequestAssembler;

// One simulated session of the gateway link: the real GatewayLink on a virtual clock, talking over a
// faulty in-process network to the device model, driven by a user who presses what the window would
// let them press, at random virtual times. Every random choice comes from one source of entropy: a
// seed (veyra-dst) or the bytes of a fuzz input (fuzz_link), so a run is replayed exactly from either.
//
// After every step the session checks what the link reported against the device's own truth:
//   1. no false success (a transfer is successful only when the device holds the image byte for byte
//      and confirmed it; settings written only when the device holds them);
//   2. nothing invented (every block the link hands up is what the device served or holds there);
//   3. every command ends, with its outcome, within a bound of virtual time, and the link settles;
//   4. the link's buffers stay bounded.

namespace Dst {

// Where the random choices come from.
class Entropy
{
public:
    virtual ~Entropy() = default;
    // A number in [0, n); 0 when n is 0.
    virtual quint32 below(quint32 n) = 0;
    bool percent(int p) { return p > 0 && int(below(100)) < p; }
    quint32 between(quint32 low, quint32 high) { return low + below(high - low + 1); }
};

class SeededEntropy : public Entropy
{
public:
    explicit SeededEntropy(quint64 seed) : m_random(seed) {}
    quint32 below(quint32 n) override;

private:
    std::mt19937_64 m_random;
};

// A seeded session that writes down what it drew as the bytes BytesEntropy reads back: the tape of a
// seed is a fuzz input that replays its session (scripts/fuzz.sh seeds fuzz_link with such tapes).
class TapeEntropy : public Entropy
{
public:
    explicit TapeEntropy(quint64 seed) : m_seeded(seed) {}
    quint32 below(quint32 n) override;
    const QByteArray& tape() const { return m_tape; }

private:
    SeededEntropy m_seeded;
    QByteArray m_tape;
};

// The bytes of a fuzz input, two at a time (four for a draw of more than 65,536 values); zeros once
// they run out.
class BytesEntropy : public Entropy
{
public:
    BytesEntropy(const quint8* data, std::size_t size) : m_data(data), m_size(size) {}
    quint32 below(quint32 n) override;
    bool exhausted() const { return m_at >= m_size; }

private:
    const quint8* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// How often each fault strikes, in percent of the replies (or of the requests, for a lost request).
struct FaultRates
{
    int dropRequest = 0;
    int dropReply = 0;
    int corrupt = 0;
    int split = 0;
    int merge = 0;
    int delay = 0; // late by 1..maxDelayTicks pacing ticks
    int maxDelayTicks = 4;
    int duplicate = 0;
    int strayBefore = 0;
    int strayInside = 0;
    int exception = 0;
    int silence = 0; // the device says nothing for a few seconds
    int closeMidReply = 0;
    int busyPolls = 0; // the device needs several polls before a block is ready

    static FaultRates pick(Entropy& entropy);
    QString describe() const;
};

struct Options
{
    int steps = 40;            // user actions of a session
    bool trace = false;        // every frame, fault and event on stdout
    int firmwareKiB = 0;       // 0: a size the session picks
    bool firmwareOnly = false; // connect, one firmware transfer, its outcome: nothing else
};

struct Violation
{
    int step = 0;
    qint64 atMs = 0;
    QString text;
};

struct Result
{
    QList<Violation> violations;
    qint64 exchanges = 0; // requests the device answered (before the network's faults)
    int collisions = 0;   // damaged frames that passed the CRC
    qint64 virtualMs = 0;
    int steps = 0;
    QString system; // what was simulated, in a few words
};

// A whole session: set up from the entropy, run, checked.
Result runSession(Entropy& entropy, const Options& options);

} // namespace Dst
