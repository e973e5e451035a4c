// Transfers on a faulty link: firmware to the BMU and to a BMS and a parameter table, each from the real
// window on a virtual clock, over an in-process connection to the device model behind the simulator's
// fault layer (support/simulatedgateway.h): replies lost, corrupted, split, merged or prefixed, the
// connection closed in the middle, or one reply delivered late, in front of a later one. Whatever
// happens, a transfer ends with its success lines and the device holding exactly the image, or with
// one of its failure lines and no success line; the buttons come back and nothing is left running.
// Time moves only as the test runs the clock: resend and give-up times pass in microseconds, and every
// run is the same run whatever the machine's load.

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <memory>

#include "core/protocol/frame.h"
#include "core/update/updatetexts.h"
#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"
#include "support/mainwindowprobe.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"

namespace {

// What one kind of transfer sends and how it may end.
struct Flow
{
    const char* button;
    int type;               // comboBox index: 0 BMU, 1 BMS (the table ignores it)
    QStringList generator;  // arguments of the sample generator; the first file written is sent
    ImageStore::Kind store; // where the device keeps what it receives
    QString loaded;         // status line once the image or table is ready to send
    QStringList success;    // the lines of a successful end, in order
    QStringList failures;   // any of these ends the transfer as failed
};

// Small images, so that the faults meet a handful of packets: 8 packets with a short odd last one,
// 11 with an empty last one, and the table's 9.
const Flow& flow(const QString& name)
{
    static const Flow bmu{"BtnSendFW",
                          0,
                          {"--image", "BMU-P3-3.13-A:1001"},
                          ImageStore::Kind::BmuFirmware,
                          UpdateTexts::FirmwareLoaded,
                          {UpdateTexts::UpdateSuccessful},
                          {UpdateTexts::NoResponse, UpdateTexts::TransferError, UpdateTexts::UpdateFailure}};
    static const Flow bms{"BtnSendFW",
                          1,
                          {"--image", "BMS-P3-2.7-B:1280"},
                          ImageStore::Kind::BmsFirmware,
                          UpdateTexts::FirmwareLoaded,
                          {UpdateTexts::BmsLoaded, UpdateTexts::BmsKeepPowered, UpdateTexts::BmsTakesLong},
                          {UpdateTexts::NoResponse, UpdateTexts::TransferError, UpdateTexts::UpdateFailure}};
    static const Flow table{"Btn_PT_Update",
                            0,
                            {"--table", "KRA-3.13"},
                            ImageStore::Kind::ParameterTable,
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

// Longest a transfer may take here, in virtual time: the give-ups of the slowest step (a BMU that never
// answers after its restart) stay well inside it.
constexpr qint64 TransferBoundMs = 90000;
constexpr int RefreshTries = 5;
// The guard timer gives the buttons back 3 s after a Refresh; its reply takes a few ms.
constexpr qint64 GuardWaitMs = 15000;
// A Refresh whose reply has not decoded by then is taken as lost and pressed again.
constexpr qint64 RefreshReplyWaitMs = 8000;

} // namespace

class TestFaultsTransfers : public QObject
{
    Q_OBJECT

private slots:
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
    // Runs one transfer of `f` against the device behind a gateway with `faults`, the reply to `hold`
    // late in front of that to `release` when they are set, and checks how it ended. `faultMustHit`:
    // the faults must meet the transfer itself, not only the Refresh before it.
    void runTransfer(const Flow& f, const GatewayFaults& faults, bool mustSucceed, bool faultMustHit,
                     const QByteArray& hold = QByteArray(), const QByteArray& release = QByteArray());
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_window->runUntil(done, limitMs); }
    bool refresh();
    QStringList status() const;
    // The file the sample generator writes for `f`: made once per run, copied into each row's folder.
    struct Sample
    {
        QString name;
        QByteArray content;
    };
    Sample sample(const Flow& f);

    QTemporaryDir m_samplesDir;
    QMap<QString, Sample> m_samples; // by generator arguments
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<VirtualWindow> m_window;
};

void TestFaultsTransfers::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_gateway.reset();
    m_clock.reset();
}

