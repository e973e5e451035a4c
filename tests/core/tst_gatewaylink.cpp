// The gateway link on its own, without a window, on a virtual clock against a small test BMU: every
// exchange as a table of (command, how the BMU answers) → (frames sent, state it ends in, what it
// reports); then the link's record of frames and faults, connection attempts and reconnection.
//
// Time moves only when a test runs the clock: the link's pacing, guard and give-up times pass in
// microseconds, on its real intervals, and every run is the same run whatever the machine's load. The
// same exchanges over real sockets (replies in pieces, a lost connection taken up again) are in
// tst_link.

#include <QtTest>

#include <QSignalSpy>

#include "core/link/gatewaylink.h"
#include "core/link/linkevents.h"
#include "core/link/simulatedlink.h"
#include "core/update/transferwords.h"
#include "core/update/updatetexts.h"
#include "support/requesttexts.h"
#include "support/virtualgateway.h"

namespace {

// A hang guard in virtual time, not an expected duration: the longest exchange here takes some tens
// of virtual seconds, and running the clock on costs next to nothing.
constexpr qint64 GuardMs = 10 * 60 * 1000;
// Longer than any late reply, retry or give-up time of one exchange: once it has passed, nothing more
// comes of the exchange.
constexpr qint64 QuietMs = 60 * 1000;

quint16 word(const QByteArray& frame, int at)
{
    return quint16(quint8(frame.at(at)) << 8 | quint8(frame.at(at + 1)));
}

// A small BMU: it echoes every write, answers reads by register, serves status words and data windows.
// `quirks` changes one answer, as named in the tables below.
struct Bmu
{
    // Data-window replies on a slow link: later than the next read's pacing tick, in order all the same.
    static constexpr int SlowDataMs = Link::Timing::PacingMs + 100;
    // A second main-information reply held back past the Refresh's guard time.
    static constexpr int LateSecondReadMs = Link::Timing::RefreshGuardMs + 1000;
    // The first selector's echo, late past the first status poll and the buttons' return.
    static constexpr int LateBmsEchoMs = Link::Timing::BmsStatusWaitMs + 600;
    static constexpr int LateHistoryEchoMs = Link::Timing::HistoryGuardMs + 600;
    // How long the BMU takes to gather a block after its selector, with "slow-gather": less than the
    // wait before the first status poll.
    static constexpr int GatherMs = 2500;

    VirtualGateway* gateway = nullptr;
    VirtualClock* clock = nullptr;
    QString quirks;
    int chunk = 0;         // data-window reads served since the last selector write
    int block = 0;         // selector writes seen
    int polls = 0;         // status reads since the last selector write
    int modeWords = 0;     // mode words taken
    bool modeHeld = false; // a mode word taken and not yet used by a BMS selector
    bool upper = false;    // the BMS block gathered is the upper one (cells 129..), as the mode word asked
    qint64 selectedAt = 0; // when the last selector came
    qint64 heldUntil = -1; // the gateway sends nothing before then

    bool has(const char* quirk) const { return quirks.contains(QLatin1String(quirk)); }
    // "slow-gather": the block of the last selector is not gathered yet.
    bool gathering() const { return has("slow-gather") && clock->now() < selectedAt + GatherMs; }

    static QByteArray status(quint8 high, quint8 low)
    {
        return VirtualGateway::withCrc(QByteArray::fromHex("010302") + QByteArray(1, char(high)) +
                                       QByteArray(1, char(low)));
    }
    // The BMU refuses a read: function 03 with the exception flag, code 06 (busy).
    static QByteArray readRefused() { return VirtualGateway::withCrc(QByteArray::fromHex("018306")); }

    QByteArray answer(const QByteArray& request)
    {
        const QByteArray reply = serve(request);
        // The gateway answers in order: what is due while a late echo is held back follows it.
        if (!reply.isEmpty() && clock->now() < heldUntil) {
            gateway->push(reply, heldUntil - clock->now());
            return QByteArray();
        }
        return reply;
    }

    QByteArray serve(const QByteArray& request)
    {
        const quint8 function = quint8(request.at(1));
        const quint16 address = word(request, 2);
        const quint16 count = word(request, 4);
        if (function == 0x10) {
            if (has("refuse-write") && address == 0x0010)
                return VirtualGateway::withCrc(QByteArray::fromHex("019002"));
            if (has("refuse-mode") && address == 0x0100)
                return VirtualGateway::withCrc(QByteArray::fromHex("019004"));
            if (has("late-writes")) {
                // Half a second late, well within the echo's deadline.
                gateway->push(VirtualGateway::withCrc(request.left(6)), 500);
                return QByteArray();
            }
            if (has("silent-writes") || (has("silent-mode") && address == 0x0100) ||
                (has("silent-packets") && (address == 0x0647 || address == 0x0407)))
                return QByteArray();
            if (address == 0x0100) {
                // The word is taken: the next BMS selector gathers the upper cells.
                modeHeld = true;
                // The gateway closes the connection before the echo of the first word goes out.
                if (++modeWords == 1 && has("drop-at-first-mode")) {
                    gateway->dropClient();
                    return QByteArray();
                }
            }
            if (address == 0x05A0 || address == 0x0550) {
                chunk = 0;
                polls = 0;
                ++block;
                selectedAt = clock->now();
                if (address == 0x0550) {
                    upper = modeHeld;
                    modeHeld = false;
                }
                // Taken, but its echo never comes back.
                if (has("silent-selector") || (has("silent-second-selector") && block == 2))
                    return QByteArray();
                // Taken, its echo late; the gateway sends nothing else before it.
                if (has("late-first-selector") && block == 1) {
                    const int late = address == 0x0550 ? LateBmsEchoMs : LateHistoryEchoMs;
                    heldUntil = clock->now() + late;
                    const QByteArray echo = VirtualGateway::withCrc(request.left(6));
                    // Doubled: the gateway sends the late echo twice, in one piece.
                    gateway->push(has("doubled-late-echo") ? echo + echo : echo, late);
                    return QByteArray();
                }
            }
            return VirtualGateway::withCrc(request.left(6));
        }
        if (address == 0x05A1 || address == 0x0551) {
            if (gathering())
                return status(0x00, 0x01);
            // Ten polls: the first block is ready only after the selector's guard time has run out.
            if (has("slow-first-block") && block == 1 && ++polls < 10)
                return status(0x00, 0x01);
            if (has("never-ready") && address == 0x0551)
                return status(0x81, 0x00);
            const bool nothingThere = has("empty-log") || (has("no-such-module") && address == 0x0551);
            return status(0x88, nothingThere ? 0x02 : 0x01);
        }
        if (address == 0x05A8 || address == 0x0558) {
            ++chunk;
            if ((has("lose-chunk-3") && chunk == 3) || (has("lose-chunk-4") && chunk == 4))
                return QByteArray();
            const int upperCells = address == 0x0558 && upper ? 0x80 : 0;
            // While the BMU gathers, its data window still holds the block before.
            const int served = gathering() ? block - 1 : block;
            QByteArray reply = VirtualGateway::readReply(count, quint8(16 * served + chunk + upperCells));
            // The gateway sends the first page's reply twice, back to back, in one piece.
            if (has("double-first-page") && chunk == 1)
                reply += reply;
            if (has("slow-data")) {
                gateway->push(reply, SlowDataMs);
                return QByteArray();
            }
            return reply;
        }
        if (address == 0x0640 || address == 0x0400 || address == 0x05F0) { // confirmation reads
            if (has("silent-confirm"))
                return QByteArray();
            QByteArray frame = QByteArray::fromHex("010312") + QByteArray(18, '\0');
            if (has("incomplete-image"))
                frame[7] = 0x01;
            return VirtualGateway::withCrc(frame);
        }
        if ((has("lose-first-read") && address == 0x0000) || (has("lose-second-read") && address == 0x0500) ||
            (has("lose-read-back") && address == 0x0010))
            return QByteArray();
        if ((has("refuse-first-read") && address == 0x0000) ||
            (has("refuse-second-read") && address == 0x0500))
            return readRefused();
        if (has("late-second-read") && address == 0x0500) {
            gateway->push(VirtualGateway::refreshReply(request), LateSecondReadMs);
            return QByteArray();
        }
        return VirtualGateway::refreshReply(request);
    }
};

// What the link collected from a data window of `registers` registers served with `seed`: the
// window's first register is not part of the block.
QByteArray windowBytes(int seed, int length)
{
    const QByteArray reply = VirtualGateway::readReply(0x41, quint8(seed));
    return reply.mid(5, length);
}

// The BMS block the test BMU gathers after its `block`th selector write: four pages of 128, 128, 128
// and 36 bytes; `upper` after a mode word.
QByteArray bmsBlockBytes(int block, bool upper = false)
{
    QByteArray bytes;
    for (int page = 1; page <= 4; ++page)
        bytes += windowBytes(16 * block + page + (upper ? 0x80 : 0), page < 4 ? 128 : 36);
    return bytes;
}

// The history block the test BMU serves after its `block`th selector write: 128 bytes of each of four
// windows and 88 of the fifth.
QByteArray historyBlockBytes(int block)
{
    QByteArray bytes;
    for (int chunk = 1; chunk <= 5; ++chunk)
        bytes += windowBytes(16 * block + chunk, chunk < 5 ? 128 : 88);
    return bytes;
}

// The main information the test BMU gives: the first 41 bytes of the first reply, 40 of the second's data.
QByteArray mainInformationBytes()
{
    return VirtualGateway::readReply(0x66, 0x00).left(41) + VirtualGateway::readReply(0x19, 0x00).mid(3, 40);
}

// `count` full packets of `fill`.
QByteArrayList packets(int count, char fill)
{
    QByteArrayList list;
    for (int i = 0; i < count; ++i)
        list << QByteArray(128, fill);
    return list;
}

// The first transfer outcome a spy on transferFinished caught.
GatewayLink::TransferResult transferResult(const QSignalSpy& finished)
{
    return finished.at(0).at(0).value<GatewayLink::TransferResult>();
}

// The frames the gateway received (from `fromMs` of virtual time on), as hex text without CRC.
QStringList framesReceived(const VirtualGateway& gateway, qint64 fromMs = 0)
{
    QStringList frames;
    for (const VirtualGateway::Request& r : gateway.requests()) {
        if (r.atMs >= fromMs)
            frames << QString::fromLatin1(r.bytes.left(r.bytes.size() - 2).toHex(' ').toUpper());
    }
    return frames;
}

QString stripCrc(const QByteArray& frame)
{
    return QString::fromLatin1(frame.left(frame.size() - 2).toHex(' ').toUpper());
}

QString stripCrc(const QString& requestText)
{
    return stripCrc(toFrame(requestText));
}

// Starts one of the exchanges of the tables below: a Refresh, a settings write, a history block of
// source 2, BMS 3 (bms2: both blocks), a BMS firmware of three packets, a table of two.
void startCommand(GatewayLink& link, const QString& command)
{
    if (command == QLatin1String("refresh")) {
        link.refresh();
    } else if (command == QLatin1String("write")) {
        link.writeConfiguration(QByteArray::fromHex("000102010001"));
    } else if (command == QLatin1String("history")) {
        link.readHistory(2, 1);
    } else if (command == QLatin1String("bms") || command == QLatin1String("bms2")) {
        link.readBmsInformation(3, command == QLatin1String("bms2"));
    } else if (command == QLatin1String("firmware")) {
        GatewayLink::FirmwareJob job;
        job.target = Firmware::Target::Bms;
        job.startFrame =
            Frame::withCrc(toFrame(QStringLiteral("01 10 06 40 00 05 0A 0002 0001 0000 0180 0000")));
        job.packets = packets(3, 'a');
        link.transferFirmware(job);
    } else if (command == QLatin1String("table")) {
        link.transferTable(
            Frame::withCrc(toFrame(QStringLiteral("01 10 04 00 00 05 0A 0002 030D 8100 042C 0000"))),
            packets(2, 'b'));
    }
}

// The link on a virtual clock, connected to the test BMU through a virtual gateway. The link goes
// first when the fixture ends: its last words go to a gateway and clock still there.
class Fixture
{
public:
    Fixture() : gateway(clock), link(gateway.transport(), clock)
    {
        bmu.gateway = &gateway;
        bmu.clock = &clock;
        gateway.setResponder([this](const QByteArray& request) { return bmu.answer(request); });
        link.setGateway(QStringLiteral("gateway"), 502);
    }
    // Connects as the user does; whether the attempt succeeded.
    bool connect()
    {
        QSignalSpy finished(&link, &GatewayLink::connectAttemptFinished);
        link.connectToGateway();
        return runUntil([&] { return !finished.isEmpty(); }) && finished.at(0).at(0).toBool();
    }
    // Runs the clock until `done`, at most the hang guard; whether `done` came true.
    bool runUntil(const std::function<bool()>& done) { return clock.runUntil(done, GuardMs); }

