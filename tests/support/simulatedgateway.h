// The simulator's gateway with its fault layer (veyra-bmu-sim's FaultOptions and ClientSession) on a
// virtual clock: the device model behind a SimulatedTransport, its replies lost, damaged, prefixed,
// split, merged, doubled, refused, late or followed by a closed connection, as the options say and
// from generators seeded the same way. Every fault it applies goes into its log, so that a test can
// check that its fault really hit. Nothing happens until the test moves the clock on.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/link/simulatedlink.h"
#include "tools/bmu-sim/device.h"
#include "tools/bmu-sim/devicerequests.h"
#include "tools/dst/virtualdevicetime.h"

// How the gateway misbehaves: the simulator's fault options, field by field. Every random choice
// comes from generators seeded with `seed`, restarted for each connection, so a given request
// sequence always meets the same faults.
struct GatewayFaults
{
    int latencyMs = 0;       // delay before each reply
    double dropRate = 0;     // probability of no reply at all
    double corruptRate = 0;  // probability of a reply with a bad CRC
    double strayRate = 0;    // probability of one stray byte sent just before a reply
    bool split = false;      // each reply in 1..3 segments a few ms apart
    bool splitBytes = false; // each reply one byte at a time, 1 ms apart
    bool merge = false;      // hold a reply back and send it together with the next one
    bool doubled = false;    // send every reply twice, back to back, in one write
    // Requests picked by their first bytes: the n-th such request of a connection gets no reply (the
    // device still acts on it), or every such request is refused with an exception code (the device
    // never sees it).
    struct DropRule
    {
        QByteArray prefix;
        int nth = 0;
    };
    struct RefuseRule
    {
        QByteArray prefix;
        quint8 code = 0;
    };
    QList<DropRule> dropReplies;
    QList<RefuseRule> refusals;
    int mergeHoldMs = 300;   // a held reply goes out alone after this long
    int disconnectAfter = 0; // close the connection after this many replies (0 = never)
    quint32 seed = 1;

    // Set one by one, as the simulator's options would: GatewayFaults().withSeed(5).drop(0.1).
    GatewayFaults& withSeed(quint32 value)
    {
        seed = value;
        return *this;
    }
    GatewayFaults& drop(double p)
    {
        dropRate = p;
        return *this;
    }
    GatewayFaults& corrupt(double p)
    {
        corruptRate = p;
        return *this;
    }
    GatewayFaults& stray(double p)
    {
        strayRate = p;
        return *this;
    }
    GatewayFaults& splitReplies()
    {
        split = true;
        return *this;
    }
    GatewayFaults& mergeReplies(int holdMs)
    {
        merge = true;
        mergeHoldMs = holdMs;
        return *this;
    }
    GatewayFaults& closeAfter(int replies)
    {
        disconnectAfter = replies;
        return *this;
    }
};
Q_DECLARE_METATYPE(GatewayFaults)

// One device behind its gateway, serving the connection the link opens over transport(): each
// connection gets a request assembler and generators of its own, as each client of the simulator
// does; the device and what it holds stay from one connection to the next. Replies leave in the order
// of their requests.
class SimulatedGateway
{
public:
    // What the log records. NoReply is the device's own silence, not a fault of the network.
    enum class Fault
    {
        NoReply,       // the device gave no reply
        Dropped,       // a reply lost at random
        DroppedByRule, // the n-th reply of a prefix lost
        Refused,       // a request answered with an exception code instead of by the device
        Corrupted,     // a reply sent with a bad CRC
        Stray,         // a stray byte sent just before a reply
        Doubled,       // a reply sent twice
        Split,         // a transmission sent in more than one segment
        Merged,        // a held reply sent together with the next one
        Closed,        // the connection closed after disconnectAfter replies
        StalePartial,  // request bytes left without their rest, dropped
        Late,          // a reply held back to go out in front of a later one (holdReply)
    };
    struct Entry
    {
        qint64 atMs;    // virtual time
        int connection; // the transport's connection number
        Fault fault;
        QByteArray request; // the request whose reply it hit; empty for a transmission or the connection
    };
    // The request takes this long to reach the gateway; its reply starts back at once (plus latency).
    static constexpr int TransitMs = 1;

