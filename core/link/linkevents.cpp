/*
 * Turns the link's event kinds and request states into the short English phrases that people read
 * in its records. Both functions are plain lookups without state, so they can be called at any
 * time. They meet in a timeout report: the event reads "no answer in time" and the state name says
 * what was awaited, for example "firmware start frame".
 */
#include "linkevents.h"

namespace Link {

QString eventName(Event kind)
{
    // Without a default, a compiler that warns about unhandled enumerators points here when Event
    // grows.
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
    // Reached only by a value outside the enumerators above, such as one cast from an integer; the
    // caller then gets a null string.
    return QString();
}

QString stateName(RequestState requestState)
{
    switch (requestState) {
    case RequestState::Idle:
        return QStringLiteral("idle");
    case RequestState::MainInfoFirst:
        return QStringLiteral("main information, first read");
    case RequestState::MainInfoSecond:
        return QStringLiteral("main information, second read");
    case RequestState::ConfigRead:
        return QStringLiteral("settings read-back");
    case RequestState::ConfigWrite:
        return QStringLiteral("settings write");
    case RequestState::HistoryStatus:
        return QStringLiteral("history status");
    case RequestState::HistoryData:
        return QStringLiteral("history chunk");
    case RequestState::BmsInfoStatus:
        return QStringLiteral("BMS information status");
    case RequestState::BmsInfoData:
        return QStringLiteral("BMS information page");
    case RequestState::FirmwareStart:
        return QStringLiteral("firmware start frame");
    case RequestState::FirmwarePackets:
        return QStringLiteral("firmware packet");
    case RequestState::FirmwareConfirm:
        return QStringLiteral("firmware confirmation");
    case RequestState::HistoryNextBlock:
        return QStringLiteral("next history block");
    case RequestState::TableStart:
        return QStringLiteral("parameter table start frame");
    case RequestState::TablePackets:
        return QStringLiteral("parameter table packet");
    case RequestState::TableConfirm:
        return QStringLiteral("parameter table confirmation");
    case RequestState::BmsModeWord:
        return QStringLiteral("BMS mode word");
    // The numbering has gaps, and a number without a name still has to read as something: 11 gives
    // "state 11". A new enumerator lands here too until it gets a case.
    default:
        return QStringLiteral("state %1").arg(static_cast<int>(requestState));
    }
}

} // namespace Link
