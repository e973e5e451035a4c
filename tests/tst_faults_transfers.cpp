// Transfers on a faulty link: firmware to the BMU and to a BMS and a parameter table, each against the
// BMU simulator losing, corrupting, splitting, merging or prefixing replies or closing the connection
// in the middle, and through a proxy that delivers one reply late, in front of a later one. Whatever
// happens, a transfer ends with its success lines and the device holding exactly the image, or with
// one of its failure lines and no success line; the buttons come back and nothing is left running.

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <memory>

#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "link/frame.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"
#include "support/windowtest.h"
#include "update/updatetexts.h"

namespace {

// What one kind of transfer sends and how it may end.
struct Flow
{
    const char* button;
    int type;              // comboBox index: 0 BMU, 1 BMS (the table ignores it)
    QStringList generator; // arguments of the sample generator; the first file written is sent
    const char* saved;     // what the simulator writes once it holds the whole image
    QString loaded;        // status line once the image or table is ready to send
    QStringList success;   // the lines of a successful end, in order
    QStringList failures;  // any of these ends the transfer as failed
};

// Small images, so that the faults meet a handful of packets: 8 packets with a short odd last one,
// 11 with an empty last one, and the table's 9.
const Flow& flow(const QString& name)
{
    static const Flow bmu{"BtnSendFW",
                          0,
                          {"--image", "BMU-P3-3.13-A:1001"},
                          "bmu-firmware.bin",
                          UpdateTexts::FirmwareLoaded,
                          {UpdateTexts::UpdateSuccessful},
                          {UpdateTexts::NoResponse, UpdateTexts::TransferError, UpdateTexts::UpdateFailure}};
    static const Flow bms{"BtnSendFW",
                          1,
                          {"--image", "BMS-P3-2.7-B:1280"},
                          "bms-firmware.bin",
                          UpdateTexts::FirmwareLoaded,
                          {UpdateTexts::BmsLoaded, UpdateTexts::BmsKeepPowered, UpdateTexts::BmsTakesLong},
                          {UpdateTexts::NoResponse, UpdateTexts::TransferError, UpdateTexts::UpdateFailure}};
    static const Flow table{"Btn_PT_Update",
                            0,
                            {"--table", "KRA-3.13"},
                            "parameter-table.bin",
                            UpdateTexts::TableLoaded,
                            {UpdateTexts::TableTransferred, UpdateTexts::TableWait},
                            {UpdateTexts::NoResponse, UpdateTexts::UpdatingFailure}};
    return name == QLatin1String("bms") ? bms : name == QLatin1String("table") ? table : bmu;
}

// The table a table file holds: Base64, hex text (blanks allowed), CRC.
QByteArray tableOf(const QByteArray& fileContent)
{
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromBase64(fileContent).replace(' ', ""));
    return bytes.left(bytes.size() - 2);
}

// Longest a transfer may take here: the give-ups of the slowest step (a BMU that never answers after
// its restart) stay well inside it.
constexpr int TransferBoundMs = 90000;
constexpr int RefreshTries = 5;
// Hang guards, not expected durations: a loaded machine only makes things later. The guard timer gives
// the buttons back 3 s after a Refresh; its reply takes well under a second.
constexpr int ConnectWaitMs = 15000;
constexpr int GuardWaitMs = 15000;
// A Refresh whose reply has not decoded by then is taken as lost and pressed again.
constexpr int RefreshReplyWaitMs = 8000;

// Sits between the window and the simulator and makes one reply late: the simulator's answer to the
// first request that starts with `hold` is held back until a later request starting with `release`
// is answered, and then arrives right in front of that answer, in the same segment. Every request
// passing through is kept.
class LateReplyProxy
{
public:
    LateReplyProxy(quint16 simPort, const QByteArray& hold, const QByteArray& release)
        : m_simPort(simPort), m_hold(hold), m_release(release)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                attach(client);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QList<QByteArray> requests() const { return m_requests; }
    bool delivered() const { return m_delivered; }

private:
    enum class Answer
    {
        Pass,
        Hold,
        ReleaseAndPass,
    };

