// Decoders of the live status, system information and configuration, on literal bytes.

#include <QtTest>

#include <QTextBlock>
#include <QTextEdit>

#include "core/protocol/crc16.h"
#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "core/status/overview.h"
#include "core/status/systeminfo.h"
#include "core/status/warningtexts.h"
#include "gui/views/systemview.h"

namespace {

// Numbering starts at 1, so bmsEntries(3) gives BMS1, BMS2, BMS3 and a count of 0 gives an empty
// list. The rows for 70 BMS use it to spell out 64 entries for one list and 70 for the other.
QStringList bmsEntries(int count)
{
    QStringList entries;
    for (int i = 1; i <= count; ++i)
        entries << QStringLiteral("BMS%1").arg(i);
    return entries;
}

// An 81-byte main-information block: header, serial number, then `patch` written at `offset`.
QByteArray infoBlock(const QByteArray& serial, int offset = 0, const QByteArray& patch = QByteArray())
{
    // Three header bytes and 78 zero bytes make the 81 bytes that systemInfo() checks for.
    // Whatever a row does not set therefore reads as zero.
    QByteArray info = QByteArray::fromHex("0103CC") + QByteArray(78, '\0');
    // Replaces as many bytes as the serial has, so the block keeps its length and later offsets
    // stay valid. A serial of 19 characters fills bytes 3 to 21.
    info.replace(3, serial.size(), serial);
    // Written after the serial, so a patch that overlaps it wins. An empty patch leaves the block
    // alone. A patch running past byte 80 would lengthen the block, which the size check in
    // systemInfo() would report.
    if (!patch.isEmpty())
        info.replace(offset, patch.size(), patch);
    return info;
}

// Sets live registers given as "0504=FFF6 0510=1388" in a main-information block.
QByteArray withRegisters(QByteArray info, const QString& registers)
{
    // An empty string yields no items and the block comes back unchanged, which is how overview
    // rows without registers get live values of zero.
    for (const QString& item : registers.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int address = item.section(QLatin1Char('='), 0, 0).toInt(nullptr, 16);
        const int value = item.section(QLatin1Char('='), 1, 1).toInt(nullptr, 16);
        // Live registers start at byte 41 and take two bytes each: 0504 lands at 41 + 2 * 4 = 49
        // and 0510 at 41 + 2 * 16 = 73. An address has to lie between 0500 and 0513 to stay inside
        // the 81 bytes. The bytes that the system information rows patch, 27 to 39, all lie below
        // 41, so the two kinds of data do not overlap.
        const int at = 41 + 2 * (address - 0x0500);
        // Registers carry the high byte first: for 0504=FFF6, byte 49 becomes FF and byte 50
        // becomes F6.
        info[at] = char(value >> 8);
        info[at + 1] = char(value & 0xFF);
    }
    return info;
}

// Completes a frame given without its checksum. The frame is taken by value, so the caller's bytes
// stay as they were.
QByteArray withCrc(QByteArray frame)
{
    // Has to be computed before anything is appended, because the checksum covers only the bytes
    // in front of it.
    const quint16 crc = Crc16::calculate(frame);
    // The checksum goes low byte first, the opposite of the register values, as Modbus RTU frames
    // have it.
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// Lets a data row name the one decoded value it checks, so a single test function serves all the
// rows. The map is built anew on each call and turns the nibble flag into "yes" or "no" so that it
// compares as text like the rest.
QString field(const SystemInfo::Fields& f, const QString& name)
{
    const QMap<QString, QString> fields{
        {"serial", f.serial},
        {"bmu", f.bmuVersion},
        {"bms", f.bmsVersion},
        {"inverter", f.inverterName},
        {"nibbles", f.moduleNibbles ? "yes" : "no"},
        {"bmsCount", f.bmsCount},
        {"moduleCount", f.moduleCount},
        {"batteryType", f.batteryType},
        {"grid", f.grid},
        {"phase", f.phase},
    };
    // A misspelt field name in a row gives this text, which no row expects, so the row fails
    // instead of comparing an empty string.
    return fields.value(name, QStringLiteral("?unknown field"));
}

// The same lookup for the overview values; the type of the first argument selects the overload.
// Values that are not plain text are converted here: the gauge number to decimal, the status word
// to hex without a prefix, and lists to one string joined by commas.
QString field(const Overview::Values& v, const QString& name)
{
    // "current" joins amount and direction with a blank, so one row checks both. "extraTemp" reads
    // "hidden" when the show flag is off, whatever text the decoder left in the value. An empty
    // list becomes an empty string, which the row for 0 BMS relies on.
    const QMap<QString, QString> fields{
        {"soc", v.socText},
        {"gauge", QString::number(v.soc)},
        {"maxCell", v.maxCellVoltage},
        {"minCell", v.minCellVoltage},
        {"current", v.currentText + QLatin1Char(' ') + v.direction},
        {"battery", v.batteryVoltage},
        {"maxTemp", v.maxCellTemp},
        {"minTemp", v.minCellTemp},
        {"extraTemp", v.showExtraTemp ? v.extraTemp : QStringLiteral("hidden")},
        {"table", v.tableVersion},
        {"output", v.outputVoltage},
        {"power", v.power},
        {"status", QString::number(v.statusWord, 16)},
        {"history", v.historySources.join(QLatin1Char(','))},
        {"bmsList", v.bmsList.join(QLatin1Char(','))},
    };
    return fields.value(name, QStringLiteral("?unknown field"));
}

const QStringList kHighVoltageInverters{"Fronius HV", "GOODWE HV", "KOSTAL HV",   "SMA SBS3.7/5.0/6.0 HV",
                                        "Sungrow HV", "Kaco HV",   "Ingeteam HV", "SMA SBS2.5 HV"};
// Positions count from 0 in this list as well, so index 7 is Sungrow LV here but SMA SBS2.5 HV in
// the high-voltage list. An index has a meaning only together with the family of the serial
// number.
const QStringList kLowVoltageInverters{"GOODWE LV",    "Selectronic LV", "SMA LV",
                                       "Victron LV",   "SUNTECH LV",     "Studer LV",
                                       "SolarEdge LV", "Sungrow LV",     "Schneider LV"};

// Paragraphs of a text box with the colour of their text ("" when a paragraph mixes colours).
QList<QPair<QString, QString>> paragraphs(QTextEdit* box)
{
    // The result has one pair per text block, including blocks without text, so a stray empty
    // paragraph shows up in a comparison of the whole list.
    QList<QPair<QString, QString>> result;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        // Starts empty for each block. A block without text has no fragments, so its colour stays
        // the empty string.
        QString colour;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString name = it.fragment().charFormat().foreground().color().name();
            // The first fragment sets the colour and equal ones keep it. A fragment of another
            // colour turns it into "mixed", and since no colour name equals that word, later
            // fragments cannot turn it back.
            colour = colour.isEmpty() || colour == name ? name : QStringLiteral("mixed");
        }
        result.append({block.text(), colour});
    }
    return result;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills a
// table, and the slot of the same name without the ending then runs once per row, reading the
// columns by name with QFETCH. The names of a pair and of its columns must therefore match
// exactly.
class TestStatus : public QObject
{
    Q_OBJECT

private slots:
    void systemInfo_data();
    void systemInfo();
    void setupLists_data();
    void setupLists();
    void configuration_data();
    void configuration();
    void setupRequest_data();
    void setupRequest();
    void refusedSetup_data();
    void refusedSetup();
    void overview_data();
    void overview();
    void warningWords_data();
    void warningWords();
    void bmuStatusBox_data();
    void bmuStatusBox();
};

// A row patches one part of an otherwise zero block and names one field to look at. The offsets
// used are 27 to 34 for versions and sections, 35 for the inverter, 36 for the counts, 37 for the
// battery type, 38 for the grid and 39 for the phase.
void TestStatus::systemInfo_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // The start of the serial selects the family: P03 is treated as high voltage, P02 as low
    // voltage. The same patch can give different texts with hv and lv.
    const QByteArray hv("P03KA512311H0004217");
    const QByteArray lv("P02PB482305S0002764");
    QTest::newRow("serial of 19 characters") << infoBlock(hv) << "serial"
                                             << "P03KA512311H0004217";
    // The length 9 is passed explicitly, because a QByteArray made from a plain literal would end
    // at the NUL and the characters XYZ after it would not reach the block.
    QTest::newRow("serial ends at the first NUL") << infoBlock(QByteArray("P03AB\0XYZ", 9)) << "serial"
                                                  << "P03AB";
    // The serial takes 19 bytes from byte 3, so the Z lands in byte 22. With registers of two
    // bytes from byte 3 on, that is the low byte of 0x0009.
    QTest::newRow("low byte of 0x0009 is not part of the serial") << infoBlock(hv + "Z") << "serial"
                                                                  << "P03KA512311H0004217";

