#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Translation of saved history records: the event data of a record (the 23 bytes after code, date
// and time; "byte n" below is byte n of the event data) turned into readable texts.
//
// BMU logs give one Details text made of pieces such as "| SOC:80% |", joined without separator.
// BMS logs give entries for the columns from "Warning 1" on; entry j lands in column j of this list:
//   0 Warning 1   1 Warning 2   2 Warning 3   3 Fault   4 Switch Status   5 SOC   6 SOH   7 Bat_V (V)
//   8 Output_V (V)   9 Current(A)   10 Cell_Max_V(mV)   11 Cell_Min_V(mV)   12 Cell_Max_T(℃)
//   13 Cell_Min_T(℃)   14 Remarks
//
// clang-format off
// Layouts settled by this tool where the record formats leave them open:
//
// Log     Code           Layout
// ------  -------------  ---------------------------------------------------------------------------------
// BMU HV  2              event text (byte 1), warning bits (bytes 2-3), then Cell_Max._V (4-5),
//                        Cell_Min._V (6-7), Battery_Temp_Max (8), Battery_Temp_Min (9),
//                        Battery Total Voltage (10-11), SOC (12), SOH (13)
// BMU HV  36, 38         pieces in the order of their bytes
// BMU LV  2,112,116,118  status (byte 0), then the fields in the order of their bytes
// BMS     snapshot       Switch Status: HV all six switches, bit 0 to bit 5; LV the charge, discharge and
//                        precharge MOS switches and the air switch (bits 0, 1, 2, 4): LV modules have
//                        neither relay nor second precharge switch
// BMS     8, 9, 10       0-3 warnings (bytes 0-7); 4 the charging state from the switches (byte 8);
//                        14 the target from byte 17: HV "Target SOC:%1%", LV "TargetSOC:%1%"; 5-13 empty
// BMS     17, 18         0-3 the balancing flags: the words of bytes 0-1, 2-3, 4-5 and 6-7 (low byte
//                        first) as 16 binary digits, cell 1 last; LV packs (at most 16 cells) show
//                        entry 0 only, 1-3 empty; 4-13 the snapshot texts of bytes 8-22
// BMS     20             0-3 warnings (bytes 0-7); 5 "BMU serial port V%1" (byte 9); 6 "BMS serial port
//                        V%1" (byte 10); 14 the functional-safety texts of word 1 (bytes 0-1), then of
//                        word 2 (bytes 2-3), bit texts bit 0 first; 4 and 7-13 empty
// BMS     21             0-3 warnings (bytes 0-7); 10, 11, 12, 13 "Cell NO.%1" from bytes 17, 18, 19, 20
//                        (under the cell extremes they name); 14 "Faulted Module_NO.:%1#" (byte 21);
//                        4-9 empty
// BMS LV  101, 102       as HV: "Target Area:A/B" (byte 0), "Before Update: V%1.%2" (%1 byte 2, %2 byte 1),
//                        "After Update: V%1.%2" (%1 byte 4, %2 byte 3)
// BMS LV  103, 104       "Target Area:A/B" (byte 0), "Current Version: V%1.%2" (%1 byte 2, %2 byte 1)
// BMS     107            discharge currents 2-4: "DisCharge I2:%1A", "DisCharge I3:%1A", "DisCharge I4:%1A"
//                        (bytes 12-13, 14-15, 16-17 /10)
// BMS     109            14 entries: 0 "%1" bytes 0-1 /10 (pack voltage), 1 "%1℃" byte 2, 12 "%1" byte 21
//                        and 13 "%1" byte 22 (the cell temperature extremes, as in the snapshot); others
//                        empty
// BMS     110            14 entries: 0 "%1%" byte 0 (SOC), 1 "%1%" byte 1 (SOH); others empty
// all     short data     a value whose bytes lie beyond the event data is absent: a BMU piece built
//                        from it is left out, a BMS entry built from it is empty; the BMS warning words
//                        read missing bytes as 0
// clang-format on
namespace LogTranslate {

enum class ProductLine
{
    Hv,
    Lv,
};

// The product line names of the translation page's selector.
extern const char* const ProductLineHvName; // "Solvik HV"
extern const char* const ProductLineLvName; // "Solvik LV"
std::optional<ProductLine> productLineFromName(const QString& name);

// BMU log records: one Details text, or none when the event data is empty.
QStringList decodeBmuHvRecord(int code, const QByteArray& eventData);
QStringList decodeBmuLvRecord(int code, const QByteArray& eventData);
// The snapshot of the LV BMU records 2, 112, 116 and 118.
QString formatSnapshotLv(const QByteArray& eventData);

// BMS log records: the entries for the columns from "Warning 1" on.
namespace BmsColumn {
enum
{
    Warning1,
    Warning2,
    Warning3,
    Fault,
    SwitchStatus,
    Soc,
    Soh,
    BatteryVoltage,
    OutputVoltage,
    Current,
    CellMaxVoltage,
    CellMinVoltage,
    CellMaxTemperature,
    CellMinTemperature,
    Remarks,
};
} // namespace BmsColumn
QStringList decodeBmsRecord(int code, const QByteArray& eventData, ProductLine line);
// The same entries appended to `texts` (entry j at index texts.size() + j).
void appendBmsRecord(QStringList& texts, int code, const QByteArray& eventData, ProductLine line);
// Whether the record's first entries are the warning and fault texts of bytes 0-7 (the snapshot
// codes and codes 8, 9, 10, 20 and 21).
bool carriesBmsWarnings(int code);
// The switch pieces of the switch byte (byte 8) as the product line shows them.
QString bmsSwitchStatus(quint8 switches, ProductLine line);
// "Battery Charging", "Battery DisCharging" or "Battery Idling".
QString bmsChargingState(quint8 switches);

// One data row of a history file being translated: columns date and time, code, description and
// event data as hexadecimal byte pairs.
struct TranslationRecord
{
    QString dateTime;    // "yyyy-MM-dd HH:mm:ss"
    QString codeText;    // the code cell as it stands
    QString description; // the description cell as it stands
    int code = 0;
    QByteArray eventData;
};

// Characters 0-9 and 11-18 of a date and time cell joined by a blank: "2020-12-31T23:59:59" and
// "2020-12-31 23:59:59" both give "2020-12-31 23:59:59".
QString translationDateTime(const QString& cell);
// The code as a decimal number; 0 when the cell holds none ("02" and "2" are both 2).
int translationCode(const QString& cell);
// The hexadecimal byte pairs of a cell; blanks and other characters that are no hex digits are skipped.
QByteArray translationEventData(const QString& cell);
// The record of a row; none when the row has fewer than four cells (not a history file).
std::optional<TranslationRecord> parseTranslationRow(const QStringList& cells);

} // namespace LogTranslate