    VirtualClock clock;
    VirtualGateway gateway;
    Bmu bmu;
    GatewayLink link;
};

} // namespace

class TestGatewayLink : public QObject
{
    Q_OBJECT

private slots:
    void exchanges_data();
    void exchanges();
    void historyBlocksInOrder();
    void historyReadEndsWhenAnotherExchangeTakesOver();
    void twoBlockBmsRead();
    void lateFirstMainInfoReply_data();
    void lateFirstMainInfoReply();
    void refreshAnsweredInPart_data();
    void refreshAnsweredInPart();
    void refreshTakesAReplyStillComingIn();
    void bmsStatusNeverReady_data();
    void bmsStatusNeverReady();
    void bmsReadGivesWay_data();
    void bmsReadGivesWay();
    void doubledReplyIsNotTakenTwice_data();
    void doubledReplyIsNotTakenTwice();
    void selectorEchoLost_data();
    void selectorEchoLost();
    void lateAnswerOfAnUnansweredWrite_data();
    void lateAnswerOfAnUnansweredWrite();
    void settingsWriteKeepsTheButtons_data();
    void settingsWriteKeepsTheButtons();
    void readPressedAgain_data();
    void readPressedAgain();
    void modeWordPendingAfterReconnect();
    void transferHoldsTheLinkToItsOutcome_data();
    void transferHoldsTheLinkToItsOutcome();
    void recordOfTheLink();
    void unansweredRequests_data();
    void unansweredRequests();
    void connectAttempt_data();
    void connectAttempt();
    void reconnectsAfterLoss();
};

// Each row: a command, the BMU's quirks → the frames the gateway saw (without CRC, in order; a
// frame may be longer than the prefix given), the state the link ends in, and the signal that
// ends the exchange.
void TestGatewayLink::exchanges_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("quirks");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<int>("endState");
    QTest::addColumn<QByteArray>("endSignal");

    const QString first = stripCrc(Request::MainInfoFirst);
    const QString second = stripCrc(Request::MainInfoSecond);
    const QString config = stripCrc(Request::ConfigRead);
    const QString write = QStringLiteral("01 10 00 10 00 03 06 00 01 02 01 00 01");

    QTest::newRow("refresh") << "refresh"
                             << "" << QStringList{first, second, config}
                             << int(Link::RequestState::ConfigRead)
                             << QByteArray(SIGNAL(configurationReply(QByteArray)));
    QTest::newRow("refresh, first read lost: no main information, the read-back still asked for")
        << "refresh"
        << "lose-first-read" << QStringList{first, second, config} << int(Link::RequestState::ConfigRead)
        << QByteArray(SIGNAL(configurationReply(QByteArray)));
    QTest::newRow("configuration written") << "write"
                                           << "" << QStringList{write} << int(Link::RequestState::Idle)
                                           << QByteArray(SIGNAL(configurationWritten(QByteArray)));
    QTest::newRow("configuration written, the echo half a second late")
        << "write"
        << "late-writes" << QStringList{write} << int(Link::RequestState::Idle)
        << QByteArray(SIGNAL(configurationWritten(QByteArray)));
    QTest::newRow("configuration refused")
        << "write"
        << "refuse-write" << QStringList{write} << int(Link::RequestState::Idle)
        << QByteArray(SIGNAL(configurationRefused(quint8, QByteArray)));
    QTest::newRow("configuration unanswered")
        << "write"
        << "silent-writes" << QStringList{write} << int(Link::RequestState::Idle)
        << QByteArray(SIGNAL(configurationUnanswered()));
    const QString historySelect = QStringLiteral("01 10 05 A0 00 02 04 00 02 81 00");
    const QString historyStatus = stripCrc(Request::HistoryStatus);
    const QString historyData = stripCrc(Request::HistoryData);
    QTest::newRow("history block") << "history"
                                   << ""
                                   << QStringList{historySelect, historyStatus, historyData, historyData,
                                                  historyData,   historyData,   historyData}
                                   << int(Link::RequestState::HistoryNextBlock)
                                   << QByteArray(SIGNAL(historyFinished(int, int)));
    QTest::newRow("history source empty")
        << "history"
        << "empty-log" << QStringList{historySelect, historyStatus} << int(Link::RequestState::Idle)
        << QByteArray(SIGNAL(historySourceEmpty(int)));
    QTest::newRow("history chunk lost: the block is given up once the late replies had their time")
        << "history"
        << "lose-chunk-3" << QStringList{historySelect, historyStatus, historyData, historyData,
                                         historyData,   historyData,   historyData}
        << int(Link::RequestState::HistoryData) << QByteArray(SIGNAL(historyStopped(int, int)));
    const QString bmsSelect = QStringLiteral("01 10 05 50 00 02 04 00 03 81 00");
    const QString bmsStatus = stripCrc(Request::BmsInfoStatus);
    const QString bmsData = stripCrc(Request::BmsInfoData);
    QTest::newRow("BMS information") << "bms"
                                     << ""
                                     << QStringList{bmsSelect, bmsStatus, bmsData, bmsData, bmsData, bmsData}
                                     << int(Link::RequestState::BmsInfoData)
                                     << QByteArray(SIGNAL(bmsReadFinished(bool)));
    const QString modeWord = stripCrc(Request::BmsModeWrite);
    QTest::newRow("mode word refused: the second round fails")
        << "bms2"
        << "refuse-mode" << QStringList{bmsSelect, bmsStatus, bmsData, bmsData, bmsData, bmsData, modeWord}
        << int(Link::RequestState::Idle) << QByteArray(SIGNAL(bmsSecondRoundFailed(int)));
    QTest::newRow("mode word never answered: written three times, then the second round fails")
        << "bms2"
        << "silent-mode"
        << QStringList{bmsSelect, bmsStatus, bmsData, bmsData, bmsData, bmsData, modeWord, modeWord, modeWord}
        << int(Link::RequestState::Idle) << QByteArray(SIGNAL(bmsSecondRoundFailed(int)));
    const QString bmsStart = QStringLiteral("01 10 06 40 00 05 0A");
    const QString bmsPacket = QStringLiteral("01 10 06 47 00");
    QTest::newRow("BMS firmware") << "firmware"
                                  << ""
                                  << QStringList{bmsStart, bmsPacket, bmsPacket, bmsPacket,
                                                 stripCrc(Firmware::confirmRequest(Firmware::Target::Bms))}
                                  << int(Link::RequestState::FirmwareConfirm)
                                  << QByteArray(SIGNAL(transferFinished(GatewayLink::TransferResult)));
    QTest::newRow("BMS firmware, image incomplete")
        << "firmware"
        << "incomplete-image"
        << QStringList{bmsStart, bmsPacket, bmsPacket, bmsPacket,
                       stripCrc(Firmware::confirmRequest(Firmware::Target::Bms))}
        << int(Link::RequestState::FirmwareConfirm)
        << QByteArray(SIGNAL(transferFinished(GatewayLink::TransferResult)));
    QTest::newRow("start frame unanswered: three tries")
        << "firmware"
        << "silent-writes" << QStringList{bmsStart, bmsStart, bmsStart}
        << int(Link::RequestState::FirmwareStart)
        << QByteArray(SIGNAL(transferFinished(GatewayLink::TransferResult)));
    const QString tableStart = QStringLiteral("01 10 04 00 00 05 0A");
    const QString tablePacket = QStringLiteral("01 10 04 07 00");
    QTest::newRow("parameter table") << "table"
                                     << ""
                                     << QStringList{tableStart, tablePacket, tablePacket,
                                                    stripCrc(Request::TableConfirm)}
                                     << int(Link::RequestState::TableConfirm)
                                     << QByteArray(SIGNAL(transferFinished(GatewayLink::TransferResult)));
}

