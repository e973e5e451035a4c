// The Office Open XML workbook reader (.xlsx): the first worksheet, read as a stream from its zip entry.

#include "core/platform/workbook/workbookparts.h"

#include "core/platform/workbook/plainxml.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace WorkbookParts {

namespace {

// Follows the markup of an XML stream to bound what QXmlStreamReader holds at once: it keeps a whole
// text, CDATA section, comment, processing instruction or tag in memory before it reports it, however
// long (a cell of a billion characters unpacks from a megabyte). The run counted starts at a '<' and
// ends at the next '<' outside comments, CDATA sections and processing instructions.
class XmlTokenGuard
{
public:
    // Room for a cell's characters written as character references.
    static constexpr qint64 MaxTokenBytes = 1024 * 1024;

    // False once a run has grown beyond MaxTokenBytes.
    bool feed(const char* data, qint64 size)
    {
        qint64 i = 0;
        while (i < size) {
            if (m_state == State::Content || m_state == State::Tag) {
                // The bulk of every part: scan to the next byte that changes the state.
                const char wanted = m_state == State::Content ? '<' : '>';
                const void* found = std::memchr(data + i, wanted, size_t(size - i));
                const qint64 at = found ? static_cast<const char*>(found) - data : size;
                m_run += at - i;
                i = at;
                if (m_run > MaxTokenBytes)
                    return false;
                if (!found)
                    break;
                if (m_state == State::Content) {
                    m_run = 0;
                    m_state = State::Open;
                } else {
                    m_state = State::Content;
                }
                ++m_run;
                ++i;
                continue;
            }
            const char c = data[i++];
            ++m_run;
            switch (m_state) {
            case State::Open:
                m_state = c == '!'   ? State::Bang
                          : c == '?' ? State::Instruction
                          : c == '>' ? State::Content
                                     : State::Tag;
                m_opening.clear();
                m_tail[0] = m_tail[1] = 0;
                break;
            case State::Bang: {
                m_opening += c;
                const QByteArray comment("--");
                const QByteArray cdata("[CDATA[");
                if (m_opening == comment)
                    m_state = State::Comment;
                else if (m_opening == cdata)
                    m_state = State::CData;
                else if (!comment.startsWith(m_opening) && !cdata.startsWith(m_opening))
                    m_state = c == '>' ? State::Content : State::Tag; // a declaration
                break;
            }
            case State::Comment:
            case State::CData:
            case State::Instruction: {
                const bool closed =
                    c == '>' && ((m_state == State::Comment && m_tail[0] == '-' && m_tail[1] == '-') ||
                                 (m_state == State::CData && m_tail[0] == ']' && m_tail[1] == ']') ||
                                 (m_state == State::Instruction && m_tail[1] == '?'));
                m_tail[0] = m_tail[1];
                m_tail[1] = c;
                if (closed)
                    m_state = State::Content;
                break;
            }
            default:
                break;
            }
            if (m_run > MaxTokenBytes)
                return false;
        }
        return true;
    }

private:
    enum class State
    {
        Content,     // text between tags
        Open,        // just after '<'
        Bang,        // after "<!": a comment, a CDATA section or a declaration
        Tag,         // a tag or declaration, up to '>'
        Comment,     // up to "-->"
        CData,       // up to "]]>"
        Instruction, // up to "?>"
    };
    State m_state = State::Content;
    qint64 m_run = 0;
    QByteArray m_opening;
    char m_tail[2] = {0, 0};
};

// One entry of the archive as a sequential device, decompressed as it is read. It stops with an
// error when the read is cancelled, when the entry unpacks to more than MaxPartBytes (whatever size
// the archive states), and when a single piece of its markup grows too long (XmlTokenGuard).
class ZipEntryDevice : public QIODevice
{
public:
    enum class Stop
    {
        None,
        ZipError,
        Canceled,
        TooLarge,
        TokenTooLong,
    };

    // Unbuffered: a buffered sequential device stops QXmlStreamReader after the first 16 KiB. Without
    // the markup guard for a reader that bounds its tokens itself (PlainXmlReader).
    ZipEntryDevice(zip_file_t* file, WorkbookReadControl* control, bool guarded = true)
        : m_file(file), m_control(control), m_guarded(guarded)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    ~ZipEntryDevice() override
    {
        close();
        zip_fclose(m_file);
    }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_end; }

