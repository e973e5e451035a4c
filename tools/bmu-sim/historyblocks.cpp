/*
 * Makes up history logs for the BMU and its BMS units and hands them out in blocks of records.
 * prepareBlock() finds or creates the log of the source asked for and takes its next records; each
 * record first moves time, charge, current and temperature on, then draws an event code by weight
 * and fills in matching data. That state carries over from record to record, so a log only runs
 * forwards. The draws of a log share one generator seeded from setup and source, so adding or
 * reordering a pick() or chance() changes the records that follow.
 */
#include "historyblocks.h"

#include <QCommandLineParser>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// One byte of code, six of date and time and DataBytes of data: 1 + 6 + 23 = 30. The two constants
// have to change together.
constexpr int RecordBytes = 30;
constexpr int DataBytes = 23;

// The logs begin on 1 March 2023, 07:30 UTC; each source a little later than the one before.
constexpr qint64 LogStart = 1677655800;

// Event codes and how often they occur.
struct Weighted
{
    int code;
    int weight;
};

// Code 2 (events), the charge and discharge transitions (4..7 stand for all four) and power cycles
// follow the state of the log; the others are drawn as they are.
// clang-format off
const std::vector<Weighted> HvBmuCodes = {
    {118, 6}, {2, 4}, {4, 8}, {32, 3}, {1, 1}, {36, 1}, {38, 2}, {111, 1}, {101, 1}, {105, 1},
    {112, 1}, {116, 1}, {39, 1}, {33, 1}, {3, 1}, {40, 1}, {77, 1}, {200, 1},
};
const std::vector<Weighted> LvBmuCodes = {
    {118, 6}, {2, 4}, {4, 8}, {1, 1}, {112, 1}, {116, 1}, {101, 1}, {105, 1}, {120, 1}, {111, 1},
    {113, 1}, {114, 1}, {106, 1}, {3, 1}, {40, 1}, {99, 1}, {200, 1},
};
// Code 0 is in none of the three tables: it appears only as the record after a power off, which
// nextRecord() sees to.
const std::vector<Weighted> BmsCodes = {
    {3, 6}, {2, 8}, {4, 8}, {1, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {16, 1},
    {17, 2}, {20, 1}, {21, 1}, {101, 1}, {105, 1}, {107, 1}, {108, 1}, {109, 1}, {110, 1}, {111, 1},
    {22, 1}, {45, 1}, {99, 1}, {150, 1}, {254, 1},
};
// clang-format on

// Level-2/level-3 warning bits a module raises most (imbalance, temperatures, cell voltages), and
// fault bits (sensors, communication, relay).
constexpr int WarningBitsSeen[] = {2, 3, 4, 5, 6, 7, 9, 10, 15};
// bmsData() picks from this array with pick(0, 5) and from the one above with pick(0, 8), so those
// bounds have to follow when entries are added or removed.
constexpr int FaultBitsSeen[] = {0, 1, 2, 4, 8, 12};

// Keeps the low 16 bits, low byte first. Negative values come out in two's complement: a current
// of -60.0 A is -600, or 0xFDA8, and is stored as A8 FD.
void putLe(QByteArray& data, int value)
{
    data.append(static_cast<char>(value & 0xFF));
    data.append(static_cast<char>((value >> 8) & 0xFF));
}

// The same 16 bits as putLe() with the high byte first, so -600 is stored as FD A8.
void putBe(QByteArray& data, int value)
{
    data.append(static_cast<char>((value >> 8) & 0xFF));
    data.append(static_cast<char>(value & 0xFF));
}

void putByte(QByteArray& data, int value)
{
    data.append(static_cast<char>(value & 0xFF));
}

// A straight line from 3180 mV when empty to 3320 mV when full; a charge of 50 gives 3250. The
// clamp holds the result in that range for other inputs.
int cellMillivolts(double soc)
{
    return static_cast<int>(std::lround(3180 + 1.4 * std::clamp(soc, 0.0, 100.0)));
}

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "veyra-bmu-sim: %s\n", qPrintable(message));
    std::exit(2);
}

} // namespace

// ---------------------------------------------------------------- HistoryLog

HistoryLog::HistoryLog(const SystemSetup& setup, int source)
    : m_setup(setup), m_source(source), m_random(setup.seed * 7919u + static_cast<quint32>(source)),
      m_time(LogStart + source * 2220)
{
    // Spreads the logs over starting charges from 40 to 89: source 0 starts at 40, source 3 at 79,
    // and source 4 wraps round to 42.
    m_soc = 40 + (source * 13) % 50;
}

