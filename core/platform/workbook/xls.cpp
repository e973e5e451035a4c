// The legacy binary workbook reader (.xls): the compound file and its records are checked here, then
// FreeXL reads the first worksheet in a process of its own (veyra-xls-reader, xlsreader.cpp) that ends
// with the read, and its cells come back through a pipe (xlsstream.h).

#include "core/platform/workbook/workbookparts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <freexl.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "core/platform/helperprocess.h"
#include "core/platform/workbook/xlsstream.h"

namespace WorkbookParts {

namespace {

QString freexlErrorText(int code)
{
    switch (code) {
    case FREEXL_FILE_NOT_FOUND:
        return QStringLiteral("file not found");
    case FREEXL_INSUFFICIENT_MEMORY:
        return QStringLiteral("not enough memory");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return QStringLiteral("the file holds no workbook");
    case FREEXL_UNSUPPORTED_CHARSET:
        return QStringLiteral("unsupported character set");
    case FREEXL_CRAFTED_FILE:
        return QStringLiteral("the file is severely damaged");
    default:
        break;
    }
    if (code <= FREEXL_INVALID_CFBF_HEADER && code >= FREEXL_CFBF_ILLEGAL_FAT_ENTRY)
        return QStringLiteral("the file structure is broken (error %1)").arg(code);
    if (code <= FREEXL_BIFF_INVALID_BOF && code >= FREEXL_BIFF_UNSELECTED_SHEET)
        return QStringLiteral("the workbook records are broken (error %1)").arg(code);
    return QStringLiteral("error %1").arg(code);
}

// freexl 1.0.6 takes a legacy workbook on trust. Damaged files make it read far past its buffers, free
// what it never allocated, crash or allocate gigabytes: a directory outside the file, a directory entry
// whose name length exceeds its 64-byte field, a stream larger than the file or whose chain of sectors
// loops or ends early (it also reads a small stream as one run of mini sectors), a "Root Entry" whose
// stated size it allocates at once (1.3 GB from a 6 KB file), a DIFAT chain that loops, a FORMAT,
// BOUNDSHEET or LABEL string longer than its record, a record running past the end of the workbook
// stream, and a second DIMENSIONS record in a sheet. Every size and count it trusts is therefore
// bounded by the file's own size, and the file is checked first against what every well-formed
// workbook holds.
namespace Cfb {
constexpr int HeaderBytes = 512;
constexpr int EntryBytes = 128;
constexpr int MaxNameBytes = 64;
constexpr int MiniSectorBytes = 64;
constexpr quint32 MiniStreamCutoff = 4096;
constexpr quint32 LastSector = 0xFFFFFFFA; // above: free, end of chain and special sectors
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FreeSector = 0xFFFFFFFF;
constexpr int HeaderDifatEntries = 109;
constexpr int RootEntry = 5;
} // namespace Cfb

namespace Biff {
constexpr quint16 Bof = 0x0809;
constexpr quint16 BoundSheet = 0x0085;
constexpr quint16 Format = 0x041E;
constexpr quint16 Label = 0x0204;
constexpr quint16 Dimensions = 0x0200;
constexpr quint16 SharedStrings = 0x00FC;
constexpr quint16 Continue = 0x003C;
constexpr quint32 MaxRows = 65536;
constexpr quint32 MaxColumns = 256;
constexpr quint16 Biff8 = 0x0600;
} // namespace Biff

quint32 le8(const QByteArray& bytes, qint64 at)
{
    return at >= 0 && at < bytes.size() ? quint8(bytes.at(int(at))) : 0;
}

quint32 le16(const QByteArray& bytes, qint64 at)
{
    if (at < 0 || at + 2 > bytes.size())
        return 0;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return quint32(b[0]) | quint32(b[1]) << 8;
}

quint32 le32(const QByteArray& bytes, qint64 at)
{
    if (at < 0 || at + 4 > bytes.size())
        return Cfb::LastSector + 1;
    return le16(bytes, at) | le16(bytes, at + 2) << 16;
}

// Whether every string that starts at `at` of a record (character count of `countBytes` bytes, then in
// BIFF8 an options byte whose bit 0 means two bytes a character) lies within the record.
bool biffStringFits(const QByteArray& record, int at, int countBytes, bool biff8)
{
    const qint64 count = countBytes == 1 ? le8(record, at) : le16(record, at);
    qint64 bytes = at + countBytes + count;
    if (biff8)
        bytes += 1 + ((le8(record, at + countBytes) & 1) ? count : 0);
    return bytes <= record.size();
}

// freexl reads the shared strings (an SST record and the CONTINUE records after it) by offsets taken
// from the strings themselves: a string's length, its option fields and the bytes of rich-text runs
// and extended data it skips. Nothing checks them against the record, so a skip that runs past the
// next record, or a string header beyond the record's end, makes it read far outside its buffer. This
// walk follows it string by string and refuses a table on which it would read beyond a record.
class SharedStringWalk
{
public:
    enum Result
    {
        Fits,    // freexl stays within the record
        Fails,   // freexl refuses the table itself, reading nothing more
        Outside, // freexl would read outside the record
    };

