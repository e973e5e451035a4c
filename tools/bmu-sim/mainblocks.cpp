#include "mainblocks.h"

#include <algorithm>
#include <cmath>

namespace {

// What each battery system reports out of the box. Serial numbers: "P03" for the high-voltage
// family, "P02" or the older "P011" for the low-voltage family; 19 characters each.
// clang-format off
constexpr BatteryProfile Profiles[] = {
    // name, hv, type, serial, modules, bms, cells, sensors, Ah, A, inverter, grid, phase,
    // BMU A, BMU B, BMS, BMU running, BMS running, table, SoC
    {"hv-kra", true,  2, "P03KA512311H0004217", 5, 1, 32, 12,  50,   25, 0, 1, 1,
     0x030B, 0x030C, 0x0206, 1, 0, 0x030C, 67},
    {"hv-krb", true,  1, "P03KB282307H0001358", 6, 1, 16,  8,  50,   25, 5, 1, 0,
     0x0309, 0x030A, 0x0204, 0, 1, 0x0204, 54},
    {"hv-krc", true,  0, "P03KC252402H0000864", 4, 2, 16,  8,  37, 18.5, 9, 2, 1,
     0x0310, 0x030F, 0x0301, 0, 1, 0x0203, 81},
    {"lv-pna", false, 2, "P011PA502209S000391", 1, 2, 16,  4, 100,   50, 7, 0, 0,
     0x0108, 0x0107, 0x0105, 0, 1, 0x0106, 72},
    {"lv-pnb", false, 0, "P02PB482305S0002764", 1, 3, 15,  4, 100,   50, 2, 1, 0,
     0x0202, 0x0203, 0x0109, 1, 0, 0x0109, 45},
    {"lv-pnc", false, 1, "P02PC512312S0001029", 1, 1, 16,  4, 200,  100, 6, 1, 1,
     0x0204, 0x0204, 0x0112, 0, 0, 0x0102, 88},
};
// clang-format on

constexpr int SerialLength = 19;
constexpr double Pi = 3.14159265358979323846;
constexpr double CurrentPeriodS = 120;    // one charge/discharge swing
constexpr double SocPerSecondAtMax = 0.2; // % per second at full current (a fast-forwarded battery)

constexpr int SerialRegisters = 10; // 0x0000..0x0009, the low byte of 0x0009 stays NUL

quint16 clampUnsigned(double value)
{
    return static_cast<quint16>(std::clamp(std::lround(value), 0L, 65535L));
}

quint16 clampSigned(double value)
{
    return static_cast<quint16>(static_cast<qint16>(std::clamp(std::lround(value), -32768L, 32767L)));
}

// Open-circuit voltage of a lithium iron phosphate cell: flat in the middle, steep at both ends.
double openCircuitVoltage(double soc)
{
    const double s = std::clamp(soc / 100.0, 0.0, 1.0);
    double v = 3.18 + 0.14 * s;
    if (s < 0.1)
        v -= (0.1 - s) * 2.0;
    if (s > 0.95)
        v += (s - 0.95) * 3.0;
    return v;
}

} // namespace

const BatteryProfile* findProfile(const QString& name)
{
    for (const BatteryProfile& profile : Profiles) {
        if (name == QLatin1String(profile.name))
            return &profile;
    }
    return nullptr;
}

QStringList profileNames()
{
    QStringList names;
    for (const BatteryProfile& profile : Profiles)
        names << QString::fromLatin1(profile.name);
    return names;
}

SystemSetup SystemSetup::fromProfile(const BatteryProfile& profile)
{
    SystemSetup setup;
    setup.profile = &profile;
    setup.bms = profile.bms;
    setup.modules = profile.highVoltage ? profile.modules : profile.bms;
    setup.serial = QByteArray(profile.serial);
    setup.inverter = profile.inverter;
    setup.grid = profile.grid;
    setup.phase = profile.phase;
    return setup;
}

int SystemSetup::countLimit() const
{
    return profile->highVoltage ? 15 : 255;
}

void SystemSetup::setCounts(int modules, int bms)
{
    if (profile->highVoltage) {
        if (modules > 0)
            this->modules = modules;
        if (bms > 0)
            this->bms = bms;
        return;
    }
    if (bms > 0)
        this->bms = bms;
    else if (modules > 0)
        this->bms = modules;
    this->modules = this->bms;
}

quint8 SystemSetup::moduleCountByte() const
{
    if (profile->highVoltage)
        return static_cast<quint8>((bms & 0x0F) << 4 | (modules & 0x0F));
    return static_cast<quint8>(bms);
}

int SystemSetup::seriesCells() const
{
    return profile->cellsPerModule * (profile->highVoltage ? modules : 1);
}

int SystemSetup::parallelStrings() const
{
    return bms;
}

int SystemSetup::temperatureSensors() const
{
    return profile->sensorsPerModule * (profile->highVoltage ? modules * bms : bms);
}

