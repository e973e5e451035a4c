// The gateway link end to end: the real window against a scripted gateway, the BMU simulator
// and an independent Modbus implementation, all on loopback.

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTcpServer>
#include <QTextEdit>
#include <QThread>

#include <memory>

#include "core/protocol/frame.h"
#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"
#include "support/fakegateway.h"
#include "support/mainwindowprobe.h"
#include "support/requesttexts.h"
#include "support/testenv.h"

namespace {

const QStringList kBusyButtons{
    "Btn_Refresh",       "Btn_BMSInfo_Read",    "BtnSetup",        "Btn_Read",
    "BtnSendFW",         "BtnDownloadFWfile",   "Btn_HistoryInfo", "Btn_HistoryInfo_Clear",
    "Btn_TransFromFile", "Btn_CellInfo_Export", "pushButton_2",    "pushBtn_Trans_to_Excel"};

QPushButton* button(MainWindow* w, const QString& name)
{
    return w->findChild<QPushButton*>(name);
}

// A button's own enabled flag: buttons on the hidden pages are also disabled through their page.
bool ownEnabled(QPushButton* b)
{
    return !b->testAttribute(Qt::WA_ForceDisabled);
}

bool busyButtonsEnabled(MainWindow* w)
{
    for (const QString& name : kBusyButtons)
        if (!ownEnabled(button(w, name)))
            return false;
    return true;
}

bool busyButtonsDisabled(MainWindow* w)
{
    for (const QString& name : kBusyButtons)
        if (ownEnabled(button(w, name)))
            return false;
    return true;
}

// Hang guards, not expected durations: a connection or a refresh on loopback takes well under a second,
// the guard timer gives the buttons back 3 s after a press. A loaded machine only makes things later.
constexpr int kConnectWaitMs = 15000;
constexpr int kReplyWaitMs = 10000;
constexpr int kGuardWaitMs = 15000;

// Counts the times the Refresh button is enabled again, and how many of them while the guard timer
// was still running. The buttons come back with the guard and never earlier, however fast or slow the
// replies are: a count that holds on any machine, unlike a look at the buttons at some moment.
class EnableWatch : public QObject
{
public:
    EnableWatch(QPushButton* button, LinkTimer* guard) : m_guard(guard) { button->installEventFilter(this); }
    int enabled() const { return m_enabled; }
    int beforeGuard() const { return m_beforeGuard; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled()) {
            ++m_enabled;
            if (m_guard->isActive())
                ++m_beforeGuard;
        }
        return false;
    }

private:
    LinkTimer* m_guard;
    int m_enabled = 0;
    int m_beforeGuard = 0;
};

bool pymodbusAvailable()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import pymodbus.server")});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectAnswersTheBoxAndUserDisconnectStays();
    void connectFailure();
    void refreshSendsThreeRequestsInOrder();
    void refreshWhileReplyTimerRunsSendsNothing();
    void strayRepliesChangeNothing();
    void splitAndMergedRepliesAreReassembled_data();
    void splitAndMergedRepliesAreReassembled();
    void refreshAgainstSimulator_data();
    void refreshAgainstSimulator();
    void lossCausedByTheGatewayReconnects();
    void sameInfoFromAnIndependentModbusServer();

private:
    void connectWindow();
    MainWindow* makeWindow(quint16 port);

    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void TestLink::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(VEYRA_SIM_PATH)));
}

void TestLink::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
}

void TestLink::cleanup()
{
    m_window.reset();
    m_folder.reset();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

MainWindow* TestLink::makeWindow(quint16 port)
{
    m_folder = std::make_unique<WorkingFolder>(port);
    m_window = std::make_unique<MainWindow>();
    return m_window.get();
}

void TestLink::connectWindow()
{
    QPushButton* connectButton = button(m_window.get(), "Btn_ConnectTCP");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(connectButton->text(), QStringLiteral("Disconnect"), kConnectWaitMs);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{"Connection successfully!"});
}

