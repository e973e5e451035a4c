// The System Info page end to end: the real window against the BMU simulator on loopback.

#include <QtTest>

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextEdit>

#include <memory>

#include "core/protocol/frame.h"
#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"
#include "gui/widgets/battery.h"
#include "support/fakegateway.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"
#include "support/windowtest.h"

namespace {

// Entries in the order the box shows them, so comparing the result also checks the order. An empty
// box gives an empty list.
QStringList items(MainWindow* w, const QString& combo)
{
    auto* box = widget<QComboBox>(w, combo);
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

// Both buttons must be enabled and BtnSetup must also carry the black background. An enabled
// button in another style still counts as not usable, which refresh() relies on when it checks the
// state right after a press.
bool setupUsable(MainWindow* w)
{
    auto* setup = widget<QPushButton>(w, "BtnSetup");
    auto* refresh = widget<QPushButton>(w, "Btn_Refresh");
    return setup->isEnabled() && refresh->isEnabled() &&
           setup->styleSheet().contains("background-color:black");
}

// Paragraphs of the status box as "text/colour", without the firmware advice lines that the
// image check appends after the status (they depend on the data folder, not on the status word).
QStringList statusBox(MainWindow* w)
{
    // One entry for each paragraph kept, for example "Normal/#008000", so a right text in the
    // wrong colour fails the comparison too.
    QStringList result;
    QTextDocument* doc = widget<QTextEdit>(w, "textEdit_BMU_Event")->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QString colour;
        // Each fragment overwrites the colour, so a paragraph of several fragments is reported
        // with the colour of its last one. A paragraph without fragments ends in a bare slash.
        for (auto it = block.begin(); !it.atEnd(); ++it)
            colour = it.fragment().charFormat().foreground().color().name();
        if (block.text().startsWith(QLatin1String("Please download the new ")))
            continue;
        result << block.text() + QLatin1Char('/') + colour;
    }
    return result;
}

// The dump is keyed by decimal address: 0x0500 is looked up as "1280". A missing or non-numeric
// entry gives -1, which keeps it apart from a register that holds 0.
int reg(const QJsonObject& registers, int address)
{
    return registers.value(QString::number(address)).toInt(-1);
}

// Registers hold hundredths of a volt: 5234 becomes "52.34" and 0 becomes "0.00". The two decimals
// are part of the text compared with the labels.
QString volts(int raw)
{
    return QString::number(raw / 100.0, 'f', 2);
}

// Hang guards, not expected durations: a reply on loopback takes well under a second, the guard timer
// gives the buttons back 3 s after a press. A loaded machine only makes things later.
constexpr int kReplyWaitMs = 10000;
constexpr int kGuardWaitMs = 15000;

// Both inverter lists are compared with the combo box as whole lists, so the order counts. The
// position is not the code sent to the BMU: "Sungrow HV" is entry 4 here, while the setup test
// expects byte 09 for it.
const QStringList kHighVoltageInverters{"Fronius HV", "GOODWE HV", "KOSTAL HV",   "SMA SBS3.7/5.0/6.0 HV",
                                        "Sungrow HV", "Kaco HV",   "Ingeteam HV", "SMA SBS2.5 HV"};
const QStringList kLowVoltageInverters{"GOODWE LV",    "Selectronic LV", "SMA LV",
                                       "Victron LV",   "SUNTECH LV",     "Studer LV",
                                       "SolarEdge LV", "Sungrow LV",     "Schneider LV"};

} // namespace

// Each data row runs with its own simulator process, data folder and window, made by start() and
// destroyed by cleanup(). The tests drive the window through its widgets, then compare what it
// shows with the register dump or the row, and what it sent with the simulator's log. start() has
// to come before refresh() and sent(), which use the window and the simulator it creates.
class TestStatusE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void systemInfoPage_data();
    void systemInfoPage();
    void setupWritesAndReadsBack_data();
    void setupWritesAndReadsBack();
    void refusedSetupSendsNothing();

private:
    MainWindow* start(const QStringList& simOptions);
    void refresh();
    // Request frames the simulator logged that begin with `prefix`, as hex text.
    QStringList sent(const QString& prefix);

    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
    // Everything the current simulator has written to standard error so far. Reading the process
    // drains its buffer, so sent() keeps the text here to be able to count from the start again.
    QByteArray m_log;
};

void TestStatusE2e::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    // The same test object serves all rows. Frames left from an earlier simulator would be counted
    // by sent() and break checks such as the one for no writes before BtnSetup is pressed.
    m_log.clear();
}

