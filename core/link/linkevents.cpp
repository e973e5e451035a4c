#include "linkevents.h"

namespace Link {

QString eventName(Event kind)
{
    switch (kind) {
    case Event::Connected:
        return QStringLiteral("connected");
    case Event::Disconnected:
        return QStringLiteral("disconnected");
    case Event::ConnectFailed:
        return QStringLiteral("connection failed");
    case Event::Reconnect:
        return QStringLiteral("reconnecting");
    case Event::GaveUp:
        return QStringLiteral("gave up reconnecting");
    case Event::BadCrc:
        return QStringLiteral("bad CRC");
    case Event::BytesSkipped:
        return QStringLiteral("skipped");
    case Event::PartialDropped:
        return QStringLiteral("partial frame dropped");
    case Event::Timeout:
        return QStringLiteral("no answer in time");
    case Event::Retry:
        return QStringLiteral("sent again");
    case Event::Unexpected:
        return QStringLiteral("answers nothing sent");
    }
    return QString();
}

QString stateName(int requestState)
{
    switch (requestState) {
    case Idle:
        return QStringLiteral("idle");
    case MainInfoFirst:
        return QStringLiteral("main information, first read");
    case MainInfoSecond:
        return QStringLiteral("main information, second read");
    case ConfigRead:
        return QStringLiteral("settings read-back");
    case ConfigWrite:
        return QStringLiteral("settings write");
    case HistoryStatus:
        return QStringLiteral("history status");
    case HistoryData:
        return QStringLiteral("history chunk");
    case BmsInfoStatus:
        return QStringLiteral("BMS information status");
    case BmsInfoData:
        return QStringLiteral("BMS information page");
    case FirmwareStart:
        return QStringLiteral("firmware start frame");
    case FirmwarePackets:
        return QStringLiteral("firmware packet");
    case FirmwareConfirm:
        return QStringLiteral("firmware confirmation");
    case HistoryNextBlock:
        return QStringLiteral("next history block");
    case TableStart:
        return QStringLiteral("parameter table start frame");
    case TablePackets:
        return QStringLiteral("parameter table packet");
    case TableConfirm:
        return QStringLiteral("parameter table confirmation");
    case BmsModeWord:
        return QStringLiteral("BMS mode word");
    default:
        return QStringLiteral("state %1").arg(requestState);
    }
}

} // namespace Link
