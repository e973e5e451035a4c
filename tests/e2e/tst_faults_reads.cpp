// The read flows of the real window against a misbehaving gateway: Refresh (main information and
// configuration read-back), the BMS information read and a 100-record history read of the BMU and of a
// BMS. The window runs on a virtual clock, over an in-process connection to the device model behind
// the simulator's fault layer (support/simulatedgateway.h), and each flow meets dropped replies, bad
// CRCs, split and merged replies, stray bytes and a lost connection, always with fixed seeds. Whatever
// happens, the window either shows exactly what a fault-free read of the same device shows, or it
// keeps what it showed before (and, for the history, says that the read stopped); it never shows a
// shifted or partial block as read. Time moves only as the test runs the clock: the link's pacing and
// guard times pass in microseconds, and every run is the same run whatever the machine's load.

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>

#include <memory>

#include "core/history/records.h"
#include "core/protocol/frame.h"
#include "core/status/bmsdata.h"
#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"
#include "support/mainwindowprobe.h"
#include "support/requesttexts.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualgateway.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"
#include "tools/bmu-sim/historyblocks.h"

namespace {

// What the window shows, widget by widget: every named label, list, line edit and table.
using Snapshot = QMap<QString, QString>;

Snapshot snapshot(QWidget* window)
{
    Snapshot shown;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // The link log counts the very faults injected: it is the record of the link, not a value shown.
        if (label->objectName().startsWith(QLatin1String("label_LinkLog")))
            continue;
        if (!label->objectName().isEmpty() && !label->objectName().startsWith(QLatin1String("qt_")))
            shown.insert(label->objectName(), label->text());
    }
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        shown.insert(combo->objectName(),
                     items.join(QLatin1Char('|')) + QStringLiteral(" #%1").arg(combo->currentIndex()));
    }
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        if (!edit->objectName().isEmpty() && !edit->objectName().startsWith(QLatin1String("qt_")))
            shown.insert(edit->objectName(), edit->text());
    }
    for (QTableWidget* table : window->findChildren<QTableWidget*>()) {
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column)
                cells << (table->item(row, column) ? table->item(row, column)->text() : QString());
        shown.insert(table->objectName(),
                     QStringLiteral("%1x%2:").arg(table->rowCount()).arg(table->columnCount()) +
                         cells.join(QLatin1Char('|')));
    }
    return shown;
}

// Widgets that show neither what they showed before nor the reference: each is a wrong value.
QStringList wrongValues(const Snapshot& before, const Snapshot& after, const Snapshot& reference)
{
    QStringList wrong;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.value() != before.value(it.key()) && it.value() != reference.value(it.key()))
            wrong << QStringLiteral("%1: \"%2\" (before \"%3\", fault-free \"%4\")")
                         .arg(it.key(), it.value().left(120), before.value(it.key()).left(120),
                              reference.value(it.key()).left(120));
    }
    return wrong;
}

// Widgets that differ from the reference.
QStringList differences(const Snapshot& after, const Snapshot& reference)
{
    QStringList differ;
    for (auto it = reference.cbegin(); it != reference.cend(); ++it) {
        if (after.value(it.key()) != it.value())
            differ << QStringLiteral("%1: \"%2\" instead of \"%3\"")
                          .arg(it.key(), after.value(it.key()).left(120), it.value().left(120));
    }
    return differ;
}