    SimulatedGateway(VirtualClock& clock, const DeviceConfig& config, const GatewayFaults& faults = {})
        : m_clock(clock), m_deviceTime(clock), m_device(config, &m_deviceTime), m_faults(faults),
          m_transport(clock)
    {
        m_dueTimer = timer([this] { pump(); });
        m_holdTimer = timer([this] { sendHeld(); });
        m_segmentTimer = timer([this] { sendNextSegment(); });
        m_staleTimer = timer([this] {
            note(QStringLiteral("rx %1 (incomplete, dropped)").arg(hex(m_assembler.takePartial())));
            record(Fault::StalePartial);
        });
        m_transport.onWrite = [this](const QByteArray& bytes) {
            const int connection = m_transport.connectionNumber();
            m_clock.schedule(TransitMs, [this, bytes, connection] { arrive(bytes, connection); });
        };
        m_transport.onConnected = [this] { startSession(); };
        m_transport.onClosedByLink = [this] {
            note(QStringLiteral("client left"));
            endSession();
        };
    }
    SimulatedGateway(const SimulatedGateway&) = delete;
    SimulatedGateway& operator=(const SimulatedGateway&) = delete;

    // The connection to make the window or link with.
    SimulatedTransport& transport() { return m_transport; }
    Device& device() { return m_device; }

    // The reply to the first request that starts with `hold` is held back until a later request that
    // starts with `release` is answered, and then goes out right in front of that answer, in the same
    // write: a reply that comes late, in front of a later one.
    void holdReply(const QByteArray& hold, const QByteArray& release)
    {
        m_hold = hold;
        m_release = release;
    }
    bool lateReplyDelivered() const { return m_holdState == HoldState::Released; }

    // Every request cut from the link's bytes, over all connections, in order.
    QList<QByteArray> requests() const { return m_requests; }
    // Every fault applied, in order.
    const QList<Entry>& faultLog() const { return m_log; }
    // Entries of that kind from entry `from` on.
    int hits(Fault fault, int from = 0) const
    {
        return int(std::count_if(m_log.begin() + qMin(from, m_log.size()), m_log.end(),
                                 [fault](const Entry& entry) { return entry.fault == fault; }));
    }
    // The faults these options make when they hit a reply (or the connection), one kind each.
    static QList<Fault> faultsOf(const GatewayFaults& faults)
    {
        QList<Fault> kinds;
        if (faults.dropRate > 0)
            kinds << Fault::Dropped;
        if (faults.corruptRate > 0)
            kinds << Fault::Corrupted;
        if (faults.strayRate > 0)
            kinds << Fault::Stray;
        if (faults.split || faults.splitBytes)
            kinds << Fault::Split;
        if (faults.merge)
            kinds << Fault::Merged;
        if (faults.doubled)
            kinds << Fault::Doubled;
        if (!faults.dropReplies.isEmpty())
            kinds << Fault::DroppedByRule;
        if (!faults.refusals.isEmpty())
            kinds << Fault::Refused;
        if (faults.disconnectAfter > 0)
            kinds << Fault::Closed;
        return kinds;
    }
    static QString faultName(Fault fault)
    {
        static const char* const names[] = {"no reply", "dropped",    "dropped by rule", "refused",
                                            "bad CRC",  "stray byte", "doubled",         "split",
                                            "merged",   "closed",     "stale partial",   "late"};
        return QLatin1String(names[int(fault)]);
    }
    // The simulator's --verbose log of this run: frames in and out and every fault, time stamped.
    QStringList trace() const { return m_trace; }

private:
    // The device's clock is the link's virtual one.
    struct Outgoing
    {
        QByteArray frame;
        qint64 dueMs;
        int copies = 1; // a doubled reply: its copies go out in one write, back to back
    };
    enum class HoldState
    {
        Waiting,
        Holding,
        Released
    };

    static QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

    std::unique_ptr<LinkTimer> timer(std::function<void()> timeout)
    {
        std::unique_ptr<LinkTimer> made = m_clock.makeTimer(std::move(timeout));
        made->setSingleShot(true);
        return made;
    }

    void note(const QString& line)
    {
        m_trace << QStringLiteral("%1 ms #%2 %3").arg(m_clock.now(), 7).arg(m_connection).arg(line);
    }
    void record(Fault fault, const QByteArray& request = QByteArray())
    {
        m_log.append({m_clock.now(), m_connection, fault, request});
    }

    // A new connection starts clean, with its generators seeded again.
    void startSession()
    {
        endSession();
        m_connection = m_transport.connectionNumber();
        note(QStringLiteral("client connected"));
        m_closing = false;
        m_assembler = RequestAssembler();
        m_faultRandom.seed(m_faults.seed);
        m_segmentRandom.seed(m_faults.seed ^ 0x5EC7u);
        m_strayRandom.seed(m_faults.seed ^ 0x57A7u);
        m_seenByRule.assign(size_t(m_faults.dropReplies.size()), 0);
        m_answered = 0;
    }

    void endSession()
    {
        m_closing = true;
        for (auto* timer : {&m_dueTimer, &m_holdTimer, &m_segmentTimer, &m_staleTimer})
            (*timer)->stop();
        m_queue.clear();
        m_held.clear();
        m_segments.clear();
        m_sendingFrames = 0;
        m_transmitting = false;
    }