void TestGatewayLink::exchanges()
{
    QFETCH(QString, command);
    QFETCH(QString, quirks);
    QFETCH(QStringList, frames);
    QFETCH(int, endState);
    QFETCH(QByteArray, endSignal);

    Fixture f;
    f.bmu.quirks = quirks;
    QVERIFY(f.connect());
    QSignalSpy end(&f.link, endSignal.constData());
    QSignalSpy finished(&f.link, &GatewayLink::transferFinished);
    QSignalSpy mainInformation(&f.link, &GatewayLink::mainInformation);
    QVERIFY(f.link.isIdle());

    startCommand(f.link, command);
    // Nothing else may start (auto refresh asks) while any exchange runs.
    QVERIFY(!f.link.isIdle());
    QVERIFY2(f.runUntil([&] { return !end.isEmpty(); }), endSignal.constData());
    if (command == QLatin1String("refresh"))
        QVERIFY(f.runUntil([&] { return f.link.isIdle(); }));

    const QStringList seen = framesReceived(f.gateway);
    QCOMPARE(seen.size(), frames.size());
    for (int i = 0; i < frames.size(); ++i)
        QVERIFY2(seen.at(i).startsWith(frames.at(i)), qPrintable(seen.at(i) + " / " + frames.at(i)));
    QCOMPARE(int(f.link.requestState()), endState);
    // Half a main information is never reported.
    if (quirks == QLatin1String("lose-first-read"))
        QCOMPARE(mainInformation.size(), 0);

    // The transfers say how they ended, in the texts the Update tab shows.
    if (command == QLatin1String("firmware") && quirks.isEmpty())
        QCOMPARE(transferResult(finished).success(), true);
    if (quirks == QLatin1String("incomplete-image"))
        QCOMPARE(TransferWords::outcomeText(transferResult(finished)), UpdateTexts::UpdateFailure);
    if (command == QLatin1String("firmware") && quirks == QLatin1String("silent-writes"))
        QCOMPARE(TransferWords::outcomeText(transferResult(finished)), UpdateTexts::NoResponse);
    if (command == QLatin1String("table"))
        QCOMPARE(transferResult(finished).success(), true);
}

// Two blocks of a history read arrive whole and in order: 128 bytes of each of four windows and 88 of
// the fifth, the windows' first register left out. The first block takes longer than the selector's
// guard, so the buttons come back during the read; the link still is not idle at any point of it,
// also not while the window handles a block or the progress (a modal progress dialog runs the event
// loop there, and an automatic Refresh must not go out into the read). A Refresh asked for in the
// middle of a block is refused: it sends nothing and leaves the block whole.
void TestGatewayLink::historyBlocksInOrder()
{
    Fixture f;
    f.bmu.quirks = QStringLiteral("slow-first-block");
    QVERIFY(f.connect());
    QSignalSpy blocks(&f.link, &GatewayLink::historyBlock);
    QSignalSpy progress(&f.link, &GatewayLink::historyProgress);
    QSignalSpy finished(&f.link, &GatewayLink::historyFinished);
    QSignalSpy refreshes(&f.link, &GatewayLink::refreshStarted);
    int dataReads = 0;
    connect(&f.link, &GatewayLink::frameSent, [&](const QByteArray& frame) {
        if (frame == toFrame(Request::HistoryData) && ++dataReads == 3)
            f.clock.schedule(0, [&f] { f.link.refresh(); });
    });
    bool buttonsBack = false;
    QStringList idleAt;
    connect(&f.link, &GatewayLink::busyChanged, [&](bool busy) { buttonsBack = !busy; });
    const auto checkIdle = [&](const char* when) {
        if (f.link.isIdle() || !f.link.historyRunning())
            idleAt << QString::fromLatin1(when);
    };
    connect(&f.link, &GatewayLink::historyBlock, [&] { checkIdle("block"); });
    connect(&f.link, &GatewayLink::historyProgress, [&](int done) {
        checkIdle("progress");
        if (done == 1)
            QVERIFY2(buttonsBack, "the guard gave the buttons back before the first block was done");
    });
    f.link.readHistory(0, 2);
    QVERIFY(f.runUntil([&] { return !finished.isEmpty(); }));
    QCOMPARE(idleAt, QStringList());
    QVERIFY(!f.link.historyRunning());
    QCOMPARE(dataReads, 10);
    QVERIFY(!framesReceived(f.gateway).contains(QStringLiteral("01 03 00 00 00 66")));
    QCOMPARE(blocks.size(), 2);
    for (int b = 1; b <= 2; ++b) {
        QCOMPARE(blocks.at(b - 1).at(0).toByteArray(), historyBlockBytes(b));
        QCOMPARE(blocks.at(b - 1).at(1).toInt(), 0);
    }
    QCOMPARE(progress.size(), 2);
    QCOMPARE(finished.at(0).at(0).toInt(), 2);
    QCOMPARE(refreshes.size(), 0);
}

// A BMS read started in the middle of a history block (possible once the buttons are back) ends the
// history read: it says so, and the link is free again once the BMS read is over.
void TestGatewayLink::historyReadEndsWhenAnotherExchangeTakesOver()
{
    Fixture f;
    QVERIFY(f.connect());
    QSignalSpy historyFinished(&f.link, &GatewayLink::historyFinished);
    QSignalSpy bmsFinished(&f.link, &GatewayLink::bmsReadFinished);
    int dataReads = 0;
    connect(&f.link, &GatewayLink::frameSent, [&](const QByteArray& frame) {
        if (frame == toFrame(Request::HistoryData) && ++dataReads == 3)
            f.clock.schedule(0, [&f] { f.link.readBmsInformation(1, false); });
    });
    f.link.readHistory(0, 2);
    QVERIFY(f.runUntil([&] { return !bmsFinished.isEmpty(); }));
    QCOMPARE(historyFinished.size(), 1);
    QCOMPARE(historyFinished.at(0).at(0).toInt(), 0);
    QVERIFY(!f.link.historyRunning());
    QCOMPARE(bmsFinished.at(0).at(0).toBool(), true);
    QVERIFY(f.runUntil([&] { return f.link.isIdle(); }));
}

// A five-module system: the first block, the mode word, then the second block of the same module.
void TestGatewayLink::twoBlockBmsRead()
{
    Fixture f;
    QVERIFY(f.connect());
    QSignalSpy blocks(&f.link, &GatewayLink::bmsBlock);
    QSignalSpy finished(&f.link, &GatewayLink::bmsReadFinished);
    f.link.readBmsInformation(4, true);
    QVERIFY(f.runUntil([&] { return !finished.isEmpty(); }));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(blocks.size(), 2);
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(blocks.at(round).at(0).toByteArray().size(), 420);
        QCOMPARE(blocks.at(round).at(1).toInt(), 4);
        QCOMPARE(blocks.at(round).at(2).toInt(), round);
    }
    const QStringList frames = framesReceived(f.gateway);
    QCOMPARE(frames.count(QStringLiteral("01 10 05 50 00 02 04 00 04 81 00")), 2);
    QCOMPARE(frames.count(stripCrc(Request::BmsModeWrite)), 1);
    QCOMPARE(f.link.cellPass(), 0);
}

// The first read's reply is late on a slow link: whole after the second read went out, or still coming
// in when the pacing sends the second read (part of it at once and the rest later, or byte by byte
// across the pacing tick). Either way it is the first part (a half already received is not dropped as
// a stale fragment), and the refresh gives the whole main information and then reads the settings.
void TestGatewayLink::lateFirstMainInfoReply_data()
{
    QTest::addColumn<int>("bytesAtOnce");
    QTest::addColumn<int>("restAfterMs"); // 0: the reply is not held back
    QTest::addColumn<int>("byteGapMs");   // every reply byte by byte, this far apart (0: whole)
    QTest::newRow("whole, after the second read went out") << 0 << 2 * Link::Timing::PacingMs << 0;
    QTest::newRow("still coming in when the pacing ticks") << 100 << 4 * Link::Timing::PacingMs << 0;
    // 209 bytes 10 ms apart: two seconds of a first reply, the second reply queued behind it.
    QTest::newRow("byte by byte across the pacing tick") << 0 << 0 << 10;
}

void TestGatewayLink::lateFirstMainInfoReply()
{
    QFETCH(int, bytesAtOnce);
    QFETCH(int, restAfterMs);
    QFETCH(int, byteGapMs);
    Fixture f;
    QVERIFY(f.connect());
    if (byteGapMs > 0)
        f.gateway.setChunking(1, byteGapMs);
    // Replies keep their order: the second read's reply follows the late first one.
    QByteArray held;
    f.gateway.setResponder([&](const QByteArray& request) {
        const QByteArray reply = VirtualGateway::refreshReply(request);
        if (restAfterMs > 0 && request == toFrame(Request::MainInfoFirst)) {
            held = reply.mid(bytesAtOnce);
            f.clock.schedule(restAfterMs, [&f, &held] {
                f.gateway.push(held);
                held.clear();
            });
            return reply.left(bytesAtOnce);
        }
        if (!held.isEmpty()) {
            held += reply;
            return QByteArray();
        }
        return reply;
    });
    QSignalSpy main(&f.link, &GatewayLink::mainInformation);
    QSignalSpy configuration(&f.link, &GatewayLink::configurationReply);
    QSignalSpy events(&f.link, &GatewayLink::linkEvent);
    f.link.refresh();
    QVERIFY(f.runUntil([&] { return !configuration.isEmpty(); }));
    QCOMPARE(main.size(), 1);
    QCOMPARE(main.first().first().toByteArray(), mainInformationBytes());
    QCOMPARE(configuration.size(), 1);
    for (const QList<QVariant>& event : qAsConst(events))
        QVERIFY(event.first().value<Link::Event>() != Link::Event::PartialDropped);
}