void TestLink::connectAnswersTheBoxAndUserDisconnectStays()
{
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--freeze")}));
    MainWindow* w = makeWindow(sim.port());
    MessageBox::setAutoAnswer(QMessageBox::NoButton);

    // The real modal box, answered from a timer.
    QString boxText;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            QCOMPARE(box->windowTitle(), QStringLiteral("information"));
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(20);

    QPushButton* connectButton = button(w, "Btn_ConnectTCP");
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxText, QStringLiteral("Connection successfully!"), kConnectWaitMs);
    QTRY_COMPARE(connectButton->text(), QStringLiteral("Disconnect"));
    answer.stop();

    // The user's Disconnect releases the gateway for good.
    MainWindowProbe probe(w);
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    QTRY_COMPARE(probe.socket()->state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(1000);
    QCOMPARE(probe.socket()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
}

void TestLink::connectFailure()
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    MainWindow* w = makeWindow(closedPort);
    QPushButton* connectButton = button(w, "Btn_ConnectTCP");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shownTexts(), QStringList{"Connection failed!"}, kConnectWaitMs);
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    QVERIFY(busyButtonsEnabled(w));
}

void TestLink::refreshSendsThreeRequestsInOrder()
{
    FakeGateway gateway;
    // The reply to the second read is held back until the test sends it.
    gateway.setResponder([](const QByteArray& request) {
        return request == toFrame(Request::MainInfoSecond) ? QByteArray()
                                                           : FakeGateway::refreshReply(request);
    });
    MainWindow* w = makeWindow(gateway.port());
    MainWindowProbe probe(w);
    connectWindow();
    EnableWatch enables(button(w, "Btn_Refresh"), probe.guardTimer());

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button(w, "Btn_Refresh"), Qt::LeftButton);
    QVERIFY(busyButtonsDisabled(w));
    QVERIFY(button(w, "Btn_ConnectTCP")->isEnabled());
    QVERIFY(button(w, "Btn_Refresh")->styleSheet().contains("background-color:gray"));

    QTRY_COMPARE_WITH_TIMEOUT(gateway.requests().size(), 2, kReplyWaitMs);
    // The second read waits for the pacing tick, 500 ms after the click (coarse timers may fire 5 %
    // early). Measured from the click, not between arrivals: a loaded machine may handle the first
    // arrival late, but it cannot see the second request before it was sent.
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    // The read-back follows the second reply, not a timer: nothing goes out while the reply is held.
    QTest::qWait(700);
    QCOMPARE(gateway.requests().size(), 2);
    const QByteArray first = FakeGateway::readReply(0x66, 0x00);
    const QByteArray second = FakeGateway::readReply(0x19, 0x00);
    gateway.push(second);

    QTRY_COMPARE_WITH_TIMEOUT(gateway.requests().size(), 3, kReplyWaitMs);
    const QList<FakeGateway::Request> requests = gateway.requests();
    QCOMPARE(requests[0].bytes, toFrame(Request::MainInfoFirst));
    QCOMPARE(requests[1].bytes, toFrame(Request::MainInfoSecond));
    QCOMPARE(requests[2].bytes, toFrame(Request::ConfigRead));

    QCOMPARE(w->lastMainInfo(), first.left(41) + second.mid(3, 40));
    QVERIFY(probe.infoBytes().isEmpty());
    QTRY_COMPARE(probe.requestState(), int(Link::RequestState::ConfigRead));

    // The buttons come back with the guard timer, 3000 ms after the press, and not with a reply: all of
    // them stay disabled as long as it runs.
    QVERIFY(busyButtonsDisabled(w) || !probe.guardTimer()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(busyButtonsEnabled(w), kGuardWaitMs);
    // Coarse Qt timers may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= 2800, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(enables.enabled(), 1);
    QCOMPARE(enables.beforeGuard(), 0);
    QVERIFY(button(w, "Btn_Refresh")->styleSheet().contains("background-color:black"));
}

