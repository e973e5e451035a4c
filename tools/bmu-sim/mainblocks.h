#pragma once

#include "registerbank.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <random>

// A battery system the simulator can play: its family, its battery type and what its BMU reports
// out of the box. The command line may change the counts and the installation settings.
struct BatteryProfile
{
    const char* name;     // command-line name, e.g. "hv-kra"
    bool highVoltage;     // modules in series behind each BMS (serial "P03..."), else modules in parallel
    quint8 batteryType;   // battery type index, register 0x0011 high byte
    const char* serial;   // 19 ASCII characters
    int modules;          // high voltage: modules in series per BMS; low voltage: unused
    int bms;              // high voltage: BMS units; low voltage: modules in parallel
    int cellsPerModule;   // cells in series in one module
    int sensorsPerModule; // cell temperature sensors in one module
    double capacityAh;    // capacity of one string
    double maxCurrentA;   // continuous current of one string
    quint8 inverter;      // inverter code
    quint8 grid;          // 0 off grid, 1 on grid, 2 backup
    quint8 phase;         // 0 single, 1 three
    quint16 bmuVersionA;  // major << 8 | minor
    quint16 bmuVersionB;
    quint16 bmsVersion;
    quint8 bmuRunning; // 1 = section B
    quint8 bmsRunning;
    quint16 tableVersion; // parameter table, major << 8 | minor
    int soc;              // state of charge at start, %
};

const BatteryProfile* findProfile(const QString& name);
QStringList profileNames();

// The system being played, after the command line has been applied to a profile.
struct SystemSetup
{
    const BatteryProfile* profile = nullptr;
    int modules = 1; // high voltage: modules per BMS (1..15); low voltage: equal to bms
    int bms = 1;     // high voltage: BMS units (1..15); low voltage: modules in parallel (1..255)
    QByteArray serial;
    quint8 inverter = 0;
    quint8 grid = 0;
    quint8 phase = 0;
    quint16 warnings = 0; // BMU warning bits, register 0x050D
    quint32 seed = 1;     // drives the noise of the live values

    static SystemSetup fromProfile(const BatteryProfile& profile);

    // Largest module or BMS count the system can report: a nibble each on high voltage, a byte on
    // low voltage.
    int countLimit() const;
    // Sets the counts, 0 keeping the profile's. High voltage: modules per BMS and BMS units apart. Low
    // voltage: one count of modules in parallel, `bms` or else `modules`. Counts are within 1..countLimit().
    void setCounts(int modules, int bms);

    // Register 0x0010 low byte: high voltage packs BMS units and modules into two nibbles (0x25 =
    // 2 BMS, 5 modules), low voltage counts the parallel modules.
    quint8 moduleCountByte() const;
    int seriesCells() const;
    int parallelStrings() const;
    int temperatureSensors() const;
};

// Register ranges of the main information, as the service tool reads them.
struct RegisterRange
{
    quint16 first;
    int count;
};
inline constexpr RegisterRange MainInfoRanges[] = {{0x0000, 0x66}, {0x0500, 0x19}};

// Live values, registers 0x0500..0x0518, computed from a small battery model: the current swings
// between charging and discharging over two minutes, the state of charge follows it (much faster than
// a real battery so that an overview visibly moves), cell voltages follow state of charge and current,
// and the cells warm up with the current.
class LiveBlock : public StoredBlock
{
public:
    static constexpr quint16 First = 0x0500;
    static constexpr int Count = 0x19;

    explicit LiveBlock(const SystemSetup& setup);

    // Moves the model on by `seconds` and refreshes the registers.
    void advance(double seconds);

private:
    double noise(double amplitude);
    void publish();

    SystemSetup m_setup;
    std::mt19937 m_random;
    double m_time = 0;         // seconds since start
    double m_soc = 50;         // %
    double m_current = 0;      // A, negative = charging
    double m_temperature = 25; // average cell temperature, degrees C
    double m_spread = 0.015;   // half the difference between the highest and lowest cell, V
    double m_maxCurrent = 10;  // A, whole system
};

// Identity, firmware versions and installation settings 0x0000..0x0065, and the live block.
// Returns the live block so that the caller can let it drift.
LiveBlock* installMainBlocks(RegisterBank& bank, const SystemSetup& setup);
