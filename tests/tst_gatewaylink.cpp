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

#include "link/gatewaylink.h"
#include "link/requests.h"
#include "link/simulatedlink.h"
#include "support/virtualgateway.h"
#include "update/updatetexts.h"

namespace {

// A hang guard in virtual time, not an expected duration: the longest exchange here takes some tens
// of virtual seconds, and running the clock on costs next to nothing.
constexpr qint64 GuardMs = 10 * 60 * 1000;

quint16 word(const QByteArray& frame, int at)
{
    return quint16(quint8(frame.at(at)) << 8 | quint8(frame.at(at + 1)));
}

// A small BMU: it echoes every write, answers reads by register, serves status words and data windows.
// `quirks` changes one answer, as named in the table below.
struct Bmu
{
    VirtualGateway* gateway = nullptr;
    QString quirks;
    int chunk = 0;  // data-window reads served since the last selector write
    int block = 0;  // selector writes seen
    int polls = 0;  // status reads since the last selector write

    QByteArray answer(const QByteArray& request)
    {
        const quint8 function = quint8(request.at(1));
        const quint16 address = word(request, 2);
        const quint16 count = word(request, 4);
        if (function == 0x10) {
            if (quirks.contains(QStringLiteral("refuse-write")) && address == 0x0010)
                return VirtualGateway::withCrc(QByteArray::fromHex("019002"));
            if (quirks.contains(QStringLiteral("refuse-mode")) && address == 0x0100)
                return VirtualGateway::withCrc(QByteArray::fromHex("019004"));
            if (quirks.contains(QStringLiteral("late-writes"))) {
                // Half a second late, well within the echo's deadline.
                gateway->push(VirtualGateway::withCrc(request.left(6)), 500);
                return QByteArray();
            }
            if (quirks.contains(QStringLiteral("silent-writes")) ||
                (quirks.contains(QStringLiteral("silent-mode")) && address == 0x0100))
                return QByteArray();
            if (address == 0x05A0 || address == 0x0550) {
                chunk = 0;
                polls = 0;
                ++block;
            }
            return VirtualGateway::withCrc(request.left(6));
        }
        if (address == 0x05A1 || address == 0x0551) {
            // Ten polls: the first block is ready only after the selector's guard time has run out.
            if (quirks.contains(QStringLiteral("slow-first-block")) && block == 1 && ++polls < 10)
                return VirtualGateway::withCrc(QByteArray::fromHex("01030200") + QByteArray(1, char(0x01)));
            const char low = quirks.contains(QStringLiteral("empty-log")) ? 0x02 : 0x01;
            return VirtualGateway::withCrc(QByteArray::fromHex("010302") + QByteArray(1, char(0x88)) +
                                           QByteArray(1, low));
        }
        if (address == 0x05A8 || address == 0x0558) {
            ++chunk;
            if (quirks.contains(QStringLiteral("lose-chunk-3")) && chunk == 3)
                return QByteArray();
            return VirtualGateway::readReply(count, quint8(16 * block + chunk));
        }
        if (address == 0x0640 || address == 0x0400 || address == 0x05F0) { // confirmation reads
            QByteArray frame = QByteArray::fromHex("010312") + QByteArray(18, '\0');
            if (quirks.contains(QStringLiteral("incomplete-image")))
                frame[7] = 0x01;
            return VirtualGateway::withCrc(frame);
        }
        if (quirks.contains(QStringLiteral("lose-first-read")) && address == 0x0000)
            return QByteArray();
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

// `count` full packets of `fill` as hex text.
QStringList packets(int count, char fill)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QString::fromLatin1(QByteArray(128, fill).toHex());
    return list;
}

// The frames the gateway received, as hex text without CRC.
QStringList framesReceived(const VirtualGateway& gateway)
{
    QStringList frames;
    for (const VirtualGateway::Request& r : gateway.requests())
        frames << QString::fromLatin1(r.bytes.left(r.bytes.size() - 2).toHex(' ').toUpper());
    return frames;
}

QString stripCrc(const QString& requestText)
{
    const QByteArray frame = toFrame(requestText);
    return QString::fromLatin1(frame.left(frame.size() - 2).toHex(' ').toUpper());
}

// The link on a virtual clock, connected to the test BMU through a virtual gateway. The link goes
// first when the fixture ends: its last words go to a gateway and clock still there.
class Fixture
{
public:
    Fixture() : gateway(clock), link(gateway.transport(), clock)
    {
        bmu.gateway = &gateway;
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
    void recordOfTheLink();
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

    QTest::newRow("refresh") << "refresh" << "" << QStringList{first, second, config} << int(Link::ConfigRead)
                             << QByteArray(SIGNAL(configurationReply(QByteArray)));
    QTest::newRow("refresh, first read lost: no main information, the read-back still asked for")
        << "refresh" << "lose-first-read" << QStringList{first, second, config} << int(Link::ConfigRead)
        << QByteArray(SIGNAL(configurationReply(QByteArray)));
    QTest::newRow("configuration written") << "write" << "" << QStringList{write} << int(Link::Idle)
                                           << QByteArray(SIGNAL(configurationWritten(QByteArray)));
    QTest::newRow("configuration written, the echo half a second late")
        << "write" << "late-writes" << QStringList{write} << int(Link::Idle)
        << QByteArray(SIGNAL(configurationWritten(QByteArray)));
    QTest::newRow("configuration refused") << "write" << "refuse-write" << QStringList{write} << int(Link::Idle)
                                           << QByteArray(SIGNAL(configurationRefused(quint8, QByteArray)));
    QTest::newRow("configuration unanswered") << "write" << "silent-writes" << QStringList{write}
                                              << int(Link::Idle) << QByteArray(SIGNAL(configurationUnanswered()));
    const QString historySelect = QStringLiteral("01 10 05 A0 00 02 04 00 02 81 00");
    const QString historyStatus = stripCrc(Request::HistoryStatus);
    const QString historyData = stripCrc(Request::HistoryData);
    QTest::newRow("history block")
        << "history" << ""
        << QStringList{historySelect, historyStatus, historyData, historyData, historyData, historyData, historyData}
        << int(Link::HistoryNextBlock) << QByteArray(SIGNAL(historyFinished(int, int)));
    QTest::newRow("history source empty") << "history" << "empty-log" << QStringList{historySelect, historyStatus}
                                          << int(Link::Idle) << QByteArray(SIGNAL(historySourceEmpty(int)));
    QTest::newRow("history chunk lost: the block is given up once the late replies had their time")
        << "history" << "lose-chunk-3"
        << QStringList{historySelect, historyStatus, historyData, historyData, historyData, historyData, historyData}
        << int(Link::HistoryData) << QByteArray(SIGNAL(historyStopped(int, int)));
    const QString bmsSelect = QStringLiteral("01 10 05 50 00 02 04 00 03 81 00");
    const QString bmsStatus = stripCrc(Request::BmsInfoStatus);
    const QString bmsData = stripCrc(Request::BmsInfoData);
    QTest::newRow("BMS information") << "bms" << ""
                                     << QStringList{bmsSelect, bmsStatus, bmsData, bmsData, bmsData, bmsData}
                                     << int(Link::BmsInfoData) << QByteArray(SIGNAL(bmsReadFinished(bool)));
    const QString modeWord = stripCrc(Request::BmsModeWrite);
    QTest::newRow("mode word refused: the second round fails")
        << "bms2" << "refuse-mode"
        << QStringList{bmsSelect, bmsStatus, bmsData, bmsData, bmsData, bmsData, modeWord} << int(Link::Idle)
        << QByteArray(SIGNAL(bmsSecondRoundFailed(int)));
    QTest::newRow("mode word never answered: written three times, then the second round fails")
        << "bms2" << "silent-mode"
        << QStringList{bmsSelect, bmsStatus, bmsData, bmsData, bmsData, bmsData, modeWord, modeWord, modeWord}
        << int(Link::Idle) << QByteArray(SIGNAL(bmsSecondRoundFailed(int)));
    const QString bmsStart = QStringLiteral("01 10 06 40 00 05 0A");
    const QString bmsPacket = QStringLiteral("01 10 06 47 00");
    QTest::newRow("BMS firmware") << "firmware" << "" << QStringList{bmsStart, bmsPacket, bmsPacket, bmsPacket,
                                                                     stripCrc(Firmware::confirmRequest(
                                                                         Firmware::Target::Bms))}
                                  << int(Link::FirmwareConfirm) << QByteArray(SIGNAL(transferFinished(bool, QString)));
    QTest::newRow("BMS firmware, image incomplete")
        << "firmware" << "incomplete-image"
        << QStringList{bmsStart, bmsPacket, bmsPacket, bmsPacket,
                       stripCrc(Firmware::confirmRequest(Firmware::Target::Bms))}
        << int(Link::FirmwareConfirm) << QByteArray(SIGNAL(transferFinished(bool, QString)));
    QTest::newRow("start frame unanswered: three tries") << "firmware" << "silent-writes"
                                                         << QStringList{bmsStart, bmsStart, bmsStart}
                                                         << int(Link::FirmwareStart)
                                                         << QByteArray(SIGNAL(transferFinished(bool, QString)));
    const QString tableStart = QStringLiteral("01 10 04 00 00 05 0A");
    const QString tablePacket = QStringLiteral("01 10 04 07 00");
    QTest::newRow("parameter table") << "table" << ""
                                     << QStringList{tableStart, tablePacket, tablePacket, stripCrc(Request::TableConfirm)}
                                     << int(Link::TableConfirm) << QByteArray(SIGNAL(transferFinished(bool, QString)));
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

    if (command == QLatin1String("refresh")) {
        f.link.refresh();
    } else if (command == QLatin1String("write")) {
        f.link.writeConfiguration(appendCrc(QStringLiteral("01 10 00 10 00 03 06 00 01 02 01 00 01")));
    } else if (command == QLatin1String("history")) {
        f.link.readHistory(2, 1);
    } else if (command == QLatin1String("bms") || command == QLatin1String("bms2")) {
        f.link.readBmsInformation(3, command == QLatin1String("bms2"));
    } else if (command == QLatin1String("firmware")) {
        GatewayLink::FirmwareJob job;
        job.target = Firmware::Target::Bms;
        job.startFrame = QStringLiteral("01 10 06 40 00 05 0A 0002 0001 0000 0180 0000");
        job.packets = packets(3, 'a');
        f.link.transferFirmware(job);
    } else if (command == QLatin1String("table")) {
        f.link.transferTable(QStringLiteral("01 10 04 00 00 05 0A 0002 030D 8100 042C 0000"),
                             packets(2, 'b'));
    }
    // Nothing else may start (auto refresh asks) while any exchange runs.
    QVERIFY(!f.link.isIdle());
    QVERIFY2(f.runUntil([&] { return !end.isEmpty(); }), endSignal.constData());
    if (command == QLatin1String("refresh"))
        QVERIFY(f.runUntil([&] { return f.link.isIdle(); }));

    const QStringList seen = framesReceived(f.gateway);
    QCOMPARE(seen.size(), frames.size());
    for (int i = 0; i < frames.size(); ++i)
        QVERIFY2(seen.at(i).startsWith(frames.at(i)), qPrintable(seen.at(i) + " / " + frames.at(i)));
    QCOMPARE(f.link.requestState(), endState);
    // Half a main information is never reported.
    if (quirks == QLatin1String("lose-first-read"))
        QCOMPARE(mainInformation.size(), 0);

    // The transfers say how they ended, in the texts the Update tab shows.
    if (command == QLatin1String("firmware") && quirks.isEmpty())
        QCOMPARE(finished.at(0).at(0).toBool(), true);
    if (quirks == QLatin1String("incomplete-image"))
        QCOMPARE(finished.at(0).at(1).toString(), UpdateTexts::UpdateFailure);
    if (command == QLatin1String("firmware") && quirks == QLatin1String("silent-writes"))
        QCOMPARE(finished.at(0).at(1).toString(), UpdateTexts::NoResponse);
    if (command == QLatin1String("table"))
        QCOMPARE(finished.at(0).at(0).toBool(), true);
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
        QByteArray expected;
        for (int chunk = 1; chunk <= 5; ++chunk)
            expected += windowBytes(16 * b + chunk, chunk < 5 ? 128 : 88);
        QCOMPARE(blocks.at(b - 1).at(0).toByteArray(), expected);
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
    QCOMPARE(main.first().first().toByteArray(), VirtualGateway::readReply(0x66, 0x00).left(41) +
                                                      VirtualGateway::readReply(0x19, 0x00).mid(3, 40));
    QCOMPARE(configuration.size(), 1);
    for (const QList<QVariant>& event : qAsConst(events))
        QVERIFY(event.first().value<Link::Event>() != Link::Event::PartialDropped);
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
