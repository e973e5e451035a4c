// The legacy binary workbook reader (.xls): the compound file and its records are checked before FreeXL
// reads the first worksheet.

#include "core/platform/workbook/workbookparts.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryFile>
#include <QTextCodec>

#include <freexl.h>

#include <algorithm>
#include <cstring>

#include "core/platform/eightbitpath.h"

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

QString xlsCellText(const FreeXL_CellValue& cell)
{
    switch (cell.type) {
    case FREEXL_CELL_INT:
        return QString::number(cell.value.int_value);
    case FREEXL_CELL_DOUBLE:
        return numberText(cell.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        return QString::fromUtf8(cell.value.text_value);
    case FREEXL_CELL_DATE:
        return QString::fromUtf8(cell.value.text_value) + QStringLiteral(" 00:00:00");
    case FREEXL_CELL_DATETIME:
        return QString::fromUtf8(cell.value.text_value);
    case FREEXL_CELL_TIME:
        return QStringLiteral("1899-12-30 ") + QString::fromUtf8(cell.value.text_value);
    default:
        return {};
    }
}

} // namespace

WorkbookReadResult readXlsFile(const QString& path, const QString& name, WorkbookReadControl* control)
{
    WorkbookReadResult result;
    result.format = WorkbookFormat::Xls;
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        if (!compoundFileFits(bytes)) {
            result.error = message(Texts::Damaged, name, freexlErrorText(FREEXL_CRAFTED_FILE));
            return result;
        }
    }
    file.close();
    // freexl opens the file by its name in the local 8-bit encoding (the ANSI code page on Windows).
    const EightBitPath local(path, bytes, QTextCodec::codecForLocale());
    if (local.name().isEmpty()) {
        result.error = message(Texts::CannotOpen, name, local.error());
        return result;
    }
    const void* handle = nullptr;
    const int opened = freexl_open(local.name().constData(), &handle);
    if (opened != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        result.error = message(Texts::Damaged, name, freexlErrorText(opened));
        return result;
    }
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        freexl_close(handle);
        result.error = message(Texts::Protected, name);
        return result;
    }
    unsigned int sheets = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0 ||
        freexl_select_active_worksheet(handle, 0) != FREEXL_OK) {
        freexl_close(handle);
        result.error = message(Texts::NoWorksheet, name);
        return result;
    }
    // Counts of rows and columns, whatever the library's own documentation says.
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    if (freexl_worksheet_dimensions(handle, &rowCount, &columnCount) != FREEXL_OK) {
        freexl_close(handle);
        result.error = message(Texts::Damaged, name, QStringLiteral("no worksheet dimensions"));
        return result;
    }
    RangeBuilder range;
    if (control)
        control->setTotal(rowCount);
    for (unsigned int row = 0; row < rowCount && !range.refused(); ++row) {
        if (isCanceled(control)) {
            freexl_close(handle);
            return canceledResult(WorkbookFormat::Xls, name);
        }
        for (unsigned short column = 0; column < columnCount; ++column) {
            FreeXL_CellValue cell;
            if (freexl_get_cell_value(handle, row, column, &cell) == FREEXL_OK &&
                !range.set(static_cast<int>(row), column, xlsCellText(cell)))
                break;
        }
        if (control)
            control->setDone(row + 1);
    }
    freexl_close(handle);
    takeRange(range, result, name);
    return result;
}

WorkbookReadResult readXlsData(const QByteArray& data, const QString& name)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/veyra-workbook-XXXXXX.xls"));
    if (!file.open() || file.write(data) != data.size() || !file.flush()) {
        WorkbookReadResult result;
        result.format = WorkbookFormat::Xls;
        result.error = message(Texts::TemporaryFile, file.errorString());
        return result;
    }
    return readXlsFile(file.fileName(), name, nullptr);
}

} // namespace WorkbookParts
