/*
 * Checks the decoders that turn raw battery history bytes into readable text, by feeding them
 * hand-written hex and comparing whole strings. Most tests come in pairs: a slot ending in _data
 * fills a table of inputs and expected results, and Qt Test runs the slot of the same name once
 * per row. The last test joins the steps: it reads a workbook, parses each row into a record and
 * decodes that record. Expected texts are compared exactly, so blanks, bars and spellings in them
 * are part of what is pinned down.
 */
#include <QLoggingCategory>
#include <QtTest>

#include "core/history/bmswarnings.h"
#include "core/history/logtranslate.h"
#include "core/history/tableexport.h"
#include "core/platform/workbook/workbook.h"

using namespace LogTranslate;
// QTest::addColumn and QFETCH carry values in a QVariant, so the enum has to be known to the
// meta-type system. The macro must stand at global scope.
Q_DECLARE_METATYPE(ProductLine)

namespace {

QByteArray hex(const char* text)
{
    // fromHex skips characters that are not hex digits, so the blanks in the test strings only
    // group fields and add no bytes.
    return QByteArray::fromHex(text);
}

// Event data of `size` bytes, zero except for the bytes given from `offset` on.
QByteArray eventData(int offset, const char* bytes, int size = 23)
{
    QByteArray data(size, '\0');
    const QByteArray given = hex(bytes);
    // Overwrites as many bytes as were given, which keeps the length when they fit. SnapshotTail
    // has 15 bytes, so at offset 8 it fills the default 23 exactly.
    data.replace(offset, given.size(), given);
    // Bytes that run past the end would lengthen the array; the cut keeps the result at the
    // requested size.
    return data.left(size);
}

// Decoded BMS entries are read by position, so unused places must hold empty strings. Padding to
// 14 covers four warning texts, one switch text and nine values; whatever is appended after that
// lands at index 14. A list that is already long enough comes back unchanged.
QStringList padded(QStringList entries, int size)
{
    while (entries.size() < size)
        entries << QString();
    return entries;
}

// 0x05 has bits 0 and 2 set, which are the charge and precharge switches. The HV text lists six
// switches.
const QString HvSwitches05 =
    "| Charge Mos_Switch is on; || DisCharge Mos_Switch is off; || PreCharge Mos_Switch is on; "
    "|| Relay is off; || Air Switch is off; || PreCharge_2 Mos_Switch is off; |";
// The same byte for the LV line, whose text lists four switches and has neither Relay nor
// PreCharge_2.
const QString LvSwitches05 =
    "| Charge Mos_Switch is on; || DisCharge Mos_Switch is off; || PreCharge Mos_Switch is on; "
    "|| Air Switch is off; |";
// Bytes 8-22 of a snapshot: switches 0x05, SOC 80, SOH 100, 51.2 V, 50.0 V, -0.1 A, 3344 mV, 3340 mV,
// 30 and 25 degrees.
const char* const SnapshotTail = "05 50 64 00 02 F4 01 FF FF 10 0D 0C 0D 1E 19";
// SnapshotTail as the decoder prints it. Its two-byte fields have the low byte first: 00 02 is
// 0x0200 = 512, shown in tenths as 51.2, and FF FF is the signed value -1, shown as -0.1. The
// millivolt fields are not scaled: 10 0D is 0x0D10 = 3344.
const QStringList SnapshotValues = {"80%", "100%", "51.2", "50.0", "-0.1", "3344", "3340", "30", "25"};

// Lives at file level because a Qt message handler is a plain function and cannot carry a pointer
// to the test object. Whoever installs the handler has to clear the list first.
QStringList capturedMessages;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    // Only the text is kept, so the checks do not depend on the message's type or source position.
    capturedMessages << text;
}

} // namespace

// Qt Test finds the private slots through the meta-object, so a new test needs only a declaration
// here. A table slot must be named after its test plus _data, or its rows are never used.
class TestLogTranslate : public QObject
{
    Q_OBJECT

private slots:
    void bmsWarnings_data();
    void bmsWarnings();
    void bmsWarningsDebugLines();
    void bmuHv_data();
    void bmuHv();
    void bmuLv_data();
    void bmuLv();
    void bmuEmptyDataGivesNoDetails();
    void bmsRecord_data();
    void bmsRecord();
    void switchStatus_data();
    void switchStatus();
    void warningCodesShowTheWarningsFirst();
    void translationRow_data();
    void translationRow();
    void productLineNames();
    void savedFilesTranslate_data();
    void savedFilesTranslate();
};

// Eight bytes form four 16-bit words, low byte first: warning levels 1 to 3, then the fault word.
// In the first row 05 00 is 0x0005, bits 0 and 2, which gives two texts, and 00 80 in the third
// word is 0x8000, bit 15. Each text ends in a semicolon, and a word without set bits reads "None".
void TestLogTranslate::bmsWarnings_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("level 1 two bits, level 3 bit 15")
        << hex("0500000000800000")
        << QStringList{"Battery Over Voltage;Cells OverVoltage;", "None", "AirSwitch Abnormal;", "None"};
    // The last word is 01 40, that is 0x4001, so bits 0 and 14 are set.
    QTest::newRow("fault bits 0 and 14")
        << hex("0000000000000140")
        << QStringList{"None", "None", "None",
                       "Cells Voltage Sensor Failure;PCB Temperature Sensor Failure;"};
    QTest::newRow("level 2 bit 14 is the interlock switch")
        << hex("0000004000000080")
        << QStringList{"None", "Interlock switch Abnormal;", "None", "Functional Safety Failure;"};
    QTest::newRow("all zero") << hex("0000000000000000") << QStringList{"None", "None", "None", "None"};
    QTest::newRow("empty") << QByteArray() << QStringList{"None", "None", "None", "None"};
    // 0x10 is bit 4 of the first word. Data that ends early is not rejected; the absent bytes
    // count as zero, so the other three words read "None".
    QTest::newRow("one byte: the rest reads as 0")
        << hex("10") << QStringList{"Cells Imbalance;", "None", "None", "None"};
}

