// Reading a module's BMS information end to end: the real window against the simulator's device
// model (support/simulatedgateway.h), on a virtual clock over an in-process connection. The expected
// values are the blocks the device itself holds for each module. Time moves only as the test runs the
// clock: the status wait and the page pacing pass in microseconds, the same run on any machine.

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>

#include <memory>

#include "core/protocol/frame.h"
#include "core/status/bmstexts.h"
#include "gui/mainwindow.h"
#include "gui/widgets/battery.h"
#include "support/bmsblock.h"
#include "support/mainwindowprobe.h"
#include "support/requesttexts.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"

namespace {

const QString SelectorPrefix = QStringLiteral("01 10 05 50");
const QString StatusRead = QStringLiteral("01 03 05 51 00 01 D5 17");
const QString DataRead = QStringLiteral("01 03 05 58 00 41 04 E5");
const QString ModeWord = QStringLiteral("01 10 01 00 00 03 06 50 52 4F 42 45 00 D3 B0");

// One round: 3000 ms to the status poll, four pages 500 ms apart.
constexpr int RoundMs = 6000;
// Hang guards in virtual time, not expected durations. A reply takes a few ms; the guard timer gives
// the buttons back 3 s after a press.
constexpr int ReplyWaitMs = 10000;
constexpr int GuardWaitMs = 15000;
constexpr int ReadMarginMs = 20000;

// The device the simulator's options made: --profile, --modules, --bms-warnings, --bms-delay.
struct Options
{
    Options() = default;
    Options(const QString& profileName, int moduleCount = 0, const QMap<int, quint16>& warnings = {},
            int bmsDelay = BmsInfoBlock::DefaultReadyDelayMs)
        : profile(profileName), modules(moduleCount), bmsWarnings(warnings), bmsDelayMs(bmsDelay)
    {
    }

    QString profile;
    int modules = 0;
    QMap<int, quint16> bmsWarnings;
    int bmsDelayMs = BmsInfoBlock::DefaultReadyDelayMs;

    DeviceConfig config() const
    {
        DeviceConfig config;
        config.profile = profile;
        config.modules = modules;
        config.bmsWarnings = bmsWarnings;
        config.bmsDelayMs = bmsDelayMs;
        return config;
    }
};

QString label(MainWindow* w, const QString& name)
{
    return widget<QLabel>(w, name)->text();
}

bool readButtonsUsable(MainWindow* w)
{
    auto* read = widget<QPushButton>(w, "Btn_BMSInfo_Read");
    return read->isEnabled() && widget<QPushButton>(w, "Btn_Refresh")->isEnabled() &&
           read->styleSheet().contains("background-color:black");
}

QStringList eventLines(MainWindow* w)
{
    QStringList lines;
    for (QTextBlock b = widget<QTextEdit>(w, "textEdit_BMS_Event")->document()->begin(); b.isValid();
         b = b.next())
        lines << b.text();
    return lines;
}

QStringList redGridCells(MainWindow* w)
{
    auto* table = widget<QTableWidget>(w, "tableWidget_BMSInfo");
    QStringList red;
    for (int row = 12; row <= 15; ++row)
        for (int column = 0; column < 4; ++column)
            if (table->item(row, column)->background().color() == QColor(190, 0, 0))
                red << QStringLiteral("%1,%2").arg(row).arg(column);
    return red;
}

} // namespace

Q_DECLARE_METATYPE(Options)

class TestBmsInfoE2e : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void readsOneModule_data();
    void readsOneModule();
    void kraSystem_data();
    void kraSystem();
    void notReadyIsReported_data();
    void notReadyIsReported();

private:
    // A window connected to the device these options make.
    MainWindow* start(const Options& options);
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_window->runUntil(done, limitMs); }
    void refresh();
    // Selects `index` in the module list and presses Read; returns when the read has ended.
    void read(int index, int rounds);
    // The requests the device received that start with `prefix`, as hex text.
    QStringList sent(const QString& prefix = QString()) const;
    // When the device received each request that starts with `prefix`, in virtual ms (from its log).
    QList<qint64> sentAt(const QString& prefix) const;
    // The block the device holds for `module` (with `upper`, the block after the mode word).
    QByteArray deviceBlock(int module, bool upper = false)
    {
        return m_gateway->device().bmsBlock(module, upper);
    }

    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<VirtualWindow> m_window;
};

