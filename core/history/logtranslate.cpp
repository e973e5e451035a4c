#include "logtranslate.h"

#include "core/history/bmswarnings.h"
#include "core/status/batterytypes.h"
#include "core/status/warningtexts.h"

#include <array>

namespace LogTranslate {

const char* const ProductLineHvName = "Solvik HV";
const char* const ProductLineLvName = "Solvik LV";

namespace {

// ---------------------------------------------------------------------------------------------
// Values of the event data

// A value read from the event data; absent when its bytes lie beyond the end of the data.
struct Value
{
    bool present = false;
    qint64 value = 0;
};

class EventData
{
public:
    explicit EventData(const QByteArray& data) : m_data(data) {}

    Value u8(int n) const { return has(n, 1) ? Value{true, byte(n)} : Value{}; }
    Value be16(int n) const { return has(n, 2) ? Value{true, byte(n) << 8 | byte(n + 1)} : Value{}; }
    Value le16(int n) const { return has(n, 2) ? Value{true, byte(n) | byte(n + 1) << 8} : Value{}; }
    Value be32(int n) const
    {
        return has(n, 4)
                   ? Value{true, qint64(byte(n)) << 24 | byte(n + 1) << 16 | byte(n + 2) << 8 | byte(n + 3)}
                   : Value{};
    }

private:
    bool has(int n, int count) const { return n >= 0 && n + count <= m_data.size(); }
    int byte(int n) const { return quint8(m_data.at(n)); }

