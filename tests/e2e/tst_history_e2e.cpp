// Reading history logs end to end: the real window against the simulator's device model
// (support/simulatedgateway.h) and, where a reply must go missing on purpose, a scripted gateway
// (support/virtualgateway.h), on a virtual clock over an in-process connection. The expected rows are
// the device's own log records. Time moves only as the test runs the clock: the BMU's gathering time
// and the link's pacing pass in microseconds, the same run on any machine.

#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

#include <memory>

#include "core/history/records.h"
#include "core/protocol/frame.h"
#include "gui/mainwindow.h"
#include "support/mainwindowprobe.h"
#include "support/requesttexts.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualgateway.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"

namespace {

// One block takes about 4 s: status poll after 500 ms, five data reads 500 ms apart, 1000 ms to the next.
constexpr int BlockMs = 6000;
// Waits are hang guards in virtual time, not expected durations.
constexpr int WaitMarginMs = 15000;
// The guard timer gives the buttons back 5 s after the last selector write.
constexpr int GuardWaitMs = 15000;

constexpr int readWaitMs(int blocks)
{
    return blocks * BlockMs + WaitMarginMs;
}

const QString SelectorPrefix = QStringLiteral("01 10 05 A0 00 02 04");

// The device the simulator's options made: --profile, --seed, --bms.
DeviceConfig deviceConfig(const QString& profile, quint32 seed = 1, int bms = 0)
{
    DeviceConfig config;
    config.profile = profile;
    config.seed = seed;
    config.bms = bms;
    return config;
}

// The first `count` records of log `source` as the device with this configuration makes them,
// independent of any read.
QList<QByteArray> historyLog(const DeviceConfig& config, int source, int count)
{
    HistoryLog log(Device::setupFor(config), source);
    QList<QByteArray> records;
    for (int i = 0; i < count; ++i)
        records.append(log.next(1));
    return records;
}

// The requests a gateway received, as hex text.
QStringList frames(const QList<QByteArray>& requests)
{
    QStringList texts;
    for (const QByteArray& request : requests)
        texts << toHexText(request);
    return texts;
}

int count(const QStringList& frames, const QString& prefix)
{
    int n = 0;
    for (const QString& frame : frames)
        n += frame.startsWith(prefix) ? 1 : 0;
    return n;
}

// A gateway that plays the history exchange by script: selector echo, ready status, five chunks of a
// known block, paged from its start again after each selector write. `dropRead` (1-based, counted over
// the whole run) gets no reply.
struct ScriptedHistory
{
    VirtualGateway gateway;
    QByteArray block;
    int dataReads = 0;
    int dropRead = 0;
    int page = 0;

    explicit ScriptedHistory(VirtualClock& clock) : gateway(clock)
    {
        for (int i = 0; i < HistoryRecord::BlockSize; ++i)
            block.append(char((i * 7 + 3) & 0xFF));
        for (int k = 0; k < HistoryRecord::PerBlock; ++k) {
            block[k * 30] = char(k % 8);
            const char date[] = {23, 3, char(1 + k), 12, 30, 0};
            for (int d = 0; d < 6; ++d)
                block[k * 30 + 1 + d] = date[d];
        }
        gateway.setLatency(1); // as a gateway on loopback
        gateway.setResponder([this](const QByteArray& request) { return answer(request); });
    }

    QByteArray answer(const QByteArray& request)
    {
        if (quint8(request.at(1)) == 0x10) {
            page = 0;
            return VirtualGateway::withCrc(request.left(6));
        }
        if (request == toFrame(Request::HistoryStatus))
            return VirtualGateway::withCrc(QByteArray::fromHex("01030288 01"));
        if (request != toFrame(Request::HistoryData))
            return QByteArray();
        const int chunk = page++ % 5;
        if (++dataReads == dropRead)
            return QByteArray();
        QByteArray frame = QByteArray::fromHex("010382");
        frame.append(char(0));
        frame.append(char(chunk + 1));
        QByteArray data = block.mid(chunk * 128, 128);
        data.append(QByteArray(128 - data.size(), '\0'));
        return VirtualGateway::withCrc(frame + data);
    }
};

} // namespace