    Result feed(const QByteArray& record)
    {
        const qint64 size = record.size();
        qint64 at = 0;
        if (!m_started) {
            m_started = true;
            if (size < 8)
                return Outside; // the count lies beyond the record
            m_count = le32(record, 4);
            if (m_count > MaxStrings)
                return Fails;
            at = 8;
        } else if (m_chars > 0) {
            // The rest of a string cut at the previous record's end: an options byte, then characters.
            if (at + 1 > size)
                return Outside;
            const bool wide = le8(record, at) & 1;
            ++at;
            const qint64 chars = m_chars - m_charsDone;
            if (!wide && at + chars > size)
                return Fails; // checked byte by byte there
            if (wide && at + 2 * chars > size)
                return Outside;
            at += wide ? 2 * chars : chars;
            at += m_skip;
            m_skip = at >= size ? quint32(at - size) : 0; // freexl keeps it where the next string resets it
            m_nextSkip = 0;
            m_chars = 0;
            m_charsDone = 0;
            ++m_index;
        }
        for (quint32 i = m_index; i < m_count; ++i) {
            if (at >= size)
                return Fits;
            at += m_nextSkip;
            // Character count, options byte, then a run count (bit 3) and an extended size (bit 2).
            if (at + 3 > size)
                return Outside;
            const qint64 chars = le16(record, at);
            const quint32 options = le8(record, at + 2);
            at += 3;
            quint32 runs = 0;
            quint32 extended = 0;
            if (options & 0x08) {
                if (at + 2 > size)
                    return Outside;
                runs = le16(record, at);
                at += 2;
            }
            if (options & 0x04) {
                if (at + 4 > size)
                    return Outside;
                extended = le32(record, at);
                at += 4;
            }
            const bool wide = options & 1;
            m_skip = extended + runs * 4; // unsigned arithmetic, as there
            m_chars = chars;
            m_charsDone = 0;
            const qint64 bytes = wide ? 2 * chars : chars;
            if (bytes > size - at) {
                m_charsDone = wide ? (size - at) / 2 : size - at;
                return Fits; // the characters go on in the next record
            }
            if (chars == 0)
                return Fails;
            at += bytes + m_skip;
            m_nextSkip = at >= size ? quint32(at - size) : 0;
            m_chars = 0;
            m_skip = 0;
            m_index = i + 1;
        }
        return Fits;
    }

private:
    static constexpr quint32 MaxStrings = 1024 * 1024; // freexl's own limit
    bool m_started = false;
    quint32 m_count = 0;
    quint32 m_index = 0;    // strings read whole
    qint64 m_chars = 0;     // characters of a string cut at a record's end
    qint64 m_charsDone = 0; // of them, read before the cut
    quint32 m_skip = 0;     // rich-text and extended bytes after the current string
    quint32 m_nextSkip = 0; // of them, what runs into the next record
};

bool biffRecordsFit(const QByteArray& stream)
{
    bool biff8 = true;
    bool dimensions = false; // seen in the current sheet
    quint16 previous = 0;    // type of the last record that was not a CONTINUE
    SharedStringWalk sharedStrings;
    bool sharedStringsDone = false; // freexl refused the table and reads no further
    for (qint64 at = 0; at + 4 <= stream.size();) {
        const quint16 type = quint16(le16(stream, at));
        const int length = int(le16(stream, at + 2));
        if (at + 4 + length > stream.size())
            return false; // a record that runs past the end of the stream
        const QByteArray record = stream.mid(int(at) + 4, length);
        at += 4 + length;
        if (type == Biff::SharedStrings || (type == Biff::Continue && previous == Biff::SharedStrings)) {
            if (!sharedStringsDone) {
                const SharedStringWalk::Result walked = sharedStrings.feed(record);
                if (walked == SharedStringWalk::Outside)
                    return false;
                sharedStringsDone = walked == SharedStringWalk::Fails;
            }
        }
        if (type != Biff::Continue)
            previous = type;
        switch (type) {
        case Biff::Bof:
            biff8 = le16(record, 0) == Biff::Biff8;
            dimensions = false;
            break;
        case Biff::Dimensions: {
            // Once a sheet, within the limits of the format: freexl sizes its cell table by it.
            const quint32 lastRow = biff8 ? le32(record, 4) : le16(record, 2);
            const quint32 lastColumn = le16(record, biff8 ? 10 : 6);
            if (dimensions || lastRow > Biff::MaxRows || lastColumn > Biff::MaxColumns)
                return false;
            dimensions = true;
            break;
        }
        case Biff::Format:
            if (!biffStringFits(record, 2, biff8 ? 2 : 1, biff8))
                return false;
            break;
        case Biff::BoundSheet:
            if (!biffStringFits(record, 6, 1, biff8))
                return false;
            break;
        case Biff::Label:
            if (!biffStringFits(record, 6, 2, biff8))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool compoundFileFits(const QByteArray& file)
{
    using namespace Cfb;
    if (file.size() < HeaderBytes)
        return true; // too short for freexl to get anywhere
    const quint32 shift = le16(file, 0x1E);
    if (shift != 9 && shift != 12) // 512 or 4096 bytes a sector in every compound file
        return false;
    const qint64 sectorBytes = qint64(1) << shift;
    const qint64 sectorCount = file.size() / sectorBytes; // counting the header: an upper bound
    // The directory must start inside the file.
    if (le32(file, 0x30) >= sectorCount)
        return false;
    const auto sectorAt = [&](quint32 sector) { return (qint64(sector) + 1) * sectorBytes; };
    const auto inFile = [&](quint32 sector) { return sectorAt(sector) + sectorBytes <= file.size(); };

    // The FAT, read as freexl reads it: every header slot that is not free, whatever count the header
    // states, then the DIFAT chain for as many sectors as the header states or up to its end mark.
    // Every FAT sector is a sector of the file, listed once: freexl makes a list entry for each of
    // its 128 or 1024 slots, so a DIFAT chain that loops would have it allocate without end.
    QVector<quint32> fatSectors;
    for (int i = 0; i < HeaderDifatEntries; ++i) {
        const quint32 sector = le32(file, 0x4C + 4 * i);
        if (sector != FreeSector)
            fatSectors.append(sector);
    }
    const quint32 difatCount = le32(file, 0x48);
    if (difatCount > sectorCount)
        return false;
    const int perSector = int(sectorBytes / 4);
    QSet<quint32> difatPassed;
    for (quint32 difat = le32(file, 0x44), blocks = 0; blocks < difatCount; ++blocks) {
        if (difatPassed.contains(difat) || !inFile(difat))
            return false;
        difatPassed.insert(difat);
        bool endOfChain = false;
        quint32 next = FreeSector;
        for (int i = 0; i < perSector && !endOfChain; ++i) {
            const quint32 entry = le32(file, sectorAt(difat) + 4 * i);
            if (entry == EndOfChain)
                endOfChain = true;
            else if (i == perSector - 1)
                next = entry;
            else if (entry != FreeSector)
                fatSectors.append(entry);
        }
        if (endOfChain)
            break;
        difat = next;
    }
    if (fatSectors.size() > sectorCount || !std::all_of(fatSectors.cbegin(), fatSectors.cend(), inFile) ||
        QSet<quint32>(fatSectors.cbegin(), fatSectors.cend()).size() != fatSectors.size())
        return false;
    QVector<quint32> fat;
    for (const quint32 sector : fatSectors) {
        for (int i = 0; i < perSector; ++i)
            fat.append(le32(file, sectorAt(sector) + 4 * i));
    }
    // The bytes of a chain of sectors, at most `size` of them. A chain that comes back to a sector it
    // passed is damaged (freexl would go round it).
    bool looped = false;
    const auto chain = [&](quint32 sector, qint64 size) {
        QByteArray bytes;
        QSet<quint32> passed;
        while (sector < LastSector && bytes.size() < size) {
            if (passed.contains(sector) || passed.size() >= sectorCount) {
                looped = true;
                break;
            }
            passed.insert(sector);
            if (sectorAt(sector) >= file.size())
                break; // beyond the end of the file
            bytes += file.mid(int(sectorAt(sector)), int(sectorBytes));
            sector = sector < quint32(fat.size()) ? fat.at(int(sector)) : LastSector + 1;
        }
        return bytes.left(int(qMin<qint64>(size, bytes.size())));
    };

    // freexl reads a workbook stream up to the header's cut-off size (inclusive) from the mini stream,
    // and takes the cut-off from the header only when there is a mini FAT.
    const bool hasMiniFat = le32(file, 0x40) > 0;
    if (hasMiniFat && le32(file, 0x38) != MiniStreamCutoff)
        return false;
    const quint32 cutoff = hasMiniFat ? MiniStreamCutoff : 0;

    const QByteArray directory = chain(le32(file, 0x30), sectorCount * sectorBytes);
    QVector<QByteArray> workbooks;
    QByteArray miniStream;
    for (int at = 0; at + EntryBytes <= directory.size(); at += EntryBytes) {
        const QByteArray entry = directory.mid(at, EntryBytes);
        const int nameBytes = int(le16(entry, 0x40));
        if (nameBytes > MaxNameBytes)
            return false;
        const int type = quint8(entry.at(0x42));
        const quint32 start = le32(entry, 0x74);
        const quint32 size = le32(entry, 0x78);
        // The name ends at its first NUL, whatever length the entry states.
        QString name =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(entry.constData()), nameBytes / 2);
        name.truncate(name.indexOf(QChar(0)) < 0 ? name.size() : name.indexOf(QChar(0)));
        // freexl goes by the names, whatever type and place an entry has: it takes the mini stream from
        // any entry named "Root Entry" and allocates its size at once. The root is the first entry and
        // the only one of that name; the streams freexl loads whole (the mini stream, the workbook) lie
        // within the file.
        if (name.compare(QLatin1String("Root Entry"), Qt::CaseInsensitive) == 0) {
            if (at != 0 || type != RootEntry || qint64(size) > file.size())
                return false;
            miniStream = chain(start, size);
        }
        if (name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) != 0 &&
            name.compare(QLatin1String("Book"), Qt::CaseInsensitive) != 0)
            continue;
        if (qint64(size) > file.size())
            return false;
        // A stream's chain of sectors holds every byte of it.
        if (size > cutoff) {
            workbooks.append(chain(start, size));
            if (quint32(workbooks.last().size()) < size)
                return false;
            continue;
        }
        // A small stream lies in 64-byte sectors of the mini stream, chained by the mini FAT.
        const QByteArray miniFat = chain(le32(file, 0x3C), qint64(le32(file, 0x40)) * sectorBytes);
        QByteArray bytes;
        quint32 sector = start;
        QSet<quint32> passed;
        while (sector < LastSector && bytes.size() < int(size)) {
            if (passed.contains(sector) || passed.size() > miniFat.size() / 4)
                return false;
            passed.insert(sector);
            if (qint64(sector) * MiniSectorBytes >= miniStream.size())
                return false; // beyond the end of the mini stream
            bytes += miniStream.mid(int(sector) * MiniSectorBytes, MiniSectorBytes);
            sector = le32(miniFat, qint64(sector) * 4);
        }
        if (quint32(bytes.size()) < size)
            return false;
        workbooks.append(bytes.left(int(size)));
        // freexl reads a small stream as one run of the mini stream, from its very start, for as many
        // bytes as the stream has: check that run too, and check it from the stream's first sector.
        if (qint64(size) > miniStream.size())
            return false;
        workbooks.append(miniStream.left(int(size)));
        const qint64 first = qint64(start) * MiniSectorBytes;
        workbooks.append(first < miniStream.size() ? miniStream.mid(int(first), int(size)) : QByteArray());
    }
    return !looped && std::all_of(workbooks.cbegin(), workbooks.cend(), biffRecordsFit);
}

// The reader process: the one installed beside the program, or, for a program run from the build tree,
// the one built there. Empty when there is none.
QString readerProgram()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString executable = self.canonicalFilePath();
    const QFileInfo installed(QFileInfo(executable).absolutePath() + QLatin1Char('/') +
                              QStringLiteral(VEYRA_XLS_READER_FROM_BINDIR));
    if (installed.isFile() && installed.isExecutable())
        return installed.canonicalFilePath();
    const QString buildTree = QStringLiteral(VEYRA_BUILD_TREE "/");
    const QFileInfo built(QStringLiteral(VEYRA_XLS_READER_BUILT));
    if (executable.startsWith(buildTree) && built.isFile() && built.isExecutable())
        return built.filePath();
    return {};
}

// Reads the records of the reader's output one at a time.
class StreamReader
{
public:
    explicit StreamReader(const QByteArray& bytes) : m_bytes(bytes) {}

