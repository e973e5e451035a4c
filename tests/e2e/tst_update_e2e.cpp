// The Update tab end to end: the real window on a virtual clock, over an in-process connection to the
// simulator's device model (support/simulatedgateway.h), whose image stores behave as veyra-bmu-sim's
// transfer options set them: acknowledgements lost, stores muted, a packet not kept, a BMU that
// restarts into its image. Images and tables come from the sample generator, and what the device
// stores is compared with what was sent. Time moves only as the test runs the clock: resend, give-up
// and restart-check times pass in microseconds, and every run is the same whatever the machine's load.

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "core/protocol/crc16.h"
#include "core/update/updatetexts.h"
#include "gui/mainwindow.h"
#include "gui/support/filedialog.h"
#include "gui/support/styles.h"
#include "support/mainwindowprobe.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"

Q_DECLARE_METATYPE(TransferOptions)

namespace {

QString crcName(const QByteArray& bytes)
{
    const quint16 crc = Crc16::calculate(bytes);
    return QStringLiteral("%1%2")
        .arg(crc & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(crc >> 8, 2, 16, QLatin1Char('0'))
        .toUpper();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The table a table file holds, decoded here on its own: Base64, hex text (blanks allowed), CRC.
QByteArray tableOf(const QByteArray& fileContent)
{
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromBase64(fileContent).replace(' ', ""));
    return bytes.left(bytes.size() - 2);
}

// The device's store a press of `button` sends to, with `type` chosen (0 BMU, 1 BMS).
ImageStore::Kind storeOf(const QString& button, int type)
{
    if (button == QLatin1String("Btn_PT_Update"))
        return ImageStore::Kind::ParameterTable;
    return type == 1 ? ImageStore::Kind::BmsFirmware : ImageStore::Kind::BmuFirmware;
}

// The simulator's transfer options with these acknowledgements lost (a number listed twice: twice).
TransferOptions dropAcks(std::initializer_list<int> packets)
{
    TransferOptions options;
    for (int packet : packets)
        ++options.dropAcks[packet];
    return options;
}

const QString kStart = QStringLiteral("Firmware Starts to update.");
const QString kSettingsRead = QStringLiteral("01 03 00 10 00 03 04 0E");

// Hang guards in virtual time, not expected durations. The guard timer gives the buttons back 3 s
// after a Refresh; the slowest transfer here, a BMU that restarts and is checked 20 times 3 s apart,
// ends after about 65 s.
constexpr qint64 kConnectWaitMs = 15000;
constexpr qint64 kReplyWaitMs = 10000;
constexpr qint64 kGuardWaitMs = 15000;
constexpr qint64 kTransferWaitMs = 120000;
// Longer than a start frame's resend time: a frame sent by a refused press would have gone out twice.
constexpr qint64 kNothingSentMs = 10000;

} // namespace

class TestUpdateE2e : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void firmwareTransfer_data();
    void firmwareTransfer();
    void tableTransfer();
    void lostAcknowledgements_data();
    void lostAcknowledgements();
    void giveUp_data();
    void giveUp();
    void failedConfirmation_data();
    void failedConfirmation();
    void restartWithoutConfirmation_data();
    void restartWithoutConfirmation();
    void rejectedImageIsNotSent_data();
    void rejectedImageIsNotSent();
    void refusedTable_data();
    void refusedTable();
    void verificationTool();

private:
    // The device with `profile` and `transfer` behind its gateway on a fresh clock, and a working
    // folder for the window; files go to dataFolder().
    void prepare(const QString& profile, const TransferOptions& transfer = {});
    // Opens the window on the gateway's connection and connects it.
    MainWindow* open();
    QString dataFolder() const { return m_folder->path() + QStringLiteral("/Data"); }
    // Writes what the sample generator makes of `arguments` into the data folder and returns the names,
    // in the order of the arguments. The generator runs once per argument list.
    QStringList generate(const QStringList& arguments);
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_window->runUntil(done, limitMs); }
    void refresh();
    void pressAndWait(const QString& button, const QString& line);
    // The requests the device received that start with these bytes (hex text, blanks allowed).
    int sent(const QString& prefix) const;
    QStringList status() const;
    QString statusStyle() const;

    QTemporaryDir m_samplesDir;
    QMap<QString, QList<QPair<QString, QByteArray>>> m_samples; // generator arguments -> files
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<VirtualWindow> m_window;
};

