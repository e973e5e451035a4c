#include "core/fleet/sitepoller.h"

#include <QDateTime>
#include <QHash>

#include "core/history/historytexts.h"
#include "core/link/gatewaylink.h"
#include "core/link/linkio.h"
#include "core/linklog/linklog.h"
#include "core/session/sessionrecord.h"
#include "core/status/bmsdata.h"
#include "core/status/bmstexts.h"
#include "core/status/deviceoutput.h"
#include "core/status/statustexts.h"

namespace {

// Hang guards: bounds of steps the link does not bound by itself, so that a hostile gateway never
// holds a site (or a one-time read) for ever. The link's own guard ends a Refresh after 3 s and a
// slow reply a step at a time after that.
constexpr int ConnectHangMs = 4 * Link::Timing::ConnectWaitMs;
constexpr int RefreshHangMs = 30000;
constexpr int BmsHangMs = 30000;     // one BMS without a block
constexpr int HistoryHangMs = 90000; // the history read without a block
// How often the poller looks again whether the link is idle when a step waits for it (the link
// gives no signal when its reply timer stops).
constexpr int IdleCheckMs = 100;

// The poller's words for the daemon's log and lastError.
namespace Texts {
const QString LinkUp = QStringLiteral("%1: link up (%2)");
const QString LinkDown = QStringLiteral("%1: link down: %2");
const QString Paused = QStringLiteral("%1: paused until %2, the gateway is free");
const QString Resumed = QStringLiteral("%1: resumed");
const QString PausedReason = QStringLiteral("paused");
const QString ConnectionLost = QStringLiteral("the connection was lost");
const QString CannotConnect = QStringLiteral("cannot connect to %1: %2");
const QString NoConnectAnswer = QStringLiteral("no answer within %1 s");
const QString GaveUp = QStringLiteral("the connection to %1 was lost and could not be made again");
const QString NoAnswer = QStringLiteral("no answer");
const QString MainInfoIncomplete = QStringLiteral("the main information was not received completely");
const QString MainInfoRefused = QStringLiteral("the BMU refused the main information read (exception %1)");
const QString BmsIncomplete = QStringLiteral("%1: the information was not received completely");
const QString BmsSecondRound =
    QStringLiteral("%1: the second block (cells 129 to 160) was not received completely");
const QString BmsNotAnswered = QStringLiteral("%1: no answer within %2 s");
const QString HistoryHang = QStringLiteral("events: no answer within %1 s");
} // namespace Texts

// The error kinds of Counters::errors.
namespace Kind {
const QString NoAnswer = QStringLiteral("no_answer");
const QString Incomplete = QStringLiteral("incomplete");
const QString Refused = QStringLiteral("refused");
const QString BmsIncomplete = QStringLiteral("bms_incomplete");
const QString ConnectFailed = QStringLiteral("connect_failed");
const QString ConnectionLost = QStringLiteral("connection_lost");
const QString Overrun = QStringLiteral("overrun");
} // namespace Kind

QString bmsFailure(const BmsRead& read, int module)
{
    const QString what = StatusTexts::BmsEntry.arg(module);
    if (read.notReady)
        return QStringLiteral("%1: %2").arg(
            what, (read.noSuchModule ? BmsTexts::NoSuchBms : BmsTexts::NotReady).arg(module));
    if (read.secondRoundFailed)
        return Texts::BmsSecondRound.arg(what);
    return Texts::BmsIncomplete.arg(what);
}

} // namespace

SitePoller::SitePoller(const SiteConfig& site, Mode mode, QObject* parent)
    : QObject(parent), m_site(site), m_mode(mode)
{
    m_link = new GatewayLink(this);
    listenToLink();
}

SitePoller::SitePoller(const SiteConfig& site, Mode mode, LinkTransport& transport, LinkClock& clock,
                       QObject* parent)
    : QObject(parent), m_site(site), m_mode(mode)
{
    m_link = new GatewayLink(transport, clock, this);
    listenToLink();
}