void TestStatusE2e::cleanup()
{
    // The window goes first, while the simulator it is connected to and the folder it works in
    // still exist.
    m_window.reset();
    m_folder.reset();
    m_sim.reset();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

MainWindow* TestStatusE2e::start(const QStringList& simOptions)
{
    // The window may come back null, so callers check it before they use it.
    MainWindow* w = startConnectedWindow(m_sim, m_folder, m_window, simOptions);
    // Texts of boxes shown while connecting are dropped here, so that a later takeShownTexts()
    // returns only what the test itself caused.
    MessageBox::takeShownTexts();
    return w;
}

// Refresh and wait until the read-back is decoded and the buttons are back.
void TestStatusE2e::refresh()
{
    MainWindow* w = m_window.get();
    MainWindowProbe probe(w);
    // sent() counts from the start of the simulator, so the number before the press is needed to
    // recognise one new read. The frame is a Modbus read (function 03) of three registers from
    // 0x0010, ending in its CRC.
    const int reads = sent("01 03 00 10 00 03 04 0E").size();
    QTest::mouseClick(widget<QPushButton>(w, "Btn_Refresh"), Qt::LeftButton);
    // The press has to take the buttons away at once. Without this check the last wait below could
    // pass on the state from before the press.
    QVERIFY(!setupUsable(w));
    // The read of the configuration registers is the request the refresh ends on, so the waits
    // follow it in order: requested by the window, logged by the simulator, answered, then buttons
    // back.
    QTRY_COMPARE_WITH_TIMEOUT(probe.requestState(), int(Link::RequestState::ConfigRead), kReplyWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sent("01 03 00 10 00 03 04 0E").size(), reads + 1, kReplyWaitMs);
    // Its reply decoded (three registers): the buttons come back with the guard timer, replies or not.
    QTRY_VERIFY_WITH_TIMEOUT(probe.rxFrame().startsWith(QByteArray::fromHex("010306")), kReplyWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(setupUsable(w), kGuardWaitMs);
}

QStringList TestStatusE2e::sent(const QString& prefix)
{
    m_log += m_sim->process().readAllStandardError();
    QStringList frames;
    // The whole log is split again on each call. A line cut off at the end of one read is
    // therefore complete once a later call has appended the rest.
    for (const QByteArray& line : m_log.split('\n')) {
        // The prefix is upper-case hex with blanks, as the simulator logs it. "rx 01 10 00 10 ..."
        // matches "01 10 00 10" and is returned without its first three characters.
        if (line.startsWith("rx " + prefix.toLatin1()))
            frames << QString::fromLatin1(line.mid(3));
    }
    return frames;
}

// The expected count means different things by voltage class. In the hv-kra row the field reads
// back 5, the modules, beside one BMS; in the low voltage rows it equals the number of BMS, 3 or
// 2. The history list is "BMU" followed by one entry for each BMS.
void TestStatusE2e::systemInfoPage_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("labels"); // objectName=text
    QTest::addColumn<bool>("highVoltage");
    QTest::addColumn<QStringList>("inverters");
    QTest::addColumn<QStringList>("batteryTypes");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("readBack"); // inverter, count, battery type, grid, phase
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QStringList>("statusLines");

    QTest::newRow("hv-kra") << QStringList{"--profile", "hv-kra"}
                            << QStringList{"label_SN=P03KA512311H0004217",
                                           "label_Batterytype=KRA",
                                           "label_InverterName=Fronius HV",
                                           "label_Phase=Three",
                                           "label_Grid=ON GRID",
                                           "label_BMSNo=1",
                                           "label_ModuleNum=5",
                                           "label_BMU=V3.12-B",
                                           "label_BMSA=V2.6-A",
                                           "label_ThresholdVersion=V3.12",
                                           "label_PT_Running=V3.12"}
                            << true << kHighVoltageInverters << QStringList{"KRC", "KRB", "KRA"}
                            << "Modules in Serial"
                            << QStringList{"Fronius HV", "5", "KRA", "On Grid", "Three"}
                            << QStringList{"BMU", "BMS1"} << QStringList{"Normal/#008000"};
    // 8001 is hex and sets two bits, 15 and 0, so two red lines are expected and no "Normal" line.
    QTest::newRow("lv-pnb with warnings")
        << QStringList{"--profile", "lv-pnb", "--warnings", "8001"}
        << QStringList{"label_SN=P02PB482305S0002764",
                       "label_Batterytype=PNB",
                       "label_InverterName=GOODWE LV",
                       "label_Phase=Single",
                       "label_Grid=ON GRID",
                       "label_BMSNo=3",
                       "label_BMU=V2.3-B",
                       "label_BMSA=V1.9-A",
                       "label_ThresholdVersion=V1.9",
                       "label_PT_Running=V1.9"}
        << false << kLowVoltageInverters << QStringList{"PNB", "PNC", "PNA"} << "Modules Parallels"
        << QStringList{"GOODWE LV", "3", "PNB", "On Grid", "Single"}
        << QStringList{"BMU", "BMS1", "BMS2", "BMS3"}
        << QStringList{"Battery Over Voltage;/#ff0000", "Current Sensor Failure;/#ff0000"};
    // This serial has three digits after the P and six after the S, where the other rows have two
    // and seven. The length is 19 characters in both forms, so length alone cannot tell them
    // apart. The row also covers OFF GRID and a single warning bit.
    QTest::newRow("lv-pna, older serial")
        << QStringList{"--profile", "lv-pna", "--warnings", "4000"}
        << QStringList{"label_SN=P011PA502209S000391",
                       "label_Batterytype=PNA",
                       "label_InverterName=Victron LV",
                       "label_Phase=Single",
                       "label_Grid=OFF GRID",
                       "label_BMSNo=2",
                       "label_BMU=V1.8-A",
                       "label_BMSA=V1.5-B",
                       "label_ThresholdVersion=V1.6"}
        << false << kLowVoltageInverters << QStringList{"PNB", "PNC", "PNA"} << "Modules Parallels"
        << QStringList{"Victron LV", "2", "PNA", "Off Grid", "Single"} << QStringList{"BMU", "BMS1", "BMS2"}
        << QStringList{"Cells ImBalance;/#ff0000"};
}

void TestStatusE2e::systemInfoPage()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, labels);
    QFETCH(bool, highVoltage);
    QFETCH(QStringList, inverters);
    QFETCH(QStringList, batteryTypes);
    QFETCH(QString, caption);
    QFETCH(QStringList, readBack);
    QFETCH(QStringList, history);
    QFETCH(QStringList, statusLines);

    // Expected live values are calculated from a register dump taken with the same options, so the
    // rows need no measured values of their own.
    const QJsonObject r =
        QJsonDocument::fromJson(Simulator::dump(options + QStringList{"--freeze"})).object();
    // An empty object means the dump could not be parsed. Every reg() would then give -1 and the
    // later failures would point at the labels instead.
    QVERIFY(!r.isEmpty());
    MainWindow* w = start(options);
    QVERIFY(w);
    // Before the first read the configuration lists are empty.
    QVERIFY(items(w, "comboBoxSetupBMS").isEmpty());
    QVERIFY(items(w, "comboBoxSetupInverter").isEmpty());
    refresh();

    // Identity, settings and versions as the profile defines them.
    for (const QString& pair : labels)
        QCOMPARE(pair.section('=', 0, 0) + "=" + text(w, pair.section('=', 0, 0)), pair);
    // isHidden() tells whether the widget itself was hidden explicitly. Unlike isVisible() it does
    // not depend on the window or the page being on screen.
    QCOMPARE(widget<QLabel>(w, "label_21")->isHidden(), !highVoltage);
    QCOMPARE(widget<QLabel>(w, "label_Temp")->isHidden(), !highVoltage);

    // Live values as the device serves them.
    const int soc = reg(r, 0x0500);
    QCOMPARE(text(w, "label_Soc"), QString("SOC:%1%").arg(soc));
    // The label shows the register as it is, while the slider and the battery stop at 100: a
    // reading of 104 would give "SOC:104%" with both at 100.
    QCOMPARE(widget<QSlider>(w, "verticalSlider")->value(), qMin(soc, 100));
    QCOMPARE(widget<Battery>(w, "battery")->value(), double(qMin(soc, 100)));
    QCOMPARE(text(w, "label_MaxCellVoltage"), volts(reg(r, 0x0501)) + "V");
    QCOMPARE(text(w, "label_MinCellVoltage"), volts(reg(r, 0x0502)) + "V");
    // The current is a signed 16-bit value in tenths of an ampere, and negative means charging.
    // The check guards the next line, whose formula holds for negative values only.
    const int current = reg(r, 0x0504);
    QVERIFY2(current > 32767, "the frozen simulator charges");
    // 65416 stands for -120, so the magnitude is "12.0". The label shows no sign; the direction is
    // told by label_Statu.
    const QString magnitude = QString::number((65536 - current) / 10.0, 'f', 1);
    QCOMPARE(text(w, "label_Current"), "Current:" + magnitude + "A");
    QCOMPARE(text(w, "label_Statu"), QStringLiteral("Charging"));
    QCOMPARE(text(w, "label_BatVoltage"), "Bat:" + volts(reg(r, 0x0505)) + "V");
    // Temperatures are signed as well: without the cast, 65531 would be expected as 65531 degrees
    // instead of -5.
    QCOMPARE(text(w, "label_MaxCellTemp"), QString("%1\u2103").arg(qint16(reg(r, 0x0506))));
    QCOMPARE(text(w, "label_MinCellTemp"), QString("%1\u2103").arg(qint16(reg(r, 0x0507))));
    if (highVoltage)
        QCOMPARE(text(w, "label_Temp"), QString("%1\u2103").arg(qint16(reg(r, 0x0508))));
    QCOMPARE(text(w, "label_PVoltage"), "Output:" + volts(reg(r, 0x0510)) + "V");
    // Power is the output voltage of register 0x0510 times the current's magnitude, not the
    // battery voltage of 0x0505. With 52.34 V and 12.0 A the label reads "Power:628.08W", without
    // a sign while charging.
    QCOMPARE(text(w, "label_Power"),
             "Power:" + QString::number(volts(reg(r, 0x0510)).toDouble() * magnitude.toDouble(), 'f', 2) +
                 "W");

    // Status box: text and colour of every line.
    QCOMPARE(statusBox(w), statusLines);

    // Lists of the page and of the pages that read by module.
    QCOMPARE(items(w, "comboBoxSetupInverter"), inverters);
    QCOMPARE(items(w, "comboBoxSetupBMS"), batteryTypes);
    QCOMPARE(text(w, "label_Parallels"), caption);
    QCOMPARE(items(w, "comboBox_ReadHistoryInfo"), history);
    // The BMS page offers the same entries without the leading "BMU".
    QCOMPARE(items(w, "comboBox_BMSInfo"), history.mid(1));

    // The configuration read back into the controls.
    QCOMPARE((QStringList{widget<QComboBox>(w, "comboBoxSetupInverter")->currentText(),
                          widget<QLineEdit>(w, "lineEditSetupParallels")->text(),
                          widget<QComboBox>(w, "comboBoxSetupBMS")->currentText(),
                          widget<QComboBox>(w, "comboBoxSetupGrid")->currentText(),
                          widget<QComboBox>(w, "comboBox_SetupPhase")->currentText()}),
             readBack);

    // Time of the read in the status bar.
    const QRegularExpression stamp("^ {8}\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    // The label is recognised by the shape of its text, eight blanks and a date with time. The
    // time itself differs from run to run and is not compared; exactly one label must match, so a
    // second stamp fails too.
    int stamps = 0;
    for (QLabel* label : w->statusBar()->findChildren<QLabel*>())
        stamps += stamp.match(label->text()).hasMatch() ? 1 : 0;
    QCOMPARE(stamps, 1);
}