// The device's values and logs depend on its seed: every run is compared with a fault-free run of the
// same seed.
DeviceConfig deviceConfig(int seed)
{
    DeviceConfig config;
    config.profile = QStringLiteral("hv-krb");
    config.historyDelayMs = 100;
    config.bmsDelayMs = 100;
    config.seed = quint32(seed);
    return config;
}
constexpr int HistoryRecords = 100;
constexpr int RecordsPerBlock = 20;
// Hang guards in virtual time, not expected durations. One history block takes about 4.5 s: status
// poll, five data reads 500 ms apart, 1000 ms to the next.
constexpr qint64 HistoryReadMs = 90000;   // five blocks, about 23 s
constexpr qint64 GuardWaitMs = 15000;     // the guard timer gives the buttons back 3 s after a press
constexpr qint64 PagedReadWaitMs = 20000; // one scripted block of pages, about 5 s
// A status poll whose reply has not come yet looks like one whose reply was lost: the read is taken
// as over only when no reply has restarted it for this long.
constexpr qint64 StatusReplyWaitMs = 5000;

// The fault rows shared by every flow. `exact`: the fault loses no reply, so the flow must finish with
// exactly the fault-free result. `dropSeeds` and `corruptSeeds` are the seeds of the lost and bad
// replies, chosen so that they hit steps of the flow (each row checks in the gateway's log that its
// fault did hit). The history rows are fewer: one seed each, and the harmless faults together.
void addFaultRows(int disconnectAfter, const QList<int>& dropSeeds, const QList<int>& corruptSeeds,
                  bool history)
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<GatewayFaults>("faults");
    QTest::addColumn<bool>("exact");
    for (int seed : dropSeeds)
        QTest::addRow("10%% dropped, seed %d", seed) << seed << GatewayFaults().drop(0.1) << false;
    for (int seed : corruptSeeds)
        QTest::addRow("10%% bad CRC, seed %d", seed) << seed << GatewayFaults().corrupt(0.1) << false;
    if (history) {
        QTest::newRow("split in 1-3 segments, 10% stray bytes")
            << 2 << GatewayFaults().splitReplies().stray(0.1) << true;
    } else {
        QTest::newRow("split in 1-3 segments") << 1 << GatewayFaults().splitReplies() << true;
        QTest::newRow("10% stray bytes") << 2 << GatewayFaults().stray(0.1) << true;
        QTest::newRow("30% stray bytes, split") << 7 << GatewayFaults().stray(0.3).splitReplies() << true;
    }
    // A reply held back longer than the pacing goes out together with the next one: the late reply is
    // taken for the read then in flight, or refused.
    QTest::newRow("merged replies") << 2 << GatewayFaults().mergeReplies(700) << false;
    // The connection closes right after a reply; a request sent before the window has seen it go is
    // lost, one sent later goes out on the new connection.
    QTest::addRow("disconnect after %d replies", disconnectAfter)
        << 1 << GatewayFaults().closeAfter(disconnectAfter) << false;
}

// A scripted BMU for the paged reads (history and BMS information), on the virtual clock: it echoes
// writes, reports every block ready and hands out the pages of a known block in turn. The reply to
// data read `holdRead` (1-based) is held back and goes out together with the reply to the next read,
// as a gateway that buffers replies may do.
struct PagedDevice
{
    VirtualClock& clock;
    VirtualGateway gateway;
    QByteArray dataRequest;
    QByteArray block;
    int pages = 0;
    int reads = 0;
    int holdRead = 0;    // this read's reply (1-based) is held back ...
    int holdMs = 0;      // ... for this long, or (0) until it goes out with the next reply
    bool pushed = false; // the reply held for holdMs went out
    QByteArray held;
    int statusReads = 0;
    int dropStatusRead = 0; // this status read (1-based) gets no reply

    PagedDevice(VirtualClock& virtualClock, const QString& dataRead, int blockBytes, int pageCount)
        : clock(virtualClock), gateway(virtualClock), dataRequest(toFrame(dataRead)), pages(pageCount)
    {
        for (int i = 0; i < blockBytes; ++i)
            block.append(char((i * 7 + 3) & 0xFF));
        gateway.setLatency(1); // as a gateway on loopback
        gateway.setResponder([this](const QByteArray& request) { return answer(request); });
    }

