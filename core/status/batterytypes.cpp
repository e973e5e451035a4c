/*
 * Keeps one constant table of battery types and answers questions about it by scanning the rows in
 * order. The lookups by name go through find, and each then chooses its own fallback for an
 * unknown name. The returned pointers refer to the static table, so callers never free them.
 */
#include "batterytypes.h"

#include <iterator>

namespace {

// 5 x 32 is 160 cells, more than the 128 one block carries, hence the second pass; 8 x 16 is
// exactly 128.
constexpr CellLayout FiveModules{5, 32, 12, true};
constexpr CellLayout EightModules{8, 16, 8, false};
constexpr CellLayout OneModule{1, 16, 8, false};

constexpr BatteryFamily HV = BatteryFamily::HighVoltage;
constexpr BatteryFamily LV = BatteryFamily::LowVoltage;

// clang-format off
constexpr BatteryType Types[] = {
    // name, family, type byte, platform, size code, layout
    {"KRC", HV, 0, "P3", 0, EightModules},
    {"KRB", HV, 1, "P3", 1, EightModules},
    {"KRA", HV, 2, "P3", 2, FiveModules},
    {"PNB", LV, 0, "P2", 0, OneModule},
    {"PNC", LV, 1, "P2", 1, OneModule},
    {"PNA", LV, 2, "P2", 2, OneModule},
};
// clang-format on

} // namespace

namespace BatteryTypes {

const BatteryType* begin()
{
    return std::begin(Types);
}

const BatteryType* end()
{
    return std::end(Types);
}

const BatteryType* find(const QString& name)
{
    for (const BatteryType& type : Types) {
        if (name == QLatin1String(type.name))
            return &type;
    }
    return nullptr;
}

const BatteryType* at(BatteryFamily family, int index)
{
    for (const BatteryType& type : Types) {
        if (type.family == family && type.index == index)
            return &type;
    }
    return nullptr;
}

QStringList names(BatteryFamily family)
{
    QStringList list;
    for (const BatteryType& type : Types) {
        if (type.family == family)
            list << QString::fromLatin1(type.name);
    }
    return list;
}

QString platform(const QString& name)
{
    const BatteryType* type = find(name);
    return type ? QString::fromLatin1(type->platform) : QString();
}

int sizeCode(const QString& name)
{
    const BatteryType* type = find(name);
    // -1 because 0 is a real size code, that of KRC and PNB.
    return type ? type->sizeCode : -1;
}

CellLayout layout(const QString& name)
{
    const BatteryType* type = find(name);
    return type ? type->layout : EightModules;
}

bool needsSecondCellPass(const QString& name, int moduleCount)
{
    const BatteryType* type = find(name);
    // Only the full module count needs it: four KRA modules have 4 x 32 = 128 cells, which still
    // fit the first block.
    return type && type->layout.secondCellPass && moduleCount == type->layout.modules;
}

} // namespace BatteryTypes
