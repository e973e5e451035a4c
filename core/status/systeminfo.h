#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/status/batterytypes.h"

// System information, installation settings and the configuration write, as pure functions of the
// bytes read from the BMU and the values of the configuration controls.
namespace SystemInfo {

// The battery family named by the serial number: "P03..." high voltage (KRA, KRB, KRC, modules in
// series), "P02..." or "P011..." low voltage (PNA, PNB, PNC, modules in parallel).
using Family = BatteryFamily;
Family familyOf(const QString& serial);
// The first three characters are exactly "P03".
bool isHighVoltage(const QString& serial);

// Inverter codes 0..16: the name, the family list and its position in that list.
QString inverterName(int code);          // any code above 15 gives "SMA SBS2.5 HV"
int inverterListIndex(int code);         // position in the list of the code's family; -1 if no code
int inverterCode(const QString& name);   // 0..16, -1 when the name is not an inverter
QStringList inverterList(Family family); // empty for Unknown
QStringList batteryTypes(Family family); // in type-byte order; empty for Unknown

// Byte positions in the 81-byte main-information block: the read reply of 0x0000.. up to register
// 0x0012 (register k at bytes 3 + 2k), then the 40 data bytes of 0x0500..0x0513 from byte 41.
namespace Byte {
constexpr int MainInfoSize = 81;
constexpr int SerialFirst = 3;
constexpr int SerialLength = 19;
constexpr int BmuVersionA = 27; // major, minor
constexpr int BmuVersionB = 29;
constexpr int BmsVersion = 31;
constexpr int BmuRunning = 33; // 1: section B, anything else: section A
constexpr int BmsRunning = 34;
constexpr int Settings = 35; // registers 0x0010..0x0012, as the configuration read returns them
constexpr int SettingsLength = 6;
constexpr int Inverter = 35;
constexpr int Counts = 36;
constexpr int BatteryType = 37;
constexpr int Grid = 38;
constexpr int Phase = 39;
} // namespace Byte
constexpr int RunningSectionB = 1;

// Fields of the main-information block.
struct Fields
{
    QString serial;             // label_SN
    QString bmuVersion;         // label_BMU, by the running section
    QString bmsVersion;         // label_BMSA, by the running section
    QString inverterName;       // label_InverterName
    bool moduleNibbles = false; // high voltage: BMS units and modules share the count byte
    QString bmsCount;           // label_BMSNo
    QString moduleCount;        // label_ModuleNum; only meaningful with moduleNibbles
    QString batteryType;        // label_Batterytype
    QString grid;               // label_Grid
    QString phase;              // label_Phase
    int batteryTypeByte = 0;
    int gridByte = 0;
    int phaseByte = 0;
};
Fields decode(const QByteArray& info);

// What the configuration lists hold for a serial number. `known` is false when the serial names
// no family: the lists are then left as they are.
struct SetupLists
{
    bool known = false;
    QStringList batteryTypes;
    QStringList inverters;
    QString moduleCaption;
    int batteryTypeIndex = -1;
};
SetupLists setupLists(const QString& serial);

// The installation settings read back from registers 0x0010..0x0012 (reply bytes 3..8).
struct Configuration
{
    bool valid = false; // false: not a 6-byte read reply, or an inverter code above 16
    int inverterCode = 0;
    int inverterIndex = -1;
    QString inverterName;
    QString moduleCount; // high voltage: the modules nibble; low voltage: the decimal count
    int batteryTypeIndex = -1;
    int gridIndex = -1;
    int phaseIndex = -1;
};
Configuration decodeConfiguration(const QByteArray& reply, const QString& serial);

// The configuration controls as the user left them.
struct SetupInput
{
    QString inverter;    // current text of the inverter list
    QString moduleCount; // text of the module count field
    int batteryTypeIndex = -1;
    int gridIndex = -1;
    int phaseIndex = -1;
    QString moduleField; // caption of the module count field, for the messages
};

// The installation settings to write (the six bytes of registers 0x0010..0x0012: inverter, module count,
// battery type, grid, phase, a reserved 0), or the reasons they cannot be sent. Every setting is one
// byte: a module count that is not a whole number from 0 to 255, and a list with nothing selected, are
// refused.
struct SetupRequest
{
    QStringList problems;
    QByteArray settings;
    bool ok() const { return problems.isEmpty(); }
};
SetupRequest buildSetupRequest(const SetupInput& input);

// The installation settings inside an 81-byte main-information block, as the frame of a configuration
// read-back (01 03 06, the six bytes, a CRC place of two zero bytes), for decodeConfiguration().
QByteArray settingsReply(const QByteArray& info);

} // namespace SystemInfo