void TestLink::refreshWhileReplyTimerRunsSendsNothing()
{
    FakeGateway gateway; // never answers
    MainWindow* w = makeWindow(gateway.port());
    MainWindowProbe probe(w);
    connectWindow();

    EnableWatch enables(button(w, "Btn_Refresh"), probe.guardTimer());
    QTest::mouseClick(button(w, "Btn_Refresh"), Qt::LeftButton);
    // No event has been handled since the press, so its pacing tick cannot have come yet: the second
    // press falls in the pacing however slow the machine is.
    QVERIFY(probe.replyTimer()->isActive());
    QTest::mouseClick(button(w, "Btn_Refresh"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(gateway.requests().size(), 2, kReplyWaitMs);
    QTest::qWait(600);
    const QList<FakeGateway::Request> requests = gateway.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].bytes, toFrame(Request::MainInfoFirst));
    QCOMPARE(requests[1].bytes, toFrame(Request::MainInfoSecond));
    QVERIFY(busyButtonsDisabled(w) || !probe.guardTimer()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(busyButtonsEnabled(w), kGuardWaitMs);
    // Given back by the guard timer alone, not while it still ran.
    QCOMPARE(enables.enabled(), 1);
    QCOMPARE(enables.beforeGuard(), 0);
}

void TestLink::strayRepliesChangeNothing()
{
    FakeGateway gateway;
    MainWindow* w = makeWindow(gateway.port());
    MainWindowProbe probe(w);
    connectWindow();

    // A reply before any request: state 0 ignores it.
    gateway.push(FakeGateway::readReply(0x66));
    QTest::qWait(200);
    QCOMPARE(probe.requestState(), int(Link::RequestState::Idle));
    QVERIFY(probe.infoBytes().isEmpty());

    // A first reply with a bad CRC is dropped; the pacing tick still moves on to the second read.
    gateway.setResponder([](const QByteArray& request) {
        QByteArray reply = FakeGateway::refreshReply(request);
        if (request == toFrame(Request::MainInfoFirst))
            reply[10] = char(reply[10] ^ 0x40);
        return reply;
    });
    QTest::mouseClick(button(w, "Btn_Refresh"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(gateway.requests().size(), 3, kReplyWaitMs);
    QVERIFY(w->lastMainInfo().isEmpty());
    QVERIFY(probe.infoBytes().isEmpty());
}

void TestLink::splitAndMergedRepliesAreReassembled_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("withStrayFrames");
    // How long the gateway takes before it starts the first reply: 350 ms with the pieces 1 ms apart
    // keeps it coming in when the pacing sends the second read, whose reply must queue behind it.
    QTest::addColumn<int>("firstReplyAfterMs");
    QTest::newRow("single bytes") << 1 << 1 << false << 0;
    QTest::newRow("single bytes, slow to start") << 1 << 1 << false << 350;
    QTest::newRow("uneven pieces") << 37 << 15 << false << 0;
    QTest::newRow("stray frames glued to the reply") << 0 << 0 << true << 0;
    QTest::newRow("glued and split") << 50 << 5 << true << 0;
}

void TestLink::splitAndMergedRepliesAreReassembled()
{
    QFETCH(int, chunk);
    QFETCH(int, gapMs);
    QFETCH(bool, withStrayFrames);
    QFETCH(int, firstReplyAfterMs);

    FakeGateway gateway;
    gateway.setChunking(chunk, gapMs);
    gateway.setResponder([withStrayFrames, firstReplyAfterMs](const QByteArray& request) {
        if (firstReplyAfterMs > 0 && request == toFrame(Request::MainInfoFirst))
            QThread::msleep(static_cast<unsigned long>(firstReplyAfterMs));
        QByteArray reply = FakeGateway::refreshReply(request);
        // An exception and a repeated copy glued behind the first reply.
        if (withStrayFrames && request == toFrame(Request::MainInfoFirst))
            reply += QByteArray::fromHex("018302C0F1") + reply;
        return reply;
    });
    MainWindow* w = makeWindow(gateway.port());
    connectWindow();

    QTest::mouseClick(button(w, "Btn_Refresh"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->lastMainInfo().size(), 81, kReplyWaitMs);
    QCOMPARE(w->lastMainInfo(),
             FakeGateway::readReply(0x66, 0x00).left(41) + FakeGateway::readReply(0x19, 0x00).mid(3, 40));
}

void TestLink::refreshAgainstSimulator_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("clean") << QStringList{};
    QTest::newRow("split") << QStringList{"--split"};
    QTest::newRow("byte by byte") << QStringList{"--split-bytes"};
    QTest::newRow("latency 150 ms") << QStringList{"--latency", "150"};
    QTest::newRow("merge") << QStringList{"--merge"};
}

void TestLink::refreshAgainstSimulator()
{
    QFETCH(QStringList, faults);
    const QStringList profile{"--profile", "hv-kra", "--freeze", "--seed", "7"};
    const QJsonObject registers = QJsonDocument::fromJson(Simulator::dump(profile)).object();
    QVERIFY(!registers.isEmpty());

    Simulator sim;
    QVERIFY(sim.start(profile + faults));
    MainWindow* w = makeWindow(sim.port());
    connectWindow();
    QTest::mouseClick(button(w, "Btn_Refresh"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->lastMainInfo().size(), 81, kReplyWaitMs);
    QCOMPARE(w->lastMainInfo(), mainInformationFrom(registers));
    QVERIFY(w->lastMainInfo().mid(3, 3) == "P03");
}

void TestLink::lossCausedByTheGatewayReconnects()
{
    Simulator sim;
    QVERIFY(sim.start({"--freeze", "--disconnect-after", "1"}));
    MainWindow* w = makeWindow(sim.port());
    MainWindowProbe probe(w);
    connectWindow();

    QSignalSpy lost(probe.socket(), &QTcpSocket::disconnected);
    QTest::mouseClick(button(w, "Btn_Refresh"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(lost.count() >= 1, kReplyWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(probe.socket()->state(), QAbstractSocket::ConnectedState, kConnectWaitMs);
    QTRY_COMPARE(button(w, "Btn_ConnectTCP")->text(), QStringLiteral("Disconnect"));
    // No box for a connection the user did not ask for.
    QVERIFY(MessageBox::takeShownTexts().isEmpty());
}

void TestLink::sameInfoFromAnIndependentModbusServer()
{
    if (!pymodbusAvailable())
        QSKIP("python3-pymodbus cannot be imported; install it with scripts/deps.sh");
    const QStringList profile{"--profile", "lv-pnb", "--freeze"};
    const QByteArray dump = Simulator::dump(profile);
    const QJsonObject registers = QJsonDocument::fromJson(dump).object();
    QVERIFY(!registers.isEmpty());

    // What the simulator gives ...
    QByteArray fromSimulator;
    {
        Simulator sim;
        QVERIFY(sim.start(profile));
        MainWindow* w = makeWindow(sim.port());
        connectWindow();
        QTest::mouseClick(button(w, "Btn_Refresh"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w->lastMainInfo().size(), 81, kReplyWaitMs);
        fromSimulator = w->lastMainInfo();
        cleanup();
        init();
    }

    // ... and what pymodbus serving the same registers gives.
    QTemporaryDir dir;
    QFile json(dir.filePath("registers.json"));
    QVERIFY(json.open(QIODevice::WriteOnly));
    json.write(dump);
    json.close();
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(VEYRA_SOURCE_DIR "/tests/peers/pymodbus_gateway.py"), json.fileName()});
    QVERIFY(peer.waitForStarted(5000));
    // Python and pymodbus start slowly on a loaded machine: up to 30 s for the port line.
    for (int i = 0; i < 300 && !peer.canReadLine(); ++i)
        peer.waitForReadyRead(100);
    const quint16 port = peer.readLine().trimmed().toUShort();
    QVERIFY2(port > 0, peer.readAllStandardError().constData());

    MainWindow* w = makeWindow(port);
    connectWindow();
    QTest::mouseClick(button(w, "Btn_Refresh"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->lastMainInfo().size(), 81, kReplyWaitMs);
    peer.kill();
    peer.waitForFinished(2000);

    QCOMPARE(w->lastMainInfo(), fromSimulator);
    QCOMPARE(w->lastMainInfo(), mainInformationFrom(registers));
}

QTEST_MAIN(TestLink)
#include "tst_link.moc"
