// The Update tab end to end: the real window against the BMU simulator on loopback. Images and tables
// come from the sample generator, the simulator saves what it received, and the two are compared.

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <memory>

#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "link/crc16.h"
#include "platform/filedialog.h"
#include "support/windowtest.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"
#include "update/updatetexts.h"

namespace {

// Gives the CRC as the four hex digits used in image names, low byte first. For the bytes 01 03 00
// 00 00 01 the CRC is 0x0A84, so the low byte gives "84", the high byte "0A", and the result is
// "840A", the value verificationTool() expects. The width of 2 with zero fill keeps the leading 0
// of "0A".
QString crcName(const QByteArray& bytes)
{
    const quint16 crc = Crc16::calculate(bytes);
    return QStringLiteral("%1%2")
        .arg(crc & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(crc >> 8, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Replaces the whole content of an existing file. QVERIFY and QCOMPARE leave a function with a
// plain return, so a helper that uses them has to return void; prepare() and open() return a value
// for the test to check instead.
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
    // The last two bytes are the CRC and are not part of the table: 1070 decoded bytes give a
    // table of 1068.
    return bytes.left(bytes.size() - 2);
}

const QString kStart = QStringLiteral("Firmware Starts to update.");

// Hang guards, not expected durations: a loaded machine only makes things later. A reply on loopback
// takes well under a second; the guard timer gives the buttons back 3 s after a Refresh; the slowest
// transfer here, a packet sent four times 3 s apart, ends after about 14 s.
constexpr int kConnectWaitMs = 15000;
constexpr int kReplyWaitMs = 10000;
constexpr int kGuardWaitMs = 15000;
// Must stay well below the 600000 ms restart time in restartWithoutConfirmation_data(), whose last
// row relies on the device staying away for the whole wait.
constexpr int kTransferWaitMs = 60000;

} // namespace

// QtTest runs a test once for each row of its _data function, with init() before and cleanup()
// after each run, so each row gets a new simulator, folder and window. The tests that transfer
// something follow one order: prepare(), put files into dataFolder(), open(), refresh(), press a
// button. They then judge the result from both ends, by what the window shows and by what the
// simulator logged and saved.
class TestUpdateE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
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
    // Starts the simulator with `simOptions` and a working folder for it; files go to dataFolder().
    bool prepare(const QStringList& simOptions);
    // Opens the window and connects it.
    MainWindow* open();
    // Usable only after a successful prepare(), which creates m_folder.
    QString dataFolder() const { return m_folder->path() + QStringLiteral("/Data"); }
    QString savedFile(const QString& name) const { return m_saved.filePath(name); }
    // Runs the sample generator into the data folder and returns the names it wrote.
    QStringList generate(const QStringList& arguments);
    void refresh();
    void pressAndWait(const QString& button, const QString& line);
    QStringList sent(const QString& prefix);
    QStringList status() const;
    QString statusStyle() const;

    // The three owners are declared in this order so that automatic destruction, which runs
    // backwards, matches cleanup(): window, folder, simulator.
    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
    // One folder serves the whole test program; init() empties it between runs.
    QTemporaryDir m_saved;
    // Everything the simulator wrote to its error output in this run. sent() adds to it and
    // searches it from the start each time.
    QByteArray m_log;
};

// Message boxes are answered with Ok during a run, since nobody is there to click them.
void TestUpdateE2e::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    m_log.clear();
    // A file saved by an earlier row would let a comparison succeed, or an absence check fail,
    // without any transfer in this one. The folder is recreated under the same path, which is the
    // one prepare() hands to the simulator.
    QDir(m_saved.path()).removeRecursively();
    QDir().mkpath(m_saved.path());
}

// The window goes first, while its peer and its folder still exist, and the simulator last. The
// prepared file name and the automatic answer are static settings that would otherwise reach into
// the next test.
void TestUpdateE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_sim.reset();
    FileDialog::clearNextFileName();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

