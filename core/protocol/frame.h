#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include "core/protocol/registers.h"

// Modbus RTU frames as the gateway passes them: unit, function, data, CRC low byte first.
// Requests are built as bytes from unit, function, register address and values; the CRC is computed once,
// where the frame is made.
namespace Frame {

constexpr quint8 Unit = 0x01; // the BMU
constexpr quint8 ReadHolding = 0x03;
constexpr quint8 WriteMultiple = 0x10;

// `body` followed by its CRC, low byte first.
QByteArray withCrc(QByteArray body);

// Read `count` holding registers from `address`: 01 03 AAAA CCCC CRC.
QByteArray readHolding(quint16 address, quint16 count);
inline QByteArray read(Registers::Block block)
{
    return readHolding(block.address, block.count);
}

// Write `registers` (big-endian each) from `address`: 01 10 AAAA CCCC NN data CRC.
QByteArray writeMultiple(quint16 address, const QVector<quint16>& registers);
// Write the bytes `data` from `address`. The register count is half the byte count, rounded down, and the
// byte count is the data's own: the last packet of a transfer may carry an odd number of bytes and goes
// out as such. At most 255 bytes.
QByteArray writeMultiple(quint16 address, const QByteArray& data);

// The echo a device answers a write of `count` registers from `address` with: 01 10 AAAA CCCC CRC.
QByteArray writeEcho(quint16 address, quint16 count);
inline QByteArray writeEcho(Registers::Block block)
{
    return writeEcho(block.address, block.count);
}

} // namespace Frame

// Hex decoding that skips every non-hex character and pairs the remaining digits (the hex text of a
// table file, a frame typed in a test).
QByteArray toFrame(const QString& hexText);

// True when the last two bytes are the CRC of the bytes before them, low byte first.
bool replyCrcOk(const QByteArray& reply);

// Upper-case hex text of bytes, byte pairs separated by single blanks.
QString toHexText(const QByteArray& bytes);

namespace ReplyLength {
constexpr int NeedMore = 0; // the prefix is too short to tell
constexpr int Invalid = -1; // these bytes cannot start a reply of unit 1
} // namespace ReplyLength

// Length of the reply frame that begins with `prefix`, known from its first bytes:
// read reply 3 + byte count + 2, write echo 8, exception reply 5. A read reply's byte count is even
// and at most 250 (125 registers); any other count, like any other unit or function, cannot start a
// reply.
int replyFrameLength(const QByteArray& prefix);

// Cuts a TCP byte stream into reply frames. Bytes that cannot start a reply are skipped;
// a complete candidate with a bad CRC loses its first byte so that the stream falls back into step;
// a candidate still short is given up at the byte that completes a good frame behind it, if that byte
// comes before its own last one, and the stream goes on at the first good frame complete at that byte.
// Every decision is taken at the byte that forces it, so the frames, what is kept and the report do not
// depend on how the stream is cut: fed whole, in any chunks or a byte at a time, it gives the same.
class ReplyAssembler
{
public:
    // What a feed() passed over on the way: complete candidates whose CRC did not check, and the number
    // of bytes skipped to fall back into step (the bad candidates' bytes among them).
    struct Report
    {
        QList<QByteArray> badCrc;
        int skipped = 0;
    };

    // Appends received bytes and returns every complete frame whose CRC checks, in order.
    QList<QByteArray> feed(const QByteArray& bytes, Report* report = nullptr);
    // Drops a partial frame (used when the reply timer gives up on an exchange).
    void clear() { m_pending.clear(); }
    int pendingSize() const { return m_pending.size(); }

private:
    int lengthAt(int at) const;
    int wholeLengthAt(int at, int end) const;
    // The length of the complete frame with a good CRC at `at`, 0 when there is none (known once a feed).
    int goodLengthAt(int at);
    // Of the good frames starting at or after `from` and ending by `limit`: where the first to end ends,
    // and where the first to start starts; -1 when there is none.
    int firstGoodEnd(int from, int limit);
    int firstGoodStart(int from, int limit);

    QByteArray m_pending;
    QVector<qint16> m_goodLength; // goodLengthAt's answers for this feed, -1 not asked yet
};
