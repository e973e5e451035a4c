// The session record: what the BMS and history collectors keep of the link's reports (read by read,
// also when a read ends early), and the record wired to a link, decoding with the system state it
// holds and announcing each read that ended.

#include <QSignalSpy>
#include <QTest>

#include "core/link/gatewaylink.h"
#include "core/link/simulatedlink.h"
#include "core/session/sessionrecord.h"

namespace {

// One report of the link to a BMS collector.
struct BmsStep
{
    enum Kind
    {
        Block,
        SecondRoundFailed,
        NotReady,
        NoSuchModule,
        Incomplete,
        Finish
    } kind;
    int module = 0;
    int round = 0;         // Block, Incomplete
    QByteArray block;      // Block
    int pages = 0;         // Incomplete
    bool complete = false; // Finish
};
using BmsSteps = QList<BmsStep>;

BmsStep block(int module, int round, const char* bytes)
{
    return {BmsStep::Block, module, round, bytes};
}
BmsStep report(BmsStep::Kind kind, int module, int round = 0, int pages = 0)
{
    return {kind, module, round, {}, pages};
}
BmsStep finish(bool complete)
{
    return {BmsStep::Finish, 0, 0, {}, 0, complete};
}

// One report of the link to a history collector: a block of `records` records, the block the read
// stopped at, an empty log, or the end of the read.
struct HistoryStep
{
    enum Kind
    {
        Block,
        Stopped,
        Empty,
        Finish
    } kind;
    int source = 0;
    int value = 0; // Block: records; Stopped: block; Finish: blocks asked for
};
using HistorySteps = QList<HistoryStep>;

// The last read in short: "module block/upper" and the flags that are set.
QString describe(const BmsRead& read)
{
    QStringList parts{QStringLiteral("%1 %2/%3")
                          .arg(read.module)
                          .arg(QString::fromLatin1(read.block), QString::fromLatin1(read.upperBlock))};
    if (read.complete)
        parts << QStringLiteral("complete");
    if (read.secondRoundFailed)
        parts << QStringLiteral("second-round-failed");
    if (read.notReady)
        parts << (read.noSuchModule ? QStringLiteral("no-such-module") : QStringLiteral("not-ready"));
    if (read.incompleteRound >= 0)
        parts << QStringLiteral("round-%1-pages-%2").arg(read.incompleteRound).arg(read.pagesAnswered);
    return parts.join(QLatin1Char(' '));
}

// The blocks kept per BMS: "1:A/B 2:C/".
QString describe(const QMap<int, DeviceOutput::BmsReading>& readings)
{
    QStringList parts;
    for (auto it = readings.cbegin(); it != readings.cend(); ++it)
        parts << QStringLiteral("%1:%2/%3")
                     .arg(it.key())
                     .arg(QString::fromLatin1(it->block), QString::fromLatin1(it->upperBlock));
    return parts.join(QLatin1Char(' '));
}

// A history block of `records` records of event code 2 (flag byte set: "appeared" on a high-voltage
// system), with the 10 bytes the link's block carries past its records.
QByteArray historyBlock(int records, quint8 second)
{
    QByteArray bytes;
    for (int i = 0; i < records; ++i) {
        QByteArray record(HistoryRecord::Size, '\0');
        record[0] = 2;
        record[1] = 26;
        record[2] = 3;
        record[3] = 14;
        record[6] = char(second);
        record[7] = 1;
        bytes += record;
    }
    return bytes + QByteArray(10, '\x55');
}

// The 81-byte main information of a high-voltage system (serial P03...), as the link reports it.
QByteArray highVoltageMainInformation()
{
    QByteArray identity = QByteArray("P03KA512311H0004217").leftJustified(20, '\0') + QByteArray(4, '\0');
    identity += QByteArray::fromHex("030B030C02060100") + QByteArray::fromHex("001502010100");
    return QByteArray::fromHex("0103CC") + identity + QByteArray(40, '\0');
}

// A 420-byte BMS block whose cells read 3300 mV but cell 1 (3350) and cell 2 (3290).
QByteArray bmsBlockBytes()
{
    QByteArray bytes(420, '\0');
    auto cell = [&](int number, int mv) {
        bytes[96 + 2 * (number - 1)] = char(mv >> 8);
        bytes[97 + 2 * (number - 1)] = char(mv & 0xFF);
    };
    for (int number = 1; number <= 128; ++number)
        cell(number, 3300);
    cell(1, 3350);
    cell(2, 3290);
    for (int sensor = 0; sensor < 32; ++sensor)
        bytes[354 + sensor] = 25;
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(BmsSteps)
Q_DECLARE_METATYPE(HistorySteps)

class TestSessionRecord : public QObject
{
    Q_OBJECT

private slots:
    void bmsReads_data();
    void bmsReads();
    void historyReads_data();
    void historyReads();
    void recordFollowsTheLink();
};

void TestSessionRecord::bmsReads_data()
{
    QTest::addColumn<BmsSteps>("steps");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("readings");

    QTest::newRow("one block") << BmsSteps{block(2, 0, "A"), finish(true)} << "2 A/ complete"
                               << "2:A/";
    QTest::newRow("both rounds") << BmsSteps{block(1, 0, "A"), block(1, 1, "B"), finish(true)}
                                 << "1 A/B complete"
                                 << "1:A/B";
    QTest::newRow("second round failed")
        << BmsSteps{block(1, 0, "A"), report(BmsStep::SecondRoundFailed, 1), finish(false)}
        << "1 A/ second-round-failed"
        << "1:A/";
    QTest::newRow("status never ready")
        << BmsSteps{report(BmsStep::NotReady, 3), finish(false)} << "3 / not-ready"
        << "";
    QTest::newRow("no such BMS") << BmsSteps{report(BmsStep::NoSuchModule, 4), finish(false)}
                                 << "4 / no-such-module"
                                 << "";
    QTest::newRow("second block cut short")
        << BmsSteps{block(1, 0, "A"), report(BmsStep::Incomplete, 1, 1, 2), finish(false)}
        << "1 A/ round-1-pages-2"
        << "1:A/";
    QTest::newRow("a new read forgets how the last one ended")
        << BmsSteps{block(1, 0, "A"), report(BmsStep::SecondRoundFailed, 1), finish(false), block(2, 0, "C"),
                    finish(true)}
        << "2 C/ complete"
        << "1:A/ 2:C/";
    QTest::newRow("a later read of a BMS replaces both its blocks")
        << BmsSteps{block(1, 0, "A"), block(1, 1, "B"), finish(true), block(1, 0, "C"), finish(false)}
        << "1 C/"
        << "1:C/";
    QTest::newRow("a read that ended before its block keeps the blocks read before")
        << BmsSteps{block(1, 0, "A"), finish(true), report(BmsStep::NotReady, 1), finish(false)}
        << "1 / not-ready"
        << "1:A/";
}

void TestSessionRecord::bmsReads()
{
    QFETCH(BmsSteps, steps);
    QFETCH(QString, last);
    QFETCH(QString, readings);

    BmsReadCollector collector;
    for (const BmsStep& step : steps) {
        switch (step.kind) {
        case BmsStep::Block:
            collector.takeBlock(step.block, step.module, step.round);
            break;
        case BmsStep::SecondRoundFailed:
            collector.takeSecondRoundFailed(step.module);
            break;
        case BmsStep::NotReady:
        case BmsStep::NoSuchModule:
            collector.takeNotReady(step.module, step.kind == BmsStep::NoSuchModule);
            break;
        case BmsStep::Incomplete:
            collector.takeBlockIncomplete(step.module, step.round, step.pages);
            break;
        case BmsStep::Finish:
            collector.finish(step.complete);
            break;
        }
    }
    QVERIFY(collector.last().finished);
    QCOMPARE(describe(collector.last()), last);
    QCOMPARE(describe(collector.readings()), readings);
    // Between two reads nothing is under way.
    QCOMPARE(describe(collector.current()), QStringLiteral("0 /"));
}

void TestSessionRecord::historyReads_data()
{
    QTest::addColumn<HistorySteps>("steps");
    QTest::addColumn<bool>("highVoltage");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("blocksRead");
    QTest::addColumn<int>("blocksTotal");
    QTest::addColumn<int>("stoppedAt");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("firstDescription");
    // Records kept per source: "0:40 2:20".
    QTest::addColumn<QString>("kept");

    using S = HistoryStep;
    QTest::newRow("BMU log, high voltage")
        << HistorySteps{{S::Block, 0, 20}, {S::Block, 0, 20}, {S::Finish, 0, 2}} << true << 40 << 2 << 2 << 0
        << false << "Events appear"
        << "0:40";
    QTest::newRow("BMU log, low voltage") << HistorySteps{{S::Block, 0, 20}, {S::Finish, 0, 1}} << false << 20
                                          << 1 << 1 << 0 << false << "Events record"
                                          << "0:20";
    QTest::newRow("BMS log") << HistorySteps{{S::Block, 2, 20}, {S::Finish, 2, 1}} << true << 20 << 1 << 1
                             << 0 << false << "Events record"
                             << "2:20";
    QTest::newRow("stopped at the second block")
        << HistorySteps{{S::Block, 0, 20}, {S::Stopped, 0, 2}, {S::Finish, 0, 3}} << true << 20 << 1 << 3 << 2
        << false << "Events appear"
        << "0:20";
    QTest::newRow("cancelled after a block") << HistorySteps{{S::Block, 1, 20}, {S::Finish, 1, 5}} << true
                                             << 20 << 1 << 5 << 0 << false << "Events record"
                                             << "1:20";
    QTest::newRow("empty log forgets the last read of its source")
        << HistorySteps{{S::Block, 0, 20}, {S::Finish, 0, 1}, {S::Empty, 0, 0}, {S::Finish, 0, 1}} << true
        << 0 << 0 << 1 << 0 << true << ""
        << "0:0";
    QTest::newRow("a read with no block forgets the last read of its source")
        << HistorySteps{{S::Block, 0, 20}, {S::Finish, 0, 1}, {S::Stopped, 0, 1}, {S::Finish, 0, 2}} << true
        << 0 << 0 << 2 << 1 << false << ""
        << "0:0";
    QTest::newRow("each source keeps its last read")
        << HistorySteps{{S::Block, 0, 20}, {S::Block, 0, 20}, {S::Finish, 0, 2}, {S::Block, 3, 20},
                        {S::Finish, 3, 1}, {S::Block, 0, 20}, {S::Finish, 0, 1}}
        << true << 20 << 1 << 1 << 0 << false << "Events appear"
        << "0:20 3:20";
}

void TestSessionRecord::historyReads()
{
    QFETCH(HistorySteps, steps);
    QFETCH(bool, highVoltage);

    HistoryReadCollector collector;
    quint8 second = 0;
    for (const HistoryStep& step : steps) {
        switch (step.kind) {
        case HistoryStep::Block: {
            const QList<HistoryRow> rows =
                collector.takeBlock(historyBlock(step.value, second++), step.source, highVoltage).rows;
            // The records only: the bytes past them make no row.
            QCOMPARE(rows.size(), step.value);
            break;
        }
        case HistoryStep::Stopped:
            collector.takeStopped(step.source, step.value);
            break;
        case HistoryStep::Empty:
            collector.takeSourceEmpty(step.source);
            break;
        case HistoryStep::Finish:
            collector.finish(step.source, step.value);
            break;
        }
    }
    const HistoryRead& last = collector.last();
    QVERIFY(last.finished);
    QCOMPARE(last.source, steps.last().source);
    QTEST(int(last.rows.size()), "rows");
    QTEST(last.blocksRead, "blocksRead");
    QTEST(last.blocksTotal, "blocksTotal");
    QTEST(last.stoppedAt, "stoppedAt");
    QTEST(last.empty, "empty");
    QTEST(last.rows.isEmpty() ? QString() : last.rows.first().description, "firstDescription");
    QStringList kept;
    for (auto it = collector.rowsBySource().cbegin(); it != collector.rowsBySource().cend(); ++it)
        kept << QStringLiteral("%1:%2").arg(it.key()).arg(it->size());
    QTEST(kept.join(QLatin1Char(' ')), "kept");
    QCOMPARE(collector.current().rows.size(), 0);
}

void TestSessionRecord::recordFollowsTheLink()
{
    VirtualClock clock;
    SimulatedTransport transport(clock);
    GatewayLink link(transport, clock);
    SessionRecord record(link);
    QSignalSpy bmsFinished(&record, &SessionRecord::bmsReadFinished);
    QSignalSpy historyFinished(&record, &SessionRecord::historyReadFinished);
    QSignalSpy blocksTaken(&record, &SessionRecord::historyBlockTaken);

    // The state first: its family decides how the BMU's records read.
    emit link.mainInformation(highVoltageMainInformation());
    QVERIFY(record.state().valid);
    QVERIFY(record.state().isHighVoltage());

    // A read that brought its first block and then failed still gives the cells it read.
    emit link.bmsBlock(bmsBlockBytes(), 2, 0);
    emit link.bmsSecondRoundFailed(2);
    emit link.bmsReadFinished(false);
    QCOMPARE(bmsFinished.size(), 1);
    const BmsRead read = bmsFinished.at(0).at(0).value<BmsRead>();
    QCOMPARE(read.module, 2);
    QVERIFY(read.secondRoundFailed && !read.complete);
    QVERIFY(record.cellsRead());
    const CellSnapshot cells = record.lastCells();
    QVERIFY(cells.valid);
    QCOMPARE(cells.maxMv, 3350);
    QCOMPARE(cells.minMv, 3290);
    QCOMPARE(cells.deltaMv, 60);
    QCOMPARE(cells.module, 2);

    // A read that ended before its first block leaves the cells of the last one.
    emit link.bmsNotReady(3, false);
    emit link.bmsReadFinished(false);
    QCOMPARE(bmsFinished.size(), 2);
    QCOMPARE(record.lastCells().module, 2);
    QCOMPARE(record.bmsReads().readings().keys(), QList<int>{2});

    // The BMU's log (the link's source until a read names another) decodes as a high-voltage one.
    emit link.historyBlock(historyBlock(20, 0), 0);
    emit link.historyFinished(1, 4);
    QCOMPARE(blocksTaken.size(), 1);
    QCOMPARE(blocksTaken.at(0).at(1).toInt(), 0);
    QCOMPARE(historyFinished.size(), 1);
    const HistoryRead history = historyFinished.at(0).at(0).value<HistoryRead>();
    QCOMPARE(history.blocksTotal, 4);
    QCOMPARE(history.rows.size(), 20);
    QCOMPARE(history.rows.first().description, QStringLiteral("Events appear"));
    QCOMPARE(record.historyReads().rowsBySource().value(0).size(), 20);
}

QTEST_GUILESS_MAIN(TestSessionRecord)
#include "tst_sessionrecord.moc"
