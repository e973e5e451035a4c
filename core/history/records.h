#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// History records as the BMU keeps them: 30 bytes each, read in blocks of 20.
//   byte 0      event code
//   bytes 1..6  year within the century, month, day, hour, minute, second (plain numbers)
//   bytes 7..29 event data
namespace HistoryRecord {
constexpr int Size = 30;
constexpr int PerBlock = 20;
constexpr int BlockSize = Size * PerBlock;
constexpr int DataOffset = 7;
constexpr int DataSize = Size - DataOffset;
// The BMU keeps history pages for itself and for at most 64 modules.
constexpr int MaxModules = 64;
} // namespace HistoryRecord

// One row of a history result table.
struct HistoryRow
{
    QString dateTime;
    QString code;
    QString description;
    QString logData;

    QStringList fields() const { return {dateTime, code, description, logData}; }
    bool operator==(const HistoryRow& other) const { return fields() == other.fields(); }
};

// One row of the events table, made from a warning or fault word of a BMS event record.
struct EventRow
{
    QString dateTime;
    QString level;
    QString details;

    QStringList fields() const { return {dateTime, level, details}; }
    bool operator==(const EventRow& other) const { return fields() == other.fields(); }
};

// "20yy-MM-dd hh:mm:ss" from bytes 1..6, each at least two decimal digits.
QString historyDateTime(const QByteArray& record);

// Bytes 7..29, each as two lower-case hex digits followed by one blank.
QString historyLogData(const QByteArray& record);

// True for serial numbers of the high-voltage family (beginning "P03").
bool isHighVoltageSerial(const QString& serial);

// A record of the BMU's own log. Code 2 tells whether an event appeared or disappeared, but only
// on high-voltage systems; elsewhere it is a plain event record.
HistoryRow decodeBmuRecord(const QByteArray& record, bool highVoltageSerial);

// A record of a BMS module's log.
HistoryRow decodeBmsRecord(const QByteArray& record);

// The event rows of a BMS record: for code 2, one row for each non-zero word among the level-2
// warnings (bytes 9-10), level-3 warnings (bytes 11-12) and faults (bytes 13-14), little-endian.
QList<EventRow> bmsEventRows(const QByteArray& record);

// Texts of the set bits, bit 0 first, joined without separator (each text ends in ';').
QString bmsWarningBitTexts(quint16 bits);
QString bmsFaultBitTexts(quint16 bits);

// Decodes every whole record of a block.
QList<HistoryRow> decodeBmuBlock(const QByteArray& block, bool highVoltageSerial);
QList<HistoryRow> decodeBmsBlock(const QByteArray& block);

// What one block of a history read shows: its records and, for a BMS module's log, the event rows of
// its warning and fault records.
struct BlockRecords
{
    QList<HistoryRow> rows;
    QList<EventRow> events;
};

// A block as the link delivers it (source 0 the BMU's log, n module n's): its tail past the records is
// not a record; a BMU record's fields depend on the family of the system read (`highVoltage`).
BlockRecords decodeHistoryBlock(const QByteArray& block, int source, bool highVoltage);
