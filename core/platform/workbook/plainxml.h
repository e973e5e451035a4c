#pragma once

// A fast reader for the plain XML that spreadsheets write into a worksheet part, inside
// core/platform/workbook/. It reads elements, attributes and text with the five predefined entities and
// character references, and checks what it reads as strictly as QXmlStreamReader would: names, nesting,
// namespace prefixes, attributes, characters and UTF-8. Everything else (comments, CDATA sections,
// processing instructions but the declaration, a document type, attribute values with references or
// non-ASCII characters, a declaration of another encoding) and every fault is Unsupported: the caller
// then reads the part again with QXmlStreamReader, which handles or reports it.

#include <QIODevice>
#include <QLatin1String>
#include <QString>

#include <string>
#include <vector>

namespace WorkbookParts {

class PlainXmlReader
{
public:
    enum class Token
    {
        StartElement,
        EndElement, // also after the start of an empty element (<c/>)
        Characters,
        End,         // the document ended, well-formed
        Unsupported, // something this reader does not read, or a fault: read the part otherwise
        DeviceStop,  // the device failed to read (its own state says why)
    };

    // A tag or text longer than this is Unsupported.
    static constexpr qint64 MaxTokenBytes = 1024 * 1024;

    explicit PlainXmlReader(QIODevice& device) : m_device(device) {}

    // The next token; after End, Unsupported or DeviceStop the same again.
    Token next();

    // The local name of the element (StartElement, EndElement) is `local`.
    bool nameIs(QLatin1String local) const { return m_localName == local; }
    // An attribute of the element just started, by its qualified name; null when it has none. The
    // value is valid until the next call of next().
    QLatin1String attribute(QLatin1String qualifiedName) const;
    // The text of Characters, appended to `text`.
    void appendText(QString& text) const;

private:
    struct Attribute
    {
        QLatin1String name;
        QLatin1String value;
    };

    bool more();
    Token unsupported();
    Token text();
    Token markup();
    Token startTag(const char* begin, const char* end);
    Token endTag(const char* begin, const char* end);
    void closeElement();
    bool declaration(const char* begin, const char* end);
    bool attributes(const char*& p, const char* end, std::vector<Attribute>& into) const;
    bool decodeText(const char* begin, const char* end);
    bool prefixDeclared(QLatin1String prefix) const;

    QIODevice& m_device;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_size = 0;
    bool m_eof = false;
    bool m_stopped = false;
    bool m_started = false;
    bool m_rootSeen = false;
    bool m_pendingEnd = false;
    bool m_skip = false; // the token read gives none to the caller (blanks, the declaration)
    // End, Unsupported or DeviceStop once reached; StartElement before.
    Token m_final = Token::StartElement;

    // Qualified names of the open elements; namespace prefixes declared, with the depth declaring them.
    std::vector<std::string> m_open;
    std::vector<std::pair<std::string, size_t>> m_prefixes;

    QLatin1String m_localName; // in the buffer
    std::vector<Attribute> m_attributes;
    // Characters: plain ASCII in the buffer, or decoded.
    const char* m_plainText = nullptr;
    int m_plainSize = 0;
    bool m_decoded = false;
    QString m_text;
};

} // namespace WorkbookParts