    // Whether `count` more bytes are there; the record is taken again once they are.
    bool has(qint64 count) const { return m_at + count <= m_bytes.size(); }
    quint8 u8() { return quint8(m_bytes.at(int(m_at++))); }
    quint16 u16()
    {
        const quint16 value = quint16(le16(m_bytes, m_at));
        m_at += 2;
        return value;
    }
    quint32 u32()
    {
        const quint32 value = quint32(le16(m_bytes, m_at)) | quint32(le16(m_bytes, m_at + 2)) << 16;
        m_at += 4;
        return value;
    }
    qint64 u64()
    {
        const quint64 low = u32();
        return qint64(low | quint64(u32()) << 32);
    }
    QByteArray bytes(int count)
    {
        const QByteArray taken = m_bytes.mid(int(m_at), count);
        m_at += count;
        return taken;
    }
    qint64 at() const { return m_at; }
    void rewind(qint64 at) { m_at = at; }

private:
    const QByteArray& m_bytes;
    qint64 m_at = 0;
};

QString cellText(quint8 type, StreamReader& in)
{
    using namespace XlsStream;
    switch (type) {
    case Int:
        return QString::number(qint32(in.u32()));
    case Double: {
        const qint64 bits = in.u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return numberText(value);
    }
    default:
        break;
    }
    const QString text = QString::fromUtf8(in.bytes(int(in.u32())));
    switch (type) {
    case Date:
        return text + QStringLiteral(" 00:00:00");
    case Time:
        return QStringLiteral("1899-12-30 ") + text;
    default:
        return text;
    }
}

// Takes the reader's records from `pending`, as far as they are whole, into the range. False when the
// read is over: the End record came, or a record says why there is nothing to read (`error`), or a
// record is broken.
class CellStreamParser
{
public:
    CellStreamParser(RangeBuilder& range, const QString& name, WorkbookReadControl* control)
        : m_range(range), m_name(name), m_control(control)
    {
    }

