// The battery-type table and the system state decoded from the main information, on blocks laid
// out as the simulator's registers and the two main reads give them.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/protocol/crc16.h"
#include "core/status/batterytypes.h"
#include "core/status/deviceoutput.h"
#include "core/status/systemstate.h"

namespace {

// Appends the checksum low byte first, the order Modbus RTU uses. The frames that must be refused
// get a correct checksum too, so it is their content, not their CRC, that decides.
QByteArray withCrc(const QByteArray& frame)
{
    const quint16 crc = Crc16::calculate(frame);
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

// Lays out one register with its high byte first: 335 is 0x014F and becomes 01 4F. Only the low 16
// bits are kept, so negative readings are passed in as two's complement, such as 0xFF38.
QByteArray word(int value)
{
    return QByteArray(1, char((value >> 8) & 0xFF)) + char(value & 0xFF);
}

// What the simulator's registers hold for one system.
struct Registers
{
    // Padded with zero bytes to 20, or cut to 20 if longer. Its first three characters decide the
    // family: P03 is high voltage, P02 low voltage.
    QByteArray serial;
    int bmuA, bmuB, bms; // major << 8 | minor
    // Which firmware section runs: 0 reads back as A, 1 as B.
    int bmuRunning, bmsRunning;
    QByteArray settings; // 0x0010..0x0012: inverter, counts, type, grid, phase, reserved
    QMap<int, int> live; // 0x0500.. register values, 16 bits
};

// The first reply's first 41 bytes (0x0000..0x0012) and the 40 data bytes of 0x0500..0x0513.
QByteArray mainBlock(const Registers& r)
{
    // Serial 20, padding 4, three versions 6, running sections 2 and settings 6 make 38 bytes,
    // which are the 19 registers 0x0000..0x0012. With the three header bytes that is 41, and the
    // live data brings the block to 81. A settings string of another length would shift every live
    // value after it.
    QByteArray identity = r.serial.leftJustified(20, '\0', true) + QByteArray(4, '\0');
    identity += word(r.bmuA) + word(r.bmuB) + word(r.bms) + char(r.bmuRunning) + char(r.bmsRunning);
    identity += r.settings;
    QByteArray live(40, '\0');
    // A register sits at twice its distance from 0x0500, so 0x0510 goes to byte 32. Registers that
    // are not listed read as zero, and keys have to stay within 0x0500..0x0513 to fit the 40
    // bytes.
    for (auto it = r.live.cbegin(); it != r.live.cend(); ++it)
        live.replace(2 * (it.key() - 0x0500), 2, word(it.value()));
    return QByteArray::fromHex("0103CC") + identity + live;
}

// hv-kra: one BMS of five modules, charging at 20 A, two warning bits set.
QByteArray hvBlock()
{
    // The values exercise signs and scales. Current 0xFF38 is -200 tenths, so -20.0 A, and
    // temperature 0xFFFE is -2. Voltage 53600 is above 32767 and must be read unsigned to give
    // 536.00 V. In the settings 00 15 02 01 01 00, the counts byte 0x15 holds one BMS in its high
    // half and five modules in its low half, and type 2 is KRA.
    return mainBlock({"P03KA512311H0004217",
                      0x030B,
                      0x030C,
                      0x0206,
                      1,
                      0,
                      QByteArray::fromHex("001502010100"),
                      {{0x0500, 67},
                       {0x0501, 335},
                       {0x0502, 331},
                       {0x0503, 98},
                       {0x0504, 0xFF38},
                       {0x0505, 53600},
                       {0x0506, 27},
                       {0x0507, 0xFFFE},
                       {0x0508, 31},
                       {0x050D, 0x0005},
                       {0x050E, 0x030C},
                       {0x0510, 53500}}});
}

// lv-pnb: three modules in parallel, discharging at 12.5 A, no warning.
QByteArray lvBlock()
{
    // The counts byte is 03 here: its high half is zero, and the low voltage family reports the 3
    // as both BMS count and module count. Type byte 0 means PNB in this family, while it would
    // mean KRC in the other.
    return mainBlock({"P02PB482305S0002764",
                      0x0202,
                      0x0203,
                      0x0109,
                      1,
                      0,
                      QByteArray::fromHex("020300010000"),
                      {{0x0500, 45},
                       {0x0501, 332},
                       {0x0502, 329},
                       {0x0504, 125},
                       {0x0505, 4800},
                       {0x0506, 24},
                       {0x0507, 21},
                       {0x0508, 40},
                       {0x050E, 0x0109},
                       {0x0510, 4796}}});
}

// Comparing as text makes a failed check print both documents. QJsonObject keeps its keys sorted,
// so the order in which they were inserted does not matter.
QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Both halves are written in decimal, so a register of 0x030B gives 3.11, without the V and
// section letter that the JSON adds.
QString versionText(const SystemState::Version& v)
{
    return QStringLiteral("%1.%2").arg(v.main).arg(v.sub);
}

} // namespace

// Each slot with a _data partner runs once per row of that partner. The blocks made by hvBlock and
// lvBlock are the common starting point: they are decoded as they are, cut to wrong sizes, changed
// by a settings read-back, or given a foreign serial.
class TestSystemState : public QObject
{
    Q_OBJECT

private slots:
    void batteryTypes_data();
    void batteryTypes();
    void secondCellPass_data();
    void secondCellPass();
    void fromMainInformation_data();
    void fromMainInformation();
    void wrongSizeIsInvalid_data();
    void wrongSizeIsInvalid();
    void applyConfiguration_data();
    void applyConfiguration();
    void jsonTypes();
};

void TestSystemState::batteryTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("sizeCode");
    QTest::addColumn<QList<int>>("layout"); // modules, cells, sensors, second pass

