#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "core/link/gatewaylink.h"
#include "core/platform/settings.h"
#include "core/status/systemstate.h"

class QTimer;

class QEventLoop;
class SessionRecord;
class InterruptWatcher;
class TraceWriter;

// One connection of veyra-cli to the gateway: the window's GatewayLink, driven from a command that
// waits for its signals. Every wait is bounded; a wait also ends when the connection is lost or the
// user presses Ctrl-C, and says which of these ended it.
class GatewaySession : public QObject
{
    Q_OBJECT

public:
    // Why a wait ended.
    enum class Wait
    {
        Done,           // the condition holds
        TimedOut,       // the bound passed first
        ConnectionLost, // the gateway closed the connection, or reconnecting gave up
        Interrupted,    // Ctrl-C (or SIGTERM) since the last clearInterrupt()
    };

    // The outcome of one Refresh: both main-information reads and the configuration read-back.
    struct Refresh
    {
        Wait wait = Wait::TimedOut;
        SystemState state;              // valid once the main information arrived
        QString failure;                // the link's words when the block did not come whole
        bool configurationRead = false; // the read-back arrived and was applied to `state`
        bool ok() const { return wait == Wait::Done && state.valid; }
    };
    // Why a refresh gave no state: empty for one that did.
    QString refreshFailure(const Refresh& refresh) const;

    // How long a command waits, in milliseconds: hang guards far beyond what the link itself takes.
    static constexpr int RefreshWaitMs = 10000;
    // After the main information: the configuration read-back (the link's guard is 3 s).
    static constexpr int ConfigurationWaitMs = 3000;
    static constexpr int OperationWaitMs = 90000; // without any sign of progress

    // `trace`: every frame and link event on `traceDevice` (--trace).
    GatewaySession(const AppSettings& settings, bool trace, QObject* parent = nullptr);
    ~GatewaySession() override;

    GatewayLink& link() { return *m_link; }
    // What this session read, collected from the link.
    SessionRecord& record() { return *m_record; }
    QString gatewayText() const; // "host:port"

    // Connects, bounded by the link's own connection wait. False with the reason in `error`.
    bool connectToGateway(QString* error);
    // Releases the gateway (it takes a single client); a loss after this is no loss.
    void disconnect();

    // Runs the event loop until `done()` holds, `timeoutMs` pass, the connection is lost or Ctrl-C
    // comes. `done` is checked after each signal of the link; progress() restarts the bound.
    Wait waitFor(const std::function<bool()>& done, int timeoutMs);
    // Restarts the bound of the wait under way (a block, a packet arrived).
    void progress();

    // Refresh and wait for its outcome.
    Refresh refresh();

    bool interrupted() const { return m_interrupted; }
    void clearInterrupt() { m_interrupted = false; }
    bool connectionLost() const { return m_lost; }
    // The link stopped reconnecting by itself after a loss (its reconnections failed).
    bool gaveUp() const { return m_gaveUp; }
    // A loss was handled (the link reconnects by itself): the next wait runs again.
    void clearLost() { m_lost = false; }
    // The refresh or BMS read under way got no answer at all within the link's guard time.
    bool noAnswer() const { return m_noAnswer; }
    void clearNoAnswer() { m_noAnswer = false; }

    // The usual texts of a wait that did not end in Done.
    QString waitText(Wait wait, const QString& what) const;

private:
    void wake();

    AppSettings m_settings;
    GatewayLink* m_link = nullptr;
    SessionRecord* m_record = nullptr; // fed by m_link before any of the session's own connections
    std::unique_ptr<TraceWriter> m_trace;
    QEventLoop* m_loop = nullptr;
    int m_waitMs = 0;
    QTimer* m_bound = nullptr;
    bool m_timedOut = false;
    bool m_connected = false;
    bool m_released = false;
    bool m_lost = false;
    bool m_gaveUp = false;
    bool m_interrupted = false;
    bool m_noAnswer = false;
    QString m_mainInfoFailure; // the link's words for a Refresh that did not bring the whole block
    // The refresh under way.
    QByteArray m_mainInformation;
    QByteArray m_configurationReply;
    bool m_configurationSeen = false;
};
