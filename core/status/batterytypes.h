#pragma once

#include <QString>
#include <QStringList>

// The battery types of both families and everything the program decides by them: the firmware
// platform, the parameter-table size code and how the cells of one BMS are laid out.
//
// The family is also named by the serial number (SystemInfo::familyOf); SystemInfo::Family is this
// enum under its older name.
enum class BatteryFamily
{
    Unknown,
    HighVoltage, // serial "P03...": modules in series behind each BMS
    LowVoltage   // serial "P02..." or "P011...": modules in parallel, one BMS each
};

// How the cells table lays out the cells of one BMS.
struct CellLayout
{
    int modules = 0;          // modules of one BMS in the cells table
    int cellsPerModule = 0;   // cell voltages of one module
    int sensorsPerModule = 0; // cell temperature sensors of one module
    // A BMS block carries 128 cells: a system with `modules` modules per BMS (more cells than that)
    // needs a second pass for the rest (cells 129..160).
    bool secondCellPass = false;
};

struct BatteryType
{
    const char* name; // as the type byte decodes: "KRA"
    BatteryFamily family;
    int index;            // the type byte (register 0x0011 high byte) within the family
    const char* platform; // firmware platform of the image names: "P3" or "P2"
    int sizeCode;         // battery size code of the parameter table start frame
    CellLayout layout;
};

namespace BatteryTypes {

// Every type, each family in the order of its type byte.
const BatteryType* begin();
const BatteryType* end();

// The type of that exact name ("KRA", not "kra"); nullptr for anything else.
const BatteryType* find(const QString& name);
// The type with that type byte in `family`; nullptr when there is none.
const BatteryType* at(BatteryFamily family, int index);
// The names of a family in type-byte order; empty for Unknown.
QStringList names(BatteryFamily family);

// "P3", "P2"; empty for an unknown name.
QString platform(const QString& name);
// 0..2; -1 for an unknown name.
int sizeCode(const QString& name);
// The cells table layout of a type; an unknown name (no system information yet) gets the layout of
// eight modules of 16 cells and 8 sensors.
CellLayout layout(const QString& name);
// True when a BMS of `name` with `moduleCount` modules is read in two passes (KRA with 5 modules).
bool needsSecondCellPass(const QString& name, int moduleCount);

} // namespace BatteryTypes
