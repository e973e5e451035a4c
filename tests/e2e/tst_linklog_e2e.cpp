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

#include "core/linklog/linklogmodel.h"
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

QTEST_MAIN(TestLinkLogE2e)
#include "tst_linklog_e2e.moc"
