#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "core/link/linkio.h"
#include "core/link/linkstates.h"
#include "core/link/updatewatch.h"
#include "core/protocol/frame.h"
#include "core/update/firmwareimage.h"

class QTcpSocket;

// The gateway link: one TCP connection to the gateway, the reply reassembly, the request state, the
// reply and guard timers, the paged reads of the history and of the BMS information, and the firmware
// and parameter-table transfers. Front ends give commands and show what the signals report; nothing
// here knows a widget.
//
// Its decisions run against two seams (core/link/linkio.h): the clock that drives its timers and the
// connection it talks over. Made without them, it runs on QTimer and QTcpSocket; the simulation and
// the engine's tests give it a virtual clock and an in-process connection.
//
// The request states, intervals and busy modes are those of core/link/linkstates.h; docs/link-states.md
// has the table of what each state sends, accepts and does when its timer ticks.
class GatewayLink : public QObject
{
    Q_OBJECT

public:
    enum class Transfer
    {
        Firmware,
        Table
    };
    Q_ENUM(Transfer)
    // Where a transfer stands on its way (transferStage).
    enum class TransferStage
    {
        Started,         // the start frame was answered: the packets follow
        Sending,         // the first packet goes out
        AwaitingRestart, // a BMU that got the whole image did not confirm it: its restart is watched
    };
    Q_ENUM(TransferStage)
    // How a transfer ended (transferFinished). The front ends choose its words and colour.
    enum class TransferOutcome
    {
        Confirmed,         // the device holds the whole image or table (a BMU: runs the image's version)
        NoResponse,        // the start frame, the confirmation read or the restart check went unanswered
        PacketsUnanswered, // a packet was not answered after its resends
        Refused,           // the confirmation read says the image or table is not complete
        OldVersionRunning, // the BMU restarted but still runs another version than the image's
    };
    Q_ENUM(TransferOutcome)
    // The end of a transfer, with what its words need.
    struct TransferResult
    {
        Transfer transfer = Transfer::Firmware;
        Firmware::Target target = Firmware::Target::Bmu; // a firmware transfer's target
        TransferOutcome outcome = TransferOutcome::NoResponse;
        QString runningVersion;  // OldVersionRunning: what the BMU runs ("V3.12-B")
        QString expectedVersion; // OldVersionRunning: the image's version
        bool success() const { return outcome == TransferOutcome::Confirmed; }
    };

    // What a firmware transfer sends: the start frame (CRC included, Firmware::startFrame), the 128-byte
    // packets (Firmware::cutPackets) and the version the BMU runs once the image took (checked after its
    // restart).
    struct FirmwareJob
    {
        Firmware::Target target = Firmware::Target::Bmu;
        QByteArray startFrame;
        QByteArrayList packets;
        QString version;
    };

    explicit GatewayLink(QObject* parent = nullptr);
    // On the given clock and connection, which must outlive the link.
    GatewayLink(LinkTransport& transport, LinkClock& clock, QObject* parent = nullptr);
    ~GatewayLink() override;

    void setGateway(const QString& host, quint16 port);
    // Divides every interval the link starts (tests run the exchanges faster); 1 is real time.
    void setTimeDivisor(int divisor);
    // Another job (the firmware download) holds the link while this returns true: no request that
    // the link would send by itself goes out.
    void setReservationCheck(std::function<bool()> check) { m_reservationCheck = std::move(check); }

