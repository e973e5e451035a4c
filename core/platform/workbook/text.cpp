// The delimited text reader: our own tab-separated GB2312 exports and any other text table.

#include "core/platform/workbook/workbookparts.h"

#include <QBuffer>
#include <QFile>
#include <QTextCodec>
#include <QTextDecoder>

#include <algorithm>
#include <cstring>

namespace WorkbookParts {

namespace {

// Control characters other than tab, line breaks, form feed and the old end-of-file mark do not
// occur in text tables.
template <typename Char> bool looksBinary(const Char* begin, const Char* end)
{
    for (const Char* p = begin; p != end; ++p) {
        const auto c = static_cast<unsigned>(*p);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A)
            return true;
    }
    return false;
}

// Fields separated by the delimiter, lines by LF, CR LF or CR. A field that begins with a double
// quote runs to the closing quote (delimiters and line breaks included); "" inside it is one quote;
// what follows the closing quote up to the delimiter belongs to the field too. The text comes in
// pieces as it is decoded: no more than one field is held besides the cells.
class TableSplitter
{
public:
    TableSplitter(QChar delimiter, RangeBuilder& range) : m_delimiter(delimiter), m_range(range) {}

    // False when a cell is refused (the range says why).
    bool feed(const QChar* chars, int size)
    {
        const QChar quote = QLatin1Char('"');
        int i = 0;
        while (i < size) {
            const QChar c = chars[i];
            switch (m_state) {
            case State::AfterCr:
                m_state = State::FieldStart;
                if (c == QLatin1Char('\n')) {
                    ++i;
                    continue;
                }
                break; // the character starts a field
            case State::FieldStart:
                if (c == quote) {
                    m_state = State::Quoted;
                    ++i;
                    continue;
                }
                m_state = State::Unquoted;
                break;
            case State::Quoted: {
                int end = i;
                while (end < size && chars[end] != quote)
                    ++end;
                if (!append(chars + i, end - i))
                    return false;
                i = end;
                if (i < size) {
                    m_state = State::QuoteInQuoted;
                    ++i;
                }
                continue;
            }
            case State::QuoteInQuoted:
                if (c == quote) {
                    if (!append(&c, 1))
                        return false;
                    m_state = State::Quoted;
                    ++i;
                    continue;
                }
                m_state = State::Unquoted;
                break;
            case State::Unquoted: {
                int end = i;
                while (end < size && chars[end] != m_delimiter && chars[end] != QLatin1Char('\n') &&
                       chars[end] != QLatin1Char('\r'))
                    ++end;
                if (!append(chars + i, end - i))
                    return false;
                i = end;
                if (i == size)
                    continue;
                if (!endField())
                    return false;
                if (chars[i] == m_delimiter) {
                    ++m_column;
                    m_state = State::FieldStart;
                } else {
                    ++m_row;
                    m_column = 0;
                    m_state = chars[i] == QLatin1Char('\r') ? State::AfterCr : State::FieldStart;
                }
                ++i;
                continue;
            }
            }
        }
        return true;
    }

    // The last field.
    bool finish() { return endField(); }

private:
    enum class State
    {
        FieldStart,
        Quoted,
        QuoteInQuoted,
        Unquoted,
        AfterCr,
    };

    bool append(const QChar* chars, int size)
    {
        if (m_field.size() + size > WorkbookLimits::MaxCellCharacters) {
            m_range.refuseCellText();
            return false;
        }
        m_field.append(chars, size);
        return true;
    }

    bool endField()
    {
        const bool kept = m_range.set(m_row, m_column, m_field);
        m_field.clear();
        return kept;
    }

    QChar m_delimiter;
    RangeBuilder& m_range;
    State m_state = State::FieldStart;
    int m_row = 0;
    int m_column = 0;
    QString m_field;
};

// Read in pieces of this size: the whole file is never held.
constexpr qint64 TextChunkBytes = 1024 * 1024;

// Reads a text table from a device, in two passes over it: the first finds the encoding (a byte order
// mark; else UTF-8 when every byte sequence is valid UTF-8, else GB18030, a superset of GB2312, for our
// own exports), checks that it is text and finds the delimiter of the first line (tab if it has one,
// else comma, else semicolon); the second decodes and splits it piece by piece.

} // namespace