// The simulator has to run before the folder is made, because the folder is given the simulator's
// port. On false there is no folder, so a test must stop there.
bool TestUpdateE2e::prepare(const QStringList& simOptions)
{
    m_sim = std::make_unique<Simulator>();
    if (!m_sim->start(simOptions + QStringList{"--freeze", "--verbose", "--save-transfers", m_saved.path()}))
        return false;
    m_folder = std::make_unique<WorkingFolder>(m_sim->port());
    return true;
}

// The button's text is the sign of a finished connection. On a timeout the result is null, though
// m_window still owns the window until cleanup(); on success it owns the returned pointer too, so
// callers must not delete it.
MainWindow* TestUpdateE2e::open()
{
    m_window = std::make_unique<MainWindow>();
    auto* connectButton = widget<QPushButton>(m_window.get(), "Btn_ConnectTCP");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return connectButton->text() == QLatin1String("Disconnect"); },
                         kConnectWaitMs))
        return nullptr;
    // Drops the texts collected while connecting, so that they do not mix with later ones.
    MessageBox::takeShownTexts();
    return m_window.get();
}

// Returns one file name per output line. The tests pick names by position, counting on the order
// of the arguments: first() is the image to send, and at(1) in tableTransfer() is the table asked
// for second.
QStringList TestUpdateE2e::generate(const QStringList& arguments)
{
    QProcess generator;
    generator.start(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral(VEYRA_SOURCE_DIR "/tools/make-sample-images.py"), dataFolder()} +
            arguments);
    // A generator that cannot start, takes longer than 30 s or exits with an error ends the whole
    // test program, since no test that needs its files could say anything useful.
    if (!generator.waitForFinished(30000) || generator.exitCode() != 0)
        qFatal("sample generator failed: %s", generator.readAllStandardError().constData());
    return QString::fromLatin1(generator.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Refresh and wait until the main information is decoded and the buttons are back.
void TestUpdateE2e::refresh()
{
    MainWindow* w = m_window.get();
    MainWindowProbe probe(w);
    // The log still holds the reads of earlier refreshes, so the wait is for one frame more than
    // before the click. The frame reads three registers from address 0x0010, and its answer
    // therefore carries 6 data bytes, the 06 in the check below.
    const int reads = sent("01 03 00 10 00 03 04 0E").size();
    QTest::mouseClick(widget<QPushButton>(w, "Btn_Refresh"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(sent("01 03 00 10 00 03 04 0E").size(), reads + 1, kReplyWaitMs);
    // Its reply decoded (three registers), so that it cannot meet the exchange that follows.
    QTRY_VERIFY_WITH_TIMEOUT(probe.rxFrame().startsWith(QByteArray::fromHex("010306")), kReplyWaitMs);
    // The buttons stay disabled for a while after a Refresh, and a click on a disabled button does
    // nothing, so a test that pressed earlier would wait in vain.
    QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(w, "BtnSendFW")->isEnabled(), kGuardWaitMs);
}

// Waits for a whole line of the status text; a line that only contains the wanted text does not
// count. Pass the last line expected, so that the report is complete when this returns.
void TestUpdateE2e::pressAndWait(const QString& button, const QString& line)
{
    QTest::mouseClick(widget<QPushButton>(m_window.get(), button), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status().contains(line), kTransferWaitMs);
}

// Returns the frames the simulator received, not those it sent, that begin with the prefix. The
// prefix must be written as in the log, in upper-case hex with blanks. The result covers the whole
// run, so repeated frames are counted, and a caller interested in one step needs the count from
// before it.
QStringList TestUpdateE2e::sent(const QString& prefix)
{
    // Reading empties the process buffer, so the text is appended to what is already held. This
    // also completes a line that had arrived only in part at the previous call.
    m_log += m_sim->process().readAllStandardError();
    QStringList frames;
    for (const QByteArray& line : m_log.split('\n')) {
        if (line.startsWith("rx " + prefix.toLatin1()))
            frames << QString::fromLatin1(line.mid(3));
    }
    return frames;
}

// An empty status box gives a list with one empty string, so first() and last() can be called
// without a check.
QStringList TestUpdateE2e::status() const
{
    return widget<QTextEdit>(m_window.get(), "textEdit_FW_Update")->toPlainText().split(QLatin1Char('\n'));
}

QString TestUpdateE2e::statusStyle() const
{
    return widget<QTextEdit>(m_window.get(), "textEdit_FW_Update")->styleSheet();
}

// Each row names the generated files, what the window must show before the transfer, and what must
// arrive at the device.
void TestUpdateE2e::firmwareTransfer_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("images");   // for the generator; the first is the one to be sent
    QTest::addColumn<int>("type");             // 0 BMU, 1 BMS
    QTest::addColumn<QStringList>("versions"); // new main, sub, section; running main, sub
    QTest::addColumn<QString>("advice");
    // The start frame without its CRC. After the address, 00 05 0A announces five registers in ten
    // bytes. In the first row 03 0D is version 3.13, 00 00 is section A (00 01 in the rows for
    // section B) and 03 E9 is the size, 1001 bytes.
    QTest::addColumn<QString>("startFrame");
    // A packet carries up to 128 bytes and the last one is always shorter, so the count is size /
    // 128 + 1: 1001 bytes make 7 full packets and one of 105, which is 8.
    QTest::addColumn<int>("packets");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("runningAfter"); // label_BMU after a Refresh; empty: not checked

    // Besides the image to send: a newer one for the running section and an older one, never chosen.
    QTest::newRow("BMU, high voltage, odd size")
        << "hv-kra"
        << QStringList{"BMU-P3-3.13-A:1001", "BMU-P3-9.0-B:64", "BMU-P3-3.9-A:64", "BMS-P3-9.9-B:64"} << 0
        << QStringList{"3", "13", "A", "3", "12"} << UpdateTexts::BmuNewVersion
        << "01 10 05 F0 00 05 0A 03 0D 00 00 81 00 03 E9 00 00" << 8
        << QStringList{UpdateTexts::UpdateSuccessful} << "bmu-firmware.bin"
        << "V3.13-A";
    // 256 bytes fill exactly two packets, so a third one without data closes the transfer.
    QTest::newRow("BMU, low voltage, empty last packet")
        << "lv-pnc" << QStringList{"BMU-P2-2.5-B:256"} << 0 << QStringList{"2", "5", "B", "2", "4"}
        << UpdateTexts::BmuNewVersion << "01 10 05 F0 00 05 0A 02 05 00 01 81 00 01 00 00 00" << 3
        << QStringList{UpdateTexts::UpdateSuccessful} << "bmu-firmware.bin"
        << "V2.5-B";
    // 1.10 is newer than the running 1.9 only if the parts compare as numbers. The BMU image has
    // the higher version but must be ignored for type 1. 300 bytes make two full packets and one
    // of 44.
    QTest::newRow("BMS, low voltage")
        << "lv-pnb" << QStringList{"BMS-P2-1.10-B:300", "BMU-P2-9.9-A:64"} << 1
        << QStringList{"1", "10", "B", "1", "9"} << UpdateTexts::BmsNewVersion
        << "01 10 06 40 00 05 0A 01 0A 00 01 81 00 01 2C 00 00" << 3
        << QStringList{UpdateTexts::BmsLoaded, UpdateTexts::BmsKeepPowered, UpdateTexts::BmsTakesLong}
        << "bms-firmware.bin" << QString();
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
    QFETCH(QString, saved);
    QFETCH(QString, runningAfter);

    QVERIFY(prepare({"--profile", profile}));
    QStringList arguments;
    for (const QString& image : images)
        arguments << "--image" << image;
    // The remaining names belong to images that must not be chosen, so they are needed only as
    // files in the folder.
    const QString sentName = generate(arguments).first();
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    widget<QComboBox>(w, "comboBox")->setCurrentIndex(type);

    // Compared before the press, so a wrong choice of image shows up here and not as a puzzling
    // difference in the saved bytes.
    QCOMPARE((QStringList{text(w, "labelMainVersion_FW"), text(w, "labelSubVersion_FW"),
                          text(w, "label_APPVersion"), text(w, "label_Current_MainVersion_FW"),
                          text(w, "label_Current_SubVersion_FW")}),
             versions);
    QVERIFY(widget<QTextEdit>(w, "textEdit_BMU_Event")->toPlainText().contains(advice));
    QCOMPARE(status().first(), UpdateTexts::FirmwareLoaded);

    pressAndWait("BtnSendFW", report.last());
    // The whole text is compared, which also shows that the line about the loaded firmware was
    // replaced when the transfer began.
    QCOMPARE(status(), (QStringList{kStart, UpdateTexts::Updating} + report));
    QCOMPARE(statusStyle(), UpdateTexts::Green);
    // The decisive check: the bytes the device put together equal the file, so order, padding and
    // the length of the last packet were right.
    QCOMPARE(readFile(savedFile(saved)), readFile(dataFolder() + QLatin1Char('/') + sentName));
    QCOMPARE(widget<QProgressBar>(w, "progressBarFW")->value(), packets);
    QCOMPARE(widget<QProgressBar>(w, "progressBarFW")->maximum(), packets);
    const QStringList starts = sent(startFrame);
    // Exactly one start frame means it was answered at once; a retry would show up as a second
    // one.
    QCOMPARE(starts.size(), 1);
    QVERIFY(widget<QPushButton>(w, "BtnSendFW")->isEnabled());

    if (!runningAfter.isEmpty()) {
        // The new version reaches the label only through another read of the main information.
        refresh();
        QCOMPARE(text(w, "label_BMU"), runningAfter);
    }
}

void TestUpdateE2e::tableTransfer()
{
    // The running V2.4 is older than both KRB tables, so each of them would be an update and the
    // choice between them is tested.
    QVERIFY(prepare({"--profile", "hv-krb"})); // runs table V2.4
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
    // Lines from before the press may still stand above, so the comparison begins at the line that
    // opens the table transfer.
    QCOMPARE(status().mid(status().indexOf(UpdateTexts::TableStarts)),
             (QStringList{UpdateTexts::TableStarts, UpdateTexts::Updating, UpdateTexts::TableTransferred,
                          UpdateTexts::TableWait}));
    QCOMPARE(statusStyle(), UpdateTexts::Green);
    // The table file is text, while the device receives plain bytes; the file is therefore decoded
    // by tableOf(), which does not use the program's own decoder.
    const QByteArray table = readFile(savedFile("parameter-table.bin"));
    QCOMPARE(table, tableOf(readFile(dataFolder() + QLatin1Char('/') + names.at(1))));
    QCOMPARE(table.size(), 1068);
    // 02 0A is version 2.10 and 04 2C the size, 1068 bytes. The CRC bytes at the end of the file
    // are not counted.
    QCOMPARE(sent("01 10 04 00 00 05 0A 00 01 02 0A 81 00 04 2C 00 00").size(), 1);
    // A full packet has 0x43 = 67 registers, or 0x86 = 134 bytes: 6 bytes of header and 128 of
    // table. 1068 bytes hold 8 of these, 1024 bytes in all.
    QCOMPARE(sent("01 10 04 07 00 43 86").size(), 8);
    // The remaining 44 bytes travel in packet 9. 0x19 = 25 registers make 0x32 = 50 bytes, again 6
    // of header, and the 2C in the header is the length of the data.
    QCOMPARE(sent("01 10 04 07 00 19 32 00 09 00 00 00 2C").size(), 1);
    QCOMPARE(widget<QProgressBar>(w, "progressBar_PT")->value(), 9);
}

void TestUpdateE2e::lostAcknowledgements_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("packet"); // the packet whose acknowledgements are lost
    // The first attempt plus one for each lost acknowledgement, which stays within the limit: 3 of
    // 4 for firmware, 2 of 2 for a table.
    QTest::addColumn<int>("sends");
    QTest::addColumn<QString>("saved");

    // A firmware packet may go out four times, a table packet twice.
    QTest::newRow("firmware packet, two acknowledgements lost")
        << QStringList{"--profile", "hv-kra", "--drop-acks", "2,2"} << "BtnSendFW"
        << UpdateTexts::UpdateSuccessful << "01 10 05 F7 00 43 86 00 02" << 3 << "bmu-firmware.bin";
    QTest::newRow("table packet, one acknowledgement lost")
        << QStringList{"--profile", "hv-kra", "--drop-acks", "3"} << "Btn_PT_Update" << UpdateTexts::TableWait
        << "01 10 04 07 00 43 86 00 03" << 2 << "parameter-table.bin";
}