    Stop stop() const { return m_stop; }
    QString zipError() const { return m_zipError; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_end)
            return 0;
        if (isCanceled(m_control))
            return stopWith(Stop::Canceled);
        const zip_int64_t count = zip_fread(m_file, data, static_cast<zip_uint64_t>(maxSize));
        if (count < 0) {
            m_zipError = QString::fromLocal8Bit(zip_error_strerror(zip_file_get_error(m_file)));
            return stopWith(Stop::ZipError);
        }
        if (count == 0)
            m_end = true;
        m_read += count;
        if (m_read > WorkbookLimits::MaxPartBytes)
            return stopWith(Stop::TooLarge);
        if (m_guarded && !m_guard.feed(data, count))
            return stopWith(Stop::TokenTooLong);
        if (m_control)
            m_control->addDone(count);
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 stopWith(Stop stop)
    {
        m_stop = stop;
        m_end = true;
        return -1;
    }

    zip_file_t* m_file;
    WorkbookReadControl* m_control;
    const bool m_guarded;
    XmlTokenGuard m_guard;
    qint64 m_read = 0;
    bool m_end = false;
    Stop m_stop = Stop::None;
    QString m_zipError;
};

struct Relationship
{
    QString type;
    QString target; // full part name inside the archive, without a leading '/'
};

bool typeIs(const QString& type, const char* kind)
{
    return type.endsWith(QLatin1Char('/') + QLatin1String(kind));
}

// Part names are case-insensitive; relationship targets are relative to the folder of the part that
// names them, or absolute from the package root ("/xl/worksheets/sheet1.xml").
QString resolvePartName(const QString& folder, const QString& target)
{
    QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : folder + target;
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (part != QLatin1String(".")) {
            parts.append(part);
        }
    }
    return parts.join(QLatin1Char('/'));
}

QString folderOf(const QString& partName)
{
    const int slash = partName.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : partName.left(slash + 1);
}

QString relationshipsPartOf(const QString& partName)
{
    const int slash = partName.lastIndexOf(QLatin1Char('/'));
    return folderOf(partName) + QStringLiteral("_rels/") + partName.mid(slash + 1) + QStringLiteral(".rels");
}

// Appends the text of the element the reader stands on, its children's included, as
// QXmlStreamReader::readElementText(IncludeChildElements) gives it; false as soon as `text` grows beyond
// a cell's characters. The reader ends on the element's end.
bool appendElementText(QXmlStreamReader& xml, QString& text)
{
    int depth = 1;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            text += xml.text();
            if (text.size() > WorkbookLimits::MaxCellCharacters)
                return false;
            break;
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (--depth == 0)
                return true;
            break;
        default:
            break;
        }
    }
    return true; // the reader's error, if any, is reported by its caller
}

// The text of a rich-text element (<si> or <is>): its <t> texts, directly or within runs, without the
// phonetic guides; false when it has more than a cell's characters. The reader stands on the element's
// start and ends on its end.
bool richText(QXmlStreamReader& xml, QString& text)
{
    int depth = 1;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == QLatin1String("t")) {
                if (!appendElementText(xml, text))
                    return false;
            } else if (xml.name() == QLatin1String("rPh") || xml.name() == QLatin1String("phoneticPr"))
                xml.skipCurrentElement();
            else
                ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            if (--depth == 0)
                break;
        }
    }
    return true;
}

// "AB12" → column 27 (0-based) and row 11 (0-based); -1 for a part that is missing.
void splitCellReference(const QStringRef& ref, int& column, int& row)
{
    int i = 0;
    int letters = 0;
    for (; i < ref.size(); ++i) {
        const ushort c = ref.at(i).toUpper().unicode();
        if (c < 'A' || c > 'Z' || letters > 0xFFFFFF)
            break;
        letters = letters * 26 + (c - 'A' + 1);
    }
    column = letters - 1;
    bool ok = false;
    const int number = ref.mid(i).toInt(&ok);
    row = ok ? number - 1 : -1;
}

