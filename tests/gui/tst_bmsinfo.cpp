// The BMS information block decoder on literal blocks, and the BMS pages' view on a window's form:
// the information table, the three cells table layouts, and what a decode writes where.

#include <QtTest>

#include <QBuffer>
#include <QHeaderView>
#include <QLabel>
#include <QSlider>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>

#include "core/protocol/crc16.h"
#include "core/status/bmsdata.h"
#include "gui/mainwindow.h"
#include "gui/views/bmsview.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"

namespace {

// A block of `size` zero bytes with patches "offset=hex ..." ("6=FFF6 10=03").
QByteArray block(const QString& patches = QString(), int size = BmsData::BlockSize)
{
    // Each patch replaces as many bytes as it brings, so later offsets do not shift; it has to lie
    // inside the block to keep the size. "6=FFF6" puts FF at offset 6 and F6 at offset 7.
    QByteArray bytes(size, '\0');
    for (const QString& patch : patches.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int offset = patch.section(QLatin1Char('='), 0, 0).toInt();
        const QByteArray value = QByteArray::fromHex(patch.section(QLatin1Char('='), 1).toLatin1());
        bytes.replace(offset, value.size(), value);
    }
    return bytes;
}

// A block whose every cell voltage is 3000 + cell number and every temperature 100 + sensor number.
QByteArray numberedBlock(const QString& patches = QString())
{
    // The patches go in before the numbers, so a patch between offsets 96 and 351, or on a
    // temperature byte from 354 on, would be overwritten. Callers patch offsets below 96 here.
    QByteArray bytes = block(patches);
    for (int i = 0; i < BmsData::CellCount; ++i) {
        // Voltages are stored high byte first: cell 1 is 3001, written as 0B B9 at offsets 96 and
        // 97.
        const int mv = 3001 + i;
        bytes[96 + 2 * i] = char(mv >> 8);
        bytes[97 + 2 * i] = char(mv & 0xFF);
    }
    for (int i = 0; i < BmsData::TemperatureCount; ++i)
        bytes[354 + i] = char(101 + i);
    return bytes;
}

// Looks up one decoded value by a short name, so that a test row can say in text which member it
// checks. Numbers become text, and "events" joins the normal flag with the event lines, which lets
// one string comparison serve all fields.
QString field(const BmsData::Values& v, const QString& name)
{
    // The cell and temperature entries fall back to -1 when the list is too short, which keeps a
    // missing entry apart from a decoded 0.
    const QMap<QString, QString> fields{
        {"maxCell", v.maxCellVoltage},
        {"minCell", v.minCellVoltage},
        {"maxTemp", v.maxCellTemp},
        {"minTemp", v.minCellTemp},
        {"battery", v.batteryVoltage},
        {"pack", v.packVoltage},
        {"switch", v.switchState},
        {"soc", v.socText},
        {"socLabel", v.socLabel},
        {"slider", QString::number(v.socSlider)},
        {"current", v.currentText},
        {"level1", v.warning1Text},
        {"level2", v.warning2Text},
        {"level3", v.warning3Text},
        {"events", (v.normal ? QStringLiteral("normal:") : QStringLiteral("warning:")) +
                       v.eventLines.join(QLatin1Char('|'))},
        {"sectionA", v.sectionA},
        {"sectionB", v.sectionB},
        {"running", v.runningSection},
        {"firmware", v.firmware},
        {"serial", v.serial},
        {"tableA", v.tableA},
        {"tableB", v.tableB},
        {"fault1", v.fault1Text},
        {"fault2", v.fault2Text},
        {"cell1", QString::number(v.cellVoltages.value(0, -1))},
        {"cell128", QString::number(v.cellVoltages.value(127, -1))},
        {"temp1", QString::number(v.cellTemperatures.value(0, -1))},
        {"temp64", QString::number(v.cellTemperatures.value(63, -1))},
    };
    // A misspelt name in a row gives this text, so the comparison fails visibly instead of
    // matching an empty value.
    return fields.value(name, QStringLiteral("?unknown field"));
}

// A 65-register read reply of the data window carrying `payload` after the page register.
QByteArray windowReply(int page, const QByteArray& payload)
{
    // Address 1, function 3 and a byte count of 0x82 = 130, which is 65 registers of two bytes.
    // The first register holds the page, high byte first.
    QByteArray frame = QByteArray::fromHex("010382");
    frame.append(char(0));
    frame.append(char(page));
    frame.append(payload.left(128));
    // Fills the data up to the announced 130 bytes: a payload of 36 bytes is followed by 92 zeros.
    // A longer payload has already been cut to 128, so the count cannot go negative.
    frame.append(QByteArray(130 - 2 - qMin(128, payload.size()), '\0'));
    // The checksum covers everything appended so far and follows low byte first, as Modbus RTU
    // requires, which makes the frame 135 bytes long.
    const quint16 crc = Crc16::calculate(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// Gives colours as "r,g,b" text, so that a failed comparison prints readable values; alpha is left
// out.
QString rgb(const QColor& c)
{
    return QStringLiteral("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue());
}

// A cell without an item reads as empty text, the same as an item without text. Tests that care
// about the difference ask the table for the item itself.
QString text(QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

// Returns an empty string for a cell that has no item or no brush. Without the style check an
// unpainted item would read as "0,0,0", since a default brush has the colour black.
QString background(QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item && item->background().style() != Qt::NoBrush ? rgb(item->background().color()) : QString();
}

// The numbers of the "No.n" items of `rows`, row by row, left to right.
QList<int> numbers(QTableWidget* table, int firstRow, int lastRow)
{
    // Because the order of the result is the reading order of the table, comparing it with an
    // ascending list checks position, gaps and duplicates at once. Captions such as "Cell No." do
    // not begin with "No." and are skipped.
    QList<int> result;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            const QString t = text(table, row, column);
            if (t.startsWith(QLatin1String("No.")))
                result << t.mid(3).toInt();
        }
    }
    return result;
}

// Both ends are included: range(1, 8) gives eight numbers.
QList<int> range(int first, int last)
{
    QList<int> result;
    for (int n = first; n <= last; ++n)
        result << n;
    return result;
}

// Texts of the value columns 2, 4, .. of a row, as far as `pairs` reach.
QStringList valueRow(QTableWidget* table, int row, int pairs = 8)
{
    // Eight pairs reach column 16, the last of the table; a layout with six sensors per row needs
    // columns 2 to 12 alone.
    QStringList result;
    for (int j = 0; j < pairs; ++j)
        result << text(table, row, 2 * j + 2);
    return result;
}

// Takes a first number and a count, unlike range(), which takes the last number: (3121, 8) ends at
// 3128.
QStringList numbersAsText(int first, int count)
{
    QStringList result;
    for (int n = first; n < first + count; ++n)
        result << QString::number(n);
    return result;
}

// The widgets of the BMS pages of a window, and their view.
struct Page
{
    // The order of these members matters. They are initialised from top to bottom, so the folder
    // exists before the window is built, and the references below can search a finished window.
    // Destruction runs the other way, so the window goes before the folder.
    WorkingFolder folder{1};
    MainWindow window;
    QTableWidget& info = child<QTableWidget>("tableWidget_BMSInfo");
    QTableWidget& cells = child<QTableWidget>("tableWidget_BMS_Cells");
    QLabel& batteryVoltage = child<QLabel>("label_BMS_Battery_voltage");
    QLabel& packVoltage = child<QLabel>("label_BMS_Park_voltage");
    QLabel& cellMax = child<QLabel>("label_BMS_CellVoltage_Max");
    QLabel& cellMin = child<QLabel>("label_BMS_CellVoltage_Min");
    QLabel& tempMax = child<QLabel>("label_BMS_CellTemp_Max");
    QLabel& tempMin = child<QLabel>("label_BMS_CellTemp_Min");
    QLabel& tableA = child<QLabel>("label_BMS_ParameterTable_A");
    QLabel& tableB = child<QLabel>("label_BMS_ParameterTable_B");
    QLabel& soc = child<QLabel>("label_BMS_SOC");
    QLabel& serial = child<QLabel>("label_BMS_SN");
    QLabel& firmware = child<QLabel>("label_BMS_FW");
    QLabel& current = child<QLabel>("label_BMS_Current");
    QTextEdit& events = child<QTextEdit>("textEdit_BMS_Event");
    QSlider& slider = child<QSlider>("verticalSlider_BMS");
    BmsView* bmsInfo = MainWindowProbe(&window).bmsView();

    // The battery type is set before the tables are built, because setupCellTable() lays the cells
    // out for the current type.
    explicit Page(const QString& batteryType)
    {
        bmsInfo->setBatteryType(batteryType);
        bmsInfo->setupInfoTable();
        bmsInfo->setupCellTable();
    }

    // Binds a reference to a widget of the form by its object name. The name and the type must
    // both match a child of the window, because the search result is dereferenced directly.
    template <class Widget> Widget& child(const char* name)
    {
        return *window.findChild<Widget*>(QLatin1String(name));
    }

    // `round` tells the view which block it is given: 0 for the first, 1 for the second one that
    // the KRA layout needs for its cells above 128.
    void decode(const QByteArray& data, int round = 0) { bmsInfo->showBlock(data, round); }

    // Reads the event box one paragraph at a time, so a test can compare the lines as a list.
    QStringList eventLines() const
    {
        QStringList lines;
        for (QTextBlock b = events.document()->begin(); b.isValid(); b = b.next())
            lines << b.text();
        return lines;
    }

    // Grid cells painted red, as "row,column".
    QStringList redCells()
    {
        // Rows 12 to 15 hold the 16 level 3 bits, four to a row. The result is in ascending bit
        // order: "12,2" is bit 2 and "15,3" is bit 15.
        QStringList result;
        for (int row = 12; row <= 15; ++row)
            for (int column = 0; column < 4; ++column)
                if (background(&info, row, column) == QLatin1String("190,0,0"))
                    result << QStringLiteral("%1,%2").arg(row).arg(column);
        return result;
    }
};

const QString kSkyBlue = QStringLiteral("135,206,250");

} // namespace

// The first group of tests calls the decoder on byte arrays without any window. The second builds
// a Page, with a main window of its own, and checks what the view writes into tables and labels.
class TestBmsInfo : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void shortBlocks_data();
    void shortBlocks();
    void valueOrder();
    void pagePayload_data();
    void pagePayload();

    void infoTable();
    void cellLayout_data();
    void cellLayout();
    void relayoutClearsValuesAndSpans();
    void decodeWritesWidgets();
    void decodeFillsCellsByLayout_data();
    void decodeFillsCellsByLayout();
    void fiveModuleSecondBlock();
    void eventsAndFaultGrid();
};

// Each row patches just the bytes it needs into a zero block, so the expected text shows which
// offsets a field depends on. Words are read high byte first.
void TestBmsInfo::decode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // Cell voltage extremes with their cell numbers.
    QTest::newRow("highest cell") << block("0=0E10 4=05") << "maxCell"
                                  << "3600mV (No.5)";
    // Voltages are unsigned, so FFFF is 65535 and not -1; the cell number A0 is 160, more than the
    // 128 voltages one block carries.
    QTest::newRow("lowest cell, unsigned") << block("2=FFFF 5=A0") << "minCell"
                                           << "65535mV (No.160)";