void TestUpdateE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_gateway.reset();
    m_clock.reset();
    FileDialog::clearNextFileName();
}

void TestUpdateE2e::prepare(const QString& profile, const TransferOptions& transfer)
{
    DeviceConfig config;
    config.profile = profile;
    config.transfer = transfer;
    m_clock = std::make_unique<VirtualClock>();
    m_gateway = std::make_unique<SimulatedGateway>(*m_clock, config);
    // The window talks over the gateway's connection, whatever port its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
}

MainWindow* TestUpdateE2e::open()
{
    m_window = std::make_unique<VirtualWindow>(*m_clock, m_gateway->transport());
    if (!m_window->connect(kConnectWaitMs))
        return nullptr;
    VirtualWindow::takeBoxes();
    return m_window->window();
}

QStringList TestUpdateE2e::generate(const QStringList& arguments)
{
    const QString key = arguments.join(QLatin1Char(' '));
    if (!m_samples.contains(key)) {
        const QString folder = m_samplesDir.filePath(QString::number(m_samples.size()));
        QDir().mkpath(folder);
        QProcess generator;
        generator.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(VEYRA_SOURCE_DIR "/tools/make-sample-images.py"), folder} +
                            arguments);
        if (!generator.waitForFinished(30000) || generator.exitCode() != 0)
            qFatal("sample generator failed: %s", generator.readAllStandardError().constData());
        QList<QPair<QString, QByteArray>> files;
        for (const QString& name : QString::fromLatin1(generator.readAllStandardOutput())
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            files.append({name, readFile(folder + QLatin1Char('/') + name)});
        m_samples.insert(key, files);
    }
    QStringList names;
    for (const auto& file : m_samples.value(key)) {
        writeFile(dataFolder() + QLatin1Char('/') + file.first, file.second);
        names << file.first;
    }
    return names;
}

// Refresh and run until the main information is decoded and the buttons are back.
void TestUpdateE2e::refresh()
{
    MainWindow* w = m_window->window();
    MainWindowProbe probe(w);
    const int reads = sent(kSettingsRead);
    m_window->click("Btn_Refresh");
    QVERIFY(run([&] { return sent(kSettingsRead) == reads + 1; }, kReplyWaitMs));
    // Its reply decoded (three registers), so that it cannot meet the exchange that follows.
    QVERIFY(run([&] { return probe.rxFrame().startsWith(QByteArray::fromHex("010306")); }, kReplyWaitMs));
    QVERIFY(run([&] { return widget<QPushButton>(w, "BtnSendFW")->isEnabled(); }, kGuardWaitMs));
}

void TestUpdateE2e::pressAndWait(const QString& button, const QString& line)
{
    m_window->click(button);
    QVERIFY(run([&] { return status().contains(line); }, kTransferWaitMs));
}

int TestUpdateE2e::sent(const QString& prefix) const
{
    const QByteArray bytes = QByteArray::fromHex(prefix.toLatin1());
    const QList<QByteArray> requests = m_gateway->requests();
    return int(std::count_if(requests.begin(), requests.end(),
                             [&](const QByteArray& request) { return request.startsWith(bytes); }));
}

QStringList TestUpdateE2e::status() const
{
    return widget<QTextEdit>(m_window->window(), "textEdit_FW_Update")
        ->toPlainText()
        .split(QLatin1Char('\n'));
}

QString TestUpdateE2e::statusStyle() const
{
    return widget<QTextEdit>(m_window->window(), "textEdit_FW_Update")->styleSheet();
}

