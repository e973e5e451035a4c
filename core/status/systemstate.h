#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "core/status/batterytypes.h"
#include "core/status/overview.h"
#include "core/status/systeminfo.h"
#include "core/status/warningtexts.h"

// What the BMU's main information says about the battery system, as numbers and as the texts the
// window shows, in one plain value. Decisions by battery type, family or module count are taken
// from here rather than from labels.
struct SystemState
{
    struct Version
    {
        int main = 0;
        int sub = 0;
    };

    bool valid = false;         // false: no main information, or a block of the wrong size
    QByteArray mainInformation; // the 81-byte block decoded, settings updated by applyConfiguration

    // The texts as the window shows them: system information, overview, system status box.
    SystemInfo::Fields fields;
    Overview::Values overview;
    WarningTexts::StatusLines statusLines;
    // The settings as the configuration controls select them; `valid` is false for an inverter code
    // above 16, which the controls do not select.
    SystemInfo::Configuration configuration;

    // Identity. The serial number and the battery type name are fields.serial and fields.batteryType.
    SystemInfo::Family family = SystemInfo::Family::Unknown;
    const BatteryType* batteryType = nullptr; // entry of the battery-type table; nullptr: not in it
    int bmsCount = 0;    // high voltage: BMS units (high nibble); low voltage: modules in parallel
    int moduleCount = 0; // high voltage: modules per BMS (low nibble); low voltage: equal to bmsCount

    // Firmware.
    Version bmuVersionA;
    Version bmuVersionB;
    Version bmsVersion;
    QString bmuRunningSection; // "A" or "B"
    QString bmsRunningSection;
    Version tableVersion; // parameter table the BMU runs

    // Installation settings; the names are fields.inverterName, fields.grid and fields.phase.
    int inverterCode = 0;
    int inverterIndex = -1; // position in the inverter list of the code's family
    int gridIndex = 0;      // 0 off grid, 1 on grid, 2 and above backup
    int phaseIndex = 0;     // 0 single, 1 and above three

    // Live values.
    int socPercent = 0; // as reported; the gauge clamps it to 0..100
    double voltageV = 0;
    double outputVoltageV = 0;
    double currentA = 0; // negative: charging
    bool charging = false;
    double powerW = 0; // output voltage x current magnitude, as the overview shows it (never negative)
    double cellVoltageMaxV = 0;
    double cellVoltageMinV = 0;
    int cellTemperatureMaxC = 0;
    int cellTemperatureMinC = 0;
    bool hasExtraTemperature = false; // high-voltage systems only
    int extraTemperatureC = 0;
    quint16 statusWord = 0;
    QStringList warnings; // texts of the set bits of the status word; empty when all clear

    // Decodes the main-information block (81 bytes, as the two main reads are joined); any other
    // size gives an invalid state.
    static SystemState fromMainInformation(const QByteArray& block81);

    // Takes the settings of a configuration read-back (the reply to the read of 0x0010..0x0012) and
    // decodes everything that depends on them again. Refuses (false, nothing changed) what
    // SystemInfo::decodeConfiguration refuses, and anything before a valid main information.
    bool applyConfiguration(const QByteArray& reply);

    const QString& serial() const { return fields.serial; }
    const QString& batteryTypeName() const { return fields.batteryType; }
    bool isHighVoltage() const { return family == SystemInfo::Family::HighVoltage; }
    // The BMS information of this system is read in two passes (cells 129..160 in the second).
    bool needsSecondCellPass() const;

    // snake_case keys, numbers as numbers, units in the key names; {"valid": false} when invalid.
    QJsonObject toJson() const;
};