    // Temperatures are signed.
    QTest::newRow("highest temperature below zero") << block("6=FFF6 10=03") << "maxTemp"
                                                    << "-10\u2103 (No.3)";
    QTest::newRow("lowest temperature, most negative") << block("8=8000 11=40") << "minTemp"
                                                       << "-32768\u2103 (No.64)";
    QTest::newRow("largest positive temperature") << block("8=7FFF 11=01") << "minTemp"
                                                  << "32767\u2103 (No.1)";

    // 0x1474 is 5236 tenths of a volt.
    QTest::newRow("battery voltage, 0.1 V") << block("40=1474") << "battery"
                                            << "523.6V";
    QTest::newRow("pack voltage, 0.1 V") << block("46=0007") << "pack"
                                         << "0.7V";
    QTest::newRow("switch state, 8 digits") << block("45=05") << "switch"
                                            << "00000101";

    // State of charge: one decimal, the gauge takes the whole percent.
    QTest::newRow("SOC 99.9 text") << block("48=03E7") << "socLabel"
                                   << "SOC:99.9%";
    // The gauge drops the fraction instead of rounding it: 0x03E7 is 999 tenths, shown as 99.9% in
    // the text and as 99 on the gauge.
    QTest::newRow("SOC 99.9 gauge") << block("48=03E7") << "slider"
                                    << "99";
    QTest::newRow("SOC 100.0") << block("48=03E8") << "soc"
                               << "100.0%";
    QTest::newRow("SOC 100.0 gauge") << block("48=03E8") << "slider"
                                     << "100";
    QTest::newRow("SOC 0.9 gauge") << block("48=0009") << "slider"
                                   << "0";

