// The link log of the window against the simulator's device model behind its fault layer
// (support/simulatedgateway.h): exactly the frames the gateway logged, in order and stamped with the
// times they went out and came in, with corrupted replies and stray bytes as events and counted; a
// page never answered as a timeout that names what was awaited; the log saved as text. The link runs
// on a virtual clock over an in-process connection, so its time stamps are the clock's wall time
// (VirtualClock::wallMs) and every run is the same run.

#include <QtTest>

#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

#include "core/link/gatewaylink.h"
#include "core/link/linkevents.h"
#include "core/linklog/linklogmodel.h"
#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "core/status/batterytypes.h"
#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"
#include "gui/mainwindow.h"
#include "gui/support/filedialog.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"

namespace {
constexpr int WaitMs = 30000; // hang guard in virtual time, not an expected duration

LinkLogModel* linkLog(MainWindow* w)
{
    return qobject_cast<LinkLogModel*>(widget<QTableView>(w, "tableView_LinkLog")->model());
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// One line of the gateway's log, "<time> ms #<connection> <text>": its virtual time and its text.
struct TraceLine
{
    qint64 atMs = 0;
    QString text;
};

// The link alone on the device model, its frames and events going into a link log as the window
// feeds its own. The link goes first: its last words go to a gateway and clock still there.
struct LinkOnDevice
{
    LinkOnDevice(const DeviceConfig& config, const GatewayFaults& faults)
        : gateway(clock, config, faults), link(gateway.transport(), clock)
    {
        QObject::connect(&link, &GatewayLink::frameSent,
                         [this](const QByteArray& frame, qint64 at) { log.addSent(frame, at); });
        QObject::connect(&link, &GatewayLink::frameReceived,
                         [this](const QByteArray& frame, qint64 at) { log.addReceived(frame, at); });
        QObject::connect(&link, &GatewayLink::linkEvent, [this](Link::Event event, const QString& detail) {
            log.addEvent(event, detail, clock.wallMs());
        });
        link.setGateway(QStringLiteral("127.0.0.1"), 502);
    }
    QStringList timeouts() const
    {
        QStringList texts;
        for (qint64 n = log.first(); n < log.end(); ++n) {
            if (log.at(n).kind == LinkLog::Kind::Event && log.at(n).event == Link::Event::Timeout)
                texts << LinkLog::summary(log.at(n));
        }
        return texts;
    }

    VirtualClock clock;
    SimulatedGateway gateway;
    GatewayLink link;
    LinkLog log;
};

QList<TraceLine> parse(const QStringList& trace)
{
    QList<TraceLine> lines;
    for (const QString& line : trace) {
        const int at = line.indexOf(QLatin1String(" ms #"));
        lines.append({line.left(at).trimmed().toLongLong(), line.mid(at + 5).section(QLatin1Char(' '), 1)});
    }
    return lines;
}
} // namespace

class TestLinkLogE2e : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void framesAndFaultsAsTheSimulatorLoggedThem();
    void pageNeverAnsweredIsATimeout();
    void everyUnansweredRequestCountedOnce_data();
    void everyUnansweredRequestCountedOnce();
    void resumeCountsWhatTheFilterShows();

private:
    MainWindow* start(const DeviceConfig& config, const GatewayFaults& faults);
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_window->runUntil(done, limitMs); }
    void refresh(int times);
    // The link log's time stamp of something at virtual time `atMs`.
    qint64 wallAt(qint64 atMs) const { return m_clock->wallMs() - m_clock->now() + atMs; }

    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<VirtualWindow> m_window;
    QTemporaryDir m_files;
};

void TestLinkLogE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_gateway.reset();
    m_clock.reset();
    FileDialog::clearNextFileName();
}

MainWindow* TestLinkLogE2e::start(const DeviceConfig& config, const GatewayFaults& faults)
{
    m_clock = std::make_unique<VirtualClock>();
    m_gateway = std::make_unique<SimulatedGateway>(*m_clock, config, faults);
    // A fresh data folder; the window talks to the device whatever port its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
    m_window = std::make_unique<VirtualWindow>(*m_clock, m_gateway->transport());
    if (!m_window->connect())
        return nullptr;
    VirtualWindow::takeBoxes();
    return m_window->window();
}