// A Refresh not answered whole still ends, and says how. Its second reply, lost or late past the guard
// time, is given up at the guard with a timeout of that read, and a reply that comes afterwards is not
// taken for the main information; a refused read is reported with its code once the second reply is in;
// a Refresh nothing answered is reported as unanswered, not as incomplete.
// Over a slow link both replies trickle in a byte every 15 ms, the second one behind the first, past
// the Refresh's guard time: the buttons come back at the guard, but the block still coming in is
// waited for and taken whole.
void TestGatewayLink::refreshTakesAReplyStillComingIn()
{
    Fixture f;
    QVERIFY(f.connect());
    f.gateway.setChunking(1, 15);
    QSignalSpy main(&f.link, &GatewayLink::mainInformation);
    QSignalSpy incomplete(&f.link, &GatewayLink::mainInformationIncomplete);
    QSignalSpy busy(&f.link, &GatewayLink::busyChanged);
    const qint64 start = f.clock.now();
    f.link.refresh();
    QVERIFY(f.runUntil([&] { return !main.isEmpty() || !incomplete.isEmpty(); }));
    QCOMPARE(incomplete.size(), 0);
    QCOMPARE(main.size(), 1);
    QVERIFY2(f.clock.now() - start > Link::Timing::RefreshGuardMs,
             qPrintable(QString::number(f.clock.now() - start)));
    QCOMPARE(busy.first().at(0).toBool(), true);
    QCOMPARE(busy.at(1).at(0).toBool(), false); // at the guard time, before the block was whole
    QCOMPARE(main.first().at(0).toByteArray(),
             GatewayFrames::readReply(0x66, 0x00).left(41) + GatewayFrames::readReply(0x19, 0x00).mid(3, 40));
}

void TestGatewayLink::refreshAnsweredInPart_data()
{
    QTest::addColumn<QString>("quirks");
    QTest::addColumn<bool>("givenUp");       // ended by the guard time, not by the second reply
    QTest::addColumn<int>("incompleteCode"); // -1: not reported as incomplete
    QTest::addColumn<bool>("unanswered");
    QTest::addColumn<QStringList>("timeouts"); // one for each read not answered

    const QString first = Link::stateName(Link::RequestState::MainInfoFirst);
    const QString second = Link::stateName(Link::RequestState::MainInfoSecond);
    QTest::newRow("second reply late past the guard time: given up, the late reply not taken")
        << "late-second-read" << true << 0 << false << QStringList{second};
    QTest::newRow("first reply lost: incomplete once the second is in, the first read timed out")
        << "lose-first-read" << false << 0 << false << QStringList{first};
    QTest::newRow("first read refused: its code once the second reply is in")
        << "refuse-first-read" << false << 6 << false << QStringList();
    QTest::newRow("second read refused: its code")
        << "refuse-second-read" << false << 6 << false << QStringList();
    QTest::newRow("nothing answered: no answer, not incomplete, both reads timed out")
        << "lose-first-read lose-second-read" << true << -1 << true << QStringList{first, second};
}

void TestGatewayLink::refreshAnsweredInPart()
{
    QFETCH(QString, quirks);
    QFETCH(bool, givenUp);
    QFETCH(int, incompleteCode);
    QFETCH(bool, unanswered);
    QFETCH(QStringList, timeouts);

    Fixture f;
    f.bmu.quirks = quirks;
    QVERIFY(f.connect());
    QSignalSpy main(&f.link, &GatewayLink::mainInformation);
    QSignalSpy incomplete(&f.link, &GatewayLink::mainInformationIncomplete);
    QSignalSpy noAnswer(&f.link, &GatewayLink::noAnswer);
    QSignalSpy busy(&f.link, &GatewayLink::busyChanged);
    QSignalSpy events(&f.link, &GatewayLink::linkEvent);
    QSignalSpy received(&f.link, &GatewayLink::frameReceived);
    const qint64 start = f.clock.now();
    f.link.refresh();
    QVERIFY2(f.runUntil([&] { return !main.isEmpty() || !incomplete.isEmpty() || !noAnswer.isEmpty(); }),
             "the Refresh never reported its end");
    // At the guard time, or when the second reply arrives.
    const qint64 endsAt =
        givenUp ? Link::Timing::RefreshGuardMs : Link::Timing::PacingMs + VirtualGateway::DefaultLatencyMs;
    QCOMPARE(f.clock.now() - start, endsAt);
    f.clock.advanceBy(QuietMs);

    QCOMPARE(main.size(), 0);
    if (quirks == QLatin1String("late-second-read")) {
        const QByteArray secondReply = VirtualGateway::readReply(0x19, 0x00);
        QVERIFY2(received.last().at(0).toByteArray() == secondReply, "the late second reply came after all");
    }
    QCOMPARE(incomplete.size(), incompleteCode < 0 ? 0 : 1);
    if (incompleteCode >= 0)
        QCOMPARE(int(incomplete.at(0).at(0).value<quint8>()), incompleteCode);
    QCOMPARE(noAnswer.size(), unanswered ? 1 : 0);
    if (unanswered)
        QCOMPARE(noAnswer.at(0).at(0).toInt(), int(Link::BusyMode::Refresh));
    QStringList frames{stripCrc(Request::MainInfoFirst), stripCrc(Request::MainInfoSecond)};
    if (!givenUp)
        frames << stripCrc(Request::ConfigRead);
    QCOMPARE(framesReceived(f.gateway), frames);
    QCOMPARE(int(f.link.requestState()),
             int(givenUp ? Link::RequestState::Idle : Link::RequestState::ConfigRead));
    QStringList timedOut;
    for (const QList<QVariant>& e : qAsConst(events)) {
        if (e.at(0).value<Link::Event>() == Link::Event::Timeout)
            timedOut << e.at(1).toString();
    }
    QCOMPARE(timedOut, timeouts);
    QCOMPARE(busy.last().at(0).toBool(), false);
    QVERIFY(f.link.isIdle());
}

// A first-round status that never reads ready is read again at its interval, BmsStatusPolls times in
// all, and the read then ends with the module reported not ready; a BMU that has no such module
// (88 02) ends the read with its first status. No page is read, and the buttons come back.
void TestGatewayLink::bmsStatusNeverReady_data()
{
    QTest::addColumn<QString>("quirks");
    QTest::addColumn<bool>("noSuchModule");
    QTest::addColumn<int>("statusReads");
    QTest::newRow("never ready (81 00): read again at its interval, then not ready")
        << "never-ready" << false << Link::Limits::BmsStatusPolls;
    QTest::newRow("no such module (88 02): ended at once") << "no-such-module" << true << 1;
}

void TestGatewayLink::bmsStatusNeverReady()
{
    QFETCH(QString, quirks);
    QFETCH(bool, noSuchModule);
    QFETCH(int, statusReads);

    Fixture f;
    f.bmu.quirks = quirks;
    QVERIFY(f.connect());
    QSignalSpy notReady(&f.link, &GatewayLink::bmsNotReady);
    QSignalSpy finished(&f.link, &GatewayLink::bmsReadFinished);
    QSignalSpy blocks(&f.link, &GatewayLink::bmsBlock);
    QSignalSpy incomplete(&f.link, &GatewayLink::bmsBlockIncomplete);
    QSignalSpy busy(&f.link, &GatewayLink::busyChanged);
    const qint64 start = f.clock.now();
    f.link.readBmsInformation(3, false);
    QVERIFY2(f.runUntil([&] { return !finished.isEmpty(); }), "the BMS read never ended");
    // With the answer to the status read that says so, or a status wait after the last one.
    const qint64 endsAt = noSuchModule
                              ? statusReads * Link::Timing::BmsStatusWaitMs + VirtualGateway::DefaultLatencyMs
                              : (statusReads + 1) * Link::Timing::BmsStatusWaitMs;
    QCOMPARE(f.clock.now() - start, endsAt);
    f.clock.advanceBy(QuietMs);

    QCOMPARE(notReady.size(), 1);
    QCOMPARE(notReady.at(0).at(0).toInt(), 3);
    QCOMPARE(notReady.at(0).at(1).toBool(), noSuchModule);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(blocks.size(), 0);
    QCOMPARE(incomplete.size(), 0);
    QStringList frames{QStringLiteral("01 10 05 50 00 02 04 00 03 81 00")};
    for (int i = 0; i < statusReads; ++i)
        frames << stripCrc(Request::BmsInfoStatus);
    QCOMPARE(framesReceived(f.gateway), frames);
    const QList<VirtualGateway::Request> requests = f.gateway.requests();
    for (int i = 1; i < requests.size(); ++i)
        QCOMPARE(requests.at(i).atMs - start, qint64(i) * Link::Timing::BmsStatusWaitMs);
    QCOMPARE(busy.last().at(0).toBool(), false);
    QCOMPARE(int(f.link.requestState()), int(Link::RequestState::Idle));
    QVERIFY(f.link.isIdle());
}

// A BMS read still stepping once its buttons are back (its status wait, or between two page reads)
// gives way to a Refresh or a history read pressed then: the BMS read ends at once, not complete, the
// newer exchange's first request goes out at once, and it runs to its end with no BMS frame in between.
void TestGatewayLink::bmsReadGivesWay_data()
{
    QTest::addColumn<QString>("quirks");
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<int>("atMs"); // after the BMS read started
    using namespace Link::Timing;
    QTest::newRow("Refresh while the status wait runs") << "never-ready"
                                                        << "refresh" << BmsButtonsGuardMs + 1000;
    QTest::newRow("Refresh between two page reads") << ""
                                                    << "refresh" << BmsStatusWaitMs + 2 * PacingMs + 200;
    QTest::newRow("history read while the status wait runs") << "never-ready"
                                                             << "history" << BmsButtonsGuardMs + 1000;
}