void TestLogTranslate::bmsWarnings()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, texts);
    const BmsWarningTexts result = decodeBmsWarnings(data);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    QCOMPARE((QStringList{result.warning1, result.warning2, result.warning3, result.fault}), texts);
}

void TestLogTranslate::bmsWarningsDebugLines()
{
    capturedMessages.clear();
    // The decoders' debug lines are off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("veyra.history.debug=true"));
    // The former handler is kept so that it can be put back once both decoder calls are done.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    decodeBmsWarnings(QByteArray(8, '\0'));
    // A copy taken between the two calls, so it holds just what the all-zero data logged.
    const QStringList quiet = capturedMessages;
    decodeBmsWarnings(hex("0000020000030000"));
    // Restored before the checks, because a failing QVERIFY leaves the function at once and the
    // capturing handler would stay installed for the tests that follow.
    qInstallMessageHandler(previous);

    // All-zero data must log nothing. The second call logs the full byte dump first and then one
    // line per non-zero word: 02 00 is 2, and 00 03 is 0x0300 = 768.
    QVERIFY(quiet.isEmpty());
    QCOMPARE(capturedMessages,
             (QStringList{"00 00 02 00 00 03 00 00", "Warning 2 data: 2", "Warning 3 data: 768"}));
}

// HV BMU records hold two-byte numbers with the high byte first, so 0E 42 is 3650; the LV
// snapshots and the BMS records have the low byte first. Versions here are major byte, then minor
// byte: 03 0C gives V3.12.
void TestLogTranslate::bmuHv_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("details");

    QTest::newRow("0 bootloader, section B")
        << 0 << hex("0001030C") << "| Bootloader || Running section: B || Current Version: V3.12 |";
    QTest::newRow("0 update, section A")
        << 0 << hex("01000205") << "| F/W Update || Running section: A || Current Version: V2.5 |";
    // The data ends after the section byte, so the version part is dropped instead of being shown
    // as zero, and the text still closes with a bar.
    QTest::newRow("0 short: the version is left out")
        << 0 << hex("0001") << "| Bootloader || Running section: B |";
    QTest::newRow("1 timer") << 1 << hex("02") << "| Shutdown dur to timer timeout. |";
    QTest::newRow("1 inverter reset") << 1 << hex("07") << "| Inverter requests to reset. |";
    QTest::newRow("1 zero") << 1 << hex("00") << "| Not defined. |";
    QTest::newRow("1 above 7") << 1 << hex("08") << "| Not defined. |";

    // The tail shared by the code 2 rows, from byte 4 on: 0E42 = 3650 mV, 0D10 = 3344 mV, 1E = 30,
    // 19 = 25, 0200 = 512 or 51.2 V, 50 = 80 % and 64 = 100 %.
    const QString values = "| Cell_Max._V:3650mV || Cell_Min._V:3344mV || Battery_Temp_Max:30℃ "
                           "|| Battery_Temp_Min:25℃ || Battery Total Voltage:51.2V || SOC:80% || SOH:100% |";
    // Byte 1 holds the event number: 0x19 is 25, which has no text, while 0x18 = 24 below still
    // has one. Bytes 2 and 3 are the warning word, and its text or "None" follows the event text
    // without a blank.
    QTest::newRow("2 event 25, no warnings")
        << 2 << eventData(0, "01 19 00 00 0E 42 0D 10 1E 19 02 00 50 64") << "| Not defined |None" + values;
    // The warning word 80 05 is 0x8005, bits 0, 2 and 15; the texts come out in rising bit order.
    QTest::newRow("2 event 2 with warning bits 0, 2, 15")
        << 2 << eventData(0, "01 02 80 05 0E 42 0D 10 1E 19 02 00 50 64")
        << "| Cell Voltage too High |Battery Over Voltage;Cells OverVoltage;AirSwitch Abnormal;" + values;
    QTest::newRow("2 event 24") << 2 << eventData(0, "00 18 40 00 0E 42 0D 10 1E 19 02 00 50 64")
                                << "| BMU detect AirSwitch abnormal |Interlock switch Abnormal;" + values;

    // The new status comes first in the data and the old one second, but the text shows old before
    // new: 03 01 reads as status 1 changing to status 3.
    QTest::newRow("32 inactive to active") << 32 << hex("0301") << "| SYS_INACTIVE --> SYS_ACTIVE |";
    // An unknown new status changes the punctuation as well: the arrow is followed directly by a
    // bar. An unknown old status, in the next row, keeps the normal layout.
    QTest::newRow("32 to an unknown status") << 32 << hex("0C01") << "| SYS_INACTIVE -->| Not defined |";
    QTest::newRow("32 from an unknown status") << 32 << hex("000C") << "| Not defined --> SYS_STANDBY |";
    QTest::newRow("33") << 33 << hex("010207") << "| Erased section: B || FW Version: V2.7 |";

    // Fields in order: 00015180 = 86400 s, 16 cells, 8 sensors, 3650 and 3344 mV, 30 and 25
    // degrees, then FFFB = -5 as -0.5 A, 07D0 = 2000 as 200.0 V and 07CF = 1999 as 199.9 V.
    // Address 3, module type 1 and number 5 follow. The closing word F805 has seven bits set but
    // gives three texts, so bits without a text are passed over.
    QTest::newRow("36 functional safety info")
        << 36 << hex("00015180 10 08 0E42 0D10 1E 19 FFFB 07D0 07CF 03 01 05 F805")
        << "| Running Time: 86400s || BMU detected Cells Qty: 16 || BMU detected Temp. Qty: 8 "
           "|| BMU detected Cell_V_Max: 3650mV || BMU detected Cell_V_Min: 3344mV || BMU detected Temp_Max: "
           "30℃ "
           "|| BMU detected Temp_Min: 25℃ || BMU detected Current: -0.5A || BMU detected Output_V: 200.0V "
           "|| BMU detected All Cells Accum_V: 199.9V || BMS Address: 3 || Moduel type: KRB || Moduel "
           "Number: 5 |"
           "Cell OverVoltage;Cell OverTemp.;Output Voltage differs too much from the accumulator voltage;";
    // Module type 7 gives KRA, where type 1 above gave KRB. With a zero flag word nothing follows
    // the last bar, not even "None".
    QTest::newRow("36 module types")
        << 36 << hex("00000000 00 00 0000 0000 00 00 0000 0000 0000 00 07 00 0000")
        << "| Running Time: 0s || BMU detected Cells Qty: 0 || BMU detected Temp. Qty: 0 "
           "|| BMU detected Cell_V_Max: 0mV || BMU detected Cell_V_Min: 0mV "
           "|| BMU detected Temp_Max: 0℃ || BMU detected Temp_Min: 0℃ "
           "|| BMU detected Current: 0.0A || BMU detected Output_V: 0.0V "
           "|| BMU detected All Cells Accum_V: 0.0V || BMS Address: 0 "
           "|| Moduel type: KRA || Moduel Number: 0 |";

    // 0064, 00C8, 0226 and 01C2 are 100, 200, 550 and 450 in tenths. A known status is set off by
    // a single bar, an unknown one in the next row by a double bar.
    QTest::newRow("38 with inverter and BMS count")
        << 38 << hex("0064 00C8 0226 01C2 03 19 05 02")
        << "| Charge Max. Current:10.0A || Discharge Max. Current:20.0A || Charge Max. Voltage:55.0V "
           "|| Discharge Min. Voltage:45.0V | SYS_ACTIVE || Battery Temperature:25℃ || SMA SBS3.7/5.0/6.0 HV "
           "|| BMS Qty:2 |";
    // Neither inverter value 2 nor a count of 4 has a text, so both parts are left out and the
    // line ends after the temperature.
    QTest::newRow("38 unknown inverter, four BMS")
        << 38 << hex("0064 00C8 0226 01C2 0C 19 02 04")
        << "| Charge Max. Current:10.0A || Discharge Max. Current:20.0A || Charge Max. Voltage:55.0V "
           "|| Discharge Min. Voltage:45.0V || Not defined || Battery Temperature:25℃ |";
    QTest::newRow("38 last inverter")
        << 38 << hex("0000 0000 0000 0000 00 00 10 03")
        << "| Charge Max. Current:0.0A || Discharge Max. Current:0.0A "
           "|| Charge Max. Voltage:0.0V || Discharge Min. Voltage:0.0V | SYS_STANDBY "
           "|| Battery Temperature:0℃ || SMA SBS2.5 HV || BMS Qty:3 |";

    QTest::newRow("39 shutdown") << 39 << hex("01") << "| BCU can not be shutdown! |";
    QTest::newRow("39 air switch") << 39 << hex("02") << "| Air switch can not be disconnected! |";
    // A sub-code without a text still yields one entry, an empty string. That differs from empty
    // data, which yields an empty list.
    QTest::newRow("39 other") << 39 << hex("03") << "";
    QTest::newRow("101 table") << 101 << hex("020103") << "| BMS Parameters table Updating || Version:V1.3 |";
    QTest::newRow("101 unknown") << 101 << hex("050103") << "| Not defined. || Version:V1.3 |";
    QTest::newRow("102") << 102 << hex("00") << "| BMS Update Finish |";
    QTest::newRow("103") << 103 << hex("00") << "| BMS Update Failure |";
    // Code 104 has a text in the LV table further down, so the same code must not be looked up
    // without regard to the product line.
    QTest::newRow("104 is not an HV record") << 104 << hex("00") << "| Not defined. |";
    // The first byte picks the unit: 0x0A gives BMS and 0 gives BMU. The colon before the version
    // is the full-width character, and an ASCII colon would not match.
    QTest::newRow("105 BMS") << 105 << hex("0A0102")
                             << "| BMS Parameters table Update || Parameters table： V1.2 |";
    QTest::newRow("105 BMU") << 105 << hex("000102")
                             << "| BMU Parameters table Update || Parameters table： V1.2 |";
    QTest::newRow("111 internet") << 111 << hex("02") << "| Calibrated by Internet |";
    QTest::newRow("111 unknown") << 111 << hex("03") << "| Not defined. |";
    QTest::newRow("116 no reply") << 116 << hex("04") << "| No BMS reply |";
    QTest::newRow("116 not assigned") << 116 << hex("05") << "| BMS reports not assigned to the address |";
    QTest::newRow("116 other") << 116 << hex("06") << "| Not defined. |";
    // The warning words are printed here as 16 binary digits rather than texts: 8000 becomes a one
    // followed by fifteen zeros. Battery maximum and minimum temperatures take two bytes each,
    // 001E and 0019, unlike the one-byte temperatures before them.
    QTest::newRow("118 timing log")
        << 118 << hex("03 0A 1E 50 64 19 0200 0E42 0D10 001E 0019 0001 8000 0000")
        << "| System Status:SYS_ACTIVE || Environment_Temp_Min:10℃ || Environment_Temp_Max:30℃ || SOC:80% "
           "|| SOH:100% || Battery Total Voltage:51.2V || Cell_HV:3650mV || Cell_LV:3344mV "
           "|| Battery Current_Temp:25℃ || Battery_Temp_Max:30℃ || Battery_Temp_Min:25℃ "
           "|| BMS Warning1:0000000000000001 || BMS Warning2:1000000000000000 || BMS "
           "Warning3:0000000000000000 |";
    // Two bytes cover the status and the first temperature; the text stops at the last field that
    // has data.
    QTest::newRow("118 unknown status, short")
        << 118 << hex("0C0A") << "| Not defined || Environment_Temp_Min:10℃ |";
    QTest::newRow("unknown code") << 200 << hex("00") << "| Not defined. |";
}

