#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The BMS information block of one module: four pages of the data window 0x0558 joined into
// 420 bytes, and what the BMS page shows of it.
namespace BmsData {

constexpr int BlockSize = 420;
constexpr int Pages = 4;
// Each page reply carries a page register (reply bytes 3..4, not kept) and then the block bytes.
constexpr int PageDataOffset = 5;
constexpr int PageBytes = 128;    // pages 1 to 3
constexpr int LastPageBytes = 36; // page 4
constexpr int WindowRegisters = 0x41;

constexpr int SummaryCount = 20;
constexpr int CellCount = 128;
constexpr int TemperatureCount = 64;
constexpr int ValueCount = SummaryCount + CellCount + TemperatureCount; // 212

// Byte offsets in the block.
namespace Offset {
constexpr int MaxCellVoltage = 0;
constexpr int MinCellVoltage = 2;
constexpr int MaxCellNo = 4;
constexpr int MinCellNo = 5;
constexpr int MaxTemp = 6;
constexpr int MinTemp = 8;
constexpr int MaxTempNo = 10;
constexpr int MinTempNo = 11;
constexpr int BatteryVoltage = 40;
constexpr int SwitchState = 45;
constexpr int PackVoltage = 46;
constexpr int Soc = 48;
constexpr int Current = 52;
constexpr int Warning1 = 54;
constexpr int Warning2 = 56;
constexpr int Warning3 = 58;
constexpr int SectionAMinor = 60;
constexpr int SectionAMajor = 61;
constexpr int SectionBMinor = 62;
constexpr int SectionBMajor = 63;
constexpr int RunningSection = 64;
constexpr int Serial = 66;
constexpr int SerialLength = 19;
constexpr int TableAMinor = 90;
constexpr int TableAMajor = 91;
constexpr int TableBMinor = 92;
constexpr int TableBMajor = 93;
constexpr int Fault1 = 94;
constexpr int Fault2 = 95;
constexpr int CellVoltages = 96;
constexpr int CellTemperatures = 354;
} // namespace Offset

// Everything one decode produces. Fields that lie beyond the bytes of the block read as 0.
struct Values
{
    QString maxCellVoltage; // "%1mV (No.%2)"
    QString minCellVoltage;
    QString maxCellTemp; // "%1℃ (No.%2)", signed
    QString minCellTemp;
    QString batteryVoltage; // "%1V", 1 decimal
    QString packVoltage;
    QString switchState; // 8 binary digits
    QString socText;     // "%1%", 1 decimal
    QString socLabel;    // "SOC:" + socText
    int socSlider = 0;   // state of charge truncated to a whole percent
    QString currentText; // "Charging:-12.5A" or "DisCharging:12.5A"
    quint16 warning1 = 0;
    quint16 warning2 = 0;
    quint16 warning3 = 0;
    QString warning1Text; // 16 binary digits each
    QString warning2Text;
    QString warning3Text;
    bool normal = true;     // no level-3 warning
    QStringList eventLines; // "Normal", or the status word text of every set level-3 bit
    QString sectionA;       // "V%1.%2-A"
    QString sectionB;       // "V%1.%2-B"
    QString runningSection; // "A" or "B"
    QString firmware;       // the running section's version
    QString serial;         // up to the first NUL
    QString tableA;         // "V%1.%2"
    QString tableB;
    QString fault1Text; // 8 binary digits each
    QString fault2Text;
    QVector<int> cellVoltages;     // 128 values, mV
    QVector<int> cellTemperatures; // 64 values, °C

    // The same values as numbers, for machine-readable output.
    int maxCellMillivolts = 0;
    int minCellMillivolts = 0;
    double socPercent = 0;      // 1 decimal
    double batteryVoltageV = 0; // 1 decimal
    double currentA = 0;        // 1 decimal; negative: charging

    // The 20 summary texts in the order of the information table (column 1 rows 0..9, then
    // column 3 rows 0..9).
    QStringList summary() const;
    // The summary, then the 128 cell voltages and the 64 temperatures as plain numbers.
    QStringList texts() const;
};

Values decode(const QByteArray& block);

// The block bytes that page `page` (1..4) contributes, taken from a data-window reply; nothing for
// another page number or for a frame that is not a 65-register read reply.
QByteArray pagePayload(const QByteArray& reply, int page);

} // namespace BmsData