    void attach(QTcpSocket* client)
    {
        auto* upstream = new QTcpSocket(client);
        QObject::connect(client, &QTcpSocket::readyRead, [this, client, upstream] {
            const QByteArray bytes = client->readAll();
            cutRequests(bytes);
            upstream->write(bytes);
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, [this, client, upstream] {
            QByteArray out;
            for (const QByteArray& reply : m_replies.feed(upstream->readAll())) {
                const Answer answer = m_answers.isEmpty() ? Answer::Pass : m_answers.takeFirst();
                if (answer == Answer::Hold) {
                    m_held = reply;
                    continue;
                }
                if (answer == Answer::ReleaseAndPass) {
                    out += m_held;
                    m_delivered = true;
                }
                out += reply;
            }
            client->write(out);
        });
        QObject::connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        upstream->connectToHost(QHostAddress::LocalHost, m_simPort);
    }

    // Requests as the window writes them: reads of 8 bytes, writes of 9 + byte count.
    void cutRequests(const QByteArray& bytes)
    {
        m_pending += bytes;
        while (m_pending.size() >= 8) {
            const int length =
                static_cast<quint8>(m_pending.at(1)) == 0x10 ? 9 + static_cast<quint8>(m_pending.at(6)) : 8;
            if (m_pending.size() < length)
                break;
            const QByteArray request = m_pending.left(length);
            m_pending.remove(0, length);
            m_requests.append(request);
            Answer answer = Answer::Pass;
            if (m_state == 0 && request.startsWith(m_hold)) {
                answer = Answer::Hold;
                m_state = 1;
            } else if (m_state == 1 && request.startsWith(m_release)) {
                answer = Answer::ReleaseAndPass;
                m_state = 2;
            }
            m_answers.append(answer);
        }
    }

    quint16 m_simPort;
    QByteArray m_hold;
    QByteArray m_release;
    QByteArray m_pending;
    QList<QByteArray> m_requests;
    QList<Answer> m_answers; // one for each request still to be answered, in order
    ReplyAssembler m_replies;
    QByteArray m_held;
    int m_state = 0; // 0 before the hold, 1 holding, 2 released
    bool m_delivered = false;
    QTcpServer m_server; // last: its connections, and their handlers, go first
};

} // namespace

class TestFaultsTransfers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bmuFirmware_data() { faultRows(); }
    void bmuFirmware() { transferUnderFault(QStringLiteral("bmu")); }
    void bmsFirmware_data() { faultRows(); }
    void bmsFirmware() { transferUnderFault(QStringLiteral("bms")); }
    void parameterTable_data() { faultRows(); }
    void parameterTable() { transferUnderFault(QStringLiteral("table")); }
    void lateReply_data();
    void lateReply();

private:
    void faultRows();
    void transferUnderFault(const QString& flowName);
    // Runs one transfer of `f` against the simulator started with `simOptions`, through the proxy when
    // `hold` is set, and checks how it ended. Returns whether it succeeded.
    bool runTransfer(const Flow& f, const QStringList& simOptions, bool mustSucceed, const QString& mark,
                     const QByteArray& hold = QByteArray(), const QByteArray& release = QByteArray());
    bool refresh();
    QStringList status() const;

    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<LateReplyProxy> m_proxy;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_saved;
};

void TestFaultsTransfers::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    QDir(m_saved.path()).removeRecursively();
    QDir().mkpath(m_saved.path());
}

void TestFaultsTransfers::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_proxy.reset();
    m_sim.reset();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

QStringList TestFaultsTransfers::status() const
{
    return widget<QTextEdit>(m_window.get(), "textEdit_FW_Update")->toPlainText().split(QLatin1Char('\n'));
}

// The faults, each with a fixed seed. `mustSucceed`: the transfer's own resends cover the fault, so
// only the success lines and the whole image will do; otherwise a failure line is an honest end too.
void TestFaultsTransfers::faultRows()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("mustSucceed");
    QTest::addColumn<QString>("mark"); // the simulator's log line of the fault; empty: none is logged

    QTest::newRow("no fault") << QStringList{} << true << QString();
    QTest::newRow("10% replies dropped")
        << QStringList{"--drop", "0.1", "--seed", "1"} << false << "-- no reply (dropped)";
    QTest::newRow("10% bad CRC") << QStringList{"--corrupt", "0.1", "--seed", "4"} << false
                                 << "-- reply with a bad CRC";
    QTest::newRow("replies split") << QStringList{"--split", "--seed", "7"} << true << QString();
    // The window has one request out at a time, so during a transfer a held reply goes out alone after
    // the hold; two answers in one segment are made by lateReply.
    QTest::newRow("replies merged") << QStringList{"--merge", "--seed", "7"} << true << QString();
    QTest::newRow("10% stray byte") << QStringList{"--stray", "0.1", "--seed", "2"} << true
                                    << "-- stray byte";
    // Three replies refresh the main information; the connection then closes in the middle of the
    // packets, and again after as many replies on every new one.
    QTest::newRow("disconnect mid-transfer")
        << QStringList{"--disconnect-after", "8"} << true << "-- closing the connection";
}