    // Firmware versions by running section: bytes 27..34.
    const QByteArray versions = QByteArray::fromHex("030A030B01020100");
    // The eight bytes are the BMU version of section A (03 0A), that of section B (03 0B), the BMS
    // version (01 02), then the running section of the BMU (01) and of the BMS (00). A section
    // byte of 1 picks B, hence 3.11 and not 3.10.
    QTest::newRow("BMU runs B") << infoBlock(hv, 27, versions) << "bmu"
                                << "V3.11-B";
    QTest::newRow("BMS runs A") << infoBlock(hv, 27, versions) << "bms"
                                << "V1.2-A";
    // Only the two section bytes are swapped against the rows above, so the BMU version moves to
    // the first pair, 3.10, while the BMS version stays 1.2 and changes just its letter.
    QTest::newRow("BMU runs A") << infoBlock(hv, 27, QByteArray::fromHex("030A030B01020001")) << "bmu"
                                << "V3.10-A";
    QTest::newRow("BMS runs B") << infoBlock(hv, 27, QByteArray::fromHex("030A030B01020001")) << "bms"
                                << "V1.2-B";
    QTest::newRow("section byte 2 means A")
        << infoBlock(hv, 27, QByteArray::fromHex("030A030B01020202")) << "bmu"
        << "V3.10-A";
    // FF and 64 are printed as the decimal numbers 255 and 100, without a sign.
    QTest::newRow("versions in decimal")
        << infoBlock(hv, 27, QByteArray::fromHex("0000FF6400000100")) << "bmu"
        << "V255.100-B";