    // Families travel through the int column and are compared after the same cast in batteryTypes.
    const int hv = int(BatteryFamily::HighVoltage);
    const int lv = int(BatteryFamily::LowVoltage);
    QTest::newRow("KRC") << "KRC" << hv << 0 << "P3" << 0 << QList<int>{8, 16, 8, 0};
    QTest::newRow("KRB") << "KRB" << hv << 1 << "P3" << 1 << QList<int>{8, 16, 8, 0};
    // Five KRA modules of 32 cells make 160 cells, against 8 x 16 = 128 for the other high voltage
    // types. This is the one type whose layout has the second pass set.
    QTest::newRow("KRA") << "KRA" << hv << 2 << "P3" << 2 << QList<int>{5, 32, 12, 1};
    QTest::newRow("PNB") << "PNB" << lv << 0 << "P2" << 0 << QList<int>{1, 16, 8, 0};
    QTest::newRow("PNC") << "PNC" << lv << 1 << "P2" << 1 << QList<int>{1, 16, 8, 0};
    QTest::newRow("PNA") << "PNA" << lv << 2 << "P2" << 2 << QList<int>{1, 16, 8, 0};
}

void TestSystemState::batteryTypes()
{
    QFETCH(QString, name);
    QFETCH(int, family);
    QFETCH(int, index);
    QFETCH(QString, platform);
    QFETCH(int, sizeCode);
    QFETCH(QList<int>, layout);

    const BatteryType* type = BatteryTypes::find(name);
    QVERIFY(type);
    QCOMPARE(int(type->family), family);
    QCOMPARE(type->index, index);
    // Compares addresses, not contents: looking up by name and by family and index must lead to
    // the same table entry.
    QCOMPARE(BatteryTypes::at(type->family, index), type);
    QCOMPARE(BatteryTypes::names(type->family).indexOf(name), index);
    QCOMPARE(BatteryTypes::platform(name), platform);
    QCOMPARE(BatteryTypes::sizeCode(name), sizeCode);
    const CellLayout cells = BatteryTypes::layout(name);
    QCOMPARE(
        (QList<int>{cells.modules, cells.cellsPerModule, cells.sensorsPerModule, int(cells.secondCellPass)}),
        layout);
    // Both families together hold exactly the six types.
    QCOMPARE(int(BatteryTypes::end() - BatteryTypes::begin()), 6);
}

void TestSystemState::secondCellPass_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("modules");
    QTest::addColumn<bool>("second");

    QTest::newRow("KRA with five modules") << "KRA" << 5 << true;
    QTest::newRow("KRA with four modules") << "KRA" << 4 << false;
    // Fifteen modules are refused as four are, so for KRA the condition is exactly five and not
    // "five or more".
    QTest::newRow("KRA with fifteen modules") << "KRA" << 15 << false;
    QTest::newRow("KRB with five modules") << "KRB" << 5 << false;
    QTest::newRow("PNA") << "PNA" << 5 << false;
    // Names match by case, and an unknown or empty name answers false, so a caller may ask before
    // the type is known.
    QTest::newRow("lower case is no type") << "kra" << 5 << false;
    QTest::newRow("before any system information") << "" << 5 << false;
}