void TestGatewayLink::bmsReadGivesWay()
{
    QFETCH(QString, quirks);
    QFETCH(QString, pressed);
    QFETCH(int, atMs);

    Fixture f;
    f.bmu.quirks = quirks;
    QVERIFY(f.connect());
    QSignalSpy bmsFinished(&f.link, &GatewayLink::bmsReadFinished);
    QSignalSpy bmsBlocks(&f.link, &GatewayLink::bmsBlock);
    QSignalSpy busy(&f.link, &GatewayLink::busyChanged);
    QSignalSpy main(&f.link, &GatewayLink::mainInformation);
    QSignalSpy configuration(&f.link, &GatewayLink::configurationReply);
    QSignalSpy historyBlocks(&f.link, &GatewayLink::historyBlock);
    QSignalSpy historyFinished(&f.link, &GatewayLink::historyFinished);
    const bool refresh = pressed == QLatin1String("refresh");
    const QString historySelect = QStringLiteral("01 10 05 A0 00 02 04 00 00 81 00");

    f.link.readBmsInformation(3, false);
    f.clock.advanceBy(atMs);
    QVERIFY2(!busy.last().at(0).toBool(), "the BMS read's buttons are back");
    QVERIFY2(bmsFinished.isEmpty(), "the BMS read still steps");
    const qint64 pressedAt = f.clock.now();
    if (refresh)
        f.link.refresh();
    else
        f.link.readHistory(0, 1);
    QCOMPARE(bmsFinished.size(), 1);
    QCOMPARE(bmsFinished.at(0).at(0).toBool(), false);
    QCOMPARE(framesReceived(f.gateway, pressedAt),
             QStringList{refresh ? stripCrc(Request::MainInfoFirst) : historySelect});

    QVERIFY(f.runUntil([&] { return refresh ? !configuration.isEmpty() : !historyFinished.isEmpty(); }));
    f.clock.advanceBy(QuietMs);
    QCOMPARE(bmsFinished.size(), 1);
    QCOMPARE(bmsBlocks.size(), 0);
    if (refresh) {
        QCOMPARE(framesReceived(f.gateway, pressedAt),
                 (QStringList{stripCrc(Request::MainInfoFirst), stripCrc(Request::MainInfoSecond),
                              stripCrc(Request::ConfigRead)}));
        QCOMPARE(main.size(), 1);
        QCOMPARE(main.at(0).at(0).toByteArray(), mainInformationBytes());
    } else {
        const QString data = stripCrc(Request::HistoryData);
        const QString status = stripCrc(Request::HistoryStatus);
        QCOMPARE(framesReceived(f.gateway, pressedAt),
                 (QStringList{historySelect, status, data, data, data, data, data}));
        QCOMPARE(historyBlocks.size(), 1);
        // The BMS selector was the BMU's first.
        QCOMPARE(historyBlocks.at(0).at(0).toByteArray(), historyBlockBytes(2));
        QCOMPARE(historyFinished.at(0).at(0).toInt(), 1);
    }
    QVERIFY(f.link.isIdle());
}

// On a slow link every page reply arrives after the next page read went out, and the gateway sends the
// first one twice in one piece. The copy comes while a later read is unanswered and is not taken for
// that read's page: the block handed up is the device's pages in order. The same for history chunks.
void TestGatewayLink::doubledReplyIsNotTakenTwice_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("BMS pages") << "bms";
    QTest::newRow("history chunks") << "history";
}

void TestGatewayLink::doubledReplyIsNotTakenTwice()
{
    QFETCH(QString, command);

    Fixture f;
    f.bmu.quirks = QStringLiteral("slow-data double-first-page");
    QVERIFY(f.connect());
    QSignalSpy bmsBlocks(&f.link, &GatewayLink::bmsBlock);
    QSignalSpy bmsFinished(&f.link, &GatewayLink::bmsReadFinished);
    QSignalSpy historyBlocks(&f.link, &GatewayLink::historyBlock);
    QSignalSpy historyFinished(&f.link, &GatewayLink::historyFinished);
    QSignalSpy sent(&f.link, &GatewayLink::frameSent);
    QSignalSpy received(&f.link, &GatewayLink::frameReceived);
    const bool bms = command == QLatin1String("bms");
    if (bms) {
        f.link.readBmsInformation(3, false);
        QVERIFY(f.runUntil([&] { return !bmsFinished.isEmpty(); }));
        QCOMPARE(bmsFinished.at(0).at(0).toBool(), true);
        QCOMPARE(bmsBlocks.size(), 1);
        QCOMPARE(bmsBlocks.at(0).at(0).toByteArray(), bmsBlockBytes(1));
    } else {
        f.link.readHistory(0, 1);
        QVERIFY(f.runUntil([&] { return !historyFinished.isEmpty(); }));
        QCOMPARE(historyFinished.at(0).at(0).toInt(), 1);
        QCOMPARE(historyBlocks.size(), 1);
        QCOMPARE(historyBlocks.at(0).at(0).toByteArray(), historyBlockBytes(1));
    }

    // The copy did come, and after the second data read had gone out.
    const QByteArray dataRead = toFrame(bms ? Request::BmsInfoData : Request::HistoryData);
    QList<qint64> dataReadsAt;
    for (const QList<QVariant>& s : qAsConst(sent)) {
        if (s.at(0).toByteArray() == dataRead)
            dataReadsAt << s.at(1).toLongLong();
    }
    const QByteArray firstReply = VirtualGateway::readReply(0x41, 16 + 1); // block 1, page or chunk 1
    QList<qint64> firstRepliesAt;
    for (const QList<QVariant>& r : qAsConst(received)) {
        if (r.at(0).toByteArray() == firstReply)
            firstRepliesAt << r.at(1).toLongLong();
    }
    QCOMPARE(firstRepliesAt.size(), 2);
    QVERIFY(dataReadsAt.size() >= 2);
    QVERIFY(firstRepliesAt.at(1) > dataReadsAt.at(1));
}

// Without the selector's echo, "ready" may be the status of the block the BMU gathered before: nothing
// of what follows is handed up, no page is read, and the read ends as not received.
void TestGatewayLink::selectorEchoLost_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("BMS read") << "bms";
    QTest::newRow("history read") << "history";
}

void TestGatewayLink::selectorEchoLost()
{
    QFETCH(QString, command);

    Fixture f;
    f.bmu.quirks = QStringLiteral("silent-selector");
    QVERIFY(f.connect());
    QSignalSpy bmsBlocks(&f.link, &GatewayLink::bmsBlock);
    QSignalSpy bmsIncomplete(&f.link, &GatewayLink::bmsBlockIncomplete);
    QSignalSpy bmsFinished(&f.link, &GatewayLink::bmsReadFinished);
    QSignalSpy historyBlocks(&f.link, &GatewayLink::historyBlock);
    QSignalSpy historyStopped(&f.link, &GatewayLink::historyStopped);
    QSignalSpy historyFinished(&f.link, &GatewayLink::historyFinished);
    if (command == QLatin1String("bms")) {
        f.link.readBmsInformation(3, false);
        QVERIFY(f.runUntil([&] { return !bmsFinished.isEmpty(); }));
        f.clock.advanceBy(QuietMs);
        QCOMPARE(bmsFinished.size(), 1);
        QCOMPARE(bmsFinished.at(0).at(0).toBool(), false);
        QCOMPARE(bmsIncomplete.size(), 1);
        QCOMPARE(bmsIncomplete.at(0).at(0).toInt(), 3);
        QCOMPARE(bmsIncomplete.at(0).at(1).toInt(), 0);
        QCOMPARE(bmsBlocks.size(), 0);
        QCOMPARE(framesReceived(f.gateway), (QStringList{QStringLiteral("01 10 05 50 00 02 04 00 03 81 00"),
                                                         stripCrc(Request::BmsInfoStatus)}));
    } else {
        f.link.readHistory(2, 1);
        QVERIFY(f.runUntil([&] { return !historyFinished.isEmpty(); }));
        f.clock.advanceBy(QuietMs);
        QCOMPARE(historyStopped.size(), 1);
        QCOMPARE(historyStopped.at(0).at(0).toInt(), 1);
        QCOMPARE(historyFinished.size(), 1);
        QCOMPARE(historyFinished.at(0).at(0).toInt(), 0);
        QCOMPARE(historyBlocks.size(), 0);
        QCOMPARE(framesReceived(f.gateway), (QStringList{QStringLiteral("01 10 05 A0 00 02 04 00 02 81 00"),
                                                         stripCrc(Request::HistoryStatus)}));
    }
    QVERIFY(f.link.isIdle());
}

// A settings write's echo carries no values: every settings write is echoed with the same bytes. A
// write went unanswered, its echo late past the wait (or never), and the user writes again. For 10 s
// after that, and until another request is answered, the first echo to come is the late one: it is
// not taken for the next write's, which may never have reached the BMU. Each row: when the first
// write's echo comes, what is pressed at its outcome, when the next write goes out and when its own
// echo comes (after it went out; -1: the BMU never sees it) → the next write's outcome and its time.
void TestGatewayLink::lateAnswerOfAnUnansweredWrite_data()
{
    QTest::addColumn<int>("lateEchoAtMs");    // after the first write; -1: never
    QTest::addColumn<bool>("refreshBetween"); // a Refresh at the first write's outcome
    QTest::addColumn<int>("secondAtMs");      // after the first write
    QTest::addColumn<int>("ownEchoAfterMs");  // after the second write; -1: lost on the way
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("outcomeAfterMs"); // after the second write

    using namespace Link::Timing;
    const int wait = ConfigWriteWaitMs;
    const int latency = VirtualGateway::DefaultLatencyMs;
    QTest::newRow("the late echo comes during the next write, which never reached the BMU: unanswered")
        << wait + 500 << false << wait + 200 << -1 << false << wait;
    QTest::newRow("the late echo, then the next write's own: written with its own")
        << wait + 500 << false << wait + 200 << 500 << true << 500;
    QTest::newRow("the late echo came before the next write: that write's own echo is taken")
        << wait + 100 << false << wait + 500 << latency << true << latency;
    QTest::newRow("a Refresh answered in between: the next write's own echo is taken")
        << -1 << true << wait + RefreshGuardMs + 1000 << latency << true << latency;
    QTest::newRow("10 s after the unanswered write: the next write's own echo is taken")
        << -1 << false << wait + StaleWriteAnswerMs << latency << true << latency;
    // Within the 10 s, with nothing answered in between, an echo cannot be told from the late one: the
    // write is reported unanswered (written again, it is taken), never written on what may be the
    // late echo.
    QTest::newRow("within 10 s, no late echo: the next write's echo is taken for the late one")
        << -1 << false << wait + StaleWriteAnswerMs - 1000 << latency << false << wait;
}