    // Current: negative charges, the sign stays in the text.
    QTest::newRow("charging -12.5 A") << block("52=FF83") << "current"
                                      << "Charging:-12.5A";
    // 0x007D is 125 tenths of an ampere; FF83 in the row above is -125 as a signed 16-bit word.
    QTest::newRow("discharging 12.5 A") << block("52=007D") << "current"
                                        << "DisCharging:12.5A";
    // Zero counts as discharging, because only a negative value is labelled as charging.
    QTest::newRow("no current") << block("52=0000") << "current"
                                << "DisCharging:0.0A";
    QTest::newRow("largest discharge") << block("52=7FFF") << "current"
                                       << "DisCharging:3276.7A";
    QTest::newRow("largest charge") << block("52=8000") << "current"
                                    << "Charging:-3276.8A";

    // Bits are printed with the highest on the left, so 8001 has a 1 at both ends.
    QTest::newRow("level 1 word") << block("54=8001") << "level1"
                                  << "1000000000000001";
    QTest::newRow("level 2 word") << block("56=0100") << "level2"
                                  << "0000000100000000";
    QTest::newRow("level 3 word") << block("58=0005") << "level3"
                                  << "0000000000000101";
    // Levels 1 and 2 are fully set here and the result is still Normal: the event lines come from
    // level 3 alone.
    QTest::newRow("level 3 clear: Normal") << block("54=FFFF 56=FFFF") << "events"
                                           << "normal:Normal";
    QTest::newRow("level 3 bits 0 and 2") << block("58=0005") << "events"
                                          << "warning:Battery Over Voltage;|Cell Over Voltage;";
    // C001 sets bits 0, 14 and 15, which must give three lines starting with the lowest bit.
    QTest::newRow("level 3 bits in ascending order")
        << block("58=C001") << "events"
        << "warning:Battery Over Voltage;|Cells ImBalance;|Current Sensor Failure;";

    // Versions: minor byte first, major byte second.
    QTest::newRow("section A") << block("60=0C 61=03") << "sectionA"
                               << "V3.12-A";
    QTest::newRow("section B") << block("62=07 63=02") << "sectionB"
                               << "V2.7-B";
    QTest::newRow("running B") << block("60=0C 61=03 62=07 63=02 64=01") << "running"
                               << "B";
    QTest::newRow("running B firmware") << block("60=0C 61=03 62=07 63=02 64=01") << "firmware"
                                        << "V2.7-B";
    QTest::newRow("running 0 firmware") << block("60=0C 61=03 62=07 63=02 64=00") << "firmware"
                                        << "V3.12-A";
    // Only the value 1 selects section B. Any other value tested, 0 or 2, leads to A, and the
    // firmware text follows the same choice.
    QTest::newRow("running 2 means A") << block("60=0C 61=03 62=07 63=02 64=02") << "running"
                                       << "A";
    QTest::newRow("running 2 firmware") << block("60=0C 61=03 62=07 63=02 64=02") << "firmware"
                                        << "V3.12-A";
    QTest::newRow("threshold table A") << block("90=05 91=01") << "tableA"
                                       << "V1.5";
    // Each version part is a whole unsigned byte printed in decimal: FF is the minor part 255 and
    // 0A the major part 10.
    QTest::newRow("threshold table B") << block("92=FF 93=0A") << "tableB"
                                       << "V10.255";

    // block() reads patch values as hex, so the text is converted first. The 19 characters fill
    // offsets 66 to 84; the 58 at offset 85, a letter X, would show up if one byte too many were
    // read.
    const QString serial = QString::fromLatin1(QByteArray("P03KB282307H0001359").toHex());
    QTest::newRow("serial of 19 characters") << block("66=" + serial + " 85=58") << "serial"
                                             << "P03KB282307H0001359";
    // The bytes are P, 0, 3, NUL, A, B; what follows the NUL must not reach the text.
    QTest::newRow("serial ends at the first NUL") << block("66=503033004142") << "serial"
                                                  << "P03";
    QTest::newRow("fault code 1") << block("94=81") << "fault1"
                                  << "10000001";
    QTest::newRow("fault code 2") << block("95=40") << "fault2"
                                  << "01000000";