void TestStatusE2e::setupWritesAndReadsBack_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("inverter");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QList<int>>("indexes"); // battery type, grid, phase
    // The six bytes of the three registers: inverter code, count, battery type, grid, phase and a
    // zero. In the hv-kra row 09 25 00 02 00 00 carries 37 as 0x25 and the indexes 0, 2, 0
    // unchanged.
    QTest::addColumn<QByteArray>("data");
    // At the acknowledgement the labels repeat what was entered in the controls, hence "37" and
    // "Backup". After the next read they show the BMU's values in the page's own spelling, "2" and
    // "BACK UP".
    QTest::addColumn<QStringList>("ackLabels");     // inverter, battery type, BMS, phase, grid
    QTest::addColumn<QStringList>("refreshLabels"); // the same after the next read
    QTest::addColumn<QString>("countReadBack");
    QTest::addColumn<QStringList>("history");

    // High voltage reads the count byte as two nibbles: 37 = 0x25 is 2 BMS of 5 modules.
    QTest::newRow("hv-kra") << "hv-kra"
                            << "Sungrow HV"
                            << "37" << QList<int>{0, 2, 0} << QByteArray::fromHex("092500020000")
                            << QStringList{"Sungrow HV", "KRC", "37", "Single", "Backup"}
                            << QStringList{"Sungrow HV", "KRC", "2", "Single", "BACK UP"} << "5"
                            << QStringList{"BMU", "BMS1", "BMS2"};
    // Low voltage takes the count byte whole: 4 is four BMS, so the label, the field read back and
    // the history list all agree on 4.
    QTest::newRow("lv-pnb") << "lv-pnb"
                            << "Sungrow LV"
                            << "4" << QList<int>{2, 0, 1} << QByteArray::fromHex("0E0402000100")
                            << QStringList{"Sungrow LV", "PNA", "4", "Three", "Off Grid"}
                            << QStringList{"Sungrow LV", "PNA", "4", "Three", "OFF GRID"} << "4"
                            << QStringList{"BMU", "BMS1", "BMS2", "BMS3", "BMS4"};
}

