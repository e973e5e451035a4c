// The real window against a gateway that misbehaves on purpose: replies doubled, refused or never
// sent, floods of bytes that never make a reply, connections closed at once, and other buttons pressed
// while a transfer holds the link. Each case ends with the right result or with a message that says
// what went wrong, never with invented data, a silent stop or a link that stays stuck.
// The window runs on a virtual clock, over an in-process connection to the device model behind the
// simulator's fault layer (support/simulatedgateway.h), or to a scripted gateway
// (support/virtualgateway.h) for replies the device never gives. Time moves only as the test runs the
// clock: pacing, guard and give-up times pass in microseconds, and every run is the same run whatever
// the machine's load. One case stays on a real socket: that a request leaves with the press, without
// the event loop, is the Qt connection's doing (core/link/qtlinkio.cpp), which tst_link does not check.

#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>

#include <memory>

#include "core/history/records.h"
#include "core/protocol/frame.h"
#include "core/status/bmstexts.h"
#include "core/status/statustexts.h"
#include "core/update/updatetexts.h"
#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"
#include "gui/support/windowtexts.h"
#include "support/bmsblock.h"
#include "support/mainwindowprobe.h"
#include "support/requesttexts.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualgateway.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"

namespace {

// Hang guards in virtual time, not expected durations.
constexpr qint64 GuardWaitMs = 15000;    // the guard timer gives the buttons back 3 s after a press
constexpr qint64 TransferWaitMs = 30000; // nine table packets 150 ms late each, and the confirmation
constexpr qint64 BmsReadWaitMs = 40000;  // two rounds of a BMS read, each 3 s to ready and four pages
constexpr qint64 HistoryReadWaitMs = 60000;

QString boxText(MainWindow* w, const QString& name)
{
    return widget<QTextEdit>(w, name)->toPlainText();
}

bool refreshButtonsUsable(MainWindow* w)
{
    return widget<QPushButton>(w, "Btn_Refresh")->isEnabled() &&
           widget<QPushButton>(w, "Btn_BMSInfo_Read")->isEnabled();
}

// The device as veyra-bmu-sim --profile `profile` --seed `seed` plays it. The simulator ran with
// --freeze; the model's live values move only when a test advances them, so they stay as they are.
DeviceConfig device(const QString& profile, int bms = 0, int seed = 1)
{
    DeviceConfig config;
    config.profile = profile;
    config.bms = bms;
    config.seed = quint32(seed);
    return config;
}

// The simulator's --drop-reply HEX:N and --refuse HEX:CODE.
GatewayFaults dropReply(GatewayFaults faults, const char* prefix, int nth)
{
    faults.dropReplies.append({QByteArray::fromHex(prefix), nth});
    return faults;
}
GatewayFaults refuse(GatewayFaults faults, const char* prefix, quint8 code)
{
    faults.refusals.append({QByteArray::fromHex(prefix), code});
    return faults;
}

} // namespace

class TestHostileE2e : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void tableTransferHoldsTheLink();
    void doubledRepliesGiveTheExactHistory();
    void emptyHistorySourceEndsAtOnce();
    void secondCellRoundFailures_data();
    void secondCellRoundFailures();
    void requestLeavesWithThePress();
    void setupOutcomes_data();
    void setupOutcomes();
    void setupNoteComesBackOnce_data();
    void setupNoteComesBackOnce();
    void silenceIsReported_data();
    void silenceIsReported();
    void floodOfHeadersDoesNotStopARefresh();
    void gatewayThatDropsEveryConnection();

private:
    // A window connected to the device of `config` behind a gateway with `faults` (seeded like the
    // device, as the simulator's --seed seeds both).
    MainWindow* start(const DeviceConfig& config, GatewayFaults faults = {});
    // A window connected over `transport`, in a fresh data folder.
    MainWindow* open(LinkTransport& transport);
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_window->runUntil(done, limitMs); }
    void refresh();
    // Frames the gateway received, in order, as hex text, those starting with `prefix`.
    QStringList sent(const QString& prefix = QString()) const;

    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<VirtualGateway> m_scripted;
    std::unique_ptr<SimulatedTransport> m_bare; // a connection with no gateway behind it
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<VirtualWindow> m_window;
    std::unique_ptr<MainWindow> m_realWindow; // on the Qt connection and wall time
};