void TestBmsInfoE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_gateway.reset();
    m_clock.reset();
}

MainWindow* TestBmsInfoE2e::start(const Options& options)
{
    m_clock = std::make_unique<VirtualClock>();
    m_gateway = std::make_unique<SimulatedGateway>(*m_clock, options.config());
    // A fresh data folder; the window talks to the device whatever port its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
    m_window = std::make_unique<VirtualWindow>(*m_clock, m_gateway->transport());
    if (!m_window->connect())
        return nullptr;
    VirtualWindow::takeBoxes();
    return m_window->window();
}

void TestBmsInfoE2e::refresh()
{
    MainWindow* w = m_window->window();
    MainWindowProbe probe(w);
    m_window->click("Btn_Refresh");
    QVERIFY(run([&] { return sent(Request::ConfigRead).size() == 1; }, ReplyWaitMs));
    // Its reply decoded (three registers), so that it cannot meet the read that follows.
    QVERIFY(run([&] { return probe.rxFrame().startsWith(QByteArray::fromHex("010306")); }, ReplyWaitMs));
    QVERIFY(run([&] { return readButtonsUsable(w); }, GuardWaitMs));
}

void TestBmsInfoE2e::read(int index, int rounds)
{
    MainWindow* w = m_window->window();
    MainWindowProbe probe(w);
    widget<QComboBox>(w, "comboBox_BMSInfo")->setCurrentIndex(index);
    m_window->click("Btn_BMSInfo_Read");
    QVERIFY(!readButtonsUsable(w));
    // The read has ended when the last round's fourth page was answered and the pacing stopped.
    QVERIFY(run(
        [&] {
            return sent(DataRead).size() == 4 * rounds &&
                   probe.requestState() == int(Link::RequestState::BmsInfoData) &&
                   !probe.replyTimer()->isActive();
        },
        rounds * RoundMs + ReadMarginMs));
    QVERIFY(readButtonsUsable(w));
    QCOMPARE(probe.cellPass(), 0);
}

QStringList TestBmsInfoE2e::sent(const QString& prefix) const
{
    QStringList frames;
    for (const QByteArray& request : m_gateway->requests()) {
        const QString frame = toHexText(request);
        if (frame.startsWith(prefix))
            frames << frame;
    }
    return frames;
}

QList<qint64> TestBmsInfoE2e::sentAt(const QString& prefix) const
{
    // Log lines read "<time> ms #<connection> rx <frame>".
    QList<qint64> times;
    for (const QString& line : m_gateway->trace()) {
        const int rx = line.indexOf(QLatin1String(" rx "));
        if (rx > 0 && line.mid(rx + 4).startsWith(prefix))
            times << line.section(QLatin1String(" ms "), 0, 0).trimmed().toLongLong();
    }
    return times;
}

void TestBmsInfoE2e::readsOneModule_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<int>("module");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("eventStyle");
    QTest::addColumn<QStringList>("redCells");

    // The second module of a system reports a cell over voltage and imbalance (0x4004).
    QTest::newRow("LV PNB, module 2 with warnings")
        << Options{"lv-pnb"} << 2 << QStringList{"Cell Over Voltage;", "Cells ImBalance;"} << "color:red;"
        << QStringList{"12,2", "15,2"};
    QTest::newRow("HV KRB, module 1")
        << Options{"hv-krb"} << 1 << QStringList{"Normal"} << "color:green;" << QStringList();
    QTest::newRow("HV KRC, module 2 with given warnings")
        << Options{"hv-krc", 0, {{2, 0x8001}}} << 2
        << QStringList{"Battery Over Voltage;", "Current Sensor Failure;"} << "color:red;"
        << QStringList{"12,0", "15,3"};
}