void TestFaultsTransfers::transferUnderFault(const QString& flowName)
{
    QFETCH(QStringList, faults);
    QFETCH(bool, mustSucceed);
    QFETCH(QString, mark);
    runTransfer(flow(flowName), faults, mustSucceed, mark);
}

void TestFaultsTransfers::lateReply_data()
{
    QTest::addColumn<QString>("flowName");
    QTest::addColumn<QString>("hold");         // the request whose reply comes late
    QTest::addColumn<QString>("release");      // the request in front of whose reply it comes
    QTest::addColumn<QString>("packetPrefix"); // packets of the flow, up to the packet number

    // The answer to a frame sent again after its resend time comes twice: late for the first send
    // and in time for the second. Counting it twice would skip the next packet.
    const QString bmuPacket = QStringLiteral("01 10 05 F7 00 43 86 00 03");
    const QString tablePacket = QStringLiteral("01 10 04 07 00 43 86 00 05");
    QTest::newRow("BMU firmware packet") << "bmu" << bmuPacket << bmuPacket << "01 10 05 F7";
    QTest::newRow("BMS firmware start frame") << "bms"
                                              << "01 10 06 40"
                                              << "01 10 06 40"
                                              << "01 10 06 47";
    QTest::newRow("table packet") << "table" << tablePacket << tablePacket << "01 10 04 07";
    // The read-back of the settings after the refresh is answered only once the transfer has begun:
    // it neither acknowledges the start frame nor says whether the device holds the image.
    const QString settingsRead = QStringLiteral("01 03 00 10 00 03 04 0E");
    QTest::newRow("BMU start frame") << "bmu" << settingsRead << "01 10 05 F0"
                                     << "01 10 05 F7";
    QTest::newRow("BMU confirmation") << "bmu" << settingsRead << "01 03 05 F0 00 09 85 33"
                                      << "01 10 05 F7";
    QTest::newRow("table confirmation") << "table" << settingsRead << "01 03 04 00 00 09 84 FC"
                                        << "01 10 04 07";
}

void TestFaultsTransfers::lateReply()
{
    QFETCH(QString, flowName);
    QFETCH(QString, hold);
    QFETCH(QString, release);
    QFETCH(QString, packetPrefix);

    runTransfer(flow(flowName), {}, true, QString(), QByteArray::fromHex(hold.toLatin1()),
                QByteArray::fromHex(release.toLatin1()));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_proxy->delivered());
    // Every packet went out, in order, each at least once: none was taken as acknowledged unsent.
    const QByteArray prefix = QByteArray::fromHex(packetPrefix.toLatin1());
    QList<int> numbers;
    for (const QByteArray& request : m_proxy->requests()) {
        if (!request.startsWith(prefix))
            continue;
        const int number = static_cast<quint8>(request.at(7)) << 8 | static_cast<quint8>(request.at(8));
        if (numbers.isEmpty() || numbers.last() != number)
            numbers.append(number);
    }
    QVERIFY(!numbers.isEmpty());
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), i + 1);
}

// Refresh until the main information is decoded: under faults one read may go unanswered.
bool TestFaultsTransfers::refresh()
{
    MainWindow* w = m_window.get();
    auto* refreshButton = widget<QPushButton>(w, "Btn_Refresh");
    for (int i = 0; i < RefreshTries; ++i) {
        if (!QTest::qWaitFor([&] { return refreshButton->isEnabled(); }, GuardWaitMs))
            return false;
        QTest::mouseClick(refreshButton, Qt::LeftButton);
        if (QTest::qWaitFor([&] { return text(w, "label_Batterytype") == QLatin1String("KRA"); },
                            RefreshReplyWaitMs))
            return QTest::qWaitFor([&] { return refreshButton->isEnabled(); }, GuardWaitMs);
    }
    return false;
}