void TestHostileE2e::cleanup()
{
    m_window.reset();
    m_realWindow.reset();
    m_folder.reset();
    m_gateway.reset();
    m_scripted.reset();
    m_bare.reset();
    m_clock.reset();
    MessageBox::takeShownTexts();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

MainWindow* TestHostileE2e::open(LinkTransport& transport)
{
    // A fresh data folder; the window talks over `transport`, whatever port its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
    m_window = std::make_unique<VirtualWindow>(*m_clock, transport);
    if (!m_window->connect())
        return nullptr;
    VirtualWindow::takeBoxes();
    return m_window->window();
}

MainWindow* TestHostileE2e::start(const DeviceConfig& config, GatewayFaults faults)
{
    m_clock = std::make_unique<VirtualClock>();
    m_gateway = std::make_unique<SimulatedGateway>(*m_clock, config, faults.withSeed(config.seed));
    return open(m_gateway->transport());
}

void TestHostileE2e::refresh()
{
    MainWindow* w = m_window->window();
    const int reads = sent(Request::ConfigRead).size();
    m_window->click("Btn_Refresh");
    QVERIFY(run([&] { return sent(Request::ConfigRead).size() == reads + 1; }, GuardWaitMs));
    QVERIFY(run([&] { return refreshButtonsUsable(w); }, GuardWaitMs));
}

QStringList TestHostileE2e::sent(const QString& prefix) const
{
    QList<QByteArray> requests;
    if (m_gateway)
        requests = m_gateway->requests();
    else if (m_scripted)
        for (const VirtualGateway::Request& request : m_scripted->requests())
            requests.append(request.bytes);
    QStringList frames;
    for (const QByteArray& request : requests) {
        const QString frame = toHexText(request);
        if (frame.startsWith(prefix))
            frames << frame;
    }
    return frames;
}

// Pressing other buttons while a parameter table goes out sends nothing: the table arrives whole and
// the transfer says how it ended. The transfer holds the link and the buttons, P/T Update among them,
// up to its outcome, through the confirmation read too.
void TestHostileE2e::tableTransferHoldsTheLink()
{
    GatewayFaults slow;
    slow.latencyMs = 150;
    MainWindow* w = start(device(QStringLiteral("hv-krb")), slow);
    QVERIFY(w);
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(VEYRA_SOURCE_DIR "/tools/make-sample-images.py"),
                     m_folder->path() + QStringLiteral("/Data"), "--table", "KRB-2.5"});
    QVERIFY(generator.waitForFinished(30000) && generator.exitCode() == 0);
    const QString name = QString::fromLatin1(generator.readAllStandardOutput()).trimmed();
    refresh();

    m_window->click("Btn_PT_Update");
    QVERIFY(run([&] { return !sent("01 10 04 07 00 43 86 00 02").isEmpty(); }, TransferWaitMs));
    for (const char* button : {"Btn_BMSInfo_Read", "Btn_Refresh", "BtnSetup", "Btn_HistoryInfo", "BtnSendFW",
                               "BtnDownloadFWfile", "Btn_PT_Update"})
        QVERIFY2(!widget<QPushButton>(w, button)->isEnabled(), button);
    // Even reached directly, the actions send nothing while the table goes out.
    for (const char* slot : {"on_Btn_BMSInfo_Read_clicked", "on_Btn_Refresh_clicked", "on_BtnSetup_clicked",
                             "on_Btn_HistoryInfo_clicked", "on_Btn_Read_clicked", "on_BtnSendFW_clicked",
                             "on_Btn_PT_Update_clicked"})
        QVERIFY(QMetaObject::invokeMethod(w, slot));
    const int mainInfoReads = sent(Request::MainInfoFirst).size();

    // The buttons stay taken, between any two events, until the outcome is shown.
    bool usableEarly = false;
    QVERIFY(run(
        [&] {
            if (boxText(w, "textEdit_FW_Update").contains(UpdateTexts::TableWait))
                return true;
            usableEarly = usableEarly || refreshButtonsUsable(w);
            return false;
        },
        TransferWaitMs));
    QVERIFY(!usableEarly);
    QCOMPARE(sent("01 10 05 50").size(), 0);                      // no BMS selector
    QCOMPARE(sent("01 10 05 A0").size(), 0);                      // no history selector
    QCOMPARE(sent("01 10 00 10").size(), 0);                      // no settings write
    QCOMPARE(sent("01 10 05 F0").size(), 0);                      // no firmware start
    QCOMPARE(sent(Request::MainInfoFirst).size(), mainInfoReads); // no Refresh
    QCOMPARE(sent(Request::TablePacketPrefix).size(), 9);         // every packet once
    QCOMPARE(sent(Request::TableStartPrefix).size(), 1);          // one transfer
    QVERIFY(!sent(Request::TableConfirm).isEmpty());              // held through the confirmation read
    QVERIFY(refreshButtonsUsable(w));

    const QByteArray hex =
        QByteArray::fromBase64(readFile(m_folder->path() + QStringLiteral("/Data/") + name));
    QVERIFY(m_gateway->device().imageComplete(ImageStore::Kind::ParameterTable));
    QCOMPARE(m_gateway->device().storedImage(ImageStore::Kind::ParameterTable),
             QByteArray::fromHex(hex.left(hex.size() - 4)));
}

