#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The live values of the overview panel, decoded from the 81-byte main-information block
// (register r of 0x0500..0x0513 at bytes 41 + 2(r - 0x0500), high byte first).
namespace Overview {

struct Values
{
    int soc = 0;            // state of charge as reported; the gauge clamps it to 0..100
    QString socText;        // "SOC:%1%"
    QString maxCellVoltage; // "%1V", 2 decimals
    QString minCellVoltage;
    bool charging = false;    // negative current
    QString direction;        // "Charging" or "DisCharging"
    QString currentMagnitude; // 1 decimal, no sign
    QString currentText;      // "Current:%1A"
    QString batteryVoltage;   // "Bat:%1V"
    QString maxCellTemp;      // "%1℃", signed
    QString minCellTemp;
    bool showExtraTemp = false; // high-voltage systems only
    QString extraTemp;
    QString tableVersion;       // "V%1.%2"
    QString outputVoltageValue; // 2 decimals, no unit
    QString outputVoltage;      // "Output:%1V"
    QString power;              // "Power:%1W": output voltage x current magnitude
    quint16 statusWord = 0;     // BMU warning bits, register 0x050D
    QStringList historySources; // "BMU", then "BMS1" .. "BMSn", at most BMS64
    QStringList bmsList;        // "BMS1" .. "BMSn"
};

// `serial` and `bmsCount` are the texts of the serial number and BMS quantity labels.
Values decode(const QByteArray& info, const QString& serial, const QString& bmsCount);

// Register value of `info` (main-information layout) for a register of 0x0500..0x0513.
quint16 liveRegister(const QByteArray& info, int address);
// A 16-bit register read as two's complement.
int signedValue(quint16 raw);

} // namespace Overview