int HistoryLog::pick(int lowest, int highest)
{
    // Both ends are included, and lowest must not exceed highest, which the distribution requires.
    // Callers with a count from the setup therefore use std::max(1, ...) as the upper end.
    return std::uniform_int_distribution<int>(lowest, highest)(m_random);
}

bool HistoryLog::chance(double p)
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p;
}

// Runs before the code is drawn, so the charge follows the current that flowed since the last
// record. A negative current means charging.
void HistoryLog::step()
{
    // Mostly minutes apart, sometimes hours; the battery moves meanwhile.
    const int seconds = chance(0.2) ? pick(3600, 5 * 3600) : pick(20, 40 * 60);
    m_time += seconds;
    const double maxCurrent = m_setup.profile->maxCurrentA;
    // Charging adds 25 points an hour and discharging takes 20: half an hour of charging raises 50
    // to 62.5. The limits of 100 and 5 keep the charge in range, however long the gap.
    if (m_current < 0)
        m_soc = std::min(100.0, m_soc + seconds / 3600.0 * 25);
    else if (m_current > 0)
        m_soc = std::max(5.0, m_soc - seconds / 3600.0 * 20);
    // The new strength lies between 40 and 80 percent of the maximum, and copysign keeps the
    // direction. An idle battery is left out, because copysign would give it a current without a
    // start record.
    if (m_current != 0)
        m_current = std::copysign(maxCurrent * (0.4 + 0.4 * pick(0, 10) / 10.0), m_current);
    // The range leaves room for the offsets applied later: the lowest, 6 below, still gives 6, so
    // a temperature byte does not go negative.
    m_temperature = std::clamp(m_temperature + pick(-2, 2), 12, 38);
}

// The log moves on by count records, and how they are split over calls makes no difference: ten
// calls for one record give the same bytes as one call for ten.
QByteArray HistoryLog::next(int count)
{
    QByteArray records;
    records.reserve(count * RecordBytes);
    for (int i = 0; i < count; ++i)
        records += nextRecord();
    return records;
}

QByteArray HistoryLog::nextRecord()
{
    step();
    const std::vector<Weighted>& table =
        m_source > 0 ? BmsCodes : (m_setup.profile->highVoltage ? HvBmuCodes : LvBmuCodes);
    int total = 0;
    for (const Weighted& entry : table)
        total += entry.weight;
    // Walks the table, taking off each weight until the draw falls inside one. In the high-voltage
    // table, which starts with weights 6, 4 and 8, a draw of 12 becomes 6, then 2, and lands on
    // code 4.
    int draw = pick(0, total - 1);
    int code = table.front().code;
    for (const Weighted& entry : table) {
        if (draw < entry.weight) {
            code = entry.code;
            break;
        }
        draw -= entry.weight;
    }
    // A power off is followed by the power on, a while later.
    if (m_poweredOff) {
        // Replaces the code already drawn. If that was a 4, no charge or discharge starts, since
        // the test below sees 0.
        code = 0;
        m_poweredOff = false;
    }

    // Charging and discharging start and stop in turn.
    if (code == 4) {
        // The drawn 4 becomes the transition that fits the current: 5 ends a charge, 7 ends a
        // discharge, and from rest either 4 starts a charge or 6 a discharge. At a charge of 70 or
        // more it is always a discharge. The current is set before the data is built, so a start
        // record shows the new current and a stop record shows zero.
        if (m_current < 0) {
            code = 5;
            m_current = 0;
        } else if (m_current > 0) {
            code = 7;
            m_current = 0;
        } else if (m_soc < 70 && chance(0.6)) {
            m_current = -0.6 * m_setup.profile->maxCurrentA;
        } else {
            code = 6;
            m_current = 0.5 * m_setup.profile->maxCurrentA;
        }
    }
    QByteArray record;
    record.reserve(RecordBytes);
    record.append(static_cast<char>(code));
    // The time is split up in UTC, so the records do not depend on the time zone of the machine.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(m_time, Qt::UTC);
    putByte(record, when.date().year() - 2000);
    putByte(record, when.date().month());
    putByte(record, when.date().day());
    putByte(record, when.time().hour());
    putByte(record, when.time().minute());
    putByte(record, when.time().second());
    QByteArray data = m_source > 0 ? bmsData(code) : bmuData(code);
    // Brings the data to exactly DataBytes, cutting off what is too long and filling up with
    // zeros, because records are joined without separators and a reader finds them by length
    // alone.
    data = data.left(DataBytes);
    data.append(QByteArray(DataBytes - data.size(), '\0'));
    record += data;

    // Done after the record is built, so it carries the time of the power off itself. The pause is
    // added to the usual step before the next record, and with no current the charge stays put
    // meanwhile.
    if (code == 1) {
        m_time += pick(60, 900);
        m_current = 0;
        m_poweredOff = true;
    }
    return record;
}