void TestLogTranslate::bmuHv()
{
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(QString, details);
    // For data that is not empty the decoder returns exactly one entry, which holds the whole
    // line.
    QCOMPARE(decodeBmuHvRecord(code, data), QStringList{details});
}

// LV BMU records differ from the HV ones in layout as well as in text: for code 0 the version
// starts at byte 0 here and at byte 2 there.
void TestLogTranslate::bmuLv_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("details");

    QTest::newRow("0") << 0 << hex("030C") << "| Running Version:V3.12 |";
    QTest::newRow("1 low SOC") << 1 << hex("02") << "| Shutdown due to Low SOC. |";
    QTest::newRow("1 warning level 4") << 1 << hex("04") << "| Shutdown due to Warning level4. |";
    QTest::newRow("1 zero") << 1 << hex("00") << "| Not defined. |";
    // The blank before the first bar belongs to the expected text.
    QTest::newRow("5") << 5 << hex("00") << " | Stop Charging |";
    // Byte 0 picks the unit: 0x53 gives BMS, while both 0x00 and 0x42 in these rows give BMU. Byte
    // 1 is the section, 0 for A and 1 for B, and an unknown one replaces only its own part of the
    // line.
    QTest::newRow("101 BMS") << 101 << hex("53010203")
                             << "| BMS Update || Updating Section B || F/W Version:V2.3 |";
    QTest::newRow("101 BMU, unknown section")
        << 101 << hex("00020203") << "| BMU Update || Not defined || F/W Version:V2.3 |";
    QTest::newRow("102 BMS") << 102 << hex("53") << "| BMS Update finish |";
    QTest::newRow("102 BMU") << 102 << hex("42") << "| BMU Update finish |";
    QTest::newRow("103 BMU") << 103 << hex("4200") << "| BMU Update failure || Updating Section A |";
    // This code has no unit byte, so the section is at byte 0 and the version right after it.
    QTest::newRow("104") << 104 << hex("010203") << "| Updating Section B || F/W Version:V2.3 |";
    QTest::newRow("105 BMS") << 105 << hex("53010207")
                             << "| BMS Updating || P/T Version:V1.2 || P/T No.7 table updating |";
    QTest::newRow("105 BMU") << 105 << hex("42010207")
                             << "| BMU Updating || P/T Version:V1.2 || P/T No.7 table updating |";
    // These codes give a fixed text without bars, whatever the data byte is.
    for (int code : {106, 111, 113, 114, 115, 117})
        QTest::addRow("%d", code) << code << hex("00") << "No record data";
    QTest::newRow("120") << 120 << hex("530104") << "| BMS Updating done || P/T Version:V1.4 |";

    // Low byte first, unlike the HV timing log: 420E is 0x0E42 = 3650 and F401 is 0x01F4 = 500,
    // shown as 50.0 V. FFFF is -1, shown as -0.1 A, and 0080 is 0x8000, so only the top binary
    // digit of the second warning is set.
    const QByteArray snapshot = hex("04 0A 1E 50 64 FFFF 0002 420E 100D 1E 19 0100 0080 0000 F401");
    const QString snapshotText =
        "| System Status:BMU_POLICY || Environment_Temp_Min:10℃ || Environment_Temp_Max:30℃ || SOC:80% "
        "|| SOH:100% || Current:-0.1A || Battery Total Voltage:51.2V || Cell_HV:3650mV || Cell_LV:3344mV "
        "|| Battery_Temp_Max:30℃ || Battery_Temp_Min:25℃ || BMS Warning1:0000000000000001 "
        "|| BMS Warning2:1000000000000000 || BMS Warning3:0000000000000000 || Output Voltage:50.0V |";
    // Four codes share one snapshot layout, so the same bytes must give the same text under each
    // of them.
    for (int code : {2, 112, 116, 118})
        QTest::addRow("%d snapshot", code) << code << snapshot << snapshotText;
    QTest::newRow("snapshot, unknown status")
        << 2 << hex("08 0A") << "| Not defined || Environment_Temp_Min:10℃ |";
    // Seven bytes end exactly after the current: 05 00 is 5, or 0.5 A. It also shows that a zero
    // field with data present is printed, not dropped.
    QTest::newRow("snapshot, current +0.5 A")
        << 2 << hex("00 00 00 00 00 0500")
        << "| System Status:BMU_INIT || Environment_Temp_Min:0℃ "
           "|| Environment_Temp_Max:0℃ || SOC:0% || SOH:0% || Current:0.5A |";
    // No full stop here, while code 1 with an unknown reason ends in one; the two texts are
    // separate.
    QTest::newRow("unknown code") << 3 << hex("00") << "| Not defined |";
}