    QByteArray answer(const QByteArray& request)
    {
        if (quint8(request.at(1)) == 0x10)
            return VirtualGateway::withCrc(request.left(6));
        if (request == toFrame(Request::HistoryStatus) || request == toFrame(Request::BmsInfoStatus)) {
            if (++statusReads == dropStatusRead)
                return QByteArray();
            return VirtualGateway::withCrc(QByteArray::fromHex("0103028801"));
        }
        if (request != dataRequest)
            return QByteArray();
        const int page = reads++ % pages + 1;
        QByteArray frame = QByteArray::fromHex("010382");
        frame.append(char(0));
        frame.append(char(page));
        QByteArray data = block.mid((page - 1) * 128, 128);
        data.append(QByteArray(128 - data.size(), '\0'));
        frame = VirtualGateway::withCrc(frame + data);
        if (reads == holdRead) {
            if (holdMs > 0)
                clock.schedule(holdMs, [this, frame] {
                    gateway.push(frame);
                    pushed = true;
                });
            else
                held = frame;
            return QByteArray();
        }
        const QByteArray replies = held + frame;
        held.clear();
        return replies;
    }
};

} // namespace

class TestFaultsReads : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void refresh_data();
    void refresh();
    void bmsInformation_data();
    void bmsInformation();
    void bmuHistory_data();
    void bmuHistory();
    void bmsHistory_data();
    void bmsHistory();
    void lateReplyIsNotTakenForTheNextPage_data();
    void lateReplyIsNotTakenForTheNextPage();
    void lostStatusReplyIsAskedAgain();

private:
    // A window connected to the device of `seed` behind a gateway with `faults` (seeded with `seed`).
    MainWindow* start(int seed, GatewayFaults faults);
    // A window connected to a scripted gateway.
    MainWindow* start(LinkTransport& transport);
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_window->runUntil(done, limitMs); }
    // Presses Refresh and returns once the read and its read-back are over. `complete`: no reply is
    // lost, so the read-back reply is waited for.
    void runRefresh(bool complete);
    // Presses the BMS information Read and returns once the read is over.
    void runBmsRead();
    void history(int source);
    // Each fault of `faults` hit at least one reply of the flow just run (the gateway's log says so).
    void verifyFaultsHit(const GatewayFaults& faults);
    // The window after a fault-free run of `flow` on a fresh window; computed once per flow and seed.
    Snapshot reference(const QString& flow, int seed);
    void reset();

    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<PagedDevice> m_paged;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<VirtualWindow> m_window;
    QMap<QString, Snapshot> m_references;
};

void TestFaultsReads::reset()
{
    m_window.reset();
    m_folder.reset();
    m_paged.reset();
    m_gateway.reset();
    m_clock.reset();
}

void TestFaultsReads::cleanup()
{
    reset();
}

MainWindow* TestFaultsReads::start(LinkTransport& transport)
{
    // A fresh data folder; the window talks over `transport`, whatever port its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
    m_window = std::make_unique<VirtualWindow>(*m_clock, transport);
    if (!m_window->connect())
        return nullptr;
    VirtualWindow::takeBoxes();
    return m_window->window();
}

MainWindow* TestFaultsReads::start(int seed, GatewayFaults faults)
{
    reset();
    m_clock = std::make_unique<VirtualClock>();
    m_gateway =
        std::make_unique<SimulatedGateway>(*m_clock, deviceConfig(seed), faults.withSeed(quint32(seed)));
    MainWindow* w = start(m_gateway->transport());
    if (w) {
        // The BMS information and history reads below run without a Refresh: give them module 1.
        widget<QComboBox>(w, "comboBox_BMSInfo")->addItem(QStringLiteral("BMS1"));
        widget<QComboBox>(w, "comboBox_ReadHistoryInfo")->addItem(QStringLiteral("BMS1"));
    }
    return w;
}