    const QByteArray& m_data;
};

// Two-byte values above 32767 are negative.
Value toSigned(Value v)
{
    if (v.present && v.value > 32767)
        v.value -= 65536;
    return v;
}

// Decimal texts of the values a byte holds, made once and shared by every record that shows them.
const QString& smallDecimal(int value)
{
    static const std::array<QString, 256> texts = [] {
        std::array<QString, 256> made;
        for (int i = 0; i < 256; ++i)
            made[size_t(i)] = QString::number(i);
        return made;
    }();
    return texts[size_t(value)];
}

QString decimal(Value v)
{
    if (!v.present)
        return {};
    if (v.value >= 0 && v.value < 256)
        return smallDecimal(int(v.value));
    return QString::number(v.value);
}

// The value divided by 10, with one digit after the decimal point.
QString tenths(Value v)
{
    if (!v.present)
        return {};
    const qint64 magnitude = v.value < 0 ? -v.value : v.value;
    char text[24];
    int size = 0;
    if (v.value < 0)
        text[size++] = '-';
    char digits[20];
    int count = 0;
    for (qint64 whole = magnitude / 10; count == 0 || whole > 0; whole /= 10)
        digits[count++] = char('0' + whole % 10);
    while (count > 0)
        text[size++] = digits[--count];
    text[size++] = '.';
    text[size++] = char('0' + magnitude % 10);
    return QString::fromLatin1(text, size);
}

// A 16-bit word as 16 binary digits, most significant first.
QString binary16(Value v)
{
    return v.present ? QStringLiteral("%1").arg(v.value, 16, 2, QLatin1Char('0')) : QString();
}

// A text with one value in place of its "%1"; empty when the value is absent.
QString withValue(const QString& format, const QString& valueText)
{
    if (valueText.isNull())
        return {};
    const int at = format.indexOf(QLatin1String("%1"));
    if (at < 0)
        return format.arg(valueText);
    QString text;
    text.reserve(format.size() - 2 + valueText.size());
    text.append(format.constData(), at)
        .append(valueText)
        .append(format.constData() + at + 2, format.size() - at - 2);
    return text;
}

// "V%1.%2"-style texts from a major and a minor byte; empty when one is absent.
QString version(const QString& format, Value major, Value minor)
{
    return major.present && minor.present ? format.arg(major.value).arg(minor.value) : QString();
}

// The text of a table indexed by a byte; `otherwise` for values the table does not hold; empty when
// the byte is absent.
template <size_t N> QString pick(Value v, const std::array<const char*, N>& table, const QString& otherwise)
{
    if (!v.present)
        return {};
    if (v.value >= 0 && v.value < qint64(N) && table[size_t(v.value)])
        return QString::fromUtf8(table[size_t(v.value)]);
    return otherwise;
}

// One of two texts by whether the byte is 0; empty when it is absent.
QString zeroOrNot(Value v, const QString& zero, const QString& nonZero)
{
    return v.present ? (v.value == 0 ? zero : nonZero) : QString();
}

// Texts of the set bits of a word, bit 0 first, joined without separator; bits beyond the table
// add nothing.
template <size_t N> QString bitTexts(qint64 word, const std::array<const char*, N>& table)
{
    QString text;
    for (size_t bit = 0; bit < N; ++bit) {
        if (word & (qint64(1) << bit))
            text += QString::fromUtf8(table[bit]);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// BMU, high-voltage line

const QString HvNotDefinedDot = QStringLiteral("| Not defined. |");
const QString HvNotDefined = QStringLiteral("| Not defined |");
const QString HvNotDefinedOpening = QStringLiteral("| Not defined ");

const std::array<const char*, 8> HvShutdownReasons = {
    nullptr,
    "| Shutdown by pressing LED button. |",
    "| Shutdown dur to timer timeout. |",
    "| BMS requests shutdown. |",
    "| Inverter requests shutdown. |",
    "| Black start is prohibited for the inverter. |",
    "| SMA enables  signal loss. |",
    "| Inverter requests to reset. |",
};

const std::array<const char*, 25> HvEvents = {
    "| Total Voltage too High |",
    "| Total Voltage too Low |",
    "| Cell Voltage too High |",
    "| Cell Voltage too Low |",
    "| Voltage Sensor Fault |",
    "| Temperature Sersor Fault |",
    "| Cell Discharging Temp. too High |",
    "| Cell Discharging Temp. too Low |",
    "| Cell Charging Temp. too High |",
    "| Cell Charging Temp. too Low |",
    "| Discharging Over Current |",
    "| Charging Over Current |",
    "| Major loop Fault |",
    "| Short current warning |",
    "| Battery Imbalance |",
    "| Current Sensor Fault |",
    "| Registered address failure |",
    "| Loading Parameter error |",
    "| Pre-Charge Failure |",
    "| BMU FW update Failure |",
    "| BMS FW update Failure |",
    "| Interior Communication Failure |",
    "| Inverter Communication Overtime |",
    "| BMS Warning Level 2 or 3 |",
    "| BMU detect AirSwitch abnormal |",
};

const std::array<const char*, 12> HvStatusNames = {
    "SYS_STANDBY",  "SYS_INACTIVE",  "SYS_BLACK_START", "SYS_ACTIVE",      "SYS_FAULT",      "SYS_UPDATING",
    "SYS_SHUTDOWN", "SYS_PRECHARGE", "SYS_BATT_CHECK",  "SYS_ASSIGN_ADDR", "SYS_LOAD_PARAM", "SYS_INIT",
};

const std::array<const char*, 17> HvInverters = {
    "| Fronius HV |",
    "| GOODWE HV |",
    nullptr,
    "| KOSTAL HV |",
    nullptr,
    "| SMA SBS3.7/5.0/6.0 HV |",
    nullptr,
    nullptr,
    nullptr,
    "| Sungrow HV |",
    "| Kaco HV |",
    nullptr,
    nullptr,
    "| Ingeteam HV |",
    nullptr,
    nullptr,
    "| SMA SBS2.5 HV |",
};

// The HV snapshot names the warning bits as the BMS log does.
const WarningTexts::BitTable& HvWarningBits = WarningTexts::BmsLogWarning;

const std::array<const char*, 12> HvFunctionalSafetyBits = {
    "Cell OverVoltage;",
    "Cell UnderVoltage;",
    "Cell OverTemp.;",
    "Cell UnderTemp.;",
    "Cell Voltage sampling cable off;",
    "Temperature sampling cable off;",
    "Output OverVoltage;",
    "Output OverCurrent;",
    "BMS Abnormal heartbeat frame;",
    "Current detected when the main circuit is disconnected;",
    "BMS does not respond to cell sampling request;",
    "Output Voltage differs too much from the accumulator voltage;",
};

// The system status in its three forms: full ("| System Status:SYS_ACTIVE |"), opening
// ("| SYS_ACTIVE ") and closing (" SYS_ACTIVE |").
QString hvStatusFull(Value v)
{
    if (!v.present)
        return {};
    const QString name = pick(v, HvStatusNames, QString());
    return name.isEmpty() ? HvNotDefined : QStringLiteral("| System Status:%1 |").arg(name);
}

QString hvStatusOpening(Value v)
{
    if (!v.present)
        return {};
    const QString name = pick(v, HvStatusNames, QString());
    return name.isEmpty() ? HvNotDefinedOpening : QStringLiteral("| %1 ").arg(name);
}

QString hvStatusClosing(Value v)
{
    if (!v.present)
        return {};
    const QString name = pick(v, HvStatusNames, QString());
    return name.isEmpty() ? HvNotDefined : QStringLiteral(" %1 |").arg(name);
}

QString hvDetails(int code, const EventData& d)
{
    QStringList p;
    switch (code) {
    case 0:
        p << zeroOrNot(d.u8(0), QStringLiteral("| Bootloader |"), QStringLiteral("| F/W Update |"))
          << zeroOrNot(d.u8(1), QStringLiteral("| Running section: A |"),
                       QStringLiteral("| Running section: B |"))
          << version(QStringLiteral("| Current Version: V%1.%2 |"), d.u8(2), d.u8(3));
        break;
    case 1:
        p << pick(d.u8(0), HvShutdownReasons, HvNotDefinedDot);
        break;
    case 2: {
        p << pick(d.u8(1), HvEvents, HvNotDefined);
        const Value warnings = d.be16(2);
        if (warnings.present)
            p << (warnings.value == 0 ? QStringLiteral("None") : bitTexts(warnings.value, HvWarningBits));
        p << withValue(QStringLiteral("| Cell_Max._V:%1mV |"), decimal(d.be16(4)))
          << withValue(QStringLiteral("| Cell_Min._V:%1mV |"), decimal(d.be16(6)))
          << withValue(QStringLiteral("| Battery_Temp_Max:%1℃ |"), decimal(d.u8(8)))
          << withValue(QStringLiteral("| Battery_Temp_Min:%1℃ |"), decimal(d.u8(9)))
          << withValue(QStringLiteral("| Battery Total Voltage:%1V |"), tenths(d.be16(10)))
          << withValue(QStringLiteral("| SOC:%1% |"), decimal(d.u8(12)))
          << withValue(QStringLiteral("| SOH:%1% |"), decimal(d.u8(13)));
        break;
    }
    case 32:
        if (d.u8(0).present && d.u8(1).present)
            p << hvStatusOpening(d.u8(1)) + QStringLiteral("-->") + hvStatusClosing(d.u8(0));
        break;
    case 33:
        p << zeroOrNot(d.u8(0), QStringLiteral("| Erased section: A |"),
                       QStringLiteral("| Erased section: B |"))
          << version(QStringLiteral("| FW Version: V%1.%2 |"), d.u8(1), d.u8(2));
        break;
    case 36: {
        p << withValue(QStringLiteral("| Running Time: %1s |"), decimal(d.be32(0)))
          << withValue(QStringLiteral("| BMU detected Cells Qty: %1 |"), decimal(d.u8(4)))
          << withValue(QStringLiteral("| BMU detected Temp. Qty: %1 |"), decimal(d.u8(5)))
          << withValue(QStringLiteral("| BMU detected Cell_V_Max: %1mV |"), decimal(d.be16(6)))
          << withValue(QStringLiteral("| BMU detected Cell_V_Min: %1mV |"), decimal(d.be16(8)))
          << withValue(QStringLiteral("| BMU detected Temp_Max: %1℃ |"), decimal(d.u8(10)))
          << withValue(QStringLiteral("| BMU detected Temp_Min: %1℃ |"), decimal(d.u8(11)))
          << withValue(QStringLiteral("| BMU detected Current: %1A |"), tenths(toSigned(d.be16(12))))
          << withValue(QStringLiteral("| BMU detected Output_V: %1V |"), tenths(d.be16(14)))
          << withValue(QStringLiteral("| BMU detected All Cells Accum_V: %1V |"), tenths(d.be16(16)))
          << withValue(QStringLiteral("| BMS Address: %1 |"), decimal(d.u8(18)));
        const Value moduleType = d.u8(19);
        if (moduleType.present) {
            // The high-voltage type byte; a byte past the last type names the last one.
            const QStringList types = BatteryTypes::names(BatteryFamily::HighVoltage);
            const int index = int(qMin<qint64>(moduleType.value, types.size() - 1));
            p << QStringLiteral("| Moduel type: %1 |").arg(types.at(index));
        }
        p << withValue(QStringLiteral("| Moduel Number: %1 |"), decimal(d.u8(20)));
        const Value safety = d.be16(21);
        if (safety.present)
            p << bitTexts(safety.value, HvFunctionalSafetyBits);
        break;
    }
    case 38: {
        p << withValue(QStringLiteral("| Charge Max. Current:%1A |"), tenths(d.be16(0)))
          << withValue(QStringLiteral("| Discharge Max. Current:%1A |"), tenths(d.be16(2)))
          << withValue(QStringLiteral("| Charge Max. Voltage:%1V |"), tenths(d.be16(4)))
          << withValue(QStringLiteral("| Discharge Min. Voltage:%1V |"), tenths(d.be16(6)))
          << hvStatusClosing(d.u8(8))
          << withValue(QStringLiteral("| Battery Temperature:%1℃ |"), decimal(d.u8(9)))
          << pick(d.u8(10), HvInverters, QString());
        const Value bmsCount = d.u8(11);
        if (bmsCount.present && bmsCount.value <= 3)
            p << QStringLiteral("| BMS Qty:%1 |").arg(bmsCount.value);
        break;
    }
    case 39:
        p << pick(d.u8(0),
                  std::array<const char*, 3>{nullptr, "| BCU can not be shutdown! |",
                                             "| Air switch can not be disconnected! |"},
                  QString());
        break;
    case 101:
        p << pick(d.u8(0),
                  std::array<const char*, 3>{"| BMS A Updating |", "| BMS B Updating |",
                                             "| BMS Parameters table Updating |"},
                  HvNotDefinedDot)
          << version(QStringLiteral("| Version:V%1.%2 |"), d.u8(1), d.u8(2));
        break;
    case 102:
        p << QStringLiteral("| BMS Update Finish |");
        break;
    case 103:
        p << QStringLiteral("| BMS Update Failure |");
        break;
    case 105: {
        const Value target = d.u8(0);
        if (target.present)
            p << (target.value == 10 ? QStringLiteral("| BMS Parameters table Update |")
                                     : QStringLiteral("| BMU Parameters table Update |"));
        p << version(QStringLiteral("| Parameters table： V%1.%2 |"), d.u8(1), d.u8(2));
        break;
    }
    case 111:
        p << pick(d.u8(0),
                  std::array<const char*, 3>{"| Calibrated by Upper computer |", "| Calibrated by Inverter |",
                                             "| Calibrated by Internet |"},
                  HvNotDefinedDot);
        break;
    case 116:
        p << pick(d.u8(0),
                  std::array<const char*, 6>{nullptr, nullptr, nullptr, nullptr, "| No BMS reply |",
                                             "| BMS reports not assigned to the address |"},
                  HvNotDefinedDot);
        break;
    case 118:
        // The battery's present temperature follows the lowest cell voltage.
        p << hvStatusFull(d.u8(0))
          << withValue(QStringLiteral("| Environment_Temp_Min:%1℃ |"), decimal(d.u8(1)))
          << withValue(QStringLiteral("| Environment_Temp_Max:%1℃ |"), decimal(d.u8(2)))
          << withValue(QStringLiteral("| SOC:%1% |"), decimal(d.u8(3)))
          << withValue(QStringLiteral("| SOH:%1% |"), decimal(d.u8(4)))
          << withValue(QStringLiteral("| Battery Total Voltage:%1V |"), tenths(d.be16(6)))
          << withValue(QStringLiteral("| Cell_HV:%1mV |"), decimal(d.be16(8)))
          << withValue(QStringLiteral("| Cell_LV:%1mV |"), decimal(d.be16(10)))
          << withValue(QStringLiteral("| Battery Current_Temp:%1℃ |"), decimal(d.u8(5)))
          << withValue(QStringLiteral("| Battery_Temp_Max:%1℃ |"), decimal(d.be16(12)))
          << withValue(QStringLiteral("| Battery_Temp_Min:%1℃ |"), decimal(d.be16(14)))
          << withValue(QStringLiteral("| BMS Warning1:%1 |"), binary16(d.be16(16)))
          << withValue(QStringLiteral("| BMS Warning2:%1 |"), binary16(d.be16(18)))
          << withValue(QStringLiteral("| BMS Warning3:%1 |"), binary16(d.be16(20)));
        break;
    default:
        p << HvNotDefinedDot;
        break;
    }
    return p.join(QString());
}

// ---------------------------------------------------------------------------------------------
// BMU, low-voltage line

const QString LvNotDefined = QStringLiteral("| Not defined |");
const QString LvNoRecordData = QStringLiteral("No record data");

const std::array<const char*, 8> LvStatuses = {
    "| System Status:BMU_INIT |",          "| System Status:BMU_SELFCHECK |",
    "| System Status:BMU_LOADPARAMETER |", "| System Status:BMU_PRECHARGE |",
    "| System Status:BMU_POLICY |",        "| System Status:BMU_FAULT |",
    "| System Status:BMU_WAIT |",          "| System Status:BMU_SHUTDOWN |",
};

const std::array<const char*, 5> LvShutdownReasons = {
    nullptr,
    "| Shutdown by pressing LED button. |",
    "| Shutdown due to Low SOC. |",
    "| Inverter no respond. |",
    "| Shutdown due to Warning level4. |",
};

const std::array<const char*, 2> LvSections = {"| Updating Section A |", "| Updating Section B |"};

// Byte 0 names the unit a firmware or table record is about: 'S' the BMS, anything else the BMU.
QString bmsOrBmu(Value v, const char* bms, const char* bmu)
{
    if (!v.present)
        return {};
    return QString::fromLatin1(v.value == 'S' ? bms : bmu);
}

QString lvDetails(int code, const QByteArray& data)
{
    const EventData d(data);
    QStringList p;
    switch (code) {
    case 0:
        p << version(QStringLiteral("| Running Version:V%1.%2 |"), d.u8(0), d.u8(1));
        break;
    case 1:
        p << pick(d.u8(0), LvShutdownReasons, QStringLiteral("| Not defined. |"));
        break;
    case 2:
    case 112:
    case 116:
    case 118:
        p << formatSnapshotLv(data);
        break;
    case 5:
        p << QStringLiteral(" | Stop Charging |");
        break;
    case 101:
        p << bmsOrBmu(d.u8(0), "| BMS Update |", "| BMU Update |") << pick(d.u8(1), LvSections, LvNotDefined)
          << version(QStringLiteral("| F/W Version:V%1.%2 |"), d.u8(2), d.u8(3));
        break;
    case 102:
        p << bmsOrBmu(d.u8(0), "| BMS Update finish |", "| BMU Update finish |");
        break;
    case 103:
        p << bmsOrBmu(d.u8(0), "| BMS Update failure |", "| BMU Update failure |")
          << pick(d.u8(1), LvSections, LvNotDefined);
        break;
    case 104:
        p << pick(d.u8(0), LvSections, LvNotDefined)
          << version(QStringLiteral("| F/W Version:V%1.%2 |"), d.u8(1), d.u8(2));
        break;
    case 105:
        p << bmsOrBmu(d.u8(0), "| BMS Updating |", "| BMU Updating |")
          << version(QStringLiteral("| P/T Version:V%1.%2 |"), d.u8(1), d.u8(2))
          << withValue(QStringLiteral("| P/T No.%1 table updating |"), decimal(d.u8(3)));
        break;
    case 106:
    case 111:
    case 113:
    case 114:
    case 115:
    case 117:
        p << LvNoRecordData;
        break;
    case 120:
        p << bmsOrBmu(d.u8(0), "| BMS Updating done |", "| BMU Updating done |")
          << version(QStringLiteral("| P/T Version:V%1.%2 |"), d.u8(1), d.u8(2));
        break;
    default:
        p << LvNotDefined;
        break;
    }
    return p.join(QString());
}

// ---------------------------------------------------------------------------------------------
// BMS

const int BmsSnapshotEntries = 14;

const std::array<const char*, 6> SwitchOn = {
    "| Charge Mos_Switch is on; |",    "| DisCharge Mos_Switch is on; |",
    "| PreCharge Mos_Switch is on; |", "| Relay is on; |",
    "| Air Switch is on; |",           "| PreCharge_2 Mos_Switch is on; |",
};
const std::array<const char*, 6> SwitchOff = {
    "| Charge Mos_Switch is off; |",    "| DisCharge Mos_Switch is off; |",
    "| PreCharge Mos_Switch is off; |", "| Relay is off; |",
    "| Air Switch is off; |",           "| PreCharge_2 Mos_Switch is off; |",
};
const std::array<int, 6> HvSwitchBits = {0, 1, 2, 3, 4, 5};
const std::array<int, 4> LvSwitchBits = {0, 1, 2, 4};

const std::array<const char*, 12> FunctionalSafetyWord1 = {
    "Cells Over Voltage;",
    "Cells Under Voltage;",
    "Cells Over Temperature;",
    "Cells Under Temperature;",
    "Voltage Sampling cable off;",
    "Temperature Sampling cable off;",
    "Pack Voltage too High;",
    "Over Current;",
    "BMS Heartbeat Abnormal;",
    "Main Circuit Fault;",
    "No responding for cells Sampling from BMS;",
    "The PACK voltage differs too much from the accumulator voltage of cells;",
};
const std::array<const char*, 3> FunctionalSafetyWord2 = {
    "0# register Overtime;",
    "BMU heartbeat Abnormal;",
    "BMU Cells Sampling occupancy anomaly;",
};

const std::array<const char*, 5> HvPowerOffReasons = {
    nullptr,
    "Press BMS LED button to Switch off",
    "BMU requires to switch off",
    "BMU Power off And communication between BMU and BMS failed",
    "Power off while communication failed(after 30 minutes)",
};
const std::array<const char*, 4> LvPowerOffReasons = {
    "BMU requires to Power off",
    "Press BMS LED to Power off",
    "Power off due to communication failed with BMU",
    "BMS off due to battery UnderVoltage",
};

void appendWarningEntries(QStringList& e, const QByteArray& data)
{
    const BmsWarningTexts texts = bmsWarningTexts(data);
    e << texts.warning1 << texts.warning2 << texts.warning3 << texts.fault;
}

QString percent(Value v)
{
    // A byte's percentages, made once.
    static const std::array<QString, 256> texts = [] {
        std::array<QString, 256> made;
        for (int i = 0; i < 256; ++i)
            made[size_t(i)] = QString::number(i) + QLatin1Char('%');
        return made;
    }();
    if (v.present && v.value >= 0 && v.value < 256)
        return texts[size_t(v.value)];
    return withValue(QStringLiteral("%1%"), decimal(v));
}

// The snapshot entries after the warnings: Switch Status to Cell_Min_T, from bytes 8-22.
void appendSnapshotValues(QStringList& e, const QByteArray& data, ProductLine line)
{
    const EventData d(data);
    const Value switches = d.u8(8);
    e << (switches.present ? bmsSwitchStatus(quint8(switches.value), line) : QString()) << percent(d.u8(9))
      << percent(d.u8(10)) << tenths(d.le16(11)) << tenths(d.le16(13)) << tenths(toSigned(d.le16(15)))
      << decimal(d.le16(17)) << decimal(d.le16(19)) << decimal(d.u8(21)) << decimal(d.u8(22));
}

// Entries padded with empty texts up to and including entry `last` after the first `base`.
void padTo(QStringList& entries, int base, int last)
{
    while (entries.size() <= base + last)
        entries << QString();
}

// "BMS functional safety fault code:" and the texts of the set bits; empty for a word of 0.
template <size_t N> QString functionalSafetyText(Value word, const std::array<const char*, N>& table)
{
    if (!word.present || word.value == 0)
        return {};
    return QStringLiteral("BMS functional safety fault code:") + bitTexts(word.value, table);
}

// Appends the entries of a record to `e`.
void appendBmsEntries(QStringList& e, int code, const QByteArray& data, ProductLine line)
{
    const EventData d(data);
    const bool hv = line == ProductLine::Hv;
    const int base = e.size();
    switch (code) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19:
        appendWarningEntries(e, data);
        appendSnapshotValues(e, data, line);
        return;
    case 8:
    case 9:
    case 10: {
        appendWarningEntries(e, data);
        const Value switches = d.u8(8);
        e << (switches.present ? bmsChargingState(quint8(switches.value)) : QString());
        padTo(e, base, BmsColumn::CellMinTemperature);
        e << withValue(hv ? QStringLiteral("Target SOC:%1%") : QStringLiteral("TargetSOC:%1%"),
                       decimal(d.u8(17)));
        return;
    }
    case 17:
    case 18: {
        e << binary16(d.le16(0));
        if (hv)
            e << binary16(d.le16(2)) << binary16(d.le16(4)) << binary16(d.le16(6));
        else
            e << QString() << QString() << QString();
        appendSnapshotValues(e, data, line);
        return;
    }
    case 20:
        appendWarningEntries(e, data);
        padTo(e, base, BmsColumn::SwitchStatus);
        e << withValue(QStringLiteral("BMU serial port V%1"), decimal(d.u8(9)))
          << withValue(QStringLiteral("BMS serial port V%1"), decimal(d.u8(10)));
        padTo(e, base, BmsColumn::CellMinTemperature);
        e << functionalSafetyText(d.le16(0), FunctionalSafetyWord1) +
                 functionalSafetyText(d.le16(2), FunctionalSafetyWord2);
        return;
    case 21:
        appendWarningEntries(e, data);
        padTo(e, base, BmsColumn::Current);
        for (int n = 17; n <= 20; ++n)
            e << withValue(QStringLiteral("Cell NO.%1"), decimal(d.u8(n)));
        e << withValue(QStringLiteral("Faulted Module_NO.:%1#"), decimal(d.u8(21)));
        return;
    case 0:
    case 1:
        if (code == 1)
            e << (hv ? pick(d.u8(1), HvPowerOffReasons, QString())
                     : pick(d.u8(0), LvPowerOffReasons, QString()));
        e << zeroOrNot(d.u8(2), QStringLiteral("Runing Section:A"), QStringLiteral("Runing Section:B"))
          << version(QStringLiteral("FW version:V%1.%2"), d.u8(5), d.u8(4));
        return;
    case 101:
    case 102:
    case 103:
    case 104: {
        e << zeroOrNot(d.u8(0), QStringLiteral("Target Area:A"), QStringLiteral("Target Area:B"));
        if (code <= 102) {
            e << version(QStringLiteral("Before Update: V%1.%2"), d.u8(2), d.u8(1))
              << version(QStringLiteral("After Update: V%1.%2"), d.u8(4), d.u8(3));
        } else if (hv) {
            e << version(QStringLiteral("Old Version: V%1.%2"), d.u8(2), d.u8(1))
              << version(QStringLiteral("New Version: V%1.%2"), d.u8(4), d.u8(3));
        } else {
            e << version(QStringLiteral("Current Version: V%1.%2"), d.u8(2), d.u8(1));
        }
        return;
    }
    case 105:
        e << version(QStringLiteral("Threshold table version:V%1.%2"), d.u8(1), d.u8(3));
        return;
    case 106:
        e << QStringLiteral("serial number was changed.");
        return;
    case 107:
        e << withValue(QStringLiteral("TempH:%1℃"), decimal(d.u8(0)))
          << withValue(QStringLiteral("TempL:%1℃"), decimal(d.u8(1)))
          << withValue(QStringLiteral("Charge I1:%1A"), tenths(d.le16(2)))
          << withValue(QStringLiteral("Charge I2:%1A"), tenths(d.le16(4)))
          << withValue(QStringLiteral("Charge I3:%1A"), tenths(d.le16(6)))
          << withValue(QStringLiteral("Charge I4:%1A"), tenths(d.le16(8)))
          << withValue(QStringLiteral("DisCharge I1:%1A"), tenths(d.le16(10)))
          << withValue(QStringLiteral("DisCharge I2:%1A"), tenths(d.le16(12)))
          << withValue(QStringLiteral("DisCharge I3:%1A"), tenths(d.le16(14)))
          << withValue(QStringLiteral("DisCharge I4:%1A"), tenths(d.le16(16)));
        return;
    case 108:
        e << decimal(d.u8(0)) << decimal(d.u8(1));
        return;
    case 109:
        e << tenths(d.le16(0)) << withValue(QStringLiteral("%1℃"), decimal(d.u8(2)));
        padTo(e, base, BmsColumn::CellMaxTemperature - 1);
        e << decimal(d.u8(21)) << decimal(d.u8(22));
        return;
    case 110:
        e << percent(d.u8(0)) << percent(d.u8(1));
        padTo(e, base, BmsSnapshotEntries - 1);
        return;
    case 111:
        e << QStringLiteral("N/A");
        return;
    default:
        e << QStringLiteral("Not defined");
        return;
    }
}

} // namespace

std::optional<ProductLine> productLineFromName(const QString& name)
{
    if (name == QLatin1String(ProductLineHvName))
        return ProductLine::Hv;
    if (name == QLatin1String(ProductLineLvName))
        return ProductLine::Lv;
    return std::nullopt;
}

QStringList decodeBmuHvRecord(int code, const QByteArray& eventData)
{
    if (eventData.isEmpty())
        return {};
    return {hvDetails(code, EventData(eventData))};
}

QStringList decodeBmuLvRecord(int code, const QByteArray& eventData)
{
    if (eventData.isEmpty())
        return {};
    return {lvDetails(code, eventData)};
}

QString formatSnapshotLv(const QByteArray& eventData)
{
    const EventData d(eventData);
    const QStringList pieces = {
        pick(d.u8(0), LvStatuses, LvNotDefined),
        withValue(QStringLiteral("| Environment_Temp_Min:%1℃ |"), decimal(d.u8(1))),
        withValue(QStringLiteral("| Environment_Temp_Max:%1℃ |"), decimal(d.u8(2))),
        withValue(QStringLiteral("| SOC:%1% |"), decimal(d.u8(3))),
        withValue(QStringLiteral("| SOH:%1% |"), decimal(d.u8(4))),
        withValue(QStringLiteral("| Current:%1A |"), tenths(toSigned(d.le16(5)))),
        withValue(QStringLiteral("| Battery Total Voltage:%1V |"), tenths(d.le16(7))),
        withValue(QStringLiteral("| Cell_HV:%1mV |"), decimal(d.le16(9))),
        withValue(QStringLiteral("| Cell_LV:%1mV |"), decimal(d.le16(11))),
        withValue(QStringLiteral("| Battery_Temp_Max:%1℃ |"), decimal(d.u8(13))),
        withValue(QStringLiteral("| Battery_Temp_Min:%1℃ |"), decimal(d.u8(14))),
        withValue(QStringLiteral("| BMS Warning1:%1 |"), binary16(d.le16(15))),
        withValue(QStringLiteral("| BMS Warning2:%1 |"), binary16(d.le16(17))),
        withValue(QStringLiteral("| BMS Warning3:%1 |"), binary16(d.le16(19))),
        withValue(QStringLiteral("| Output Voltage:%1V |"), tenths(d.le16(21))),
    };
    return pieces.join(QString());
}

bool carriesBmsWarnings(int code)
{
    switch (code) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19:
    case 20:
    case 21:
        return true;
    default:
        return false;
    }
}

QStringList decodeBmsRecord(int code, const QByteArray& eventData, ProductLine line)
{
    QStringList entries;
    appendBmsEntries(entries, code, eventData, line);
    return entries;
}

void appendBmsRecord(QStringList& texts, int code, const QByteArray& eventData, ProductLine line)
{
    appendBmsEntries(texts, code, eventData, line);
}

namespace {

QString makeSwitchStatus(quint8 switches, ProductLine line)
{
    QString text;
    const auto add = [&](int bit) {
        const bool on = (switches >> bit) & 1;
        text += QLatin1String(on ? SwitchOn[size_t(bit)] : SwitchOff[size_t(bit)]);
    };
    if (line == ProductLine::Hv) {
        for (int bit : HvSwitchBits)
            add(bit);
    } else {
        for (int bit : LvSwitchBits)
            add(bit);
    }
    return text;
}

} // namespace

QString bmsSwitchStatus(quint8 switches, ProductLine line)
{
    // Every byte's text for both lines, made once and shared by the records that show it.
    static const std::array<std::array<QString, 256>, 2> texts = [] {
        std::array<std::array<QString, 256>, 2> made;
        for (int byte = 0; byte < 256; ++byte) {
            made[0][size_t(byte)] = makeSwitchStatus(quint8(byte), ProductLine::Hv);
            made[1][size_t(byte)] = makeSwitchStatus(quint8(byte), ProductLine::Lv);
        }
        return made;
    }();
    return texts[line == ProductLine::Hv ? 0 : 1][switches];
}

QString bmsChargingState(quint8 switches)
{
    if (switches == 1)
        return QStringLiteral("Battery Charging");
    if (switches == 2)
        return QStringLiteral("Battery DisCharging");
    return QStringLiteral("Battery Idling");
}

QString translationDateTime(const QString& cell)
{
    // Most cells are already the text: shared, not copied.
    if (cell.size() == 19 && cell.at(10) == QLatin1Char(' '))
        return cell;
    return cell.mid(0, 10) + QLatin1Char(' ') + cell.mid(11, 8);
}

int translationCode(const QString& cell)
{
    bool ok = false;
    const int code = cell.trimmed().toInt(&ok, 10);
    return ok ? code : 0;
}

QByteArray translationEventData(const QString& cell)
{
    // As QByteArray::fromHex(cell.toLatin1()): digits paired from the end, a leading odd digit alone.
    QByteArray data((cell.size() + 1) / 2, Qt::Uninitialized);
    char* out = data.data() + data.size();
    bool low = true;
    for (int i = cell.size() - 1; i >= 0; --i) {
        const ushort c = cell.at(i).unicode();
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            continue;
        if (low) {
            *--out = char(digit);
        } else {
            *out = char(quint8(*out) | digit << 4);
        }
        low = !low;
    }
    data.remove(0, int(out - data.constData()));
    return data;
}

std::optional<TranslationRecord> parseTranslationRow(const QStringList& cells)
{
    if (cells.size() < 4)
        return std::nullopt;
    TranslationRecord record;
    record.dateTime = translationDateTime(cells.at(0));
    record.codeText = cells.at(1);
    record.description = cells.at(2);
    record.code = translationCode(cells.at(1));
    record.eventData = translationEventData(cells.at(3));
    return record;
}

} // namespace LogTranslate