void TestLogTranslate::bmuLv()
{
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(QString, details);
    QCOMPARE(decodeBmuLvRecord(code, data), QStringList{details});
    // Code 2 is the plain snapshot, so the public formatter called on its own must give the same
    // line as the record decoder.
    if (code == 2)
        QCOMPARE(formatSnapshotLv(data), details);
}

// Emptiness is decided ahead of the code: even code 5, whose text is fixed, and code 200, which is
// unknown, give an empty list.
void TestLogTranslate::bmuEmptyDataGivesNoDetails()
{
    QVERIFY(decodeBmuHvRecord(0, {}).isEmpty());
    QVERIFY(decodeBmuLvRecord(5, {}).isEmpty());
    QVERIFY(decodeBmuHvRecord(200, {}).isEmpty());
}

// BMS records give a list of entries instead of one line. In the full layout, indexes 0 to 3 are
// warnings, 4 is the switch or charging state, 5 to 13 are the snapshot values and 14 is an extra
// text. Several codes return short lists of their own.
void TestLogTranslate::bmsRecord_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<ProductLine>("line");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("entries");

    const QStringList none4{"None", "None", "None", "None"};
    // Eight zero bytes, which are the four warning words, followed by the 15 bytes of the tail.
    const QByteArray snapshot = eventData(8, SnapshotTail);
    for (int code : {2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 19})
        QTest::addRow("%d snapshot HV", code)
            << code << ProductLine::Hv << snapshot << none4 + QStringList{HvSwitches05} + SnapshotValues;
    QTest::newRow("4 snapshot LV") << 4 << ProductLine::Lv << snapshot
                                   << none4 + QStringList{LvSwitches05} + SnapshotValues;
    QTest::newRow("2 snapshot with warnings")
        << 2 << ProductLine::Hv << hex("0500000000800000") + snapshot.mid(8)
        << QStringList{"Battery Over Voltage;Cells OverVoltage;", "None", "AirSwitch Abnormal;", "None",
                       HvSwitches05} +
               SnapshotValues;
    // Unlike the BMU decoders, missing data still gives a full row of 14: four times "None" and
    // ten empty places.
    QTest::newRow("4 without data") << 4 << ProductLine::Hv << QByteArray() << padded(none4, 14);

    // Byte 0 sets bit 0 of warning 1, byte 8 holds the switches and byte 17 the target SOC. For
    // codes 8 to 10 index 4 shows the charging state derived from the switches, and the target
    // lands at index 14.
    QByteArray calibration = eventData(0, "01 00 00 00 00 00 00 00 01");
    calibration[17] = char(90);
    QTest::newRow("8 HV charging") << 8 << ProductLine::Hv << calibration
                                   << padded({"Battery Over Voltage;", "None", "None", "None",
                                              "Battery Charging"},
                                             14) +
                                          QStringList{"Target SOC:90%"};
    // Only the discharge bit is set. The LV label is written without a blank between Target and
    // SOC.
    calibration[8] = 2;
    QTest::newRow("9 LV discharging")
        << 9 << ProductLine::Lv << calibration
        << padded({"Battery Over Voltage;", "None", "None", "None", "Battery DisCharging"}, 14) +
               QStringList{"TargetSOC:90%"};
    // 0x05 has the charge bit set together with precharge and counts as idling, so testing bit 0
    // alone would give the wrong state.
    calibration[8] = 5;
    QTest::newRow("10 HV idling") << 10 << ProductLine::Hv << calibration
                                  << padded(
                                         {"Battery Over Voltage;", "None", "None", "None", "Battery Idling"},
                                         14) +
                                         QStringList{"Target SOC:90%"};

    // For codes 17 and 18 the first eight bytes are balancing words, not warnings: 01 00, 00 80,
    // 00 00 and 03 00 are 0x0001, 0x8000, 0 and 0x0003, printed in binary.
    const QByteArray balancing = hex("0100008000000300") + snapshot.mid(8);
    QTest::newRow("17 HV: four balancing words")
        << 17 << ProductLine::Hv << balancing
        << QStringList{"0000000000000001", "1000000000000000", "0000000000000000", "0000000000000011",
                       HvSwitches05} +
               SnapshotValues;
    // LV shows the first word only; three empty strings hold the other places so that the switch
    // text stays at index 4.
    QTest::newRow("18 LV: one balancing word")
        << 18 << ProductLine::Lv << balancing
        << QStringList{"0000000000000001", "", "", "", LvSwitches05} + SnapshotValues;

    // 05 08 is 0x0805, bits 0, 2 and 11, and 06 00 is 0x0006, bits 1 and 2. Both words are decoded
    // twice: as ordinary warnings at indexes 0 and 1, and as functional safety faults in the text
    // at index 14. Bytes 9 and 10 become the two serial port entries at indexes 5 and 6, and index
    // 4 stays empty.
    QByteArray safety = eventData(0, "05 08 06 00");
    safety[9] = 3;
    safety[10] = 7;
    QStringList safetyEntries{"Battery Over Voltage;Cells OverVoltage;Charging OverCurrent(Hardware);",
                              "Battery Under Voltage;Cells OverVoltage;",
                              "None",
                              "None",
                              "",
                              "BMU serial port V3",
                              "BMS serial port V7"};
    // Each non-zero word adds its own prefix and fault list, and both go into the single entry at
    // index 14.
    QTest::newRow("20 functional safety")
        << 20 << ProductLine::Hv << safety
        << padded(safetyEntries, 14) +
               QStringList{"BMS functional safety fault code:Cells Over Voltage;Cells Over "
                           "Temperature;The PACK voltage differs too much from the accumulator "
                           "voltage of cells;BMS functional safety fault code:BMU heartbeat "
                           "Abnormal;BMU Cells Sampling occupancy anomaly;"};
    // Word 1 is zero, so its prefix is left out as well. Word 2 is 01 F0 = 0xF001: bits 12 to 15
    // still show up as warnings but have no functional safety text, so only bit 0 appears at index
    // 14.
    QTest::newRow("20 word 2 only, bits beyond the table")
        << 20 << ProductLine::Lv << eventData(0, "00 00 01 F0 00 00 00 00 00 01 02")
        << padded({"None",
                   "Battery Over Voltage;Short Circuit;Inversly Connection;Interlock switch Abnormal;"
                   "AirSwitch Abnormal;",
                   "None", "None", "", "BMU serial port V1", "BMS serial port V2"},
                  14) +
               QStringList{"BMS functional safety fault code:0# register Overtime;"};
    // Bytes 17 to 20 are cell numbers for indexes 10 to 13, and byte 21 is the module for index
    // 14, hence the padding to 10 only.
    QTest::newRow("21 cells and module")
        << 21 << ProductLine::Hv << eventData(17, "03 04 05 06 02")
        << padded(none4, 10) +
               QStringList{"Cell NO.3", "Cell NO.4", "Cell NO.5", "Cell NO.6", "Faulted Module_NO.:2#"};

    // Byte 2 is the section and bytes 4 and 5 the version, minor before major: 0C 03 reads V3.12,
    // the reverse of the BMU records.
    QTest::newRow("0 section B") << 0 << ProductLine::Hv << eventData(2, "01 00 0C 03")
                                 << QStringList{"Runing Section:B", "FW version:V3.12"};
    QTest::newRow("0 section A") << 0 << ProductLine::Lv << eventData(2, "00 00 0C 03")
                                 << QStringList{"Runing Section:A", "FW version:V3.12"};
    // HV takes the power-off reason from byte 1; section and version stay where code 0 has them.
    QTest::newRow("1 HV reason 3") << 1 << ProductLine::Hv << eventData(1, "03 01 00 0C 03")
                                   << QStringList{
                                          "BMU Power off And communication between BMU and BMS failed",
                                          "Runing Section:B", "FW version:V3.12"};
    // A reason without a text leaves an empty first entry, so the section and the version keep
    // their indexes.
    QTest::newRow("1 HV reason 0") << 1 << ProductLine::Hv << eventData(1, "00 00 00 0C 03")
                                   << QStringList{"", "Runing Section:A", "FW version:V3.12"};
    // LV takes the reason from byte 0. The 03 in byte 1, where HV would look, must have no effect.
    // Reason 0 has a text here but none on HV.
    QTest::newRow("1 LV reason 0") << 1 << ProductLine::Lv << eventData(0, "00 03 00 00 0C 03")
                                   << QStringList{"BMU requires to Power off", "Runing Section:A",
                                                  "FW version:V3.12"};
    QTest::newRow("1 LV reason 3") << 1 << ProductLine::Lv << eventData(0, "03 00 01 00 0C 03")
                                   << QStringList{"BMS off due to battery UnderVoltage", "Runing Section:B",
                                                  "FW version:V3.12"};
    QTest::newRow("1 LV reason 4") << 1 << ProductLine::Lv << eventData(0, "04 00 00 00 0C 03")
                                   << QStringList{"", "Runing Section:A", "FW version:V3.12"};

    // Byte 0 is the target area, 1 for B; bytes 1 and 2 give V3.2 and bytes 3 and 4 give V5.4,
    // minor byte first.
    const QByteArray update = hex("0102030405");
    QTest::newRow("101 HV") << 101 << ProductLine::Hv << update
                            << QStringList{"Target Area:B", "Before Update: V3.2", "After Update: V5.4"};
    QTest::newRow("102 LV") << 102 << ProductLine::Lv << update
                            << QStringList{"Target Area:B", "Before Update: V3.2", "After Update: V5.4"};
    QTest::newRow("103 HV") << 103 << ProductLine::Hv << hex("0002030405")
                            << QStringList{"Target Area:A", "Old Version: V3.2", "New Version: V5.4"};
    QTest::newRow("104 HV") << 104 << ProductLine::Hv << update
                            << QStringList{"Target Area:B", "Old Version: V3.2", "New Version: V5.4"};
    // For codes 103 and 104 LV shows only the first version, although the data also holds the
    // second.
    QTest::newRow("103 LV") << 103 << ProductLine::Lv << update
                            << QStringList{"Target Area:B", "Current Version: V3.2"};
    QTest::newRow("104 LV") << 104 << ProductLine::Lv << hex("0002030405")
                            << QStringList{"Target Area:A", "Current Version: V3.2"};

    // The major number is byte 1 and the minor number byte 3; the 09 between them must not appear
    // in the text.
    QTest::newRow("105") << 105 << ProductLine::Hv << hex("00010902")
                         << QStringList{"Threshold table version:V1.2"};
    QTest::newRow("106") << 106 << ProductLine::Hv << eventData(0, "")
                         << QStringList{"serial number was changed."};
    // Two temperatures, 2D = 45 and 05 = 5, then four charge and four discharge limits in tenths
    // of an ampere, low byte first: E803 is 0x03E8 = 1000, or 100.0 A.
    QTest::newRow("107") << 107 << ProductLine::Lv << hex("2D05 E803 F401 6400 0A00 E803 F401 6400 0A00")
                         << QStringList{"TempH:45℃",           "TempL:5℃",           "Charge I1:100.0A",
                                        "Charge I2:50.0A",     "Charge I3:10.0A",    "Charge I4:1.0A",
                                        "DisCharge I1:100.0A", "DisCharge I2:50.0A", "DisCharge I3:10.0A",
                                        "DisCharge I4:1.0A"};
    QTest::newRow("108") << 108 << ProductLine::Hv << hex("0A0B") << QStringList{"10", "11"};
    // Bytes 0 and 1 are 0x0200 = 512, or 51.2, and byte 2 is 25 degrees. The last two bytes go to
    // indexes 12 and 13 without a unit, the places the snapshot temperatures use.
    QByteArray packVoltage = eventData(0, "00 02 19");
    packVoltage[21] = 30;
    packVoltage[22] = 25;
    QTest::newRow("109") << 109 << ProductLine::Hv << packVoltage
                         << padded({"51.2", "25℃"}, 12) + QStringList{"30", "25"};
    // These two values sit at the front of the list, not at the SOC and SOH places of a snapshot.
    QTest::newRow("110") << 110 << ProductLine::Hv << eventData(0, "50 64") << padded({"80%", "100%"}, 14);
    QTest::newRow("111") << 111 << ProductLine::Hv << eventData(0, "") << QStringList{"N/A"};
    QTest::newRow("200") << 200 << ProductLine::Hv << eventData(0, "") << QStringList{"Not defined"};
}