    QTest::newRow("cell 1") << block("96=0CE4") << "cell1"
                            << "3300";
    // Cell 128 starts at 96 + 2 * 127 = 350. The FFFF right behind it would reveal a read that is
    // one cell off.
    QTest::newRow("cell 128") << block("350=0CE5 352=FFFF") << "cell128"
                              << "3301";
    // The single-byte sensor values are unsigned, so F6 is 246, whereas the 16-bit temperature
    // extremes above carry a sign.
    QTest::newRow("temperature 1, no sign") << block("352=FFFF 354=F6") << "temp1"
                                            << "246";
    // Sensor 64 sits at 354 + 63 = 417, again with FF bytes behind it.
    QTest::newRow("temperature 64") << block("417=1A 418=FFFF") << "temp64"
                                    << "26";
}

void TestBmsInfo::decode()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // The `::` is needed because the fetched column `field` hides the function of that name.
    QCOMPARE(::field(BmsData::decode(data), field), expected);
}

// `size` is the number of bytes the decoder is told about. A value outside them must read as zero
// or empty text, and a value inside them as all ones.
void TestBmsInfo::shortBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // The block lies in a buffer full of FF bytes: a read past its end would show them.
    QTest::newRow("empty: serial") << 0 << "serial"
                                   << "";
    QTest::newRow("empty: cell extremes") << 0 << "maxCell"
                                          << "0mV (No.0)";
    QTest::newRow("empty: current") << 0 << "current"
                                    << "DisCharging:0.0A";
    QTest::newRow("empty: SOC") << 0 << "socLabel"
                                << "SOC:0.0%";
    QTest::newRow("empty: events") << 0 << "events"
                                   << "normal:Normal";
    QTest::newRow("empty: versions") << 0 << "firmware"
                                     << "V0.0-A";
    // The pack voltage at offsets 46 and 47 lies within 128 bytes and reads FFFF, or 6553.5 V.
    QTest::newRow("one page: pack voltage read") << 128 << "pack"
                                                 << "6553.5V";
    QTest::newRow("one page: cell 1 read") << 128 << "cell1"
                                           << "65535";
    QTest::newRow("one page: cell 128 beyond") << 128 << "cell128"
                                               << "0";
    QTest::newRow("one page: temperatures beyond") << 128 << "temp1"
                                                   << "0";
    // The level 3 word takes offsets 58 and 59, and a size of 59 leaves just the first of them.
    // The one byte present ends up in the low half of the word, so eight ones are expected on the
    // right.
    QTest::newRow("field cut by the end: its bytes present") << 59 << "level3"
                                                             << "0000000011111111";
    QTest::newRow("three pages: last temperature beyond") << 384 << "temp64"
                                                          << "0";
    // Cell 128 ends at offset 351 and so fits into 384 bytes, while sensor 64 at offset 417 does
    // not.
    QTest::newRow("three pages: cell 128 read") << 384 << "cell128"
                                                << "65535";
    QTest::newRow("full block minus one") << 419 << "temp64"
                                          << "255";
}

void TestBmsInfo::shortBlocks()
{
    QFETCH(int, size);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    // fromRawData() wraps this memory without copying it, so the bytes right after `size` really
    // are FF; a copied array would hide a read past the end. The buffer must outlive `data`, and
    // its 16 extra bytes keep FF values behind even a nearly full block.
    const QByteArray guard(BmsData::BlockSize + 16, '\xFF');
    const QByteArray data = QByteArray::fromRawData(guard.constData(), size);
    const BmsData::Values v = BmsData::decode(data);
    QCOMPARE(::field(v, field), expected);
    // The list keeps its full length for any block size, so positions in it can be relied on even
    // when the data is short.
    QCOMPARE(v.texts().size(), BmsData::ValueCount);
}

// Pins the order of the flat value list: 20 summary entries, then 128 cell voltages, then 64
// temperatures, 212 in all. Code that picks entries by index depends on this order.
void TestBmsInfo::valueOrder()
{
    const QString serial = QString::fromLatin1(QByteArray("SN").toHex());
    // The summary fields get values that give different texts, so two swapped entries cannot go
    // unnoticed. For example 0D05 is 3333 mV, 01F4 is 500 tenths of a percent and FFF6 is -10
    // tenths of an ampere.
    const BmsData::Values v = BmsData::decode(numberedBlock(
        "0=0D05 2=0C01 4=07 5=09 6=0020 8=0010 10=02 11=05 40=0100 45=80 46=00FF 48=01F4 52=FFF6 54=0001 "
        "56=0002 58=0004 60=01020304 64=01 66=" +
        serial + " 90=05060708 94=01 95=02"));
    const QStringList texts = v.texts();
    // The literal number is deliberate in effect: it fails if the count constants and the list
    // change together.
    QCOMPARE(texts.size(), 212);
    const QStringList summary{"SN",
                              "50.0%",
                              "25.6V",
                              "25.5V",
                              "Charging:-1.0A",
                              "10000000",
                              "3333mV (No.7)",
                              "3073mV (No.9)",
                              "32\u2103 (No.2)",
                              "16\u2103 (No.5)",
                              "V2.1-A",
                              "V4.3-B",
                              "B",
                              "V6.5",
                              "V8.7",
                              "0000000000000001",
                              "0000000000000010",
                              "0000000000000100",
                              "00000001",
                              "00000010"};
    QCOMPARE(texts.mid(0, 20), summary);
    QCOMPARE(v.summary(), summary);
    QCOMPARE(texts.mid(20, 128), numbersAsText(3001, 128));
    QCOMPARE(texts.mid(148, 64), numbersAsText(101, 64));
}