void TestSystemState::secondCellPass()
{
    QFETCH(QString, name);
    QFETCH(int, modules);
    QFETCH(bool, second);
    QCOMPARE(BatteryTypes::needsSecondCellPass(name, modules), second);
}

void TestSystemState::fromMainInformation_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("versions");   // BMU A, BMU B, running; BMS, running; table
    QTest::addColumn<QList<int>>("numbers"); // type byte in the table, inverter list index, second pass
    QTest::addColumn<QStringList>("statusLines");

    // Section B runs on the BMU, so bmu_version comes from 3.12 and not from 3.11; the BMS runs A.
    // Power uses the output voltage and drops the sign of the current: 535.0 V x 20.0 A = 10700 W,
    // where the 536.0 V reading would give 10720. Status word 5 has bits 0 and 2 set, which yield
    // the two warnings.
    QTest::newRow("high voltage, KRA")
        << hvBlock()
        << QJsonObject{{"valid", true},
                       {"serial", "P03KA512311H0004217"},
                       {"battery_type", "KRA"},
                       {"family", "HV"},
                       {"bms_count", 1},
                       {"modules", 5},
                       {"bmu_version", "V3.12-B"},
                       {"bms_version", "V2.6-A"},
                       {"table_version", "V3.12"},
                       {"inverter", "Fronius HV"},
                       {"inverter_code", 0},
                       {"grid", "ON GRID"},
                       {"phase", "Three"},
                       {"soc_percent", 67},
                       {"voltage_v", 536.0},
                       {"output_voltage_v", 535.0},
                       {"current_a", -20.0},
                       {"power_w", 10700.0},
                       {"cell_voltage_max_v", 3.35},
                       {"cell_voltage_min_v", 3.31},
                       {"cell_temperature_max_c", 27},
                       {"cell_temperature_min_c", -2},
                       {"extra_temperature_c", 31},
                       {"status_word", 5},
                       {"warnings", QJsonArray{"Battery Over Voltage;", "Cell Over Voltage;"}}}
        << "3.11 3.12 B 2.6 A 3.12" << QList<int>{2, 0, 1}
        << QStringList{"Battery Over Voltage;", "Cell Over Voltage;"};

    // Power is 47.96 V x 12.5 A = 599.5 W. Register 0x0508 holds 40, but this family has no
    // extra_temperature_c key. With no warning bit the JSON list is empty, while the status lines
    // still carry one entry, Normal. The inverter code 2 is the value on the wire; its position in
    // this family's list is 0.
    QTest::newRow("low voltage, PNB")
        << lvBlock()
        << QJsonObject{{"valid", true},
                       {"serial", "P02PB482305S0002764"},
                       {"battery_type", "PNB"},
                       {"family", "LV"},
                       {"bms_count", 3},
                       {"modules", 3},
                       {"bmu_version", "V2.3-B"},
                       {"bms_version", "V1.9-A"},
                       {"table_version", "V1.9"},
                       {"inverter", "GOODWE LV"},
                       {"inverter_code", 2},
                       {"grid", "ON GRID"},
                       {"phase", "Single"},
                       {"soc_percent", 45},
                       {"voltage_v", 48.0},
                       {"output_voltage_v", 47.96},
                       {"current_a", 12.5},
                       {"power_w", 599.5},
                       {"cell_voltage_max_v", 3.32},
                       {"cell_voltage_min_v", 3.29},
                       {"cell_temperature_max_c", 24},
                       {"cell_temperature_min_c", 21},
                       {"status_word", 0},
                       {"warnings", QJsonArray()}}
        << "2.2 2.3 B 1.9 A 1.9" << QList<int>{0, 0, 0} << QStringList{"Normal"};
}

