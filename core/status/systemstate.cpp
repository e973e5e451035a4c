/*
 * Turns the BMU's 81-byte main-information block into one SystemState. fromMainInformation() first
 * gets the texts from SystemInfo, Overview and WarningTexts, then takes the numbers from the same
 * bytes. applyConfiguration() does not edit single fields: it puts the new settings into the
 * stored block and decodes the whole block again, so texts and numbers cannot drift apart.
 * needsSecondCellPass() and toJson() only read the finished state, and both test `valid` first.
 */
#include "systemstate.h"

#include <QJsonArray>

namespace {

constexpr int ReadReplyHeader = 3; // unit, function, byte count

// The cast to quint8 keeps bytes from 0x80 up positive: where char is signed, 0xFF would otherwise
// read as -1. An index past the end reads as 0.
int byteAt(const QByteArray& bytes, int index)
{
    return index < bytes.size() ? static_cast<quint8>(bytes.at(index)) : 0;
}

// The major number is at `index` and the minor in the next byte, so section A takes bytes 27 and
// 28 and section B starts at 29.
SystemState::Version versionAt(const QByteArray& info, int index)
{
    return {byteAt(info, index), byteAt(info, index + 1)};
}

QString section(int runningByte)
{
    return QLatin1String(runningByte == SystemInfo::RunningSectionB ? "B" : "A");
}

// The raw register is unsigned, so the result lies between 0 and 655.35; 5230 gives 52.3.
double hundredths(quint16 raw)
{
    return raw / 100.0;
}

} // namespace

SystemState SystemState::fromMainInformation(const QByteArray& block81)
{
    using namespace SystemInfo;
    SystemState s;
    // Past this check every fixed position in the block exists. A block of another size leaves the
    // default state, with `valid` false.
    if (block81.size() != Byte::MainInfoSize)
        return s;
    s.valid = true;
    s.mainInformation = block81;

    // The fields come first because the serial number and the BMS count found here are inputs to
    // the overview, the configuration and the family below.
    s.fields = decode(block81);
    s.overview = Overview::decode(block81, s.fields.serial, s.fields.bmsCount);
    s.statusLines = WarningTexts::statusWordLines(s.overview.statusWord);
    // The six settings bytes are wrapped as a read reply, so the block and a real configuration
    // read-back go through the same decoder.
    s.configuration = decodeConfiguration(SystemInfo::settingsReply(block81), s.fields.serial);

    s.family = familyOf(s.fields.serial);
    s.batteryType = BatteryTypes::find(s.fields.batteryType);
    const int counts = byteAt(block81, Byte::Counts);
    // With moduleNibbles a count byte of 0x25 means 2 BMS units with 5 modules each; without it,
    // both counts are 37.
    s.bmsCount = s.fields.moduleNibbles ? counts >> 4 : counts;
    s.moduleCount = s.fields.moduleNibbles ? counts & 0x0F : counts;

    s.bmuVersionA = versionAt(block81, Byte::BmuVersionA);
    s.bmuVersionB = versionAt(block81, Byte::BmuVersionB);
    s.bmsVersion = versionAt(block81, Byte::BmsVersion);
    s.bmuRunningSection = section(byteAt(block81, Byte::BmuRunning));
    s.bmsRunningSection = section(byteAt(block81, Byte::BmsRunning));
    // One register holds both parts, main in the high byte and sub in the low byte: 0x0103 gives 1
    // and 3.
    const quint16 table = Overview::liveRegister(block81, 0x050E);
    s.tableVersion = {table >> 8, table & 0xFF};

    s.inverterCode = byteAt(block81, Byte::Inverter);
    s.inverterIndex = inverterListIndex(s.inverterCode);
    s.gridIndex = s.fields.gridByte;
    s.phaseIndex = s.fields.phaseByte;

    s.socPercent = s.overview.soc;
    s.voltageV = hundredths(Overview::liveRegister(block81, 0x0505));
    s.outputVoltageV = hundredths(Overview::liveRegister(block81, 0x0510));
    // The register counts tenths of an ampere and the sign is applied before scaling: a signed
    // value of -105 becomes -10.5 A.
    s.currentA = Overview::signedValue(Overview::liveRegister(block81, 0x0504)) / 10.0;
    s.charging = s.overview.charging;
    // Rounded to the two decimals the overview shows.
    s.powerW = QString::number(s.outputVoltageV * qAbs(s.currentA), 'f', 2).toDouble();
    s.cellVoltageMaxV = hundredths(Overview::liveRegister(block81, 0x0501));
    s.cellVoltageMinV = hundredths(Overview::liveRegister(block81, 0x0502));
    s.cellTemperatureMaxC = Overview::signedValue(Overview::liveRegister(block81, 0x0506));
    s.cellTemperatureMinC = Overview::signedValue(Overview::liveRegister(block81, 0x0507));
    s.hasExtraTemperature = s.overview.showExtraTemp;
    s.extraTemperatureC = Overview::signedValue(Overview::liveRegister(block81, 0x0508));
    s.statusWord = s.overview.statusWord;
    // Uses the same word and table as statusLines, but stays empty for an all-clear word, where
    // statusLines holds "Normal".
    s.warnings = WarningTexts::setBitTexts(s.statusWord, WarningTexts::StatusWord);
    return s;
}