void TestLinkLogE2e::refresh(int times)
{
    MainWindow* w = m_window->window();
    for (int i = 0; i < times; ++i) {
        QVERIFY(run([&] { return buttonsUsable(w); }, WaitMs));
        m_window->click("Btn_Refresh");
        QVERIFY(run([&] { return !buttonsUsable(w); }, WaitMs));
    }
    QVERIFY(run([&] { return buttonsUsable(w); }, WaitMs));
}

// Six Refreshes with a quarter of the replies corrupted and a quarter led by a stray byte: the requests
// the gateway received are the frames sent, in order, each stamped with the time it left; each reply
// it sent is a frame received, stamped with the time it came in, or, when corrupted, a bad-CRC event
// carrying its bytes; stray bytes are skipped; the counters agree.
void TestLinkLogE2e::framesAndFaultsAsTheSimulatorLoggedThem()
{
    DeviceConfig config;
    config.seed = 5;
    MainWindow* w = start(config, GatewayFaults().withSeed(5).corrupt(0.25).stray(0.25));
    QVERIFY(w);
    refresh(6);
    m_window->runFor(1000); // the last reply's pacing
    LinkLogModel* model = linkLog(w);
    model->flush();

    QStringList requests;
    QStringList replies;      // "bad CRC: <hex>" or "<hex>"
    QList<qint64> sentAt;     // when each request left the link: it reaches the gateway TransitMs later
    QList<qint64> receivedAt; // when each good reply reached the link: as the gateway sent it
    int strays = 0;
    bool corruptNext = false;
    bool strayNext = false;
    static const QRegularExpression frameLine(QStringLiteral("^(rx|tx) ([0-9A-F ]+)$"));
    for (const TraceLine& line : parse(m_gateway->trace())) {
        if (line.text.startsWith(QLatin1String("-- reply with a bad CRC")))
            corruptNext = true;
        if (line.text.startsWith(QLatin1String("-- stray byte")))
            strayNext = true;
        const QRegularExpressionMatch m = frameLine.match(line.text.trimmed());
        if (!m.hasMatch())
            continue;
        QString bytes = m.captured(2).trimmed();
        if (m.captured(1) == QLatin1String("rx")) {
            requests << bytes;
            sentAt << wallAt(line.atMs - SimulatedGateway::TransitMs);
            continue;
        }
        if (strayNext) {
            bytes = bytes.mid(3);
            ++strays;
        }
        replies << (corruptNext ? QStringLiteral("bad CRC: ") + bytes : bytes);
        if (!corruptNext)
            receivedAt << wallAt(line.atMs);
        corruptNext = strayNext = false;
    }
    QVERIFY2(requests.size() >= 6 * 2, qPrintable(QString::number(requests.size())));
    QVERIFY2(replies.filter(QStringLiteral("bad CRC")).size() > 0 && strays > 0,
             "the seed gives both faults");
    QCOMPARE(m_gateway->hits(SimulatedGateway::Fault::Corrupted),
             replies.filter(QStringLiteral("bad CRC")).size());
    QCOMPARE(m_gateway->hits(SimulatedGateway::Fault::Stray), strays);

    QStringList sent;
    QStringList received;
    QList<qint64> sentStamps;
    QList<qint64> receivedStamps;
    int skipped = 0;
    const LinkLog& log = model->log();
    for (qint64 n = log.first(); n < log.end(); ++n) {
        const LinkLog::Entry& e = log.at(n);
        if (e.kind == LinkLog::Kind::Sent) {
            sent << hex(e.bytes);
            sentStamps << e.timeMs;
        } else if (e.kind == LinkLog::Kind::Received) {
            received << hex(e.bytes);
            receivedStamps << e.timeMs;
        } else if (e.event == Link::Event::BadCrc) {
            received << QStringLiteral("bad CRC: ") + hex(e.bytes);
        } else if (e.event == Link::Event::BytesSkipped) {
            skipped += e.detail.section(QLatin1Char(' '), 0, 0).toInt();
        }
    }
    QCOMPARE(sent, requests);
    QCOMPARE(received, replies);
    // Each frame carries the clock's wall time of the moment it went out or came in, to the millisecond.
    QCOMPARE(sentStamps, sentAt);
    QCOMPARE(receivedStamps, receivedAt);
    // Falling back into step skips each stray byte, and every byte of a corrupted reply after its
    // first (the bad candidate itself).
    int corruptedBytes = 0;
    for (const QString& reply : replies.filter(QStringLiteral("bad CRC: ")))
        corruptedBytes += reply.mid(9).split(QLatin1Char(' ')).size();
    QCOMPARE(skipped, strays + corruptedBytes);
    const LinkLog::Counters& c = log.counters();
    QCOMPARE(c.framesSent, requests.size());
    QCOMPARE(c.crcErrors, replies.filter(QStringLiteral("bad CRC")).size());
    QCOMPARE(c.replies, replies.size() - c.crcErrors);

    // The table shows them with their times and summaries; "Errors only" leaves the faults.
    QCOMPARE(model->rowCount(), log.size());
    for (int row = 0; row < model->rowCount(); ++row) {
        const LinkLog::Entry& e = log.at(model->entryNumber(row));
        QCOMPARE(model->data(model->index(row, LinkLogModel::TimeColumn), Qt::DisplayRole).toString(),
                 LinkLog::timeText(e.timeMs));
    }
    auto* filter = widget<QComboBox>(w, "comboBox_LinkLogFilter");
    filter->setCurrentIndex(int(LinkLog::Filter::Errors));
    QVERIFY(model->rowCount() >= c.crcErrors);
    for (int row = 0; row < model->rowCount(); ++row)
        QVERIFY(LinkLog::isError(log.at(model->entryNumber(row))));
    filter->setCurrentIndex(int(LinkLog::Filter::All));
    bool readShown = false;
    for (int row = 0; row < model->rowCount() && !readShown; ++row)
        readShown = model->data(model->index(row, LinkLogModel::SummaryColumn), Qt::DisplayRole).toString() ==
                    QStringLiteral("read 0x0000 \u00d7102");
    QVERIFY(readShown);

    // Saved: one line per entry, each with its time stamp.
    const QString path = m_files.filePath(QStringLiteral("link.txt"));
    FileDialog::setNextFileName(path);
    m_window->click("Btn_LinkLogSave");
    const QStringList lines = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), log.size());
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines.at(i), LinkLog::line(log.at(log.first() + i)));
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());

    // Clear empties the table; the counters are the connection's.
    m_window->click("Btn_LinkLogClear");
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(log.counters().framesSent, requests.size());
}

