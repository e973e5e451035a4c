#include "gatewaysession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/trace.h"
#include "core/link/linkevents.h"
#include "core/session/sessionrecord.h"
#include "core/status/statustexts.h"

namespace {

// The link's events as the trace names them.
QDateTime timeOf(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
}

} // namespace

GatewaySession::GatewaySession(const AppSettings& settings, bool trace, QObject* parent)
    : QObject(parent), m_settings(settings)
{
    m_link = new GatewayLink(this);
    m_link->setGateway(settings.gatewayHost, settings.gatewayPort);
    m_record = new SessionRecord(*m_link, this);

    m_bound = new QTimer(this);
    m_bound->setSingleShot(true);
    connect(m_bound, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        wake();
    });

    if (trace) {
        m_trace = std::make_unique<TraceWriter>(standardError());
        connect(m_link, &GatewayLink::frameSent, this,
                [this](const QByteArray& frame, qint64 at) { m_trace->frame(timeOf(at), true, frame); });
        connect(m_link, &GatewayLink::frameReceived, this,
                [this](const QByteArray& frame, qint64 at) { m_trace->frame(timeOf(at), false, frame); });
        connect(m_link, &GatewayLink::linkEvent, this, [this](Link::Event kind, const QString& detail) {
            m_trace->event(detail.isEmpty() ? Link::eventName(kind)
                                            : Link::eventName(kind) + QStringLiteral(": ") + detail);
        });
    }

    connect(m_link, &GatewayLink::connectionChanged, this, [this](bool connected) {
        if (connected) {
            m_connected = true;
        } else if (m_connected && !m_released) {
            m_lost = true;
        }
        wake();
    });
    connect(m_link, &GatewayLink::connectionGaveUp, this, [this] {
        if (!m_released) {
            m_lost = true;
            m_gaveUp = true;
        }
        wake();
    });
    connect(m_link, &GatewayLink::noAnswer, this, [this] {
        m_noAnswer = true;
        wake();
    });
    connect(m_link, &GatewayLink::mainInformationIncomplete, this, [this](quint8 exceptionCode) {
        m_mainInfoFailure = StatusTexts::mainInfoFailure(exceptionCode);
        wake();
    });
    connect(m_link, &GatewayLink::mainInformation, this, [this](const QByteArray& block) {
        m_mainInformation = block;
        wake();
    });
    connect(m_link, &GatewayLink::configurationReply, this, [this](const QByteArray& frame) {
        // Only a read-back that fits the main information counts; a doubled or stray frame in its place
        // does not end the wait.
        m_configurationSeen = true;
        if (!m_mainInformation.isEmpty() && m_configurationReply.isEmpty() &&
            SystemState::fromMainInformation(m_mainInformation).applyConfiguration(frame))
            m_configurationReply = frame;
        wake();
    });

    // Every other report of the link may be what a command waits for.
    const auto wakeUp = [this] { wake(); };
    connect(m_link, &GatewayLink::connectAttemptFinished, this, wakeUp);
    connect(m_link, &GatewayLink::configurationWritten, this, wakeUp);
    connect(m_link, &GatewayLink::configurationRefused, this, wakeUp);
    connect(m_link, &GatewayLink::configurationUnanswered, this, wakeUp);
    connect(m_link, &GatewayLink::historyBlock, this, wakeUp);
    connect(m_link, &GatewayLink::historyProgress, this, wakeUp);
    connect(m_link, &GatewayLink::historyStopped, this, wakeUp);
    connect(m_link, &GatewayLink::historySourceEmpty, this, wakeUp);
    connect(m_link, &GatewayLink::historyFinished, this, wakeUp);
    connect(m_link, &GatewayLink::bmsBlock, this, wakeUp);
    connect(m_link, &GatewayLink::bmsSecondRoundFailed, this, wakeUp);
    connect(m_link, &GatewayLink::bmsReadFinished, this, wakeUp);
    connect(m_link, &GatewayLink::transferProgress, this, wakeUp);
    connect(m_link, &GatewayLink::transferStage, this, wakeUp);
    connect(m_link, &GatewayLink::restartWatchStarted, this, wakeUp);
    connect(m_link, &GatewayLink::restartChecked, this, wakeUp);
    connect(m_link, &GatewayLink::transferFinished, this, wakeUp);

    if (auto* watcher = QCoreApplication::instance()->findChild<InterruptWatcher*>()) {
        connect(watcher, &InterruptWatcher::interrupted, this, [this] {
            m_interrupted = true;
            wake();
        });
    }
}

GatewaySession::~GatewaySession()
{
    disconnect();
}