QStringList TestFaultsTransfers::status() const
{
    return widget<QTextEdit>(m_window->window(), "textEdit_FW_Update")
        ->toPlainText()
        .split(QLatin1Char('\n'));
}

// The faults, each with a fixed seed. `mustSucceed`: the transfer's own resends cover the fault, so
// only the success lines and the whole image will do; otherwise a failure line is an honest end too.
void TestFaultsTransfers::faultRows()
{
    QTest::addColumn<GatewayFaults>("faults");
    QTest::addColumn<bool>("mustSucceed");
    QTest::addColumn<bool>("faultMustHit");

    QTest::newRow("no fault") << GatewayFaults() << true << false;
    QTest::newRow("10% replies dropped") << GatewayFaults().drop(0.1).withSeed(1) << false << true;
    QTest::newRow("10% bad CRC") << GatewayFaults().corrupt(0.1).withSeed(4) << false << true;
    QTest::newRow("replies split") << GatewayFaults().splitReplies().withSeed(7) << true << true;
    // The window has one request out at a time, so during a transfer a held reply goes out alone after
    // the hold; two answers in one segment are made by lateReply.
    QTest::newRow("replies merged") << GatewayFaults().mergeReplies(300).withSeed(7) << true << false;
    QTest::newRow("10% stray byte") << GatewayFaults().stray(0.1).withSeed(2) << true << true;
    // Three replies refresh the main information; the connection then closes in the middle of the
    // packets, and again after as many replies on every new one.
    QTest::newRow("disconnect mid-transfer") << GatewayFaults().closeAfter(8) << true << true;
}

void TestFaultsTransfers::transferUnderFault(const QString& flowName)
{
    QFETCH(GatewayFaults, faults);
    QFETCH(bool, mustSucceed);
    QFETCH(bool, faultMustHit);
    runTransfer(flow(flowName), faults, mustSucceed, faultMustHit);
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

    runTransfer(flow(flowName), GatewayFaults(), true, false, QByteArray::fromHex(hold.toLatin1()),
                QByteArray::fromHex(release.toLatin1()));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_gateway->lateReplyDelivered());
    // Every packet went out, in order, each at least once: none was taken as acknowledged unsent.
    const QByteArray prefix = QByteArray::fromHex(packetPrefix.toLatin1());
    QList<int> numbers;
    for (const QByteArray& request : m_gateway->requests()) {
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

TestFaultsTransfers::Sample TestFaultsTransfers::sample(const Flow& f)
{
    const QString key = f.generator.join(QLatin1Char(' '));
    if (!m_samples.contains(key)) {
        QProcess generator;
        generator.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(VEYRA_SOURCE_DIR "/tools/make-sample-images.py"),
                                    m_samplesDir.path()} +
                            f.generator);
        if (!generator.waitForFinished(30000) || generator.exitCode() != 0)
            return {};
        const QString name = QString::fromLatin1(generator.readAllStandardOutput()).trimmed();
        m_samples.insert(key, {name, readFile(m_samplesDir.filePath(name))});
    }
    return m_samples.value(key);
}

// Refresh until the main information is decoded: under faults one read may go unanswered.
bool TestFaultsTransfers::refresh()
{
    MainWindow* w = m_window->window();
    auto* refreshButton = widget<QPushButton>(w, "Btn_Refresh");
    for (int i = 0; i < RefreshTries; ++i) {
        if (!run([&] { return refreshButton->isEnabled(); }, GuardWaitMs))
            return false;
        m_window->click("Btn_Refresh");
        if (run([&] { return text(w, "label_Batterytype") == QLatin1String("KRA"); }, RefreshReplyWaitMs))
            return run([&] { return refreshButton->isEnabled(); }, GuardWaitMs);
    }
    return false;
}

