// Reading history logs end to end: the real window against the BMU simulator (and, where a reply
// must go missing on purpose, a scripted gateway), all on loopback.

#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

#include <memory>

#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "history/records.h"
#include "link/frame.h"
#include "link/requests.h"
#include "support/fakegateway.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"
#include "support/windowtest.h"

namespace {

// One block takes about 4 s: status poll after 500 ms, five data reads 500 ms apart, 1000 ms to the next.
constexpr int BlockMs = 6000;
// Waits are hang guards, not expected durations: a loaded machine only makes things later.
constexpr int WaitMarginMs = 15000;
constexpr int ConnectWaitMs = 15000;
// The guard timer gives the buttons back 5 s after the last selector write.
constexpr int GuardWaitMs = 15000;

constexpr int readWaitMs(int blocks)
{
    return blocks * BlockMs + WaitMarginMs;
}

const QString SelectorPrefix = QStringLiteral("01 10 05 A0 00 02 04");

// The frames the simulator received, from its --verbose log ("rx 01 03 ...").
class RequestLog
{
public:
    explicit RequestLog(Simulator& sim) : m_sim(sim) {}
    QStringList frames()
    {
        m_text += QString::fromLatin1(m_sim.process().readAllStandardError());
        QStringList frames;
        for (const QString& line : m_text.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("rx ")))
                frames << line.mid(3).trimmed();
        }
        return frames;
    }
    int count(const QString& prefix)
    {
        int n = 0;
        for (const QString& frame : frames())
            n += frame.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    Simulator& m_sim;
    QString m_text;
};

// A gateway that plays the history exchange by script: selector echo, ready status, five chunks of a
// known block, paged from its start again after each selector write. `dropRead` (1-based, counted over
// the whole run) gets no reply.
struct ScriptedHistory
{
    FakeGateway gateway;
    QByteArray block;
    int dataReads = 0;
    int dropRead = 0;
    int page = 0;

    ScriptedHistory()
    {
        for (int i = 0; i < HistoryRecord::BlockSize; ++i)
            block.append(char((i * 7 + 3) & 0xFF));
        for (int k = 0; k < HistoryRecord::PerBlock; ++k) {
            block[k * 30] = char(k % 8);
            const char date[] = {23, 3, char(1 + k), 12, 30, 0};
            for (int d = 0; d < 6; ++d)
                block[k * 30 + 1 + d] = date[d];
        }
        gateway.setResponder([this](const QByteArray& request) { return answer(request); });
    }

    QByteArray answer(const QByteArray& request)
    {
        if (quint8(request.at(1)) == 0x10) {
            page = 0;
            return FakeGateway::withCrc(request.left(6));
        }
        if (request == toFrame(Request::HistoryStatus))
            return FakeGateway::withCrc(QByteArray::fromHex("01030288 01"));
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
        return FakeGateway::withCrc(frame + data);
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
    MainWindow* makeWindow(quint16 port);
    void connectWindow();
    void addSources(int count);
    void read(int source, const QString& quantity);
    QTableWidget* table(int source) const;
    // Read finished: the last block's tick ran and nothing more is pending.
    bool readingStopped() const;

    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void TestHistoryE2e::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
}

void TestHistoryE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

MainWindow* TestHistoryE2e::makeWindow(quint16 port)
{
    m_folder = std::make_unique<WorkingFolder>(port);
    m_window = std::make_unique<MainWindow>();
    return m_window.get();
}

void TestHistoryE2e::connectWindow()
{
    auto* connectButton = m_window->findChild<QPushButton*>("Btn_ConnectTCP");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(connectButton->text(), QStringLiteral("Disconnect"), ConnectWaitMs);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{"Connection successfully!"});
}

// The overview fills the source list after a Refresh; these tests do not refresh, so they fill it.
void TestHistoryE2e::addSources(int count)
{
    auto* sources = m_window->findChild<QComboBox*>("comboBox_ReadHistoryInfo");
    if (sources->count() == 1) {
        for (int i = 1; i <= count; ++i)
            sources->addItem(QStringLiteral("BMS%1").arg(i));
    }
}