QString GatewaySession::gatewayText() const
{
    return QStringLiteral("%1:%2").arg(m_settings.gatewayHost).arg(m_settings.gatewayPort);
}

bool GatewaySession::connectToGateway(QString* error)
{
    bool finished = false;
    bool connected = false;
    QString reason;
    const QMetaObject::Connection answer =
        connect(m_link, &GatewayLink::connectAttemptFinished, this, [&](bool ok) {
            finished = true;
            connected = ok;
        });
    const QMetaObject::Connection failure =
        connect(m_link, &GatewayLink::linkEvent, this, [&](Link::Event kind, const QString& detail) {
            if (kind == Link::Event::ConnectFailed)
                reason = detail;
        });
    m_link->connectToGateway();
    // The link bounds the attempt itself (Link::Timing::ConnectWaitMs); this bound is only a guard.
    const Wait wait = waitFor([&] { return finished; }, 4 * Link::Timing::ConnectWaitMs);
    QObject::disconnect(answer);
    QObject::disconnect(failure);
    if (connected)
        return true;
    if (wait == Wait::Interrupted) {
        *error = QStringLiteral("interrupted while connecting to %1").arg(gatewayText());
        return false;
    }
    *error = reason.isEmpty() ? QStringLiteral("cannot connect to %1: no answer within %2 s")
                                    .arg(gatewayText())
                                    .arg(Link::Timing::ConnectWaitMs / 1000)
                              : QStringLiteral("cannot connect to %1: %2").arg(gatewayText(), reason);
    return false;
}

void GatewaySession::disconnect()
{
    if (m_released)
        return;
    m_released = true;
    m_link->cancel();
    if (m_connected)
        m_link->disconnectFromGateway();
}

void GatewaySession::wake()
{
    if (m_loop)
        m_loop->quit();
}

void GatewaySession::progress()
{
    if (m_bound->isActive())
        m_bound->start(m_waitMs);
}

GatewaySession::Wait GatewaySession::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    m_timedOut = false;
    m_waitMs = timeoutMs;
    m_bound->start(timeoutMs);
    Wait result = Wait::TimedOut;
    for (;;) {
        if (done()) {
            result = Wait::Done;
            break;
        }
        if (m_lost) {
            result = Wait::ConnectionLost;
            break;
        }
        if (m_interrupted) {
            result = Wait::Interrupted;
            break;
        }
        if (m_timedOut)
            break;
        QEventLoop loop;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    m_bound->stop();
    return result;
}

GatewaySession::Refresh GatewaySession::refresh()
{
    m_mainInformation.clear();
    m_configurationReply.clear();
    m_configurationSeen = false;
    m_noAnswer = false;
    m_mainInfoFailure.clear();
    Refresh result;
    m_link->refresh();
    // Both main reads, or the link's word that they did not bring the whole block or that nothing
    // answered.
    result.wait =
        waitFor([this] { return !m_mainInformation.isEmpty() || !m_mainInfoFailure.isEmpty() || m_noAnswer; },
                RefreshWaitMs);
    if (result.wait == Wait::Done && m_mainInformation.isEmpty() && m_mainInfoFailure.isEmpty())
        result.wait = Wait::TimedOut; // the link's guard time passed without any answer
    result.failure = m_mainInfoFailure;
    if (result.wait != Wait::Done || m_mainInformation.isEmpty())
        return result;
    result.wait = waitFor([this] { return !m_configurationReply.isEmpty(); }, ConfigurationWaitMs);
    result.state = SystemState::fromMainInformation(m_mainInformation);
    if (result.wait == Wait::TimedOut) {
        result.wait = Wait::Done; // the settings of the main information stand
    } else if (result.wait == Wait::Done) {
        result.configurationRead = result.state.applyConfiguration(m_configurationReply);
    }
    return result;
}

QString GatewaySession::refreshFailure(const Refresh& refresh) const
{
    if (refresh.ok())
        return QString();
    if (refresh.wait == Wait::Done)
        return QStringLiteral("refresh: %1")
            .arg(refresh.failure.isEmpty() ? StatusTexts::MainInfoIncomplete : refresh.failure);
    return waitText(refresh.wait, QStringLiteral("refresh"));
}

QString GatewaySession::waitText(Wait wait, const QString& what) const
{
    switch (wait) {
    case Wait::Done:
        break;
    case Wait::TimedOut:
        return QStringLiteral("%1: no answer").arg(what);
    case Wait::ConnectionLost:
        return QStringLiteral("%1: the connection to %2 was lost").arg(what, gatewayText());
    case Wait::Interrupted:
        return QStringLiteral("%1: interrupted").arg(what);
    }
    return QString();
}