// A lost acknowledgement means the device already has the packet and gets it again. The transfer
// must still succeed, and the saved data must not contain the repeated packet twice.
void TestUpdateE2e::lostAcknowledgements()
{
    QFETCH(QStringList, options);
    QFETCH(QString, button);
    QFETCH(QString, success);
    QFETCH(QString, packet);
    QFETCH(int, sends);
    QFETCH(QString, saved);

    QVERIFY(prepare(options));
    // Both files are made for each row, the image first, so the index below depends on which of
    // the two was sent.
    const QStringList names = generate({"--image", "BMU-P3-3.13-A:700", "--table", "KRA-3.13"});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    QTest::mouseClick(widget<QPushButton>(w, button), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status().contains(success), kTransferWaitMs);
    QCOMPARE(sent(packet).size(), sends);
    const QByteArray file =
        readFile(dataFolder() + QLatin1Char('/') + names.at(saved == "bmu-firmware.bin" ? 0 : 1));
    // Firmware is sent as it stands in the file, a table only after decoding, so the two need
    // different expected bytes.
    QCOMPARE(readFile(savedFile(saved)), saved == "bmu-firmware.bin" ? file : tableOf(file));
}

void TestUpdateE2e::giveUp_data()
{
    // The simulator stays silent from this packet on: 0 already covers the start frame, 2 lets
    // packet 1 through.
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
    // The matching BMU case is not among these rows, because there silence leads to waiting for a
    // restart; see restartWithoutConfirmation().
    QTest::newRow("BMS confirmation")
        << 5 << 1 << "BtnSendFW" << UpdateTexts::NoResponse << "01 03 06 40 00 09 84 90" << 3;
    QTest::newRow("table start frame")
        << 0 << 0 << "Btn_PT_Update" << UpdateTexts::NoResponse << "01 10 04 00" << 3;
    QTest::newRow("table packet") << 2 << 0 << "Btn_PT_Update" << UpdateTexts::UpdatingFailure
                                  << "01 10 04 07 00 43 86 00 02" << 2;
    QTest::newRow("table confirmation")
        << 10 << 0 << "Btn_PT_Update" << UpdateTexts::NoResponse << "01 03 04 00 00 09 84 FC" << 3;
}