// Numbers of two bytes are big-endian on high-voltage systems and little-endian on low-voltage
// ones. The result may be shorter than DataBytes, as nextRecord() fills it up.
QByteArray HistoryLog::bmuData(int code)
{
    const BatteryProfile& profile = *m_setup.profile;
    const bool hv = profile.highVoltage;
    const int cellHigh = cellMillivolts(m_soc) + pick(5, 25);
    const int cellLow = cellMillivolts(m_soc) - pick(5, 25);
    // Millivolts of one cell times the cells in series, divided by 100, gives tenths of a volt:
    // 3250 mV over 160 cells makes 5200, or 520.0 V.
    const int totalDeciVolts = cellMillivolts(m_soc) * m_setup.seriesCells() / 100;
    const int currentDeci = static_cast<int>(std::lround(m_current * 10));
    const int soc = static_cast<int>(std::lround(m_soc));
    QByteArray data;
    switch (code) {
    case 0: { // power on: bootloader or update, running section, version
        const quint16 version = profile.bmuRunning ? profile.bmuVersionB : profile.bmuVersionA;
        if (hv) {
            putByte(data, 0);
            putByte(data, profile.bmuRunning);
        }
        putByte(data, version >> 8);
        putByte(data, version & 0xFF);
        break;
    }
    case 1:
        putByte(data, hv ? pick(1, 7) : pick(1, 4));
        break;
    case 2:
        // m_openEvent holds the number of the standing event and is negative when there is none.
        // It is reset only after the clearing record is written, because that record still names
        // the event.
        if (hv) {
            // An event appears, and some records later it clears again.
            const bool appear = m_openEvent < 0;
            if (appear)
                m_openEvent = chance(0.1) ? 25 + pick(0, 5) : pick(0, 24);
            putByte(data, appear ? 1 : 0);
            putByte(data, m_openEvent);
            putBe(data, appear ? (1 << pick(0, 15)) : 0);
            putBe(data, cellHigh);
            putBe(data, cellLow);
            putByte(data, m_temperature + 3);
            putByte(data, m_temperature - 2);
            putBe(data, totalDeciVolts);
            putByte(data, soc);
            putByte(data, 98);
            if (!appear)
                m_openEvent = -1;
            break;
        }
        // Only low-voltage systems come this way with code 2; they log the common snapshot with
        // one bit set in it.
        [[fallthrough]];
    case 112:
    case 116:
    case 118:
        if (hv) {
            if (code == 112) {
                putByte(data, pick(1, std::max(1, m_setup.bms)));
            } else if (code == 116) {
                putByte(data, pick(4, 5));
            } else {
                putByte(data, m_status);
                putByte(data, m_temperature - 6);
                putByte(data, m_temperature - 1);
                putByte(data, soc);
                putByte(data, 98);
                putByte(data, m_temperature + 1);
                putBe(data, totalDeciVolts);
                putBe(data, cellHigh);
                putBe(data, cellLow);
                putBe(data, m_temperature + 3);
                putBe(data, m_temperature - 2);
                putBe(data, 0);
                putBe(data, chance(0.2) ? 0x0010 : 0);
                putBe(data, 0);
            }
        } else {
            // Low-voltage snapshot, little-endian.
            putByte(data, m_current == 0 ? 6 : 4);
            putByte(data, m_temperature - 6);
            putByte(data, m_temperature - 1);
            putByte(data, soc);
            putByte(data, 99);
            putLe(data, currentDeci);
            putLe(data, totalDeciVolts);
            putLe(data, cellHigh);
            putLe(data, cellLow);
            putByte(data, m_temperature + 3);
            putByte(data, m_temperature - 2);
            putLe(data, 0);
            putLe(data, code == 2 ? (1 << pick(0, 15)) : 0);
            putLe(data, 0);
            putLe(data, totalDeciVolts - 3);
        }
        break;
    case 32: { // system status changed: new status, old status
        // Status 3 is left for 0 or 1 at even odds, and the others go back to 3, so old and new
        // always differ. The result is kept in m_status, which later snapshots repeat.
        const int next = m_status == 3 ? (chance(0.5) ? 0 : 1) : 3;
        putByte(data, next);
        putByte(data, m_status);
        m_status = next;
        break;
    }
    case 33:
        putByte(data, pick(0, 1));
        putByte(data, profile.bmsVersion >> 8);
        putByte(data, profile.bmsVersion & 0xFF);
        break;
    case 36: {
        const quint32 running = static_cast<quint32>(m_time - LogStart);
        // The seconds since LogStart as 32 bits, high word first: 100000 is 0x000186A0 and is
        // written as 0x0001, then 0x86A0.
        putBe(data, static_cast<int>(running >> 16));
        putBe(data, static_cast<int>(running & 0xFFFF));
        putByte(data, m_setup.seriesCells());
        putByte(data, m_setup.temperatureSensors());
        putBe(data, cellHigh);
        putBe(data, cellLow);
        putByte(data, m_temperature + 3);
        putByte(data, m_temperature - 2);
        putBe(data, currentDeci);
        putBe(data, totalDeciVolts - 4);
        putBe(data, totalDeciVolts);
        putByte(data, pick(1, std::max(1, m_setup.bms)));
        putByte(data, profile.batteryType);
        putByte(data, m_setup.modules);
        putBe(data, chance(0.3) ? (1 << pick(0, 11)) : 0);
        break;
    }
    case 38:
        putBe(data, static_cast<int>(profile.maxCurrentA * 10));
        putBe(data, static_cast<int>(profile.maxCurrentA * 12));
        putBe(data, m_setup.seriesCells() * 36);
        putBe(data, m_setup.seriesCells() * 29);
        putByte(data, m_status);
        putByte(data, m_temperature);
        putByte(data, profile.inverter);
        putByte(data, m_setup.bms);
        break;
    case 39:
        putByte(data, pick(1, 2));
        break;
    case 4:
    case 5:
    case 6:
    case 7: // state of charge, battery voltage and current when charging or discharging starts or stops
        // The two lines below pick the byte order per system; putBe and putLe must keep the same
        // signature for that.
        putByte(data, soc);
        (hv ? putBe : putLe)(data, totalDeciVolts);
        (hv ? putBe : putLe)(data, currentDeci);
        break;
    case 101:
        if (hv) {
            putByte(data, pick(0, 2));
            putByte(data, profile.bmsVersion >> 8);
            putByte(data, (profile.bmsVersion & 0xFF) + 1);
        } else {
            putByte(data, chance(0.5) ? 'S' : 'B');
            putByte(data, pick(0, 1));
            putByte(data, profile.bmuVersionA >> 8);
            putByte(data, (profile.bmuVersionA & 0xFF) + 1);
        }
        break;
    case 105:
    case 120:
        putByte(data, hv ? (chance(0.5) ? 10 : 0) : (chance(0.5) ? 'S' : 'B'));
        putByte(data, profile.tableVersion >> 8);
        putByte(data, profile.tableVersion & 0xFF);
        putByte(data, pick(1, 9));
        break;
    case 111:
        putByte(data, pick(0, 2));
        break;
    default: // codes without defined data, and codes the tool does not know
        for (int i = 0; i < 6; ++i)
            putByte(data, pick(0, 255));
        break;
    }
    return data;
}

