// Building request frames, checking their CRC and cutting the gateway's byte stream into reply frames.
#include "frame.h"

#include "crc16.h"

namespace {
constexpr char kUnit = Frame::Unit;
constexpr quint8 kReadHolding = Frame::ReadHolding;
constexpr quint8 kWriteMultiple = Frame::WriteMultiple;
constexpr quint8 kMaxReadBytes = 250;
constexpr int kMaxWriteBytes = 255; // one byte carries the byte count

void appendWord(QByteArray& frame, quint16 word)
{
    frame.append(static_cast<char>(word >> 8));
    frame.append(static_cast<char>(word & 0xFF));
}

// Unit, function, register address and register count: the head of every request and of a write echo.
QByteArray head(quint8 function, quint16 address, quint16 count)
{
    QByteArray frame;
    frame.reserve(8);
    frame.append(kUnit);
    frame.append(static_cast<char>(function));
    appendWord(frame, address);
    appendWord(frame, count);
    return frame;
}
} // namespace

namespace Frame {

QByteArray withCrc(QByteArray body)
{
    const quint16 crc = Crc16::calculate(body);
    body.append(static_cast<char>(crc & 0xFF));
    body.append(static_cast<char>(crc >> 8));
    return body;
}

QByteArray readHolding(quint16 address, quint16 count)
{
    return withCrc(head(kReadHolding, address, count));
}

QByteArray writeMultiple(quint16 address, const QVector<quint16>& registers)
{
    QByteArray data;
    data.reserve(2 * registers.size());
    for (const quint16 value : registers)
        appendWord(data, value);
    return writeMultiple(address, data);
}

QByteArray writeMultiple(quint16 address, const QByteArray& data)
{
    Q_ASSERT(data.size() <= kMaxWriteBytes);
    QByteArray frame = head(kWriteMultiple, address, static_cast<quint16>(data.size() / 2));
    frame.append(static_cast<char>(data.size()));
    frame.append(data);
    return withCrc(frame);
}

QByteArray writeEcho(quint16 address, quint16 count)
{
    return withCrc(head(kWriteMultiple, address, count));
}

} // namespace Frame

QByteArray toFrame(const QString& hexText)
{
    return QByteArray::fromHex(hexText.toLatin1());
}

bool replyCrcOk(const QByteArray& reply)
{
    const int length = reply.size();
    if (length < 2)
        return false;
    const quint16 crc = Crc16::calculate(reply.constData(), length - 2);
    const auto low = static_cast<quint8>(reply.at(length - 2));
    const auto high = static_cast<quint8>(reply.at(length - 1));
    return crc == ((high << 8) | low);
}

QString toHexText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

int replyFrameLength(const QByteArray& prefix)
{
    if (prefix.isEmpty())
        return ReplyLength::NeedMore;
    if (prefix.at(0) != kUnit)
        return ReplyLength::Invalid;
    if (prefix.size() < 2)
        return ReplyLength::NeedMore;
    const auto function = static_cast<quint8>(prefix.at(1));
    if (function == (kReadHolding | 0x80) || function == (kWriteMultiple | 0x80))
        return 5;
    if (function == kWriteMultiple)
        return 8;
    if (function != kReadHolding)
        return ReplyLength::Invalid;
    if (prefix.size() < 3)
        return ReplyLength::NeedMore;
    // Registers are two bytes each and a read asks for at most 125 of them: any other byte count is
    // noise, skipped at once instead of waiting for up to 255 bytes that will not check.
    const auto dataBytes = static_cast<quint8>(prefix.at(2));
    if (dataBytes % 2 != 0 || dataBytes > kMaxReadBytes)
        return ReplyLength::Invalid;
    return 3 + dataBytes + 2;
}

int ReplyAssembler::lengthAt(int at) const
{
    return replyFrameLength(
        QByteArray::fromRawData(m_pending.constData() + at, qMin(3, m_pending.size() - at)));
}

// A candidate at `at` whose bytes are all there, within the first `end` bytes; 0 when there is none.
int ReplyAssembler::wholeLengthAt(int at, int end) const
{
    const int length = lengthAt(at);
    return length > 0 && end - at >= length ? length : 0;
}

int ReplyAssembler::goodLengthAt(int at)
{
    if (m_pending.constData()[at] != kUnit)
        return 0;
    qint16& known = m_goodLength[at];
    if (known < 0) {
        const int length = wholeLengthAt(at, m_pending.size());
        known = static_cast<qint16>(
            length > 0 && replyCrcOk(QByteArray::fromRawData(m_pending.constData() + at, length)) ? length
                                                                                                  : 0);
    }
    return known;
}

int ReplyAssembler::firstGoodEnd(int from, int limit)
{
    int first = -1;
    // A frame is at least 5 bytes: none that starts later ends by `limit`, nor before the first found.
    for (int at = from; at + 5 <= limit && (first < 0 || at + 5 < first); ++at) {
        const int length = goodLengthAt(at);
        if (length > 0 && at + length <= limit && (first < 0 || at + length < first))
            first = at + length;
    }
    return first;
}

int ReplyAssembler::firstGoodStart(int from, int limit)
{
    for (int at = from; at + 5 <= limit; ++at) {
        const int length = goodLengthAt(at);
        if (length > 0 && at + length <= limit)
            return at;
    }
    return -1;
}

QList<QByteArray> ReplyAssembler::feed(const QByteArray& bytes, Report* report)
{
    // The bytes kept from before were already gone through as they came; `arrived` is how many bytes had
    // come at the point of the stream the loop stands at, so that every decision is taken at the byte
    // that forces it, wherever the stream was cut.
    int arrived = m_pending.size();
    m_pending.append(bytes);
    m_goodLength.fill(-1, m_pending.size());
    QList<QByteArray> frames;
    int start = 0;
    while (start < m_pending.size()) {
        const int length = lengthAt(start);
        if (length == ReplyLength::Invalid) {
            ++start;
            if (report)
                ++report->skipped;
            continue;
        }
        // Fewer than 3 bytes are left: nothing whole can follow them yet.
        if (length == ReplyLength::NeedMore)
            break;
        const int end = start + length;
        if (end > arrived) {
            // The stream keeps its order: a frame still short when a whole good frame behind it has come
            // was cut off and will never be completed. It must not hold back the replies behind it. It is
            // given up at the byte that completes the first such frame, if that comes before its own last
            // byte, and the stream goes on at the first whole good frame there is at that byte.
            const int firstEnd = firstGoodEnd(start + 1, qMin(end - 1, m_pending.size()));
            if (firstEnd < 0) {
                if (end > m_pending.size())
                    break;
                arrived = end;
            } else {
                arrived = qMax(arrived, firstEnd);
                const int next = firstGoodStart(start + 1, arrived);
                if (report) {
                    for (int at = start + 1; at < next; ++at) {
                        const int inner = wholeLengthAt(at, next);
                        if (inner > 0 &&
                            !replyCrcOk(QByteArray::fromRawData(m_pending.constData() + at, inner)))
                            report->badCrc.append(m_pending.mid(at, inner));
                    }
                    report->skipped += next - start;
                }
                start = next;
                continue;
            }
        }
        const QByteArray candidate = QByteArray::fromRawData(m_pending.constData() + start, length);
        if (replyCrcOk(candidate)) {
            frames.append(QByteArray(candidate.constData(), length));
            start += length;
        } else {
            ++start;
            if (report) {
                report->badCrc.append(QByteArray(candidate.constData(), length));
                ++report->skipped;
            }
        }
    }
    m_pending.remove(0, start);
    return frames;
}
