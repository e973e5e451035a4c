#include "core/protocol/linkreplies.h"

#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "core/protocol/replycheck.h"

namespace LinkReplies {

bool isReadReply(const QByteArray& frame, int dataBytes)
{
    return frame.size() == 3 + dataBytes + 2 && static_cast<quint8>(frame.at(1)) == ReadHolding &&
           static_cast<quint8>(frame.at(2)) == dataBytes;
}

bool statusReady(const QByteArray& frame)
{
    return frame.size() > 4 && static_cast<quint8>(frame.at(3)) == Registers::ReadyHigh &&
           static_cast<quint8>(frame.at(4)) == Registers::ReadyLow;
}

// The answer to a status read that says the selector names nothing (no such log or module).
bool statusNothingThere(const QByteArray& request, const QByteArray& frame)
{
    return ReplyCheck::classify(request, frame) == ReplyCheck::Kind::Answer &&
           static_cast<quint8>(frame.at(3)) == Registers::ReadyHigh &&
           static_cast<quint8>(frame.at(4)) == Registers::NothingThereLow;
}

// The third register of a confirmation read (reply bytes 7 and 8) as hex text; "0000" means the
// device holds the complete image.
QString confirmationWord(const QByteArray& reply)
{
    return QString::fromLatin1(reply.mid(7, 2).toHex().toUpper());
}

// The answer to a confirmation read: the nine registers of the start block, or the device's refusal.
// A write echo (a late acknowledgement of a packet) or a late reply to some other read is not.
bool isConfirmation(const QByteArray& reply)
{
    const bool block = isReadReply(reply, 2 * ConfirmRegisters);
    const bool refusal =
        reply.size() == ExceptionSize && static_cast<quint8>(reply.at(1)) == (ReadHolding | ExceptionFlag);
    return block || refusal;
}

QByteArray selectorRequest(const Registers::Block& selector, int value)
{
    return Frame::writeMultiple(selector.address,
                                QVector<quint16>{static_cast<quint16>(value), Registers::StartCommand});
}

QByteArray modeWordRequest()
{
    return Frame::writeMultiple(Registers::BmsMode.address, Registers::ModeWordProbe);
}

} // namespace LinkReplies