    // Module counts: high voltage packs two nibbles, low voltage counts in decimal.
    QTest::newRow("P03 0x25 BMS") << infoBlock(hv, 36, "\x25") << "bmsCount"
                                  << "2";
    // 0x25 splits into the high nibble 2 for the BMS count and the low nibble 5 for the modules.
    QTest::newRow("P03 0x25 modules") << infoBlock(hv, 36, "\x25") << "moduleCount"
                                      << "5";
    QTest::newRow("P03 counts shown") << infoBlock(hv, 36, "\x25") << "nibbles"
                                      << "yes";
    // A nibble is shown as one lower-case hex digit, so 0xAF gives "a" and "f" and not 10 and 15.
    QTest::newRow("P03 0xAF BMS") << infoBlock(hv, 36, "\xAF") << "bmsCount"
                                  << "a";
    QTest::newRow("P03 0xAF modules") << infoBlock(hv, 36, "\xAF") << "moduleCount"
                                      << "f";
    // The same byte as in the P03 rows, read whole: 2 * 16 + 5 = 37.
    QTest::newRow("P02 0x25") << infoBlock(lv, 36, "\x25") << "bmsCount"
                              << "37";
    QTest::newRow("P02 module caption hidden") << infoBlock(lv, 36, "\x25") << "nibbles"
                                               << "no";
    // The byte has to be read unsigned; as a signed char, 0xFF would come out as -1.
    QTest::newRow("P011 0xFF") << infoBlock("P011PA502209S000391", 36, "\xFF") << "bmsCount"
                               << "255";
    // The family check distinguishes case, so this serial gets the whole-byte count, 37, and not
    // the two nibbles.
    QTest::newRow("p03 in lower case is not high voltage") << infoBlock("p03", 36, "\x25") << "bmsCount"
                                                           << "37";

    // Battery type by family.
    QTest::newRow("P03 type 0") << infoBlock(hv, 37, QByteArray(1, 0)) << "batteryType"
                                << "KRC";
    QTest::newRow("P03 type 1") << infoBlock(hv, 37, "\x01") << "batteryType"
                                << "KRB";
    QTest::newRow("P03 type 2") << infoBlock(hv, 37, "\x02") << "batteryType"
                                << "KRA";
    // Type codes beyond the list are not refused here: 7 gives the same name as 2, the last of the
    // three.
    QTest::newRow("P03 type 7") << infoBlock(hv, 37, "\x07") << "batteryType"
                                << "KRA";
    // QByteArray(1, 0) is one zero byte. A literal holding only a NUL would convert to an empty
    // array, and infoBlock() would then apply no patch.
    QTest::newRow("P02 type 0") << infoBlock(lv, 37, QByteArray(1, 0)) << "batteryType"
                                << "PNB";
    QTest::newRow("P02 type 1") << infoBlock(lv, 37, "\x01") << "batteryType"
                                << "PNC";
    QTest::newRow("P02 type 255") << infoBlock(lv, 37, "\xFF") << "batteryType"
                                  << "PNA";
    // A serial of neither family still gets a name, taken from the same three as P02.
    QTest::newRow("unknown serial type 1") << infoBlock("X99", 37, "\x01") << "batteryType"
                                           << "PNC";

    // Grid and phase.
    QTest::newRow("grid 0") << infoBlock(hv, 38, QByteArray(1, 0)) << "grid"
                            << "OFF GRID";
    QTest::newRow("grid 1") << infoBlock(hv, 38, "\x01") << "grid"
                            << "ON GRID";
    QTest::newRow("grid 2") << infoBlock(hv, 38, "\x02") << "grid"
                            << "BACK UP";
    // As with the battery type, a code above 2 falls to the last text.
    QTest::newRow("grid 7") << infoBlock(hv, 38, "\x07") << "grid"
                            << "BACK UP";
    QTest::newRow("phase 0") << infoBlock(hv, 39, QByteArray(1, 0)) << "phase"
                             << "Single";
    QTest::newRow("phase 1") << infoBlock(hv, 39, "\x01") << "phase"
                             << "Three";
    // Only 0 means a single phase; the other values tested, 1 and 2, both read as three.
    QTest::newRow("phase 2") << infoBlock(hv, 39, "\x02") << "phase"
                             << "Three";

    // Inverter codes.
    QTest::newRow("inverter 0") << infoBlock(hv, 35, QByteArray(1, 0)) << "inverter"
                                << "Fronius HV";
    QTest::newRow("inverter 2") << infoBlock(lv, 35, "\x02") << "inverter"
                                << "GOODWE LV";
    QTest::newRow("inverter 5") << infoBlock(hv, 35, "\x05") << "inverter"
                                << "SMA SBS3.7/5.0/6.0 HV";
    QTest::newRow("inverter 14") << infoBlock(lv, 35, "\x0E") << "inverter"
                                 << "Sungrow LV";
    QTest::newRow("inverter 15") << infoBlock(lv, 35, "\x0F") << "inverter"
                                 << "Schneider LV";
    QTest::newRow("inverter 16") << infoBlock(hv, 35, "\x10") << "inverter"
                                 << "SMA SBS2.5 HV";
    // decode() names any code tested from 16 up as this inverter. decodeConfiguration() is
    // stricter and turns code 17 down, see configuration_data().
    QTest::newRow("inverter 17") << infoBlock(lv, 35, "\x11") << "inverter"
                                 << "SMA SBS2.5 HV";
    QTest::newRow("inverter 255") << infoBlock(lv, 35, "\xFF") << "inverter"
                                  << "SMA SBS2.5 HV";
}