void TestGatewayLink::lateAnswerOfAnUnansweredWrite()
{
    QFETCH(int, lateEchoAtMs);
    QFETCH(bool, refreshBetween);
    QFETCH(int, secondAtMs);
    QFETCH(int, ownEchoAfterMs);
    QFETCH(bool, written);
    QFETCH(int, outcomeAfterMs);

    Fixture f;
    QVERIFY(f.connect());
    int writes = 0;
    f.gateway.setResponder([&](const QByteArray& request) {
        if (quint8(request.at(1)) != 0x10 || word(request, 2) != 0x0010)
            return f.bmu.answer(request);
        const int echoAfter = ++writes == 1 ? lateEchoAtMs : ownEchoAfterMs;
        if (echoAfter >= 0)
            f.gateway.push(VirtualGateway::withCrc(request.left(6)), echoAfter);
        return QByteArray();
    });
    QSignalSpy writtenSpy(&f.link, &GatewayLink::configurationWritten);
    QSignalSpy unanswered(&f.link, &GatewayLink::configurationUnanswered);
    QSignalSpy main(&f.link, &GatewayLink::mainInformation);

    const qint64 start = f.clock.now();
    f.link.writeConfiguration(QByteArray::fromHex("000102010001"));
    QVERIFY(f.runUntil([&] { return !unanswered.isEmpty(); }));
    QCOMPARE(f.clock.now() - start, qint64(Link::Timing::ConfigWriteWaitMs));
    if (refreshBetween) {
        f.link.refresh();
        QVERIFY(f.runUntil([&] { return f.link.isIdle(); }));
        QCOMPARE(main.size(), 1);
    }
    QVERIFY(f.clock.now() <= start + secondAtMs);
    f.clock.advanceTo(start + secondAtMs);
    f.link.writeConfiguration(QByteArray::fromHex("000201010002"));
    const qint64 secondAt = f.clock.now();
    QVERIFY(f.runUntil([&] { return !writtenSpy.isEmpty() || unanswered.size() > 1; }));
    QCOMPARE(!writtenSpy.isEmpty(), written);
    QCOMPARE(f.clock.now() - secondAt, qint64(outcomeAfterMs));
    f.clock.advanceBy(QuietMs);

    QCOMPARE(writes, 2);
    QCOMPARE(writtenSpy.size(), written ? 1 : 0);
    QCOMPARE(unanswered.size(), written ? 1 : 2);
    QVERIFY(f.link.isIdle());
}

// A settings write started while the guard time of the Refresh before still runs (its replies in)
// holds the buttons until its own outcome: the Refresh's guard does not give them back in the middle
// of the write. The write ends with its echo or its wait; one that another exchange takes the link
// from ends then, unanswered.
void TestGatewayLink::settingsWriteKeepsTheButtons_data()
{
    QTest::addColumn<int>("echoAfterMs");    // after the write; -1: none
    QTest::addColumn<int>("bmsReadAfterMs"); // a BMS Read taking the link over; -1: none
    QTest::addColumn<QByteArray>("outcome");
    QTest::addColumn<int>("outcomeAfterMs");

    const QByteArray written(SIGNAL(configurationWritten(QByteArray)));
    const QByteArray unanswered(SIGNAL(configurationUnanswered()));
    using namespace Link::Timing;
    QTest::newRow("echo past the Refresh's guard time: written then") << 2500 << -1 << written << 2500;
    QTest::newRow("no echo: unanswered after its wait") << -1 << -1 << unanswered << ConfigWriteWaitMs;
    QTest::newRow("a BMS Read takes the link during the write: unanswered then")
        << -1 << 1000 << unanswered << 1000;
}

void TestGatewayLink::settingsWriteKeepsTheButtons()
{
    QFETCH(int, echoAfterMs);
    QFETCH(int, bmsReadAfterMs);
    QFETCH(QByteArray, outcome);
    QFETCH(int, outcomeAfterMs);

    Fixture f;
    QVERIFY(f.connect());
    f.gateway.setResponder([&](const QByteArray& request) {
        if (quint8(request.at(1)) != 0x10 || word(request, 2) != 0x0010)
            return f.bmu.answer(request);
        if (echoAfterMs >= 0)
            f.gateway.push(VirtualGateway::withCrc(request.left(6)), echoAfterMs);
        return QByteArray();
    });
    QSignalSpy configuration(&f.link, &GatewayLink::configurationReply);
    QSignalSpy end(&f.link, outcome.constData());
    QSignalSpy written(&f.link, &GatewayLink::configurationWritten);
    QSignalSpy unanswered(&f.link, &GatewayLink::configurationUnanswered);
    QList<qint64> buttonsBackAt;
    connect(&f.link, &GatewayLink::busyChanged, [&](bool busy) {
        if (!busy)
            buttonsBackAt << f.clock.now();
    });

    const qint64 start = f.clock.now();
    f.link.refresh();
    QVERIFY(f.runUntil([&] { return !configuration.isEmpty(); }));
    f.clock.advanceTo(start + 1000);
    QVERIFY2(f.link.guardTimer()->isActive(), "the Refresh's guard time still runs");
    buttonsBackAt.clear();
    const qint64 pressedAt = f.clock.now();
    f.link.writeConfiguration(QByteArray::fromHex("000102010001"));
    // A Refresh asked for while the write waits is refused: it starts nothing and sends nothing (it
    // took the buttons and sent nothing before, with no outcome ever).
    {
        QSignalSpy refreshStarted(&f.link, &GatewayLink::refreshStarted);
        QSignalSpy sent(&f.link, &GatewayLink::frameSent);
        f.link.refresh();
        QCOMPARE(refreshStarted.size(), 0);
        QCOMPARE(sent.size(), 0);
    }
    if (bmsReadAfterMs >= 0) {
        f.clock.schedule(bmsReadAfterMs, [&f] { f.link.readBmsInformation(1, false); });
    }
    QVERIFY2(f.runUntil([&] { return !end.isEmpty(); }), outcome.constData());
    QCOMPARE(f.clock.now() - pressedAt, qint64(outcomeAfterMs));
    const qint64 outcomeAt = f.clock.now();
    f.clock.advanceBy(QuietMs);

    QCOMPARE(written.size() + unanswered.size(), 1);
    QVERIFY(!buttonsBackAt.isEmpty());
    QVERIFY2(buttonsBackAt.first() >= outcomeAt,
             qPrintable(QStringLiteral("the buttons came back %1 ms after the press, before the outcome")
                            .arg(buttonsBackAt.first() - pressedAt)));
    if (bmsReadAfterMs < 0)
        QCOMPARE(buttonsBackAt.first(), outcomeAt);
    QVERIFY(f.link.isIdle());
}

// A Read pressed again once its buttons are back, while the read before still steps (it polls its
// status, or reads its pages): the read before ends at the press, not complete, and the new one runs
// to its own end. Every selector write of one kind is echoed with the same bytes: on a gateway that
// stalls, the echo of the selector before and the answer to the status poll before come during the new
// read. Neither is the new read's: it reads its block only after its own echo and its own status poll,
// and the block it hands up is the one it asked for (the test BMU takes a while to gather it, its data
// window holding the block before meanwhile). Without its own echo, nothing is handed up.
void TestGatewayLink::readPressedAgain_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("quirks");
    QTest::addColumn<int>("pressedAtMs"); // after the first read started
    QTest::addColumn<bool>("handedUp");   // the new read's block, or it ends without one

    using namespace Link::Timing;
    const QString late = QStringLiteral("late-first-selector slow-gather");
    QTest::newRow("BMS, the read before polls its status")
        << "bms"
        << "slow-first-block" << BmsButtonsGuardMs + 1000 << true;
    QTest::newRow("BMS, the read before between two page reads")
        << "bms"
        << "" << BmsStatusWaitMs + PacingMs + 200 << true;
    QTest::newRow("BMS, the echo and status answer before come late: the block asked for")
        << "bms" << late << Bmu::LateBmsEchoMs - 300 << true;
    QTest::newRow("BMS, the echo and status answer before come late, its own echo never: incomplete")
        << "bms" << late + " silent-second-selector" << Bmu::LateBmsEchoMs - 300 << false;
    QTest::newRow("history, the echo and status answers before come late: the block asked for")
        << "history" << late << Bmu::LateHistoryEchoMs - 300 << true;
    QTest::newRow("history, the echo and status answers before come late, its own echo never: stopped")
        << "history" << late + " silent-second-selector" << Bmu::LateHistoryEchoMs - 300 << false;
    // A late echo sent twice counts once: its copy is not the new selector's echo.
    QTest::newRow("history, the echo before comes late and twice, its own echo never: stopped")
        << "history" << late + " doubled-late-echo silent-second-selector" << Bmu::LateHistoryEchoMs - 300
        << false;
    QTest::newRow("BMS, the echo before comes late and twice, its own echo never: incomplete")
        << "bms" << late + " doubled-late-echo silent-second-selector" << Bmu::LateBmsEchoMs - 300 << false;
}