    double chance() { return std::uniform_real_distribution<double>(0.0, 1.0)(m_faultRandom); }

    void arrive(const QByteArray& bytes, int connection)
    {
        if (connection != m_connection || m_closing)
            return;
        for (const RequestAssembler::Piece& piece : m_assembler.feed(bytes)) {
            switch (piece.kind) {
            case RequestAssembler::Piece::Request:
                handle(piece.bytes);
                break;
            case RequestAssembler::Piece::BadCrc:
                note(QStringLiteral("rx %1 (bad CRC, ignored)").arg(hex(piece.bytes)));
                break;
            case RequestAssembler::Piece::Skipped:
                note(QStringLiteral("rx %1 (no frame, skipped)").arg(hex(piece.bytes)));
                break;
            }
            if (m_closing)
                return;
        }
        if (m_assembler.hasPartial())
            m_staleTimer->start(RequestAssembler::StalePartialMs);
        else
            m_staleTimer->stop();
    }

    void handle(const QByteArray& request)
    {
        note(QStringLiteral("rx %1").arg(hex(request)));
        m_requests.append(request);
        bool dropByRule = false;
        for (int i = 0; i < m_faults.dropReplies.size(); ++i) {
            const GatewayFaults::DropRule& rule = m_faults.dropReplies.at(i);
            if (request.startsWith(rule.prefix) && ++m_seenByRule[size_t(i)] == rule.nth)
                dropByRule = true;
        }
        QByteArray reply;
        for (const GatewayFaults::RefuseRule& rule : m_faults.refusals) {
            if (reply.isEmpty() && request.startsWith(rule.prefix)) {
                reply = refusalReply(quint8(request.at(1)), rule.code);
                note(QStringLiteral("-- refused with exception %1").arg(rule.code, 2, 16, QLatin1Char('0')));
                record(Fault::Refused, request);
            }
        }
        if (reply.isEmpty())
            reply = m_device.answer(request);
        if (dropByRule) {
            note(QStringLiteral("-- no reply (dropped by rule)"));
            record(Fault::DroppedByRule, request);
            return;
        }

        // Both draws happen for every request, so changing one probability leaves the other's pattern alone.
        const bool drop = chance() < m_faults.dropRate;
        const bool corrupt = chance() < m_faults.corruptRate;
        if (reply.isEmpty()) {
            note(QStringLiteral("-- no reply (the BMU does not answer)"));
            record(Fault::NoReply, request);
            return;
        }
        if (drop) {
            note(QStringLiteral("-- no reply (dropped)"));
            record(Fault::Dropped, request);
            return;
        }
        if (corrupt) {
            reply[reply.size() - 1] = char(reply.at(reply.size() - 1) ^ 0xFF);
            note(QStringLiteral("-- reply with a bad CRC"));
            record(Fault::Corrupted, request);
        }
        // Drawn from a generator of its own, so turning strays on leaves the drop/corrupt pattern alone.
        if (m_faults.strayRate > 0 &&
            std::uniform_real_distribution<double>(0.0, 1.0)(m_strayRandom) < m_faults.strayRate) {
            const char stray = char(std::uniform_int_distribution<int>(0, 255)(m_strayRandom));
            reply.prepend(stray);
            note(QStringLiteral("-- stray byte %1 before the reply")
                     .arg(quint8(stray), 2, 16, QLatin1Char('0')));
            record(Fault::Stray, request);
        }
        if (m_faults.doubled) {
            note(QStringLiteral("-- reply sent twice"));
            record(Fault::Doubled, request);
        }
        // The late reply: held back here, sent in front of the answer that releases it.
        if (!m_hold.isEmpty()) {
            if (m_holdState == HoldState::Waiting && request.startsWith(m_hold)) {
                m_lateReply = reply;
                m_holdState = HoldState::Holding;
                note(QStringLiteral("-- reply held back"));
                record(Fault::Late, request);
                return;
            }
            if (m_holdState == HoldState::Holding && request.startsWith(m_release)) {
                reply.prepend(m_lateReply);
                m_holdState = HoldState::Released;
                note(QStringLiteral("-- held reply goes out in front of this one"));
            }
        }
        m_queue.push_back({reply, m_clock.now() + m_faults.latencyMs, m_faults.doubled ? 2 : 1});
        pump();
    }