// Decodes the whole block but compares one field, so a failing row points at one value.
void TestStatus::systemInfo()
{
    QFETCH(QByteArray, info);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // Guards the rows themselves: a patch with a wrong offset or length that stretched the block
    // would otherwise test a layout the decoder is not meant for.
    QCOMPARE(info.size(), 81);
    // The local variable fetched above hides the helper of the same name, so the helper is reached
    // through the global scope.
    QCOMPARE(::field(SystemInfo::decode(info), field), expected);
}

// The last column is the battery type to preselect: 1 (KRB) for high voltage, 0 (PNB) for low
// voltage, and -1 for an unknown family, which also has empty lists and no caption.
void TestStatus::setupLists_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("inverters");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("typeIndex");

    const QStringList hvTypes{"KRC", "KRB", "KRA"};
    const QStringList lvTypes{"PNB", "PNC", "PNA"};
    QTest::newRow("P03") << "P03KA512311H0004217" << true << hvTypes << kHighVoltageInverters
                         << "Modules in Serial" << 1;
    QTest::newRow("P02") << "P02PB482305S0002764" << true << lvTypes << kLowVoltageInverters
                         << "Modules Parallels" << 0;
    QTest::newRow("P011") << "P011PA502209S000391" << true << lvTypes << kLowVoltageInverters
                          << "Modules Parallels" << 0;
    // The low-voltage family needs all of P011. A serial that shares just its first three
    // characters is unknown.
    QTest::newRow("P01 without the 1") << "P012" << false << QStringList() << QStringList() << "" << -1;
    QTest::newRow("empty serial") << "" << false << QStringList() << QStringList() << "" << -1;
    QTest::newRow("lower case") << "p03" << false << QStringList() << QStringList() << "" << -1;
}

// After comparing the lists, the test sends each inverter from name to code and from code back to
// index. Sungrow LV, for instance, becomes code 14 and then index 7. For an unknown family the
// expected list is empty and that loop does not run.
void TestStatus::setupLists()
{
    QFETCH(QString, serial);
    QFETCH(bool, known);
    QFETCH(QStringList, types);
    QFETCH(QStringList, inverters);
    QFETCH(QString, caption);
    QFETCH(int, typeIndex);
    const SystemInfo::SetupLists lists = SystemInfo::setupLists(serial);
    QCOMPARE(lists.known, known);
    QCOMPARE(lists.batteryTypes, types);
    QCOMPARE(lists.inverters, inverters);
    QCOMPARE(lists.moduleCaption, caption);
    QCOMPARE(lists.batteryTypeIndex, typeIndex);

    // Every inverter of a family list sits at the position its code names.
    for (int i = 0; i < inverters.size(); ++i)
        QCOMPARE(SystemInfo::inverterListIndex(SystemInfo::inverterCode(inverters.at(i))), i);
}

// A valid reply is the header 01 03 06, six data bytes and the checksum. The data bytes are
// inverter code, module count, battery type, grid, phase and a last byte that is 0 in these rows.
// The refused replies carry a correct checksum too, so what gets them refused is their content.
void TestStatus::configuration_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("inverterIndex");
    QTest::addColumn<QString>("inverterName");
    QTest::addColumn<QString>("moduleCount");
    QTest::addColumn<QList<int>>("indexes"); // battery type, grid, phase

    const QString hv = "P03KA512311H0004217";
    const QString lv = "P02PB482305S0002764";
    // Device address, the function code for reading registers, and the number of data bytes that
    // follow.
    const QByteArray head = QByteArray::fromHex("010306");
    // 10 is code 16, at index 7 of the high-voltage list. In the count 25 only the low nibble, 5,
    // is the number of modules. The bytes 01 02 01 are the three indexes.
    QTest::newRow("P03 nibble count, code 16")
        << hv << withCrc(head + QByteArray::fromHex("102501020100")) << true << 7 << "SMA SBS2.5 HV"
        << "5" << QList<int>{1, 2, 1};
    // Index 7 again, but from code 14 and in the low-voltage list. The count 25 is read whole,
    // giving 37.
    QTest::newRow("P02 decimal count, Sungrow LV")
        << lv << withCrc(head + QByteArray::fromHex("0E2500010000")) << true << 7 << "Sungrow LV"
        << "37" << QList<int>{0, 1, 0};
    QTest::newRow("P03 count 0xAF") << hv << withCrc(head + QByteArray::fromHex("09AF00000000")) << true << 4
                                    << "Sungrow HV"
                                    << "f" << QList<int>{0, 0, 0};
    QTest::newRow("low-voltage code, last in its list")
        << lv << withCrc(head + QByteArray::fromHex("0FFF02020100")) << true << 8 << "Schneider LV"
        << "255" << QList<int>{2, 2, 1};
    // The three indexes come back as received, without a check against the list lengths, so a
    // caller must be ready for values such as 9. The inverter is likewise named by its code alone:
    // code 0 is Fronius HV even with a low-voltage serial.
    QTest::newRow("indexes beyond the lists are passed on")
        << lv << withCrc(head + QByteArray::fromHex("000305090400")) << true << 0 << "Fronius HV"
        << "3" << QList<int>{5, 9, 4};
    // With a code above 16 the whole reply is invalid. No part of it is handed on, although the
    // other bytes are the same as in the first row: indexes stay -1 and texts empty.
    QTest::newRow("code 17 changes nothing")
        << hv << withCrc(head + QByteArray::fromHex("112501020100")) << false << -1 << ""
        << "" << QList<int>{-1, -1, -1};
    // A Modbus exception answers with the function code plus 0x80, here 83, and one byte of error
    // code in place of the data.
    QTest::newRow("exception reply") << hv << withCrc(QByteArray::fromHex("018302")) << false << -1 << ""
                                     << "" << QList<int>{-1, -1, -1};
    // The answer to a write repeats the start register and the register count and holds no
    // settings to decode.
    QTest::newRow("write echo") << hv << withCrc(QByteArray::fromHex("011000100003")) << false << -1 << ""
                                << "" << QList<int>{-1, -1, -1};
    // The byte count is 4 and not 6, so the settings would be incomplete.
    QTest::newRow("read of another length")
        << hv << withCrc(QByteArray::fromHex("01030400250102")) << false << -1 << ""
        << "" << QList<int>{-1, -1, -1};
}