void TestStatusE2e::setupWritesAndReadsBack()
{
    QFETCH(QString, profile);
    QFETCH(QString, inverter);
    QFETCH(QString, count);
    QFETCH(QList<int>, indexes);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, ackLabels);
    QFETCH(QStringList, refreshLabels);
    QFETCH(QString, countReadBack);
    QFETCH(QStringList, history);

    MainWindow* w = start({"--profile", profile});
    QVERIFY(w);
    // The inverter and battery type lists are filled by this read. Without it findText() below
    // would find nothing.
    refresh();

    auto* inverters = widget<QComboBox>(w, "comboBoxSetupInverter");
    // An inverter missing from the list gives index -1, which clears the selection. The comparison
    // that follows then stops the test before anything is written.
    inverters->setCurrentIndex(inverters->findText(inverter));
    QCOMPARE(inverters->currentText(), inverter);
    widget<QLineEdit>(w, "lineEditSetupParallels")->setText(count);
    widget<QComboBox>(w, "comboBoxSetupBMS")->setCurrentIndex(indexes.at(0));
    widget<QComboBox>(w, "comboBoxSetupGrid")->setCurrentIndex(indexes.at(1));
    widget<QComboBox>(w, "comboBox_SetupPhase")->setCurrentIndex(indexes.at(2));

    const QStringList labelNames{"label_InverterName", "label_Batterytype", "label_BMSNo", "label_Phase",
                                 "label_Grid"};
    // Reads the five labels at the moment of the call, in the order of ackLabels and
    // refreshLabels.
    auto labels = [&] {
        QStringList texts;
        for (const QString& name : labelNames)
            texts << text(w, name);
        return texts;
    };

    // The acknowledgement shows its text and the copied labels; the text stays after the Refresh it starts.
    QStringList atAck;
    auto* box = widget<QTextEdit>(w, "textEdit_BMU_Event");
    // The labels are captured inside the signal because the Refresh that follows soon replaces
    // them; looking after the wait could be too late. The labels therefore have to be set before
    // the text appears. Later changes of the box can end with the same text again, so only the
    // first capture is kept.
    QObject::connect(box, &QTextEdit::textChanged, [&] {
        if (atAck.isEmpty() && box->toPlainText().endsWith("setting susseccful"))
            atAck = labels();
    });
    // Connecting and refreshing must not write to the BMU, so any write found later comes from the
    // press.
    const int writesBefore = sent("01 10 00 10").size();
    QCOMPARE(writesBefore, 0);
    QTest::mouseClick(widget<QPushButton>(w, "BtnSetup"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!atAck.isEmpty(), kReplyWaitMs);
    QCOMPARE(atAck, ackLabels);
    QVERIFY(MessageBox::takeShownTexts().isEmpty());

    // The expected frame is address 01, function 10, start 0010, 0003 registers, 06 bytes, then
    // the row's data and the CRC. Comparing the whole list also proves that the write was sent
    // once and not repeated.
    const QString frame = toHexText(FakeGateway::withCrc(QByteArray::fromHex("01100010000306") + data));
    QCOMPARE(sent("01 10 00 10"), QStringList{frame});

    // The Refresh that follows shows what the BMU now reports, once its read-back has arrived.
    MainWindowProbe probe(w);
    QTRY_VERIFY_WITH_TIMEOUT(probe.rxFrame().startsWith(QByteArray::fromHex("010306")), kReplyWaitMs);
    QCOMPARE(labels(), refreshLabels);
    // In the hv-kra row the 37 typed in comes back as 5, the low nibble of 0x25; the high nibble,
    // 2, is in label_BMSNo.
    QCOMPARE(widget<QLineEdit>(w, "lineEditSetupParallels")->text(), countReadBack);
    QCOMPARE(inverters->currentText(), inverter);
    QCOMPARE(widget<QComboBox>(w, "comboBoxSetupBMS")->currentIndex(), indexes.at(0));
    QCOMPARE(widget<QComboBox>(w, "comboBoxSetupGrid")->currentIndex(), indexes.at(1));
    QCOMPARE(widget<QComboBox>(w, "comboBox_SetupPhase")->currentIndex(), indexes.at(2));
    QCOMPARE(items(w, "comboBox_ReadHistoryInfo"), history);
    // The refreshed status comes first and the acknowledgement stays below it. The spelling is the
    // window's own text and has to match exactly.
    QCOMPARE(statusBox(w), (QStringList{"Normal/#008000", "setting susseccful/#008000"}));
    QTRY_VERIFY_WITH_TIMEOUT(setupUsable(w), kGuardWaitMs);
}

