/*
 * Turns the raw block of one BMS into display texts and numbers, and cuts the block's bytes out of
 * the page replies. The replies of pages 1 to 4 go through pagePayload, and their joined payloads
 * form the block that decode takes. Decoding reads through one bounds-checked helper, so a short
 * block gives zeros rather than an error, and a caller that must tell zero from unread has to
 * check the block size itself.
 */
#include "bmsdata.h"

#include "core/status/bmstexts.h"
#include "core/status/warningtexts.h"

namespace BmsData {

namespace {

// A field is whatever part of its bytes the block holds, read high byte first; a field that lies
// wholly beyond the block reads 0.
quint32 field(const QByteArray& block, int offset, int size)
{
    quint32 value = 0;
    // Stopping at the block's end leaves a cut field unscaled: of the two bytes 0x0C 0xE4 (3300)
    // with only the first present, the result is 12.
    for (int i = offset; i < offset + size && i < block.size(); ++i)
        value = value << 8 | static_cast<quint8>(block.at(i));
    return value;
}

int u8(const QByteArray& block, int offset)
{
    return static_cast<int>(field(block, offset, 1));
}

int u16(const QByteArray& block, int offset)
{
    return static_cast<int>(field(block, offset, 2));
}

int s16(const QByteArray& block, int offset)
{
    const int raw = u16(block, offset);
    // Two's complement by hand: raw 65411 becomes -125, while 32767 stays positive.
    return raw > 32767 ? raw - 65536 : raw;
}

QString tenths(int value)
{
    return QString::number(value / 10.0, 'f', 1);
}

QString bits8(int value)
{
    // Padded with zeros to eight digits, so 5 gives 00000101 and each bit keeps its position.
    return QStringLiteral("%1").arg(value, 8, 2, QLatin1Char('0'));
}

QString version(const QString& format, int major, int minor)
{
    return format.arg(major).arg(minor);
}

} // namespace

Values decode(const QByteArray& block)
{
    using namespace Offset;
    Values v;
    v.maxCellMillivolts = u16(block, MaxCellVoltage);
    v.minCellMillivolts = u16(block, MinCellVoltage);
    v.maxCellVoltage = BmsTexts::CellVoltage.arg(u16(block, MaxCellVoltage)).arg(u8(block, MaxCellNo));
    v.minCellVoltage = BmsTexts::CellVoltage.arg(u16(block, MinCellVoltage)).arg(u8(block, MinCellNo));
    v.maxCellTemp = BmsTexts::CellTemp.arg(s16(block, MaxTemp)).arg(u8(block, MaxTempNo));
    v.minCellTemp = BmsTexts::CellTemp.arg(s16(block, MinTemp)).arg(u8(block, MinTempNo));

    v.batteryVoltageV = u16(block, BatteryVoltage) / 10.0;
    v.batteryVoltage = BmsTexts::Volts.arg(tenths(u16(block, BatteryVoltage)));
    v.packVoltage = BmsTexts::Volts.arg(tenths(u16(block, PackVoltage)));
    v.switchState = bits8(u8(block, SwitchState));

    const int soc = u16(block, Soc);
    v.socPercent = soc / 10.0;
    v.socText = BmsTexts::Percent.arg(tenths(soc));
    v.socLabel = BmsTexts::SocPrefix + v.socText;
    // Integer division drops the tenth: a raw 987 shows as 98.7 in the text and 98 here.
    v.socSlider = soc / 10;

    // Negative current charges the module; the sign stays in the text.
    const int current = u16(block, Current);
    v.currentA = s16(block, Current) / 10.0;
    // The raw word is unsigned, so values above 32767 are the negative ones: 65411 gives -12.5 and
    // the charging text. Zero counts as discharging.
    v.currentText = current > 32767 ? BmsTexts::Charging.arg(tenths(current - 65536))
                                    : BmsTexts::DisCharging.arg(tenths(current));

    v.warning1 = static_cast<quint16>(u16(block, Warning1));
    v.warning2 = static_cast<quint16>(u16(block, Warning2));
    v.warning3 = static_cast<quint16>(u16(block, Warning3));
    v.warning1Text = WarningTexts::bitText(v.warning1);
    v.warning2Text = WarningTexts::bitText(v.warning2);
    v.warning3Text = WarningTexts::bitText(v.warning3);
    const WarningTexts::StatusLines events = WarningTexts::statusWordLines(v.warning3);
    v.normal = events.normal;
    v.eventLines = events.lines;

    v.sectionA = version(BmsTexts::VersionA, u8(block, SectionAMajor), u8(block, SectionAMinor));
    v.sectionB = version(BmsTexts::VersionB, u8(block, SectionBMajor), u8(block, SectionBMinor));
    // Any value other than 1 selects section A, including the 0 that a block too short for this
    // byte yields.
    const bool runningB = u8(block, RunningSection) == 1;
    v.runningSection = runningB ? BmsTexts::SectionB : BmsTexts::SectionA;
    v.firmware = runningB ? v.sectionB : v.sectionA;

    QByteArray serial = block.mid(Serial, SerialLength);
    const int nul = serial.indexOf('\0');
    // Cuts off the padding after the text; a serial that fills all 19 bytes has no NUL and is kept
    // whole.
    if (nul >= 0)
        serial.truncate(nul);
    v.serial = QString::fromLatin1(serial);

    v.tableA = version(BmsTexts::Version, u8(block, TableAMajor), u8(block, TableAMinor));
    v.tableB = version(BmsTexts::Version, u8(block, TableBMajor), u8(block, TableBMinor));
    v.fault1Text = bits8(u8(block, Fault1));
    v.fault2Text = bits8(u8(block, Fault2));

    v.cellVoltages.reserve(CellCount);
    // Always appends 128 entries, whatever the block's size, so an index stays tied to its cell;
    // entries past the end are 0.
    for (int i = 0; i < CellCount; ++i)
        v.cellVoltages.append(u16(block, CellVoltages + 2 * i));
    v.cellTemperatures.reserve(TemperatureCount);
    for (int i = 0; i < TemperatureCount; ++i)
        v.cellTemperatures.append(u8(block, CellTemperatures + i));
    return v;
}

QStringList Values::summary() const
{
    // The order is the contract: the first ten entries fill column 1 of the information table, the
    // last ten column 3.
    return {serial,       socText,        batteryVoltage, packVoltage, currentText,
            switchState,  maxCellVoltage, minCellVoltage, maxCellTemp, minCellTemp,
            sectionA,     sectionB,       runningSection, tableA,      tableB,
            warning1Text, warning2Text,   warning3Text,   fault1Text,  fault2Text};
}

QStringList Values::texts() const
{
    QStringList all = summary();
    all.reserve(ValueCount);
    for (int mv : cellVoltages)
        all << QString::number(mv);
    for (int celsius : cellTemperatures)
        all << QString::number(celsius);
    return all;
}

QByteArray pagePayload(const QByteArray& reply, int page)
{
    constexpr int dataBytes = WindowRegisters * 2;
    // A full reply is 135 bytes: three of header, 130 of data (65 registers) and two trailing. The
    // byte count is compared unsigned, since 130 would be negative as a signed char.
    const bool windowReply = reply.size() == 3 + dataBytes + 2 && static_cast<quint8>(reply.at(1)) == 0x03 &&
                             static_cast<quint8>(reply.at(2)) == dataBytes;
    if (!windowReply || page < 1 || page > Pages)
        return QByteArray();
    // Offset 5 skips the header and the page register. Three pages of 128 bytes and the last 36
    // make up the 420 of the block; the rest of page 4 is dropped.
    return reply.mid(PageDataOffset, page < Pages ? PageBytes : LastPageBytes);
}

} // namespace BmsData