void TestGatewayLink::readPressedAgain()
{
    QFETCH(QString, command);
    QFETCH(QString, quirks);
    QFETCH(int, pressedAtMs);
    QFETCH(bool, handedUp);

    Fixture f;
    f.bmu.quirks = quirks;
    QVERIFY(f.connect());
    QSignalSpy busy(&f.link, &GatewayLink::busyChanged);
    QSignalSpy bmsBlocks(&f.link, &GatewayLink::bmsBlock);
    QSignalSpy bmsIncomplete(&f.link, &GatewayLink::bmsBlockIncomplete);
    QSignalSpy bmsFinished(&f.link, &GatewayLink::bmsReadFinished);
    QSignalSpy historyBlocks(&f.link, &GatewayLink::historyBlock);
    QSignalSpy historyStopped(&f.link, &GatewayLink::historyStopped);
    QSignalSpy historyFinished(&f.link, &GatewayLink::historyFinished);
    const bool bms = command == QLatin1String("bms");

    const qint64 start = f.clock.now();
    if (bms)
        f.link.readBmsInformation(1, false);
    else
        f.link.readHistory(0, 1);
    f.clock.advanceTo(start + pressedAtMs);
    QVERIFY2(!busy.last().at(0).toBool(), "the first read's buttons are back");
    QVERIFY2(bmsFinished.isEmpty() && historyFinished.isEmpty(), "the first read still steps");
    const qint64 pressedAt = f.clock.now();
    QStringList frames;
    if (bms) {
        f.link.readBmsInformation(2, false);
        QCOMPARE(bmsFinished.size(), 1);
        QCOMPARE(bmsFinished.at(0).at(0).toBool(), false);
        QVERIFY(f.runUntil([&] { return bmsFinished.size() > 1; }));
        f.clock.advanceBy(QuietMs);
        QCOMPARE(bmsFinished.size(), 2);
        QCOMPARE(bmsFinished.at(1).at(0).toBool(), handedUp);
        // Its selector and its own status poll, then its pages (when its own echo came).
        frames << QStringLiteral("01 10 05 50 00 02 04 00 02 81 00") << stripCrc(Request::BmsInfoStatus);
        for (int page = 0; handedUp && page < 4; ++page)
            frames << stripCrc(Request::BmsInfoData);
        QCOMPARE(framesReceived(f.gateway, pressedAt), frames);
        if (handedUp) {
            QCOMPARE(bmsBlocks.size(), 1);
            QCOMPARE(bmsBlocks.at(0).at(1).toInt(), 2);
            QCOMPARE(bmsBlocks.at(0).at(0).toByteArray(), bmsBlockBytes(2));
            QCOMPARE(bmsIncomplete.size(), 0);
        } else {
            QCOMPARE(bmsBlocks.size(), 0);
            QCOMPARE(bmsIncomplete.size(), 1);
            QCOMPARE(bmsIncomplete.at(0).at(0).toInt(), 2);
            QCOMPARE(bmsIncomplete.at(0).at(2).toInt(), 0);
        }
    } else {
        f.link.readHistory(1, 1);
        const int finishedAtPress = historyFinished.size();
        QVERIFY(f.runUntil([&] { return historyFinished.size() > finishedAtPress; }));
        f.clock.advanceBy(QuietMs);
        QCOMPARE(historyFinished.size(), finishedAtPress + 1);
        QCOMPARE(historyFinished.last().at(0).toInt(), handedUp ? 1 : 0);
        QCOMPARE(historyStopped.size(), handedUp ? 0 : 1);
        // Its selector, its own status polls until the block is gathered, then its chunks (when its own
        // echo came).
        const QStringList seen = framesReceived(f.gateway, pressedAt);
        const QString status = stripCrc(Request::HistoryStatus);
        const int polls = seen.count(status);
        QVERIFY2(polls >= 1, "no status poll of its own");
        frames << QStringLiteral("01 10 05 A0 00 02 04 00 01 81 00");
        for (int i = 0; i < polls; ++i)
            frames << status;
        for (int chunk = 0; handedUp && chunk < Link::Limits::HistoryChunksPerBlock; ++chunk)
            frames << stripCrc(Request::HistoryData);
        QCOMPARE(seen, frames);
        if (handedUp) {
            QCOMPARE(historyBlocks.size(), 1);
            QCOMPARE(historyBlocks.at(0).at(1).toInt(), 1);
            QCOMPARE(historyBlocks.at(0).at(0).toByteArray(), historyBlockBytes(2));
        } else {
            QCOMPARE(historyBlocks.size(), 0);
        }
    }
    QVERIFY(f.link.isIdle());
}

// A five-module read: the BMU takes the mode word, but the gateway closes the connection before its
// echo. The user reads again as soon as the link is back, before the word would be written again. The
// BMU still holds the word and hands out the upper cells first, whatever the selector asks for: that
// block is read and thrown away, the read starts over, and it reports the lower cells, then the upper.
void TestGatewayLink::modeWordPendingAfterReconnect()
{
    Fixture f;
    f.bmu.quirks = QStringLiteral("drop-at-first-mode");
    QVERIFY(f.connect());
    QSignalSpy blocks(&f.link, &GatewayLink::bmsBlock);
    QSignalSpy finished(&f.link, &GatewayLink::bmsReadFinished);
    QSignalSpy changed(&f.link, &GatewayLink::connectionChanged);
    f.link.readBmsInformation(4, true);
    QVERIFY(f.runUntil([&] { return changed.size() >= 2; })); // lost at the mode word, then back
    QCOMPARE(changed.at(1).at(0).toBool(), true);
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blocks.at(0).at(0).toByteArray(), bmsBlockBytes(1));
    QVERIFY(f.bmu.modeHeld); // the BMU took the word

    const qint64 readAgainAt = f.clock.now();
    f.link.readBmsInformation(4, true);
    const int finishedBefore = finished.size();
    QVERIFY(f.runUntil([&] { return finished.size() > finishedBefore; }));
    QCOMPARE(finished.last().at(0).toBool(), true);
    // Selector writes 2 (the upper cells, thrown away), 3 (the lower cells) and 4 (the upper cells).
    QCOMPARE(blocks.size(), 3);
    QCOMPARE(blocks.at(1).at(0).toByteArray(), bmsBlockBytes(3));
    QCOMPARE(blocks.at(1).at(2).toInt(), 0);
    QCOMPARE(blocks.at(2).at(0).toByteArray(), bmsBlockBytes(4, true));
    QCOMPARE(blocks.at(2).at(2).toInt(), 1);
    const QString select = QStringLiteral("01 10 05 50 00 02 04 00 04 81 00");
    const QString status = stripCrc(Request::BmsInfoStatus);
    const QString data = stripCrc(Request::BmsInfoData);
    const QStringList block{select, status, data, data, data, data};
    const QStringList modeWord{stripCrc(Request::BmsModeWrite)};
    QCOMPARE(framesReceived(f.gateway, readAgainAt), block + block + modeWord + block);
}

// A transfer holds the link from its start frame to its outcome, its confirmation read included: the
// buttons come back only with the outcome, the link says a transfer runs, a Refresh or BMS read asked
// for meanwhile sends nothing, and the outcome always has its words.
void TestGatewayLink::transferHoldsTheLinkToItsOutcome_data()
{
    QTest::addColumn<QString>("transfer");
    QTest::addColumn<QString>("quirks");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("confirmReads");

    using namespace UpdateTexts;
    const int reads = Link::Limits::ConfirmReads;
    QTest::newRow("table confirmed (0000)") << "table"
                                            << "" << true << TableTransferred + "\n" + TableWait << 1;
    QTest::newRow("table refused (0100)") << "table"
                                          << "incomplete-image" << false << UpdatingFailure << 1;
    QTest::newRow("table confirmation never answered") << "table"
                                                       << "silent-confirm" << false << NoResponse << reads;
    QTest::newRow("BMS firmware confirmed (0000)")
        << "firmware"
        << "" << true << QStringList{BmsLoaded, BmsKeepPowered, BmsTakesLong}.join('\n') << 1;
    QTest::newRow("BMS firmware refused (0100)") << "firmware"
                                                 << "incomplete-image" << false << UpdateFailure << 1;
    QTest::newRow("BMS firmware confirmation never answered")
        << "firmware"
        << "silent-confirm" << false << NoResponse << reads;
}

void TestGatewayLink::transferHoldsTheLinkToItsOutcome()
{
    QFETCH(QString, transfer);
    QFETCH(QString, quirks);
    QFETCH(bool, success);
    QFETCH(QString, text);
    QFETCH(int, confirmReads);

    Fixture f;
    f.bmu.quirks = quirks;
    QVERIFY(f.connect());
    const bool table = transfer == QLatin1String("table");
    const QByteArray confirm =
        table ? toFrame(Request::TableConfirm) : Firmware::confirmRequest(Firmware::Target::Bms);
    QSignalSpy finished(&f.link, &GatewayLink::transferFinished);

    // When the buttons came back and when the outcome came: virtual time and frames sent so far.
    using Moment = QPair<qint64, int>;
    const auto moment = [&] { return Moment(f.clock.now(), f.gateway.requests().size()); };
    QList<Moment> buttonsBack;
    QList<Moment> outcome;
    bool busy = false;
    connect(&f.link, &GatewayLink::busyChanged, [&](bool taken) {
        busy = taken;
        if (!taken)
            buttonsBack << moment();
    });
    connect(&f.link, &GatewayLink::transferFinished, [&] { outcome << moment(); });
    // While each confirmation read is out, the link is held.
    QStringList problems;
    int confirmsSeen = 0;
    connect(&f.link, &GatewayLink::frameSent, [&](const QByteArray& frame) {
        if (frame != confirm)
            return;
        const int read = ++confirmsSeen;
        f.clock.schedule(0, [&, read] {
            if (!f.link.transferRunning() || !f.link.reserved() || !busy)
                problems << QStringLiteral("confirmation read %1: the link is not held").arg(read);
            const int before = f.gateway.requests().size();
            f.link.refresh();
            f.link.readBmsInformation(1, false);
            if (f.gateway.requests().size() != before)
                problems << QStringLiteral("confirmation read %1: a Refresh or BMS read went out").arg(read);
        });
    });

    int packetCount = 0;
    if (table) {
        packetCount = 2;
        f.link.transferTable(
            Frame::withCrc(toFrame(QStringLiteral("01 10 04 00 00 05 0A 0002 030D 8100 042C 0000"))),
            packets(packetCount, 'b'));
    } else {
        packetCount = 3;
        GatewayLink::FirmwareJob job;
        job.target = Firmware::Target::Bms;
        job.startFrame =
            Frame::withCrc(toFrame(QStringLiteral("01 10 06 40 00 05 0A 0002 0001 0000 0180 0000")));
        job.packets = packets(packetCount, 'a');
        f.link.transferFirmware(job);
    }
    QVERIFY(f.runUntil([&] { return !finished.isEmpty(); }));
    f.clock.advanceBy(QuietMs);

    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(transferResult(finished).success(), success);
    QVERIFY(!TransferWords::outcomeText(transferResult(finished)).isEmpty());
    QCOMPARE(TransferWords::outcomeText(transferResult(finished)), text);
    QCOMPARE(buttonsBack, outcome);
    QCOMPARE(confirmsSeen, confirmReads);
    // The start frame, the packets and the confirmation reads: nothing else went out.
    const QStringList frames = framesReceived(f.gateway);
    QCOMPARE(frames.size(), 1 + packetCount + confirmReads);
    QCOMPARE(frames.count(stripCrc(confirm)), confirmReads);
    QVERIFY(!f.link.transferRunning());
    QVERIFY(f.link.isIdle());
}