void TestStatus::configuration()
{
    QFETCH(QString, serial);
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QFETCH(int, inverterIndex);
    QFETCH(QString, inverterName);
    QFETCH(QString, moduleCount);
    QFETCH(QList<int>, indexes);
    // The reply does not contain the serial, which is needed to tell whether the count byte is a
    // nibble or a whole number.
    const SystemInfo::Configuration config = SystemInfo::decodeConfiguration(reply, serial);
    QCOMPARE(config.valid, valid);
    QCOMPARE(config.inverterIndex, inverterIndex);
    QCOMPARE(config.inverterName, inverterName);
    QCOMPARE(config.moduleCount, moduleCount);
    // The extra parentheses are needed because QCOMPARE is a macro: it would split the braced list
    // at its commas and see too many arguments.
    QCOMPARE((QList<int>{config.batteryTypeIndex, config.gridIndex, config.phaseIndex}), indexes);
}

// The reverse of configuration_data(): names and indexes become the same six bytes, ending in a 0.
// For Sungrow LV, count 3 and indexes 0, 1, 0 that is 0E 03 00 01 00 00.
void TestStatus::setupRequest_data()
{
    QTest::addColumn<QString>("inverter");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QList<int>>("indexes"); // battery type, grid, phase
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("Sungrow LV, 3, 0, 1, 0")
        << "Sungrow LV"
        << "3" << QList<int>{0, 1, 0} << QByteArray::fromHex("0E0300010000");
    // 255 is the largest number that fits into the one count byte, FF.
    QTest::newRow("code 16 and the largest count")
        << "SMA SBS2.5 HV"
        << "255" << QList<int>{2, 2, 1} << QByteArray::fromHex("10FF02020100");
    // A count of 0 is accepted, so zero cannot serve as a sign of missing input.
    QTest::newRow("code 0 and count 0") << "Fronius HV"
                                        << "0" << QList<int>{1, 0, 0} << QByteArray::fromHex("000001000000");
    QTest::newRow("code 15") << "Schneider LV"
                             << "16" << QList<int>{0, 0, 1} << QByteArray::fromHex("0F1000000100");
    // The blanks are ignored, and 37 goes out as 0x25. A high-voltage inverter's count is sent as
    // one plain number here too, not packed into nibbles.
    QTest::newRow("blanks around the count")
        << "Kaco HV"
        << " 37 " << QList<int>{0, 2, 0} << QByteArray::fromHex("0A2500020000");
    QTest::newRow("leading zeros") << "SMA LV"
                                   << "007" << QList<int>{0, 0, 0} << QByteArray::fromHex("060700000000");
}

// Checks the request in two stages: first the six settings bytes, then the finished frame that
// would carry them.
void TestStatus::setupRequest()
{
    QFETCH(QString, inverter);
    QFETCH(QString, count);
    QFETCH(QList<int>, indexes);
    QFETCH(QByteArray, data);

    SystemInfo::SetupInput input;
    input.inverter = inverter;
    input.moduleCount = count;
    // The order in the indexes column is battery type, grid, phase, the same as in the bytes of
    // the request.
    input.batteryTypeIndex = indexes.at(0);
    input.gridIndex = indexes.at(1);
    input.phaseIndex = indexes.at(2);
    const SystemInfo::SetupRequest request = SystemInfo::buildSetupRequest(input);
    // Prints the reported problems on failure, so a wrongly refused input explains itself.
    QVERIFY2(request.ok(), qPrintable(request.problems.join('\n')));
    QCOMPARE(request.settings, data);
    // The expected frame is spelled out in bytes: device 1, function 10 (write several registers),
    // start register 0010, 0003 registers, 06 bytes, then data and checksum. Since it does not use
    // the Registers constant, a changed address there makes this comparison fail.
    QCOMPARE(Frame::writeMultiple(Registers::Settings.address, request.settings),
             withCrc(QByteArray::fromHex("01100010000306") + data));
}