// Every reply twice: each chunk request takes one answer, and the table holds exactly the records.
void TestHostileE2e::doubledRepliesGiveTheExactHistory()
{
    DeviceConfig config = device(QStringLiteral("hv-kra"), 0, 3);
    config.historyDelayMs = 200;
    HistoryLog records(Device::setupFor(config), 0);
    QList<QByteArray> log;
    for (int i = 0; i < 40; ++i)
        log.append(records.next(1));
    GatewayFaults doubled;
    doubled.doubled = true;
    MainWindow* w = start(config, doubled);
    QVERIFY(w);

    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText("40");
    m_window->click("Btn_HistoryInfo");
    auto* table = widget<QTableWidget>(w, "tableWidget_HistoryInfo_BMU");
    QVERIFY(run([&] { return table->rowCount() == 40 && refreshButtonsUsable(w); }, HistoryReadWaitMs));
    m_window->runFor(1500); // nothing more arrives
    QCOMPARE(table->rowCount(), 40);
    for (int i = 0; i < log.size(); ++i)
        QCOMPARE(rowTexts(table, i), decodeBmuRecord(log[i], false).fields());
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());
    QVERIFY(m_gateway->hits(SimulatedGateway::Fault::Doubled) > 0);
}

// A source the BMU reports as holding nothing ends the read at its first status answer.
void TestHostileE2e::emptyHistorySourceEndsAtOnce()
{
    DeviceConfig config = device(QStringLiteral("lv-pnb"), 3);
    config.emptyLogs = {2};
    MainWindow* w = start(config);
    QVERIFY(w);
    refresh();
    MainWindowProbe probe(w);
    widget<QComboBox>(w, "comboBox_ReadHistoryInfo")->setCurrentIndex(2);
    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText("20");
    m_window->click("Btn_HistoryInfo");

    QVERIFY(run([] { return !MessageBox::shownTexts().isEmpty(); }, GuardWaitMs));
    QCOMPARE(MessageBox::shownTexts(), QStringList{"BMS2 holds no historical records."});
    QVERIFY(refreshButtonsUsable(w));
    QCOMPARE(probe.requestState(), int(Link::RequestState::Idle));
    QVERIFY(!probe.replyTimer()->isActive());
    QCOMPARE(sent("01 03 05 A1").size(), 1); // one status answer was enough
    QCOMPARE(sent("01 03 05 A8").size(), 0);
    QCOMPARE(widget<QTableWidget>(w, "tableWidget_HistoryInfo_BMS_2")->rowCount(), 0);
}