LiveBlock::LiveBlock(const SystemSetup& setup)
    : StoredBlock(First, Count), m_setup(setup), m_random(setup.seed)
{
    m_soc = setup.profile->soc;
    m_maxCurrent = std::min(setup.profile->maxCurrentA * setup.parallelStrings(), 3000.0);
    // Start charging at 80 % of the maximum, so that even a frozen system shows a negative current.
    m_current = -0.8 * m_maxCurrent;
    m_temperature = 24;
    publish();
}

double LiveBlock::noise(double amplitude)
{
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    return uniform(m_random);
}

void LiveBlock::advance(double seconds)
{
    m_time += seconds;
    const double swing = -0.8 * m_maxCurrent * std::cos(2 * Pi * m_time / CurrentPeriodS);
    m_current = swing + noise(0.03 * m_maxCurrent);

    // Charging (negative current) fills the battery.
    m_soc -= m_current / m_maxCurrent * SocPerSecondAtMax * seconds;
    m_soc = std::clamp(m_soc, 3.0, 100.0);

    // Cells warm up with the current and cool back towards the room.
    const double target = 22 + 9 * std::abs(m_current) / m_maxCurrent;
    m_temperature += (target - m_temperature) * std::min(1.0, 0.03 * seconds);

    m_spread = std::clamp(m_spread + noise(0.002), 0.008, 0.03);
    publish();
}

void LiveBlock::publish()
{
    const BatteryProfile& profile = *m_setup.profile;
    const double load = m_current / m_maxCurrent;
    const double cell = openCircuitVoltage(m_soc) - 0.04 * load;
    const double battery = cell * m_setup.seriesCells();
    const double capacityAh = profile.capacityAh * m_setup.parallelStrings();

    setValue(0x0500, clampUnsigned(m_soc));
    setValue(0x0501, clampUnsigned((cell + m_spread + 0.004) * 100));
    setValue(0x0502, clampUnsigned((cell - m_spread) * 100));
    setValue(0x0503, profile.highVoltage ? 98 : 99); // state of health, %
    setValue(0x0504, clampSigned(m_current * 10));
    setValue(0x0505, clampUnsigned(battery * 100));
    setValue(0x0506, clampSigned(m_temperature + 1.5));
    setValue(0x0507, clampSigned(m_temperature - 2.5));
    setValue(0x0508, clampSigned(m_temperature + 6));                   // BMU board
    setValue(0x0509, clampUnsigned(m_setup.seriesCells() * 3.55 * 10)); // charge voltage limit, 0.1 V
    setValue(0x050A, clampUnsigned(m_maxCurrent * 10));                 // charge current limit, 0.1 A
    setValue(0x050B, clampUnsigned(m_maxCurrent * 12));                 // discharge current limit, 0.1 A
    setValue(0x050C, 213);                                              // cycle count
    setValue(0x050D, m_setup.warnings);
    setValue(0x050E, profile.tableVersion);
    setValue(0x050F, clampUnsigned(m_soc / 100 * capacityAh * 10)); // remaining capacity, 0.1 Ah
    setValue(0x0510, clampUnsigned(battery * (1 - 0.003 * load) * 100));
    // Operating state: 0 idle, 1 charging, 2 discharging.
    setValue(0x0511, std::abs(m_current) < 0.5 ? 0 : (m_current < 0 ? 1 : 2));
}

LiveBlock* installMainBlocks(RegisterBank& bank, const SystemSetup& setup)
{
    const BatteryProfile& profile = *setup.profile;

    // Serial number, firmware versions and running sections.
    auto* identity = bank.emplace<StoredBlock>(0x0000, 0x10);
    identity->setText(0x0000, setup.serial.left(SerialLength), SerialRegisters);
    identity->setValue(0x000C, profile.bmuVersionA);
    identity->setValue(0x000D, profile.bmuVersionB);
    identity->setValue(0x000E, profile.bmsVersion);
    identity->setBytes(0x000F, profile.bmuRunning, profile.bmsRunning);

    // Installation settings: the installer writes them, later reads return what was written.
    auto* settings = bank.emplace<StoredBlock>(0x0010, 3, true);
    settings->setBytes(0x0010, setup.inverter, setup.moduleCountByte());
    settings->setBytes(0x0011, profile.batteryType, setup.grid);
    settings->setBytes(0x0012, setup.phase, 0);

    // Rated data, for information; the rest of the block is reserved and reads 0.
    auto* rated = bank.emplace<StoredBlock>(0x0013, 0x66 - 0x13);
    rated->setValue(0x0013, clampUnsigned(setup.seriesCells()));
    rated->setValue(0x0014, clampUnsigned(setup.temperatureSensors()));
    rated->setValue(0x0015, clampUnsigned(profile.capacityAh * setup.parallelStrings() * 10)); // 0.1 Ah
    rated->setValue(0x0016, clampUnsigned(setup.seriesCells() * 3.2 * 10));                    // 0.1 V

    return bank.emplace<LiveBlock>(setup);
}