// The texts are compared word for word, so a change of wording in the messages has to be made here
// as well.
void TestStatus::refusedSetup_data()
{
    QTest::addColumn<QString>("inverter");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<QStringList>("problems");

    const QString count = "Modules Parallels: enter a whole number from 0 to 255.";
    const QString inverter =
        "Inverter Type: choose one of the inverters in the list (the list is filled by Refresh).";
    const QString battery =
        "Battery Type: choose one of the types in the list (the list is filled by Refresh).";
    const QString grid = "Grid: choose Off Grid, On Grid or Backup.";
    const QString phase = "Phase: choose Single or Three.";
    // Valid indexes for battery type, grid and phase, so that in the rows using them the count or
    // the inverter is the only thing wrong.
    const QList<int> good{0, 1, 0};
    QTest::newRow("not a number") << "Sungrow LV"
                                  << "abc" << good << QStringList{count};
    QTest::newRow("above 255") << "Sungrow LV"
                               << "256" << good << QStringList{count};
    // Too large for a 32-bit integer. It must give the same message as 256 and not wrap around
    // into the valid range.
    QTest::newRow("far above 255") << "Sungrow LV"
                                   << "99999999999" << good << QStringList{count};
    QTest::newRow("negative") << "Sungrow LV"
                              << "-1" << good << QStringList{count};
    QTest::newRow("empty") << "Sungrow LV"
                           << "" << good << QStringList{count};
    QTest::newRow("fraction") << "Sungrow LV"
                              << "2.5" << good << QStringList{count};
    // Refused although the value 3 would be in range: only digits count as a whole number here.
    QTest::newRow("sign") << "Sungrow LV"
                          << "+3" << good << QStringList{count};
    QTest::newRow("hex") << "Sungrow LV"
                         << "0x10" << good << QStringList{count};
    // An empty name stands for a list not yet filled, which is why the message mentions Refresh.
    QTest::newRow("empty inverter list") << ""
                                         << "3" << good << QStringList{inverter};
    // An index of -1 is what a Qt combo box reports when nothing is selected.
    QTest::newRow("empty battery-type list") << "Sungrow LV"
                                             << "3" << QList<int>{-1, 1, 0} << QStringList{battery};
    QTest::newRow("no grid") << "Sungrow LV"
                             << "3" << QList<int>{0, -1, 0} << QStringList{grid};
    // The phase list has two entries, so 1 is its last valid index and 2 is already refused.
    QTest::newRow("phase beyond the list") << "Sungrow LV"
                                           << "3" << QList<int>{0, 0, 2} << QStringList{phase};
    // All problems are collected instead of stopping at the first, in the order inverter, count,
    // battery type, grid, phase. The comparison fails if that order changes.
    QTest::newRow("everything at once")
        << ""
        << "x" << QList<int>{-1, -1, -1} << QStringList{inverter, count, battery, grid, phase};
}

void TestStatus::refusedSetup()
{
    QFETCH(QString, inverter);
    QFETCH(QString, count);
    QFETCH(QList<int>, indexes);
    QFETCH(QStringList, problems);

    SystemInfo::SetupInput input;
    input.inverter = inverter;
    input.moduleCount = count;
    input.batteryTypeIndex = indexes.at(0);
    input.gridIndex = indexes.at(1);
    input.phaseIndex = indexes.at(2);
    // The caption that the count message starts with. It comes from the input because it differs
    // by family: "Modules in Serial" or "Modules Parallels".
    input.moduleField = "Modules Parallels";
    const SystemInfo::SetupRequest request = SystemInfo::buildSetupRequest(input);
    QCOMPARE(request.problems, problems);
    // A refused request holds no bytes at all, so there is no half-built setting that could be
    // sent.
    QVERIFY(request.settings.isEmpty());
}