SitePoller::~SitePoller()
{
    // The timers (made on the link's clock), then the record and the link, while every member they
    // report to still exists.
    for (std::unique_ptr<LinkTimer>* made :
         {&m_pollTimer, &m_retryTimer, &m_pauseTimer, &m_idleTimer, &m_hangTimer})
        made->reset();
    m_link->disconnect(this);
    delete m_record;
    delete m_link;
}

std::unique_ptr<LinkTimer> SitePoller::timer(std::function<void()> timeout)
{
    std::unique_ptr<LinkTimer> made = m_link->clock().makeTimer(std::move(timeout));
    made->setSingleShot(true);
    return made;
}

void SitePoller::listenToLink()
{
    m_link->setGateway(m_site.host, m_site.port);
    m_record = new SessionRecord(*m_link, this);
    m_retryDelayMs = firstRetryMs();

    m_pollTimer = timer([this] { onPollDue(); });
    m_retryTimer = timer([this] { connectNow(); });
    m_pauseTimer = timer([this] { resume(); });
    m_idleTimer = timer([this] { tryIdleStep(); });
    m_hangTimer = timer([this] { onHangGuard(); });

    GatewayLink* link = m_link;
    connect(link, &GatewayLink::frameSent, this,
            [this](const QByteArray&, qint64) { ++m_counters.framesSent; });
    connect(link, &GatewayLink::frameReceived, this, [this](const QByteArray&, qint64 at) {
        ++m_counters.framesReceived;
        m_snapshot.lastAnswerMs = at;
    });
    connect(link, &GatewayLink::connectAttemptFinished, this, &SitePoller::onConnectAttemptFinished);
    connect(link, &GatewayLink::connectionChanged, this, &SitePoller::onConnectionChanged);
    connect(link, &GatewayLink::connectionGaveUp, this, &SitePoller::onGaveUp);
    connect(link, &GatewayLink::linkEvent, this, [this](Link::Event kind, const QString& detail) {
        if (kind != Link::Event::ConnectFailed)
            return;
        m_connectFailure = detail;
        // An automatic reconnection of the link failed (an attempt of its own is counted at its end).
        if (!m_connecting && !m_stopped && !m_releasing) {
            noteError(Kind::ConnectFailed, Texts::CannotConnect.arg(gatewayText(), detail));
            setLinkUp(false, m_snapshot.lastError);
        }
    });
    connect(link, &GatewayLink::busyChanged, this, [this](bool busy) {
        if (busy)
            return;
        // A Refresh whose main information came and whose configuration read-back did not: it ends
        // with the link's guard time, the settings of the main information standing.
        if (m_phase == Phase::Refresh && m_gotMainInformation) {
            finishRefresh();
            return;
        }
        tryIdleStep();
    });
    connect(link, &GatewayLink::noAnswer, this, [this](Link::BusyMode mode) {
        if (m_phase == Phase::Refresh && mode == Link::BusyMode::Refresh && !m_gotMainInformation)
            refreshFailed(Kind::NoAnswer, Texts::NoAnswer);
    });
    connect(link, &GatewayLink::mainInformationIncomplete, this, [this](quint8 exceptionCode) {
        if (m_phase != Phase::Refresh || m_gotMainInformation || m_idleStep)
            return;
        if (exceptionCode == 0)
            refreshFailed(Kind::Incomplete, Texts::MainInfoIncomplete);
        else
            refreshFailed(Kind::Refused,
                          Texts::MainInfoRefused.arg(exceptionCode, 2, 16, QLatin1Char('0')).toUpper());
    });
    // Progress of the one-time read's steps moves their hang guard on.
    connect(link, &GatewayLink::bmsBlock, this, [this] {
        if (m_phase == Phase::Bms)
            armHangGuard(BmsHangMs);
    });

    connect(m_record, &SessionRecord::mainInformationTaken, this, &SitePoller::onMainInformationTaken);
    connect(m_record, &SessionRecord::configurationTaken, this, &SitePoller::onConfigurationTaken);
    connect(m_record, &SessionRecord::bmsReadFinished, this, [this](const BmsRead& read) {
        if (m_phase != Phase::Bms || !m_bmsReading)
            return;
        if (read.complete) {
            DeviceOutput::BmsReading reading = read.reading();
            reading.index = m_bmsModule;
            m_snapshot.bms.insert(m_bmsModule, reading);
            m_snapshot.shape = DeviceOutput::bmsShape(m_snapshot.state);
            m_snapshot.bmsAtMs = m_link->clock().wallMs();
        }
        onBmsReadFinished(read.complete, read.complete ? QString() : bmsFailure(read, m_bmsModule));
    });
    connect(m_record, &SessionRecord::historyBlockTaken, this, [this] {
        if (m_phase == Phase::History)
            armHangGuard(HistoryHangMs);
    });
    connect(m_record, &SessionRecord::historyReadFinished, this, [this](const HistoryRead& read) {
        if (m_phase != Phase::History)
            return;
        m_events = read.rows.mid(0, m_once.events);
        finishOnce(m_pollOk);
    });
}