// The same for a reference of ASCII letters and digits, as the plain reader gives it.
void splitCellReference(QLatin1String ref, int& column, int& row)
{
    int i = 0;
    int letters = 0;
    for (; i < ref.size() && i < 4; ++i) {
        const char c = ref.at(i).toLatin1();
        const int letter = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' : -1;
        if (letter < 0)
            break;
        letters = letters * 26 + letter + 1;
    }
    int number = 0;
    const int digits = ref.size() - i;
    bool simple = i > 0 && i < 4 && digits > 0 && digits <= 9;
    for (int k = i; simple && k < ref.size(); ++k) {
        const char c = ref.at(k).toLatin1();
        simple = c >= '0' && c <= '9';
        number = number * 10 + (c - '0');
    }
    if (!simple) {
        const QString text(ref);
        splitCellReference(QStringRef(&text), column, row);
        return;
    }
    column = letters - 1;
    row = number - 1;
}

// A whole number as QString::toInt() reads it; fast for plain digits.
int plainInt(QLatin1String text, bool* ok = nullptr)
{
    if (text.size() > 0 && text.size() <= 9) {
        int number = 0;
        bool digits = true;
        for (const char c : text) {
            digits = c >= '0' && c <= '9';
            if (!digits)
                break;
            number = number * 10 + (c - '0');
        }
        if (digits) {
            if (ok)
                *ok = true;
            return number;
        }
    }
    return QString(text).toInt(ok);
}

// The cell's type attribute "t".
enum class CellType
{
    Number, // "n", none, and types no writer uses
    Shared,
    Inline,
    Text, // "str" (a formula's text) and "e" (an error)
    Boolean,
    Date,
};

template <class Text> CellType cellType(const Text& type)
{
    if (type == QLatin1String("s"))
        return CellType::Shared;
    if (type == QLatin1String("inlineStr"))
        return CellType::Inline;
    if (type == QLatin1String("str") || type == QLatin1String("e"))
        return CellType::Text;
    if (type == QLatin1String("b"))
        return CellType::Boolean;
    if (type == QLatin1String("d"))
        return CellType::Date;
    return CellType::Number;
}

// The worksheet read by PlainXmlReader: how it ended.
enum class PlainRead
{
    Read,
    Refused,     // a cell broke a limit (the range, or a cell's text: the range says which)
    DeviceStop,  // the part's device stopped
    Unsupported, // read the part with QXmlStreamReader
};

PlainRead plainOutcome(PlainXmlReader::Token token)
{
    return token == PlainXmlReader::Token::DeviceStop ? PlainRead::DeviceStop : PlainRead::Unsupported;
}

bool plainFailed(PlainXmlReader::Token token)
{
    return token == PlainXmlReader::Token::End || token == PlainXmlReader::Token::Unsupported ||
           token == PlainXmlReader::Token::DeviceStop;
}

// appendElementText() on the plain reader: Refused when `text` grows beyond a cell's characters.
PlainRead appendElementText(PlainXmlReader& xml, QString& text)
{
    int depth = 1;
    for (;;) {
        const PlainXmlReader::Token token = xml.next();
        switch (token) {
        case PlainXmlReader::Token::Characters:
            xml.appendText(text);
            if (text.size() > WorkbookLimits::MaxCellCharacters)
                return PlainRead::Refused;
            break;
        case PlainXmlReader::Token::StartElement:
            ++depth;
            break;
        case PlainXmlReader::Token::EndElement:
            if (--depth == 0)
                return PlainRead::Read;
            break;
        default:
            return plainOutcome(token);
        }
    }
}

// Skips the element the reader stands on, to its end.
PlainRead skipElement(PlainXmlReader& xml)
{
    int depth = 1;
    for (;;) {
        const PlainXmlReader::Token token = xml.next();
        if (token == PlainXmlReader::Token::StartElement)
            ++depth;
        else if (token == PlainXmlReader::Token::EndElement && --depth == 0)
            return PlainRead::Read;
        else if (plainFailed(token))
            return plainOutcome(token);
    }
}