void TestBmsInfo::pagePayload_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("page");
    QTest::addColumn<QByteArray>("expected");

    // Byte i has the value i + 1, so an extract that starts one byte early or late shows in its
    // contents.
    QByteArray payload;
    for (int i = 0; i < 128; ++i)
        payload.append(char(i + 1));
    // Three header bytes and the two-byte page register come first, which is why the payload
    // begins at byte 5. The same reply serves the rows for pages 1, 3 and 4: the length of the
    // extract follows the requested page, not the page number inside the frame.
    const QByteArray reply = windowReply(1, payload);
    QTest::newRow("page 1: bytes 5..132") << reply << 1 << payload;
    QTest::newRow("page 3") << reply << 3 << payload;
    // Three pages of 128 bytes give 384; the fourth adds the last 36 to reach 420, and the rest of
    // that reply is left out.
    QTest::newRow("page 4: bytes 5..40") << reply << 4 << payload.left(36);
    QTest::newRow("no page 0") << reply << 0 << QByteArray();
    QTest::newRow("no page 5") << reply << 5 << QByteArray();
    // A valid function code with a byte count of 2 instead of 130: a short reply like this holds
    // no page, so the result is empty.
    QTest::newRow("status reply") << QByteArray::fromHex("01030288013D44") << 1 << QByteArray();
    // The copy differs from the accepted reply in its function byte alone.
    QByteArray wrongFunction = reply;
    wrongFunction[1] = 0x04;
    QTest::newRow("not a read reply") << wrongFunction << 1 << QByteArray();
    // 100 of the 135 bytes arrive; a partial page must give nothing rather than a shortened
    // payload.
    QTest::newRow("cut reply") << reply.left(100) << 1 << QByteArray();
}

void TestBmsInfo::pagePayload()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, page);
    QFETCH(QByteArray, expected);
    QCOMPARE(BmsData::pagePayload(reply, page), expected);
}

