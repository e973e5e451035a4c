#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Parameter (threshold) tables as the data folder holds them: TYPE-TAB-SIZECODE-MAIN.SUB.bin, content
// Base64 of a hex text whose bytes are the table followed by its CRC-16/MODBUS, low byte first.
namespace ParameterTable {

constexpr int TableBytes = 0x042C;    // 1068 bytes, 534 big-endian values, as the start frame announces
constexpr int MainVersionByte = 1057; // low byte of value 528
constexpr int SubVersionByte = 1059;  // low byte of value 529
constexpr int MinimumBytes = SubVersionByte + 1;

// A table version, main.sub. The parts compare as numbers, as for firmware images: 2.10 is newer than
// 2.9.
struct TableVersion
{
    int main = 0;
    int sub = 0;
};
bool operator<(const TableVersion& a, const TableVersion& b);
bool operator==(const TableVersion& a, const TableVersion& b);

// "MAIN.SUB" as a version; a part that is not a number reads as 0.
TableVersion parseVersion(const QString& text);

// Battery type (field 1) and version (field 4 without ".bin"). `valid` is false unless the suffix is
// "bin" (any case) and there are exactly four fields.
struct TableName
{
    bool valid = false;
    QString batteryType;
    TableVersion version;
};
TableName parseTableName(const QString& fileName);

// The name a table of `batteryType` and version main.sub is saved under: "KRA-TAB-2-1.5.bin" (battery
// type, size code, version). Empty for an unknown battery type.
QString tableFileName(const QString& batteryType, int main, int sub);

// The running table version from the label text "V1.12": the text without its first character.
TableVersion runningVersion(const QString& label);

// "V1.12".
QString versionText(const TableVersion& version);

// Which table of `batteryType` to load, among `fileNames` in folder order: the one of highest version
// above `running` (the first of equal versions). `highest` is the highest version of the battery type
// in the folder; `newerFiles` counts the files that were each newer than everything before them.
struct Choice
{
    int index = -1; // into fileNames; -1 when no table is newer than the running one
    bool anyTable = false;
    TableVersion highest;
    int newerFiles = 0;
};
Choice chooseTable(const QStringList& fileNames, const QString& batteryType, const TableVersion& running);

// The table bytes and the CRC text stored after them (four upper-case hex digits in stored order).
struct Content
{
    QByteArray data;
    QString crc;
};
Content decodeFile(const QByteArray& fileContent);

// The file content for `data`: the Base64 of its lower-case hex text followed by its CRC text.
QByteArray encodeFile(const QByteArray& data);

// Battery size code of the start frame: 0 for PNB and KRC, 1 for PNC and KRB, 2 for PNA and KRA;
// -1 for anything else.
int sizeCode(const QString& batteryType);

// Start frame, CRC included: size code, version bytes, the start command 0x8100, the table length and a
// zero word. Empty for an unknown battery type or a table too short to carry its version bytes.
QByteArray startFrame(const QString& batteryType, const QByteArray& data);
// The confirmation read of the table's start block (nine registers), CRC included.
QByteArray confirmRequest();

} // namespace ParameterTable