// ---------------------------------------------------------------- commands

void SitePoller::start()
{
    if (m_started || m_stopped)
        return;
    m_started = true;
    if (m_mode == Mode::Once && m_once.events > 0) {
        m_linkLog = std::make_unique<LinkLog>();
        LinkLog* log = m_linkLog.get();
        connect(m_link, &GatewayLink::frameSent, this,
                [log](const QByteArray& frame, qint64 at) { log->addSent(frame, at); });
        connect(m_link, &GatewayLink::frameReceived, this,
                [log](const QByteArray& frame, qint64 at) { log->addReceived(frame, at); });
        connect(m_link, &GatewayLink::linkEvent, this, [this, log](Link::Event event, const QString& detail) {
            log->addEvent(event, detail, m_link->clock().wallMs());
        });
    }
    connectNow();
}

void SitePoller::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_pauseTimer->stop();
    abandonWork();
    m_phase = Phase::Done;
    m_link->disconnect(this);
    m_record->disconnect(this);
    release();
}

void SitePoller::pollNow()
{
    if (m_mode != Mode::Continuous || !m_started || m_stopped || paused() || m_refreshRunning ||
        m_statusOwed || !m_connected)
        return;
    const qint64 now = m_link->clock().monotonicMs();
    if (m_phase == Phase::Bms) {
        m_statusOwed = true; // after the BMS read under way
        m_owedDueMs = now;
        return;
    }
    startPoll(now);
}

void SitePoller::readBmsNow()
{
    if (m_mode != Mode::Continuous || !m_started || m_stopped || paused())
        return;
    if (m_roundRunning) {
        // The rest of this round at once, and a whole round after it if it read a BMS already.
        m_roundAsked = true;
        m_bmsAsked = m_bmsAsked || m_bmsModule > 1;
        nextStep();
        return;
    }
    m_bmsAsked = true;
    if (!m_connected)
        return; // after the next connection's first Refresh
    if (m_refreshRunning || m_statusOwed)
        return; // after the Refresh under way or due
    const qint64 now = m_link->clock().monotonicMs();
    if (!m_snapshot.hasStatus()) {
        startPoll(now); // the BMS count comes from a Refresh first
        return;
    }
    beginBmsRound(now, true);
    nextStep();
}

void SitePoller::pause(int minutes)
{
    if (m_stopped || m_mode != Mode::Continuous)
        return;
    minutes = qBound(0, minutes, MaxPauseMinutes);
    if (minutes == 0) {
        if (paused())
            resume();
        return;
    }
    abandonWork();
    release();
    m_pausedUntilMs = m_link->clock().wallMs() + qint64(minutes) * 60000;
    m_pauseTimer->start(minutes * 60000);
    setLinkUp(false, Texts::PausedReason);
    emit logLine(Texts::Paused.arg(
        m_site.id, QDateTime::fromMSecsSinceEpoch(m_pausedUntilMs, Qt::UTC).toString(Qt::ISODate)));
    emit pausedChanged(true);
}