    // ---- commands
    // Connect as the user asks it: bounded by Timing::ConnectWaitMs, answered by connectAttemptFinished.
    void connectToGateway();
    // Release the gateway (it takes a single client): no automatic reconnection follows.
    void disconnectFromGateway();
    bool isConnected() const;
    // Both main-information reads, then the configuration read-back.
    void refresh();
    void readConfiguration();
    // The installation settings write: the six bytes of registers 0x0010..0x0012 (Registers::Settings), as
    // SystemInfo::buildSetupRequest makes them.
    void writeConfiguration(const QByteArray& settings);
    // BMS information of `module` (1-based; 0 for an empty list). `twoBlocks`: a five-module system
    // whose cells 129..160 come in a second block after a mode word.
    void readBmsInformation(int module, bool twoBlocks);
    // `blocks` history blocks of log `source` (0 the BMU, n module n).
    void readHistory(int source, int blocks);
    // Ends a history read between two blocks; the blocks read so far stay reported.
    void cancelHistory();
    void transferFirmware(const FirmwareJob& job);
    // The parameter table: start frame (CRC included, ParameterTable::startFrame) and packets.
    void transferTable(const QByteArray& startFrame, const QByteArrayList& packets);
    // Stops whatever exchange runs, at once: no more frames of it go out.
    void cancel();
    // Forgets what the link awaited after an earlier transfer (the restart check or the table
    // confirmation); a transfer still under way holds the link until its outcome.
    void stopWatching();
    // A download holds the buttons: the guard ticks in the download's busy mode and does nothing.
    void markDownloadBusy();

    // Whether a transfer is under way, from its start frame to its outcome (its confirmation and the
    // BMU's restart check included): nothing else may be sent then.
    bool transferRunning() const;
    // A transfer runs or another job holds the link.
    bool reserved() const;
    // Connected and nothing under way: no exchange holds the buttons, no reply is awaited, no history
    // read, transfer, download or after-transfer watch runs. A request started now would not cut into
    // anything.
    bool isIdle() const;
    // From a Read of the history log until historyFinished, also while its buttons are back between two
    // blocks and while the window handles a block or the progress.
    bool historyRunning() const { return m_historyRunning; }

