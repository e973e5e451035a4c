#pragma once

// One battery site polled on the gateway link, without a window and without blocking: every step is
// an answer to one of the link's signals or to a timer of the link's clock, so that any number of
// sites share one event loop (veyra-cli serve) and a simulation drives a hundred of them on one
// virtual clock. A site that is down, slow or hostile costs the others nothing.
//
// Continuous (serve): connect; every interval a status poll (a Refresh), and on every bms_every-th poll
// (the first included) the BMS information of each BMS after it; reconnect with a growing pause when
// the gateway is gone; pause for a while on request (the gateway takes one client: a technician's
// window). The status is taken, and statusRead() reported, as soon as the whole main information is in
// (the configuration read-back that follows reports it again only when it changes the settings). The
// BMS of a poll are read one at a time in the gaps between status polls, so that the status keeps its
// pace: a BMS read starts only when it is expected to end before the next status poll is due, and a
// status poll that comes due while one is read runs as soon as it ends, before the next BMS. Only the
// first round (no reading of some BMS yet) is read back to back, the status polls waiting behind it.
// Once (fleet): connect, one Refresh, the BMS information when asked (and the newest events of the
// BMU's log for a report), release the gateway, finished().

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "core/fleet/sitesfile.h"
#include "core/fleet/sitesnapshot.h"
#include "core/history/records.h"

class GatewayLink;
class LinkClock;
class LinkLog;
class LinkTimer;
class LinkTransport;
class SessionRecord;

class SitePoller : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        Continuous,
        Once,
    };
    // What a one-time read takes in besides the Refresh.
    struct OnceOptions
    {
        bool bms = true;
        int events = 0; // the newest records of the BMU's own log (a service report); 0: none
    };
    // What the metrics count, since the poller was made.
    struct Counters
    {
        quint64 framesSent = 0;
        quint64 framesReceived = 0;
        quint64 polls = 0;    // Refreshes started (status polls)
        quint64 pollsOk = 0;  // Refreshes that brought the whole main information
        quint64 connects = 0; // connections opened
        // By kind: "no_answer", "incomplete", "refused", "bms_incomplete", "connect_failed",
        // "connection_lost", "overrun" (a status poll that started late: behind a BMS read or the
        // link's hold of the Refresh before it, or due while that Refresh still ran, which puts it
        // off to the next due time).
        QMap<QString, quint64> errors;
        // How long the last finished poll took, ms: its Refresh, and for a poll with BMS information
        // until its last BMS read ended (the status polls between them included).
        qint64 lastPollMs = -1;
    };

    // Backoff after a failed connection or a gateway that gave up: FirstRetryMs, doubled each time up
    // to LongestRetryMs; a site's id spreads the retries of many sites apart.
    static constexpr int FirstRetryMs = 5000;
    static constexpr int LongestRetryMs = 300000;
    // Polls in a row without the whole main information before the link counts as down.
    static constexpr int FailedPollsForDown = 2;
    static constexpr int MaxPauseMinutes = 24 * 60;

    // On the Qt adapters (QTimer, QTcpSocket).
    SitePoller(const SiteConfig& site, Mode mode, QObject* parent = nullptr);
    // On the given connection and clock, which must outlive the poller.
    SitePoller(const SiteConfig& site, Mode mode, LinkTransport& transport, LinkClock& clock,
               QObject* parent = nullptr);
    ~SitePoller() override;

    const SiteConfig& site() const { return m_site; }
    void setOnceOptions(const OnceOptions& options) { m_once = options; }

    // Starts polling (Continuous) or the one-time read (Once).
    void start();
    // Releases the gateway and stops every timer; nothing more is reported.
    void stop();

    // ---- commands (MQTT, the control socket)
    // A Refresh now, unless one runs (after the BMS read under way if one runs).
    void pollNow();
    // The BMS information of every BMS now, one after the other without waiting for gaps, after the
    // Refresh under way if one runs; during a round of BMS reads, the rest of it at once, and a whole
    // round after it when it had read a BMS already.
    void readBmsNow();
    // Releases the gateway for `minutes` (1..MaxPauseMinutes) and resumes by itself; 0 resumes now.
    void pause(int minutes);

    bool paused() const;
    qint64 pausedUntilMs() const { return m_pausedUntilMs; } // wall time; -1 when not paused
    bool linkUp() const { return m_snapshot.linkUp; }
    const SiteSnapshot& snapshot() const { return m_snapshot; }
    const Counters& counters() const { return m_counters; }
    // The newest events of the BMU's log (Once, OnceOptions::events).
    const QList<HistoryRow>& events() const { return m_events; }
    // Once: the read ended; `ok` the Refresh came (and the BMS information when asked).
    bool finishedOk() const { return m_finishedOk; }

    // Once with OnceOptions::events: the link's record from the connect on (frames, events, counters), as
    // the service report takes it; null otherwise.
    const LinkLog* linkLog() const { return m_linkLog.get(); }

    GatewayLink& link() { return *m_link; }
    SessionRecord& record() { return *m_record; }