void TestHostileE2e::secondCellRoundFailures_data()
{
    QTest::addColumn<GatewayFaults>("faults");
    QTest::addColumn<bool>("firstReadFails");
    QTest::addColumn<bool>("laterRoundsWork"); // the fault hits only the first read

    // The window held up right after the Read for longer than the selector's wait: its own queued work
    // waits while the link's clock moves on. The selector has left with the press, so it does not reach
    // the BMU together with the status read, which would then find the module not ready yet.
    // (requestLeavesWithThePress checks on a real socket that a request leaves without the event loop.)
    QTest::addColumn<int>("windowBusyMs");

    const char* modeWord = "0110010000";
    const char* page = "0103055800";
    // The mode word is written again when its echo is lost; the BMU holds it once, whatever number of
    // times it was written.
    QTest::newRow("mode word echo lost once") << dropReply({}, modeWord, 1) << false << true << 0;
    QTest::newRow("mode word never echoed")
        << dropReply(dropReply(dropReply({}, modeWord, 1), modeWord, 2), modeWord, 3) << true << true << 0;
    QTest::newRow("mode word refused") << refuse({}, modeWord, 0x04) << true << false << 0;
    QTest::newRow("a page of the second round lost") << dropReply({}, page, 6) << true << true << 0;
    QTest::newRow("second round status never answered")
        << dropReply({}, "0103055100", 2) << true << true << 0;
    QTest::newRow("window busy after Read, a page of the second round lost")
        << dropReply({}, page, 6) << true << true << 3500;
}

// Five-module systems read cells 129..160 in a second round. However that round fails, the read ends
// with a message, the link is idle again, and no view shows cells of two modules.
void TestHostileE2e::secondCellRoundFailures()
{
    QFETCH(GatewayFaults, faults);
    QFETCH(bool, firstReadFails);
    QFETCH(bool, laterRoundsWork);
    QFETCH(int, windowBusyMs);
    MainWindow* w = start(device(QStringLiteral("hv-kra"), 2), faults);
    QVERIFY(w);
    const Device& bmu = m_gateway->device();
    refresh();
    MainWindowProbe probe(w);
    auto* cells = widget<QTableWidget>(w, "tableWidget_BMS_Cells");
    const QString failed = BmsTexts::SecondRoundFailed.arg(1);

    widget<QComboBox>(w, "comboBox_BMSInfo")->setCurrentIndex(0);
    const int framesBefore = sent().size();
    m_window->click("Btn_BMSInfo_Read");
    if (windowBusyMs > 0) {
        // No processEvents: the link's timers and the gateway run, the window's event queue does not.
        m_clock->advanceBy(windowBusyMs);
        const QStringList frames = sent().mid(framesBefore);
        QVERIFY(frames.size() >= 2);
        QCOMPARE(frames.at(0), selectorFrame(1));
        QCOMPARE(frames.at(1), Request::BmsInfoStatus);
    }
    const QByteArray first1 = bmu.bmsBlock(1, false);
    if (firstReadFails) {
        QVERIFY(run([&] { return boxText(w, "textEdit_BMS_Event").contains(failed); }, BmsReadWaitMs));
        QCOMPARE(probe.requestState(), int(Link::RequestState::Idle));
        for (int row = 16; row < 20; ++row)
            QCOMPARE(valueRow(cells, row), emptyRow());
    } else {
        QVERIFY(run(
            [&] {
                return sent(Request::BmsInfoData).size() == 8 && probe.cellPass() == 0 &&
                       !probe.replyTimer()->isActive();
            },
            BmsReadWaitMs));
        QVERIFY(!boxText(w, "textEdit_BMS_Event").contains(failed));
        const QByteArray second1 = bmu.bmsBlock(1, true);
        for (int row = 16; row < 20; ++row)
            QCOMPARE(valueRow(cells, row), expectedRow(second1, 8 * (row - 16) + 1, 8));
    }
    QCOMPARE(probe.cellPass(), 0);
    QVERIFY(!probe.replyTimer()->isActive());
    QVERIFY(refreshButtonsUsable(w));
    for (int row = 0; row < 16; ++row)
        QCOMPARE(valueRow(cells, row), expectedRow(first1, 8 * row + 1, 8));

    // The link answers the next Refresh at once.
    const int mainInfoReads = sent(Request::MainInfoFirst).size();
    refresh();
    QCOMPARE(sent(Request::MainInfoFirst).size(), mainInfoReads + 1);

    // The next Read, of another module, starts with its own first block.
    const int frames = sent().size();
    widget<QComboBox>(w, "comboBox_BMSInfo")->setCurrentIndex(1);
    m_window->click("Btn_BMSInfo_Read");
    QVERIFY(run([&] { return sent().size() > frames; }, GuardWaitMs));
    QCOMPARE(sent().at(frames), selectorFrame(2));
    if (laterRoundsWork) {
        const int modeWords = sent(Request::BmsModeWrite).size();
        QVERIFY(run(
            [&] {
                return sent(Request::BmsModeWrite).size() > modeWords && probe.cellPass() == 0 &&
                       !probe.replyTimer()->isActive();
            },
            BmsReadWaitMs));
        const QByteArray second2 = bmu.bmsBlock(2, true);
        for (int row = 16; row < 20; ++row)
            QCOMPARE(valueRow(cells, row), expectedRow(second2, 8 * (row - 16) + 1, 8));
    } else {
        QVERIFY(
            run([&] { return boxText(w, "textEdit_BMS_Event").contains(BmsTexts::SecondRoundFailed.arg(2)); },
                BmsReadWaitMs));
        for (int row = 16; row < 20; ++row)
            QCOMPARE(valueRow(cells, row), emptyRow());
    }
    const QByteArray first2 = bmu.bmsBlock(2, false);
    for (int row = 0; row < 16; ++row)
        QCOMPARE(valueRow(cells, row), expectedRow(first2, 8 * row + 1, 8));
    for (SimulatedGateway::Fault fault : SimulatedGateway::faultsOf(faults))
        QVERIFY2(m_gateway->hits(fault) > 0, qPrintable(SimulatedGateway::faultName(fault)));
}