void TestStatusE2e::refusedSetupSendsNothing()
{
    MainWindow* w = start({"--profile", "lv-pnb"});
    QVERIFY(w);
    MainWindowProbe probe(w);
    auto* setup = widget<QPushButton>(w, "BtnSetup");
    auto* count = widget<QLineEdit>(w, "lineEditSetupParallels");
    const QString inverterProblem =
        "Inverter Type: choose one of the inverters in the list (the list is filled by Refresh).";
    const QString batteryProblem =
        "Battery Type: choose one of the types in the list (the list is filled by Refresh).";
    // All problems of one press arrive in a single box, one per line under the heading. The order
    // is fixed: inverter, count, battery type.
    auto refused = [](const QStringList& problems) {
        return QStringList{"Nothing was written to the battery system:\n" + problems.join('\n')};
    };

    // Before any read the lists are empty and the count field holds nothing.
    QTest::mouseClick(setup, Qt::LeftButton);
    QCOMPARE(
        MessageBox::takeShownTexts(),
        refused({inverterProblem, "Qty of Parallel: enter a whole number from 0 to 255.", batteryProblem}));
    QVERIFY(setupUsable(w));
    // Idle and a stopped reply timer show that the refused press did not start a request that
    // would wait for an answer.
    QCOMPARE(probe.requestState(), int(Link::RequestState::Idle));
    QVERIFY(!probe.replyTimer()->isActive());

    refresh();
    // The message names the count field by its caption, which the low voltage refresh has changed
    // from "Qty of Parallel".
    const QString countProblem = "Modules Parallels: enter a whole number from 0 to 255.";
    // The count travels in one byte, so 256 and 1000 are too large and -1 too small; the others
    // are not a single whole number. setText() bypasses a line edit's validator, so the check has
    // to happen on the press.
    for (const char* bad : {"abc", "256", "1000", "-1", "", "2.5", "3 4"}) {
        count->setText(bad);
        QTest::mouseClick(setup, Qt::LeftButton);
        QVERIFY2(MessageBox::takeShownTexts() == refused({countProblem}), bad);
        QVERIFY2(setupUsable(w), bad);
        // ConfigRead is what the refresh left behind. A request sent by the refused press would
        // have changed it.
        QCOMPARE(probe.requestState(), int(Link::RequestState::ConfigRead));
    }

    // A valid count again, so that the problems reported below come from the emptied lists alone.
    count->setText("3");
    widget<QComboBox>(w, "comboBoxSetupBMS")->clear();
    QTest::mouseClick(setup, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShownTexts(), refused({batteryProblem}));
    widget<QComboBox>(w, "comboBoxSetupInverter")->clear();
    QTest::mouseClick(setup, Qt::LeftButton);
    QCOMPARE(MessageBox::takeShownTexts(), refused({inverterProblem, batteryProblem}));
    QVERIFY(setupUsable(w));
    QVERIFY(!probe.replyTimer()->isActive());

    // A read sent now arrives right behind anything the refused clicks might have sent.
    const int reads = sent("01 03 00 10 00 03 04 0E").size();
    // The slot is called by name, and the result is checked because invokeMethod() returns false
    // when there is no such slot.
    QVERIFY(QMetaObject::invokeMethod(w, "on_Btn_Read_clicked"));
    QTRY_COMPARE_WITH_TIMEOUT(sent("01 03 00 10 00 03 04 0E").size(), reads + 1, kReplyWaitMs);
    // The shorter prefix matches a write to any register address, not just the configuration. The
    // simulator logs frames as they arrive, so with the read in the log an earlier write would be
    // there too.
    QCOMPARE(sent("01 10"), QStringList());
}

QTEST_MAIN(TestStatusE2e)
#include "tst_status_e2e.moc"