// Checks that a transfer without answers ends by itself after the allowed number of attempts, with
// a red message and the button usable again.
void TestUpdateE2e::giveUp()
{
    QFETCH(int, muteFrom);
    QFETCH(int, type);
    QFETCH(QString, button);
    QFETCH(QString, message);
    QFETCH(QString, frame);
    QFETCH(int, sends);

    QVERIFY(prepare({"--profile", "hv-kra", "--mute-transfers", QString::number(muteFrom)}));
    generate({"--image", "BMU-P3-3.13-A:400", "--image", "BMS-P3-2.7-B:400", "--table", "KRA-3.13"});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    widget<QComboBox>(w, "comboBox")->setCurrentIndex(type);
    MainWindowProbe probe(w);
    QTest::mouseClick(widget<QPushButton>(w, button), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status().contains(message), kTransferWaitMs);
    // Counted once the message has appeared, so it shows both that the attempts were used up and
    // that none was added.
    QCOMPARE(sent(frame).size(), sends);
    QCOMPARE(statusStyle(), UpdateTexts::Red);
    QVERIFY(!probe.replyTimer()->isActive()); // nothing more is sent
    QVERIFY(widget<QPushButton>(w, "BtnSendFW")->isEnabled());
    // None of the success lines may appear, whichever button was pressed, so all three are checked
    // in each row.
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

// Each packet is acknowledged here, so only the final check can reveal the gap. The window must
// believe that answer and not the acknowledgements it counted.
void TestUpdateE2e::failedConfirmation()
{
    QFETCH(QString, profile);
    QFETCH(int, type);
    QFETCH(QString, button);
    QFETCH(QString, message);

    // Packet 2 is acknowledged but not kept: the device never holds the whole image.
    QVERIFY(prepare({"--profile", profile, "--lose-packet", "2"}));
    // 400 bytes make four packets and the table nine, so packet 2 lies in the middle and the
    // transfer runs on to its end after the loss.
    generate({"--image", "BMU-P3-3.13-A:400", "--image", "BMS-P3-2.7-B:400", "--table", "KRA-3.13"});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    widget<QComboBox>(w, "comboBox")->setCurrentIndex(type);
    pressAndWait(button, message);
    QCOMPARE(statusStyle(), UpdateTexts::Red);
    QVERIFY(!status().contains(UpdateTexts::UpdateSuccessful));
    QVERIFY(!status().contains(UpdateTexts::BmsLoaded));
    QVERIFY(!status().contains(UpdateTexts::TableTransferred));
    QVERIFY(!QFile::exists(savedFile("bmu-firmware.bin")));
}

void TestUpdateE2e::restartWithoutConfirmation_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QString>("style");
    // The version label after the report, which must name what really runs and not what was sent.
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("image");

    QTest::newRow("comes back with the new image")
        << QStringList{"--bmu-restart", "1500"} << QStringList{UpdateTexts::UpdateSuccessful}
        << UpdateTexts::Green << "V3.13-A" << "BMU-P3-3.13-A:400";
    // The section letter counts without regard to case: the image goes to section A and is found there.
    QTest::newRow("section letter in lower case")
        << QStringList{"--bmu-restart", "1500"} << QStringList{UpdateTexts::UpdateSuccessful}
        << UpdateTexts::Green << "V3.13-A" << "BMU-P3-3.13-a:400";
    // The first version in the text is the one that came back, the second the one that was
    // expected.
    QTest::newRow("comes back with the old image")
        << QStringList{"--bmu-restart", "1500", "--bmu-restart-fails"}
        << QStringList{UpdateTexts::RestartedWithOldVersion.arg("V3.12-B", "V3.13-A"),
                       UpdateTexts::UpdateFailure}
        << UpdateTexts::Red << "V3.12-B" << "BMU-P3-3.13-A:400";
    // The restart outlasts the test's wait, so the window has to give up by its own count of
    // checks.
    QTest::newRow("never comes back")
        << QStringList{"--bmu-restart", "600000"} << QStringList{UpdateTexts::NoResponse} << UpdateTexts::Red
        << "V3.12-B" << "BMU-P3-3.13-A:400";
}