bool SitePoller::paused() const
{
    return m_pausedUntilMs >= 0;
}

void SitePoller::resume()
{
    if (!paused() || m_stopped)
        return;
    m_pauseTimer->stop();
    m_pausedUntilMs = -1;
    emit logLine(Texts::Resumed.arg(m_site.id));
    emit pausedChanged(false);
    m_nextDueMs = -1; // a fresh connection polls at once
    if (m_started)
        connectNow();
}

// ---------------------------------------------------------------- connection

QString SitePoller::gatewayText() const
{
    return QStringLiteral("%1:%2").arg(m_site.host).arg(m_site.port);
}

void SitePoller::connectNow()
{
    if (m_stopped || paused() || m_connecting || m_connected || m_phase == Phase::Done)
        return;
    m_retryTimer->stop();
    m_connecting = true;
    m_connectFailure.clear();
    m_phase = Phase::Connecting;
    if (m_mode == Mode::Once)
        armHangGuard(ConnectHangMs);
    m_link->connectToGateway();
}

void SitePoller::onConnectAttemptFinished(bool connected)
{
    if (!m_connecting || m_stopped)
        return;
    m_connecting = false;
    m_hangTimer->stop();
    if (m_phase == Phase::Connecting)
        m_phase = Phase::Idle;
    if (connected)
        return; // onConnectionChanged(true) took it
    const QString reason = m_connectFailure.isEmpty()
                               ? Texts::NoConnectAnswer.arg(Link::Timing::ConnectWaitMs / 1000)
                               : m_connectFailure;
    noteError(Kind::ConnectFailed, Texts::CannotConnect.arg(gatewayText(), reason));
    setLinkUp(false, m_snapshot.lastError);
    if (m_mode == Mode::Once) {
        finishOnce(false);
        return;
    }
    scheduleRetry();
}

void SitePoller::onConnectionChanged(bool connected)
{
    if (m_stopped || m_releasing || m_phase == Phase::Done)
        return;
    if (connected) {
        if (m_connected)
            return;
        m_connected = true;
        m_connecting = false;
        m_hangTimer->stop();
        if (m_phase == Phase::Connecting)
            m_phase = Phase::Idle;
        ++m_counters.connects;
        m_retryDelayMs = firstRetryMs();
        m_retryTimer->stop();
        if (m_mode == Mode::Once) {
            startPoll(m_link->clock().monotonicMs());
            return;
        }
        // A poll at once after a connection, unless the last one started less than an interval ago
        // (a gateway that drops every connection is not polled faster than its interval).
        const qint64 now = m_link->clock().monotonicMs();
        armNextPoll(m_nextDueMs < 0 ? now : qMax(now, m_nextDueMs));
        return;
    }
    if (!m_connected)
        return;
    m_connected = false;
    noteError(Kind::ConnectionLost, Texts::ConnectionLost);
    setLinkUp(false, Texts::ConnectionLost);
    if (m_mode == Mode::Once) {
        finishOnce(false);
        return;
    }
    // The polls under way end unfinished: the Refresh, and the poll whose BMS were being read.
    const bool refreshRunning = m_refreshRunning;
    const bool roundRunning = m_roundRunning;
    if (refreshRunning || roundRunning || m_statusOwed) {
        const qint64 dueMs = m_statusOwed ? m_owedDueMs : m_nextDueMs;
        abandonWork();
        armNextPoll(dueMs);
        const qint64 now = m_link->clock().monotonicMs();
        for (const auto& [running, startMs] :
             {std::pair{roundRunning, m_roundStartMs}, std::pair{refreshRunning, m_pollStartMs}}) {
            if (!running)
                continue;
            m_counters.lastPollMs = now - startMs;
            emit pollFinished(false, now - startMs);
        }
    }
    // The link reconnects by itself; connectionGaveUp when it stops.
}

