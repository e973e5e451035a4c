/*
 * Decodes the live registers of the main-information block into texts ready for display. decode
 * reads its numbers through liveRegister, which maps a register address to two bytes of the block,
 * and applies signedValue to the temperatures. The family and the number of BMS entries come from
 * the serial and count texts, not from the block.
 */
#include "overview.h"

#include "core/history/records.h"
#include "core/status/statustexts.h"
#include "core/status/systeminfo.h"

namespace Overview {

namespace {
// The last register, 0x0513, lies at 41 + 2 * 19 = 79, so its low byte is byte 80, the end of an
// 81-byte block.
constexpr int LiveFirstByte = 41;
constexpr int LiveFirstRegister = 0x0500;
constexpr int LiveLastRegister = 0x0513;

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString volts(quint16 raw)
{
    return fixed(raw / 100.0, 2);
}
} // namespace

quint16 liveRegister(const QByteArray& info, int address)
{
    if (address < LiveFirstRegister || address > LiveLastRegister)
        return 0;
    const int at = LiveFirstByte + 2 * (address - LiveFirstRegister);
    // A short block reads as 0, which a caller cannot tell from a register that holds 0.
    if (at + 1 >= info.size())
        return 0;
    // The casts to quint8 stop a byte of 0x80 or more from being sign-extended and spoiling the
    // other half.
    return static_cast<quint16>(static_cast<quint8>(info.at(at)) << 8 | static_cast<quint8>(info.at(at + 1)));
}

int signedValue(quint16 raw)
{
    return raw > 32767 ? raw - 65536 : raw;
}

Values decode(const QByteArray& info, const QString& serial, const QString& bmsCount)
{
    Values v;
    v.soc = liveRegister(info, 0x0500);
    v.socText = StatusTexts::Soc.arg(v.soc);
    v.maxCellVoltage = StatusTexts::CellVoltage.arg(volts(liveRegister(info, 0x0501)));
    v.minCellVoltage = StatusTexts::CellVoltage.arg(volts(liveRegister(info, 0x0502)));

    // Negative current charges the battery; only the magnitude is shown.
    const quint16 current = liveRegister(info, 0x0504);
    // 0xFFCE is 65486, so it means charging with 65536 - 65486 = 50 tenths, shown as 5.0.
    v.charging = current > 0x7FFF;
    const int tenths = v.charging ? 65536 - current : current;
    v.direction = v.charging ? StatusTexts::Charging : StatusTexts::DisCharging;
    v.currentMagnitude = fixed(tenths / 10.0, 1);
    v.currentText = StatusTexts::Current.arg(v.currentMagnitude);

    v.batteryVoltage = StatusTexts::BatteryVoltage.arg(volts(liveRegister(info, 0x0505)));
    v.maxCellTemp = StatusTexts::Temperature.arg(signedValue(liveRegister(info, 0x0506)));
    v.minCellTemp = StatusTexts::Temperature.arg(signedValue(liveRegister(info, 0x0507)));
    v.showExtraTemp = SystemInfo::isHighVoltage(serial);
    v.extraTemp = StatusTexts::Temperature.arg(signedValue(liveRegister(info, 0x0508)));

    v.statusWord = liveRegister(info, 0x050D);
    // Major number in the high byte, minor in the low one: 0x0203 gives V2.3.
    const quint16 table = liveRegister(info, 0x050E);
    v.tableVersion = StatusTexts::Version.arg(table >> 8).arg(table & 0xFF);

    v.outputVoltageValue = volts(liveRegister(info, 0x0510));
    v.outputVoltage = StatusTexts::OutputVoltage.arg(v.outputVoltageValue);
    // The power is computed from the two texts as shown, so that it matches what the user reads.
    v.power =
        StatusTexts::Power.arg(fixed(v.outputVoltageValue.toDouble() * v.currentMagnitude.toDouble(), 2));

    const int modules = bmsCount.toInt(); // 0 when the label is not a decimal number
    v.historySources << StatusTexts::HistorySourceBmu;
    // Only the history list stops at MaxModules; bmsList goes on to the full count.
    for (int i = 1; i <= modules; ++i) {
        if (i <= HistoryRecord::MaxModules)
            v.historySources << StatusTexts::BmsEntry.arg(i);
        v.bmsList << StatusTexts::BmsEntry.arg(i);
    }
    return v;
}

} // namespace Overview