void TestSystemState::fromMainInformation()
{
    QFETCH(QByteArray, block);
    QFETCH(QJsonObject, json);
    QFETCH(QString, versions);
    QFETCH(QList<int>, numbers);
    QFETCH(QStringList, statusLines);
    // Guards the fixture itself: a slip in mainBlock shows up here and not as an invalid state
    // further down.
    QCOMPARE(block.size(), 81);

    const SystemState s = SystemState::fromMainInformation(block);
    QVERIFY(s.valid);
    QCOMPARE(jsonText(s.toJson()), jsonText(json));
    QCOMPARE(QStringList({versionText(s.bmuVersionA), versionText(s.bmuVersionB), s.bmuRunningSection,
                          versionText(s.bmsVersion), s.bmsRunningSection, versionText(s.tableVersion)})
                 .join(' '),
             versions);
    // The type is a pointer that stays null when nothing was decoded, so it is checked before it
    // is dereferenced below.
    QVERIFY(s.batteryType);
    QCOMPARE(s.batteryType, BatteryTypes::find(json.value("battery_type").toString()));
    QCOMPARE((QList<int>{s.batteryType->index, s.inverterIndex, int(s.needsSecondCellPass())}), numbers);
    QCOMPARE(s.statusLines.lines, statusLines);
    // The settings in the block select the configuration controls as a read-back would.
    QVERIFY(s.configuration.valid);
    QCOMPARE(s.configuration.inverterName, s.fields.inverterName);
    QCOMPARE(s.configuration.batteryTypeIndex, s.batteryType->index);

    // veyra-cli status names the temperatures alike in text and JSON: the cells' highest apart from the
    // extra sensor of the high-voltage family.
    const QJsonObject document = s.toJson();
    QVERIFY(!document.contains("temperature_c"));
    // Returns the text of the first item with that name, or an empty string when the item is
    // absent.
    const auto shown = [&](const QString& name) {
        for (const auto& item : DeviceOutput::statusItems(s, true))
            if (item.first == name)
                return item.second;
        return QString();
    };
    // A key missing from the JSON becomes an empty string, the same result shown gives for a
    // missing item. So the low voltage row passes only if the extra temperature is absent from
    // both outputs, and the high voltage row only if both say 31.
    const auto degrees = [](const QJsonValue& value) {
        return value.isUndefined() ? QString() : QString::number(value.toInt()) + QString::fromUtf8("\u2103");
    };
    QCOMPARE(shown("Cell temperature max"), degrees(document.value("cell_temperature_max_c")));
    QCOMPARE(shown("Extra temperature"), degrees(document.value("extra_temperature_c")));
}

void TestSystemState::wrongSizeIsInvalid_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("nothing") << QByteArray();
    // These 41 bytes already hold serial, versions and settings, yet without the live values the
    // state is refused as a whole.
    QTest::newRow("first read only") << hvBlock().left(41);
    QTest::newRow("one byte short") << hvBlock().chopped(1);
    QTest::newRow("one byte over") << hvBlock() + '\0';
}

// Any size but 81 bytes must give an empty state: no battery type, no second pass, and a JSON
// object with valid as its only key, so a reader cannot mistake zeros for measurements.
void TestSystemState::wrongSizeIsInvalid()
{
    QFETCH(QByteArray, block);
    SystemState s = SystemState::fromMainInformation(block);
    QVERIFY(!s.valid);
    QVERIFY(!s.batteryType);
    QVERIFY(!s.needsSecondCellPass());
    QCOMPARE(jsonText(s.toJson()), QStringLiteral("{\"valid\":false}"));
    // Without a serial number a read-back has no family to be read by.
    QVERIFY(!s.applyConfiguration(withCrc(QByteArray::fromHex("010306001502010100"))));
    // The refused read-back must not turn the state valid either.
    QVERIFY(!s.valid);
}