void TestLogTranslate::bmsRecord()
{
    QFETCH(int, code);
    QFETCH(ProductLine, line);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, entries);
    QCOMPARE(decodeBmsRecord(code, data, line), entries);
}

// Every row checks one switch byte three ways: the HV text, the LV text and the charging state.
// Bit 0 is charge, bit 1 discharge and bit 2 precharge. The state is charging for 0x01 and
// discharging for 0x02, and idling for 0x05 and 0xFF, where further bits are set.
void TestLogTranslate::switchStatus_data()
{
    QTest::addColumn<int>("switches");
    QTest::addColumn<QString>("hv");
    QTest::addColumn<QString>("lv");
    QTest::addColumn<QString>("state");

    QTest::newRow("0x05") << 0x05 << HvSwitches05 << LvSwitches05 << "Battery Idling";
    QTest::newRow("charge only")
        << 0x01
        << "| Charge Mos_Switch is on; || DisCharge Mos_Switch is off; || PreCharge Mos_Switch "
           "is off; || Relay is off; || Air Switch is off; || PreCharge_2 Mos_Switch is off; |"
        << "| Charge Mos_Switch is on; || DisCharge Mos_Switch is off; || PreCharge Mos_Switch "
           "is off; || Air Switch is off; |"
        << "Battery Charging";
    QTest::newRow("discharge only")
        << 0x02
        << "| Charge Mos_Switch is off; || DisCharge Mos_Switch is on; || PreCharge "
           "Mos_Switch is off; || Relay is off; || Air Switch is off; || PreCharge_2 "
           "Mos_Switch is off; |"
        << "| Charge Mos_Switch is off; || DisCharge Mos_Switch is on; || PreCharge "
           "Mos_Switch is off; || Air Switch is off; |"
        << "Battery DisCharging";
    QTest::newRow("all, bits 6 and 7 ignored") << 0xFF
                                               << "| Charge Mos_Switch is on; || DisCharge Mos_Switch is on; "
                                                  "|| PreCharge Mos_Switch is on; || Relay is on; "
                                                  "|| Air Switch is on; || PreCharge_2 Mos_Switch is on; |"
                                               << "| Charge Mos_Switch is on; || DisCharge Mos_Switch is on; "
                                                  "|| PreCharge Mos_Switch is on; || Air Switch is "
                                                  "on; |"
                                               << "Battery Idling";
}

