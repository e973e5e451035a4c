#pragma once

#include <QByteArray>
#include <QString>

// The warning and fault words at the start of a BMS log record's event data, as texts: level 1 in
// bytes 0-1, level 2 in bytes 2-3, level 3 in bytes 4-5 and the fault word in bytes 6-7, each word
// low byte first. A word of 0 gives "None"; otherwise the texts of its set bits, bit 0 first, joined
// without separator. Bytes beyond the end of the data read as 0.
struct BmsWarningTexts
{
    QString warning1;
    QString warning2;
    QString warning3;
    QString fault;

    bool operator==(const BmsWarningTexts& other) const
    {
        return warning1 == other.warning1 && warning2 == other.warning2 && warning3 == other.warning3 &&
               fault == other.fault;
    }
};

// The texts, with the diagnostic lines of a record that carries warnings (the record's bytes and the
// level-2 and level-3 words).
BmsWarningTexts decodeBmsWarnings(const QByteArray& eventData);
// The same texts without diagnostic lines.
BmsWarningTexts bmsWarningTexts(const QByteArray& eventData);
// The diagnostic lines alone, and whether they are written at all (the history category's debug
// messages are on).
void logBmsWarnings(const QByteArray& eventData);
bool bmsWarningsLogged();