void TestUpdateE2e::restartWithoutConfirmation()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, report);
    QFETCH(QString, style);
    QFETCH(QString, running);
    QFETCH(QString, image);

    QVERIFY(prepare(QStringList{"--profile", "hv-kra"} + options));
    generate({"--image", image});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    MainWindowProbe probe(w);
    // Shortens the watch so that a row takes seconds. 1500 ms of restart fall inside four checks
    // 1000 ms apart. Set before the press, so the values hold when the watch begins.
    probe.updateWatch().intervalMs = 1000;
    probe.updateWatch().restartChecks = 4;

    QTest::mouseClick(widget<QPushButton>(w, "BtnSendFW"), Qt::LeftButton);
    // The confirmation read goes unanswered; silence is no success.
    QTRY_VERIFY_WITH_TIMEOUT(status().contains(UpdateTexts::WaitingForRestart), kTransferWaitMs);
    QVERIFY(!status().contains(UpdateTexts::UpdateSuccessful));
    // Takes all lines after the waiting line, so an additional or contradictory message fails the
    // comparison too.
    QTRY_COMPARE_WITH_TIMEOUT(status().mid(status().indexOf(UpdateTexts::WaitingForRestart) + 1), report,
                              kTransferWaitMs);
    QCOMPARE(statusStyle(), style);
    QVERIFY(status().contains(kStart)); // the transfer's own lines stay in view
    // No refresh() comes before this, so the window must have read the version itself during the
    // watch.
    QCOMPARE(text(w, "label_BMU"), running);
    // The read of nine registers at 0x05F0 is the confirmation; without it the wait for a restart
    // would have begun unprompted. The number of attempts is left open.
    QVERIFY(sent("01 03 05 F0 00 09 85 33").size() >= 1);
}