WorkbookReadResult readTextDevice(QIODevice& device, const QString& name, WorkbookReadControl* control)
{
    WorkbookReadResult result;
    result.format = WorkbookFormat::Text;
    const auto cannotRead = [&] {
        result.format = WorkbookFormat::Unknown;
        result.error = message(Texts::CannotOpen, name, device.errorString());
        return result;
    };
    const qint64 size = device.size();
    if (size > WorkbookLimits::MaxTextBytes) {
        result.error = QString::fromLatin1(Texts::TextTooLarge).arg(name).arg(WorkbookLimits::MaxTextBytes);
        return result;
    }
    if (control) {
        control->setTotal(2 * size);
        control->setDone(0);
    }

    const QByteArray head = device.peek(3);
    const char* bomCodec = nullptr;
    int bom = 0;
    if (head.startsWith("\xEF\xBB\xBF")) {
        bomCodec = "UTF-8";
        bom = 3;
    } else if (head.startsWith("\xFF\xFE")) {
        bomCodec = "UTF-16LE";
        bom = 2;
    } else if (head.startsWith("\xFE\xFF")) {
        bomCodec = "UTF-16BE";
        bom = 2;
    }
    const QTextCodec* codec = QTextCodec::codecForName(bomCodec ? bomCodec : "UTF-8");

    // First pass.
    std::unique_ptr<QTextDecoder> decoder(bomCodec ? codec->makeDecoder(QTextCodec::IgnoreHeader)
                                                   : codec->makeDecoder());
    bool firstLineDone = false;
    bool hasTab = false;
    bool hasComma = false;
    const auto scanFirstLine = [&](auto begin, auto end) {
        for (auto p = begin; p != end && !firstLineDone; ++p) {
            const auto c = static_cast<unsigned>(*p);
            firstLineDone = c == '\n' || c == '\r';
            hasTab = hasTab || c == '\t';
            hasComma = hasComma || c == ',';
        }
    };
    if (device.skip(bom) != bom)
        return cannotRead();
    qint64 read = bom;
    while (true) {
        if (isCanceled(control))
            return canceledResult(WorkbookFormat::Text, name);
        const QByteArray chunk = device.read(TextChunkBytes);
        if (chunk.isEmpty()) {
            const auto* file = qobject_cast<const QFileDevice*>(&device);
            if (file && file->error() != QFileDevice::NoError)
                return cannotRead();
            break;
        }
        read += chunk.size();
        if (read > WorkbookLimits::MaxTextBytes) {
            result.error =
                QString::fromLatin1(Texts::TextTooLarge).arg(name).arg(WorkbookLimits::MaxTextBytes);
            return result;
        }
        bool binary = false;
        if (bomCodec) {
            const QString text = decoder->toUnicode(chunk);
            binary = looksBinary(text.utf16(), text.utf16() + text.size());
            scanFirstLine(text.utf16(), text.utf16() + text.size());
        } else {
            const auto* bytes = reinterpret_cast<const uchar*>(chunk.constData());
            binary = looksBinary(bytes, bytes + chunk.size());
            // Line breaks, tabs and commas never occur inside a UTF-8 or GB18030 character.
            scanFirstLine(bytes, bytes + chunk.size());
            if (!decoder->hasFailure())
                decoder->toUnicode(chunk);
        }
        if (binary) {
            result.format = WorkbookFormat::Unknown;
            result.error = message(Texts::NotAWorkbook, name);
            return result;
        }
        if (control)
            control->addDone(chunk.size());
    }
    if (!bomCodec && decoder->hasFailure())
        codec = QTextCodec::codecForName("GB18030"); // our own exports: GB2312, read as its superset
    const QChar delimiter = QLatin1Char(hasTab ? '\t' : hasComma ? ',' : ';');

    // Second pass.
    if (!device.seek(0) || device.skip(bom) != bom)
        return cannotRead();
    decoder.reset(bomCodec ? codec->makeDecoder(QTextCodec::IgnoreHeader) : codec->makeDecoder());
    RangeBuilder range;
    TableSplitter splitter(delimiter, range);
    if (control)
        control->setDone(size);
    bool kept = true;
    while (kept) {
        if (isCanceled(control))
            return canceledResult(WorkbookFormat::Text, name);
        const QByteArray chunk = device.read(TextChunkBytes);
        if (chunk.isEmpty())
            break;
        const QString text = decoder->toUnicode(chunk);
        kept = splitter.feed(text.constData(), text.size());
        if (control)
            control->addDone(chunk.size());
    }
    if (kept)
        splitter.finish();
    takeRange(range, result, name);
    return result;
}

WorkbookReadResult readTextData(QByteArray data, const QString& name)
{
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return readTextDevice(buffer, name, nullptr);
}

} // namespace WorkbookParts