bool TestFaultsTransfers::runTransfer(const Flow& f, const QStringList& simOptions, bool mustSucceed,
                                      const QString& mark, const QByteArray& hold, const QByteArray& release)
{
    m_sim = std::make_unique<Simulator>();
    if (!m_sim->start(
            QStringList{"--profile", "hv-kra", "--freeze", "--verbose", "--save-transfers", m_saved.path()} +
            simOptions)) {
        qWarning("the simulator did not start");
        return false;
    }
    quint16 port = m_sim->port();
    if (!hold.isEmpty()) {
        m_proxy = std::make_unique<LateReplyProxy>(port, hold, release);
        port = m_proxy->port();
    }
    m_folder = std::make_unique<WorkingFolder>(port);
    const QString dataFolder = m_folder->path() + QStringLiteral("/Data");
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
                    QStringList{QStringLiteral(VEYRA_SOURCE_DIR "/tools/make-sample-images.py"), dataFolder} +
                        f.generator);
    if (!generator.waitForFinished(30000) || generator.exitCode() != 0) {
        qWarning("the sample generator failed");
        return false;
    }
    const QString sentName = QString::fromLatin1(generator.readAllStandardOutput()).trimmed();
    const QByteArray file = readFile(dataFolder + QLatin1Char('/') + sentName);
    const QByteArray image = f.generator.first() == QLatin1String("--table") ? tableOf(file) : file;
    [&] { QVERIFY(!image.isEmpty()); }();
    if (QTest::currentTestFailed())
        return false;

    m_window = std::make_unique<MainWindow>();
    MainWindow* w = m_window.get();
    auto* connectButton = widget<QPushButton>(w, "Btn_ConnectTCP");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    [&] {
        QTRY_COMPARE_WITH_TIMEOUT(connectButton->text(), QStringLiteral("Disconnect"), ConnectWaitMs);
        QVERIFY2(refresh(), "the main information was never read");
        widget<QComboBox>(w, "comboBox")->setCurrentIndex(f.type);
        QVERIFY(status().contains(f.loaded));
    }();
    if (QTest::currentTestFailed())
        return false;

    MainWindowProbe probe(w);
    m_sim->process().readAllStandardError(); // the refresh's share of the faults does not count
    auto* sendButton = widget<QPushButton>(w, "BtnSendFW");
    auto* refreshButton = widget<QPushButton>(w, "Btn_Refresh");
    const auto ended = [&] {
        const QStringList lines = status();
        return lines.contains(f.success.last()) ||
               std::any_of(f.failures.begin(), f.failures.end(),
                           [&](const QString& failure) { return lines.contains(failure); });
    };
    const auto settled = [&] {
        const int state = probe.requestState();
        const bool transferState = state == Link::FirmwareStart ||
                                   state == Link::FirmwarePackets ||
                                   state == Link::FirmwareConfirm || state == Link::TableStart ||
                                   state == Link::TablePackets || state == Link::TableConfirm;
        return !(transferState && probe.replyTimer()->isActive()) &&
               probe.updateWatch().kind == UpdateWatch::None && sendButton->isEnabled() &&
               refreshButton->isEnabled();
    };
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(widget<QPushButton>(w, f.button), Qt::LeftButton);
    const bool done = QTest::qWaitFor([&] { return ended() && settled(); }, TransferBoundMs);
    const QStringList lines = status();
    const bool succeeded = lines.contains(f.success.last());
    const QByteArray log = m_sim->process().readAllStandardError();
    const int hits = mark.isEmpty() ? 0 : log.count(mark.toLatin1());
    qInfo("%s after %lld ms, %d faults met the transfer: %s", succeeded ? "success" : "failure",
          static_cast<long long>(clock.elapsed()), hits, qPrintable(lines.join(QLatin1String(" | "))));

    const QString saved = QDir(m_saved.path()).filePath(QString::fromLatin1(f.saved));
    [&] {
        QVERIFY2(done, "the transfer did not end, or left the buttons disabled or a timer running");
        // The seed must make the fault meet the transfer at least once.
        QVERIFY(mark.isEmpty() || hits > 0);
        if (succeeded) {
            // All success lines, in order, and not one failure line beside them.
            QCOMPARE(lines.mid(lines.indexOf(f.success.first()), f.success.size()), f.success);
            for (const QString& failure : f.failures)
                QVERIFY2(!lines.contains(failure), qPrintable(failure));
            QCOMPARE(readFile(saved), image);
        } else {
            QVERIFY2(!mustSucceed, "the transfer failed");
            for (const QString& line : f.success)
                QVERIFY(!lines.contains(line));
            // A device that says it holds an image holds exactly this one.
            if (QFile::exists(saved))
                QCOMPARE(readFile(saved), image);
        }
    }();
    return succeeded && !QTest::currentTestFailed();
}

QTEST_MAIN(TestFaultsTransfers)
#include "tst_faults_transfers.moc"