// Every frame sent and received is reported with its time; a corrupted reply, bytes out of step and a
// stray frame are reported as link events, and the reply still counts once it arrives whole.
void TestGatewayLink::recordOfTheLink()
{
    Fixture f;
    QVERIFY(f.connect());
    QSignalSpy sent(&f.link, &GatewayLink::frameSent);
    QSignalSpy received(&f.link, &GatewayLink::frameReceived);
    QSignalSpy events(&f.link, &GatewayLink::linkEvent);
    QSignalSpy configuration(&f.link, &GatewayLink::configurationReply);

    const QByteArray good = VirtualGateway::readReply(3, 0x10);
    QByteArray corrupted = good;
    corrupted[5] = char(corrupted.at(5) ^ 0x55);
    f.gateway.setResponder([&](const QByteArray&) { return QByteArray::fromHex("FFFF") + corrupted + good; });
    const qint64 sentAt = f.clock.wallMs();
    f.link.readConfiguration();
    QVERIFY(f.runUntil([&] { return !configuration.isEmpty(); }));
    QCOMPARE(configuration.at(0).at(0).toByteArray(), good);

    // The times are the clock's: the request when it went out, the reply when it came in.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), toFrame(Request::ConfigRead));
    QCOMPARE(sent.at(0).at(1).toLongLong(), sentAt);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), good);
    QCOMPARE(received.at(0).at(1).toLongLong(), sentAt + VirtualGateway::DefaultLatencyMs);

    QList<Link::Event> kinds;
    for (const QList<QVariant>& e : qAsConst(events))
        kinds << e.at(0).value<Link::Event>();
    QVERIFY(kinds.contains(Link::Event::BadCrc));
    QVERIFY(kinds.contains(Link::Event::BytesSkipped));

    // A frame that answers nothing in flight.
    events.clear();
    f.gateway.push(VirtualGateway::readReply(2));
    QVERIFY(f.runUntil([&] { return !events.isEmpty(); }));
    QCOMPARE(events.at(0).at(0).value<Link::Event>(), Link::Event::Unexpected);
}

// Each request that goes unanswered is one Timeout event naming it, whichever way its exchange ends
// (given up, retried, or read on without it); a status poll answered "not ready" is an answer.
void TestGatewayLink::unansweredRequests_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("quirks");
    QTest::addColumn<QStringList>("timeouts");

    using Link::RequestState;
    using Link::stateName;
    const auto times = [](int n, const QString& text) {
        return QStringList(QVector<QString>(n, text).toList());
    };
    QTest::newRow("read-back lost: its own wait ends it")
        << "refresh"
        << "lose-read-back" << QStringList{stateName(RequestState::ConfigRead)};
    QTest::newRow("history selector echo lost, the block read ready: the read ends, the selector timed out")
        << "history"
        << "silent-selector" << QStringList{QStringLiteral("history selector")};
    QTest::newRow("BMS selector echo lost")
        << "bms"
        << "silent-selector" << QStringList{QStringLiteral("BMS information selector")};
    QTest::newRow("BMS status answered never ready: no timeout") << "bms"
                                                                 << "never-ready" << QStringList();
    QTest::newRow("two history chunks lost: one timeout each")
        << "history"
        << "lose-chunk-3 lose-chunk-4" << times(2, QStringLiteral("history chunk, 3 of 5 chunks answered"));
    QTest::newRow("BMS firmware confirmation never answered: each read")
        << "firmware"
        << "silent-confirm" << times(Link::Limits::ConfirmReads, stateName(RequestState::FirmwareConfirm));
    QTest::newRow("table confirmation never answered: each read")
        << "table"
        << "silent-confirm" << times(Link::Limits::ConfirmReads, stateName(RequestState::TableConfirm));
    QTest::newRow("firmware packet never acknowledged: each send")
        << "firmware"
        << "silent-packets"
        << times(Link::Limits::FirmwarePacketTicks - 1, QStringLiteral("firmware packet 1"));
    QTest::newRow("table packet never acknowledged: each send")
        << "table"
        << "silent-packets"
        << times(Link::Limits::TablePacketTicks - 1, QStringLiteral("parameter table packet 1"));
}

void TestGatewayLink::unansweredRequests()
{
    QFETCH(QString, command);
    QFETCH(QString, quirks);
    QFETCH(QStringList, timeouts);

    Fixture f;
    f.bmu.quirks = quirks;
    QVERIFY(f.connect());
    QSignalSpy events(&f.link, &GatewayLink::linkEvent);
    startCommand(f.link, command);
    f.clock.advanceBy(5 * QuietMs);
    QStringList timedOut;
    for (const QList<QVariant>& e : qAsConst(events)) {
        if (e.at(0).value<Link::Event>() == Link::Event::Timeout)
            timedOut << e.at(1).toString();
    }
    QCOMPARE(timedOut, timeouts);
    QVERIFY(f.link.isIdle());
}

// A connection attempt the user makes is answered once: taken, refused, or never answered within the
// attempt's bound. A failed one is not tried again by itself.
void TestGatewayLink::connectAttempt_data()
{
    QTest::addColumn<bool>("accepting");
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("finishedAtMs");
    QTest::addColumn<int>("event");
    QTest::newRow("taken") << true << 20 << true << 20 << int(Link::Event::Connected);
    QTest::newRow("refused") << false << 20 << false << 20 << int(Link::Event::ConnectFailed);
    QTest::newRow("never answered in time")
        << true << 2 * Link::Timing::ConnectWaitMs << false << Link::Timing::ConnectWaitMs << -1;
}

void TestGatewayLink::connectAttempt()
{
    QFETCH(bool, accepting);
    QFETCH(int, answerAfterMs);
    QFETCH(bool, connected);
    QFETCH(int, finishedAtMs);
    QFETCH(int, event);
    Fixture f;
    f.gateway.setAccepting(accepting);
    f.gateway.transport().setConnectDelay(answerAfterMs);
    QSignalSpy finished(&f.link, &GatewayLink::connectAttemptFinished);
    QSignalSpy events(&f.link, &GatewayLink::linkEvent);
    f.link.connectToGateway();
    QVERIFY(f.runUntil([&] { return !finished.isEmpty(); }));
    QCOMPARE(f.clock.now(), qint64(finishedAtMs));
    QCOMPARE(finished.at(0).at(0).toBool(), connected);
    QCOMPARE(f.link.isConnected(), connected);
    QList<int> kinds;
    for (const QList<QVariant>& e : qAsConst(events))
        kinds << int(e.at(0).value<Link::Event>());
    QCOMPARE(kinds, event < 0 ? QList<int>() : QList<int>{event});

    // Longer than every pause of the automatic reconnection: nothing more happens.
    f.clock.advanceBy(4 * Link::Timing::ReconnectLongestPauseMs);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(events.size(), kinds.size());
    QCOMPARE(f.gateway.connections(), connected ? 1 : 0);
}

// A connection the gateway drops is taken up again after a pause; the user's own Disconnect is not.
void TestGatewayLink::reconnectsAfterLoss()
{
    Fixture f;
    QVERIFY(f.connect());
    QSignalSpy changed(&f.link, &GatewayLink::connectionChanged);
    QSignalSpy events(&f.link, &GatewayLink::linkEvent);
    QVERIFY(f.gateway.hasClient());
    const qint64 droppedAt = f.clock.now();
    f.gateway.dropClient();
    QVERIFY(f.runUntil([&] { return changed.size() >= 2; })); // lost, then back
    QCOMPARE(changed.at(0).at(0).toBool(), false);
    QCOMPARE(changed.at(1).at(0).toBool(), true);
    QVERIFY(f.clock.now() - droppedAt >= Link::Timing::ReconnectFirstPauseMs);
    QCOMPARE(f.gateway.connections(), 2);
    bool reconnect = false;
    for (const QList<QVariant>& e : qAsConst(events))
        reconnect = reconnect || e.at(0).value<Link::Event>() == Link::Event::Reconnect;
    QVERIFY(reconnect);

    changed.clear();
    f.link.disconnectFromGateway();
    // Longer than the longest pause of the automatic reconnection.
    f.clock.advanceBy(2 * Link::Timing::ReconnectLongestPauseMs);
    QVERIFY(!f.link.isConnected());
    QCOMPARE(f.gateway.connections(), 2);
}

QTEST_GUILESS_MAIN(TestGatewayLink)
#include "tst_gatewaylink.moc"
