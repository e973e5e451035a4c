#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>

// The texts of the 16-bit warning and fault words, one per bit (bit 0 first). Every text ends
// in ';' so that texts joined without a separator stay readable.
namespace WarningTexts {

using BitTable = std::array<const char*, 16>;

// Live BMU status (system status box) and the BMS event box.
extern const BitTable StatusWord;
// The three warning levels of a BMS log record, as the translation of a saved log shows them.
extern const BitTable BmsLogWarning;
// The level-2 and level-3 warning words of a BMS record as the live event table shows them
// (bit 14 is named differently there).
extern const BitTable BmsEventWarning;
// The fault word of a BMS log record.
extern const BitTable BmsLogFault;

// The word as 16 binary digits, most significant first ("0000000000000001").
QString bitText(quint16 word);

// The texts of the set bits of `word`, in ascending bit order.
QStringList setBitTexts(quint16 word, const BitTable& table);

// What the system status box shows for a BMU status word: "Normal" alone for an all-clear
// word, otherwise one line per set bit.
struct StatusLines
{
    bool normal = true;
    QStringList lines;
};
StatusLines statusWordLines(quint16 word);

} // namespace WarningTexts