// richText() on the plain reader.
PlainRead richText(PlainXmlReader& xml, QString& text)
{
    int depth = 1;
    for (;;) {
        const PlainXmlReader::Token token = xml.next();
        PlainRead read = PlainRead::Read;
        if (token == PlainXmlReader::Token::StartElement) {
            if (xml.nameIs(QLatin1String("t")))
                read = appendElementText(xml, text);
            else if (xml.nameIs(QLatin1String("rPh")) || xml.nameIs(QLatin1String("phoneticPr")))
                read = skipElement(xml);
            else
                ++depth;
        } else if (token == PlainXmlReader::Token::EndElement) {
            if (--depth == 0)
                return PlainRead::Read;
        } else if (plainFailed(token)) {
            return plainOutcome(token);
        }
        if (read != PlainRead::Read)
            return read;
    }
}

class XlsxReader
{
public:
    XlsxReader(zip_t* archive, const QString& name, WorkbookReadControl* control)
        : m_archive(archive), m_name(name), m_control(control)
    {
    }

    WorkbookReadResult read()
    {
        WorkbookReadResult result;
        result.format = WorkbookFormat::Xlsx;

        QString workbookPart = QStringLiteral("xl/workbook.xml");
        QHash<QString, Relationship> packageRels;
        if (!readRelationships(QStringLiteral("_rels/.rels"), QString(), packageRels))
            return failed(result);
        for (const Relationship& rel : qAsConst(packageRels)) {
            if (typeIs(rel.type, "officeDocument"))
                workbookPart = rel.target;
        }

        QStringList sheetIds;
        if (!readWorkbookPart(workbookPart, sheetIds))
            return failed(result);
        QHash<QString, Relationship> workbookRels;
        if (!readRelationships(relationshipsPartOf(workbookPart), folderOf(workbookPart), workbookRels))
            return failed(result);

        QString sheetPart;
        for (const QString& id : qAsConst(sheetIds)) {
            const auto rel = workbookRels.constFind(id);
            if (rel != workbookRels.constEnd() && typeIs(rel->type, "worksheet")) {
                sheetPart = rel->target;
                break;
            }
        }
        if (sheetPart.isEmpty()) {
            result.error = message(Texts::NoWorksheet, m_name);
            return result;
        }
        if (m_control) {
            // Progress: the unpacked bytes of the parts that hold cells.
            qint64 total = partSize(sheetPart);
            for (const Relationship& rel : qAsConst(workbookRels)) {
                if (typeIs(rel.type, "sharedStrings") || typeIs(rel.type, "styles"))
                    total += partSize(rel.target);
            }
            m_control->setTotal(total);
            m_control->setDone(0);
        }
        for (const Relationship& rel : qAsConst(workbookRels)) {
            if (typeIs(rel.type, "sharedStrings") && !readSharedStrings(rel.target))
                return failed(result);
            if (typeIs(rel.type, "styles") && !readStyles(rel.target))
                return failed(result);
        }

        RangeBuilder range;
        if (!readSheet(sheetPart, range))
            return failed(result);
        takeRange(range, result, m_name);
        return result;
    }

private:
    WorkbookReadResult failed(WorkbookReadResult& result)
    {
        result.error = m_error;
        result.canceled = m_canceled;
        result.rows.clear();
        return result;
    }

    zip_int64_t locate(const QString& partName) const
    {
        const QByteArray name = partName.toUtf8();
        const zip_int64_t index = zip_name_locate(m_archive, name.constData(), 0);
        return index >= 0 ? index : zip_name_locate(m_archive, name.constData(), ZIP_FL_NOCASE);
    }

    // The unpacked size the archive states for a part; 0 when unknown.
    qint64 partSize(const QString& partName) const
    {
        const zip_int64_t index = locate(partName);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (index < 0 || zip_stat_index(m_archive, zip_uint64_t(index), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_SIZE))
            return 0;
        return qint64(std::min<zip_uint64_t>(stat.size, zip_uint64_t(WorkbookLimits::MaxPartBytes) + 1));
    }

    bool partTooLarge(const QString& partName)
    {
        m_error =
            QString::fromLatin1(Texts::PartTooLarge).arg(m_name, partName).arg(WorkbookLimits::MaxPartBytes);
        return false;
    }

    bool cellTooLong()
    {
        m_error = QString::fromLatin1(Texts::CellTooLong).arg(m_name).arg(WorkbookLimits::MaxCellCharacters);
        return false;
    }

    bool fail(const QString& what)
    {
        m_error = message(Texts::Damaged, m_name, what);
        return false;
    }