// On a real socket, on wall time: the subject is the Qt connection. A request the window makes is on
// the wire before the window's event loop runs again, so a window held up after a press cannot send
// the selector late, together with the status read that follows it 3 s later.
void TestHostileE2e::requestLeavesWithThePress()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    m_folder = std::make_unique<WorkingFolder>(server.serverPort());
    m_realWindow = std::make_unique<MainWindow>();
    MainWindow* w = m_realWindow.get();
    auto* connectButton = widget<QPushButton>(w, "Btn_ConnectTCP");
    connectButton->click();
    QVERIFY(server.waitForNewConnection(15000));
    std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
    QVERIFY(QTest::qWaitFor([&] { return connectButton->text() == QLatin1String("Disconnect"); }, 15000));
    widget<QComboBox>(w, "comboBox_BMSInfo")->addItem(QStringLiteral("BMS1"));

    // click() handles the press at once and runs no event loop; waitForReadyRead watches the gateway's
    // socket alone.
    widget<QPushButton>(w, "Btn_BMSInfo_Read")->click();
    QByteArray received;
    for (int i = 0; i < 50 && received.size() < 13; ++i) {
        if (client->waitForReadyRead(100))
            received += client->readAll();
    }
    QCOMPARE(toHexText(received), selectorFrame(1));
    m_realWindow.reset();
}

void TestHostileE2e::setupOutcomes_data()
{
    QTest::addColumn<GatewayFaults>("faults");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("refreshes");

    QTest::newRow("written") << GatewayFaults() << StatusTexts::SettingDone << true;
    QTest::newRow("refused by the BMU")
        << refuse({}, "0110001000", 0x04) << StatusTexts::SetupException.arg("04") << false;
    QTest::newRow("never answered") << dropReply({}, "0110001000", 1) << UpdateTexts::NoResponse << false;
}