class TestHistoryE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void countGivesBlocks_data();
    void countGivesBlocks();
    void badCountsSendNothing_data();
    void badCountsSendNothing();
    void selectorOfSource12();
    void droppedChunkEndsTheRead();
    void cancelTakesEffectAtTheNextBlock();
    void bmsSourceFillsItsPageAndTheEvents();

private:
    // A window on the device with this configuration, not yet connected.
    MainWindow* makeWindow(const DeviceConfig& config);
    // A window on `transport`, not yet connected.
    MainWindow* makeWindow(LinkTransport& transport);
    void connectWindow();
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_window->runUntil(done, limitMs); }
    void addSources(int count);
    void read(int source, const QString& quantity);
    QTableWidget* table(int source) const;
    // Read finished: the last block's tick ran and nothing more is pending.
    bool readingStopped() const;
    // The requests the device received, as hex text.
    QStringList sent() const { return frames(m_gateway->requests()); }

    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<ScriptedHistory> m_scripted;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<VirtualWindow> m_window;
};

void TestHistoryE2e::init()
{
    m_clock = std::make_unique<VirtualClock>();
}

void TestHistoryE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_scripted.reset();
    m_gateway.reset();
    m_clock.reset();
}

MainWindow* TestHistoryE2e::makeWindow(const DeviceConfig& config)
{
    m_gateway = std::make_unique<SimulatedGateway>(*m_clock, config);
    return makeWindow(m_gateway->transport());
}

MainWindow* TestHistoryE2e::makeWindow(LinkTransport& transport)
{
    // A fresh data folder; the window talks over `transport` whatever port its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
    m_window = std::make_unique<VirtualWindow>(*m_clock, transport);
    return m_window->window();
}

void TestHistoryE2e::connectWindow()
{
    QVERIFY(m_window->connect());
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList{"Connection successfully!"});
}

// The overview fills the source list after a Refresh; these tests do not refresh, so they fill it.
void TestHistoryE2e::addSources(int count)
{
    auto* sources = widget<QComboBox>(m_window->window(), "comboBox_ReadHistoryInfo");
    if (sources->count() == 1) {
        for (int i = 1; i <= count; ++i)
            sources->addItem(QStringLiteral("BMS%1").arg(i));
    }
}

void TestHistoryE2e::read(int source, const QString& quantity)
{
    MainWindow* w = m_window->window();
    widget<QComboBox>(w, "comboBox_ReadHistoryInfo")->setCurrentIndex(source);
    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText(quantity);
    m_window->click("Btn_HistoryInfo");
}

QTableWidget* TestHistoryE2e::table(int source) const
{
    return widget<QTableWidget>(m_window->window(),
                                source == 0 ? QStringLiteral("tableWidget_HistoryInfo_BMU")
                                            : QStringLiteral("tableWidget_HistoryInfo_BMS_%1").arg(source));
}

bool TestHistoryE2e::readingStopped() const
{
    MainWindowProbe probe(m_window->window());
    return probe.requestState() == int(Link::RequestState::HistoryNextBlock) &&
           !probe.replyTimer()->isActive();
}

void TestHistoryE2e::countGivesBlocks_data()
{
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<int>("blocks");
    QTest::newRow("20 records: one block") << "20" << 1;
    QTest::newRow("21 records: two blocks") << "21" << 2;
}