// A row gives the serial, the BMS count as text and the registers to set; other live registers are
// zero. It checks one field of the result.
void TestStatus::overview_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("bmsCount");
    QTest::addColumn<QString>("registers");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    const QString hv = "P03KA512311H0004217";
    const QString lv = "P02PB482305S0002764";
    QTest::newRow("SOC") << hv << "1"
                         << "0500=0043"
                         << "soc"
                         << "SOC:67%";
    QTest::newRow("SOC above 100") << hv << "1"
                                   << "0500=0096"
                                   << "soc"
                                   << "SOC:150%";
    // The value is not cut off at 100, neither in the text nor in the number for the gauge, so the
    // gauge has to cope with 150.
    QTest::newRow("SOC above 100 reaches the gauge as is") << hv << "1"
                                                           << "0500=0096"
                                                           << "gauge"
                                                           << "150";
    // 014D is 333, in hundredths of a volt.
    QTest::newRow("highest cell") << hv << "1"
                                  << "0501=014D"
                                  << "maxCell"
                                  << "3.33V";
    QTest::newRow("lowest cell 0") << hv << "1"
                                   << "0502=0000"
                                   << "minCell"
                                   << "0.00V";
    // Cell voltages are unsigned: FFFF is 655.35 V and not a negative value.
    QTest::newRow("lowest cell max") << hv << "1"
                                     << "0502=FFFF"
                                     << "minCell"
                                     << "655.35V";
    // The current is signed, in tenths of an ampere. FFF6 is -10, so -1.0 A; the sign moves into
    // the direction and the amount is shown without it.
    QTest::newRow("current -1.0") << hv << "1"
                                  << "0504=FFF6"
                                  << "current"
                                  << "Current:1.0A Charging";
    QTest::newRow("current +1.0") << hv << "1"
                                  << "0504=000A"
                                  << "current"
                                  << "Current:1.0A DisCharging";
    // Zero counts as discharging, since only a negative value means charging.
    QTest::newRow("current 0") << hv << "1"
                               << "0504=0000"
                               << "current"
                               << "Current:0.0A DisCharging";
    QTest::newRow("current 0x7FFF") << hv << "1"
                                    << "0504=7FFF"
                                    << "current"
                                    << "Current:3276.7A DisCharging";
    // 8000 is -32768, whose positive counterpart does not fit into 16 bits. The amount has to be
    // formed in a wider type to give 3276.8.
    QTest::newRow("current 0x8000") << hv << "1"
                                    << "0504=8000"
                                    << "current"
                                    << "Current:3276.8A Charging";
    QTest::newRow("current -0.1") << hv << "1"
                                  << "0504=FFFF"
                                  << "current"
                                  << "Current:0.1A Charging";
    QTest::newRow("battery voltage") << hv << "1"
                                     << "0505=CE9D"
                                     << "battery"
                                     << "Bat:528.93V";
    // Temperatures are signed whole degrees: FFFB is -5. Unlike the current, they keep their sign
    // in the text.
    QTest::newRow("highest temperature -5") << hv << "1"
                                            << "0506=FFFB"
                                            << "maxTemp"
                                            << "-5\u2103";
    QTest::newRow("lowest temperature 25") << hv << "1"
                                           << "0507=0019"
                                           << "minTemp"
                                           << "25\u2103";
    QTest::newRow("lowest temperature -32768") << hv << "1"
                                               << "0507=8000"
                                               << "minTemp"
                                               << "-32768\u2103";
    QTest::newRow("extra temperature on P03") << hv << "1"
                                              << "0508=FF9C"
                                              << "extraTemp"
                                              << "-100\u2103";
    // The extra temperature is shown for P03 serials only. The register is set to a non-zero value
    // here, so the family is what hides it.
    QTest::newRow("extra temperature hidden on P02") << lv << "1"
                                                     << "0508=0020"
                                                     << "extraTemp"
                                                     << "hidden";
    QTest::newRow("extra temperature hidden on p03") << "p03"
                                                     << "1"
                                                     << "0508=0020"
                                                     << "extraTemp"
                                                     << "hidden";
    // High byte and low byte are two decimal numbers: 03 and 0C give 3.12.
    QTest::newRow("table version") << hv << "1"
                                   << "050E=030C"
                                   << "table"
                                   << "V3.12";
    QTest::newRow("table version bytes") << hv << "1"
                                         << "050E=FF00"
                                         << "table"
                                         << "V255.0";
    QTest::newRow("output voltage") << hv << "1"
                                    << "0510=1388"
                                    << "output"
                                    << "Output:50.00V";
    // 1388 is 50.00 V and FF83 is -125, or -12.5 A. The product uses the amount without its sign,
    // 50 * 12.5 = 625, so the discharging row below shows the same power.
    QTest::newRow("power while charging") << hv << "1"
                                          << "0510=1388 0504=FF83"
                                          << "power"
                                          << "Power:625.00W";
    QTest::newRow("power while discharging") << hv << "1"
                                             << "0510=1388 0504=007D"
                                             << "power"
                                             << "Power:625.00W";
    // The two voltages differ on purpose of the row: 14C9 is 53.21 V at the output and 2710 is
    // 100.00 V at the battery. With 0.7 A the output gives 37.247, rounded to 37.25; the battery
    // voltage would give 70.00.
    QTest::newRow("power uses the output voltage") << hv << "1"
                                                   << "0505=2710 0510=14C9 0504=0007"
                                                   << "power"
                                                   << "Power:37.25W";
    QTest::newRow("power at zero current") << hv << "1"
                                           << "0510=14C9"
                                           << "power"
                                           << "Power:0.00W";
    QTest::newRow("status word") << hv << "1"
                                 << "050D=8001"
                                 << "status"
                                 << "8001";
    QTest::newRow("3 BMS: history sources") << lv << "3"
                                            << ""
                                            << "history"
                                            << "BMU,BMS1,BMS2,BMS3";
    QTest::newRow("3 BMS: BMS list") << lv << "3"
                                     << ""
                                     << "bmsList"
                                     << "BMS1,BMS2,BMS3";
    // The history sources stop at BMS64, after the BMU entry, while the BMS list in the next row
    // goes on to BMS70. The two lists cannot share one length.
    QTest::newRow("70 BMS: history pages of 64 only") << lv << "70"
                                                      << ""
                                                      << "history"
                                                      << "BMU," + bmsEntries(64).join(',');
    QTest::newRow("70 BMS: BMS list") << lv << "70"
                                      << ""
                                      << "bmsList" << bmsEntries(70).join(',');
    // The BMU does not depend on the count, so the history sources are not empty even without a
    // BMS.
    QTest::newRow("0 BMS: history sources") << lv << "0"
                                            << ""
                                            << "history"
                                            << "BMU";
    QTest::newRow("0 BMS: BMS list") << lv << "0"
                                     << ""
                                     << "bmsList"
                                     << "";
    QTest::newRow("non-numeric: history sources") << lv << "abc"
                                                  << ""
                                                  << "history"
                                                  << "BMU";
    QTest::newRow("non-numeric: BMS list") << lv << "abc"
                                           << ""
                                           << "bmsList"
                                           << "";
    // The count is text and is read as decimal. The "a" that SystemInfo gives for the nibble 0xA
    // on a P03 serial therefore adds no entries, just like "abc".
    QTest::newRow("hex nibble a is not decimal") << hv << "a"
                                                 << ""
                                                 << "bmsList"
                                                 << "";
    QTest::newRow("empty label") << hv << ""
                                 << ""
                                 << "history"
                                 << "BMU";
}