void SitePoller::onGaveUp()
{
    if (m_stopped || m_releasing || paused() || m_phase == Phase::Done)
        return;
    noteError(Kind::ConnectFailed, Texts::GaveUp.arg(gatewayText()));
    setLinkUp(false, m_snapshot.lastError);
    if (m_mode == Mode::Once) {
        finishOnce(false);
        return;
    }
    scheduleRetry();
}

int SitePoller::firstRetryMs() const
{
    // FirstRetryMs, and up to as much again by the site's id: sites that lost their gateways together
    // do not all come back in the same second.
    return FirstRetryMs + int(qHash(m_site.id) % uint(FirstRetryMs));
}

void SitePoller::scheduleRetry()
{
    if (m_stopped || paused() || m_connecting || m_connected || m_retryTimer->isActive())
        return;
    m_retryTimer->start(m_retryDelayMs);
    m_retryDelayMs = qMin(LongestRetryMs, m_retryDelayMs * 2);
}

// ---------------------------------------------------------------- polls

void SitePoller::armNextPoll(qint64 dueMs)
{
    const qint64 now = m_link->clock().monotonicMs();
    m_nextDueMs = qMax(now, dueMs);
    m_pollTimer->start(int(m_nextDueMs - now));
}

void SitePoller::onPollDue()
{
    if (m_stopped || paused() || m_mode != Mode::Continuous)
        return;
    const qint64 intervalMs = qint64(m_site.intervalS) * 1000;
    if (m_refreshRunning) {
        // Not queued: the next poll starts at the next due time after this one ended.
        noteError(Kind::Overrun, QString());
        armNextPoll(m_nextDueMs + intervalMs);
        return;
    }
    if (!m_connected) {
        armNextPoll(m_nextDueMs + intervalMs);
        return;
    }
    if (m_phase == Phase::Bms) {
        // It runs as soon as the BMS read under way ends, before the next one (late: counted then).
        m_statusOwed = true;
        m_owedDueMs = m_nextDueMs;
        return;
    }
    startPoll(m_nextDueMs);
}

// A status poll that was due at `dueMs`: the next one is due an interval after that, on the same
// pace, or at the first such time still ahead when this one started more than an interval late.
void SitePoller::startPoll(qint64 dueMs)
{
    m_refreshRunning = true;
    m_gotMainInformation = false;
    m_configurationTaken = false;
    m_statusOwed = false;
    m_pollStartMs = m_link->clock().monotonicMs();
    if (m_mode == Mode::Continuous) {
        const qint64 intervalMs = qint64(m_site.intervalS) * 1000;
        qint64 nextMs = dueMs + intervalMs;
        if (nextMs <= m_pollStartMs)
            nextMs += ((m_pollStartMs - nextMs) / intervalMs + 1) * intervalMs;
        armNextPoll(nextMs);
        m_bmsDue = m_bmsDue || (m_site.bmsEvery > 0 && m_pollNumber % quint64(m_site.bmsEvery) == 0);
        if (m_roundRunning)
            ++m_bmsWaitPolls;
    }
    ++m_pollNumber;
    m_phase = Phase::Refresh;
    armHangGuard(RefreshHangMs);
    whenIdle([this, dueMs] {
        // Late behind a BMS read, or behind the link's hold of the Refresh before.
        if (m_mode == Mode::Continuous && m_link->clock().monotonicMs() - dueMs > IdleCheckMs)
            noteError(Kind::Overrun, QString());
        ++m_counters.polls;
        m_link->refresh();
    });
}

void SitePoller::whenIdle(std::function<void()> step)
{
    m_idleStep = std::move(step);
    tryIdleStep();
}

