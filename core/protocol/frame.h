#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Modbus RTU frames as the gateway passes them: unit, function, data, CRC low byte first.
// Requests are kept as hex text ("01 03 00 00 00 66 C5 E0") and turned into bytes just before sending.

// Appends " LL HH" (the CRC of the decoded text, low byte first) to a request text.
QString appendCrc(const QString& requestText);

// Hex decoding that skips every non-hex character and pairs the remaining digits.
QByteArray toFrame(const QString& requestText);

// True when the last two bytes are the CRC of the bytes before them, low byte first.
bool replyCrcOk(const QByteArray& reply);

// CRC of `bytes` as four upper-case hex digits, high byte first ("E0C5").
QString crcText(const QByteArray& bytes);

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
// a candidate still short is given up as soon as a complete good frame follows it.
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
    // Where the first complete frame with a good CRC starts at or after `from`; -1 when there is none.
    int nextWholeFrame(int from) const;

    QByteArray m_pending;
};