// A refusal or silence is said as such; a success stays in view after the Refresh that follows it.
void TestHostileE2e::setupOutcomes()
{
    QFETCH(GatewayFaults, faults);
    QFETCH(QString, line);
    QFETCH(bool, refreshes);
    MainWindow* w = start(device(QStringLiteral("hv-krb")), faults);
    QVERIFY(w);
    refresh();
    const QString inverter = text(w, "label_InverterName");
    auto* inverters = widget<QComboBox>(w, "comboBoxSetupInverter");
    inverters->setCurrentIndex(inverters->currentIndex() == 0 ? 1 : 0);
    const int configReads = sent(Request::ConfigRead).size();

    m_window->click("BtnSetup");
    QVERIFY(run([&] { return boxText(w, "textEdit_BMU_Event").contains(line); }, GuardWaitMs));
    QVERIFY(run([&] { return refreshButtonsUsable(w); }, GuardWaitMs));
    if (refreshes) {
        // The Refresh after the write has run to its end, and the success is still there.
        QVERIFY(run([&] { return sent(Request::ConfigRead).size() == configReads + 1; }, GuardWaitMs));
        m_window->runFor(500);
        QVERIFY(boxText(w, "textEdit_BMU_Event").contains(line));
        QCOMPARE(text(w, "label_InverterName"), inverters->currentText());
    } else {
        m_window->runFor(GuardWaitMs);
        QCOMPARE(sent(Request::ConfigRead).size(), configReads); // no Refresh
        QCOMPARE(text(w, "label_InverterName"), inverter);
        QVERIFY(!boxText(w, "textEdit_BMU_Event").contains(StatusTexts::SettingDone));
    }
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());
    for (SimulatedGateway::Fault fault : SimulatedGateway::faultsOf(faults))
        QVERIFY2(m_gateway->hits(fault) > 0, qPrintable(SimulatedGateway::faultName(fault)));
}

void TestHostileE2e::setupNoteComesBackOnce_data()
{
    QTest::addColumn<GatewayFaults>("faults");
    QTest::addColumn<int>("laterRefreshes"); // Refreshes after the write's own until the note is back

    QTest::newRow("the Refresh after the write is answered") << GatewayFaults() << 0;
    // The second half of the main information: the first Refresh's, then the one after the write.
    QTest::newRow("the Refresh after the write loses its main information")
        << dropReply({}, "010305000019", 2) << 1;
}

// A Setup's success comes back after the first main information that follows it, below everything that
// main information wrote; a Refresh that brings none keeps it for the next one, and it comes only once.
void TestHostileE2e::setupNoteComesBackOnce()
{
    QFETCH(GatewayFaults, faults);
    QFETCH(int, laterRefreshes);
    MainWindow* w = start(device(QStringLiteral("hv-krb")), faults);
    QVERIFY(w);
    refresh();
    auto* inverters = widget<QComboBox>(w, "comboBoxSetupInverter");
    inverters->setCurrentIndex(inverters->currentIndex() == 0 ? 1 : 0);
    auto notes = [&] { return boxText(w, "textEdit_BMU_Event").count(StatusTexts::SettingDone); };

    const int mainReads = sent(Request::MainInfoSecond).size();
    m_window->click("BtnSetup");
    QVERIFY(run([&] { return sent(Request::MainInfoSecond).size() == mainReads + 1; }, GuardWaitMs));
    QVERIFY(run([&] { return refreshButtonsUsable(w); }, GuardWaitMs));
    m_window->runFor(500);
    QCOMPARE(notes(), 1);
    for (int i = 0; i < laterRefreshes; ++i)
        refresh();
    QVERIFY(boxText(w, "textEdit_BMU_Event").endsWith(StatusTexts::SettingDone));
    QCOMPARE(notes(), 1);

    refresh();
    QCOMPARE(notes(), 0);
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());
    for (SimulatedGateway::Fault fault : SimulatedGateway::faultsOf(faults))
        QVERIFY2(m_gateway->hits(fault) > 0, qPrintable(SimulatedGateway::faultName(fault)));
}

void TestHostileE2e::silenceIsReported_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("answer"); // what the gateway sends for each request

    QTest::newRow("Refresh, silence") << "Btn_Refresh"
                                      << "textEdit_BMU_Event" << QByteArray();
    QTest::newRow("Refresh, replies of another unit")
        << "Btn_Refresh"
        << "textEdit_BMU_Event" << VirtualGateway::withCrc(QByteArray::fromHex("0203020000"));
    QTest::newRow("BMS read, silence") << "Btn_BMSInfo_Read"
                                       << "textEdit_BMS_Event" << QByteArray();
}

