// The real window against a gateway that misbehaves on purpose: replies doubled, refused or never
// sent, floods of bytes that never make a reply, connections closed at once, and other buttons pressed
// while a transfer holds the link. Each case ends with the right result or with a message that says
// what went wrong, never with invented data, a silent stop or a link that stays stuck.

#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTcpServer>
#include <QTextEdit>
#include <QThread>

#include <memory>

#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "app/windowtexts.h"
#include "history/records.h"
#include "link/frame.h"
#include "status/bmstexts.h"
#include "status/statustexts.h"
#include "support/bmsblock.h"
#include "support/fakegateway.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"
#include "support/windowtest.h"
#include "update/updatetexts.h"

namespace {

const QString ModeWord = QStringLiteral("01 10 01 00 00 03 06 50 52 4F 42 45 00 D3 B0");
const QString MainInfoRead = QStringLiteral("01 03 00 00 00 66 C5 E0");

QString boxText(MainWindow* w, const QString& name)
{
    return widget<QTextEdit>(w, name)->toPlainText();
}

bool refreshButtonsUsable(MainWindow* w)
{
    return widget<QPushButton>(w, "Btn_Refresh")->isEnabled() &&
           widget<QPushButton>(w, "Btn_BMSInfo_Read")->isEnabled();
}

} // namespace

class TestHostileE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tableTransferHoldsTheLink();
    void doubledRepliesGiveTheExactHistory();
    void emptyHistorySourceEndsAtOnce();
    void secondCellRoundFailures_data();
    void secondCellRoundFailures();
    void setupOutcomes_data();
    void setupOutcomes();
    void silenceIsReported_data();
    void silenceIsReported();
    void floodOfHeadersDoesNotStopARefresh();
    void gatewayThatDropsEveryConnection();

private:
    MainWindow* start(const QStringList& options);
    // A window connected to a scripted gateway on `port`.
    MainWindow* openOn(quint16 port);
    void refresh();
    QStringList sent(const QString& prefix = QString());

    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_saved;
    QString m_log;
};

void TestHostileE2e::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    MessageBox::takeShownTexts();
    m_log.clear();
}

void TestHostileE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_sim.reset();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

MainWindow* TestHostileE2e::start(const QStringList& options)
{
    MainWindow* w = startConnectedWindow(m_sim, m_folder, m_window,
                                         options + QStringList{"--save-transfers", m_saved.path()});
    MessageBox::takeShownTexts();
    return w;
}

MainWindow* TestHostileE2e::openOn(quint16 port)
{
    m_folder = std::make_unique<WorkingFolder>(port);
    m_window = std::make_unique<MainWindow>();
    auto* connectButton = widget<QPushButton>(m_window.get(), "Btn_ConnectTCP");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return connectButton->text() == QLatin1String("Disconnect"); }, 15000))
        return nullptr;
    MessageBox::takeShownTexts();
    return m_window.get();
}