    bool take(QByteArray& pending)
    {
        using namespace XlsStream;
        StreamReader in(pending);
        bool more = true;
        while (more && in.has(1)) {
            const qint64 record = in.at();
            const quint8 tag = in.u8();
            more = takeRecord(tag, in);
            if (m_short) {
                in.rewind(record);
                m_short = false;
                break;
            }
        }
        pending.remove(0, int(in.at()));
        return more;
    }

    bool complete() const { return m_complete; }
    QString error() const { return m_error; }
    // The answer broke off in the middle, or a record made no sense.
    bool broken() const { return m_broken; }

private:
    bool need(StreamReader& in, qint64 count)
    {
        m_short = !in.has(count);
        return !m_short;
    }

    bool brokenAnswer()
    {
        m_broken = true;
        m_error = message(Texts::Damaged, m_name, QStringLiteral("the reader's answer is broken"));
        return false;
    }

    bool takeRecord(quint8 tag, StreamReader& in)
    {
        using namespace XlsStream;
        switch (tag) {
        case Failed:
            if (!need(in, 4))
                return true;
            m_error = message(Texts::Damaged, m_name, freexlErrorText(qint32(in.u32())));
            return false;
        case Protected:
            m_error = message(Texts::Protected, m_name);
            return false;
        case NoWorksheet:
            m_error = message(Texts::NoWorksheet, m_name);
            return false;
        case NoDimensions:
            m_error = message(Texts::Damaged, m_name, QStringLiteral("no worksheet dimensions"));
            return false;
        case Size:
            if (!need(in, 6))
                return true;
            m_rows = in.u32();
            in.u16();
            if (m_control)
                m_control->setTotal(m_rows);
            return true;
        case RowDone:
            if (!need(in, 4))
                return true;
            if (m_control)
                m_control->setDone(qMin<qint64>(in.u32(), m_rows));
            else
                in.u32();
            return true;
        case End:
            if (m_control)
                m_control->setDone(m_rows);
            m_complete = true;
            return false;
        case Cell: {
            if (!need(in, 7))
                return true;
            const quint32 row = in.u32();
            const quint16 column = in.u16();
            const quint8 type = in.u8();
            if (type == Int || type == Double) {
                if (!need(in, type == Int ? 4 : 8))
                    return true;
            } else if (type == Text || type == Date || type == DateTime || type == Time) {
                // A length, then that many bytes.
                if (!need(in, 4))
                    return true;
                const qint64 textAt = in.at();
                const quint32 length = in.u32();
                in.rewind(textAt);
                if (length > MaxTextBytes)
                    return brokenAnswer();
                if (!need(in, 4 + qint64(length)))
                    return true;
            } else {
                return brokenAnswer();
            }
            // A row beyond a spreadsheet's last is refused by the range as such.
            const int kept = int(qMin<quint32>(row, quint32(WorkbookLimits::MaxRows)));
            return m_range.set(kept, column, cellText(type, in));
        }
        default:
            return brokenAnswer();
        }
    }