// A Refresh or BMS read that gets no answer says so in its event box when the guard time ends, without
// a message box.
void TestHostileE2e::silenceIsReported()
{
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(QByteArray, answer);
    m_clock = std::make_unique<VirtualClock>();
    m_scripted = std::make_unique<VirtualGateway>(*m_clock);
    m_scripted->setResponder([answer](const QByteArray&) { return answer; });
    MainWindow* w = open(m_scripted->transport());
    QVERIFY(w);

    m_window->click(button);
    QVERIFY(run([&] { return boxText(w, box).contains(LinkTexts::NoAnswer); }, GuardWaitMs));
    QVERIFY(!m_scripted->requests().isEmpty());
    // Said once, also when everything has run out.
    m_window->runFor(GuardWaitMs);
    QCOMPARE(boxText(w, box).count(LinkTexts::NoAnswer), 1);
    QVERIFY(refreshButtonsUsable(w));
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());
}

// A gateway that streams headers which can never complete a reply does not keep a Refresh from its
// result, and the reply buffer stays bounded meanwhile. The flood comes in pieces as TCP would hand
// it over, a millisecond apart.
void TestHostileE2e::floodOfHeadersDoesNotStopARefresh()
{
    m_clock = std::make_unique<VirtualClock>();
    m_scripted = std::make_unique<VirtualGateway>(*m_clock);
    m_scripted->setChunking(65536, 1);
    const QByteArray flood = QByteArray::fromHex("0103FF").repeated(100000);
    m_scripted->setResponder([flood](const QByteArray& request) {
        const QByteArray reply = VirtualGateway::refreshReply(request);
        return reply.isEmpty() ? reply : flood + reply;
    });
    MainWindow* w = open(m_scripted->transport());
    QVERIFY(w);

    m_window->click("Btn_Refresh");
    QVERIFY(run([&] { return w->lastMainInfo().size() == 81; }, GuardWaitMs));
    QCOMPARE(w->lastMainInfo().left(3), QByteArray::fromHex("0103CC"));
}

// A gateway that accepts each connection and closes it at once: a few reconnections with growing
// pauses, then the link gives up, says so and offers Connect.
void TestHostileE2e::gatewayThatDropsEveryConnection()
{
    m_clock = std::make_unique<VirtualClock>();
    m_bare = std::make_unique<SimulatedTransport>(*m_clock);
    QList<qint64> accepted; // virtual times of the connections
    m_bare->onConnected = [this, &accepted] {
        accepted.append(m_clock->now());
        m_clock->schedule(0, [this] { m_bare->closeFromPeer(); });
    };
    m_folder = std::make_unique<WorkingFolder>(502);
    m_window = std::make_unique<VirtualWindow>(*m_clock, *m_bare);
    MainWindow* w = m_window->window();
    auto* connectButton = widget<QPushButton>(w, "Btn_ConnectTCP");
    m_window->click("Btn_ConnectTCP");

    const QString lost = QString::fromLatin1(LinkTexts::ConnectionLost);
    QVERIFY(run([&] { return MessageBox::shownTexts().contains(lost); }, 120000));
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    const int attempts = accepted.size();
    QStringList times;
    for (qint64 at : accepted)
        times << QString::number(at);
    qInfo("connections at %s virtual ms", qPrintable(times.join(QLatin1String(", "))));
    QVERIFY2(attempts >= 2 && attempts <= 4, qPrintable(QString::number(attempts)));
    for (int i = 2; i < attempts; ++i)
        QVERIFY(accepted[i] - accepted[i - 1] > accepted[i - 1] - accepted[i - 2]);
    m_window->runFor(120000);
    QCOMPARE(accepted.size(), attempts); // it has stopped
    QCOMPARE(m_clock->pending(), std::size_t(0));
}

QTEST_MAIN(TestHostileE2e)
#include "tst_hostile_e2e.moc"