signals:
    void linkChanged(bool up);
    // snapshot().state holds a new main information, or the settings of its read-back changed it.
    void statusRead();
    void bmsRead(int index); // snapshot().bms[index] holds a new read
    // A poll ended: a status poll with its Refresh, a poll with BMS information (or a readBmsNow()
    // alone) with its last BMS read; `ok` every read of it came whole. Polls can overlap: the status
    // polls between the BMS reads of an earlier poll finish on their own.
    void pollFinished(bool ok, qint64 durationMs);
    void pausedChanged(bool paused);
    void finished(bool ok); // Once: the read ended and the gateway is released
    // One line per event, for the daemon's log ("garage: link down: ..."), never a secret.
    void logLine(const QString& line);

private:
    // What the link does for the poller; a Once read is Refresh, then Bms, then History.
    enum class Phase
    {
        Idle,       // connected and waiting (for the next status poll or a gap), or not connected
        Connecting, // an attempt of its own runs
        Refresh,
        Bms, // one BMS read (or waiting for the link to be idle to start it)
        History,
        Done, // Once: finished() was reported; or stopped
    };

    std::unique_ptr<LinkTimer> timer(std::function<void()> timeout);
    void listenToLink();
    void connectNow();
    void onConnectAttemptFinished(bool connected);
    void onConnectionChanged(bool connected);
    void onGaveUp();
    void scheduleRetry();
    int firstRetryMs() const;
    void armNextPoll(qint64 dueMs);
    void onPollDue();
    void startPoll(qint64 dueMs);
    void whenIdle(std::function<void()> step);
    void tryIdleStep();
    void onMainInformationTaken();
    void onConfigurationTaken(const QByteArray& reply);
    void finishRefresh();
    void refreshFailed(const QString& kind, const QString& why);
    void afterRefresh(bool ok);
    void beginBmsRound(qint64 pollStartMs, bool asked);
    void nextStep();
    bool bmsReadFits() const;
    qint64 expectedBmsReadMs(int module) const;
    void readBms();
    void onBmsReadFinished(bool complete, const QString& why);
    void finishBmsRound();
    void afterBms();
    void readEvents();
    void finishOnce(bool ok);
    void abandonWork();
    void release();
    void resume();
    void armHangGuard(int ms);
    void onHangGuard();
    void setLinkUp(bool up, const QString& why);
    void noteError(const QString& kind, const QString& why);
    QString gatewayText() const;

    SiteConfig m_site;
    Mode m_mode;
    OnceOptions m_once;
    GatewayLink* m_link = nullptr;
    SessionRecord* m_record = nullptr;
    SiteSnapshot m_snapshot;
    Counters m_counters;
    QList<HistoryRow> m_events;
    std::unique_ptr<LinkLog> m_linkLog;
    qint64 m_pausedUntilMs = -1;
    bool m_finishedOk = false;

    std::unique_ptr<LinkTimer> m_pollTimer;  // the next poll is due
    std::unique_ptr<LinkTimer> m_retryTimer; // the next connection attempt of its own
    std::unique_ptr<LinkTimer> m_pauseTimer; // the pause ends
    std::unique_ptr<LinkTimer> m_idleTimer;  // looks again whether the link is idle for the next step
    std::unique_ptr<LinkTimer> m_hangTimer;  // bounds the step under way
    std::function<void()> m_idleStep;        // what starts once the link is idle
    Phase m_phase = Phase::Idle;
    bool m_started = false;
    bool m_stopped = false;
    bool m_releasing = false;  // the poller itself lets the gateway go: no loss to report
    bool m_connecting = false; // an attempt of its own runs (not the link's automatic ones)
    bool m_connected = false;
    QString m_connectFailure; // what the last failed attempt said
    int m_retryDelayMs = 0;   // the next backoff pause; 0: the first
    // The status poll under way.
    bool m_refreshRunning = false;
    bool m_pollOk = true; // Once: every read so far came whole
    bool m_gotMainInformation = false;
    bool m_configurationTaken = false;
    QByteArray m_lastConfiguration; // the last read-back of this system's settings
    qint64 m_pollStartMs = -1;      // monotonic, of the Refresh under way or the last one
    qint64 m_nextDueMs = -1;        // monotonic, of the next status poll
    bool m_statusOwed = false;      // a status poll came due while a BMS was read: it runs next
    qint64 m_owedDueMs = -1;        // when it was due
    quint64 m_pollNumber = 0;       // Refreshes started, for bms_every
    bool m_bmsDue = false;          // the next whole Refresh begins a round of BMS reads
    bool m_bmsAsked = false;        // readBmsNow(): the same, its BMS read at once
    // The round of BMS reads under way, of one poll.
    bool m_roundRunning = false;
    bool m_roundAsked = false; // readBmsNow(): each BMS at once, without waiting for a gap
    bool m_roundWhole = false; // a BMS was never read: all back to back, the status polls after them
    bool m_roundOk = true;
    qint64 m_roundStartMs = -1; // monotonic, the start of the poll it belongs to
    int m_bmsModule = 0;        // the BMS being read or next (1-based); 0: none
    int m_bmsWaitPolls = 0;     // status polls started since that BMS was next
    bool m_bmsReading = false;  // its read was started and has not ended
    qint64 m_bmsReadStartMs = -1;
    QHash<int, qint64> m_bmsReadMs; // by BMS, how long its last complete read took
    int m_failedPolls = 0;          // in a row, without the whole main information
};
