#pragma once

// Shared by the libFuzzer targets: reading typed values off the fuzzer's bytes, and a quiet Qt log
// (the decoders print diagnostic lines; a fatal message still aborts, so a failed Qt assertion is a
// crash).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Fuzz {

inline void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "qFatal: %s\n", qPrintable(message));
        abort();
    }
}

inline void quiet()
{
    static const bool installed = (qInstallMessageHandler(quietMessages), true);
    Q_UNUSED(installed);
}

// Aborts with a message when an invariant does not hold: libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition);                \
            abort();                                                                                         \
        }                                                                                                    \
    } while (false)

// Byte `index` of `bytes`, 0 beyond its end.
inline quint8 byteAt(const QByteArray& bytes, int index)
{
    return index >= 0 && index < bytes.size() ? static_cast<quint8>(bytes.at(index)) : 0;
}

// Takes values off the front of the input; once it is used up, everything reads as 0 or empty.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    size_t left() const { return m_size - m_pos; }

    quint8 byte() { return empty() ? 0 : m_data[m_pos++]; }
    int number(int bound) { return bound <= 0 ? 0 : static_cast<int>((byte() << 8 | byte()) % bound); }
    bool flag() { return byte() & 1; }
    int signedInt()
    {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return static_cast<int>(v);
    }

    // Up to `count` bytes, fewer when the input runs out.
    QByteArray bytes(size_t count)
    {
        const size_t n = qMin(count, left());
        const QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), static_cast<int>(n));
        m_pos += n;
        return out;
    }
    // A length byte, then that many bytes.
    QByteArray chunk() { return bytes(byte()); }
    // Bytes up to the next NUL (or the end), as UTF-8 text.
    QString text()
    {
        size_t end = m_pos;
        while (end < m_size && m_data[end] != 0)
            ++end;
        const QString out =
            QString::fromUtf8(reinterpret_cast<const char*>(m_data + m_pos), static_cast<int>(end - m_pos));
        m_pos = end < m_size ? end + 1 : end;
        return out;
    }
    QStringList texts(int most)
    {
        QStringList out;
        const int count = number(most + 1);
        for (int i = 0; i < count && !empty(); ++i)
            out << text();
        return out;
    }
    QByteArray rest() { return bytes(left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace Fuzz
