/*
 * Holds the display texts of the status code, together with a few constants that the decoding
 * depends on. Overview and SystemInfo fill the %1 and %2 places with arg(), so a changed text must
 * keep its places. The serial prefixes decide the battery family, and the position of a name in
 * InverterNames is its inverter code, so reordering that list changes which code is shown and
 * written.
 */
#pragma once

#include <QString>
#include <QStringList>

// Captions, formats and messages of the overview, the system information and the configuration.
namespace StatusTexts {

// A Refresh that was answered, but not with the whole main information.
inline const QString MainInfoIncomplete =
    QStringLiteral("The main information was not received completely. Please refresh again.");
inline const QString MainInfoRefused =
    QStringLiteral("The BMU refused the main information read (exception %1). Please refresh again.");
// Code 0 means that no exception came and the answer was merely incomplete. Any other code is put
// in as two hex digits, so 2 appears as 02.
inline QString mainInfoFailure(quint8 exceptionCode)
{
    return exceptionCode == 0 ? MainInfoIncomplete
                              : MainInfoRefused.arg(exceptionCode, 2, 16, QLatin1Char('0')).toUpper();
}

// Overview panel.
inline const QString Soc = QStringLiteral("SOC:%1%");
// The number arrives already formatted with two decimals, as overview.cpp divides the raw register
// by 100.
inline const QString CellVoltage = QStringLiteral("%1V");
inline const QString Current = QStringLiteral("Current:%1A");
// This word and the next carry the sign of the current, since the overview shows just its
// magnitude.
inline const QString Charging = QStringLiteral("Charging");
inline const QString DisCharging = QStringLiteral("DisCharging");
inline const QString BatteryVoltage = QStringLiteral("Bat:%1V");
inline const QString Temperature = QStringLiteral("%1\u2103");
inline const QString OutputVoltage = QStringLiteral("Output:%1V");
inline const QString Power = QStringLiteral("Power:%1W");
inline const QString Version = QStringLiteral("V%1.%2");
inline const QString HistorySourceBmu = QStringLiteral("BMU");
// The number counts from 1. The text is also the heading of each unit in the command-line BMS
// output.
inline const QString BmsEntry = QStringLiteral("BMS%1");

// System information.
inline const QString VersionA = QStringLiteral("V%1.%2-A");
// The suffix names the section the firmware runs from; SystemInfo::decode picks A for any running
// byte other than section B's.
inline const QString VersionB = QStringLiteral("V%1.%2-B");
// Grid byte 0 selects this text, 1 the next, and anything higher BACK UP.
inline const QString OffGrid = QStringLiteral("OFF GRID");
inline const QString OnGrid = QStringLiteral("ON GRID");
inline const QString BackUp = QStringLiteral("BACK UP");
// Shown for phase byte 0; other values show Three.
inline const QString SinglePhase = QStringLiteral("Single");
inline const QString ThreePhase = QStringLiteral("Three");
// In Qt's date patterns MM is the month and mm the minute, so the case of the letters matters.
inline const QString ReadTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
inline const QString ReadTimeIndent = QStringLiteral("        ");

// Serial number prefixes that name the battery family.
inline const QString HighVoltagePrefix = QStringLiteral("P03");
inline const QString LowVoltagePrefix = QStringLiteral("P02");
// Four characters long, unlike the other two: a serial that starts with P01 but goes on with
// another character belongs to neither family.
inline const QString OldLowVoltagePrefix = QStringLiteral("P011");

// Inverter names in code order (code 0..16).
inline const QStringList InverterNames{
    QStringLiteral("Fronius HV"),   QStringLiteral("GOODWE HV"),      QStringLiteral("GOODWE LV"),
    QStringLiteral("KOSTAL HV"),    QStringLiteral("Selectronic LV"), QStringLiteral("SMA SBS3.7/5.0/6.0 HV"),
    QStringLiteral("SMA LV"),       QStringLiteral("Victron LV"),     QStringLiteral("SUNTECH LV"),
    QStringLiteral("Sungrow HV"),   QStringLiteral("Kaco HV"),        QStringLiteral("Studer LV"),
    QStringLiteral("SolarEdge LV"), QStringLiteral("Ingeteam HV"),    QStringLiteral("Sungrow LV"),
    QStringLiteral("Schneider LV"), QStringLiteral("SMA SBS2.5 HV")};

// The module count caption of the configuration group by family.
inline const QString ModulesInSerial = QStringLiteral("Modules in Serial");
inline const QString ModulesParallels = QStringLiteral("Modules Parallels");

// Configuration write.
inline const QString SettingDone = QStringLiteral("setting susseccful");
// The BMU answered the settings write with an exception: %1 its code, two hex digits.
inline const QString SetupException = QStringLiteral("The BMU refused the settings (exception code %1).");
inline const QString SetupRefusedTitle = QStringLiteral("Setup");
inline const QString SetupRefused = QStringLiteral("Nothing was written to the battery system:\n%1");
inline const QString BadInverter =
    QStringLiteral("Inverter Type: choose one of the inverters in the list (the list is filled by Refresh).");
// %1 is the caption of the input field, because that caption differs between the families.
inline const QString BadModuleCount = QStringLiteral("%1: enter a whole number from 0 to 255.");
inline const QString BadBatteryType =
    QStringLiteral("Battery Type: choose one of the types in the list (the list is filled by Refresh).");
inline const QString BadGrid = QStringLiteral("Grid: choose Off Grid, On Grid or Backup.");
inline const QString BadPhase = QStringLiteral("Phase: choose Single or Three.");
// Used in BadModuleCount when the input names no field.
inline const QString ModuleCountField = QStringLiteral("Module count");

// BMU status box.
inline const QString Normal = QStringLiteral("Normal");

} // namespace StatusTexts
