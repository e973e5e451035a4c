#include "tools/dst/simulation.h"

#include <QLoggingCategory>

#include <cstdio>
#include <map>
#include <optional>

#include "core/link/linkevents.h"
#include "core/link/linkstates.h"
#include "core/linklog/linklog.h"
#include "core/protocol/crc16.h"
#include "core/protocol/frame.h"
#include "core/protocol/linkreplies.h"
#include "core/status/batterytypes.h"
#include "core/status/bmsdata.h"
#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"
#include "core/update/transferwords.h"
#include "tools/bmu-sim/device.h"
#include "tools/bmu-sim/devicerequests.h"
#include "tools/dst/virtualdevicetime.h"

namespace Dst {

quint32 SeededEntropy::below(quint32 n)
{
    if (n == 0)
        return 0;
    return quint32(std::uniform_int_distribution<quint64>(0, n - 1)(m_random));
}

namespace {
// The bytes BytesEntropy reads for a draw of n values.
int drawBytes(quint32 n)
{
    return n > 0x10000 ? 4 : 2;
}
} // namespace

quint32 TapeEntropy::below(quint32 n)
{
    const quint32 value = m_seeded.below(n);
    if (n == 0)
        return value;
    for (int i = drawBytes(n) - 1; i >= 0; --i)
        m_tape += char((value >> (8 * i)) & 0xFF);
    return value;
}

quint32 BytesEntropy::below(quint32 n)
{
    if (n == 0)
        return 0;
    quint32 value = 0;
    for (int i = 0; i < drawBytes(n); ++i)
        value = value << 8 | (m_at < m_size ? m_data[m_at++] : 0);
    return value % n;
}

FaultRates FaultRates::pick(Entropy& e)
{
    FaultRates rates;
    // A quarter of the sessions run on a clean network: the link must then do exactly its job.
    const int level = int(e.below(4)); // 0 clean, 1 light, 2 heavy, 3 one kind of fault only
    auto rate = [&](int light, int heavy) {
        return level == 1 ? int(e.below(light + 1)) : level == 2 ? int(e.below(heavy + 1)) : 0;
    };
    rates.dropRequest = rate(3, 10);
    rates.dropReply = rate(5, 15);
    rates.corrupt = rate(5, 15);
    rates.split = rate(20, 50);
    rates.merge = rate(5, 20);
    rates.delay = rate(10, 30);
    rates.maxDelayTicks = int(e.between(1, 8));
    rates.duplicate = rate(5, 15);
    rates.strayBefore = rate(5, 15);
    rates.strayInside = rate(2, 8);
    rates.exception = rate(2, 8);
    rates.silence = rate(1, 3);
    rates.closeMidReply = rate(1, 2);
    rates.busyPolls = rate(5, 20);
    if (level == 3) {
        int* kinds[] = {&rates.dropRequest, &rates.dropReply, &rates.corrupt,   &rates.split,
                        &rates.merge,       &rates.delay,     &rates.duplicate, &rates.strayBefore,
                        &rates.strayInside, &rates.exception, &rates.silence,   &rates.closeMidReply,
                        &rates.busyPolls};
        *kinds[e.below(std::size(kinds))] = int(e.between(5, 40));
    }
    return rates;
}

QString FaultRates::describe() const
{
    QStringList parts;
    auto add = [&](const char* name, int value) {
        if (value > 0)
            parts << QStringLiteral("%1 %2%").arg(QLatin1String(name)).arg(value);
    };
    add("lost request", dropRequest);
    add("lost reply", dropReply);
    add("bad byte", corrupt);
    add("split", split);
    add("merged", merge);
    if (delay > 0)
        parts << QStringLiteral("late %1% (up to %2 ticks)").arg(delay).arg(maxDelayTicks);
    add("doubled", duplicate);
    add("stray before", strayBefore);
    add("stray inside", strayInside);
    add("exception", exception);
    add("silence", silence);
    add("closed mid-reply", closeMidReply);
    add("busy polls", busyPolls);
    return parts.isEmpty() ? QStringLiteral("no faults") : parts.join(QStringLiteral(", "));
}

namespace {

// The device's clock is the link's virtual one.

constexpr int PacingMs = Link::Timing::PacingMs;
constexpr int HoldMs = 700; // a held (merged) reply goes out alone after this long

QString hex(const QByteArray& bytes, int limit = 48)
{
    QString text = QString::fromLatin1(bytes.left(limit).toHex(' ').toUpper());
    if (bytes.size() > limit)
        text += QStringLiteral(" … (%1 bytes)").arg(bytes.size());
    return text;
}

QByteArray withCrc(QByteArray frame)
{
    const quint16 crc = Crc16::calculate(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

quint16 word(const QByteArray& frame, int at)
{
    return quint16(quint8(frame.at(at)) << 8 | quint8(frame.at(at + 1)));
}

// ---------------------------------------------------------------- the session

class Session : public QObject
{
public:
    Session(Entropy& entropy, const Options& options);
    ~Session() override;
    Result run();

private:
    // What a command the user gave waits for.
    enum class Command
    {
        Connect,
        Refresh,
        Write,
        Bms,
        History,
        Firmware,
        Table
    };
    struct Pending
    {
        Command command;
        QString name;
        int step = 0;
        qint64 deadline = 0;
    };

    void trace(const QString& line) const;
    void violation(const QString& text);
    void contentViolation(const QString& text);
    void wire();
    void checkBounds();

    // The network.
    void linkWrote(const QByteArray& bytes);
    void requestArrives(const QByteArray& bytes, int connection);
    void answer(const QByteArray& request, int connection);
    void send(QByteArray reply, int connection);
    void transmit(const QByteArray& bytes, int connection, qint64 at, bool doubled = false);

    // The user.
    void act();
    void start(Command command, const QString& name, qint64 boundMs, const std::function<void()>& press);
    void end(Command command, const QString& outcome);
    bool pending(Command command) const;
    void pressRefresh();
    void pressWrite();
    void pressBms();
    void pressHistory();
    void pressFirmware();
    void pressTable();

    Entropy& m_e;
    Options m_options;
    FaultRates m_faults;
    VirtualClock m_clock;
    VirtualDeviceTime m_deviceTime{m_clock};
    SimulatedTransport m_transport;
    std::unique_ptr<Device> m_device;
    std::unique_ptr<GatewayLink> m_link;
    Result m_result;
    int m_step = 0;
    LinkLog m_log{2000}; // the record of the link, as the window keeps it (smaller bound, same rule)
    qint64 m_lastPressAt = 0;
    qint64 m_lastOutcomeAt = 0;

    // Network state.
    std::unique_ptr<RequestAssembler> m_requests;
    int m_requestConnection = 0;
    qint64 m_streamFreeAt = 0;  // replies leave in order: none before the one ahead of it is out
    qint64 m_requestFreeAt = 0; // requests arrive in order too
    QByteArray m_held;          // a reply held back to go out with the next one
    int m_heldConnection = 0;
    quint64 m_holdSerial = 0;

    // The device's truth as served: every answer to the reads whose content the link hands up.
    QSet<QByteArray> m_servedFirst, m_servedSecond, m_servedConfig;
    QSet<QByteArray> m_sentFrames; // every reply the device sent this session, as it sent it
    bool m_collisionSeen = false;  // the link took a frame the device never sent

    // The user's view.
    bool m_busy = false;
    bool m_connected = false;
    int m_framesSent = 0;
    QList<Pending> m_pending;
    QHash<int, int> m_historyTaken; // source -> index of the last block handed up
    QByteArray m_configWritten;     // the six setting bytes of the write under way
    QByteArray m_image;             // the image or table of the transfer under way
    bool m_bmuImage = false;
    bool m_tableImage = false;
    quint16 m_expectedVersion = 0;
    bool m_expectedSectionB = false;
    int m_bmsModule = 0;
    bool m_bmsTwoBlocks = false;
};

Session::Session(Entropy& entropy, const Options& options)
    : m_e(entropy), m_options(options), m_transport(m_clock)
{
    // The system: a profile of either family, with the counts it allows.
    const QStringList profiles = profileNames();
    DeviceConfig config;
    config.profile = profiles.at(int(m_e.below(quint32(profiles.size()))));
    config.seed = m_e.between(1, 1000000);
    config.bms = int(m_e.between(1, 5));
    config.modules = int(m_e.between(1, 5));
    config.historyDelayMs = int(m_e.between(0, 3000));
    config.bmsDelayMs = int(m_e.between(0, 3000));
    if (m_e.percent(20))
        config.emptyLogs.insert(int(m_e.below(3)));
    config.transfer.restartMs = int(m_e.between(500, 10000));
    config.transfer.restartFails = m_e.percent(10);
    config.bms = qMin(config.bms, 15);
    m_device = std::make_unique<Device>(config, &m_deviceTime);
    m_faults = FaultRates::pick(m_e);
    m_result.system = QStringLiteral("%1, %2 BMS x %3 modules, seed %4; %5")
                          .arg(config.profile)
                          .arg(m_device->bmsModules())
                          .arg(config.modules)
                          .arg(config.seed)
                          .arg(m_faults.describe());

    m_transport.setConnectDelay(int(m_e.between(1, 50)));
    m_transport.onWrite = [this](const QByteArray& bytes) { linkWrote(bytes); };
    m_transport.onConnected = [this] {
        m_requests = std::make_unique<RequestAssembler>();
        m_requestConnection = m_transport.connectionNumber();
        m_held.clear();
    };
    m_link = std::make_unique<GatewayLink>(m_transport, m_clock);
    m_link->setGateway(QStringLiteral("127.0.0.1"), 502);
    wire();
}

Session::~Session() = default;

void Session::trace(const QString& line) const
{
    if (m_options.trace)
        std::printf("%9lld ms  %s\n", static_cast<long long>(m_clock.now()), qPrintable(line));
}

// A damaged reply that still passes the CRC (CRC-16 lets one in 65,536 damaged frames through) is not
// the link's to catch: what the link hands up from it is not held against it.
void Session::contentViolation(const QString& text)
{
    if (m_collisionSeen) {
        trace("not held against the link (a damaged frame passed the CRC): " + text);
        return;
    }
    violation(text);
}

void Session::violation(const QString& text)
{
    m_result.violations.append({m_step, m_clock.now(), text});
    trace(QStringLiteral("VIOLATION %1").arg(text));
}

// ---------------------------------------------------------------- what the link reports, checked

void Session::wire()
{
    GatewayLink* link = m_link.get();
    if (m_options.trace) {
        connect(link, &GatewayLink::frameSent, this,
                [this](const QByteArray& f) { trace("link > " + hex(f)); });
        connect(link, &GatewayLink::frameReceived, this,
                [this](const QByteArray& f) { trace("link < " + hex(f)); });
        connect(link, &GatewayLink::linkEvent, this, [this](Link::Event kind, const QString& detail) {
            trace(QStringLiteral("event %1 %2").arg(Link::eventName(kind), detail));
        });
    }
    connect(link, &GatewayLink::frameSent, this,
            [this](const QByteArray& f, qint64 t) { m_log.addSent(f, t); });
    connect(link, &GatewayLink::frameReceived, this,
            [this](const QByteArray& f, qint64 t) { m_log.addReceived(f, t); });
    connect(link, &GatewayLink::linkEvent, this,
            [this](Link::Event e, const QString& d) { m_log.addEvent(e, d, m_clock.wallMs()); });
    connect(link, &GatewayLink::busyChanged, this, [this](bool busy) {
        m_busy = busy;
        trace(busy ? "busy" : "buttons back");
    });
    connect(link, &GatewayLink::connectionChanged, this, [this](bool connected) { m_connected = connected; });
    connect(link, &GatewayLink::connectAttemptFinished, this,
            [this](bool ok) { end(Command::Connect, ok ? "connected" : "not connected"); });
    // A BMS read that got no answer to its selector goes on polling: it ends with bmsReadFinished.
    connect(link, &GatewayLink::noAnswer, this, [this](Link::BusyMode mode) {
        if (mode == Link::BusyMode::Refresh)
            end(Command::Refresh, "no answer");
    });
    connect(link, &GatewayLink::frameSent, this, [this] { ++m_framesSent; });
    connect(link, &GatewayLink::frameReceived, this, [this](const QByteArray& frame) {
        if (!m_sentFrames.contains(frame)) {
            ++m_result.collisions;
            m_collisionSeen = true;
            trace("a damaged frame passed the CRC: " + hex(frame));
        }
    });

    // Main information: each half is what the device served for its read.
    connect(link, &GatewayLink::mainInformation, this, [this](const QByteArray& block) {
        bool first = false, second = false;
        for (const QByteArray& served : qAsConst(m_servedFirst))
            first = first || served.left(LinkReplies::MainInfoFirstBytes) ==
                                 block.left(LinkReplies::MainInfoFirstBytes);
        for (const QByteArray& served : qAsConst(m_servedSecond))
            second = second || served.mid(3, LinkReplies::MainInfoSecondBytes) ==
                                   block.mid(LinkReplies::MainInfoFirstBytes);
        if (!first || !second)
            contentViolation(
                QStringLiteral("main information handed up that the device never served (%1%2%3): %4")
                    .arg(first ? "" : "first part", !first && !second ? " and " : "")
                    .arg(second ? "" : "second part")
                    .arg(hex(block, 81)));
        end(Command::Refresh, "main information");
    });
    connect(link, &GatewayLink::mainInformationIncomplete, this, [this](quint8 code) {
        end(Command::Refresh, QStringLiteral("incomplete (exception %1)").arg(code));
    });
    connect(link, &GatewayLink::configurationReply, this, [this](const QByteArray& frame) {
        // The front ends take only a reply of the settings' size; any such reply must be the device's.
        if (LinkReplies::isReadReply(frame, 6) && !m_servedConfig.contains(frame))
            contentViolation("configuration read-back the device never served: " + hex(frame));
    });
    connect(link, &GatewayLink::configurationWritten, this, [this](const QByteArray&) {
        const QByteArray held = m_device->registerBytes(0x0010, 3);
        if (held != m_configWritten)
            contentViolation(
                QStringLiteral("settings reported written, but the device holds %1 instead of %2")
                    .arg(hex(held), hex(m_configWritten)));
        end(Command::Write, "written");
    });
    connect(link, &GatewayLink::configurationRefused, this,
            [this](quint8, const QByteArray&) { end(Command::Write, "refused"); });
    connect(link, &GatewayLink::configurationUnanswered, this, [this] { end(Command::Write, "unanswered"); });

    // History: every block is one the device prepared for that source, in order, each once.
    connect(link, &GatewayLink::historyBlock, this, [this](const QByteArray& block, int source) {
        const QList<QByteArray> prepared = m_device->historyBlocksPrepared(source);
        const int after = m_historyTaken.value(source, -1);
        int found = -1;
        for (int i = after + 1; i < prepared.size() && found < 0; ++i)
            if (prepared.at(i) == block)
                found = i;
        if (found < 0)
            contentViolation(
                QStringLiteral("history block of source %1 the device did not prepare after block %2 "
                               "(%3 prepared): %4")
                    .arg(source)
                    .arg(after)
                    .arg(prepared.size())
                    .arg(hex(block)));
        else
            m_historyTaken[source] = found;
    });
    connect(link, &GatewayLink::historyFinished, this, [this](int read, int total) {
        end(Command::History, QStringLiteral("%1 of %2 blocks").arg(read).arg(total));
    });

    // BMS information: the block of the module and round asked for.
    connect(link, &GatewayLink::bmsBlock, this, [this](const QByteArray& block, int module, int round) {
        if (module != m_bmsModule)
            violation(QStringLiteral("BMS block of module %1 during a read of module %2")
                          .arg(module)
                          .arg(m_bmsModule));
        const QByteArray truth = m_device->bmsBlock(module, round == 1);
        if (block != truth)
            contentViolation(
                QStringLiteral("BMS block of module %1, round %2, is not the device's: %3 instead of %4")
                    .arg(module)
                    .arg(round)
                    .arg(hex(block), hex(truth)));
        if (round == 1 && !m_bmsTwoBlocks)
            violation("second BMS block on a system that has one");
    });
    connect(link, &GatewayLink::bmsReadFinished, this,
            [this](bool complete) { end(Command::Bms, complete ? "complete" : "incomplete"); });

    // Transfers: success only when the device holds the image whole and confirmed it.
    connect(link, &GatewayLink::transferFinished, this, [this](const GatewayLink::TransferResult& result) {
        const Command command = m_tableImage ? Command::Table : Command::Firmware;
        const bool success = result.success();
        const QString text = TransferWords::outcomeText(result);
        if (text.isEmpty())
            violation("a transfer ended without a word");
        if (success) {
            const ImageStore::Kind kind = m_tableImage ? ImageStore::Kind::ParameterTable
                                          : m_bmuImage ? ImageStore::Kind::BmuFirmware
                                                       : ImageStore::Kind::BmsFirmware;
            const QByteArray stored = m_device->storedImage(kind);
            // A BMU that restarted into its image no longer reports the store complete: what it runs
            // shows whether the image took.
            const bool complete = kind == ImageStore::Kind::BmuFirmware || m_device->imageComplete(kind);
            if (stored != m_image || !complete)
                contentViolation(
                    QStringLiteral("transfer reported successful, but the device holds %1 of %2 bytes%3")
                        .arg(stored.size())
                        .arg(m_image.size())
                        .arg(m_device->imageComplete(kind) ? "" : ", not complete"));
            const bool runsB = (m_device->peek(0x000F).value_or(0) >> 8) != 0;
            if (m_bmuImage && !m_tableImage &&
                (m_device->runningBmuVersion() != m_expectedVersion || runsB != m_expectedSectionB))
                contentViolation(QStringLiteral("BMU update reported successful, but the BMU runs %1, not %2")
                                     .arg(m_device->runningBmuVersion(), 4, 16, QLatin1Char('0'))
                                     .arg(m_expectedVersion, 4, 16, QLatin1Char('0')));
        }
        end(command, (success ? "success: " : "failure: ") + QString(text).replace('\n', " / "));
    });
}

void Session::start(Command command, const QString& name, qint64 boundMs, const std::function<void()>& press)
{
    trace(QStringLiteral("user: %1").arg(name));
    // A Refresh again takes the place of the one under way (they are one exchange); a BMS Read again
    // ends the one under way, which must say so.
    for (int i = 0; i < m_pending.size() && command != Command::Bms; ++i)
        if (m_pending.at(i).command == command)
            m_pending.removeAt(i--);
    m_pending.append({command, name, m_step, m_clock.now() + boundMs});
    m_lastPressAt = m_clock.now();
    if (m_pending.size() == 1)
        m_collisionSeen = false;
    const int sent = m_framesSent;
    const bool wasBusy = m_busy;
    press();
    // A command the link refused sends nothing and takes no buttons: nothing is awaited of it.
    if (command != Command::Connect && m_framesSent == sent && m_busy == wasBusy && !m_busy) {
        trace("refused: " + name);
        end(command, "refused");
    }
}

bool Session::pending(Command command) const
{
    for (const Pending& p : m_pending)
        if (p.command == command)
            return true;
    return false;
}

void Session::end(Command command, const QString& outcome)
{
    for (int i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).command == command) {
            trace(QStringLiteral("outcome of %1: %2").arg(m_pending.at(i).name, outcome));
            m_lastOutcomeAt = m_clock.now();
            m_pending.removeAt(i);
            return;
        }
    }
}

void Session::checkBounds()
{
    for (int i = 0; i < m_pending.size(); ++i) {
        const Pending& p = m_pending.at(i);
        if (m_clock.now() > p.deadline) {
            violation(QStringLiteral("%1 (step %2) did not end within its bound").arg(p.name).arg(p.step));
            m_pending.removeAt(i--);
        }
    }
    if (m_link->pendingBytes().size() > 1024)
        violation(
            QStringLiteral("the block being collected holds %1 bytes").arg(m_link->pendingBytes().size()));
    if (m_log.size() > 2000)
        violation(QStringLiteral("the link log holds %1 entries").arg(m_log.size()));
    // With every command ended and no press for longer than any guard time, the buttons are back.
    if (m_pending.isEmpty() && m_busy && m_connected && m_clock.now() - m_lastPressAt > 10000 &&
        m_clock.now() - m_lastOutcomeAt > Link::Timing::HistoryGuardMs + 1000)
        violation("the buttons are still taken with nothing under way");
}

// ---------------------------------------------------------------- the network

void Session::linkWrote(const QByteArray& bytes)
{
    const int connection = m_transport.connectionNumber();
    if (m_e.percent(m_faults.dropRequest)) {
        trace("net: request lost " + hex(bytes, 12));
        return;
    }
    // The connection keeps the order of the requests, as it does the replies'.
    const qint64 at = qMax(m_clock.now() + m_e.between(1, 20), m_requestFreeAt);
    m_requestFreeAt = at;
    m_clock.schedule(at - m_clock.now(), [this, bytes, connection] { requestArrives(bytes, connection); });
}

void Session::requestArrives(const QByteArray& bytes, int connection)
{
    if (connection != m_requestConnection || !m_transport.isConnected() || !m_requests)
        return;
    for (const RequestAssembler::Piece& piece : m_requests->feed(bytes))
        if (piece.kind == RequestAssembler::Piece::Request)
            answer(piece.bytes, connection);
}

void Session::answer(const QByteArray& request, int connection)
{
    if (m_e.percent(m_faults.silence)) {
        const int ms = int(m_e.between(500, 8000));
        trace(QStringLiteral("device: silent for %1 ms").arg(ms));
        m_device->silence(ms);
    }
    if (m_e.percent(m_faults.busyPolls))
        m_device->setBusyPolls(int(m_e.between(1, 6)));
    const QByteArray reply = m_device->answer(request);
    ++m_result.exchanges;
    if (reply.isEmpty()) {
        trace("device: no reply to " + hex(request, 12));
        return;
    }
    // What the device served for the reads whose content the link hands up.
    if (quint8(request.at(1)) == 0x03 && quint8(reply.at(1)) == 0x03) {
        const quint16 address = word(request, 2);
        if (address == 0x0000)
            m_servedFirst.insert(reply);
        else if (address == 0x0500)
            m_servedSecond.insert(reply);
        else if (address == 0x0010)
            m_servedConfig.insert(reply);
    }
    m_sentFrames.insert(reply);
    send(reply, connection);
}

void Session::send(QByteArray reply, int connection)
{
    if (m_e.percent(m_faults.dropReply)) {
        trace("net: reply lost " + hex(reply, 12));
        return;
    }
    if (m_e.percent(m_faults.exception)) {
        QByteArray refusal;
        refusal.append(reply.at(0));
        refusal.append(char(quint8(reply.at(1)) | 0x80));
        refusal.append(char(m_e.between(1, 4)));
        reply = withCrc(refusal);
        m_sentFrames.insert(reply); // the gateway's own refusal: a frame sent as it is
        trace("net: reply replaced by an exception " + hex(reply));
    }
    if (m_e.percent(m_faults.corrupt)) {
        const int at = int(m_e.below(quint32(reply.size())));
        reply[at] = char(quint8(reply.at(at)) ^ quint8(m_e.between(1, 255)));
        trace(QStringLiteral("net: byte %1 damaged").arg(at));
    }
    if (m_e.percent(m_faults.strayInside)) {
        const int at = int(m_e.between(1, quint32(reply.size() - 1)));
        reply.insert(at, char(m_e.below(256)));
        trace(QStringLiteral("net: stray byte inside, at %1").arg(at));
    }
    if (m_e.percent(m_faults.strayBefore)) {
        const int count = int(m_e.between(1, 3));
        for (int i = 0; i < count; ++i)
            reply.prepend(char(m_e.below(256)));
        trace(QStringLiteral("net: %1 stray bytes before").arg(count));
    }
    // A gateway that doubles a reply writes both copies at once, and they arrive together. (A copy that
    // arrives after the next read went out cannot be told from that read's answer when two pages hold
    // the same bytes, which empty pages do: no link can sort that out.)
    bool doubled = false;
    if (m_e.percent(m_faults.duplicate)) {
        reply += reply;
        doubled = true;
        trace("net: reply doubled");
    }
    qint64 at = m_clock.now() + m_e.between(2, 40);
    if (m_e.percent(m_faults.delay)) {
        at += qint64(m_e.between(1, quint32(m_faults.maxDelayTicks))) * PacingMs + m_e.below(PacingMs);
        trace(QStringLiteral("net: reply late, due at %1 ms").arg(at));
    }
    // Merged: held until the next reply goes, or alone after a while.
    if (!m_held.isEmpty() && m_heldConnection == connection) {
        reply.prepend(m_held);
        m_held.clear();
        ++m_holdSerial;
        doubled = true; // a held copy may follow its original: keep them together
        trace("net: replies merged");
    } else if (m_e.percent(m_faults.merge)) {
        m_held = reply;
        m_heldConnection = connection;
        const quint64 serial = ++m_holdSerial;
        m_clock.schedule(HoldMs, [this, serial] {
            if (serial != m_holdSerial || m_held.isEmpty())
                return;
            const QByteArray held = m_held;
            m_held.clear();
            transmit(held, m_heldConnection, m_clock.now(), true);
        });
        return;
    }
    transmit(reply, connection, at, doubled);
}

void Session::transmit(const QByteArray& bytes, int connection, qint64 at, bool doubled)
{
    at = qMax(at, m_streamFreeAt);
    // Split at any byte into a few segments, the gaps up to a pacing tick and more.
    QList<QByteArray> segments{bytes};
    if (bytes.size() > 1 && !doubled && m_e.percent(m_faults.split)) {
        segments.clear();
        int from = 0;
        const int pieces = int(m_e.between(2, 4));
        for (int i = 1; i < pieces && from < bytes.size() - 1; ++i) {
            const int cut = int(m_e.between(quint32(from + 1), quint32(bytes.size() - 1)));
            segments << bytes.mid(from, cut - from);
            from = cut;
        }
        segments << bytes.mid(from);
    }
    const bool close = m_e.percent(m_faults.closeMidReply);
    const int closeAfter = close ? int(m_e.below(quint32(segments.size()))) : -1;
    QByteArray closePart;
    if (close) {
        // Cut the chosen segment too: the connection closes in the middle of it.
        QByteArray& last = segments[closeAfter];
        closePart = last.left(int(m_e.below(quint32(last.size()))));
    }
    for (int i = 0; i < segments.size(); ++i) {
        const QByteArray part = i == closeAfter ? closePart : segments.at(i);
        m_clock.schedule(at - m_clock.now(), [this, part, connection, closing = i == closeAfter] {
            if (connection != m_transport.connectionNumber() || !m_transport.isConnected())
                return;
            m_transport.deliver(part);
            if (closing) {
                trace("net: the gateway closes the connection mid-reply");
                m_transport.closeFromPeer();
            }
        });
        if (i == closeAfter)
            break;
        if (i + 1 < segments.size())
            at += m_e.below(m_e.percent(20) ? 2 * PacingMs : 30);
    }
    m_streamFreeAt = at;
}

// ---------------------------------------------------------------- the user

void Session::pressRefresh()
{
    start(Command::Refresh, "Refresh", 15000, [this] { m_link->refresh(); });
}

void Session::pressWrite()
{
    // Inverter, grid and phase as the installation settings hold them; sometimes values the BMU refuses.
    QByteArray values;
    for (int i = 0; i < 6; ++i)
        values.append(char(m_e.percent(90) ? m_e.below(3) : m_e.below(256)));
    m_configWritten = values;
    start(Command::Write, "write settings " + hex(values), 5000, [&] { m_link->writeConfiguration(values); });
}

void Session::pressBms()
{
    m_bmsModule = int(m_e.below(quint32(m_device->bmsModules() + 2))); // now and then one that is not there
    m_bmsTwoBlocks = m_device->hasModeWord() && m_e.percent(90);
    start(Command::Bms, QStringLiteral("BMS read of module %1").arg(m_bmsModule), 120000,
          [this] { m_link->readBmsInformation(m_bmsModule, m_bmsTwoBlocks); });
}

void Session::pressHistory()
{
    const int source = int(m_e.below(quint32(m_device->historyLogs() + 2)));
    const int blocks = int(m_e.between(1, 4));
    start(Command::History, QStringLiteral("history read of source %1, %2 blocks").arg(source).arg(blocks),
          blocks * 60000 + 10000, [&] { m_link->readHistory(source, blocks); });
}

void Session::pressFirmware()
{
    m_tableImage = false;
    m_bmuImage = m_e.percent(50);
    const int kib = m_options.firmwareKiB > 0 ? m_options.firmwareKiB : int(m_e.between(1, 8));
    m_image.resize(kib * 1024 + int(m_e.below(128)));
    for (char& byte : m_image)
        byte = char(m_e.below(256));
    const int main = int(m_e.between(1, 9));
    const int sub = int(m_e.between(0, 20));
    // As both front ends do: a BMU image for the section the BMU does not run (it writes it there and
    // restarts into it); a BMS image goes to the BMU's store whatever its section.
    const bool runsB = (m_device->peek(0x000F).value_or(0) >> 8) != 0;
    const QString section = m_bmuImage ? (runsB ? "A" : "B") : (m_e.percent(50) ? "A" : "B");
    m_expectedSectionB = section == "B";
    GatewayLink::FirmwareJob job;
    job.target = m_bmuImage ? Firmware::Target::Bmu : Firmware::Target::Bms;
    job.startFrame = Firmware::startFrame(job.target, main, sub, section, m_image.size());
    job.packets = Firmware::cutPackets(m_image);
    job.version = QStringLiteral("V%1.%2-%3").arg(main).arg(sub).arg(section);
    m_expectedVersion = quint16(main << 8 | sub);
    const qint64 bound = qint64(job.packets.size()) * 5 * Link::Timing::ResendMs + 120000;
    start(Command::Firmware,
          QStringLiteral("%1 firmware %2, %3 bytes")
              .arg(m_bmuImage ? "BMU" : "BMS", job.version)
              .arg(m_image.size()),
          bound, [&] { m_link->transferFirmware(job); });
}

void Session::pressTable()
{
    m_tableImage = true;
    m_bmuImage = false;
    m_image.resize(ParameterTable::MinimumBytes + int(m_e.below(600)));
    for (char& byte : m_image)
        byte = char(m_e.below(256));
    const BatteryFamily family =
        m_device->setup().profile->highVoltage ? BatteryFamily::HighVoltage : BatteryFamily::LowVoltage;
    const BatteryType* type = BatteryTypes::at(family, m_device->setup().profile->batteryType);
    const QByteArray start = ParameterTable::startFrame(type ? type->name : "", m_image);
    if (start.isEmpty())
        return;
    const QByteArrayList packets = Firmware::cutPackets(m_image);
    Session::start(Command::Table, QStringLiteral("parameter table, %1 bytes").arg(m_image.size()),
                   qint64(packets.size()) * 3 * Link::Timing::ResendMs + 60000,
                   [&] { m_link->transferTable(start, packets); });
}

void Session::act()
{
    ++m_step;
    if (!m_connected) {
        if (!pending(Command::Connect))
            start(Command::Connect, "Connect", 6000, [this] { m_link->connectToGateway(); });
        return;
    }
    // Cancel and Disconnect are always there; the rest only while the buttons are.
    const quint32 roll = m_e.below(100);
    if (roll < 4) {
        trace("user: Disconnect");
        // A command under way still ends, with its outcome, in its bound.
        m_link->disconnectFromGateway();
        return;
    }
    if (roll < 10) {
        if (m_link->historyRunning()) {
            trace("user: Cancel (history)");
            m_link->cancelHistory();
        }
        return;
    }
    if (roll < 20) {
        // The auto refresh tick: a Refresh only when the link is idle.
        if (m_link->isIdle())
            pressRefresh();
        return;
    }
    // While the buttons are taken nothing can be pressed. Once they are back, a read may still be
    // under way (a history read between blocks, a BMS read polling): now and then the user presses
    // another button all the same, and the newer command takes the link over.
    if (m_busy || (!m_pending.isEmpty() && !m_e.percent(30)))
        return;
    if (m_link->reserved())
        return;
    if (roll < 45)
        pressRefresh();
    else if (roll < 52)
        pressWrite();
    else if (roll < 70)
        pressBms();
    else if (roll < 86)
        pressHistory();
    else if (roll < 94)
        pressFirmware();
    else
        pressTable();
}

Result Session::run()
{
    if (m_options.trace)
        std::printf("system: %s\n", qPrintable(m_result.system));
    if (m_options.firmwareOnly) {
        act(); // connect
        m_clock.runUntil([this] { return m_connected; }, 60000);
        if (m_connected) {
            ++m_step;
            pressFirmware();
            m_clock.runUntil([this] { return m_pending.isEmpty(); }, 24 * 3600 * 1000);
        }
        checkBounds();
        m_result.steps = m_step;
        m_result.virtualMs = m_clock.now();
        return m_result;
    }
    for (int i = 0; i < m_options.steps; ++i) {
        act();
        // The next press comes after a pause: mostly short, sometimes long enough for the command to end.
        const qint64 pause = m_e.percent(70) ? m_e.between(0, 3000) : m_e.between(3000, 90000);
        const qint64 until = m_clock.now() + pause;
        while (m_clock.nextDue() >= 0 && m_clock.nextDue() <= until) {
            m_clock.runNext();
            checkBounds();
        }
        m_clock.advanceTo(until);
        checkBounds();
    }
    // The last command has its bound to end, and the link must come to rest.
    qint64 lastDeadline = m_clock.now();
    for (const Pending& p : qAsConst(m_pending))
        lastDeadline = qMax(lastDeadline, p.deadline + 1);
    while (m_clock.nextDue() >= 0 && m_clock.nextDue() <= lastDeadline) {
        m_clock.runNext();
        checkBounds();
    }
    m_clock.advanceTo(lastDeadline);
    checkBounds();
    m_result.steps = m_step;
    m_result.virtualMs = m_clock.now();
    return m_result;
}

} // namespace

Result runSession(Entropy& entropy, const Options& options)
{
    Session session(entropy, options);
    return session.run();
}

} // namespace Dst