void TestLogTranslate::switchStatus()
{
    QFETCH(int, switches);
    QFETCH(QString, hv);
    QFETCH(QString, lv);
    QFETCH(QString, state);
    // The column is an int because that type needs no registration; the cast narrows it to the
    // byte the functions take.
    QCOMPARE(bmsSwitchStatus(quint8(switches), ProductLine::Hv), hv);
    QCOMPARE(bmsSwitchStatus(quint8(switches), ProductLine::Lv), lv);
    QCOMPARE(bmsChargingState(quint8(switches)), state);
}

// carriesBmsWarnings names exactly the codes whose first four entries are the warning texts.
void TestLogTranslate::warningCodesShowTheWarningsFirst()
{
    // All four words are non-zero: 0x0005, 0x0001, 0x8000 and 0x0001. With a zero word, the
    // expected "None" could also match a record that shows no real warning.
    const QByteArray data = hex("0500010000800100") + hex(SnapshotTail);
    const BmsWarningTexts warnings = bmsWarningTexts(data);
    const QStringList texts{warnings.warning1, warnings.warning2, warnings.warning3, warnings.fault};
    QVERIFY(!texts.contains("None"));
    QList<int> carrying;
    // Covers each value a one-byte code can have, on both product lines. A record with fewer than
    // four entries gives a shorter list from mid and so counts as not showing warnings.
    for (int code = 0; code < 256; ++code) {
        for (ProductLine line : {ProductLine::Hv, ProductLine::Lv}) {
            const bool shown = decodeBmsRecord(code, data, line).mid(0, 4) == texts;
            QVERIFY2(carriesBmsWarnings(code) == shown, qPrintable(QString::number(code)));
        }
        if (carriesBmsWarnings(code))
            carrying << code;
    }
    // The loop only proves that the two functions agree; this list fixes which codes they agree
    // on. 17 and 18 are absent because their first entries are balancing words.
    QCOMPARE(carrying, (QList<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20, 21}));
}

