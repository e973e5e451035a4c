/*
 * Matches a reply to its request by unit, function, length and header bytes; CRC bytes count only
 * towards the length.
 */
#include "replycheck.h"

namespace ReplyCheck {

namespace {
constexpr quint8 ReadHolding = 0x03;
constexpr quint8 WriteMultiple = 0x10;
constexpr quint8 ExceptionFlag = 0x80;
constexpr int RequestHeader = 6; // unit, function, register, count
constexpr int EchoSize = RequestHeader + 2;
constexpr int ExceptionSize = 5;

quint8 at(const QByteArray& bytes, int i)
{
    return static_cast<quint8>(bytes.at(i));
}
} // namespace

Kind classify(const QByteArray& request, const QByteArray& reply)
{
    // Keeps the at() calls below in range: request bytes 0 to 5, reply bytes 0 to 4.
    if (request.size() < RequestHeader || reply.size() < ExceptionSize || at(reply, 0) != at(request, 0))
        return Kind::Unrelated;
    const quint8 function = at(request, 1);
    // Must precede the plain function comparison, which would reject a refusal: 0x83 answers 0x03.
    if (reply.size() == ExceptionSize && at(reply, 1) == (function | ExceptionFlag))
        return Kind::Exception;
    if (at(reply, 1) != function)
        return Kind::Unrelated;
    const int registers = (at(request, 4) << 8) | at(request, 5);
    if (function == ReadHolding) {
        const int dataBytes = 2 * registers;
        // 3 registers need 11 bytes with byte 2 equal to 6; 128 or more never match, as one byte
        // cannot hold 256.
        return reply.size() == 3 + dataBytes + 2 && at(reply, 2) == dataBytes ? Kind::Answer
                                                                              : Kind::Unrelated;
    }
    if (function == WriteMultiple)
        return reply.size() == EchoSize && reply.left(RequestHeader) == request.left(RequestHeader)
                   ? Kind::Answer
                   : Kind::Unrelated;
    return Kind::Unrelated;
}

quint8 exceptionCode(const QByteArray& reply)
{
    // The length test goes first so that at() stays in range.
    return reply.size() == ExceptionSize && (at(reply, 1) & ExceptionFlag) ? at(reply, 2) : 0;
}

} // namespace ReplyCheck