void TestStatus::overview()
{
    QFETCH(QString, serial);
    QFETCH(QString, bmsCount);
    QFETCH(QString, registers);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // The serial is both written into the block and passed to the decoder beside it, so the two
    // agree as long as they come from the same column.
    const QByteArray info = withRegisters(infoBlock(serial.toLatin1()), registers);
    QCOMPARE(::field(Overview::decode(info, serial, bmsCount), field), expected);
}

// Texts are expected from the lowest bit to the highest, whatever the table.
void TestStatus::warningWords_data()
{
    QTest::addColumn<int>("table"); // 0 status word, 1 log warning, 2 log fault
    QTest::addColumn<int>("word");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("status 0x0001") << 0 << 0x0001 << QStringList{"Battery Over Voltage;"};
    QTest::newRow("status 0x8001") << 0 << 0x8001
                                   << QStringList{"Battery Over Voltage;", "Current Sensor Failure;"};
    QTest::newRow("status 0x4000") << 0 << 0x4000 << QStringList{"Cells ImBalance;"};
    // 0x10C0 has bits 6, 7 and 12 set, so three texts come out in that order.
    QTest::newRow("status 0x10C0") << 0 << 0x10C0
                                   << QStringList{"High Temperature Discharging (Cells);",
                                                  "Low Temperature Discharging (Cells);",
                                                  "Main circuit Failure;"};
    // Bits 0, 2 and 15 in the warning table of the log. A bit has a meaning only together with its
    // table: bit 15 is a current sensor failure in the status word but an air switch here.
    QTest::newRow("log warning 0x8005")
        << 1 << 0x8005 << QStringList{"Battery Over Voltage;", "Cells OverVoltage;", "AirSwitch Abnormal;"};
    QTest::newRow("log fault 0x4001")
        << 2 << 0x4001 << QStringList{"Cells Voltage Sensor Failure;", "PCB Temperature Sensor Failure;"};
    QTest::newRow("nothing set") << 1 << 0 << QStringList{};
}

void TestStatus::warningWords()
{
    QFETCH(int, table);
    QFETCH(int, word);
    QFETCH(QStringList, texts);
    // The order must match the numbers 0, 1 and 2 in the table column, which index this array.
    const WarningTexts::BitTable* tables[] = {&WarningTexts::StatusWord, &WarningTexts::BmsLogWarning,
                                              &WarningTexts::BmsLogFault};
    QCOMPARE(WarningTexts::setBitTexts(quint16(word), *tables[table]), texts);
    // Every text of the three tables closes with ';' and no two bits of a table share a text.
    for (const WarningTexts::BitTable* t : tables) {
        // With all bits set, 16 texts show that no bit is without one. Putting them in a set drops
        // duplicates, so a size of 16 there shows that they all differ.
        const QStringList all = WarningTexts::setBitTexts(0xFFFF, *t);
        QCOMPARE(all.size(), 16);
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 16);
        for (const QString& text : all)
            QVERIFY2(text.endsWith(';'), qPrintable(text));
    }
}

// A word of 0 gives the single line "Normal" in green; a word with bits set gives one red line per
// bit, with the texts of the status word table.
void TestStatus::bmuStatusBox_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("colour");

    QTest::newRow("0x0000") << 0x0000 << QStringList{"Normal"} << "#008000";
    QTest::newRow("0x0001") << 0x0001 << QStringList{"Battery Over Voltage;"} << "#ff0000";
    QTest::newRow("0x8001") << 0x8001 << QStringList{"Battery Over Voltage;", "Current Sensor Failure;"}
                            << "#ff0000";
    QTest::newRow("0x4000") << 0x4000 << QStringList{"Cells ImBalance;"} << "#ff0000";
}

void TestStatus::bmuStatusBox()
{
    QFETCH(int, word);
    QFETCH(QStringList, lines);
    QFETCH(QString, colour);

    QTextEdit box;

    // Whatever the box showed before (the other colour, another text) is replaced.
    for (int previous : {0x0000, 0x2004}) {
        // Brings the box into a known earlier state: 0x0000 leaves green text and 0x2004 red text.
        // Each word is thus shown once after either colour, and a colour left over from before
        // would be noticed.
        SystemView::showStatusWord(box, quint16(previous));
        // Adds a paragraph that does not come from showStatusWord(). The next call has to remove
        // it, or the list of paragraphs would be longer than expected.
        box.append("setting susseccful");
        SystemView::showStatusWord(box, quint16(word));

        QList<QPair<QString, QString>> expected;
        for (const QString& line : lines)
            expected.append({line, colour});
        // Compares number, order, text and colour of the paragraphs at once.
        QCOMPARE(paragraphs(&box), expected);
        QCOMPARE(box.styleSheet(), QString()); // the colour is the text's, not a style sheet
    }
}

// Creates the application object before the tests run; the QTextEdit in bmuStatusBox() cannot be
// constructed without one.
QTEST_MAIN(TestStatus)
#include "tst_status.moc"