bool SystemState::applyConfiguration(const QByteArray& reply)
{
    // `valid` is tested first because an invalid state has no block to patch. The reply is decoded
    // here only as a check, before anything changes.
    if (!valid || !SystemInfo::decodeConfiguration(reply, fields.serial).valid)
        return false;
    QByteArray block = mainInformation;
    // Reply bytes 3..8 replace block bytes 35..40. The lengths must match: a block that is no
    // longer 81 bytes would decode to an invalid state.
    block.replace(SystemInfo::Byte::Settings, SystemInfo::Byte::SettingsLength,
                  reply.mid(ReadReplyHeader, SystemInfo::Byte::SettingsLength));
    *this = fromMainInformation(block);
    return true;
}

bool SystemState::needsSecondCellPass() const
{
    return valid && BatteryTypes::needsSecondCellPass(fields.batteryType, moduleCount);
}

QJsonObject SystemState::toJson() const
{
    if (!valid)
        return {{QStringLiteral("valid"), false}};
    // An unknown family is written as null, so the key is present for every valid state.
    QJsonObject json{
        {QStringLiteral("valid"), true},
        {QStringLiteral("serial"), fields.serial},
        {QStringLiteral("battery_type"), fields.batteryType},
        {QStringLiteral("family"),
         family == SystemInfo::Family::HighVoltage  ? QJsonValue(QStringLiteral("HV"))
         : family == SystemInfo::Family::LowVoltage ? QJsonValue(QStringLiteral("LV"))
                                                    : QJsonValue()},
        {QStringLiteral("bms_count"), bmsCount},
        {QStringLiteral("modules"), moduleCount},
        {QStringLiteral("bmu_version"), fields.bmuVersion},
        {QStringLiteral("bms_version"), fields.bmsVersion},
        {QStringLiteral("table_version"), overview.tableVersion},
        {QStringLiteral("inverter"), fields.inverterName},
        {QStringLiteral("inverter_code"), inverterCode},
        {QStringLiteral("grid"), fields.grid},
        {QStringLiteral("phase"), fields.phase},
        {QStringLiteral("soc_percent"), socPercent},
        {QStringLiteral("voltage_v"), voltageV},
        {QStringLiteral("output_voltage_v"), outputVoltageV},
        {QStringLiteral("current_a"), currentA},
        {QStringLiteral("power_w"), powerW},
        {QStringLiteral("cell_voltage_max_v"), cellVoltageMaxV},
        {QStringLiteral("cell_voltage_min_v"), cellVoltageMinV},
        {QStringLiteral("cell_temperature_max_c"), cellTemperatureMaxC},
        {QStringLiteral("cell_temperature_min_c"), cellTemperatureMinC},
        {QStringLiteral("status_word"), int(statusWord)},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(warnings)},
    };
    // Without the extra sensor the key is left out, so that a reader does not take the default 0
    // for a measured temperature.
    if (hasExtraTemperature)
        json.insert(QStringLiteral("extra_temperature_c"), extraTemperatureC);
    return json;
}