void TestHostileE2e::refresh()
{
    MainWindow* w = m_window.get();
    const int reads = sent("01 03 00 10 00 03 04 0E").size();
    QTest::mouseClick(widget<QPushButton>(w, "Btn_Refresh"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(sent("01 03 00 10 00 03 04 0E").size(), reads + 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(refreshButtonsUsable(w), 15000);
}

// Frames the simulator received, in order, those starting with `prefix`.
QStringList TestHostileE2e::sent(const QString& prefix)
{
    m_log += QString::fromLatin1(m_sim->process().readAllStandardError());
    QStringList frames;
    for (const QString& line : m_log.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("rx ")) && line.mid(3).startsWith(prefix))
            frames << line.mid(3).trimmed();
    }
    return frames;
}

// Pressing other buttons while a parameter table goes out sends nothing: the table arrives whole and
// the transfer says how it ended.
void TestHostileE2e::tableTransferHoldsTheLink()
{
    MainWindow* w = start({"--profile", "hv-krb", "--latency", "150"});
    QVERIFY(w);
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(VEYRA_SOURCE_DIR "/tools/make-sample-images.py"),
                     m_folder->path() + QStringLiteral("/Data"), "--table", "KRB-2.5"});
    QVERIFY(generator.waitForFinished(30000) && generator.exitCode() == 0);
    const QString name = QString::fromLatin1(generator.readAllStandardOutput()).trimmed();
    refresh();

    QTest::mouseClick(widget<QPushButton>(w, "Btn_PT_Update"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sent("01 10 04 07 00 43 86 00 02").isEmpty(), 20000);
    for (const char* button : {"Btn_BMSInfo_Read", "Btn_Refresh", "BtnSetup", "Btn_HistoryInfo", "BtnSendFW",
                               "BtnDownloadFWfile"})
        QVERIFY2(!widget<QPushButton>(w, button)->isEnabled(), button);
    // Even reached directly, the actions send nothing while the table goes out.
    for (const char* slot : {"on_Btn_BMSInfo_Read_clicked", "on_Btn_Refresh_clicked", "on_BtnSetup_clicked",
                             "on_Btn_HistoryInfo_clicked", "on_Btn_Read_clicked", "on_BtnSendFW_clicked"})
        QVERIFY(QMetaObject::invokeMethod(w, slot));
    const int mainInfoReads = sent(MainInfoRead).size();

    QTRY_VERIFY_WITH_TIMEOUT(boxText(w, "textEdit_FW_Update").contains(UpdateTexts::TableWait), 30000);
    QCOMPARE(sent("01 10 05 50").size(), 0);                    // no BMS selector
    QCOMPARE(sent("01 10 05 A0").size(), 0);                    // no history selector
    QCOMPARE(sent("01 10 00 10").size(), 0);                    // no settings write
    QCOMPARE(sent("01 10 05 F0").size(), 0);                    // no firmware start
    QCOMPARE(sent(MainInfoRead).size(), mainInfoReads);         // no Refresh
    QCOMPARE(sent("01 10 04 07 00").size(), 9);                 // every packet once
    QVERIFY(refreshButtonsUsable(w));

    QFile saved(m_saved.filePath("parameter-table.bin"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QFile file(m_folder->path() + QStringLiteral("/Data/") + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray hex = QByteArray::fromBase64(file.readAll());
    QCOMPARE(saved.readAll(), QByteArray::fromHex(hex.left(hex.size() - 4)));
}

// Every reply twice: each chunk request takes one answer, and the table holds exactly the records.
void TestHostileE2e::doubledRepliesGiveTheExactHistory()
{
    const QStringList profile{"--profile", "hv-kra", "--seed", "3"};
    const QList<QByteArray> log = Simulator::historyLog(profile + QStringList{"--freeze"}, 0, 40);
    QCOMPARE(log.size(), 40);
    MainWindow* w = start(profile + QStringList{"--double", "--history-delay", "200"});
    QVERIFY(w);

    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText("40");
    QTest::mouseClick(widget<QPushButton>(w, "Btn_HistoryInfo"), Qt::LeftButton);
    auto* table = widget<QTableWidget>(w, "tableWidget_HistoryInfo_BMU");
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() == 40 && refreshButtonsUsable(w), 60000);
    QTest::qWait(1500); // nothing more arrives
    QCOMPARE(table->rowCount(), 40);
    for (int i = 0; i < log.size(); ++i)
        QCOMPARE(rowTexts(table, i), decodeBmuRecord(log[i], false).fields());
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
}

// A source the BMU reports as holding nothing ends the read at its first status answer.
void TestHostileE2e::emptyHistorySourceEndsAtOnce()
{
    MainWindow* w = start({"--profile", "lv-pnb", "--bms", "3", "--empty-log", "2"});
    QVERIFY(w);
    refresh();
    MainWindowProbe probe(w);
    widget<QComboBox>(w, "comboBox_ReadHistoryInfo")->setCurrentIndex(2);
    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText("20");
    QTest::mouseClick(widget<QPushButton>(w, "Btn_HistoryInfo"), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shownTexts(), QStringList{"BMS2 holds no historical records."}, 20000);
    QVERIFY(refreshButtonsUsable(w));
    QCOMPARE(probe.requestState(), int(Link::Idle));
    QVERIFY(!probe.replyTimer()->isActive());
    QCOMPARE(sent("01 03 05 A1").size(), 1); // one status answer was enough
    QCOMPARE(sent("01 03 05 A8").size(), 0);
    QCOMPARE(widget<QTableWidget>(w, "tableWidget_HistoryInfo_BMS_2")->rowCount(), 0);
}

void TestHostileE2e::secondCellRoundFailures_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<bool>("firstReadFails");
    QTest::addColumn<bool>("laterRoundsWork"); // the fault hits only the first read

    // The window held up right after the Read for longer than the selector's wait: the selector must
    // still have left at once, or it reaches the BMU together with the status read, which then finds
    // the module not ready yet.
    QTest::addColumn<int>("windowBusyMs");

    // The mode word is written again when its echo is lost; the BMU holds it once, whatever number of
    // times it was written.
    QTest::newRow("mode word echo lost once") << QStringList{"--drop-reply", "0110010000:1"} << false << true
                                              << 0;
    QTest::newRow("mode word never echoed")
        << QStringList{"--drop-reply", "0110010000:1", "--drop-reply", "0110010000:2", "--drop-reply",
                       "0110010000:3"}
        << true << true << 0;
    QTest::newRow("mode word refused") << QStringList{"--refuse", "0110010000:04"} << true << false << 0;
    QTest::newRow("a page of the second round lost") << QStringList{"--drop-reply", "0103055800:6"} << true
                                                     << true << 0;
    QTest::newRow("second round status never answered")
        << QStringList{"--drop-reply", "0103055100:2"} << true << true << 0;
    QTest::newRow("window busy after Read, a page of the second round lost")
        << QStringList{"--drop-reply", "0103055800:6"} << true << true << 3500;
}

// Five-module systems read cells 129..160 in a second round. However that round fails, the read ends
// with a message, the link is idle again, and no view shows cells of two modules.
void TestHostileE2e::secondCellRoundFailures()
{
    QFETCH(QStringList, fault);
    QFETCH(bool, firstReadFails);
    QFETCH(bool, laterRoundsWork);
    QFETCH(int, windowBusyMs);
    const QStringList profile{"--profile", "hv-kra", "--bms", "2"};
    MainWindow* w = start(profile + fault);
    QVERIFY(w);
    refresh();
    MainWindowProbe probe(w);
    auto* cells = widget<QTableWidget>(w, "tableWidget_BMS_Cells");
    const QString failed = BmsTexts::SecondRoundFailed.arg(1);

    widget<QComboBox>(w, "comboBox_BMSInfo")->setCurrentIndex(0);
    QTest::mouseClick(widget<QPushButton>(w, "Btn_BMSInfo_Read"), Qt::LeftButton);
    QThread::msleep(static_cast<unsigned long>(windowBusyMs));
    const QByteArray first1 = simulatorBlock(profile, 1);
    if (firstReadFails) {
        QTRY_VERIFY_WITH_TIMEOUT(boxText(w, "textEdit_BMS_Event").contains(failed), 40000);
        QCOMPARE(probe.requestState(), int(Link::Idle));
        for (int row = 16; row < 20; ++row)
            QCOMPARE(valueRow(cells, row), emptyRow());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(sent("01 03 05 58").size() == 8 && probe.cellPass() == 0 &&
                                     !probe.replyTimer()->isActive(),
                                 40000);
        QVERIFY(!boxText(w, "textEdit_BMS_Event").contains(failed));
        const QByteArray second1 = simulatorBlock(profile, 1, true);
        for (int row = 16; row < 20; ++row)
            QCOMPARE(valueRow(cells, row), expectedRow(second1, 8 * (row - 16) + 1, 8));
    }
    QCOMPARE(probe.cellPass(), 0);
    QVERIFY(!probe.replyTimer()->isActive());
    QVERIFY(refreshButtonsUsable(w));
    for (int row = 0; row < 16; ++row)
        QCOMPARE(valueRow(cells, row), expectedRow(first1, 8 * row + 1, 8));

    // The link answers the next Refresh at once.
    const int mainInfoReads = sent(MainInfoRead).size();
    refresh();
    QCOMPARE(sent(MainInfoRead).size(), mainInfoReads + 1);

    // The next Read, of another module, starts with its own first block.
    const int frames = sent().size();
    widget<QComboBox>(w, "comboBox_BMSInfo")->setCurrentIndex(1);
    QTest::mouseClick(widget<QPushButton>(w, "Btn_BMSInfo_Read"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(sent().mid(frames).value(0), selectorFrame(2), 5000);
    if (laterRoundsWork) {
        const int modeWords = sent(ModeWord).size();
        QTRY_VERIFY_WITH_TIMEOUT(sent(ModeWord).size() > modeWords && probe.cellPass() == 0 &&
                                     !probe.replyTimer()->isActive(),
                                 60000);
        const QByteArray second2 = simulatorBlock(profile, 2, true);
        for (int row = 16; row < 20; ++row)
            QCOMPARE(valueRow(cells, row), expectedRow(second2, 8 * (row - 16) + 1, 8));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(boxText(w, "textEdit_BMS_Event").contains(BmsTexts::SecondRoundFailed.arg(2)),
                                 40000);
        for (int row = 16; row < 20; ++row)
            QCOMPARE(valueRow(cells, row), emptyRow());
    }
    const QByteArray first2 = simulatorBlock(profile, 2);
    for (int row = 0; row < 16; ++row)
        QCOMPARE(valueRow(cells, row), expectedRow(first2, 8 * row + 1, 8));
}

void TestHostileE2e::setupOutcomes_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("refreshes");

    QTest::newRow("written") << QStringList() << StatusTexts::SettingDone << true;
    QTest::newRow("refused by the BMU") << QStringList{"--refuse", "0110001000:04"}
                                        << StatusTexts::SetupException.arg("04") << false;
    QTest::newRow("never answered") << QStringList{"--drop-reply", "0110001000:1"} << UpdateTexts::NoResponse
                                    << false;
}

// A refusal or silence is said as such; a success stays in view after the Refresh that follows it.
void TestHostileE2e::setupOutcomes()
{
    QFETCH(QStringList, fault);
    QFETCH(QString, line);
    QFETCH(bool, refreshes);
    MainWindow* w = start(QStringList{"--profile", "hv-krb"} + fault);
    QVERIFY(w);
    refresh();
    const QString inverter = text(w, "label_InverterName");
    auto* inverters = widget<QComboBox>(w, "comboBoxSetupInverter");
    inverters->setCurrentIndex(inverters->currentIndex() == 0 ? 1 : 0);
    const int configReads = sent("01 03 00 10 00 03 04 0E").size();

    QTest::mouseClick(widget<QPushButton>(w, "BtnSetup"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxText(w, "textEdit_BMU_Event").contains(line), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(refreshButtonsUsable(w), 15000);
    if (refreshes) {
        // The Refresh after the write has run to its end, and the success is still there.
        QTRY_COMPARE_WITH_TIMEOUT(sent("01 03 00 10 00 03 04 0E").size(), configReads + 1, 15000);
        QTest::qWait(500);
        QVERIFY(boxText(w, "textEdit_BMU_Event").contains(line));
        QCOMPARE(text(w, "label_InverterName"), inverters->currentText());
    } else {
        QTest::qWait(1000);
        QCOMPARE(sent("01 03 00 10 00 03 04 0E").size(), configReads); // no Refresh
        QCOMPARE(text(w, "label_InverterName"), inverter);
        QVERIFY(!boxText(w, "textEdit_BMU_Event").contains(StatusTexts::SettingDone));
    }
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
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
        << "textEdit_BMU_Event" << FakeGateway::withCrc(QByteArray::fromHex("0203020000"));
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
    FakeGateway gateway;
    gateway.setResponder([answer](const QByteArray&) { return answer; });
    MainWindow* w = openOn(gateway.port());
    QVERIFY(w);

    QTest::mouseClick(widget<QPushButton>(w, button), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxText(w, box).contains(LinkTexts::NoAnswer), 15000);
    QVERIFY(!gateway.requests().isEmpty());
    QCOMPARE(boxText(w, box).count(LinkTexts::NoAnswer), 1);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
}

// A gateway that streams headers which can never complete a reply does not keep a Refresh from its
// result, and the reply buffer stays bounded meanwhile.
void TestHostileE2e::floodOfHeadersDoesNotStopARefresh()
{
    FakeGateway gateway;
    const QByteArray flood = QByteArray::fromHex("0103FF").repeated(100000);
    gateway.setResponder([flood](const QByteArray& request) {
        const QByteArray reply = FakeGateway::refreshReply(request);
        return reply.isEmpty() ? reply : flood + reply;
    });
    MainWindow* w = openOn(gateway.port());
    QVERIFY(w);

    QTest::mouseClick(widget<QPushButton>(w, "Btn_Refresh"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->lastMainInfo().size(), 81, 30000);
    QCOMPARE(w->lastMainInfo().left(3), QByteArray::fromHex("0103CC"));
}

// A gateway that accepts each connection and closes it at once: a few reconnections with growing
// pauses, then the link gives up, says so and offers Connect.
void TestHostileE2e::gatewayThatDropsEveryConnection()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* client = server.nextPendingConnection()) {
            ++accepted;
            client->close();
            client->deleteLater();
        }
    });
    m_folder = std::make_unique<WorkingFolder>(server.serverPort());
    m_window = std::make_unique<MainWindow>();
    MainWindow* w = m_window.get();
    auto* connectButton = widget<QPushButton>(w, "Btn_ConnectTCP");
    QTest::mouseClick(connectButton, Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(MessageBox::shownTexts().contains(QString::fromLatin1(LinkTexts::ConnectionLost)),
                             60000);
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    const int attempts = accepted;
    QVERIFY2(attempts >= 2 && attempts <= 4, qPrintable(QString::number(attempts)));
    QTest::qWait(3000);
    QCOMPARE(accepted, attempts); // it has stopped
}

QTEST_MAIN(TestHostileE2e)
#include "tst_hostile_e2e.moc"