void TestFaultsTransfers::runTransfer(const Flow& f, const GatewayFaults& faults, bool mustSucceed,
                                      bool faultMustHit, const QByteArray& hold, const QByteArray& release)
{
    DeviceConfig config;
    config.profile = QStringLiteral("hv-kra");
    config.seed = faults.seed;
    m_clock = std::make_unique<VirtualClock>();
    m_gateway = std::make_unique<SimulatedGateway>(*m_clock, config, faults);
    if (!hold.isEmpty())
        m_gateway->holdReply(hold, release);
    // A fresh data folder for the image; the window talks over the gateway's connection, whatever port
    // its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
    const QString dataFolder = m_folder->path() + QStringLiteral("/Data");
    const Sample file = sample(f);
    QVERIFY2(!file.content.isEmpty(), "the sample generator failed");
    QFile copy(dataFolder + QLatin1Char('/') + file.name);
    QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(file.content) == file.content.size());
    copy.close();
    const QByteArray image =
        f.generator.first() == QLatin1String("--table") ? tableOf(file.content) : file.content;
    QVERIFY(!image.isEmpty());

    m_window = std::make_unique<VirtualWindow>(*m_clock, m_gateway->transport());
    MainWindow* w = m_window->window();
    QVERIFY(m_window->connect());
    QVERIFY2(refresh(), "the main information was never read");
    widget<QComboBox>(w, "comboBox")->setCurrentIndex(f.type);
    QVERIFY(status().contains(f.loaded));

    MainWindowProbe probe(w);
    const int faultsBefore = m_gateway->faultLog().size(); // the refresh's share of the faults does not count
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
        const bool transferState = state == int(Link::RequestState::FirmwareStart) ||
                                   state == int(Link::RequestState::FirmwarePackets) ||
                                   state == int(Link::RequestState::FirmwareConfirm) ||
                                   state == int(Link::RequestState::TableStart) ||
                                   state == int(Link::RequestState::TablePackets) ||
                                   state == int(Link::RequestState::TableConfirm);
        return !(transferState && probe.replyTimer()->isActive()) &&
               probe.updateWatch().kind == UpdateWatch::None && sendButton->isEnabled() &&
               refreshButton->isEnabled();
    };
    const qint64 startedAt = m_clock->now();
    m_window->click(f.button);
    const bool done = run([&] { return ended() && settled(); }, TransferBoundMs);
    const QStringList lines = status();
    const bool succeeded = lines.contains(f.success.last());
    int hits = 0;
    for (SimulatedGateway::Fault fault : SimulatedGateway::faultsOf(faults))
        hits += m_gateway->hits(fault, faultsBefore);
    qInfo("%s after %lld virtual ms, %d faults met the transfer: %s", succeeded ? "success" : "failure",
          static_cast<long long>(m_clock->now() - startedAt), hits,
          qPrintable(lines.join(QLatin1String(" | "))));

    QVERIFY2(done, "the transfer did not end, or left the buttons disabled or a timer running");
    // The seed must make the fault meet the transfer at least once.
    QVERIFY(!faultMustHit || hits > 0);
    const QByteArray stored = m_gateway->device().storedImage(f.store);
    const bool complete = m_gateway->device().imageComplete(f.store);
    if (succeeded) {
        // All success lines, in order, and not one failure line beside them.
        QCOMPARE(lines.mid(lines.indexOf(f.success.first()), f.success.size()), f.success);
        for (const QString& failure : f.failures)
            QVERIFY2(!lines.contains(failure), qPrintable(failure));
        QVERIFY(complete);
        QCOMPARE(stored, image);
    } else {
        QVERIFY2(!mustSucceed, "the transfer failed");
        for (const QString& line : f.success)
            QVERIFY(!lines.contains(line));
        // A device that says it holds an image holds exactly this one.
        if (complete)
            QCOMPARE(stored, image);
    }
}

QTEST_MAIN(TestFaultsTransfers)
#include "tst_faults_transfers.moc"