// Fills exactly the 23 data bytes. bmsData() overwrites some of them by index, so inserting or
// resizing a field here shifts those positions: byte 8 holds the switches, 9 the charge, 17 and 18
// the highest cell and 21 the upper temperature.
QByteArray HistoryLog::bmsSnapshot(quint16 levelTwo, quint16 levelThree, quint16 faults)
{
    QByteArray data;
    const int cellHigh = cellMillivolts(m_soc) + pick(5, 25);
    const int cellLow = cellMillivolts(m_soc) - pick(5, 25);
    // On high-voltage systems one BMS measures the cells of all modules in series, on low-voltage
    // ones those of a single module.
    const int cells = m_setup.profile->cellsPerModule * (m_setup.profile->highVoltage ? m_setup.modules : 1);
    const int deciVolts = cellMillivolts(m_soc) * cells / 100;
    putLe(data, levelTwo ? 0x0010 : 0); // level-1 warnings
    putLe(data, levelTwo);
    putLe(data, levelThree);
    putLe(data, faults);
    putByte(data, m_current < 0 ? 0x19 : (m_current > 0 ? 0x1A : 0x18)); // switches: relay and air switch on
    putByte(data, static_cast<int>(std::lround(m_soc)));
    putByte(data, 98);
    putLe(data, deciVolts);
    putLe(data, deciVolts - 2);
    // The system current is shared out evenly: 60 A over 3 units gives 200, or 20.0 A each. The
    // lower limit of 1 avoids a division by zero in a setup without BMS units.
    putLe(data, static_cast<int>(std::lround(m_current * 10 / std::max(1, m_setup.bms))));
    putLe(data, cellHigh);
    putLe(data, cellLow);
    putByte(data, m_temperature + 3);
    putByte(data, m_temperature - 2);
    return data;
}