void TestHistoryE2e::countGivesBlocks()
{
    QFETCH(QString, quantity);
    QFETCH(int, blocks);
    DeviceConfig config = deviceConfig(QStringLiteral("hv-kra"), 5);
    // The BMU takes 1500 ms for a block: three times as long as the window takes to its first poll.
    config.historyDelayMs = 1500;
    const QList<QByteArray> log = historyLog(config, 0, 20 * blocks);
    QCOMPARE(log.size(), 20 * blocks);

    MainWindow* w = makeWindow(config);
    connectWindow();

    read(0, quantity);
    auto* dialog = w->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("please wait..."));
    QCOMPARE(dialog->labelText(), QStringLiteral("Reading historical data..."));
    QCOMPARE(dialog->maximum(), blocks);
    QVERIFY(dialog->isVisible());
    QVERIFY(!widget<QPushButton>(w, "Btn_HistoryInfo")->isEnabled());

    QVERIFY(run([&] { return readingStopped() && table(0)->rowCount() == 20 * blocks; }, readWaitMs(blocks)));
    QVERIFY(!dialog->isVisible());

    // Every row is the simulator's record: five chunks gave exactly 600 bytes per block, and the log
    // moved on by 20 records from one block to the next.
    for (int i = 0; i < log.size(); ++i)
        QCOMPARE(rowTexts(table(0), i), decodeBmuRecord(log[i], false).fields());

    const QString selector = SelectorPrefix + " 00 00 81 00 A6 D7";
    QCOMPARE(count(sent(), selector), blocks);
    QCOMPARE(count(sent(), Request::HistoryData), 5 * blocks);
    // The BMU was given 1500 ms: at least two status polls per block.
    QVERIFY(count(sent(), Request::HistoryStatus) >= 2 * blocks);
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList{});

    // The buttons come back with the guard timer, 5000 ms after the last selector write.
    QVERIFY(run([&] { return widget<QPushButton>(w, "Btn_HistoryInfo")->isEnabled(); }, GuardWaitMs));
}

void TestHistoryE2e::badCountsSendNothing_data()
{
    QTest::addColumn<QString>("quantity");
    QTest::newRow("zero") << "0";
    QTest::newRow("zeros") << "000";
    QTest::newRow("empty") << "";
    QTest::newRow("negative") << "-5";
    QTest::newRow("fraction") << "1.5";
    QTest::newRow("letters") << "abc";
    QTest::newRow("blank around") << " 20";
    QTest::newRow("beyond 32 bits") << "4294967296";
}

void TestHistoryE2e::badCountsSendNothing()
{
    QFETCH(QString, quantity);
    // A gateway that would play the whole exchange: nothing may reach it.
    m_scripted = std::make_unique<ScriptedHistory>(*m_clock);
    MainWindow* w = makeWindow(m_scripted->gateway.transport());
    MainWindowProbe probe(w);
    connectWindow();

    read(0, quantity);
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList{"Please input the correct Number."});
    QCOMPARE(probe.requestState(), int(Link::RequestState::Idle));
    QVERIFY(!probe.replyTimer()->isActive());
    QVERIFY(!w->findChild<QProgressDialog*>());
    QVERIFY(widget<QPushButton>(w, "Btn_HistoryInfo")->isEnabled());
    m_window->runFor(100);
    QVERIFY(m_scripted->gateway.requests().isEmpty());
}

void TestHistoryE2e::selectorOfSource12()
{
    const DeviceConfig config = deviceConfig(QStringLiteral("hv-kra"), 1, 12);
    const QList<QByteArray> log = historyLog(config, 12, 20);
    MainWindow* w = makeWindow(config);
    connectWindow();
    addSources(12);

    read(12, "20");
    QCOMPARE(widget<QStackedWidget>(w, "stackedWidget")->currentIndex(), 12);
    QVERIFY(run([&] { return readingStopped(); }, readWaitMs(1)));
    const QString selector = sent().value(0);
    QCOMPARE(selector.left(32), QStringLiteral("01 10 05 A0 00 02 04 00 0C 81 00"));
    QVERIFY(replyCrcOk(toFrame(selector)));

    QCOMPARE(table(12)->rowCount(), 20);
    for (int i = 0; i < log.size(); ++i)
        QCOMPARE(rowTexts(table(12), i), decodeBmsRecord(log[i]).fields());
    for (int source : {0, 1, 11})
        QCOMPARE(table(source)->rowCount(), 0);
}