void TestLogTranslate::translationRow_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");

    // The T of the date becomes a blank, "02" parses as 2, and the trailing blank after the last
    // byte pair does no harm.
    QTest::newRow("date cell text, code with a leading zero")
        << QStringList{"2020-12-31T23:59:59", "02", "Events record", "00 01 0c "} << true
        << "2020-12-31 23:59:59" << 2 << hex("00010C");
    QTest::newRow("blank-separated date, plain code, pairs without blanks")
        << QStringList{"2020-12-31 23:59:59", "2", "Events record", "00010c"} << true << "2020-12-31 23:59:59"
        << 2 << hex("00010C");
    // A code that is not a number does not reject the row: it becomes 0 and the original text is
    // kept in codeText.
    QTest::newRow("code that is not a number") << QStringList{"2021-01-02 08:00:00", "x1", "", ""} << true
                                               << "2021-01-02 08:00:00" << 0 << QByteArray();
    QTest::newRow("more cells than four") << QStringList{"2021-01-02 08:00:00", "116", "d", "04", "extra"}
                                          << true << "2021-01-02 08:00:00" << 116 << hex("04");
    // Four cells are the minimum, and cells beyond the fourth are ignored. The values after false
    // are placeholders, as the test returns before it reads them.
    QTest::newRow("three cells") << QStringList{"2021-01-02 08:00:00", "116", "d"} << false << "" << 0
                                 << QByteArray();
}