    // Opens a part; a missing part gives no device and no error.
    // A part that states an unpacked size beyond the limit is not opened: an error.
    std::unique_ptr<ZipEntryDevice> openPart(const QString& partName, bool guarded = true)
    {
        const zip_int64_t index = locate(partName);
        if (index < 0)
            return nullptr;
        if (partSize(partName) > WorkbookLimits::MaxPartBytes) {
            partTooLarge(partName);
            return nullptr;
        }
        zip_file_t* file = zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), 0);
        if (!file) {
            fail(QStringLiteral("%1: %2").arg(partName, QString::fromLocal8Bit(zip_strerror(m_archive))));
            return nullptr;
        }
        return std::make_unique<ZipEntryDevice>(file, m_control, guarded);
    }

    bool finish(QXmlStreamReader& xml, const ZipEntryDevice& device, const QString& partName)
    {
        if (!finishDevice(device, partName))
            return false;
        if (xml.hasError())
            return fail(
                QStringLiteral("%1, line %2: %3").arg(partName).arg(xml.lineNumber()).arg(xml.errorString()));
        return true;
    }

    // False with the error when the device stopped.
    bool finishDevice(const ZipEntryDevice& device, const QString& partName)
    {
        switch (device.stop()) {
        case ZipEntryDevice::Stop::None:
            break;
        case ZipEntryDevice::Stop::ZipError:
            return fail(QStringLiteral("%1: %2").arg(partName, device.zipError()));
        case ZipEntryDevice::Stop::Canceled:
            m_canceled = true;
            m_error = message(Texts::Canceled, m_name);
            return false;
        case ZipEntryDevice::Stop::TooLarge:
            return partTooLarge(partName);
        case ZipEntryDevice::Stop::TokenTooLong:
            return cellTooLong();
        }
        return true;
    }

    bool readRelationships(const QString& partName, const QString& folder, QHash<QString, Relationship>& rels)
    {
        auto device = openPart(partName);
        if (!device)
            return m_error.isEmpty();
        QXmlStreamReader xml(device.get());
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement ||
                xml.name() != QLatin1String("Relationship"))
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (attributes.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                continue;
            rels.insert(attributes.value(QLatin1String("Id")).toString(),
                        {attributes.value(QLatin1String("Type")).toString(),
                         resolvePartName(folder, attributes.value(QLatin1String("Target")).toString())});
        }
        return finish(xml, *device, partName);
    }

    bool readWorkbookPart(const QString& partName, QStringList& sheetIds)
    {
        auto device = openPart(partName);
        if (!device) {
            if (m_error.isEmpty())
                m_error = message(Texts::NotAWorkbook, m_name);
            return false;
        }
        QXmlStreamReader xml(device.get());
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QLatin1String("workbookPr")) {
                const QStringRef flag = attributes.value(QLatin1String("date1904"));
                m_date1904 = flag == QLatin1String("1") || flag == QLatin1String("true");
            } else if (xml.name() == QLatin1String("sheet")) {
                // r:id, whatever prefix the relationships namespace was given.
                for (const QXmlStreamAttribute& attribute : attributes) {
                    if (attribute.name() == QLatin1String("id") && !attribute.namespaceUri().isEmpty())
                        sheetIds.append(attribute.value().toString());
                }
            }
        }
        return finish(xml, *device, partName);
    }

    bool readSharedStrings(const QString& partName)
    {
        auto device = openPart(partName);
        if (!device)
            return m_error.isEmpty();
        QXmlStreamReader xml(device.get());
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si")) {
                QString text;
                if (!richText(xml, text))
                    return finish(xml, *device, partName) && cellTooLong();
                m_sharedStrings.append(text);
            }
        }
        return finish(xml, *device, partName);
    }

    bool readStyles(const QString& partName)
    {
        auto device = openPart(partName);
        if (!device)
            return m_error.isEmpty();
        QHash<int, bool> customDate;
        bool inCellFormats = false;
        QXmlStreamReader xml(device.get());
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("cellXfs"))
                inCellFormats = false;
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QLatin1String("numFmt")) {
                customDate.insert(attributes.value(QLatin1String("numFmtId")).toInt(),
                                  isDateFormatCode(attributes.value(QLatin1String("formatCode")).toString()));
            } else if (xml.name() == QLatin1String("cellXfs")) {
                inCellFormats = true;
            } else if (inCellFormats && xml.name() == QLatin1String("xf")) {
                const int id = attributes.value(QLatin1String("numFmtId")).toInt();
                m_dateStyles.append(customDate.contains(id) ? customDate.value(id) : isBuiltInDateFormat(id));
            }
        }
        return finish(xml, *device, partName);
    }

    bool readSheet(const QString& partName, RangeBuilder& range)
    {
        // Most worksheets are plain XML, read fast; anything else is read again with QXmlStreamReader.
        const qint64 doneBefore = m_control ? m_control->done() : 0;
        {
            // The plain reader leaves a run of markup longer than the guard's to QXmlStreamReader.
            static_assert(PlainXmlReader::MaxTokenBytes <= XmlTokenGuard::MaxTokenBytes, "");
            auto device = openPart(partName, false);
            if (!device) {
                if (m_error.isEmpty())
                    m_error = message(Texts::NoWorksheet, m_name);
                return false;
            }
            PlainXmlReader plain(*device);
            switch (readPlainSheet(plain, range)) {
            case PlainRead::Read:
                return true;
            case PlainRead::Refused:
                m_error = range.error(m_name);
                return false;
            case PlainRead::DeviceStop:
                return finishDevice(*device, partName) && fail(partName);
            case PlainRead::Unsupported:
                break;
            }
        }
        range = RangeBuilder();
        if (m_control)
            m_control->setDone(doneBefore);
        auto device = openPart(partName);
        if (!device) {
            if (m_error.isEmpty())
                m_error = message(Texts::NoWorksheet, m_name);
            return false;
        }
        QXmlStreamReader xml(device.get());
        int row = -1;
        int column = -1;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("row")) {
                bool ok = false;
                const int number = xml.attributes().value(QLatin1String("r")).toInt(&ok);
                row = ok ? number - 1 : row + 1;
                column = -1;
            } else if (xml.name() == QLatin1String("c")) {
                if (!readCell(xml, row, column, range))
                    break;
            }
        }
        if (!finish(xml, *device, partName))
            return false;
        if (range.refused()) {
            m_error = range.error(m_name);
            return false;
        }
        return true;
    }

    // readSheet() and readCell() on the plain reader.
    PlainRead readPlainSheet(PlainXmlReader& xml, RangeBuilder& range)
    {
        int row = -1;
        int column = -1;
        for (;;) {
            const PlainXmlReader::Token token = xml.next();
            if (token == PlainXmlReader::Token::End)
                return PlainRead::Read;
            if (plainFailed(token))
                return plainOutcome(token);
            if (token != PlainXmlReader::Token::StartElement)
                continue;
            if (xml.nameIs(QLatin1String("row"))) {
                bool ok = false;
                const int number = plainInt(xml.attribute(QLatin1String("r")), &ok);
                row = ok ? number - 1 : row + 1;
                column = -1;
            } else if (xml.nameIs(QLatin1String("c"))) {
                const PlainRead read = readPlainCell(xml, row, column, range);
                if (read != PlainRead::Read)
                    return read;
            }
        }
    }

    PlainRead readPlainCell(PlainXmlReader& xml, int& row, int& column, RangeBuilder& range)
    {
        const QLatin1String ref = xml.attribute(QLatin1String("r"));
        if (ref.isEmpty()) {
            ++column;
        } else {
            int refColumn = -1;
            int refRow = -1;
            splitCellReference(ref, refColumn, refRow);
            column = refColumn >= 0 ? refColumn : column + 1;
            if (refRow >= 0)
                row = refRow;
        }
        const CellType type = cellType(xml.attribute(QLatin1String("t")));
        const int style = plainInt(xml.attribute(QLatin1String("s")));

        QString value;
        QString inlineText;
        bool hasInline = false;
        for (;;) {
            const PlainXmlReader::Token token = xml.next();
            if (plainFailed(token))
                return plainOutcome(token);
            if (token == PlainXmlReader::Token::EndElement && xml.nameIs(QLatin1String("c")))
                break;
            if (token != PlainXmlReader::Token::StartElement)
                continue;
            PlainRead read = PlainRead::Read;
            if (xml.nameIs(QLatin1String("v"))) {
                value.clear();
                read = appendElementText(xml, value);
            } else if (xml.nameIs(QLatin1String("is"))) {
                inlineText.clear();
                read = richText(xml, inlineText);
                hasInline = true;
            } else {
                read = skipElement(xml);
            }
            if (read == PlainRead::Refused)
                range.refuseCellText();
            if (read != PlainRead::Read)
                return read;
        }
        return range.set(row, column, cellText(type, style, value, hasInline ? inlineText : value))
                   ? PlainRead::Read
                   : PlainRead::Refused;
    }

    // False when the cell is refused (the range says why).
    bool readCell(QXmlStreamReader& xml, int& row, int& column, RangeBuilder& range)
    {
        const QXmlStreamAttributes attributes = xml.attributes();
        const QStringRef ref = attributes.value(QLatin1String("r"));
        if (ref.isEmpty()) {
            ++column;
        } else {
            int refColumn = -1;
            int refRow = -1;
            splitCellReference(ref, refColumn, refRow);
            column = refColumn >= 0 ? refColumn : column + 1;
            if (refRow >= 0)
                row = refRow;
        }
        const CellType type = cellType(attributes.value(QLatin1String("t")));
        const int style = attributes.value(QLatin1String("s")).toInt();

        QString value;
        QString inlineText;
        bool hasInline = false;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c"))
                break;
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("v")) {
                value.clear();
                if (!appendElementText(xml, value)) {
                    range.refuseCellText();
                    return false;
                }
            } else if (xml.name() == QLatin1String("is")) {
                inlineText.clear();
                if (!richText(xml, inlineText)) {
                    range.refuseCellText();
                    return false;
                }
                hasInline = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        return range.set(row, column, cellText(type, style, value, hasInline ? inlineText : value));
    }

    QString cellText(CellType type, int style, const QString& value, const QString& inlineText) const
    {
        switch (type) {
        case CellType::Shared: {
            bool ok = false;
            const int index = value.trimmed().toInt(&ok);
            return ok ? m_sharedStrings.value(index) : QString();
        }
        case CellType::Inline:
            return inlineText;
        case CellType::Text:
            return value;
        case CellType::Boolean:
            return value.isEmpty()                         ? QString()
                   : value.trimmed() == QLatin1String("0") ? QStringLiteral("FALSE")
                                                           : QStringLiteral("TRUE");
        case CellType::Date:
            return value.isEmpty() ? QString() : isoDateText(value.trimmed());
        case CellType::Number:
            break;
        }
        if (value.isEmpty())
            return {};
        bool ok = false;
        const double number = value.trimmed().toDouble(&ok);
        if (!ok)
            return value;
        if (m_dateStyles.value(style)) {
            const QString date = serialDateText(number, m_date1904);
            if (!date.isEmpty())
                return date;
        }
        return numberText(number);
    }

    zip_t* m_archive;
    QString m_name;
    WorkbookReadControl* m_control;
    QString m_error;
    bool m_canceled = false;
    bool m_date1904 = false;
    QStringList m_sharedStrings;
    QVector<bool> m_dateStyles;
};

WorkbookReadResult readXlsxArchive(zip_t* archive, const QString& name, WorkbookReadControl* control)
{
    XlsxReader reader(archive, name, control);
    WorkbookReadResult result = reader.read();
    zip_discard(archive);
    return result;
}

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// libzip opens files by UTF-8 names on Windows, by the local 8-bit (UTF-8) ones elsewhere.
QByteArray zipFileName(const QString& path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

} // namespace

WorkbookReadResult readXlsxFile(const QString& path, const QString& name, WorkbookReadControl* control)
{
    int code = 0;
    zip_t* archive = zip_open(zipFileName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        WorkbookReadResult result;
        result.format = WorkbookFormat::Xlsx;
        result.error = message(Texts::Damaged, name, zipErrorText(code));
        return result;
    }
    return readXlsxArchive(archive, name, control);
}

WorkbookReadResult readXlsxData(const QByteArray& data, const QString& name)
{
    WorkbookReadResult result;
    result.format = WorkbookFormat::Xlsx;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        result.error = message(Texts::Damaged, name, QString::fromLocal8Bit(zip_error_strerror(&error)));
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        return result;
    }
    zip_error_fini(&error);
    return readXlsxArchive(archive, name, nullptr);
}

} // namespace WorkbookParts