void TestUpdateE2e::firmwareTransfer_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("images");   // for the generator; the first is the one to be sent
    QTest::addColumn<int>("type");             // 0 BMU, 1 BMS
    QTest::addColumn<QStringList>("versions"); // new main, sub, section; running main, sub
    QTest::addColumn<QString>("advice");
    QTest::addColumn<QString>("startFrame");
    QTest::addColumn<int>("packets");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QString>("runningAfter"); // label_BMU after a Refresh; empty: not checked

    // Besides the image to send: a newer one for the running section and an older one, never chosen.
    QTest::newRow("BMU, high voltage, odd size")
        << "hv-kra"
        << QStringList{"BMU-P3-3.13-A:1001", "BMU-P3-9.0-B:64", "BMU-P3-3.9-A:64", "BMS-P3-9.9-B:64"} << 0
        << QStringList{"3", "13", "A", "3", "12"} << UpdateTexts::BmuNewVersion
        << "01 10 05 F0 00 05 0A 03 0D 00 00 81 00 03 E9 00 00" << 8
        << QStringList{UpdateTexts::UpdateSuccessful} << "V3.13-A";
    QTest::newRow("BMU, low voltage, empty last packet")
        << "lv-pnc" << QStringList{"BMU-P2-2.5-B:256"} << 0 << QStringList{"2", "5", "B", "2", "4"}
        << UpdateTexts::BmuNewVersion << "01 10 05 F0 00 05 0A 02 05 00 01 81 00 01 00 00 00" << 3
        << QStringList{UpdateTexts::UpdateSuccessful} << "V2.5-B";
    QTest::newRow("BMS, low voltage")
        << "lv-pnb" << QStringList{"BMS-P2-1.10-B:300", "BMU-P2-9.9-A:64"} << 1
        << QStringList{"1", "10", "B", "1", "9"} << UpdateTexts::BmsNewVersion
        << "01 10 06 40 00 05 0A 01 0A 00 01 81 00 01 2C 00 00" << 3
        << QStringList{UpdateTexts::BmsLoaded, UpdateTexts::BmsKeepPowered, UpdateTexts::BmsTakesLong}
        << QString();
}

void TestUpdateE2e::firmwareTransfer()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, images);
    QFETCH(int, type);
    QFETCH(QStringList, versions);
    QFETCH(QString, advice);
    QFETCH(QString, startFrame);
    QFETCH(int, packets);
    QFETCH(QStringList, report);
    QFETCH(QString, runningAfter);

    prepare(profile);
    QStringList arguments;
    for (const QString& image : images)
        arguments << "--image" << image;
    const QString sentName = generate(arguments).first();
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    widget<QComboBox>(w, "comboBox")->setCurrentIndex(type);

    QCOMPARE((QStringList{text(w, "labelMainVersion_FW"), text(w, "labelSubVersion_FW"),
                          text(w, "label_APPVersion"), text(w, "label_Current_MainVersion_FW"),
                          text(w, "label_Current_SubVersion_FW")}),
             versions);
    QVERIFY(widget<QTextEdit>(w, "textEdit_BMU_Event")->toPlainText().contains(advice));
    QCOMPARE(status().first(), UpdateTexts::FirmwareLoaded);

    pressAndWait("BtnSendFW", report.last());
    QCOMPARE(status(), (QStringList{kStart, UpdateTexts::Updating} + report));
    QCOMPARE(statusStyle(), Styles::GreenText);
    const ImageStore::Kind store = storeOf("BtnSendFW", type);
    QVERIFY(m_gateway->device().imageComplete(store));
    QCOMPARE(m_gateway->device().storedImage(store), readFile(dataFolder() + QLatin1Char('/') + sentName));
    QCOMPARE(widget<QProgressBar>(w, "progressBarFW")->value(), packets);
    QCOMPARE(widget<QProgressBar>(w, "progressBarFW")->maximum(), packets);
    QCOMPARE(sent(startFrame), 1);
    QVERIFY(widget<QPushButton>(w, "BtnSendFW")->isEnabled());

    if (!runningAfter.isEmpty()) {
        refresh();
        QCOMPARE(text(w, "label_BMU"), runningAfter);
    }
}