    // ---- state, for views and tests
    Link::RequestState requestState() const { return m_requestState; }
    Link::BusyMode busyMode() const { return m_busyMode; }
    int readCount() const { return m_readCount; }
    int cellPass() const { return m_cellPass; }
    QByteArray pendingBytes() const { return m_infoBytes; } // the block being collected
    QByteArray lastReply() const { return m_rxFrame; }
    QByteArray lastMainInformation() const { return m_lastMainInfo; }
    LinkTimer* replyTimer() const { return m_replyTimer.get(); }
    LinkTimer* guardTimer() const { return m_guardTimer.get(); }
    // The Qt connection's socket; null on another transport.
    QTcpSocket* socket() const { return m_qtSocket; }
    LinkClock& clock() const { return *m_clock; }
    UpdateWatch& updateWatch() { return m_updateWatch; }
    int historySource() const { return m_historySource; }

signals:
    // ---- connection
    void connectAttemptFinished(bool connected); // the answer to connectToGateway()
    void connectionChanged(bool connected);
    void connectionGaveUp(); // three automatic reconnections failed
    // ---- the buttons: taken when an exchange starts, given back when it ends (also when unchanged)
    void busyChanged(bool busy);
    // The guard time of a Refresh (BusyMode::Refresh) or BMS read (BusyMode::BmsInfo) ended without any
    // answer.
    void noAnswer(Link::BusyMode busyMode);
    // ---- main information and configuration
    void refreshStarted();
    void mainInformation(const QByteArray& block); // the 81-byte block, both reads complete
    // A Refresh that was answered but did not bring the whole block: a part lost, damaged or late past
    // the guard time (`exceptionCode` 0), or refused by the BMU (its exception code).
    void mainInformationIncomplete(quint8 exceptionCode);
    void configurationReply(const QByteArray& frame); // a frame while the read-back is awaited
    void configurationWritten(const QByteArray& echo);
    void configurationRefused(quint8 exceptionCode, const QByteArray& frame);
    void configurationUnanswered();
    // ---- history
    void historyBlock(const QByteArray& block, int source);
    void historyProgress(int blocksDone, int blocksTotal);
    void historyStopped(int block, int blocksTotal); // a block could not be read whole: the read ends
    void historySourceEmpty(int source);
    void historyFinished(int blocksRead, int blocksTotal); // the read ended, for whatever reason
    // ---- BMS information
    void bmsBlock(const QByteArray& block, int module, int round); // round 1: the second block
    void bmsSecondRoundFailed(int module);
    // The first round's status never read ready after its polls (`noSuchModule` false), or the BMU says
    // it has no such module (88 02).
    void bmsNotReady(int module, bool noSuchModule);
    // A block's pages were not all answered (`pagesAnswered` of 4) and the read ended without it.
    void bmsBlockIncomplete(int module, int round, int pagesAnswered);
    void bmsReadFinished(bool complete); // every block of the read was reported, or the read ended
    // ---- transfers
    void transferProgress(GatewayLink::Transfer transfer, int packet, int packets);
    void transferStage(GatewayLink::Transfer transfer, GatewayLink::TransferStage stage);
    // The BMU restart check began: the status as it stands is what each check shows again.
    void restartWatchStarted();
    void restartChecked(const QString& runningVersion);
    // The end of a transfer: once for each transfer started, unless cancel() stopped it.
    void transferFinished(const GatewayLink::TransferResult& result);
    // ---- the record of the link
    void frameSent(const QByteArray& frame, qint64 msecsSinceEpoch);
    void frameReceived(const QByteArray& frame, qint64 msecsSinceEpoch);
    void linkEvent(Link::Event kind, const QString& detail);

private:
    void setUp();
    int ms(int interval) const;
    void startReply(int interval);
    void startGuard(int interval);
    void setBusy(bool busy);
    bool sendRequest(Link::RequestState state, const QByteArray& frame);
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError();
    void finishConnectAttempt(bool connected);
    void scheduleReconnect();
    void reconnectAttemptFailed();
    void onBytesReceived(const QByteArray& bytes);
    void dispatchReply();
    void onReplyTimer();
    void onGuardTimer();
    // The request in flight (or `what` the link stopped waiting for) got no answer in time: one
    // Timeout event for it, naming it.
    void reportUnanswered(const QString& what);
    void readMainInfo();
    void handleMainInfo();
    void giveUpRefresh();
    void handleConfigWrite();
    // History.
    void requestHistoryBlock();
    // The block being read ends with its selector never seen taken: the selector's echo is reported
    // unanswered, once.
    void reportSelectorUnanswered(const QString& selector);
    void expectSelectorEcho(const QByteArray& request);
    void noteSelectorEcho(const QByteArray& frame, bool answersInFlight);
    bool repeatsLastTaken() const;
    void noteTaken();
    bool appendHistoryChunk();
    void handleHistoryData();
    void historyStatusTick();
    void historyProgressStep();
    void stopHistoryRead();
    void stopHistoryReadEmptySource();
    void finishHistoryRead(int blocksRead);
    // BMS information.
    void requestBmsInfo();
    void handleBmsInfoData();
    void bmsPageTick();
    void endIncompleteBmsBlock();
    void requestSecondCellBlock();
    void handleBmsModeEcho();
    void failCellSecondRound();
    void endBmsReadNotReady(bool noSuchModule);
    void finishBmsRead(bool complete);
    // Transfers.
    void sendTransferFrame(Link::RequestState state, const QByteArray& frame);
    bool takeTransferAnswer();
    void tickStartFrame();
    void sendPacket();
    QString packetName() const; // "firmware packet 3": the packet in flight, as its Timeout names it
    void firmwarePacketStep();
    void tablePacketStep();
    void handleFirmwareConfirm();
    void firmwareConfirmTick();
    void handleTableConfirm();
    void startUpdateWatch(UpdateWatch::Kind kind);
    void updateWatchTick();
    void checkRestartedVersion(const QByteArray& mainInfo);
    void finishRestartCheck(bool updated);
    void finishTransfer(TransferOutcome outcome);

    std::unique_ptr<LinkTransport> m_ownTransport; // the Qt adapters, when none were given
    std::unique_ptr<LinkClock> m_ownClock;
    LinkTransport* m_transport = nullptr;
    LinkClock* m_clock = nullptr;
    QTcpSocket* m_qtSocket = nullptr;
    std::unique_ptr<LinkTimer> m_replyTimer;
    std::unique_ptr<LinkTimer> m_guardTimer;
    std::unique_ptr<LinkTimer> m_readBackTimer; // bounds the wait for the settings read-back
    QString m_host;
    quint16 m_port = 0;
    int m_timeDivisor = 1;
    std::function<bool()> m_reservationCheck;