void SitePoller::tryIdleStep()
{
    if (!m_idleStep)
        return;
    if (!m_link->isIdle()) {
        if (!m_idleTimer->isActive())
            m_idleTimer->start(IdleCheckMs);
        return;
    }
    m_idleTimer->stop();
    const std::function<void()> step = std::move(m_idleStep);
    m_idleStep = nullptr;
    step();
}

// The live values are in the second main read: the status is taken now, not after the read-back.
// Until this poll's read-back comes, the settings of the last one stand (they change only with a
// write, a technician's, which takes the gateway from the poller): the document does not flip back
// and forth between the two every poll.
void SitePoller::onMainInformationTaken()
{
    if (m_phase != Phase::Refresh || m_idleStep)
        return;
    m_gotMainInformation = true;
    m_failedPolls = 0;
    SystemState state = m_record->state();
    if (state.serial() != m_snapshot.state.serial())
        m_lastConfiguration.clear(); // another system behind the gateway
    const bool settingsKnown =
        !m_lastConfiguration.isEmpty() && state.applyConfiguration(m_lastConfiguration);
    m_snapshot.state = state;
    m_snapshot.configurationRead = settingsKnown;
    m_snapshot.statusAtMs = m_link->clock().wallMs();
    m_snapshot.lastError.clear();
    ++m_counters.pollsOk;
    // The link up with its serial, now that the state holds it.
    setLinkUp(true, QString());
    emit statusRead();
}

void SitePoller::onConfigurationTaken(const QByteArray& reply)
{
    if (m_phase != Phase::Refresh || !m_gotMainInformation)
        return;
    m_configurationTaken = true;
    m_lastConfiguration = reply;
    finishRefresh();
}

// The Refresh ends with its read-back, or without it at the link's guard time (the settings of the
// main information standing): statusRead() again only when that changed the status.
void SitePoller::finishRefresh()
{
    const SystemState& state = m_record->state();
    if (state.mainInformation != m_snapshot.state.mainInformation ||
        m_configurationTaken != m_snapshot.configurationRead) {
        m_snapshot.state = state;
        m_snapshot.configurationRead = m_configurationTaken;
        emit statusRead();
    }
    afterRefresh(true);
}

void SitePoller::refreshFailed(const QString& kind, const QString& why)
{
    noteError(kind, why);
    if (++m_failedPolls >= FailedPollsForDown)
        setLinkUp(false, why);
    afterRefresh(false);
}

void SitePoller::afterRefresh(bool ok)
{
    m_hangTimer->stop();
    m_refreshRunning = false;
    m_phase = Phase::Idle;
    if (m_mode == Mode::Once) {
        if (!ok) {
            m_pollOk = false;
            finishOnce(false);
        } else if (m_once.bms) {
            beginBmsRound(m_pollStartMs, true);
            nextStep();
        } else {
            afterBms();
        }
        return;
    }
    // A failed Refresh leaves the BMS information to a poll that reads the state.
    if (ok && (m_bmsDue || m_bmsAsked) && !m_roundRunning) {
        beginBmsRound(m_pollStartMs, m_bmsAsked); // this poll ends with its round
    } else {
        const qint64 took = m_link->clock().monotonicMs() - m_pollStartMs;
        m_counters.lastPollMs = took;
        emit pollFinished(ok, took);
    }
    nextStep();
}

void SitePoller::beginBmsRound(qint64 pollStartMs, bool asked)
{
    m_bmsDue = false;
    m_bmsAsked = false;
    m_roundRunning = true;
    m_roundAsked = asked;
    // Until each BMS of the system was read once (a site just started), they are read back to back,
    // the status polls due meanwhile waiting behind them: the site's first publication is whole (its
    // devices, their cells) within a few polls. Once only: their readings stay across reconnections.
    m_roundWhole = false;
    for (int n = 1; n <= m_snapshot.state.bmsCount; ++n)
        m_roundWhole = m_roundWhole || !m_snapshot.bms.contains(n);
    m_roundOk = true;
    m_roundStartMs = pollStartMs;
    m_bmsModule = 1;
    m_bmsWaitPolls = 0;
}