void TestUpdateE2e::tableTransfer()
{
    prepare("hv-krb"); // runs table V2.4
    // Main and sub compare as numbers: 2.10 is the newest; another battery type's table never counts.
    const QStringList names = generate({"--table", "KRB-2.5", "--table", "KRB-2.10", "--table", "KRA-9.9"});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();

    QCOMPARE(text(w, "label_PT_Running"), QStringLiteral("V2.4"));
    QCOMPARE(text(w, "label_PT_New"), QStringLiteral("V2.10"));
    QCOMPARE(widget<QTextEdit>(w, "textEdit_BMU_Event")->toPlainText().count(UpdateTexts::TableNewVersion),
             1);
    QVERIFY(status().contains(UpdateTexts::TableLoaded));

    pressAndWait("Btn_PT_Update", UpdateTexts::TableWait);
    QCOMPARE(status().mid(status().indexOf(UpdateTexts::TableStarts)),
             (QStringList{UpdateTexts::TableStarts, UpdateTexts::Updating, UpdateTexts::TableTransferred,
                          UpdateTexts::TableWait}));
    QCOMPARE(statusStyle(), Styles::GreenText);
    QVERIFY(m_gateway->device().imageComplete(ImageStore::Kind::ParameterTable));
    const QByteArray table = m_gateway->device().storedImage(ImageStore::Kind::ParameterTable);
    QCOMPARE(table, tableOf(readFile(dataFolder() + QLatin1Char('/') + names.at(1))));
    QCOMPARE(table.size(), 1068);
    QCOMPARE(sent("01 10 04 00 00 05 0A 00 01 02 0A 81 00 04 2C 00 00"), 1);
    QCOMPARE(sent("01 10 04 07 00 43 86"), 8);
    QCOMPARE(sent("01 10 04 07 00 19 32 00 09 00 00 00 2C"), 1);
    QCOMPARE(widget<QProgressBar>(w, "progressBar_PT")->value(), 9);
}

void TestUpdateE2e::lostAcknowledgements_data()
{
    QTest::addColumn<TransferOptions>("transfer");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("packet"); // the packet whose acknowledgements are lost
    QTest::addColumn<int>("sends");

    // A firmware packet may go out four times, a table packet twice.
    QTest::newRow("firmware packet, two acknowledgements lost")
        << dropAcks({2, 2}) << "BtnSendFW" << UpdateTexts::UpdateSuccessful << "01 10 05 F7 00 43 86 00 02"
        << 3;
    QTest::newRow("table packet, one acknowledgement lost")
        << dropAcks({3}) << "Btn_PT_Update" << UpdateTexts::TableWait << "01 10 04 07 00 43 86 00 03" << 2;
}

void TestUpdateE2e::lostAcknowledgements()
{
    QFETCH(TransferOptions, transfer);
    QFETCH(QString, button);
    QFETCH(QString, success);
    QFETCH(QString, packet);
    QFETCH(int, sends);

    prepare("hv-kra", transfer);
    const QStringList names = generate({"--image", "BMU-P3-3.13-A:700", "--table", "KRA-3.13"});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    pressAndWait(button, success);
    QCOMPARE(sent(packet), sends);
    const ImageStore::Kind store = storeOf(button, 0);
    const bool table = store == ImageStore::Kind::ParameterTable;
    const QByteArray file = readFile(dataFolder() + QLatin1Char('/') + names.at(table ? 1 : 0));
    QVERIFY(m_gateway->device().imageComplete(store));
    QCOMPARE(m_gateway->device().storedImage(store), table ? tableOf(file) : file);
}

