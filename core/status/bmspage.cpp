// Which cells table layout a battery type takes.

#include "bmspage.h"

#include "core/status/batterytypes.h"

namespace BmsPage {

CellTable cellTableOf(const QString& batteryType)
{
    const BatteryType* type = BatteryTypes::find(batteryType);
    if (type && type->layout.secondCellPass)
        return CellTable::FiveModules;
    if (type && type->family == BatteryFamily::LowVoltage)
        return CellTable::LowVoltage;
    return CellTable::EightModules;
}

} // namespace BmsPage