void TestBmsInfo::infoTable()
{
    // Checks the table as it stands before any block is decoded: captions in columns 0 and 2,
    // values in columns 1 and 3 still empty.
    Page page("KRB");
    QTableWidget& t = page.info;
    QCOMPARE(t.columnCount(), 4);
    QCOMPARE(t.rowCount(), 18);
    QStringList header;
    for (int c = 0; c < 4; ++c)
        header << t.horizontalHeaderItem(c)->text();
    QCOMPARE(header, (QStringList{"Items", "Value", "Items", "Value"}));
    QCOMPARE(t.horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QVERIFY(t.horizontalHeader()->stretchLastSection());
    QVERIFY(t.verticalHeader()->isHidden());
    QVERIFY(t.showGrid());
    QCOMPARE(t.frameShape(), QFrame::NoFrame);
    QCOMPARE(t.editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(t.horizontalHeader()->styleSheet(), QStringLiteral("QHeaderView::section{background:skyblue;}"));
    QCOMPARE(t.styleSheet(), QStringLiteral("selection-background-color:lightblue;"));

    // Separators above the grid and above the legend.
    QCOMPARE(t.rowSpan(10, 0), 2);
    QCOMPARE(t.columnSpan(10, 0), 4);
    QCOMPARE(t.rowSpan(16, 0), 1);
    QCOMPARE(t.columnSpan(16, 0), 4);
    // A span of 1 in row 12 shows that the separator above does not reach into the fault grid.
    QCOMPARE(t.columnSpan(12, 0), 1);

    QCOMPARE(text(&t, 0, 0), QStringLiteral("Battery SN"));
    QCOMPARE(text(&t, 9, 0), QStringLiteral("Lowest Temp(Cells)"));
    QCOMPARE(text(&t, 4, 2), QStringLiteral("Threshold table B"));
    QCOMPARE(text(&t, 7, 2), QStringLiteral("Warning level 3"));
    QCOMPARE(text(&t, 9, 2), QStringLiteral("Fault code 2"));
    QCOMPARE(text(&t, 0, 1), QString());

    // The fault grid: bit i at row 12 + i / 4, column i mod 4, all green to start with.
    QCOMPARE(text(&t, 12, 0), QStringLiteral("Battery OverVoltage"));
    QCOMPARE(text(&t, 12, 2), QStringLiteral("Cells OverVoltage"));
    // Row 13, column 2 is bit 4 + 2 = 6; the captions below at 15,1 and 15,3 are bits 13 and 15.
    QCOMPARE(text(&t, 13, 2), QStringLiteral("DisC High Temp(Cells)"));
    QCOMPARE(text(&t, 15, 1), QStringLiteral("Short Circuit Alarm"));
    QCOMPARE(text(&t, 15, 3), QStringLiteral("I-Sensor Failure"));
    for (int bit = 0; bit < 16; ++bit) {
        const QTableWidgetItem* item = t.item(12 + bit / 4, bit % 4);
        QCOMPARE(rgb(item->background().color()), QStringLiteral("0,170,0"));
        QCOMPARE(rgb(item->foreground().color()), QStringLiteral("255,255,255"));
        QCOMPARE(item->textAlignment(), int(Qt::AlignCenter));
        QCOMPARE(item->font().family(), QStringLiteral("Arial"));
        QCOMPARE(item->font().pointSize(), 14);
        // 75 is bold on the weight scale from 0 to 99.
        QCOMPARE(item->font().weight(), 75);
    }

    // Legend.
    QCOMPARE(text(&t, 17, 0), QStringLiteral("Normal"));
    QCOMPARE(text(&t, 17, 2), QStringLiteral("Warning"));
    QCOMPARE(background(&t, 17, 1), QStringLiteral("0,170,0"));
    QCOMPARE(background(&t, 17, 3), QStringLiteral("190,0,0"));
    // The legend's caption cells stay unpainted; the colour samples are in the columns beside
    // them.
    QCOMPARE(background(&t, 17, 0), QString());
    QCOMPARE(t.item(17, 3)->textAlignment(), int(Qt::AlignCenter));
}

// Describes each layout as plain data. All of them share one grid of 31 rows and 17 columns: a
// module column and eight pairs of number and value. Cells come first, then a header row, then the
// sensors, so `headerRow` divides the two kinds of "No.n" captions.
void TestBmsInfo::cellLayout_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("headerRow");
    QTest::addColumn<QStringList>("header");       // captions of the header row, columns 0..16
    QTest::addColumn<QStringList>("spans");        // "row,column:rows" of column 0
    QTest::addColumn<QStringList>("captions");     // "row,column=text"
    QTest::addColumn<QList<int>>("cellNumbers");   // numbers above the header row
    QTest::addColumn<QList<int>>("sensorNumbers"); // numbers below it
    QTest::addColumn<int>("lastRow");              // last row that holds anything

    QStringList eightPairs{"Module"};
    for (int j = 0; j < 8; ++j)
        eightPairs << "Cell No."
                   << "Temp.-\u2103";
    // Module plus six pairs are 13 captions. The four empty strings bring the list to 17 columns
    // and also state that those header cells must not be coloured.
    QStringList sixPairs = eightPairs.mid(0, 13);
    sixPairs << ""
             << ""
             << ""
             << "";
    QStringList lowVoltage = eightPairs;
    lowVoltage[0] = "Item";

    // 160 cells at eight per row fill rows 0 to 19, four rows for each module. The header is row
    // 20, and 60 sensors at six per row take rows 21 to 30, two for each module.
    QTest::newRow("KRA: five modules of 32 cells, 12 sensors")
        << "KRA" << 20 << sixPairs << QStringList{"0,0:4",  "4,0:4",  "8,0:4",  "12,0:4", "16,0:4", "21,0:2",
                                                  "23,0:2", "25,0:2", "27,0:2", "29,0:2", "20,0:1"}
        << QStringList{"0,0=Module 1", "16,0=Module 5", "21,0=Module 1", "29,0=Module 5", "0,1=No.1",
                       "19,15=No.160", "30,11=No.60",   "21,13=",        "0,2="}
        << range(1, 160) << range(1, 60) << 30;
    // Sixteen cells need two rows, so the header is row 2 and a single sensor row follows. The
    // first column names the quantity instead of a module.
    for (const QString type : {"PNA", "PNB", "PNC"})
        QTest::newRow(qPrintable(type + ": one module of 16 cells, 8 sensors"))
            << type << 2 << lowVoltage << QStringList{"0,0:2", "3,0:1"}
            << QStringList{"0,0=Voltage", "3,0=Temperature", "1,15=No.16", "3,1=No.1", "3,15=No.8"}
            << range(1, 16) << range(1, 8) << 3;
    // 128 cells take two rows per module, rows 0 to 15. After the header in row 16 each module has
    // one row of eight sensors, which ends at row 24.
    const QStringList eightSpans{"0,0:2", "2,0:2", "14,0:2", "17,0:1", "24,0:1"};
    const QStringList eightCaptions{"0,0=Module 1", "14,0=Module 8", "17,0=Module 1", "24,0=Module 8",
                                    "15,15=No.128", "24,15=No.64",   "24,16="};
    // The empty type and PA are expected to get the same layout as KRB and KRC.
    for (const QString type : {"KRB", "KRC", "", "PA"})
        QTest::newRow(qPrintable("'" + type + "': eight modules of 16 cells, 8 sensors"))
            << type << 16 << eightPairs << eightSpans << eightCaptions << range(1, 128) << range(1, 64) << 24;
}

void TestBmsInfo::cellLayout()
{
    QFETCH(QString, type);
    QFETCH(int, headerRow);
    QFETCH(QStringList, header);
    QFETCH(QStringList, spans);
    QFETCH(QStringList, captions);
    QFETCH(QList<int>, cellNumbers);
    QFETCH(QList<int>, sensorNumbers);
    QFETCH(int, lastRow);

    // The page has set up its table for `type` in its constructor, so everything below reads the
    // finished layout.
    Page page(type);
    QTableWidget& t = page.cells;
    QCOMPARE(t.rowCount(), 31);
    QCOMPARE(t.columnCount(), 17);
    QStringList columns;
    for (int c = 0; c < 17; ++c)
        columns << t.horizontalHeaderItem(c)->text();
    QCOMPARE(columns.mid(0, 3), (QStringList{"Module", "Cell No.", "V-mV"}));
    QCOMPARE(columns.mid(15, 2), (QStringList{"Cell No.", "V-mV"}));

    QStringList headerCaptions;
    // Captions and colour are checked together: a header cell with text must be sky blue, one
    // without text must have no brush.
    for (int c = 0; c < 17; ++c) {
        headerCaptions << text(&t, headerRow, c);
        QCOMPARE(background(&t, headerRow, c), header.at(c).isEmpty() ? QString() : kSkyBlue);
    }
    QCOMPARE(headerCaptions, header);

    for (const QString& span : spans) {
        // "16,0:4" means row 16, column 0, four rows. The column part is not read, because the
        // spans are in column 0.
        const int row = span.section(',', 0, 0).toInt();
        const int rows = span.section(':', 1).toInt();
        QCOMPARE(t.rowSpan(row, 0), rows);
        QCOMPARE(t.columnSpan(row, 0), 1);
    }
    for (const QString& caption : captions) {
        const int row = caption.section(',', 0, 0).toInt();
        // "19,15=No.160" splits into row 19, column 15 and the text. An entry that ends in "="
        // asks for an empty cell.
        const int column = caption.section(',', 1).section('=', 0, 0).toInt();
        QCOMPARE(text(&t, row, column), caption.section('=', 1));
    }

    // Compares whole lists, so a missing, repeated or misplaced number fails even where no single
    // caption is listed in the row.
    QCOMPARE(numbers(&t, 0, headerRow - 1), cellNumbers);
    QCOMPARE(numbers(&t, headerRow + 1, 30), sensorNumbers);
    // Only header cells are coloured; nothing below the layout.
    for (int row = 0; row < 31; ++row) {
        // Below the last used row there must be no item at all, which is stricter than empty text.
        // For PNA this covers rows 4 to 30.
        for (int c = 0; c < 17; ++c) {
            if (row > lastRow)
                QVERIFY2(!t.item(row, c), qPrintable(QStringLiteral("%1,%2").arg(row).arg(c)));
            else if (row != headerRow)
                QCOMPARE(background(&t, row, c), QString());
        }
    }
}

// Switching from the layout with the larger spans to a smaller one is the hard direction: leftover
// spans would hide cells of the new layout, and leftover values would sit beside the wrong
// captions.
void TestBmsInfo::relayoutClearsValuesAndSpans()
{
    Page page("KRA");
    page.decode(numberedBlock());
    QCOMPARE(text(&page.cells, 0, 2), QStringLiteral("3001"));

    page.bmsInfo->setBatteryType("KRB");
    // The type is changed first, since the layout is drawn for whatever type is set at that
    // moment.
    page.bmsInfo->layoutCellTable();
    QCOMPARE(text(&page.cells, 0, 2), QString());
    QCOMPARE(page.cells.rowSpan(0, 0), 2);
    QCOMPARE(page.cells.rowSpan(4, 0), 2);  // the KRA span of rows 4..7 is gone
    QCOMPARE(page.cells.rowSpan(21, 0), 1); // so is its sensor span
    // With eight modules the sensor rows start at 17, so row 21 belongs to module 5; before the
    // switch it was the first sensor row of module 1.
    QCOMPARE(text(&page.cells, 21, 0), "Module 5");
    // Row 26 held sensors in the old layout and lies past the last row, 24, of the new one.
    QCOMPARE(text(&page.cells, 26, 1), QString());
    QCOMPARE(page.cells.rowCount(), 31);

    // Setting the table up again keeps the layout of the current type.
    page.bmsInfo->setupCellTable();
    QCOMPARE(text(&page.cells, 16, 0), QStringLiteral("Module"));
}

void TestBmsInfo::decodeWritesWidgets()
{
    Page page("KRB");
    const QString serial = QString::fromLatin1(QByteArray("P03KB282307H0001359").toHex());
    // One block sets all summary fields, so a label wired to the wrong value shows. Level 1 has
    // bits set while level 3 is zero, which keeps the event box at Normal and the grid green.
    page.decode(numberedBlock("0=0CF8 2=0C9A 4=1F 5=03 6=001E 8=FFFE 10=07 11=02 40=0C34 45=03 46=0C32 "
                              "48=0219 52=FF38 54=4004 58=0000 60=06 61=02 62=07 63=02 64=01 66=" +
                              serial + " 90=03 91=02 92=02 93=02 95=80"));

    QCOMPARE(page.cellMax.text(), QStringLiteral("3320mV (No.31)"));
    QCOMPARE(page.cellMin.text(), QStringLiteral("3226mV (No.3)"));
    QCOMPARE(page.tempMax.text(), QStringLiteral("30\u2103 (No.7)"));
    QCOMPARE(page.tempMin.text(), QStringLiteral("-2\u2103 (No.2)"));
    QCOMPARE(page.batteryVoltage.text(), QStringLiteral("312.4V"));
    QCOMPARE(page.packVoltage.text(), QStringLiteral("312.2V"));
    QCOMPARE(page.soc.text(), QStringLiteral("SOC:53.7%"));
    // 0x0219 is 537 tenths: the label shows 53.7%, the slider takes the whole percent.
    QCOMPARE(page.slider.value(), 53);
    QCOMPARE(page.current.text(), QStringLiteral("Charging:-20.0A"));
    QCOMPARE(page.firmware.text(), QStringLiteral("V2.7-B"));
    QCOMPARE(page.serial.text(), QStringLiteral("P03KB282307H0001359"));
    QCOMPARE(page.tableA.text(), QStringLiteral("V2.3"));
    QCOMPARE(page.tableB.text(), QStringLiteral("V2.2"));
    QCOMPARE(page.eventLines(), QStringList{"Normal"});
    QCOMPARE(page.events.styleSheet(), QStringLiteral("color:green;"));

    // The information table: entries 0..9 in column 1, 10..19 in column 3.
    QStringList left, right;
    // The table shows the 20 summary entries in list order, ten down the left value column and ten
    // down the right.
    for (int row = 0; row < 10; ++row) {
        left << text(&page.info, row, 1);
        right << text(&page.info, row, 3);
    }
    QCOMPARE(left,
             (QStringList{"P03KB282307H0001359", "53.7%", "312.4V", "312.2V", "Charging:-20.0A", "00000011",
                          "3320mV (No.31)", "3226mV (No.3)", "30\u2103 (No.7)", "-2\u2103 (No.2)"}));
    QCOMPARE(right, (QStringList{"V2.6-A", "V2.7-B", "B", "V2.3", "V2.2", "0100000000000100",
                                 "0000000000000000", "0000000000000000", "00000000", "10000000"}));
    // Level 1 and 2 warnings do not paint the grid.
    QCOMPARE(page.redCells(), QStringList());
}

// A row of the table is written as "row=v1|v2|..", matching the value columns joined with "|".
// Empty cells leave bare separators, so seven of them stand for eight empty values.
void TestBmsInfo::decodeFillsCellsByLayout_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("rows"); // "row=v1|v2|.." for the value columns 2, 4, ..

    // Row 15 holds cells 121 to 128. Row 16 is the header, whose value columns carry captions and
    // must survive the decode; row 25 lies below the layout and must stay empty.
    QTest::newRow("KRB: cells 1..128, sensors 1..64")
        << "KRB"
        << QStringList{"0=" + numbersAsText(3001, 8).join('|'),
                       "15=" + numbersAsText(3121, 8).join('|'),
                       "16=Temp.-\u2103|Temp.-\u2103|Temp.-\u2103|Temp.-\u2103|Temp.-\u2103|Temp.-\u2103|"
                       "Temp.-\u2103|Temp.-\u2103",
                       "17=" + numbersAsText(101, 8).join('|'),
                       "24=" + numbersAsText(157, 8).join('|'),
                       "25=|||||||"};
    // The block still carries 128 cells and 64 sensors; the small layout shows the first 16 and
    // the first 8 of them and must not spill into row 4.
    QTest::newRow("PNB: cells 1..16, sensors 1..8")
        << "PNB"
        << QStringList{"0=" + numbersAsText(3001, 8).join('|'), "1=" + numbersAsText(3009, 8).join('|'),
                       "3=" + numbersAsText(101, 8).join('|'), "4=|||||||"};
    // One block has 128 voltages, so cells 129 to 160 in rows 16 to 19 stay empty until a second
    // block arrives. Sensor rows have six values, hence the two empty entries at their end.
    QTest::newRow("KRA first block: cells 1..128, sensors 1..60, rows 16..19 left")
        << "KRA"
        << QStringList{"0=" + numbersAsText(3001, 8).join('|'),
                       "15=" + numbersAsText(3121, 8).join('|'),
                       "16=|||||||",
                       "19=|||||||",
                       "21=" + numbersAsText(101, 6).join('|') + "||",
                       "30=" + numbersAsText(155, 6).join('|') + "||"};
}