void TestBmsInfoE2e::readsOneModule()
{
    QFETCH(Options, options);
    QFETCH(int, module);
    QFETCH(QStringList, events);
    QFETCH(QString, eventStyle);
    QFETCH(QStringList, redCells);

    MainWindow* w = start(options);
    QVERIFY(w);
    refresh();
    const QByteArray block = deviceBlock(module);
    QCOMPARE(block.size(), 420);

    const qint64 pressed = m_clock->now();
    read(module - 1, 1);
    // The status wait, then the four pages 500 ms apart: the read ends with the fourth page's answer.
    const qint64 took = m_clock->now() - pressed;
    QVERIFY2(took >= 3000 + 3 * 500, qPrintable(QString::number(took)));

    // One round: selector, one status poll, four pages.
    QCOMPARE(sent(SelectorPrefix), QStringList{selectorFrame(module)});
    QCOMPARE(sent(StatusRead).size(), 1);
    QCOMPARE(sent(ModeWord).size(), 0);

    QCOMPARE(label(w, "label_BMS_SN"), serial(block));
    QVERIFY(!serial(block).isEmpty());
    QCOMPARE(label(w, "label_BMS_CellVoltage_Max"),
             QStringLiteral("%1mV (No.%2)").arg(be16(block, 0)).arg(quint8(block.at(4))));
    QCOMPARE(label(w, "label_BMS_CellTemp_Min"),
             QStringLiteral("%1\u2103 (No.%2)").arg(be16(block, 8)).arg(quint8(block.at(11))));
    const int soc = be16(block, 48);
    QCOMPARE(label(w, "label_BMS_SOC"), QStringLiteral("SOC:%1.%2%").arg(soc / 10).arg(soc % 10));
    QCOMPARE(widget<QSlider>(w, "verticalSlider_BMS")->value(), soc / 10);
    QCOMPARE(widget<Battery>(w, "Battery_BMS")->value(), double(soc / 10));
    QVERIFY(label(w, "label_BMS_Current").startsWith("Charging:-"));

    QCOMPARE(eventLines(w), events);
    QCOMPARE(widget<QTextEdit>(w, "textEdit_BMS_Event")->styleSheet(), eventStyle);
    QCOMPARE(redGridCells(w), redCells);

    auto* cells = widget<QTableWidget>(w, "tableWidget_BMS_Cells");
    if (label(w, "label_Batterytype").startsWith("PN")) {
        QCOMPARE(valueRow(cells, 0), expectedRow(block, 1, 8));
        QCOMPARE(valueRow(cells, 1), expectedRow(block, 9, 8));
        QCOMPARE(cell(cells, 2, 2), QStringLiteral("Temp.-\u2103"));
        QCOMPARE(valueRow(cells, 3), expectedRow(block, 1, 8, true));
        QCOMPARE(valueRow(cells, 4), emptyRow());
    } else {
        for (int row = 0; row < 16; ++row)
            QCOMPARE(valueRow(cells, row), expectedRow(block, 8 * row + 1, 8));
        for (int row = 17; row < 25; ++row)
            QCOMPARE(valueRow(cells, row), expectedRow(block, 8 * (row - 17) + 1, 8, true));
        QCOMPARE(cell(cells, 17, 0), QStringLiteral("Module 1"));
    }
}

void TestBmsInfoE2e::kraSystem_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<int>("rounds");

    QTest::newRow("five modules: 160 cells in two rounds") << Options{"hv-kra"} << 2;
    QTest::newRow("four modules: one round, rows 16..19 empty") << Options{"hv-kra", 4} << 1;
}

void TestBmsInfoE2e::kraSystem()
{
    QFETCH(Options, options);
    QFETCH(int, rounds);

    MainWindow* w = start(options);
    QVERIFY(w);
    refresh();
    QCOMPARE(label(w, "label_Batterytype"), QStringLiteral("KRA"));
    const QByteArray first = deviceBlock(1);
    const QByteArray second = deviceBlock(1, true);
    QCOMPARE(second.size(), 420);

    read(0, rounds);

    // The mode word goes between the rounds, and its echo starts the second selector write.
    const QStringList expected =
        rounds == 2
            ? QStringList{selectorFrame(1), StatusRead, DataRead, DataRead, DataRead, DataRead, ModeWord,
                          selectorFrame(1), StatusRead, DataRead, DataRead, DataRead, DataRead}
            : QStringList{selectorFrame(1), StatusRead, DataRead, DataRead, DataRead, DataRead};
    const QStringList frames = sent();
    QCOMPARE(frames.mid(frames.indexOf(selectorFrame(1))), expected);

    auto* cells = widget<QTableWidget>(w, "tableWidget_BMS_Cells");
    for (int row = 0; row < 16; ++row)
        QCOMPARE(valueRow(cells, row), expectedRow(first, 8 * row + 1, 8));
    for (int row = 16; row < 20; ++row) {
        QCOMPARE(cell(cells, row, 1), QStringLiteral("No.%1").arg(8 * row + 1));
        QCOMPARE(valueRow(cells, row), rounds == 2 ? expectedRow(second, 8 * (row - 16) + 1, 8) : emptyRow());
    }
    for (int row = 21; row < 31; ++row)
        QCOMPARE(valueRow(cells, row, 6), expectedRow(first, 6 * (row - 21) + 1, 6, true));
    QCOMPARE(cell(cells, 20, 12), QStringLiteral("Temp.-\u2103"));
    if (rounds == 2) {
        // The upper block really is another one: cells 129.. are not cells 1..
        QVERIFY(expectedRow(second, 1, 8) != expectedRow(first, 1, 8));
    }
    QCOMPARE(label(w, "label_BMS_SN"), serial(rounds == 2 ? second : first));
}