void TestUpdateE2e::rejectedImageIsNotSent_data()
{
    QTest::addColumn<QString>("bad"); // "crc" or "version"
    // Empty for the version row, whose text contains the file name and is therefore put together
    // in the test.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("CRC in the name does not match")
        << "crc" << UpdateTexts::ImageIncomplete << QStringList{"3", "14", "A"};
    // 256 is the smallest number that no longer fits the single byte each version part has in the
    // start frame.
    QTest::newRow("version above 255") << "version" << QString() << QStringList{"256", "1", "A"};
}

void TestUpdateE2e::rejectedImageIsNotSent()
{
    QFETCH(QString, bad);
    QFETCH(QString, message);
    QFETCH(QStringList, labels);

    QVERIFY(prepare({"--profile", "hv-kra"}));
    generate({"--image", "BMU-P3-3.13-A:400"});
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    // Makes sure a valid image is loaded first; otherwise the later refusal would not show that it
    // is dropped.
    QCOMPARE(status().first(), UpdateTexts::FirmwareLoaded);

    // A newer image appears that must be refused; the one loaded before must not stay sendable.
    const QByteArray content(300, 'x');
    // With the added 'y' the name carries the CRC of other content. In the version row the CRC is
    // right, so only the version can be the reason for the refusal.
    const QString name = bad == "crc" ? QStringLiteral("BMU-P3-3.14-A-%1.bin").arg(crcName(content + 'y'))
                                      : QStringLiteral("BMU-P3-256.1-A-%1.bin").arg(crcName(content));
    writeFile(dataFolder() + QLatin1Char('/') + name, content);
    auto* combo = widget<QComboBox>(w, "comboBox");
    // Setting the index it already has emits no change signal, so the box goes to 1 and back to
    // make the window look at the folder again.
    combo->setCurrentIndex(1);
    combo->setCurrentIndex(0);

    const QString expected =
        message.isEmpty() ? UpdateTexts::VersionTooLarge.arg(name).arg(256).arg(1) : message;
    QCOMPARE(status(), QStringList{expected});
    QCOMPARE(statusStyle(), UpdateTexts::Red);
    // The labels show the refused image's version although it cannot be sent.
    QCOMPARE((QStringList{text(w, "labelMainVersion_FW"), text(w, "labelSubVersion_FW"),
                          text(w, "label_APPVersion")}),
             labels);

    MainWindowProbe probe(w);
    const int state = probe.requestState();
    QTest::mouseClick(widget<QPushButton>(w, "BtnSendFW"), Qt::LeftButton);
    QCOMPARE(status(), QStringList{UpdateTexts::DownloadFirmwareFirst});
    QCOMPARE(statusStyle(), UpdateTexts::Red);
    QVERIFY(widget<QPushButton>(w, "BtnSendFW")->isEnabled());
    // A start frame would have been written by the press itself, with its request state.
    QCOMPARE(probe.requestState(), state);
    QVERIFY(!probe.replyTimer()->isActive());
    QCOMPARE(probe.socket()->bytesToWrite(), qint64(0));
    // The log follows the window with a delay, so an empty result alone would prove little; the
    // request state, the timer and the socket above show that nothing was started.
    QCOMPARE(sent("01 10 05 F0").size(), 0);
}

