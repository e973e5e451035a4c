// The plain XML reader of worksheet parts: see plainxml.h.

#include "core/platform/workbook/plainxml.h"

#include <cstring>

namespace WorkbookParts {

namespace {

// Bytes read from the device at a time.
constexpr size_t ReadBytes = 256 * 1024;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An ASCII name with at most one colon between two parts; `p` ends after it. Empty when there is none.
QLatin1String name(const char*& p, const char* end)
{
    const char* begin = p;
    if (p == end || !isNameStart(*p))
        return QLatin1String();
    ++p;
    bool colon = false;
    while (p < end) {
        if (isNameChar(*p)) {
            ++p;
        } else if (*p == ':' && !colon && p + 1 < end && isNameStart(p[1])) {
            colon = true;
            p += 2;
        } else {
            break;
        }
    }
    return QLatin1String(begin, int(p - begin));
}

QLatin1String prefixOf(QLatin1String qualified)
{
    const char* colon =
        static_cast<const char*>(std::memchr(qualified.data(), ':', size_t(qualified.size())));
    return colon ? QLatin1String(qualified.data(), int(colon - qualified.data())) : QLatin1String();
}

QLatin1String localOf(QLatin1String qualified)
{
    const char* colon =
        static_cast<const char*>(std::memchr(qualified.data(), ':', size_t(qualified.size())));
    return colon ? QLatin1String(colon + 1, int(qualified.data() + qualified.size() - colon - 1)) : qualified;
}

// Characters XML allows in a document.
bool isXmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void appendCodePoint(QString& text, uint c)
{
    if (c >= 0x10000) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(ushort(c));
    }
}

// A UTF-8 sequence at `p` (its first byte at least 0x80), strict: no overlong forms, no surrogates;
// 0 when it is none. `p` ends after it.
uint utf8CodePoint(const char*& p, const char* end)
{
    const auto byte = [](const char* at) { return uint(quint8(*at)); };
    const uint first = byte(p);
    int count = 0;
    uint c = 0;
    uint least = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        count = 1;
        c = first & 0x1F;
        least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        count = 2;
        c = first & 0x0F;
        least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        count = 3;
        c = first & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (end - p <= count)
        return 0;
    for (int i = 1; i <= count; ++i) {
        const uint next = byte(p + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    p += count + 1;
    return c;
}

// The character of a reference "&...;" without its '&' and ';'; 0 when it is not one of the five
// predefined entities nor a character reference to a character XML allows.
uint reference(const char* begin, const char* end)
{
    const QLatin1String name(begin, int(end - begin));
    if (name == QLatin1String("amp"))
        return '&';
    if (name == QLatin1String("lt"))
        return '<';
    if (name == QLatin1String("gt"))
        return '>';
    if (name == QLatin1String("quot"))
        return '"';
    if (name == QLatin1String("apos"))
        return '\'';
    if (name.size() < 2 || name.at(0) != QLatin1Char('#'))
        return 0;
    const bool hex = name.at(1) == QLatin1Char('x');
    const char* p = begin + (hex ? 2 : 1);
    if (p == end || end - p > 8)
        return 0;
    uint c = 0;
    for (; p < end; ++p) {
        const char d = *p;
        int digit = -1;
        if (d >= '0' && d <= '9')
            digit = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
            digit = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
            digit = d - 'A' + 10;
        if (digit < 0)
            return 0;
        c = c * (hex ? 16 : 10) + uint(digit);
    }
    return isXmlChar(c) ? c : 0;
}

} // namespace

QLatin1String PlainXmlReader::attribute(QLatin1String qualifiedName) const
{
    for (const Attribute& attribute : m_attributes) {
        if (attribute.name == qualifiedName)
            return attribute.value;
    }
    return QLatin1String();
}

void PlainXmlReader::appendText(QString& text) const
{
    if (m_decoded)
        text += m_text;
    else
        text += QLatin1String(m_plainText, m_plainSize);
}

PlainXmlReader::Token PlainXmlReader::next()
{
    if (m_final != Token::StartElement)
        return m_final;
    if (m_pendingEnd) {
        // The name stays that of the start tag, still in the buffer.
        m_pendingEnd = false;
        closeElement();
        return Token::EndElement;
    }
    for (;;) {
        if (m_pos == m_size && !more()) {
            if (m_stopped)
                return m_final = Token::DeviceStop;
            if (!m_open.empty() || !m_rootSeen)
                return unsupported();
            return m_final = Token::End;
        }
        m_skip = false;
        const Token token = m_buffer[m_pos] == '<' ? markup() : text();
        m_started = true;
        // Blanks outside the root element and the declaration give no token.
        if (!m_skip)
            return token;
    }
}

// Reads more of the device behind what is unread; false at its end or when it fails.
bool PlainXmlReader::more()
{
    if (m_eof || m_stopped)
        return false;
    if (m_pos > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_size - m_pos);
        m_size -= m_pos;
        m_pos = 0;
    }
    if (m_buffer.size() < m_size + ReadBytes)
        m_buffer.resize(m_size + ReadBytes);
    const qint64 count = m_device.read(m_buffer.data() + m_size, qint64(ReadBytes));
    if (count < 0) {
        m_stopped = true;
        return false;
    }
    if (count == 0) {
        m_eof = true;
        return false;
    }
    m_size += size_t(count);
    return true;
}

PlainXmlReader::Token PlainXmlReader::unsupported()
{
    return m_final = Token::Unsupported;
}

PlainXmlReader::Token PlainXmlReader::text()
{
    size_t scanned = 0; // bytes after m_pos known to hold no '<'
    const char* stop = nullptr;
    for (;;) {
        const char* begin = m_buffer.data() + m_pos;
        stop = static_cast<const char*>(std::memchr(begin + scanned, '<', m_size - m_pos - scanned));
        if (stop)
            break;
        scanned = m_size - m_pos;
        if (scanned > size_t(MaxTokenBytes))
            return unsupported();
        if (!more()) {
            if (m_stopped)
                return m_final = Token::DeviceStop;
            stop = m_buffer.data() + m_size;
            break;
        }
    }
    const char* begin = m_buffer.data() + m_pos;
    m_pos = size_t(stop - m_buffer.data());
    if (m_open.empty()) {
        // Outside the root element only blanks.
        for (const char* p = begin; p < stop; ++p) {
            if (!isSpace(*p))
                return unsupported();
        }
        m_skip = true;
        return Token::Characters;
    }
    m_plainText = begin;
    m_plainSize = int(stop - begin);
    m_decoded = false;
    for (const char* p = begin; p < stop; ++p) {
        const quint8 c = quint8(*p);
        if (c >= 0x80 || c == '&' || c == ']' || c < 0x20) {
            if (!decodeText(begin, stop))
                return unsupported();
            break;
        }
    }
    return Token::Characters;
}

// Text with references, non-ASCII characters or brackets, decoded; false for what XML does not allow in
// text ("]]>", control characters, bad UTF-8, unknown references) and for a carriage return, which XML
// turns into a line feed.
bool PlainXmlReader::decodeText(const char* begin, const char* end)
{
    m_text.resize(0);
    m_text.reserve(int(end - begin));
    m_decoded = true;
    for (const char* p = begin; p < end;) {
        const quint8 c = quint8(*p);
        if (c < 0x80) {
            if (c == '&') {
                const char* semicolon = static_cast<const char*>(std::memchr(p, ';', size_t(end - p)));
                if (!semicolon)
                    return false;
                const uint referenced = reference(p + 1, semicolon);
                if (referenced == 0)
                    return false;
                appendCodePoint(m_text, referenced);
                p = semicolon + 1;
                continue;
            }
            if (c == ']' && end - p >= 3 && p[1] == ']' && p[2] == '>')
                return false;
            if (c < 0x20 && c != '\t' && c != '\n')
                return false;
            m_text += QLatin1Char(char(c));
            ++p;
            continue;
        }
        const uint codePoint = utf8CodePoint(p, end);
        if (codePoint == 0 || !isXmlChar(codePoint))
            return false;
        appendCodePoint(m_text, codePoint);
    }
    return true;
}

PlainXmlReader::Token PlainXmlReader::markup()
{
    // The whole tag, up to its '>' outside quotes.
    size_t offset = 1;
    char quote = 0;
    const char* close = nullptr;
    for (;;) {
        const char* data = m_buffer.data();
        for (size_t i = m_pos + offset; i < m_size; ++i) {
            const char c = data[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                close = data + i;
                break;
            } else if (c == '<') {
                return unsupported();
            }
        }
        if (close)
            break;
        offset = m_size - m_pos;
        if (offset > size_t(MaxTokenBytes))
            return unsupported();
        if (!more())
            return m_stopped ? (m_final = Token::DeviceStop) : unsupported();
    }
    const char* begin = m_buffer.data() + m_pos + 1;
    m_pos = size_t(close - m_buffer.data()) + 1;
    if (begin == close)
        return unsupported();
    if (*begin == '/')
        return endTag(begin + 1, close);
    if (*begin == '?') {
        if (m_started || !declaration(begin + 1, close))
            return unsupported();
        m_skip = true;
        return Token::Characters;
    }
    if (*begin == '!')
        return unsupported();
    return startTag(begin, close);
}

// The XML declaration between "<?" and ">": version 1.0, UTF-8 if an encoding is named.
bool PlainXmlReader::declaration(const char* begin, const char* end)
{
    if (end - begin < 4 || std::memcmp(begin, "xml", 3) != 0 || end[-1] != '?')
        return false;
    const char* p = begin + 3;
    std::vector<Attribute> pseudo;
    if (!attributes(p, end - 1, pseudo) || p != end - 1)
        return false;
    bool version = false;
    for (const Attribute& a : pseudo) {
        if (a.name == QLatin1String("version"))
            version = a.value == QLatin1String("1.0");
        else if (a.name == QLatin1String("encoding"))
            if (QString(a.value).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0)
                return false;
    }
    return version;
}

// Attributes from `p` up to `end`, each after a blank: `name="value"` or `name='value'`; values of
// printable ASCII without references. `p` ends after the last one and its blanks. False for anything
// else.
bool PlainXmlReader::attributes(const char*& p, const char* end, std::vector<Attribute>& into) const
{
    into.clear();
    for (;;) {
        const char* blanks = p;
        while (p < end && isSpace(*p))
            ++p;
        if (p == end || *p == '/')
            return true;
        if (p == blanks)
            return false;
        const QLatin1String attributeName = name(p, end);
        if (attributeName.isEmpty())
            return false;
        while (p < end && isSpace(*p))
            ++p;
        if (p == end || *p != '=')
            return false;
        ++p;
        while (p < end && isSpace(*p))
            ++p;
        if (p == end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        const char* value = p;
        while (p < end && *p != quote) {
            const quint8 c = quint8(*p);
            if (c < 0x20 || c >= 0x80 || c == '&' || c == '<')
                return false;
            ++p;
        }
        if (p == end)
            return false;
        for (const Attribute& earlier : into) {
            if (earlier.name == attributeName)
                return false;
        }
        into.push_back({attributeName, QLatin1String(value, int(p - value))});
        ++p;
    }
}

bool PlainXmlReader::prefixDeclared(QLatin1String prefix) const
{
    for (const auto& declared : m_prefixes) {
        if (QLatin1String(declared.first.data(), int(declared.first.size())) == prefix)
            return true;
    }
    return false;
}

PlainXmlReader::Token PlainXmlReader::startTag(const char* begin, const char* end)
{
    if (m_rootSeen && m_open.empty())
        return unsupported(); // a second root element
    const char* p = begin;
    const QLatin1String qualified = name(p, end);
    if (qualified.isEmpty() || !attributes(p, end, m_attributes))
        return unsupported();
    bool empty = false;
    if (p < end) {
        if (*p != '/' || p + 1 != end)
            return unsupported();
        empty = true;
    }
    const size_t depth = m_open.size() + 1;
    for (const Attribute& a : m_attributes) {
        const QLatin1String prefix = prefixOf(a.name);
        if (prefix == QLatin1String("xmlns")) {
            const QLatin1String declared = localOf(a.name);
            if (a.value.isEmpty() || declared == QLatin1String("xml") || declared == QLatin1String("xmlns"))
                return unsupported();
            m_prefixes.emplace_back(std::string(declared.data(), size_t(declared.size())), depth);
        }
    }
    for (const Attribute& a : m_attributes) {
        const QLatin1String prefix = prefixOf(a.name);
        if (!prefix.isEmpty() && prefix != QLatin1String("xmlns") && prefix != QLatin1String("xml") &&
            !prefixDeclared(prefix))
            return unsupported();
    }
    const QLatin1String elementPrefix = prefixOf(qualified);
    if (!elementPrefix.isEmpty() && !prefixDeclared(elementPrefix))
        return unsupported();
    m_open.emplace_back(qualified.data(), size_t(qualified.size()));
    m_rootSeen = true;
    m_pendingEnd = empty;
    m_localName = localOf(qualified);
    return Token::StartElement;
}

PlainXmlReader::Token PlainXmlReader::endTag(const char* begin, const char* end)
{
    const char* p = begin;
    const QLatin1String qualified = name(p, end);
    while (p < end && isSpace(*p))
        ++p;
    if (qualified.isEmpty() || p != end || m_open.empty() ||
        QLatin1String(m_open.back().data(), int(m_open.back().size())) != qualified)
        return unsupported();
    closeElement();
    m_localName = localOf(qualified);
    return Token::EndElement;
}

void PlainXmlReader::closeElement()
{
    m_open.pop_back();
    while (!m_prefixes.empty() && m_prefixes.back().second > m_open.size())
        m_prefixes.pop_back();
}

} // namespace WorkbookParts
