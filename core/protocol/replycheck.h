#pragma once

#include <QByteArray>

// Whether a reply frame (good CRC, as the assembler hands it out) answers the request in flight.
namespace ReplyCheck {

enum class Kind
{
    Unrelated, // another unit, another function, another register or count, or a reply to no request
    Answer,    // a read reply with the data bytes the read asked for, or the echo of a write
    Exception, // the device refuses the request: function | 0x80 and an exception code
};

// `request` is the frame as sent (with or without its CRC).
Kind classify(const QByteArray& request, const QByteArray& reply);

// The exception code of an exception reply (byte 2); 0 for anything else.
quint8 exceptionCode(const QByteArray& reply);

} // namespace ReplyCheck