void TestBmsInfoE2e::notReadyIsReported_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<bool>("refreshFirst");
    QTest::addColumn<int>("module");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("polls");
    QTest::addColumn<QString>("message");

    // Without a Refresh the module list is empty and the selector names module 0, which the BMU
    // does not have: its first status answer ends the read.
    QTest::newRow("empty module list: no such module")
        << Options{"hv-krb"} << false << 0 << QByteArray::fromHex("8802") << 1 << BmsTexts::NoSuchBms.arg(0);
    // A module that never gets its data ready: the status is read three times, 3 s apart, then the read
    // ends and says so.
    QTest::newRow("data never ready")
        << Options{"lv-pnc", 0, {}, 600000} << true << 1 << QByteArray::fromHex("8100")
        << Link::Limits::BmsStatusPolls << BmsTexts::NotReady.arg(1);
}

void TestBmsInfoE2e::notReadyIsReported()
{
    QFETCH(Options, options);
    QFETCH(bool, refreshFirst);
    QFETCH(int, module);
    QFETCH(QByteArray, status);
    QFETCH(int, polls);
    QFETCH(QString, message);

    MainWindow* w = start(options);
    QVERIFY(w);
    MainWindowProbe probe(w);
    if (refreshFirst)
        refresh();

    m_window->click("Btn_BMSInfo_Read");
    QVERIFY(!readButtonsUsable(w));
    QCOMPARE(probe.busyMode(), int(Link::BusyMode::BmsInfo));
    QVERIFY(run([&] { return !sent(SelectorPrefix).isEmpty(); }, ReplyWaitMs));
    QCOMPARE(sent(SelectorPrefix), QStringList{selectorFrame(module)});

    // The read ends with its line in the BMS event box, after the status polls it takes.
    auto* events = widget<QTextEdit>(w, "textEdit_BMS_Event");
    QVERIFY(run([&] { return events->toPlainText().contains(message); }, GuardWaitMs * (polls + 1)));
    QCOMPARE(probe.rxFrame().mid(3, 2), status);
    QCOMPARE(sent(StatusRead).size(), polls);
    // 3 s apart (within the few ms a reply takes).
    const QList<qint64> polled = sentAt(StatusRead);
    QCOMPARE(polled.size(), polls);
    for (int i = 1; i < polled.size(); ++i) {
        const qint64 gap = polled[i] - polled[i - 1];
        QVERIFY2(gap >= Link::Timing::BmsStatusWaitMs && gap < Link::Timing::BmsStatusWaitMs + 100,
                 qPrintable(QStringLiteral("status polls %1 ms apart").arg(gap)));
    }
    QCOMPARE(sent(DataRead).size(), 0);
    QVERIFY(readButtonsUsable(w));
    QCOMPARE(probe.requestState(), int(Link::RequestState::Idle));
    QVERIFY(!probe.replyTimer()->isActive());
    QVERIFY(!probe.guardTimer()->isActive());
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());
    QCOMPARE(label(w, "label_BMS_SN"), QString());
    QCOMPARE(cell(widget<QTableWidget>(w, "tableWidget_BMS_Cells"), 0, 2), QString());
}

QTEST_MAIN(TestBmsInfoE2e)
#include "tst_bmsinfo_e2e.moc"