void TestBmsInfo::decodeFillsCellsByLayout()
{
    QFETCH(QString, type);
    QFETCH(QStringList, rows);
    Page page(type);
    page.decode(numberedBlock());
    // The text before the first "=" is the row, everything after it the expected joined values.
    for (const QString& row : rows) {
        const int r = row.section('=', 0, 0).toInt();
        QCOMPARE(valueRow(&page.cells, r).join('|'), row.section('=', 1));
    }
}

// The five-module layout has 160 cells, more than one block holds, so it is filled by two decodes.
// The test checks that the second one adds rows 16 to 19 without touching the voltages from the
// first.
void TestBmsInfo::fiveModuleSecondBlock()
{
    Page page("KRA");
    page.decode(numberedBlock("48=0100"));
    // The number captions of these rows come from the layout, so they are present before their
    // voltages are.
    QCOMPARE(text(&page.cells, 16, 1), QStringLiteral("No.129"));

    // The second block: its cells 1..32 are cells 129..160; nothing else of the table changes.
    QByteArray second = numberedBlock("48=0200");
    // Gives the second block voltages from 4096 (0x1000) upwards, which cannot be mistaken for the
    // 3001 to 3128 of the first.
    for (int i = 0; i < 128; ++i) {
        second[96 + 2 * i] = char(0x10);
        second[97 + 2 * i] = char(i);
    }
    page.decode(second, 1);
    QCOMPARE(valueRow(&page.cells, 16), numbersAsText(4096, 8));
    // Row 19 is the fourth row of the second block's cells, so it starts at index 24 with 4120.
    QCOMPARE(valueRow(&page.cells, 19), numbersAsText(4096 + 24, 8));
    // Row 0 would show 4096 here if the second block were written from the top of the table.
    QCOMPARE(valueRow(&page.cells, 0), numbersAsText(3001, 8));
    QCOMPARE(valueRow(&page.cells, 21, 6), numbersAsText(101, 6));
    QCOMPARE(text(&page.cells, 16, 1), QStringLiteral("No.129"));
    // Labels and the information table come from the second block.
    QCOMPARE(page.soc.text(), QStringLiteral("SOC:51.2%"));
    // 0x0200 is 512 tenths; the first block's 0x0100 would still read 25.6%.
    QCOMPARE(text(&page.info, 1, 1), QStringLiteral("51.2%"));
}