void TestFaultsReads::runRefresh(bool complete)
{
    MainWindow* w = m_window->window();
    MainWindowProbe probe(w);
    m_window->click("Btn_Refresh");
    QVERIFY(!buttonsUsable(w));
    // Over when the buttons are back and no exchange is paced any more; a late read-back reply would
    // come within a few ms of the second reply.
    QVERIFY(run([&] { return buttonsUsable(w) && !probe.replyTimer()->isActive(); }, GuardWaitMs));
    // The buttons come back with the guard timer whether the replies are in or not: when none is lost,
    // the read ends with the read-back reply (three registers) decoded.
    if (complete)
        QVERIFY(run([&] { return probe.rxFrame().startsWith(QByteArray::fromHex("010306")); }, GuardWaitMs));
    m_window->runFor(400);
    QVERIFY(!probe.replyTimer()->isActive());
}

void TestFaultsReads::runBmsRead()
{
    MainWindow* w = m_window->window();
    MainWindowProbe probe(w);
    m_window->click("Btn_BMSInfo_Read");
    QVERIFY(!buttonsUsable(w));
    // The status poll goes out 3000 ms after the selector, then four pages 500 ms apart. The read is
    // over when the pacing has stopped and stays stopped, with the buttons back. After the last page
    // nothing can start it again; after the status poll only its reply can, which may be lost.
    auto settled = [&] { return buttonsUsable(w) && !probe.replyTimer()->isActive(); };
    m_window->runFor(3000);
    for (int i = 0; i < 20; ++i) {
        QVERIFY(run(settled, GuardWaitMs));
        const qint64 quietMs =
            probe.requestState() == int(Link::RequestState::BmsInfoStatus) ? StatusReplyWaitMs : 600;
        if (!run([&] { return !settled(); }, quietMs))
            return;
    }
    QFAIL("the BMS information read never settled");
}

void TestFaultsReads::verifyFaultsHit(const GatewayFaults& faults)
{
    for (SimulatedGateway::Fault fault : SimulatedGateway::faultsOf(faults))
        QVERIFY2(m_gateway->hits(fault) > 0,
                 qPrintable(QStringLiteral("the fault never hit: no \"%1\" in the log")
                                .arg(SimulatedGateway::faultName(fault))));
}

Snapshot TestFaultsReads::reference(const QString& flow, int seed)
{
    const QString key = flow + QString::number(seed);
    if (!m_references.contains(key)) {
        MainWindow* w = start(seed, GatewayFaults());
        if (!w)
            return {};
        if (flow == QLatin1String("refresh"))
            runRefresh(true);
        else
            runBmsRead();
        m_references.insert(key, snapshot(w));
        reset();
    }
    return m_references.value(key);
}

void TestFaultsReads::refresh_data()
{
    // Dropped replies, seed 5: the first main-information reply, then the read-back; seed 9: the second
    // reply, then the first of the second Refresh. Bad CRC, seed 16: the first reply; seed 26: the second.
    addFaultRows(2, {5, 9}, {16, 26}, false);
}

void TestFaultsReads::refresh()
{
    QFETCH(int, seed);
    QFETCH(GatewayFaults, faults);
    QFETCH(bool, exact);
    const Snapshot expected = reference(QStringLiteral("refresh"), seed);
    QVERIFY(!expected.isEmpty());
    QVERIFY(expected.value("label_SN").startsWith("P03"));

    MainWindow* w = start(seed, faults);
    QVERIFY(w);
    const Snapshot before = snapshot(w);

    runRefresh(exact);
    if (QTest::currentTestFailed())
        return;
    const Snapshot after = snapshot(w);
    QVERIFY2(wrongValues(before, after, expected).isEmpty(),
             qPrintable(wrongValues(before, after, expected).join('\n')));
    if (exact)
        QVERIFY2(differences(after, expected).isEmpty(), qPrintable(differences(after, expected).join('\n')));
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList{});
    verifyFaultsHit(faults);

    if (exact)
        return;
    // The link is usable again: a second Refresh with the faults still on shows no wrong value either,
    // and what the first one showed stays unless it is replaced by the right value.
    runRefresh(false);
    if (QTest::currentTestFailed())
        return;
    const Snapshot again = snapshot(w);
    QVERIFY2(wrongValues(after, again, expected).isEmpty(),
             qPrintable(wrongValues(after, again, expected).join('\n')));
}