void TestUpdateE2e::refusedTable_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("crcMatches");
    QTest::addColumn<QString>("message");

    QTest::newRow("CRC does not match") << 1068 << false << UpdateTexts::TableDestroyed;
    // The CRC is right here, so the length alone, 1000 bytes where 1060 are needed, causes the
    // refusal.
    QTest::newRow("too short for its version")
        << 1000 << true << UpdateTexts::TableTooShort.arg(1000).arg(1060);
}

// Unlike a firmware image, a bad table is reported as loaded and refused only when the button is
// pressed, before a start frame goes out.
void TestUpdateE2e::refusedTable()
{
    QFETCH(int, size);
    QFETCH(bool, crcMatches);
    QFETCH(QString, message);

    QVERIFY(prepare({"--profile", "hv-krb"}));
    QByteArray table(size, '\x11');
    // crcName() already gives the low byte first, so its text can follow the hex digits directly.
    // The added 'z' yields the CRC of other data.
    const QByteArray crc = crcName(crcMatches ? table : table + 'z').toLatin1();
    writeFile(dataFolder() + QStringLiteral("/KRB-TAB-1-2.5.bin"), (table.toHex() + crc).toBase64());
    MainWindow* w = open();
    QVERIFY(w);
    refresh();
    QVERIFY(status().contains(UpdateTexts::TableLoaded));

    MainWindowProbe probe(w);
    const int state = probe.requestState();
    QTest::mouseClick(widget<QPushButton>(w, "Btn_PT_Update"), Qt::LeftButton);
    QCOMPARE(status(), QStringList{message});
    QCOMPARE(statusStyle(), UpdateTexts::Red);
    QCOMPARE(probe.requestState(), state);
    QVERIFY(!probe.replyTimer()->isActive());
    QCOMPARE(probe.socket()->bytesToWrite(), qint64(0));
    QCOMPARE(sent("01 10 04 00").size(), 0);
}

