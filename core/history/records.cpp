#include "records.h"

#include "core/platform/logging.h"
#include "core/status/systeminfo.h"
#include "core/status/warningtexts.h"

namespace {

// Event codes, their code texts and descriptions. A code with a code text shows it instead of its
// decimal number.
struct CodeEntry
{
    int code;
    const char* codeText; // nullptr: the decimal code
    const char* description;
};

// clang-format off
constexpr CodeEntry BmuCodes[] = {
    {0, "00", "Power ON"},
    {1, "01", "Power OFF"},
    {2, "02", "Events record"},
    {4, "04", "Start Charging"},
    {5, "05", "Stop Charging"},
    {6, "06", "Start DisCharging"},
    {7, "07", "Stop DisCharging"},
    {32, nullptr, "System status changed"},
    {33, nullptr, "Erase BMS Firmware"},
    {36, nullptr, "Functional Safety Info"},
    {38, nullptr, "SOP Info"},
    {39, nullptr, "BCU Hardware failt"},
    {101, nullptr, "Firmware Start to Update"},
    {102, nullptr, "Firmware Update Successful"},
    {103, nullptr, "Firmware Update failure"},
    {104, nullptr, "Firmware Jumpinto other section"},
    {105, nullptr, "Parameters table Update"},
    {106, nullptr, "SN Code Changed"},
    {111, nullptr, "DateTime Calibration"},
    {112, nullptr, "BMS disconnected with BMU"},
    {113, nullptr, "BMU F/W Reset"},
    {114, nullptr, "BMU Watchdog Reset"},
    {115, nullptr, "PreCharge Failed"},
    {116, nullptr, "Address registration failed"},
    {117, nullptr, "Parameters table Load Failed"},
    {118, nullptr, "System timing log"},
    {120, nullptr, "Parameters table updating done"},
};

constexpr CodeEntry BmsCodes[] = {
    {0, "00", "Power ON"},
    {1, "01", "Power OFF"},
    {2, "02", "Events record"},
    {3, "03", "Timing Record"},
    {4, "04", "Start Charging"},
    {5, "05", "Stop Charging"},
    {6, "06", "Start DisCharging"},
    {7, "07", "Stop DisCharging"},
    {8, "08", "SOC calibration rough"},
    {9, "09", "SOC calibration fine"},
    {10, nullptr, "SOC calibration Stop"},
    {11, nullptr, "CAN Communication failed"},
    {12, nullptr, "Serial Communication failed"},
    {13, nullptr, "Receive PreCharge Command"},
    {14, nullptr, "PreCharge Successful"},
    {15, nullptr, "PreCharge Failure"},
    {16, nullptr, "Start end SOC calibration"},
    {17, nullptr, "Start Balancing"},
    {18, nullptr, "Stop Balancing"},
    {19, nullptr, "Address Registered"},
    {20, nullptr, "System Functional Safety Fault"},
    {21, nullptr, "Cells voltage / temperature fault"},
    {101, nullptr, "Start Firmware Update"},
    {102, nullptr, "Firmware Update finish"},
    {103, nullptr, "Firmware Update failure"},
    {104, nullptr, "Firmware Jumpinto other section"},
    {105, nullptr, "Parameters table Update"},
    {106, nullptr, "SN Code was Changed"},
    {107, nullptr, "Current Calibration"},
    {108, nullptr, "Battery Voltage Calibration"},
    {109, nullptr, "PackVoltage Calibration"},
    {110, nullptr, "SOC/SOH Calibration"},
    {111, nullptr, "DateTime Calibration"},
};

// clang-format on

const char* const BmuUndefined = "No Defined";
const char* const BmsUndefined = "Not defined";
const char* const BmuEventAppear = "Events appear";
const char* const BmuEventDisappear = "Events disappear";
const char* const LevelTwo = "Warning Level2";
const char* const LevelThree = "Warning Level3";
const char* const FaultLevel = "Alarm";

constexpr int EventCode = 2;
constexpr int BmuEventFlag = 7;    // non-zero: the event appeared
constexpr int BmsLevelTwoWord = 9; // level-2 warnings, then level-3 warnings at 11, faults at 13
constexpr int BmsLevelThreeWord = 11;
constexpr int BmsFaultWord = 13;

quint8 byteAt(const QByteArray& record, int index)
{
    return index < record.size() ? static_cast<quint8>(record.at(index)) : 0;
}

quint16 wordAt(const QByteArray& record, int index)
{
    return static_cast<quint16>(byteAt(record, index) | byteAt(record, index + 1) << 8);
}

template <size_t N> const CodeEntry* findCode(const CodeEntry (&table)[N], int code)
{
    for (const CodeEntry& entry : table) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

template <size_t N>
HistoryRow decodeWith(const CodeEntry (&table)[N], const char* undefined, const QByteArray& record)
{
    const int code = byteAt(record, 0);
    HistoryRow row;
    row.dateTime = historyDateTime(record);
    row.code = QString::number(code);
    if (const CodeEntry* entry = findCode(table, code)) {
        if (entry->codeText)
            row.code = QLatin1String(entry->codeText);
        row.description = QLatin1String(entry->description);
    } else {
        row.description = QLatin1String(undefined);
    }
    row.logData = historyLogData(record);
    return row;
}

} // namespace

QString historyDateTime(const QByteArray& record)
{
    auto part = [&](int index) {
        return QStringLiteral("%1").arg(byteAt(record, index), 2, 10, QLatin1Char('0'));
    };
    return QStringLiteral("20%1-%2-%3 %4:%5:%6").arg(part(1), part(2), part(3), part(4), part(5), part(6));
}

QString historyLogData(const QByteArray& record)
{
    QString text;
    text.reserve(HistoryRecord::DataSize * 3);
    for (int i = HistoryRecord::DataOffset; i < HistoryRecord::Size; ++i) {
        text += QStringLiteral("%1").arg(byteAt(record, i), 2, 16, QLatin1Char('0'));
        text += QLatin1Char(' ');
    }
    return text;
}

bool isHighVoltageSerial(const QString& serial)
{
    return SystemInfo::isHighVoltage(serial);
}

HistoryRow decodeBmuRecord(const QByteArray& record, bool highVoltageSerial)
{
    HistoryRow row = decodeWith(BmuCodes, BmuUndefined, record);
    if (byteAt(record, 0) == EventCode && highVoltageSerial)
        row.description =
            QLatin1String(byteAt(record, BmuEventFlag) != 0 ? BmuEventAppear : BmuEventDisappear);
    return row;
}

HistoryRow decodeBmsRecord(const QByteArray& record)
{
    return decodeWith(BmsCodes, BmsUndefined, record);
}

QList<EventRow> bmsEventRows(const QByteArray& record)
{
    QList<EventRow> rows;
    if (byteAt(record, 0) != EventCode)
        return rows;
    const QString when = historyDateTime(record);
    const quint16 levelTwo = wordAt(record, BmsLevelTwoWord);
    const quint16 levelThree = wordAt(record, BmsLevelThreeWord);
    const quint16 faults = wordAt(record, BmsFaultWord);
    // A record with no warning and no fault at all makes no rows and says nothing.
    if (!levelTwo && !levelThree && !faults)
        return rows;
    if (levelTwo)
        rows.append({when, QLatin1String(LevelTwo), bmsWarningBitTexts(levelTwo)});
    else
        qCDebug(lcHistory) << "No warning 2";
    if (levelThree)
        rows.append({when, QLatin1String(LevelThree), bmsWarningBitTexts(levelThree)});
    else
        qCDebug(lcHistory) << "No warning 3";
    if (faults)
        rows.append({when, QLatin1String(FaultLevel), bmsFaultBitTexts(faults)});
    else
        qCDebug(lcHistory) << "No Fault";
    return rows;
}

QString bmsWarningBitTexts(quint16 bits)
{
    return WarningTexts::setBitTexts(bits, WarningTexts::BmsEventWarning).join(QString());
}

QString bmsFaultBitTexts(quint16 bits)
{
    return WarningTexts::setBitTexts(bits, WarningTexts::BmsLogFault).join(QString());
}

QList<HistoryRow> decodeBmuBlock(const QByteArray& block, bool highVoltageSerial)
{
    QList<HistoryRow> rows;
    for (int at = 0; at + HistoryRecord::Size <= block.size(); at += HistoryRecord::Size)
        rows.append(decodeBmuRecord(block.mid(at, HistoryRecord::Size), highVoltageSerial));
    return rows;
}

QList<HistoryRow> decodeBmsBlock(const QByteArray& block)
{
    QList<HistoryRow> rows;
    for (int at = 0; at + HistoryRecord::Size <= block.size(); at += HistoryRecord::Size)
        rows.append(decodeBmsRecord(block.mid(at, HistoryRecord::Size)));
    return rows;
}

BlockRecords decodeHistoryBlock(const QByteArray& block, int source, bool highVoltage)
{
    const QByteArray records = block.left(HistoryRecord::BlockSize);
    BlockRecords decoded;
    if (source == 0) {
        decoded.rows = decodeBmuBlock(records, highVoltage);
        return decoded;
    }
    for (int at = 0; at + HistoryRecord::Size <= records.size(); at += HistoryRecord::Size) {
        const QByteArray record = records.mid(at, HistoryRecord::Size);
        decoded.rows.append(decodeBmsRecord(record));
        decoded.events += bmsEventRows(record);
    }
    return decoded;
}