// Whatever comes next once nothing runs: the end of a round whose last BMS was read, a status poll
// that came due meanwhile, else the next BMS read of the round if it fits the gap before the next
// status poll.
void SitePoller::nextStep()
{
    if (m_stopped || m_phase != Phase::Idle || m_refreshRunning || !m_connected)
        return;
    if (m_roundRunning && m_bmsModule > m_snapshot.state.bmsCount) {
        finishBmsRound(); // and nextStep() again
        return;
    }
    if (m_statusOwed && !m_roundWhole) {
        startPoll(m_owedDueMs);
        return;
    }
    if (!m_roundRunning)
        return;
    // Decided once the link is idle (a Refresh holds it until its guard time): the gap is what is
    // left of it then. A status poll due meanwhile takes the link first.
    whenIdle([this] {
        if (bmsReadFits())
            readBms();
        // Otherwise the BMS waits for the gap after the next status poll.
    });
}

// Whether the next BMS read starts now. A BMS whose read can never fit a gap (an interval shorter
// than a Refresh and its read: a five-module system's two passes at 10 s) is read anyway once it has
// waited a whole BMS cycle (bms_every status polls), so that nothing starves. That costs the status
// pace once a cycle for each such BMS: the status poll due during its read starts late by what the
// read overruns the gap (counted "overrun"), a change of the live values reaching the topics that much
// later; and a round of such BMS takes a cycle for each.
bool SitePoller::bmsReadFits() const
{
    if (m_mode == Mode::Once || m_roundAsked || m_roundWhole)
        return true;
    if (m_bmsWaitPolls >= qMax(1, m_site.bmsEvery))
        return true;
    const qint64 now = m_link->clock().monotonicMs();
    return now + expectedBmsReadMs(m_bmsModule) <= m_nextDueMs;
}

// How long a BMS read takes: as its last complete read took, else from the battery type on the link's
// own pacing (each pass a selector and its status wait, then the pages of the block: about 5 s).
qint64 SitePoller::expectedBmsReadMs(int module) const
{
    const auto measured = m_bmsReadMs.constFind(module);
    if (measured != m_bmsReadMs.cend())
        return measured.value();
    const qint64 passMs = Link::Timing::BmsStatusWaitMs + qint64(BmsData::Pages) * Link::Timing::PacingMs;
    return m_snapshot.state.needsSecondCellPass() ? 2 * passMs : passMs;
}

// On an idle link.
void SitePoller::readBms()
{
    m_phase = Phase::Bms;
    armHangGuard(BmsHangMs);
    m_bmsReading = true;
    m_bmsReadStartMs = m_link->clock().monotonicMs();
    m_link->readBmsInformation(m_bmsModule, m_snapshot.state.needsSecondCellPass());
}

void SitePoller::onBmsReadFinished(bool complete, const QString& why)
{
    m_bmsReading = false;
    m_hangTimer->stop();
    m_phase = Phase::Idle;
    if (complete) {
        m_bmsReadMs.insert(m_bmsModule, m_link->clock().monotonicMs() - m_bmsReadStartMs);
        emit bmsRead(m_bmsModule);
    } else {
        m_roundOk = false;
        noteError(Kind::BmsIncomplete, why);
    }
    ++m_bmsModule;
    m_bmsWaitPolls = 0;
    nextStep();
}

void SitePoller::finishBmsRound()
{
    m_roundRunning = false;
    m_roundAsked = false;
    m_roundWhole = false;
    m_bmsModule = 0;
    if (m_mode == Mode::Once) {
        m_pollOk = m_pollOk && m_roundOk;
        afterBms();
        return;
    }
    const qint64 took = m_link->clock().monotonicMs() - m_roundStartMs;
    m_counters.lastPollMs = took;
    emit pollFinished(m_roundOk, took);
    // readBmsNow() during the round: a whole round now, on the state read last.
    if (m_bmsAsked && m_connected && !m_stopped && !paused() && m_snapshot.hasStatus())
        beginBmsRound(m_link->clock().monotonicMs(), true);
    nextStep();
}