// Decodes three blocks in a row on one page, because the two displays treat history differently:
// the event box shows the latest block alone, while red cells in the grid remain from earlier
// ones.
void TestBmsInfo::eventsAndFaultGrid()
{
    Page page("KRB");
    page.decode(block("58=0005"));
    QCOMPARE(page.eventLines(), (QStringList{"Battery Over Voltage;", "Cell Over Voltage;"}));
    QCOMPARE(page.events.styleSheet(), QStringLiteral("color:red;"));
    QCOMPARE(page.redCells(), (QStringList{"12,0", "12,2"}));
    // Bit 1 was not set, so its cell between the two red ones keeps the green of the empty table.
    QCOMPARE(background(&page.info, 12, 1), QStringLiteral("0,170,0"));

    // 8100 sets bits 8 and 15, which are the cells 14,0 and 15,3.
    page.decode(block("58=8100"));
    QCOMPARE(page.eventLines(),
             (QStringList{"High Temperature Charging (Cells);", "Current Sensor Failure;"}));
    // The first two cells are still red although their bits are now clear.
    QCOMPARE(page.redCells(), (QStringList{"12,0", "12,2", "14,0", "15,3"}));

    // An all-clear word shows Normal in green and leaves the red cells red.
    page.decode(block("54=FFFF"));
    QCOMPARE(page.eventLines(), QStringList{"Normal"});
    QCOMPARE(page.events.styleSheet(), QStringLiteral("color:green;"));
    QCOMPARE(page.redCells(), (QStringList{"12,0", "12,2", "14,0", "15,3"}));
    QCOMPARE(text(&page.info, 12, 0), QStringLiteral("Battery OverVoltage"));
}

// The pages need a running application object before the first window is built, and this macro's
// main() creates it ahead of the tests.
QTEST_MAIN(TestBmsInfo)
#include "tst_bmsinfo.moc"