// The fourth page of a BMS read goes unanswered: the read waits for it, then a timeout names the page
// and how many came.
void TestLinkLogE2e::pageNeverAnsweredIsATimeout()
{
    GatewayFaults faults;
    faults.dropReplies.append({QByteArray::fromHex("010305580041"), 4});
    MainWindow* w = start(DeviceConfig(), faults);
    QVERIFY(w);
    refresh(1);
    m_window->click("Btn_BMSInfo_Read");
    LinkLogModel* model = linkLog(w);
    QVERIFY(run([&] { return model->log().counters().timeouts > 0 && buttonsUsable(w); }, WaitMs));
    QCOMPARE(m_gateway->hits(SimulatedGateway::Fault::DroppedByRule), 1);
    model->flush();
    QStringList timeouts;
    for (qint64 n = model->log().first(); n < model->log().end(); ++n) {
        const LinkLog::Entry& e = model->log().at(n);
        if (e.kind == LinkLog::Kind::Event && e.event == Link::Event::Timeout)
            timeouts << LinkLog::summary(e);
    }
    QCOMPARE(timeouts, QStringList{QStringLiteral("BMS information page, 3 of 4 pages answered")});
    QCOMPARE(model->log().counters().framesSent, m_gateway->requests().size());
}

// Each kind of request, its n-th reply dropped by the gateway (the device still acts on it): the
// exchange ends, and the link log holds one "no answer in time" for it, naming what was awaited, and
// counts it once. The same exchanges with nothing dropped log no timeout at all.
void TestLinkLogE2e::everyUnansweredRequestCountedOnce_data()
{
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QByteArray>("prefix"); // of the request whose reply is dropped; empty: none
    QTest::addColumn<int>("nth");
    QTest::addColumn<QStringList>("timeouts");

    const auto read = [](Registers::Block block) { return Frame::read(block).left(6); };
    const auto write = [](quint16 address) {
        return QByteArray::fromHex("0110") + QByteArray(1, char(address >> 8)) + QByteArray(1, char(address));
    };
    const QString pages = QStringLiteral("BMS information page, 3 of 4 pages answered");
    const struct
    {
        const char* name;
        const char* exchange;
        QByteArray prefix;
        int nth;
        QStringList timeouts;
    } rows[] = {
        {"Refresh, first read",
         "refresh",
         read(Registers::MainInfoFirst),
         1,
         {"main information, first read"}},
        {"Refresh, second read",
         "refresh",
         read(Registers::MainInfoSecond),
         1,
         {"main information, second read"}},
        {"Refresh, read-back", "refresh", read(Registers::Settings), 1, {"settings read-back"}},
        {"settings write", "write", write(Registers::Settings.address), 1, {"settings write"}},
        {"history selector", "history", write(Registers::HistorySelect.address), 1, {"history selector"}},
        {"history status", "history", read(Registers::HistoryStatus), 1, {"history status"}},
        {"history chunk",
         "history",
         read(Registers::HistoryData),
         2,
         {"history chunk, 4 of 5 chunks answered"}},
        {"BMS selector", "bms", write(Registers::BmsInfoSelect.address), 1, {"BMS information selector"}},
        {"BMS status", "bms", read(Registers::BmsInfoStatus), 1, {"BMS information status"}},
        {"BMS page", "bms", read(Registers::BmsInfoData), 4, {pages}},
        {"BMS mode word", "bms", write(Registers::BmsMode.address), 1, {"BMS mode word"}},
        {"BMS selector of the second round",
         "bms",
         write(Registers::BmsInfoSelect.address),
         2,
         {"BMS information selector"}},
        {"BMS firmware start frame",
         "bms-firmware",
         write(Registers::BmsFirmwareStart),
         1,
         {"firmware start frame"}},
        {"BMS firmware packet",
         "bms-firmware",
         write(Registers::BmsFirmwareStart + Registers::PacketOffset),
         2,
         {"firmware packet 2"}},
        {"BMS firmware confirmation read",
         "bms-firmware",
         Firmware::confirmRequest(Firmware::Target::Bms).left(6),
         1,
         {"firmware confirmation"}},
        {"BMU firmware confirmation read",
         "bmu-firmware",
         Firmware::confirmRequest(Firmware::Target::Bmu).left(6),
         1,
         {"firmware confirmation"}},
        {"table start frame", "table", write(Registers::TableStart), 1, {"parameter table start frame"}},
        {"table packet",
         "table",
         write(Registers::TableStart + Registers::PacketOffset),
         1,
         {"parameter table packet 1"}},
        {"table confirmation read",
         "table",
         ParameterTable::confirmRequest().left(6),
         1,
         {"parameter table confirmation"}},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.exchange << row.prefix << row.nth << row.timeouts;
    // A status answered "not ready" is an answer.
    QTest::newRow("BMS status answered not ready twice") << "bms-busy" << QByteArray() << 0 << QStringList();
    QTest::newRow("history status answered not ready twice")
        << "history-busy" << QByteArray() << 0 << QStringList();
    for (const char* exchange :
         {"refresh", "write", "history", "bms", "bms-firmware", "bmu-firmware", "table"})
        QTest::addRow("%s, nothing dropped", exchange) << exchange << QByteArray() << 0 << QStringList();
}

void TestLinkLogE2e::everyUnansweredRequestCountedOnce()
{
    QFETCH(QString, exchange);
    QFETCH(QByteArray, prefix);
    QFETCH(int, nth);
    QFETCH(QStringList, timeouts);

    GatewayFaults faults;
    if (!prefix.isEmpty())
        faults.dropReplies.append({prefix, nth});
    DeviceConfig config;
    config.modules = 5; // two blocks of cells per BMS: the mode word and a second round
    LinkOnDevice d(config, faults);
    QVERIFY(d.gateway.device().hasModeWord());
    bool connected = false;
    QObject::connect(&d.link, &GatewayLink::connectAttemptFinished, [&](bool ok) { connected = ok; });
    d.link.connectToGateway();
    QVERIFY(d.clock.runUntil([&] { return connected; }, WaitMs));

    bool ended = false;
    const auto end = [&] { ended = true; };
    QObject::connect(&d.link, &GatewayLink::mainInformation, end);
    QObject::connect(&d.link, &GatewayLink::mainInformationIncomplete, end);
    QObject::connect(&d.link, &GatewayLink::noAnswer, end);
    QObject::connect(&d.link, &GatewayLink::configurationWritten, end);
    QObject::connect(&d.link, &GatewayLink::configurationRefused, end);
    QObject::connect(&d.link, &GatewayLink::configurationUnanswered, end);
    QObject::connect(&d.link, &GatewayLink::historyFinished, end);
    QObject::connect(&d.link, &GatewayLink::bmsReadFinished, end);
    QObject::connect(&d.link, &GatewayLink::transferFinished, end);
    const QByteArray image(300, '\x5A'); // three packets
    if (exchange.endsWith(QLatin1String("-busy"))) {
        d.gateway.device().setBusyPolls(2);
        exchange.chop(5);
    }
    if (exchange == QLatin1String("refresh")) {
        d.link.refresh();
    } else if (exchange == QLatin1String("write")) {
        d.link.writeConfiguration(d.gateway.device().registerBytes(Registers::Settings.address, 3));
    } else if (exchange == QLatin1String("history")) {
        d.link.readHistory(0, 1);
    } else if (exchange == QLatin1String("bms")) {
        d.link.readBmsInformation(1, true);
    } else if (exchange == QLatin1String("table")) {
        const BatteryType* type =
            BatteryTypes::at(BatteryFamily::HighVoltage, d.gateway.device().setup().profile->batteryType);
        QVERIFY(type);
        const QByteArray table(ParameterTable::TableBytes, '\x01'); // nine packets
        const QByteArray startFrame = ParameterTable::startFrame(QString::fromLatin1(type->name), table);
        QVERIFY(!startFrame.isEmpty());
        d.link.transferTable(startFrame, Firmware::cutPackets(table));
    } else {
        GatewayLink::FirmwareJob job;
        job.target =
            exchange == QLatin1String("bmu-firmware") ? Firmware::Target::Bmu : Firmware::Target::Bms;
        job.startFrame = Firmware::startFrame(job.target, 3, 12, QStringLiteral("B"), image.size());
        job.packets = Firmware::cutPackets(image);
        job.version = QStringLiteral("V3.12-B");
        d.link.transferFirmware(job);
    }
    // The restart check of a BMU image takes its twenty reads, three seconds apart.
    QVERIFY(d.clock.runUntil([&] { return ended; }, 10 * 60 * 1000));
    d.clock.advanceBy(60 * 1000); // every late reply, retry and wait of the exchange is over

    QCOMPARE(d.gateway.hits(SimulatedGateway::Fault::DroppedByRule), prefix.isEmpty() ? 0 : 1);
    QCOMPARE(d.gateway.hits(SimulatedGateway::Fault::NoReply), 0);
    QCOMPARE(d.timeouts(), timeouts);
    QCOMPARE(d.log.counters().timeouts, timeouts.size());
    QCOMPARE(LinkLog::counterTexts(d.log.counters()).at(3),
             QStringLiteral("Timeouts: %1").arg(timeouts.size()));
}

// Paused on "Errors only", the Resume button counts the entries that will come into view: the frames
// logged meanwhile are not among them, the timeout is; on "Everything" they all are.
void TestLinkLogE2e::resumeCountsWhatTheFilterShows()
{
    GatewayFaults faults;
    faults.dropReplies.append({Frame::read(Registers::MainInfoSecond).left(6), 1});
    MainWindow* w = start(DeviceConfig(), faults);
    QVERIFY(w);
    auto* filter = widget<QComboBox>(w, "comboBox_LinkLogFilter");
    auto* pause = widget<QPushButton>(w, "Btn_LinkLogPause");
    LinkLogModel* model = linkLog(w);
    filter->setCurrentIndex(int(LinkLog::Filter::Errors));
    m_window->click("Btn_LinkLogPause");
    QVERIFY(model->paused());
    const qint64 before = model->log().end();
    refresh(1);
    m_window->runFor(1000);
    model->flush();
    // Two reads sent, the first answered, the second timed out.
    QVERIFY2(model->log().end() - before >= 4, qPrintable(QString::number(model->log().end() - before)));
    QCOMPARE(pause->text(), QStringLiteral("Resume (1 new)"));
    filter->setCurrentIndex(int(LinkLog::Filter::Frames));
    model->flush();
    QCOMPARE(pause->text(), QStringLiteral("Resume (%1 new)").arg(model->log().end() - before - 1));
    filter->setCurrentIndex(int(LinkLog::Filter::Errors));
    const int rows = model->rowCount();
    m_window->click("Btn_LinkLogPause");
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    QCOMPARE(model->rowCount(), rows + 1);
    QCOMPARE(model->data(model->index(rows, LinkLogModel::KindColumn), Qt::DisplayRole).toString(),
             Link::eventName(Link::Event::Timeout));
}

QTEST_MAIN(TestLinkLogE2e)
#include "tst_linklog_e2e.moc"