void TestSystemState::applyConfiguration_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QJsonObject>("changes"); // keys of the high-voltage state that change

    // After the header 01 03 06 come the six settings bytes: inverter 05, counts 23 (two BMS of
    // three modules), type 01 (KRB), grid 02 (backup), phase 00 (single) and a reserved byte.
    QTest::newRow("KRB, 2 BMS of 3 modules, backup, single phase")
        << withCrc(QByteArray::fromHex("010306052301020000")) << true
        << QJsonObject{{"inverter", "SMA SBS3.7/5.0/6.0 HV"},
                       {"inverter_code", 5},
                       {"bms_count", 2},
                       {"modules", 3},
                       {"battery_type", "KRB"},
                       {"grid", "BACK UP"},
                       {"phase", "Single"}};
    QTest::newRow("same settings again")
        << withCrc(QByteArray::fromHex("010306001502010100")) << true << QJsonObject();
    // The header announces six bytes but five follow. The checksum is right for the short frame,
    // so the length has to be what refuses it.
    QTest::newRow("one byte short") << withCrc(QByteArray::fromHex("0103060523010200")) << false
                                    << QJsonObject();
    // The same bytes as the accepted first row except for function 0x83, which is a read (0x03)
    // with the Modbus exception bit set.
    QTest::newRow("exception code of the read")
        << withCrc(QByteArray::fromHex("018306052301020000")) << false << QJsonObject();
    QTest::newRow("write echo") << withCrc(QByteArray::fromHex("011000100003")) << false << QJsonObject();
    // Only the inverter differs from the first row: 0x11 is 17, which is not accepted. The valid
    // counts, type, grid and phase beside it must not be applied either.
    QTest::newRow("inverter code 17")
        << withCrc(QByteArray::fromHex("010306112301020000")) << false << QJsonObject();
}

// The expected JSON is the state before the call with the row's changes laid over it. Refused rows
// list no changes, so for them this demands that the state is left exactly as it was, not half
// updated.
void TestSystemState::applyConfiguration()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QFETCH(QJsonObject, changes);

    SystemState s = SystemState::fromMainInformation(hvBlock());
    QJsonObject expected = s.toJson();
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        expected.insert(it.key(), it.value());

    QCOMPARE(s.applyConfiguration(reply), accepted);
    QVERIFY(s.valid);
    // Live values, versions and serial stay; only the settings and what follows from them change.
    QCOMPARE(jsonText(s.toJson()), jsonText(expected));
    QCOMPARE(s.batteryType, BatteryTypes::find(expected.value("battery_type").toString()));
    // Testing for five modules is enough here because the rows that keep five also keep KRA; a row
    // with five modules of another type would need the type in this condition.
    QCOMPARE(s.needsSecondCellPass(), expected.value("modules").toInt() == 5);
    // The overview's list has to follow the new count, growing from one entry to two in the first
    // row.
    QCOMPARE(s.overview.bmsList.size(), expected.value("bms_count").toInt());
}

void TestSystemState::jsonTypes()
{
    // The high voltage block is used because it yields the extra temperature, a key the low
    // voltage family leaves out.
    const QJsonObject json = SystemState::fromMainInformation(hvBlock()).toJson();
    const QStringList numbers{"bms_count",
                              "modules",
                              "inverter_code",
                              "soc_percent",
                              "voltage_v",
                              "output_voltage_v",
                              "current_a",
                              "power_w",
                              "cell_voltage_max_v",
                              "cell_voltage_min_v",
                              "cell_temperature_max_c",
                              "cell_temperature_min_c",
                              "extra_temperature_c",
                              "status_word"};
    const QStringList texts{"serial",        "battery_type", "family", "bmu_version", "bms_version",
                            "table_version", "inverter",     "grid",   "phase"};
    QStringList keys = numbers + texts + QStringList{"valid", "warnings"};
    // QJsonObject::keys() returns sorted names, so the expected list is sorted as well. The
    // comparison is exact: a key added to or removed from toJson fails here until it is entered in
    // one of the lists above.
    keys.sort();
    QCOMPARE(json.keys(), keys);
    for (const QString& key : numbers)
        QVERIFY2(json.value(key).isDouble(), qPrintable(key));
    for (const QString& key : texts)
        QVERIFY2(json.value(key).isString(), qPrintable(key));
    QVERIFY(json.value("valid").isBool());
    QVERIFY(json.value("warnings").isArray());

    // A serial of neither family has no family in the JSON, and the type byte reads as low voltage.
    QByteArray unknown = hvBlock();
    // The serial starts after the three header bytes. The replacement has the same length, so the
    // block stays at 81 bytes and is still decoded.
    unknown.replace(3, 3, "X99");
    const QJsonObject other = SystemState::fromMainInformation(unknown).toJson();
    // The key is present with a null value; a missing key would read as undefined and fail this
    // check.
    QVERIFY(other.value("family").isNull());
    // The type byte is still 2, which is KRA in the high voltage list and PNA in the low voltage
    // one.
    QCOMPARE(other.value("battery_type").toString(), QStringLiteral("PNA"));
}

QTEST_GUILESS_MAIN(TestSystemState)
#include "tst_systemstate.moc"