    void pump()
    {
        while (!m_transmitting && !m_closing && !m_queue.empty()) {
            const qint64 wait = m_queue.front().dueMs - m_clock.now();
            if (wait > 0) {
                m_dueTimer->start(int(wait));
                return;
            }
            QList<QByteArray> copies;
            for (int i = 0; i < m_queue.front().copies; ++i)
                copies.append(m_queue.front().frame);
            m_queue.pop_front();
            if (!m_faults.merge) {
                transmit(copies);
                continue;
            }
            m_held.append(copies);
            if (m_held.size() < 2) {
                m_holdTimer->start(m_faults.mergeHoldMs);
                continue;
            }
            m_holdTimer->stop();
            const QList<QByteArray> merged = m_held;
            m_held.clear();
            note(QStringLiteral("-- %1 replies merged").arg(merged.size()));
            record(Fault::Merged);
            transmit(merged);
        }
    }

    void sendHeld()
    {
        if (m_held.isEmpty() || m_transmitting || m_closing)
            return;
        const QList<QByteArray> held = m_held;
        m_held.clear();
        transmit(held);
    }

    void transmit(const QList<QByteArray>& frames)
    {
        QByteArray bytes;
        for (const QByteArray& frame : frames) {
            note(QStringLiteral("tx %1").arg(hex(frame)));
            bytes += frame;
        }
        m_segments.clear();
        if (m_faults.splitBytes) {
            for (char byte : bytes)
                m_segments.emplace_back(1, byte);
        } else if (m_faults.split && bytes.size() > 1) {
            // 1..3 segments, cut at distinct random places.
            const int pieces =
                std::min(std::uniform_int_distribution<int>(1, 3)(m_segmentRandom), bytes.size());
            std::vector<int> cuts;
            while (int(cuts.size()) < pieces - 1) {
                const int cut = std::uniform_int_distribution<int>(1, bytes.size() - 1)(m_segmentRandom);
                if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end())
                    cuts.push_back(cut);
            }
            std::sort(cuts.begin(), cuts.end());
            int from = 0;
            for (int cut : cuts) {
                m_segments.push_back(bytes.mid(from, cut - from));
                from = cut;
            }
            m_segments.push_back(bytes.mid(from));
        } else {
            m_segments.push_back(bytes);
        }
        if (m_segments.size() > 1) {
            note(QStringLiteral("-- sent in %1 segments").arg(m_segments.size()));
            record(Fault::Split);
        }
        m_sendingFrames = frames.size();
        m_transmitting = true;
        sendNextSegment();
    }

    void sendNextSegment()
    {
        if (m_closing || m_segments.empty())
            return;
        const QByteArray segment = m_segments.front();
        m_segments.pop_front();
        // The link may close the connection while it takes these bytes.
        m_transport.deliver(segment);
        if (m_closing)
            return;
        if (!m_segments.empty()) {
            m_segmentTimer->start(
                m_faults.splitBytes ? 1 : std::uniform_int_distribution<int>(2, 6)(m_segmentRandom));
            return;
        }
        m_transmitting = false;
        m_answered += m_sendingFrames;
        m_sendingFrames = 0;
        if (m_faults.disconnectAfter > 0 && m_answered >= m_faults.disconnectAfter) {
            note(QStringLiteral("-- closing the connection after %1 replies").arg(m_answered));
            record(Fault::Closed);
            endSession();
            m_transport.closeFromPeer();
            return;
        }
        pump();
    }

    VirtualClock& m_clock;
    VirtualDeviceTime m_deviceTime;
    Device m_device;
    GatewayFaults m_faults;
    SimulatedTransport m_transport;

    // The connection being served.
    int m_connection = 0;
    bool m_closing = true;
    RequestAssembler m_assembler;
    std::mt19937 m_faultRandom;    // drop and corrupt decisions, one pair per request
    std::mt19937 m_segmentRandom;  // cut points and gaps of split replies
    std::mt19937 m_strayRandom;    // whether a stray byte goes before a reply, and its value
    std::vector<int> m_seenByRule; // requests seen per drop rule
    std::deque<Outgoing> m_queue;  // answered, waiting for their latency to pass
    QList<QByteArray> m_held;      // replies held back to be merged
    std::deque<QByteArray> m_segments;
    int m_sendingFrames = 0; // replies in the transmission under way
    bool m_transmitting = false;
    int m_answered = 0;
    std::unique_ptr<LinkTimer> m_dueTimer;     // wakes the queue when its first reply is due
    std::unique_ptr<LinkTimer> m_holdTimer;    // sends a held reply alone when no other follows
    std::unique_ptr<LinkTimer> m_segmentTimer; // the gap between two segments of a split reply
    std::unique_ptr<LinkTimer> m_staleTimer;   // forgets a fragment that is never completed

    // The late reply.
    QByteArray m_hold;
    QByteArray m_release;
    HoldState m_holdState = HoldState::Waiting;
    QByteArray m_lateReply;

    QList<QByteArray> m_requests;
    QList<Entry> m_log;
    QStringList m_trace;
};