void TestUpdateE2e::giveUp_data()
{
    QTest::addColumn<int>("muteFrom");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("sends");

    // Start frames go out three times; firmware packets four times, table packets twice. The 400-byte
    // images have 4 packets, the table 9; muting the packet after the last leaves only the check unanswered.
    QTest::newRow("firmware start frame")
        << 0 << 0 << "BtnSendFW" << UpdateTexts::NoResponse << "01 10 05 F0" << 3;
    QTest::newRow("firmware packet") << 2 << 0 << "BtnSendFW" << UpdateTexts::TransferError
                                     << "01 10 05 F7 00 43 86 00 02" << 4;
    QTest::newRow("BMS confirmation")
        << 5 << 1 << "BtnSendFW" << UpdateTexts::NoResponse << "01 03 06 40 00 09 84 90" << 3;
    QTest::newRow("table start frame")
        << 0 << 0 << "Btn_PT_Update" << UpdateTexts::NoResponse << "01 10 04 00" << 3;
    QTest::newRow("table packet") << 2 << 0 << "Btn_PT_Update" << UpdateTexts::UpdatingFailure
                                  << "01 10 04 07 00 43 86 00 02" << 2;
    QTest::newRow("table confirmation")
        << 10 << 0 << "Btn_PT_Update" << UpdateTexts::NoResponse << "01 03 04 00 00 09 84 FC" << 3;
}

void TestUpdateE2e::giveUp()
{
    QFETCH(int, muteFrom);
    QFETCH(int, type);
    QFETCH(QString, button);
    QFETCH(QString, message);
    QFETCH(QString, frame);
    QFETCH(int, sends);

    TransferOptions transfer;
    transfer.muteFrom = muteFrom;
    prepare("hv-kra", transfer);
    generate({"--image", "BMU-P3-3.13-A:400", "--image", "BMS-P3-2.7-B:400", "--table", "KRA-3.13"});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    widget<QComboBox>(w, "comboBox")->setCurrentIndex(type);
    MainWindowProbe probe(w);
    pressAndWait(button, message);
    QCOMPARE(sent(frame), sends);
    QCOMPARE(statusStyle(), Styles::RedText);
    QVERIFY(!probe.replyTimer()->isActive()); // nothing more is sent
    QVERIFY(widget<QPushButton>(w, "BtnSendFW")->isEnabled());
    QVERIFY(!status().contains(UpdateTexts::UpdateSuccessful));
    QVERIFY(!status().contains(UpdateTexts::BmsLoaded));
    QVERIFY(!status().contains(UpdateTexts::TableTransferred));
}

void TestUpdateE2e::failedConfirmation_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");

    QTest::newRow("BMU") << "hv-kra" << 0 << "BtnSendFW" << UpdateTexts::UpdateFailure;
    QTest::newRow("BMS") << "hv-kra" << 1 << "BtnSendFW" << UpdateTexts::UpdateFailure;
    QTest::newRow("table") << "hv-kra" << 0 << "Btn_PT_Update" << UpdateTexts::UpdatingFailure;
}

void TestUpdateE2e::failedConfirmation()
{
    QFETCH(QString, profile);
    QFETCH(int, type);
    QFETCH(QString, button);
    QFETCH(QString, message);

    // Packet 2 is acknowledged but not kept: the device never holds the whole image.
    TransferOptions transfer;
    transfer.losePacket = 2;
    prepare(profile, transfer);
    generate({"--image", "BMU-P3-3.13-A:400", "--image", "BMS-P3-2.7-B:400", "--table", "KRA-3.13"});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    widget<QComboBox>(w, "comboBox")->setCurrentIndex(type);
    pressAndWait(button, message);
    QCOMPARE(statusStyle(), Styles::RedText);
    QVERIFY(!status().contains(UpdateTexts::UpdateSuccessful));
    QVERIFY(!status().contains(UpdateTexts::BmsLoaded));
    QVERIFY(!status().contains(UpdateTexts::TableTransferred));
    for (auto store :
         {ImageStore::Kind::BmuFirmware, ImageStore::Kind::BmsFirmware, ImageStore::Kind::ParameterTable})
        QVERIFY(!m_gateway->device().imageComplete(store));
    QVERIFY(!m_gateway->device().storedImage(storeOf(button, type)).isEmpty()); // the transfer did reach it
}