void SitePoller::afterBms()
{
    if (m_once.events > 0) {
        readEvents();
        return;
    }
    finishOnce(m_pollOk);
}

void SitePoller::readEvents()
{
    m_phase = Phase::History;
    const int perBlock = HistoryTexts::RecordsPerBlock;
    const int blocks = (m_once.events + perBlock - 1) / perBlock;
    armHangGuard(HistoryHangMs);
    whenIdle([this, blocks] { m_link->readHistory(0, blocks); });
}

void SitePoller::finishOnce(bool ok)
{
    if (m_phase == Phase::Done)
        return;
    abandonWork();
    m_phase = Phase::Done;
    release();
    if (m_pollStartMs >= 0)
        m_counters.lastPollMs = m_link->clock().monotonicMs() - m_pollStartMs;
    m_finishedOk = ok;
    emit finished(ok);
}

// Stops the poll under way and every timer of it; the link's exchange ends at once.
void SitePoller::abandonWork()
{
    m_pollTimer->stop();
    m_retryTimer->stop();
    m_idleTimer->stop();
    m_hangTimer->stop();
    m_idleStep = nullptr;
    m_refreshRunning = false;
    m_statusOwed = false;
    m_roundRunning = false;
    m_roundAsked = false;
    m_roundWhole = false;
    m_bmsReading = false;
    m_bmsModule = 0;
    if (m_phase != Phase::Done)
        m_phase = Phase::Idle;
    m_link->cancel();
}

void SitePoller::release()
{
    m_releasing = true;
    m_connecting = false;
    m_connected = false;
    // Also ends an attempt under way and the link's automatic reconnection.
    m_link->disconnectFromGateway();
    m_releasing = false;
}

void SitePoller::armHangGuard(int ms)
{
    m_hangTimer->start(ms);
}

void SitePoller::onHangGuard()
{
    if (m_stopped)
        return;
    switch (m_phase) {
    case Phase::Connecting:
        // Once only: the link's own bound should have ended the attempt long ago.
        m_connecting = false;
        noteError(Kind::ConnectFailed,
                  Texts::CannotConnect.arg(gatewayText(), Texts::NoConnectAnswer.arg(ConnectHangMs / 1000)));
        finishOnce(false);
        return;
    case Phase::Refresh:
        m_idleStep = nullptr;
        m_link->cancel();
        if (m_gotMainInformation)
            finishRefresh(); // the status was taken; only its read-back hung
        else
            refreshFailed(Kind::NoAnswer, Texts::NoAnswer);
        return;
    case Phase::Bms:
        m_idleStep = nullptr;
        m_link->cancel();
        onBmsReadFinished(
            false, Texts::BmsNotAnswered.arg(StatusTexts::BmsEntry.arg(m_bmsModule)).arg(BmsHangMs / 1000));
        return;
    case Phase::History:
        m_idleStep = nullptr;
        m_link->cancel();
        m_events = m_record->historyReads().current().rows.mid(0, m_once.events);
        m_snapshot.lastError = Texts::HistoryHang.arg(HistoryHangMs / 1000);
        finishOnce(m_pollOk);
        return;
    case Phase::Idle:
    case Phase::Done:
        return;
    }
}

void SitePoller::setLinkUp(bool up, const QString& why)
{
    if (m_snapshot.linkUp == up)
        return;
    // Up only with the serial of a whole main information.
    if (up && !m_record->state().valid)
        return;
    m_snapshot.linkUp = up;
    emit logLine(up ? Texts::LinkUp.arg(m_site.id, m_record->state().serial())
                    : Texts::LinkDown.arg(m_site.id, why));
    emit linkChanged(up);
}

void SitePoller::noteError(const QString& kind, const QString& why)
{
    ++m_counters.errors[kind];
    if (!why.isEmpty())
        m_snapshot.lastError = why;
}