    ReplyAssembler m_assembler;
    bool m_bytesSinceTick = false; // bytes arrived since the reply timer last fired
    Link::RequestState m_requestState = Link::RequestState::Idle;
    Link::BusyMode m_busyMode = Link::BusyMode::Idle;
    int m_readCount = 0;    // pages or chunks of the block asked for
    int m_lateTicks = 0;    // ticks waited after the last of them
    QByteArray m_rxFrame;   // the reply being dispatched
    QByteArray m_infoBytes; // the block being collected
    QByteArray m_lastMainInfo;
    QByteArray m_requestInFlight;        // the frame last sent: a reply is checked against it
    bool m_answered = false;             // a reply answered the Refresh or BMS read under way
    bool m_inFlightAnswered = false;     // a reply answered the request in flight
    bool m_firstReadAnswered = false;    // the Refresh's first main-information read was answered
    QByteArray m_selectorEcho;           // the echo the history or BMS selector in flight is answered with
    bool m_selectorTaken = false;        // that echo came: the BMU gathers the block asked for
    QHash<QByteArray, int> m_echoesOwed; // selector echoes still to come, by their bytes
    quint8 m_mainInfoRefusal = 0;        // the exception code a main-information read was refused with
    bool m_refreshRunning = false;       // from a Refresh until its outcome
    bool m_bmsReadRunning = false;       // from a BMS Read until bmsReadFinished
    bool m_writeRunning = false;         // from a settings write until its outcome
    bool m_busy = false;                 // the buttons are taken (the last busyChanged)
    // A settings write went unanswered: until then its answer may still come, ahead of the next one's.
    qint64 m_staleWriteAnswerUntil = -1;

    // Connection.
    std::unique_ptr<LinkTimer> m_connectWait; // bounds a connection attempt the user started
    bool m_connectPending = false;
    bool m_userDisconnected = false;             // no automatic reconnection after the user's own Disconnect
    std::unique_ptr<LinkTimer> m_reconnectTimer; // the pause before the next attempt, then its bound
    bool m_reconnecting = false;
    int m_reconnectFailures = 0;
    bool m_linkWorked = false;
    qint64 m_connectedAt = -1; // monotonic ms of the connection; -1 when none is open

    // History.
    int m_historySource = 0;
    int m_historyBlocksTotal = 0;
    int m_historyBlocksLeft = 0;
    int m_historyPolls = 0;
    int m_historyChunks = 0;
    bool m_historyCancelled = false;
    bool m_historyRunning = false;

    // BMS information.
    int m_cellPass = 0;
    bool m_twoBlocks = false;
    int m_cellPassModule = 0;
    bool m_secondRoundPolled = false;
    int m_bmsStatusPolls = 0; // first-round status reads of the read under way
    int m_modeWordTries = 0;
    bool m_bmsModeUnsure = false;
    bool m_discardNextBlock = false;
    int m_pagesTaken = 0;      // page replies taken into the block being collected
    QByteArray m_lastTaken;    // the page or chunk reply taken last into the block being collected
    int m_readsAtLastTake = 0; // reads sent when it was taken

    // Transfers.
    Transfer m_transfer = Transfer::Firmware;
    bool m_transferHolding = false; // from the start frame until the outcome is reported
    bool m_watchRefresh = false;    // the restart check reads the main information itself
    FirmwareJob m_firmware;
    QByteArray m_tableStartFrame;
    QByteArrayList m_tablePackets;
    int m_retryCount = 0;
    int m_packetIndex = 0;
    QByteArray m_transferAwaited; // unit, function, register and count of the frame in flight
    UpdateWatch m_updateWatch;
    std::unique_ptr<LinkTimer> m_updateWatchTimer;
};

Q_DECLARE_METATYPE(GatewayLink::TransferResult)
