// The BMU's side of one request: request frames cut from the byte stream, and their replies.
#include "devicerequests.h"

#include "core/protocol/crc16.h"
#include "registerbank.h"

namespace {

constexpr quint8 Unit = 0x01;
constexpr quint8 ReadHolding = 0x03;
constexpr quint8 WriteMultiple = 0x10;
constexpr int ReadFrameLength = 8;
constexpr int WriteHeaderLength = 9; // unit, function, address, count, byte count, CRC

// Both casts keep a byte of 0x80 or more from being sign-extended, which would put ones into the
// other half of the result.
quint16 bigEndian(const QByteArray& bytes, int at)
{
    return static_cast<quint16>(static_cast<quint8>(bytes.at(at)) << 8 |
                                static_cast<quint8>(bytes.at(at + 1)));
}

void appendBigEndian(QByteArray& bytes, quint16 value)
{
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}

// CRC-16/MODBUS of everything so far, low byte first.
void appendCrc(QByteArray& frame)
{
    const quint16 crc = Crc16::calculate(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
}

// Needs at least the two CRC bytes in the frame, as it indexes from the end without a check.
bool crcOk(const QByteArray& frame)
{
    const int size = frame.size();
    const quint16 crc = Crc16::calculate(frame.constData(), size - 2);
    return static_cast<quint8>(frame.at(size - 2)) == (crc & 0xFF) &&
           static_cast<quint8>(frame.at(size - 1)) == (crc >> 8);
}

QByteArray exceptionReply(quint8 function, ModbusError error)
{
    return refusalReply(function, static_cast<quint8>(error));
}

} // namespace

// Returns -1 when the bytes cannot start a request, 0 when more are needed to tell, and otherwise
// the full frame length, CRC included. A write of 2 registers with 4 data bytes gives 13; with the
// extra odd byte it gives 14.
int RequestAssembler::frameLength(const QByteArray& prefix)
{
    if (prefix.isEmpty())
        return 0;
    if (static_cast<quint8>(prefix.at(0)) != Unit)
        return -1;
    if (prefix.size() < 2)
        return 0;
    const auto function = static_cast<quint8>(prefix.at(1));
    if (function == ReadHolding)
        return ReadFrameLength;
    if (function != WriteMultiple)
        return -1;
    // The byte count sits at index 6, so the length of a write is unknown before seven bytes are
    // in.
    if (prefix.size() < 7)
        return 0;
    const int count = bigEndian(prefix, 4);
    const int byteCount = static_cast<quint8>(prefix.at(6));
    // The last packet of an odd-sized firmware image carries one byte more than its registers hold.
    if (byteCount != 2 * count && byteCount != 2 * count + 1)
        return -1;
    return WriteHeaderLength + byteCount;
}

bool RequestAssembler::isRequest(const QByteArray& frame)
{
    return frameLength(frame) == frame.size() && crcOk(frame);
}

QList<RequestAssembler::Piece> RequestAssembler::feed(const QByteArray& bytes)
{
    m_pending += bytes;
    QList<Piece> pieces;
    QByteArray skipped;
    // Gathers neighbouring noise bytes into one piece, and is called before each candidate so that
    // pieces stay in stream order.
    auto flushSkipped = [&] {
        if (!skipped.isEmpty())
            pieces.append({Piece::Skipped, skipped});
        skipped.clear();
    };

    while (!m_pending.isEmpty()) {
        const int length = frameLength(m_pending);
        if (length < 0) {
            skipped += m_pending.at(0);
            m_pending.remove(0, 1);
            continue;
        }
        // An unfinished frame stays in m_pending for the next call.
        if (length == 0 || m_pending.size() < length)
            break;
        flushSkipped();
        const QByteArray candidate = m_pending.left(length);
        if (crcOk(candidate)) {
            pieces.append({Piece::Request, candidate});
            m_pending.remove(0, length);
        } else {
            pieces.append({Piece::BadCrc, candidate});
            // Only the first byte goes, because a real request may begin inside the failed
            // candidate. The rest is scanned again, so its bytes can turn up in later pieces too.
            m_pending.remove(0, 1);
        }
    }
    flushSkipped();
    return pieces;
}

QByteArray RequestAssembler::takePartial()
{
    QByteArray partial;
    partial.swap(m_pending);
    return partial;
}

QByteArray refusalReply(quint8 function, quint8 code)
{
    QByteArray reply;
    reply.append(static_cast<char>(Unit));
    // The top bit marks a refusal: function 0x03 comes back as 0x83, 0x10 as 0x90.
    reply.append(static_cast<char>(function | 0x80));
    reply.append(static_cast<char>(code));
    appendCrc(reply);
    return reply;
}

// Expects a whole frame as frameLength() measures it, since the fields are read at fixed offsets
// without length checks.
QByteArray answerRequest(RegisterBank& bank, const QByteArray& request)
{
    // Tested before the bank is touched, so a request sent during a silence has no effect.
    if (bank.silent())
        return QByteArray();
    const auto function = static_cast<quint8>(request.at(1));
    const quint16 address = bigEndian(request, 2);
    const quint16 count = bigEndian(request, 4);

    QByteArray reply;
    reply.append(static_cast<char>(Unit));
    reply.append(static_cast<char>(function));

    if (function == ReadHolding) {
        QVector<quint16> values;
        const ModbusError error = bank.read(address, count, values);
        if (error != ModbusError::None)
            return exceptionReply(function, error);
        reply.append(static_cast<char>(2 * values.size()));
        for (quint16 value : values)
            appendBigEndian(reply, value);
    } else {
        const int byteCount = static_cast<quint8>(request.at(6));
        // Passes raw bytes along with the register count, so the odd last byte of a firmware
        // packet is not lost: count 2 may come with 5 bytes.
        const ModbusError error = bank.writeBytes(address, count, request.mid(7, byteCount));
        if (error != ModbusError::None)
            return bank.takeLostReply() ? QByteArray() : exceptionReply(function, error);
        // A write is confirmed by its address and register count alone, without the data.
        appendBigEndian(reply, address);
        appendBigEndian(reply, count);
    }
    // Silence is tested again because handling the request may itself have begun one, as a restart
    // does.
    if (bank.takeLostReply() || bank.silent())
        return QByteArray();
    appendCrc(reply);
    return reply;
}