// Needs neither simulator nor working folder, since the tool only reads the chosen file.
void TestUpdateE2e::verificationTool()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("image.bin");
    writeFile(path, QByteArray::fromHex("010300000001"));
    MainWindow w;
    auto* pathEdit = widget<QLineEdit>(&w, "lineEdit_FW");
    auto* crcEdit = widget<QLineEdit>(&w, "lineEdit_CRC");

    // The tool page is built and wired but cannot be reached, so its button is pressed by its slot.
    FileDialog::setNextFileName(path);
    // The slot is called by name, so renaming it makes invokeMethod() return false and the test
    // fail.
    QVERIFY(QMetaObject::invokeMethod(&w, "on_pushButton_3_clicked"));
    QCOMPARE(pathEdit->text(), path);
    QCOMPARE(crcEdit->text(), QStringLiteral("840A"));
    QCOMPARE(FileDialog::lastRequest().filter, QStringLiteral("Bin file(*.bin)"));
    QVERIFY(FileDialog::lastRequest().caption.isEmpty());

    // Cancelled: nothing changes.
    FileDialog::setNextFileName(QString());
    QVERIFY(QMetaObject::invokeMethod(&w, "on_pushButton_3_clicked"));
    QCOMPARE(pathEdit->text(), path);
    QCOMPARE(crcEdit->text(), QStringLiteral("840A"));
}

// The windows under test need a QApplication, which this macro creates.
QTEST_MAIN(TestUpdateE2e)
#include "tst_update_e2e.moc"