    RangeBuilder& m_range;
    const QString& m_name;
    WorkbookReadControl* m_control;
    quint32 m_rows = 0;
    bool m_short = false;
    bool m_complete = false;
    bool m_broken = false;
    QString m_error;
};

} // namespace

WorkbookReadResult readXlsWith(const QString& program, const QByteArray& bytes, const QString& name,
                               WorkbookReadControl* control, XlsReaderEnd* end)
{
    WorkbookReadResult result;
    result.format = WorkbookFormat::Xls;
    if (end)
        *end = XlsReaderEnd::NotStarted;
    if (!compoundFileFits(bytes)) {
        result.error = message(Texts::Damaged, name, freexlErrorText(FREEXL_CRAFTED_FILE));
        return result;
    }
    if (program.isEmpty()) {
        result.error = message(Texts::NoReader, name, QString::fromLatin1(XlsStream::ProgramName));
        return result;
    }
    HelperProcess reader;
    if (!reader.start(program, bytes)) {
        result.error = message(Texts::NoReader, name, reader.error());
        return result;
    }
    RangeBuilder range;
    CellStreamParser parser(range, name, control);
    QByteArray pending;
    bool over = false;    // the parser has what it takes: the rest of the answer is only drained
    bool stopped = false; // by us: the range was refused or the answer is broken
    bool silent = false;
    QElapsedTimer quiet;
    quiet.start();
    for (bool reading = true; reading;) {
        if (isCanceled(control)) {
            reader.kill();
            reader.wait();
            if (end)
                *end = XlsReaderEnd::Stopped;
            return canceledResult(WorkbookFormat::Xls, name);
        }
        switch (reader.read(pending, 100)) {
        case HelperProcess::Read::Data:
            quiet.restart();
            if (over) {
                pending.clear();
            } else if (!parser.take(pending)) {
                over = true;
                // Past the End record or a reason, the reader ends by itself.
                stopped = range.refused() || parser.broken();
                reading = !stopped;
            }
            break;
        case HelperProcess::Read::Silence:
            silent = quiet.elapsed() > XlsStream::MaxSilenceMs;
            reading = !silent;
            break;
        case HelperProcess::Read::End:
            reading = false;
            break;
        }
    }
    if (stopped || silent)
        reader.kill();
    const HelperProcess::Exit exit = reader.wait();
    // Killed for its processor time, or (with no sanitizer) for its memory by the kernel.
    const bool overLimit =
        silent || (exit.signaled && !exit.killed && (exit.code == SIGXCPU || exit.code == SIGKILL));
    const bool failed = exit.signaled || exit.code != 0 || (!parser.complete() && parser.error().isEmpty());
    if (end) {
        if (overLimit)
            *end = XlsReaderEnd::OverLimit;
        else if (range.refused())
            *end = XlsReaderEnd::Stopped;
        else if (parser.broken() || failed)
            *end = XlsReaderEnd::Crashed;
        else
            *end = XlsReaderEnd::Finished;
    }
    if (range.refused() || (parser.complete() && !failed)) {
        takeRange(range, result, name);
    } else if (!parser.error().isEmpty()) {
        result.error = parser.error();
    } else if (overLimit) {
        result.error =
            message(Texts::Damaged, name, QStringLiteral("reading it takes more than any workbook needs"));
    } else if (!exit.signaled && exit.code == 0) {
        result.error = message(Texts::Damaged, name, QStringLiteral("the reader's answer broke off"));
    } else if (exit.signaled) {
        result.error = message(Texts::Damaged, name,
                               QStringLiteral("the reader stopped on it (signal %1)").arg(exit.code));
    } else {
        result.error = message(Texts::Damaged, name,
                               QStringLiteral("the reader stopped on it (exit status %1)").arg(exit.code));
    }
    return result;
}

WorkbookReadResult readXlsFile(const QString& path, const QString& name, WorkbookReadControl* control)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        WorkbookReadResult result;
        result.format = WorkbookFormat::Xls;
        result.error = message(Texts::CannotOpen, name, file.errorString());
        return result;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    return readXlsWith(readerProgram(), bytes, name, control, nullptr);
}

WorkbookReadResult readXlsData(const QByteArray& data, const QString& name, XlsReaderEnd* end)
{
    return readXlsWith(readerProgram(), data, name, nullptr, end);
}

} // namespace WorkbookParts