void TestHistoryE2e::read(int source, const QString& quantity)
{
    m_window->findChild<QComboBox*>("comboBox_ReadHistoryInfo")->setCurrentIndex(source);
    m_window->findChild<QLineEdit*>("lineEdit_His_Data_Qty")->setText(quantity);
    QTest::mouseClick(m_window->findChild<QPushButton*>("Btn_HistoryInfo"), Qt::LeftButton);
}

QTableWidget* TestHistoryE2e::table(int source) const
{
    return m_window->findChild<QTableWidget*>(
        source == 0 ? QStringLiteral("tableWidget_HistoryInfo_BMU")
                    : QStringLiteral("tableWidget_HistoryInfo_BMS_%1").arg(source));
}

bool TestHistoryE2e::readingStopped() const
{
    MainWindowProbe probe(m_window.get());
    return probe.requestState() == Link::HistoryNextBlock && !probe.replyTimer()->isActive();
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
    const QStringList profile{"--profile", "hv-kra", "--freeze", "--seed", "5"};
    const QList<QByteArray> log = Simulator::historyLog(profile, 0, 20 * blocks);
    QCOMPARE(log.size(), 20 * blocks);

    Simulator sim;
    // The BMU takes 1500 ms for a block: three times as long as the window takes to its first poll.
    QVERIFY(sim.start(profile + QStringList{"--verbose", "--history-delay", "1500"}));
    RequestLog requests(sim);
    makeWindow(sim.port());
    connectWindow();

    read(0, quantity);
    auto* dialog = m_window->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("please wait..."));
    QCOMPARE(dialog->labelText(), QStringLiteral("Reading historical data..."));
    QCOMPARE(dialog->maximum(), blocks);
    QVERIFY(dialog->isVisible());
    QVERIFY(!m_window->findChild<QPushButton*>("Btn_HistoryInfo")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(readingStopped() && table(0)->rowCount() == 20 * blocks, readWaitMs(blocks));
    QVERIFY(!dialog->isVisible());

    // Every row is the simulator's record: five chunks gave exactly 600 bytes per block, and the log
    // moved on by 20 records from one block to the next.
    for (int i = 0; i < log.size(); ++i)
        QCOMPARE(rowTexts(table(0), i), decodeBmuRecord(log[i], false).fields());

    const QString selector = appendCrc(SelectorPrefix + " 00 00 81 00");
    QCOMPARE(requests.count(selector), blocks);
    QCOMPARE(requests.count(Request::HistoryData), 5 * blocks);
    // The BMU was given 1500 ms: at least two status polls per block.
    QVERIFY(requests.count(Request::HistoryStatus) >= 2 * blocks);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});

    // The buttons come back with the guard timer, 5000 ms after the last selector write.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<QPushButton*>("Btn_HistoryInfo")->isEnabled(), GuardWaitMs);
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
    FakeGateway gateway;
    makeWindow(gateway.port());
    MainWindowProbe probe(m_window.get());
    connectWindow();

    read(0, quantity);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{"Please input the correct Number."});
    QCOMPARE(probe.requestState(), int(Link::Idle));
    QVERIFY(!probe.replyTimer()->isActive());
    QVERIFY(!m_window->findChild<QProgressDialog*>());
    QVERIFY(m_window->findChild<QPushButton*>("Btn_HistoryInfo")->isEnabled());
    QTest::qWait(100);
    QVERIFY(gateway.requests().isEmpty());
}