QByteArray HistoryLog::bmsData(int code)
{
    const BatteryProfile& profile = *m_setup.profile;
    QByteArray data;
    switch (code) {
    case 0: // power on: running section and version
        putByte(data, 0);
        putByte(data, 0);
        putByte(data, profile.bmsRunning);
        putByte(data, 0);
        putByte(data, profile.bmsVersion & 0xFF);
        putByte(data, profile.bmsVersion >> 8);
        break;
    case 1:
        putByte(data, pick(0, 3));
        putByte(data, pick(1, 4));
        putByte(data, profile.bmsRunning);
        putByte(data, 0);
        putByte(data, profile.bmsVersion & 0xFF);
        putByte(data, profile.bmsVersion >> 8);
        break;
    case 2: {
        // Warnings come and go; now and then a fault; a record with nothing standing closes them.
        quint16 levelTwo = 0;
        quint16 levelThree = 0;
        quint16 faults = 0;
        // With nothing standing, a warning is always raised; otherwise another follows in 30
        // percent of cases, and the rest write all zeros to close it.
        if (m_warnings == 0 || chance(0.3)) {
            levelTwo = static_cast<quint16>(1u << WarningBitsSeen[pick(0, 8)]);
            if (chance(0.4))
                levelTwo |= static_cast<quint16>(1u << WarningBitsSeen[pick(0, 8)]);
            if (chance(0.4))
                levelThree = static_cast<quint16>(1u << WarningBitsSeen[pick(0, 8)]);
            if (chance(0.25))
                faults = static_cast<quint16>(1u << FaultBitsSeen[pick(0, 5)]);
        }
        // The level-2 bits alone tell whether something stands. They are never zero when a warning
        // was raised, so the next record of this code sees it.
        m_warnings = levelTwo;
        data = bmsSnapshot(levelTwo, levelThree, faults);
        break;
    }
    case 8:
    case 9:
    case 10:
    case 20:
    case 21:
        // The snapshot comes first because the indexed writes below need its 23 bytes to exist.
        data = bmsSnapshot(0, 0, 0);
        if (code == 20) {
            data[0] = 0x01;
            data[9] = 3;
            data[10] = 2;
        } else if (code == 21) {
            data[17] = static_cast<char>(pick(1, 16));
            data[18] = static_cast<char>(pick(1, 16));
            data[21] = static_cast<char>(pick(1, std::max(1, m_setup.modules)));
        } else {
            data[17] = static_cast<char>(code == 8 ? 100 : 5);
        }
        break;
    case 101:
    case 102:
        putByte(data, profile.bmsRunning ? 0 : 1);
        putByte(data, profile.bmsVersion & 0xFF);
        putByte(data, profile.bmsVersion >> 8);
        putByte(data, (profile.bmsVersion & 0xFF) + 1);
        putByte(data, profile.bmsVersion >> 8);
        break;
    case 105:
        putByte(data, 0);
        putByte(data, profile.tableVersion >> 8);
        putByte(data, 0);
        putByte(data, profile.tableVersion & 0xFF);
        break;
    case 107:
        putByte(data, m_temperature + 2);
        putByte(data, m_temperature - 2);
        for (int i = 0; i < 8; ++i)
            putLe(data, 100 * (1 + i % 4) + pick(-3, 3));
        break;
    case 108:
        putByte(data, pick(0, 10));
        putByte(data, pick(0, 10));
        break;
    case 111:
        break;
    default:
        // The codes up to 21 without a case of their own, such as 3 to 7, log a snapshot free of
        // warnings and faults; higher ones get eight random bytes.
        if (code <= 21) {
            data = bmsSnapshot(0, 0, 0);
        } else {
            for (int i = 0; i < 8; ++i)
                putByte(data, pick(0, 255));
        }
        break;
    }
    return data;
}

