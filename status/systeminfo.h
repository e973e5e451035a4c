#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// System information, installation settings and the configuration write, as pure functions of the
// bytes read from the BMU and the values of the configuration controls.
namespace SystemInfo {

// The battery family named by the serial number: "P03..." high voltage (KRA, KRB, KRC, modules in
// series), "P02..." or "P011..." low voltage (PNA, PNB, PNC, modules in parallel).
enum class Family
{
    Unknown,
    HighVoltage,
    LowVoltage
};
Family familyOf(const QString& serial);
// The first three characters are exactly "P03".
bool isHighVoltage(const QString& serial);

// Inverter codes 0..16: the name, the family list and its position in that list.
QString inverterName(int code);          // any code above 15 gives "SMA SBS2.5 HV"
int inverterListIndex(int code);         // position in the list of the code's family; -1 if no code
int inverterCode(const QString& name);   // 0..16, -1 when the name is not an inverter
QStringList inverterList(Family family); // empty for Unknown
QStringList batteryTypes(Family family); // empty for Unknown

// Fields of the 81-byte main-information block (register k of 0x0000..0x0012 at bytes 3 + 2k).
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

// The configuration write request text (with CRC), or the reasons it cannot be sent. Every
// setting is one byte: a module count that is not a whole number from 0 to 255, and a list with
// nothing selected, are refused.
struct SetupRequest
{
    QStringList problems;
    QString text;
    bool ok() const { return problems.isEmpty(); }
};
SetupRequest buildSetupRequest(const SetupInput& input);

// The installation settings inside an 81-byte main-information block, as the frame of a configuration
// read-back (01 03 06, the six bytes, a CRC place of two zero bytes), for decodeConfiguration().
QByteArray settingsReply(const QByteArray& info);

} // namespace SystemInfo