void TestHistoryE2e::droppedChunkEndsTheRead()
{
    m_scripted = std::make_unique<ScriptedHistory>(*m_clock);
    ScriptedHistory& device = *m_scripted;
    device.dropRead = 3;
    MainWindow* w = makeWindow(device.gateway.transport());
    MainWindowProbe probe(w);
    connectWindow();

    read(0, "20");
    // The third read goes unanswered: every chunk is still asked for, but only four answers come, so
    // the block cannot be whole and is given up once late replies had their time.
    QVERIFY(run(
        [&] {
            return probe.requestState() == int(Link::RequestState::HistoryData) &&
                   !probe.replyTimer()->isActive();
        },
        readWaitMs(1)));
    QCOMPARE(device.dataReads, 5);
    QVERIFY(probe.infoBytes().startsWith(device.block.mid(0, 256)));
    QCOMPARE(table(0)->rowCount(), 0);
    // The BMU has moved on past the block, so the read ends and says so instead of leaving the
    // progress dialog open.
    QCOMPARE(
        VirtualWindow::takeBoxes(),
        QStringList{"Reading historical data stopped: block 1 of 1 was not received completely. Only the 0 "
                    "records before it were read."});
    QVERIFY(!w->findChild<QProgressDialog*>()->isVisible());

    // The next Read starts clean and gets the whole block.
    QVERIFY(run([&] { return widget<QPushButton>(w, "Btn_HistoryInfo")->isEnabled(); }, GuardWaitMs));
    read(0, "20");
    QVERIFY(run([&] { return readingStopped(); }, readWaitMs(1)));
    QCOMPARE(device.dataReads, 10);
    QCOMPARE(table(0)->rowCount(), 20);
    const QList<HistoryRow> expected = decodeBmuBlock(device.block, false);
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(rowTexts(table(0), i), expected[i].fields());
}

void TestHistoryE2e::cancelTakesEffectAtTheNextBlock()
{
    // The simulator's defaults: HV KRA, seed 1.
    MainWindow* w = makeWindow(DeviceConfig());
    MainWindowProbe probe(w);
    connectWindow();

    read(0, "100");
    auto* dialog = w->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->maximum(), 5);

    // Cancel while the second block is being read, from its status poll to its last data read: that
    // block is still read to the end.
    QVERIFY(run(
        [&] {
            return table(0)->rowCount() == 20 &&
                   (probe.requestState() == int(Link::RequestState::HistoryStatus) ||
                    probe.requestState() == int(Link::RequestState::HistoryData));
        },
        readWaitMs(2)));
    QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    QVERIFY(dialog->wasCanceled());
    QVERIFY(run([&] { return readingStopped(); }, readWaitMs(1)));
    QCOMPARE(table(0)->rowCount(), 40);
    QCOMPARE(count(sent(), SelectorPrefix), 2);
    QVERIFY(!dialog->isVisible());
}

void TestHistoryE2e::bmsSourceFillsItsPageAndTheEvents()
{
    const DeviceConfig config = deviceConfig(QStringLiteral("hv-krc"), 4);
    const QList<QByteArray> log = historyLog(config, 2, 40);
    QList<EventRow> events;
    int eventsOfFirstBlock = 0;
    for (int i = 0; i < log.size(); ++i) {
        events += bmsEventRows(log[i]);
        if (i == 19)
            eventsOfFirstBlock = events.size();
    }
    // The log has events in both blocks; otherwise this test would prove nothing.
    QVERIFY(eventsOfFirstBlock > 0 && events.size() > eventsOfFirstBlock);

    MainWindow* w = makeWindow(config);
    connectWindow();
    addSources(2);
    auto* eventsTable = widget<QTableWidget>(w, "tableWidget_Events");

    read(2, "40");
    QCOMPARE(widget<QStackedWidget>(w, "stackedWidget")->currentIndex(), 2);
    QVERIFY(run([&] { return readingStopped() && table(2)->rowCount() == 40; }, readWaitMs(2)));
    for (int i = 0; i < log.size(); ++i)
        QCOMPARE(rowTexts(table(2), i), decodeBmsRecord(log[i]).fields());
    // Every event row of the Read, those of the first block first.
    for (int i = 0; i < events.size(); ++i)
        QCOMPARE(rowTexts(eventsTable, i), events[i].fields());
    QCOMPARE(rowTexts(eventsTable, events.size()), (QStringList{"", "", ""}));
    QCOMPARE(table(0)->rowCount(), 0);
    QCOMPARE(table(1)->rowCount(), 0);
}

QTEST_MAIN(TestHistoryE2e)
#include "tst_history_e2e.moc"