// ---------------------------------------------------------------- HistoryBlock

HistoryBlock::HistoryBlock(const SystemSetup& setup, int readyDelayMs, QSet<int> emptyLogs)
    : CommandWindowBlock(Source, Window, Chunks, readyDelayMs), m_setup(setup), m_emptyLogs(std::move(emptyLogs))
{
}

int HistoryBlock::bmsLogs() const
{
    return std::min(m_setup.bms, MaxSources);
}

HistoryLog& HistoryBlock::log(int source)
{
    // A log is created at its first request and then kept, so the next request continues after the
    // records already handed out. It is built in place from its source and the setup.
    auto found = m_logs.find(source);
    if (found == m_logs.end())
        found = m_logs
                    .emplace(std::piecewise_construct, std::forward_as_tuple(source),
                             std::forward_as_tuple(m_setup, source))
                    .first;
    return found->second;
}

std::optional<QByteArray> HistoryBlock::prepareBlock(quint16 source)
{
    // Source 0 is the BMU and passes even without BMS units. With 3 units, sources 0 to 3 have a
    // log and 4 gives no block.
    if (source > bmsLogs() || m_emptyLogs.contains(source))
        return std::nullopt;
    return log(source).next(RecordsPerBlock);
}

// ---------------------------------------------------------------- options

QList<QCommandLineOption> historyOptions()
{
    return {
        {QStringLiteral("history-delay"),
         QStringLiteral("Time the BMU takes to gather a block of history records."), QStringLiteral("ms"),
         QString::number(HistoryBlock::DefaultReadyDelayMs)},
        {QStringLiteral("dump-history"),
         QStringLiteral("Print the first <count> records of log <source> (0 = BMU, n = BMS n) as hex, one "
                        "record a line, and exit."),
         QStringLiteral("source:count")},
        {QStringLiteral("empty-log"),
         QStringLiteral("Log <source> holds nothing: the BMU answers 0x8802 for it (repeatable)."),
         QStringLiteral("source")},
    };
}

HistorySettings historySettingsFromOptions(const QCommandLineParser& parser)
{
    HistorySettings settings;
    bool ok = false;
    settings.readyDelayMs = parser.value(QStringLiteral("history-delay")).toInt(&ok);
    if (!ok || settings.readyDelayMs < 0 || settings.readyDelayMs > 600000)
        fail(QStringLiteral("--history-delay wants milliseconds from 0 to 600000, not \"%1\"")
                 .arg(parser.value(QStringLiteral("history-delay"))));
    for (const QString& value : parser.values(QStringLiteral("empty-log"))) {
        const int source = value.toInt(&ok);
        if (!ok || source < 0 || source > HistoryBlock::MaxSources)
            fail(QStringLiteral("--empty-log wants a source from 0 to %1, not \"%2\"")
                     .arg(HistoryBlock::MaxSources)
                     .arg(value));
        settings.emptyLogs.insert(source);
    }
    return settings;
}

HistoryBlock* installHistoryBlocks(RegisterBank& bank, const SystemSetup& setup,
                                   const HistorySettings& settings)
{
    return bank.emplace<HistoryBlock>(setup, settings.readyDelayMs, settings.emptyLogs);
}

bool dumpHistoryIfAsked(const SystemSetup& setup, const QCommandLineParser& parser)
{
    if (!parser.isSet(QStringLiteral("dump-history")))
        return false;
    const QString value = parser.value(QStringLiteral("dump-history"));
    const QStringList parts = value.split(QLatin1Char(':'));
    bool sourceOk = false;
    bool countOk = false;
    const int source = parts.value(0).toInt(&sourceOk);
    const int count = parts.value(1).toInt(&countOk);
    // parts.value() gives an empty string for a missing part, so an input of just 2 is caught here
    // instead of reading past the list. The source is held against MaxSources, not against the
    // number of units in the setup.
    if (parts.size() != 2 || !sourceOk || !countOk || source < 0 || source > HistoryBlock::MaxSources ||
        count < 0 || count > 100000)
        fail(QStringLiteral("--dump-history wants source:count, such as 2:40, not \"%1\"").arg(value));
    // A fresh log with the same setup and source yields the records the block hands out from its
    // start, so the dump can be compared with a transfer.
    HistoryLog log(setup, source);
    for (int i = 0; i < count; ++i) {
        // One record at a time gives one line of 60 hex digits each.
        const QByteArray line = log.next(1).toHex() + '\n';
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    }
    std::fflush(stdout);
    return true;
}