void TestUpdateE2e::restartWithoutConfirmation_data()
{
    QTest::addColumn<int>("restartMs");
    QTest::addColumn<bool>("restartFails");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("image");

    QTest::newRow("comes back with the new image")
        << 1500 << false << QStringList{UpdateTexts::UpdateSuccessful} << Styles::GreenText << "V3.13-A"
        << "BMU-P3-3.13-A:400";
    // The section letter counts without regard to case: the image goes to section A and is found there.
    QTest::newRow("section letter in lower case")
        << 1500 << false << QStringList{UpdateTexts::UpdateSuccessful} << Styles::GreenText << "V3.13-A"
        << "BMU-P3-3.13-a:400";
    QTest::newRow("comes back with the old image")
        << 1500 << true
        << QStringList{UpdateTexts::RestartedWithOldVersion.arg("V3.12-B", "V3.13-A"),
                       UpdateTexts::UpdateFailure}
        << Styles::RedText << "V3.12-B"
        << "BMU-P3-3.13-A:400";
    QTest::newRow("never comes back")
        << 600000 << false << QStringList{UpdateTexts::NoResponse} << Styles::RedText << "V3.12-B"
        << "BMU-P3-3.13-A:400";
}

void TestUpdateE2e::restartWithoutConfirmation()
{
    QFETCH(int, restartMs);
    QFETCH(bool, restartFails);
    QFETCH(QStringList, report);
    QFETCH(QString, style);
    QFETCH(QString, running);
    QFETCH(QString, image);

    TransferOptions transfer;
    transfer.restartMs = restartMs;
    transfer.restartFails = restartFails;
    prepare("hv-kra", transfer);
    generate({"--image", image});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();

    // The restart check runs at its own pace (a main-information read every 3 s, 20 at most): on the
    // virtual clock it need not be shortened.
    m_window->click("BtnSendFW");
    // The confirmation read goes unanswered; silence is no success.
    QVERIFY(run([&] { return status().contains(UpdateTexts::WaitingForRestart); }, kTransferWaitMs));
    QVERIFY(!status().contains(UpdateTexts::UpdateSuccessful));
    // The transfer holds the link and the sending buttons until its outcome.
    for (const char* name : {"BtnSendFW", "Btn_PT_Update", "Btn_Refresh"})
        QVERIFY2(!widget<QPushButton>(w, QLatin1String(name))->isEnabled(), name);
    const auto reported = [&] { return status().mid(status().indexOf(UpdateTexts::WaitingForRestart) + 1); };
    QVERIFY(run([&] { return reported() == report; }, kTransferWaitMs));
    QCOMPARE(reported(), report);
    QCOMPARE(statusStyle(), style);
    QVERIFY(status().contains(kStart)); // the transfer's own lines stay in view
    QCOMPARE(text(w, "label_BMU"), running);
    QVERIFY(sent("01 03 05 F0 00 09 85 33") >= 1);
    for (const char* name : {"BtnSendFW", "Btn_PT_Update", "Btn_Refresh"})
        QVERIFY2(widget<QPushButton>(w, QLatin1String(name))->isEnabled(), name);
}

void TestUpdateE2e::rejectedImageIsNotSent_data()
{
    QTest::addColumn<QString>("bad"); // "crc" or "version"
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("CRC in the name does not match")
        << "crc" << UpdateTexts::ImageIncomplete << QStringList{"3", "14", "A"};
    QTest::newRow("version above 255") << "version" << QString() << QStringList{"256", "1", "A"};
}

