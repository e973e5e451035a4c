#include "bmswarnings.h"

#include "core/platform/logging.h"
#include "core/status/warningtexts.h"

namespace {

const char* const NoWarning = "None";

quint16 wordAt(const QByteArray& data, int offset)
{
    const auto byte = [&data](int i) { return i < data.size() ? quint8(data.at(i)) : quint8(0); };
    return quint16(byte(offset) | byte(offset + 1) << 8);
}

QString wordText(quint16 word, const WarningTexts::BitTable& table)
{
    // Most words are 0: one text shared by all of them.
    static const QString none = QString::fromLatin1(NoWarning);
    if (word == 0)
        return none;
    return WarningTexts::setBitTexts(word, table).join(QString());
}

} // namespace

BmsWarningTexts decodeBmsWarnings(const QByteArray& eventData)
{
    logBmsWarnings(eventData);
    return bmsWarningTexts(eventData);
}

void logBmsWarnings(const QByteArray& eventData)
{
    const quint16 level2 = wordAt(eventData, 2);
    const quint16 level3 = wordAt(eventData, 4);
    if (wordAt(eventData, 0) != 0 || level2 != 0 || level3 != 0 || wordAt(eventData, 6) != 0) {
        qCDebug(lcHistory).noquote() << eventData.toHex(' ');
        qCDebug(lcHistory) << "Warning 2 data:" << level2;
        qCDebug(lcHistory) << "Warning 3 data:" << level3;
    }
}

bool bmsWarningsLogged()
{
    return lcHistory().isDebugEnabled();
}

BmsWarningTexts bmsWarningTexts(const QByteArray& eventData)
{
    BmsWarningTexts texts;
    texts.warning1 = wordText(wordAt(eventData, 0), WarningTexts::BmsLogWarning);
    texts.warning2 = wordText(wordAt(eventData, 2), WarningTexts::BmsLogWarning);
    texts.warning3 = wordText(wordAt(eventData, 4), WarningTexts::BmsLogWarning);
    texts.fault = wordText(wordAt(eventData, 6), WarningTexts::BmsLogFault);
    return texts;
}