void TestHistoryE2e::selectorOfSource12()
{
    const QStringList profile{"--profile", "hv-kra", "--bms", "12", "--freeze"};
    const QList<QByteArray> log = Simulator::historyLog(profile, 12, 20);
    Simulator sim;
    QVERIFY(sim.start(profile + QStringList{"--verbose"}));
    RequestLog requests(sim);
    makeWindow(sim.port());
    connectWindow();
    addSources(12);

    read(12, "20");
    QCOMPARE(m_window->findChild<QStackedWidget*>("stackedWidget")->currentIndex(), 12);
    QTRY_VERIFY_WITH_TIMEOUT(readingStopped(), readWaitMs(1));
    const QString selector = requests.frames().value(0);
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
    ScriptedHistory device;
    device.dropRead = 3;
    makeWindow(device.gateway.port());
    MainWindowProbe probe(m_window.get());
    connectWindow();

    read(0, "20");
    // The third read goes unanswered: every chunk is still asked for, but only four answers come, so
    // the block cannot be whole and is given up once late replies had their time.
    QTRY_VERIFY_WITH_TIMEOUT(
        probe.requestState() == Link::HistoryData && !probe.replyTimer()->isActive(), readWaitMs(1));
    QCOMPARE(device.dataReads, 5);
    QVERIFY(probe.infoBytes().startsWith(device.block.mid(0, 256)));
    QCOMPARE(table(0)->rowCount(), 0);
    // The BMU has moved on past the block, so the read ends and says so instead of leaving the
    // progress dialog open.
    QCOMPARE(
        MessageBox::takeShownTexts(),
        QStringList{"Reading historical data stopped: block 1 of 1 was not received completely. Only the 0 "
                    "records before it were read."});
    QVERIFY(!m_window->findChild<QProgressDialog*>()->isVisible());

    // The next Read starts clean and gets the whole block.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<QPushButton*>("Btn_HistoryInfo")->isEnabled(), GuardWaitMs);
    read(0, "20");
    QTRY_VERIFY_WITH_TIMEOUT(readingStopped(), readWaitMs(1));
    QCOMPARE(device.dataReads, 10);
    QCOMPARE(table(0)->rowCount(), 20);
    const QList<HistoryRow> expected = decodeBmuBlock(device.block, false);
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(rowTexts(table(0), i), expected[i].fields());
}

void TestHistoryE2e::cancelTakesEffectAtTheNextBlock()
{
    Simulator sim;
    QVERIFY(sim.start({"--freeze", "--verbose"}));
    RequestLog requests(sim);
    makeWindow(sim.port());
    MainWindowProbe probe(m_window.get());
    connectWindow();

    read(0, "100");
    auto* dialog = m_window->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->maximum(), 5);

    // Cancel while the second block is being read, from its status poll to its last data read: that
    // block is still read to the end.
    QTRY_VERIFY_WITH_TIMEOUT(table(0)->rowCount() == 20 &&
                                 (probe.requestState() == Link::HistoryStatus ||
                                  probe.requestState() == Link::HistoryData),
                             readWaitMs(2));
    QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    QVERIFY(dialog->wasCanceled());
    QTRY_VERIFY_WITH_TIMEOUT(readingStopped(), readWaitMs(1));
    QCOMPARE(table(0)->rowCount(), 40);
    QCOMPARE(requests.count(SelectorPrefix), 2);
    QVERIFY(!dialog->isVisible());
}

void TestHistoryE2e::bmsSourceFillsItsPageAndTheEvents()
{
    const QStringList profile{"--profile", "hv-krc", "--freeze", "--seed", "4"};
    const QList<QByteArray> log = Simulator::historyLog(profile, 2, 40);
    QList<EventRow> events;
    int eventsOfFirstBlock = 0;
    for (int i = 0; i < log.size(); ++i) {
        events += bmsEventRows(log[i]);
        if (i == 19)
            eventsOfFirstBlock = events.size();
    }
    // The log has events in both blocks; otherwise this test would prove nothing.
    QVERIFY(eventsOfFirstBlock > 0 && events.size() > eventsOfFirstBlock);

    Simulator sim;
    QVERIFY(sim.start(profile));
    makeWindow(sim.port());
    connectWindow();
    addSources(2);
    auto* eventsTable = m_window->findChild<QTableWidget*>("tableWidget_Events");

    read(2, "40");
    QCOMPARE(m_window->findChild<QStackedWidget*>("stackedWidget")->currentIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(readingStopped() && table(2)->rowCount() == 40, readWaitMs(2));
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