void TestFaultsReads::bmsInformation_data()
{
    // Seed 21 drops the status reply, seed 7 two data pages; seed 3 spoils the first page, seed 19 the
    // first two.
    addFaultRows(4, {21, 7}, {3, 19}, false);
}

void TestFaultsReads::bmsInformation()
{
    QFETCH(int, seed);
    QFETCH(GatewayFaults, faults);
    QFETCH(bool, exact);
    const Snapshot expected = reference(QStringLiteral("bms"), seed);
    QVERIFY(!expected.isEmpty());
    QVERIFY(!expected.value("label_BMS_SN").isEmpty());

    MainWindow* w = start(seed, faults);
    QVERIFY(w);
    const Snapshot before = snapshot(w);

    runBmsRead();
    if (QTest::currentTestFailed())
        return;
    const Snapshot after = snapshot(w);
    QVERIFY2(wrongValues(before, after, expected).isEmpty(),
             qPrintable(wrongValues(before, after, expected).join('\n')));
    // A block is shown whole or not at all: the cell table and the summary change together.
    const bool decoded = after.value("label_BMS_SN") == expected.value("label_BMS_SN");
    if (exact || decoded)
        QVERIFY2(differences(after, expected).isEmpty(), qPrintable(differences(after, expected).join('\n')));
    else
        QVERIFY2(differences(after, before).isEmpty(), qPrintable(differences(after, before).join('\n')));
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList{});
    verifyFaultsHit(faults);
}

void TestFaultsReads::bmuHistory_data()
{
    addFaultRows(20, {1}, {10}, true);
}

void TestFaultsReads::bmuHistory()
{
    history(0);
}

void TestFaultsReads::bmsHistory_data()
{
    addFaultRows(27, {1}, {10}, true);
}

void TestFaultsReads::bmsHistory()
{
    history(1);
}

void TestFaultsReads::history(int source)
{
    QFETCH(int, seed);
    QFETCH(GatewayFaults, faults);
    QFETCH(bool, exact);
    // The log as the device model makes it, record by record, independent of any read.
    HistoryLog records(Device::setupFor(deviceConfig(seed)), source);
    QList<QByteArray> log;
    for (int i = 0; i < HistoryRecords; ++i)
        log.append(records.next(1));

    MainWindow* w = start(seed, faults);
    QVERIFY(w);
    MainWindowProbe probe(w);
    auto* table = widget<QTableWidget>(w, source == 0 ? QStringLiteral("tableWidget_HistoryInfo_BMU")
                                                      : QStringLiteral("tableWidget_HistoryInfo_BMS_1"));
    auto* events = widget<QTableWidget>(w, "tableWidget_Events");
    widget<QComboBox>(w, "comboBox_ReadHistoryInfo")->setCurrentIndex(source);
    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText(QString::number(HistoryRecords));
    const Snapshot before = snapshot(w);

    m_window->click("Btn_HistoryInfo");
    auto* dialog = w->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->maximum(), HistoryRecords / RecordsPerBlock);

    // The read is over when the progress dialog has gone, nothing is paced any more and the buttons
    // are back. A dialog left open would hold the window for good: that is a failure too.
    QVERIFY(run([&] { return !dialog->isVisible() && !probe.replyTimer()->isActive() && buttonsUsable(w); },
                HistoryReadMs));
    m_window->runFor(600);
    QVERIFY(!dialog->isVisible() && !probe.replyTimer()->isActive());

    // Whole blocks, each exactly the device's records, in order.
    const int rows = table->rowCount();
    QVERIFY2(rows % RecordsPerBlock == 0, qPrintable(QStringLiteral("%1 rows").arg(rows)));
    QVERIFY(rows <= HistoryRecords);
    QList<EventRow> expectedEvents;
    for (int i = 0; i < rows; ++i) {
        const HistoryRow expected = source == 0 ? decodeBmuRecord(log[i], false) : decodeBmsRecord(log[i]);
        QCOMPARE(rowTexts(table, i), expected.fields());
        if (source > 0)
            expectedEvents += bmsEventRows(log[i]);
    }
    for (int i = 0; i < expectedEvents.size(); ++i)
        QCOMPARE(rowTexts(events, i), expectedEvents[i].fields());
    if (source > 0)
        QCOMPARE(rowTexts(events, expectedEvents.size()), (QStringList{"", "", ""}));

    // Nothing else changed; a read that stopped early says so.
    Snapshot after = snapshot(w);
    after.remove(table->objectName());
    after.remove(events->objectName());
    Snapshot unchanged = before;
    unchanged.remove(table->objectName());
    unchanged.remove(events->objectName());
    QVERIFY2(differences(after, unchanged).isEmpty(), qPrintable(differences(after, unchanged).join('\n')));
    const QStringList shown = VirtualWindow::takeBoxes();
    if (rows == HistoryRecords) {
        QCOMPARE(shown, QStringList{});
    } else {
        QVERIFY2(!exact, qPrintable(QStringLiteral("only %1 of %2 records").arg(rows).arg(HistoryRecords)));
        QCOMPARE(shown.size(), 1);
    }
    verifyFaultsHit(faults);
    qInfo("%d of %d records read", rows, HistoryRecords);
}