void TestLogTranslate::translationRow()
{
    QFETCH(QStringList, cells);
    QFETCH(bool, valid);
    QFETCH(QString, dateTime);
    QFETCH(int, code);
    QFETCH(QByteArray, data);

    const std::optional<TranslationRecord> record = parseTranslationRow(cells);
    QCOMPARE(record.has_value(), valid);
    // A rejected row has no record, and reading through an empty optional would be undefined
    // behaviour.
    if (!valid)
        return;
    QCOMPARE(record->dateTime, dateTime);
    // The cell text is kept as it was, so "02" stays "02" although code is 2.
    QCOMPARE(record->codeText, cells.at(1));
    QCOMPARE(record->description, cells.at(2));
    QCOMPARE(record->code, code);
    QCOMPARE(record->eventData, data);
}

void TestLogTranslate::productLineNames()
{
    QCOMPARE(productLineFromName("Solvik HV"), std::optional<ProductLine>(ProductLine::Hv));
    QCOMPARE(productLineFromName("Solvik LV"), std::optional<ProductLine>(ProductLine::Lv));
    // A name without the HV or LV part gives no value; there is no default line.
    QVERIFY(!productLineFromName("Solvik").has_value());
}

void TestLogTranslate::savedFilesTranslate_data()
{
    QTest::addColumn<QString>("file");
    // The path is joined to VEYRA_SOURCE_DIR by the compiler, so the build has to define that
    // macro as a string literal.
    QTest::newRow("openpyxl xlsx") << QStringLiteral(VEYRA_SOURCE_DIR
                                                     "/tests/fixtures/openpyxl_history.xlsx");
    // An empty name tells the test to write the file itself. Both rows share the expected results,
    // so the fixture must hold the same three records.
    QTest::newRow("own export named .xls") << QString();
}

// A saved BMU history read back and translated row by row, as the translation page does it.
void TestLogTranslate::savedFilesTranslate()
{
    QFETCH(QString, file);
    // Removes the directory and the exported file when the function returns, also after a failed
    // check.
    QTemporaryDir dir;
    if (file.isEmpty()) {
        file = dir.filePath("history.xls");
        TableContent table;
        table.headers = QStringList{"Date&Time", "Code", "Description", "Log Data"};
        // Each log data cell holds 23 bytes: 4 + 19, 14 + 9 and 1 + 22. The third is written
        // without blanks, so both spellings go through the parser.
        table.rows = {
            {"2020-12-31 23:59:59", "00", "Power ON", "00 01 03 0c " + QString("00 ").repeated(19)},
            {"2021-01-02 08:00:00", "02", "Events record",
             "01 02 00 05 0e 42 0d 10 1e 19 02 00 50 64 " + QString("00 ").repeated(9)},
            {"2021-01-02 08:00:01", "116", "Address registration failed", "04" + QString("00").repeated(22)}};
        TableExporter exporter;
        QVERIFY(exporter.write(file, table));
    }
    const WorkbookReadResult workbook = readWorkbook(file);
    QVERIFY2(workbook.ok(), qPrintable(workbook.error));
    // One header row and three records.
    QCOMPARE(workbook.rows.size(), 4);

    QStringList dateTimes;
    QStringList details;
    // Starts at 1 because row 0 holds the column titles, which would otherwise be parsed as a
    // record.
    for (int i = 1; i < workbook.rows.size(); ++i) {
        const std::optional<TranslationRecord> record = parseTranslationRow(workbook.rows.at(i));
        QVERIFY(record.has_value());
        dateTimes << record->dateTime;
        details << decodeBmuHvRecord(record->code, record->eventData);
    }
    // Also checks that the rows come back in the order in which they were stored.
    QCOMPARE(dateTimes, (QStringList{"2020-12-31 23:59:59", "2021-01-02 08:00:00", "2021-01-02 08:00:01"}));
    // The zero bytes that fill up each record must not add to the text; for code 116 the first
    // byte, 04, decides alone.
    QCOMPARE(
        details,
        (QStringList{"| Bootloader || Running section: B || Current Version: V3.12 |",
                     "| Cell Voltage too High |Battery Over Voltage;Cells OverVoltage;| Cell_Max._V:3650mV "
                     "|| Cell_Min._V:3344mV || Battery_Temp_Max:30℃ || Battery_Temp_Min:25℃ || Battery Total "
                     "Voltage:51.2V || SOC:80% || SOH:100% |",
                     "| No BMS reply |"}));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included next
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLogTranslate)
#include "tst_logtranslate.moc"
