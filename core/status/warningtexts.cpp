/*
 * Translates 16-bit warning and fault words into texts. A word is written as 16 binary digits by
 * bitText(), setBitTexts() picks the table entry for each digit that is not 0, and
 * statusWordLines() does this with the StatusWord table and adds the "Normal" case. The tables are
 * constant and looked up by position alone.
 */
#include "warningtexts.h"

#include "core/status/statustexts.h"

namespace WarningTexts {

// The position in the array is the bit number, so the order must not change. A list shorter than
// 16 would still compile and leave null entries at the end.
const BitTable StatusWord = {
    "Battery Over Voltage;",
    "Battery Under Voltage;",
    "Cell Over Voltage;",
    "Cell Under Voltage;",
    "Voltage Sensor Failure;",
    "Temperature Sensor Failure;",
    "High Temperature Discharging (Cells);",
    "Low Temperature Discharging (Cells);",
    "High Temperature Charging (Cells);",
    "Low Temperature Charging (Cells);",
    "Over Current Discharging;",
    "Over Current Charging;",
    "Main circuit Failure;",
    "Short Current Alarm;",
    "Cells ImBalance;",
    "Current Sensor Failure;",
};

// Not interchangeable with StatusWord: bit 4 is cell imbalance here, but a voltage sensor failure
// there.
const BitTable BmsLogWarning = {
    "Battery Over Voltage;",
    "Battery Under Voltage;",
    "Cells OverVoltage;",
    "Cells UnderVoltage;",
    "Cells Imbalance;",
    "Charging High Temperature(Cells);",
    "Charging Low Temperature(Cells);",
    "DisCharging High Temperature(Cells);",
    "DisCharging Low Temperature(Cells);",
    "Charging OverCurrent(Cells);",
    "DisCharging OverCurrent(Cells);",
    "Charging OverCurrent(Hardware);",
    "Short Circuit;",
    "Inversly Connection;",
    "Interlock switch Abnormal;",
    "AirSwitch Abnormal;",
};

// Made as a copy, so a text changed in BmsLogWarning changes here too, except for bit 14.
const BitTable BmsEventWarning = [] {
    BitTable table = BmsLogWarning;
    table[14] = "Tamper Abnormal;";
    return table;
}();

const BitTable BmsLogFault = {
    "Cells Voltage Sensor Failure;",
    "Temperature Sensor Failure;",
    "BIC Communication Failure;",
    "Pack Voltage Sensor Failure;",
    "Current Sensor Failure;",
    "Charging Mos Failure;",
    "DisCharging Mos Failure;",
    "PreCharging Mos Failure;",
    "Main Relay Failure;",
    "PreCharging Failed;",
    "Heating Device Failure;",
    "Radiator Failure;",
    "BIC Balance Failure;",
    "Cells Failure;",
    "PCB Temperature Sensor Failure;",
    "Functional Safety Failure;",
};

// The zero padding to 16 digits matters: setBitTexts() indexes characters 0 to 15, and
// statusWordLines() compares the whole text. 5 gives "0000000000000101".
QString bitText(quint16 word)
{
    return QStringLiteral("%1").arg(word, 16, 2, QLatin1Char('0'));
}

QStringList setBitTexts(quint16 word, const BitTable& table)
{
    // Bit i is character 15 - i of the binary text.
    const QString bits = bitText(word);
    QStringList texts;
    for (int bit = 0; bit < 16; ++bit) {
        // For the word 5, characters 15 and 13 are '1', so the texts of bits 0 and 2 are added, in
        // that order.
        if (bits.at(15 - bit) != QLatin1Char('0'))
            texts << QString::fromLatin1(table[static_cast<size_t>(bit)]);
    }
    return texts;
}

StatusLines statusWordLines(quint16 word)
{
    StatusLines result;
    // A zero word has no set bits and would give an empty list, so it gets its own line. `normal`
    // is already true by default.
    if (bitText(word) == QLatin1String("0000000000000000")) {
        result.lines << StatusTexts::Normal;
        return result;
    }
    result.normal = false;
    result.lines = setBitTexts(word, StatusWord);
    return result;
}

} // namespace WarningTexts