void TestFaultsReads::lateReplyIsNotTakenForTheNextPage_data()
{
    QTest::addColumn<bool>("history");
    QTest::addColumn<int>("holdRead");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("complete");
    // The pages and chunks are answered in order, so a late reply is still its own page, even when it
    // comes after the next read or after the last read's pacing tick; a page never answered loses the
    // block, and the user is told.
    QTest::newRow("BMS information, first page late") << false << 1 << 0 << true;
    QTest::newRow("BMS information, third page late") << false << 3 << 0 << true;
    QTest::newRow("BMS information, last page 900 ms late") << false << 4 << 900 << true;
    QTest::newRow("BMS information, last page never answered") << false << 4 << 0 << false;
    QTest::newRow("BMS information, last page after the block was given up") << false << 4 << 2800 << false;
    QTest::newRow("history, first chunk late") << true << 1 << 0 << true;
    QTest::newRow("history, last chunk 900 ms late") << true << 5 << 900 << true;
    QTest::newRow("history, last chunk never answered") << true << 5 << 0 << false;
    QTest::newRow("history, last chunk after the block was given up") << true << 5 << 2800 << false;
}

void TestFaultsReads::lateReplyIsNotTakenForTheNextPage()
{
    QFETCH(bool, history);
    QFETCH(int, holdRead);
    QFETCH(int, holdMs);
    QFETCH(bool, complete);
    m_clock = std::make_unique<VirtualClock>();
    m_paged = std::make_unique<PagedDevice>(*m_clock, history ? Request::HistoryData : Request::BmsInfoData,
                                            history ? 600 : 420, history ? 5 : 4);
    PagedDevice& device = *m_paged;
    device.holdRead = holdRead;
    device.holdMs = holdMs;
    MainWindow* w = start(device.gateway.transport());
    QVERIFY(w);
    MainWindowProbe probe(w);
    widget<QComboBox>(w, "comboBox_BMSInfo")->addItem(QStringLiteral("BMS1"));
    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText(QStringLiteral("20"));
    const Snapshot before = snapshot(w);

    m_window->click(history ? "Btn_HistoryInfo" : "Btn_BMSInfo_Read");
    // Every page was answered, the last read included, or a history read ended with its message.
    QVERIFY(run(
        [&] {
            return (device.reads == device.pages || (history && !MessageBox::shownTexts().isEmpty())) &&
                   !probe.replyTimer()->isActive() && buttonsUsable(w);
        },
        PagedReadWaitMs));
    if (holdMs > 0)
        QVERIFY(run([&] { return device.pushed; }, PagedReadWaitMs));
    m_window->runFor(300);
    if (complete) {
        QCOMPARE(VirtualWindow::takeBoxes(), QStringList{});
        if (history) {
            const QList<HistoryRow> rows = decodeBmuBlock(device.block, false);
            auto* table = widget<QTableWidget>(w, "tableWidget_HistoryInfo_BMU");
            QCOMPARE(table->rowCount(), rows.size());
            for (int i = 0; i < rows.size(); ++i)
                QCOMPARE(rowTexts(table, i), rows[i].fields());
        } else {
            const BmsData::Values v = BmsData::decode(device.block);
            QCOMPARE(text(w, "label_BMS_CellVoltage_Max"), v.maxCellVoltage);
            QCOMPARE(text(w, "label_BMS_Battery_voltage"), v.batteryVoltage);
            QCOMPARE(text(w, "label_BMS_Current"), v.currentText);
            QCOMPARE(text(w, "label_BMS_SN"), v.serial);
            QCOMPARE(text(w, "label_BMS_ParameterTable_B"), v.tableB);
            auto* cells = widget<QTableWidget>(w, "tableWidget_BMS_Cells");
            // The last cell voltage and the last temperature come from the fourth page.
            QCOMPARE(cells->item(15, 16)->text(), QString::number(v.cellVoltages.last()));
            QCOMPARE(cells->item(24, 16)->text(), QString::number(v.cellTemperatures.last()));
        }
        return;
    }
    QVERIFY2(differences(snapshot(w), before).isEmpty(),
             qPrintable(differences(snapshot(w), before).join('\n')));
    if (!history) {
        QCOMPARE(widget<QTextEdit>(w, "textEdit_BMS_Event")->toPlainText(),
                 QStringLiteral("The information of BMS1 was not received completely (3 of 4 pages). "
                                "Please read again."));
    }
    if (history) {
        QCOMPARE(VirtualWindow::takeBoxes(),
                 QStringList{
                     "Reading historical data stopped: block 1 of 1 was not received completely. Only the 0 "
                     "records before it were read."});
        QVERIFY(!w->findChild<QProgressDialog*>()->isVisible());
    } else {
        QCOMPARE(VirtualWindow::takeBoxes(), QStringList{});
    }
}

// The history status poll used to be sent again only when a reply restarted the pacing: one lost
// status reply stopped the read for good, with the progress dialog open.
void TestFaultsReads::lostStatusReplyIsAskedAgain()
{
    m_clock = std::make_unique<VirtualClock>();
    m_paged = std::make_unique<PagedDevice>(*m_clock, Request::HistoryData, 600, 5);
    PagedDevice& device = *m_paged;
    device.dropStatusRead = 1;
    MainWindow* w = start(device.gateway.transport());
    QVERIFY(w);
    MainWindowProbe probe(w);
    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText(QStringLiteral("20"));
    m_window->click("Btn_HistoryInfo");

    auto* table = widget<QTableWidget>(w, "tableWidget_HistoryInfo_BMU");
    QVERIFY(run([&] { return table->rowCount() == 20 && !probe.replyTimer()->isActive(); }, PagedReadWaitMs));
    QCOMPARE(device.statusReads, 2);
    const QList<HistoryRow> rows = decodeBmuBlock(device.block, false);
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rowTexts(table, i), rows[i].fields());
    QVERIFY(!w->findChild<QProgressDialog*>()->isVisible());
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList{});
}

QTEST_MAIN(TestFaultsReads)
#include "tst_faults_reads.moc"