void TestUpdateE2e::rejectedImageIsNotSent()
{
    QFETCH(QString, bad);
    QFETCH(QString, message);
    QFETCH(QStringList, labels);

    prepare("hv-kra");
    generate({"--image", "BMU-P3-3.13-A:400"});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    QCOMPARE(status().first(), UpdateTexts::FirmwareLoaded);

    // A newer image appears that must be refused; the one loaded before must not stay sendable.
    const QByteArray content(300, 'x');
    const QString name = bad == "crc" ? QStringLiteral("BMU-P3-3.14-A-%1.bin").arg(crcName(content + 'y'))
                                      : QStringLiteral("BMU-P3-256.1-A-%1.bin").arg(crcName(content));
    writeFile(dataFolder() + QLatin1Char('/') + name, content);
    auto* combo = widget<QComboBox>(w, "comboBox");
    combo->setCurrentIndex(1);
    combo->setCurrentIndex(0);

    const QString expected =
        message.isEmpty() ? UpdateTexts::VersionTooLarge.arg(name).arg(256).arg(1) : message;
    QCOMPARE(status(), QStringList{expected});
    QCOMPARE(statusStyle(), Styles::RedText);
    QCOMPARE((QStringList{text(w, "labelMainVersion_FW"), text(w, "labelSubVersion_FW"),
                          text(w, "label_APPVersion")}),
             labels);

    MainWindowProbe probe(w);
    const int state = probe.requestState();
    const int requests = m_gateway->requests().size();
    m_window->click("BtnSendFW");
    QCOMPARE(status(), QStringList{UpdateTexts::DownloadFirmwareFirst});
    QCOMPARE(statusStyle(), Styles::RedText);
    QVERIFY(widget<QPushButton>(w, "BtnSendFW")->isEnabled());
    // A start frame would have been written by the press itself, with its request state.
    QCOMPARE(probe.requestState(), state);
    QVERIFY(!probe.replyTimer()->isActive());
    // Nothing reaches the device, not even later.
    m_window->runFor(kNothingSentMs);
    QCOMPARE(m_gateway->requests().size(), requests);
    QCOMPARE(sent("01 10 05 F0"), 0);
}

void TestUpdateE2e::refusedTable_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("crcMatches");
    QTest::addColumn<QString>("message");

    QTest::newRow("CRC does not match") << 1068 << false << UpdateTexts::TableDestroyed;
    QTest::newRow("too short for its version")
        << 1000 << true << UpdateTexts::TableTooShort.arg(1000).arg(1060);
}

void TestUpdateE2e::refusedTable()
{
    QFETCH(int, size);
    QFETCH(bool, crcMatches);
    QFETCH(QString, message);

    prepare("hv-krb");
    QByteArray table(size, '\x11');
    const QByteArray crc = crcName(crcMatches ? table : table + 'z').toLatin1();
    writeFile(dataFolder() + QStringLiteral("/KRB-TAB-1-2.5.bin"), (table.toHex() + crc).toBase64());
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    QVERIFY(status().contains(UpdateTexts::TableLoaded));

    MainWindowProbe probe(w);
    const int state = probe.requestState();
    const int requests = m_gateway->requests().size();
    m_window->click("Btn_PT_Update");
    QCOMPARE(status(), QStringList{message});
    QCOMPARE(statusStyle(), Styles::RedText);
    QCOMPARE(probe.requestState(), state);
    QVERIFY(!probe.replyTimer()->isActive());
    m_window->runFor(kNothingSentMs);
    QCOMPARE(m_gateway->requests().size(), requests);
    QCOMPARE(sent("01 10 04 00"), 0);
}

void TestUpdateE2e::verificationTool()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("image.bin");
    writeFile(path, QByteArray::fromHex("010300000001"));
    // The tool works on files alone: the window is not connected.
    prepare("hv-kra");
    m_window = std::make_unique<VirtualWindow>(*m_clock, m_gateway->transport());
    MainWindow* w = m_window->window();
    auto* pathEdit = widget<QLineEdit>(w, "lineEdit_FW");
    auto* crcEdit = widget<QLineEdit>(w, "lineEdit_CRC");

    // The tool page is built and wired but cannot be reached, so its button is pressed by its slot.
    FileDialog::setNextFileName(path);
    QVERIFY(QMetaObject::invokeMethod(w, "on_pushButton_3_clicked"));
    QCOMPARE(pathEdit->text(), path);
    QCOMPARE(crcEdit->text(), QStringLiteral("840A"));
    QCOMPARE(FileDialog::lastRequest().filter, QStringLiteral("Bin file(*.bin)"));
    QVERIFY(FileDialog::lastRequest().caption.isEmpty());

    // Cancelled: nothing changes.
    FileDialog::setNextFileName(QString());
    QVERIFY(QMetaObject::invokeMethod(w, "on_pushButton_3_clicked"));
    QCOMPARE(pathEdit->text(), path);
    QCOMPARE(crcEdit->text(), QStringLiteral("840A"));
}

QTEST_MAIN(TestUpdateE2e)
#include "tst_update_e2e.moc"
