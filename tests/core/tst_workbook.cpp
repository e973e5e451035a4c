#include <QtTest>

#include "core/history/tableexport.h"
#include "core/platform/workbook/plainxml.h"
#include "core/platform/workbook/workbook.h"
#include "core/platform/workbook/workbookparts.h"
#include "core/platform/workbook/xlsstream.h"

#include <QTextCodec>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <zip.h>

using Rows = QList<QStringList>;
Q_DECLARE_METATYPE(WorkbookFormat)

namespace {

QString fixture(const QString& name)
{
    return QStringLiteral(VEYRA_SOURCE_DIR "/tests/fixtures/") + name;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The text in an encoding, without a byte order mark.
QByteArray encoded(const char* codec, const QString& text)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForName(codec)->fromUnicode(text.constData(), text.size(), &state);
}

const QStringList HistoryHeader = {"Date&Time", "Code", "Description", "Log Data"};
const QString ZeroLogData = QString("00 ").repeated(23);

// A worksheet part whose <sheetData> holds `rows`.
QByteArray sheetXml(const QByteArray& rows)
{
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
           rows + "</sheetData></worksheet>";
}

// Whether the plain XML reader reads `document` to its end (else QXmlStreamReader reads it).
bool plainReaderReadsAll(const QByteArray& document)
{
    QByteArray bytes = document;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    WorkbookParts::PlainXmlReader reader(buffer);
    // Every token ends the document, so the loop is bounded by its size.
    for (int i = 0; i <= document.size(); ++i) {
        switch (reader.next()) {
        case WorkbookParts::PlainXmlReader::Token::End:
            return true;
        case WorkbookParts::PlainXmlReader::Token::Unsupported:
        case WorkbookParts::PlainXmlReader::Token::DeviceStop:
            return false;
        default:
            break;
        }
    }
    return false;
}

// A minimal xlsx archive: a workbook with one sheet whose <sheetData> holds `rows`, and a shared
// strings part when `sharedStrings` (the <si> elements) is not empty.
QByteArray xlsxWith(const QByteArray& rows, const QByteArray& sharedStrings = QByteArray())
{
    const QByteArray ns = "http://schemas.openxmlformats.org/";
    QList<QPair<QByteArray, QByteArray>> parts{
        {"_rels/.rels", "<Relationships xmlns=\"" + ns +
                            "package/2006/relationships\"><Relationship Id=\"r1\" "
                            "Type=\"" +
                            ns +
                            "officeDocument/2006/relationships/officeDocument\" "
                            "Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                                "officeDocument/2006/relationships\"><sheets><sheet name=\"S\" sheetId=\"1\" "
                                "r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + ns + "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
             ns +
             "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"" +
             ns +
             "officeDocument/2006/relationships/sharedStrings\" "
             "Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheetXml(rows)},
    };
    if (!sharedStrings.isEmpty())
        parts.append({"xl/sharedStrings.xml",
                      "<sst xmlns=\"" + ns + "spreadsheetml/2006/main\">" + sharedStrings + "</sst>"});

    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("made.xlsx"));
    int code = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return QByteArray();
    for (const auto& part : qAsConst(parts)) {
        // libzip copies nothing until it closes the archive: the parts live until then.
        zip_source_t* source = zip_source_buffer(archive, part.second.constData(), part.second.size(), 0);
        if (!source || zip_file_add(archive, part.first.constData(), source, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return QByteArray();
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return QByteArray();
    }
    return fileBytes(dir.filePath("made.xlsx"));
}

QByteArray inlineCell(const QByteArray& ref, const QByteArray& text)
{
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

} // namespace

class TestWorkbook : public QObject
{
    Q_OBJECT

private slots:
    void formatByFirstBytes_data();
    void formatByFirstBytes();
    void workbookFixtures_data();
    void workbookFixtures();
    void longWorksheetIsReadToTheEnd();
    void readerFollowsContentNotName();
    void textTables_data();
    void textTables();
    void ownExportReadsBack();
    void unreadableFiles_data();
    void unreadableFiles();
    void filesThatCannotBeOpened();
    void hostileFilesAreRefused_data();
    void hostileFilesAreRefused();
    void filesAtTheLimitsAreRead_data();
    void filesAtTheLimitsAreRead();
    void textIsSplitAcrossPieces();
    void readCanBeCancelled();
    void legacyReaderEndsWithItsFile();
    void legacyReaderAnswers_data();
    void legacyReaderAnswers();
    void plainWorksheetsReadAsQXmlStreamReaderReadsThem_data();
    void plainWorksheetsReadAsQXmlStreamReaderReadsThem();
};

void TestWorkbook::formatByFirstBytes_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<WorkbookFormat>("format");
    QTest::newRow("zip") << QByteArray("PK\x03\x04\x14\x00", 6) << WorkbookFormat::Xlsx;
    QTest::newRow("compound document") << QByteArray::fromHex("D0CF11E0A1B11AE10000") << WorkbookFormat::Xls;
    QTest::newRow("compound document cut short") << QByteArray::fromHex("D0CF11E0") << WorkbookFormat::Text;
    QTest::newRow("empty zip archive") << QByteArray("PK\x05\x06", 4) << WorkbookFormat::Text;
    QTest::newRow("text") << QByteArray("Date&Time\tCode") << WorkbookFormat::Text;
    QTest::newRow("nothing") << QByteArray() << WorkbookFormat::Text;
}

void TestWorkbook::formatByFirstBytes()
{
    QFETCH(QByteArray, head);
    QFETCH(WorkbookFormat, format);
    QCOMPARE(detectWorkbookFormat(head), format);
}

void TestWorkbook::workbookFixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<WorkbookFormat>("format");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("openpyxl history: inline strings, date cells, numbers")
        << "openpyxl_history.xlsx" << WorkbookFormat::Xlsx
        << Rows{HistoryHeader,
                {"2020-12-31 23:59:59", "0", "Power ON", "00 01 03 0c " + QString("00 ").repeated(19)},
                {"2021-01-02 08:00:00", "02", "Events record",
                 "01 02 00 05 0e 42 0d 10 1e 19 02 00 50 64 " + QString("00 ").repeated(9)},
                {"2021-01-02 08:00:01", "116", "Address registration failed",
                 "04" + QString("00").repeated(22)}};

    QTest::newRow("openpyxl cells: numbers, booleans, date and time formats, gaps, second sheet")
        << "openpyxl_cells.xlsx" << WorkbookFormat::Xlsx
        << Rows{{"Kind", "Value", "Text", ""},
                {"integer", "7", "", ""},
                {"whole float", "3", "", ""},
                {"float", "51.2", "", ""},
                {"negative", "-0.1", "", ""},
                {"large integer", "123456789012", "", ""},
                {"boolean", "TRUE", "", ""},
                {"numeric text", "02", "", ""},
                {"padded text", "  padded ", "", ""},
                {"wide text", QString::fromUtf8("加热 Fault"), "", ""},
                {"builtin date 14", "2020-12-31 00:00:00", "", ""},
                {"builtin datetime 22", "2020-07-31 09:05:00", "", ""},
                {"custom datetime", "2021-03-04 05:06:07", "", ""},
                {"time of day", "1899-12-30 09:05:30", "", ""},
                {"elapsed hours", "1899-12-30 12:00:00", "", ""},
                {"custom number", "2.5", "", ""},
                {"quoted days", "4", "", ""},
                {"coloured number", "12", "", ""},
                {"gap", "", "after gap", ""},
                {"", "", "", "far"}};

    QTest::newRow("openpyxl 1904 dates, used range from B2")
        << "openpyxl_date1904.xlsx" << WorkbookFormat::Xlsx
        << Rows{{"Date&Time", "Code"}, {"2020-12-31 23:59:59", "32"}};

    const Rows libreOffice{
        HistoryHeader,
        {"2020-12-31 23:59:59", "0", "Power ON", "00 01 03 0c " + QString("00 ").repeated(19)},
        {"2021-01-02 08:00:00", "116", "", "04"},
        {"Power ON", "51.2", "-3", QString::fromUtf8("加热")}};
    QTest::newRow("LibreOffice xlsx: shared strings, one of several runs")
        << "libreoffice.xlsx" << WorkbookFormat::Xlsx << libreOffice;
    QTest::newRow("LibreOffice legacy xls") << "libreoffice.xls" << WorkbookFormat::Xls << libreOffice;
    QTest::newRow("LibreOffice legacy xls: time, date and date-time cells")
        << "libreoffice_cell_types.xls" << WorkbookFormat::Xls
        << Rows{HistoryHeader,
                {"1899-12-30 10:20:30", "1", "time", "00 11"},
                {"2026-12-13 00:00:00", "2", "date", "22 33"},
                {"2026-12-13 10:20:30", "3", "datetime", "44 55"},
                {"0.25", "4.5", "-7", "x"}};

    QTest::newRow("parts as other writers make them")
        << "handmade_parts.xlsx" << WorkbookFormat::Xlsx
        << Rows{{"First ", "plain", "1500", ""},
                {"ab", "#DIV/0!", "FALSE", "2020-12-31 23:59:59"},
                {"", "", "", ""},
                {"", "", "", "inline"}};
}

void TestWorkbook::workbookFixtures()
{
    QFETCH(QString, file);
    QFETCH(WorkbookFormat, format);
    QFETCH(Rows, rows);

    const WorkbookReadResult fromFile = readWorkbook(fixture(file));
    QVERIFY2(fromFile.ok(), qPrintable(fromFile.error));
    QCOMPARE(fromFile.format, format);
    QCOMPARE(fromFile.rows, rows);

    const WorkbookReadResult fromMemory = readWorkbookData(fileBytes(fixture(file)));
    QVERIFY2(fromMemory.ok(), qPrintable(fromMemory.error));
    QCOMPARE(fromMemory.rows, rows);

    QCOMPARE(createWorkbookReader()->read(fixture(file)).rows, rows);
}

void TestWorkbook::longWorksheetIsReadToTheEnd()
{
    Rows expected{HistoryHeader};
    const QDateTime start(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < 500; ++i) {
        QString data;
        for (int k = 0; k < 23; ++k)
            data += QStringLiteral("%1 ").arg((i + k) & 0xFF, 2, 16, QLatin1Char('0'));
        expected.append({start.addSecs(i).toString("yyyy-MM-dd HH:mm:ss"), QString::number(i % 256),
                         QStringLiteral("Record %1").arg(i), data});
    }
    const WorkbookReadResult fromFile = readWorkbook(fixture("openpyxl_long.xlsx"));
    QVERIFY2(fromFile.ok(), qPrintable(fromFile.error));
    QCOMPARE(fromFile.rows, expected);
    QCOMPARE(readWorkbookData(fileBytes(fixture("openpyxl_long.xlsx"))).rows, expected);
}

void TestWorkbook::readerFollowsContentNotName()
{
    QTemporaryDir dir;
    const QString xlsxAsXls = dir.filePath("history.xls");
    const QString xlsAsXlsx = dir.filePath("history.xlsx");
    const QString textAsXlsx = dir.filePath("table.xlsx");
    QVERIFY(QFile::copy(fixture("openpyxl_history.xlsx"), xlsxAsXls));
    QVERIFY(QFile::copy(fixture("libreoffice.xls"), xlsAsXlsx));
    QVERIFY(writeFile(textAsXlsx, "a\tb\n1\t2"));

    const WorkbookReadResult xlsx = readWorkbook(xlsxAsXls);
    QCOMPARE(xlsx.format, WorkbookFormat::Xlsx);
    QCOMPARE(xlsx.rows, readWorkbook(fixture("openpyxl_history.xlsx")).rows);
    const WorkbookReadResult xls = readWorkbook(xlsAsXlsx);
    QCOMPARE(xls.format, WorkbookFormat::Xls);
    QCOMPARE(xls.rows.value(0), HistoryHeader);
    const WorkbookReadResult text = readWorkbook(textAsXlsx);
    QCOMPARE(text.format, WorkbookFormat::Text);
    QCOMPARE(text.rows, (Rows{{"a", "b"}, {"1", "2"}}));
}

void TestWorkbook::textTables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("tab") << QByteArray("a\tb\tc\n1\t2\t3") << Rows{{"a", "b", "c"}, {"1", "2", "3"}};
    QTest::newRow("comma, CR LF, final line break")
        << QByteArray("a,b,c\r\n1,2,3\r\n") << Rows{{"a", "b", "c"}, {"1", "2", "3"}};
    QTest::newRow("semicolon, CR") << QByteArray("a;b\r1;2") << Rows{{"a", "b"}, {"1", "2"}};
    QTest::newRow("tab in the first line wins over commas")
        << QByteArray("a,1\tb\nc,2\td") << Rows{{"a,1", "b"}, {"c,2", "d"}};
    QTest::newRow("comma in the first line wins over semicolons")
        << QByteArray("a;1,b\nc;2,d") << Rows{{"a;1", "b"}, {"c;2", "d"}};
    QTest::newRow("no delimiter: one column") << QByteArray("abc\ndef") << Rows{{"abc"}, {"def"}};
    QTest::newRow("quoted fields") << QByteArray("a,\"b,c\",\"say \"\"hi\"\"\"\nx,\"two\nlines\",z")
                                   << Rows{{"a", "b,c", "say \"hi\""}, {"x", "two\nlines", "z"}};
    QTest::newRow("a quote inside a field is text") << QByteArray("5\" disk\tb") << Rows{{"5\" disk", "b"}};
    QTest::newRow("trailing tabs and a blank line")
        << QByteArray("a\tb\t\n\nc\t\t") << Rows{{"a", "b"}, {"", ""}, {"c", ""}};
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") +
                                           encoded("UTF-8", QString::fromUtf8("加,b"))
                                    << Rows{{QString::fromUtf8("加"), "b"}};
    QTest::newRow("UTF-16LE with BOM")
        << QByteArray("\xFF\xFE") + encoded("UTF-16LE", QString::fromUtf8("加\tb\r\n1\t2"))
        << Rows{{QString::fromUtf8("加"), "b"}, {"1", "2"}};
    QTest::newRow("UTF-16BE with BOM")
        << QByteArray("\xFE\xFF") + encoded("UTF-16BE", QString::fromUtf8("加;热"))
        << Rows{{QString::fromUtf8("加"), QString::fromUtf8("热")}};
    QTest::newRow("UTF-8 without BOM")
        << encoded("UTF-8", QString::fromUtf8("加热\t1")) << Rows{{QString::fromUtf8("加热"), "1"}};
    QTest::newRow("GB2312") << encoded("GB2312", QString::fromUtf8("加热\t1\n行，列\t2"))
                            << Rows{{QString::fromUtf8("加热"), "1"}, {QString::fromUtf8("行，列"), "2"}};
    QTest::newRow("empty file") << QByteArray() << Rows{};
}

void TestWorkbook::textTables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);

    QTemporaryDir dir;
    const QString path = dir.filePath("table.xls");
    QVERIFY(writeFile(path, bytes));
    const WorkbookReadResult fromFile = readWorkbook(path);
    QVERIFY2(fromFile.ok(), qPrintable(fromFile.error));
    QCOMPARE(fromFile.format, WorkbookFormat::Text);
    QCOMPARE(fromFile.rows, rows);
    QCOMPARE(readWorkbookData(bytes).rows, rows);
}

void TestWorkbook::ownExportReadsBack()
{
    // The history export, saved under a spreadsheet name: tab-separated GB2312 text.
    TableContent table;
    table.headers = HistoryHeader;
    table.rows = {{"2020-12-31 23:59:59", "00", "Power ON", "00 01 03 0c " + QString("00 ").repeated(19)},
                  {"2021-01-02 08:00:00", "116", "", ZeroLogData},
                  {"2021-01-02 08:00:01", "32", QString::fromUtf8("加热"), ZeroLogData}};
    QTemporaryDir dir;
    const QString path = dir.filePath("1234+BMU Historical Data+2020-12-31 235959.xls");
    TableExporter exporter;
    QVERIFY2(exporter.write(path, table), qPrintable(exporter.errorString()));

    const WorkbookReadResult result = readWorkbook(path);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.format, WorkbookFormat::Text);
    QCOMPARE(result.rows, Rows{table.headers} + table.rows);
}

void TestWorkbook::unreadableFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray xlsx = fileBytes(fixture("openpyxl_history.xlsx"));
    const QByteArray xls = fileBytes(fixture("libreoffice.xls"));
    QByteArray random(4096, '\0');
    quint32 seed = 12345;
    for (char& byte : random) {
        seed = seed * 1103515245u + 12345u;
        byte = char(seed >> 16);
    }
    QByteArray damaged = xlsx;
    // Flip bytes in the compressed data of the worksheet, just after the name in its local header.
    const int sheetData = xlsx.indexOf("xl/worksheets/sheet1.xml") + 24;
    QVERIFY(sheetData > 24);
    for (int i = sheetData + 10; i < sheetData + 40; ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);

    // The first directory entry states a name of 65535 bytes in its 64-byte field: freexl would read
    // that far past its buffer (caught by the ASan run).
    QByteArray longName = xls;
    const int directory = int((qFromLittleEndian<quint32>(xls.constData() + 0x30) + 1)
                              << qFromLittleEndian<quint16>(xls.constData() + 0x1E));
    QVERIFY(directory + 0x42 <= xls.size());
    longName[directory + 0x40] = '\xFF';
    longName[directory + 0x41] = '\xFF';

    // The number format record "yyyy\-mm\-dd\ h..." claims 65535 two-byte characters in its 27 bytes:
    // freexl would copy that many (caught by the ASan run).
    QByteArray longFormat = xls;
    const int format = xls.indexOf(QByteArray::fromHex("1e041b00a500"));
    QVERIFY(format > 0);
    longFormat[format + 6] = '\xFF';
    longFormat[format + 7] = '\xFF';
    longFormat[format + 8] = '\x01';

    // The first sheet's window record retyped as a second DIMENSIONS record: freexl sized its cell table
    // twice and crashed.
    QByteArray twoDimensions = xls;
    const int window = xls.indexOf(QByteArray::fromHex("3e021200b606"));
    QVERIFY(window > 0);
    twoDimensions[window] = '\x00';
    twoDimensions[window + 1] = '\x02';

    QTest::newRow("random bytes") << "random.xls" << random;
    QTest::newRow("truncated xlsx") << "cut.xlsx" << xlsx.left(xlsx.size() / 2);
    QTest::newRow("xlsx with damaged data") << "damaged.xlsx" << damaged;
    QTest::newRow("zip without workbook") << "other.xlsx" << fileBytes(fixture("not_a_workbook.xlsx"));
    QTest::newRow("truncated xls") << "cut.xls" << xls.left(1000);
    QTest::newRow("xls directory name longer than its field") << "long.xls" << longName;
    QTest::newRow("xls format text longer than its record") << "format.xls" << longFormat;
    QTest::newRow("xls sheet with two DIMENSIONS records") << "dimensions.xls" << twoDimensions;
    // Damaged legacy workbooks the fuzzer found, kept as its seeds: each made freexl crash, read out of
    // bounds or allocate gigabytes before it was refused. They are refused before the library reads them.
    const QDir seeds(QStringLiteral(VEYRA_SOURCE_DIR "/tests/fuzz/seeds/xls"));
    const QStringList kept = seeds.entryList(QDir::Files, QDir::Name);
    QVERIFY(kept.contains("root-entry-larger-than-file"));
    const QByteArray signature = QByteArray::fromHex("D0CF11E0A1B11AE1"); // put in front by the target
    for (const QString& seed : kept) {
        QByteArray bytes = fileBytes(seeds.filePath(seed));
        if (!bytes.startsWith(signature))
            bytes.prepend(signature);
        QTest::newRow(qPrintable("kept xls: " + seed)) << seed + ".xls" << bytes;
    }
    QTest::newRow("text with control characters") << "table.xls" << QByteArray("a\tb\x01\x02\n");
    QTest::newRow("used range too large to hold")
        << "far.txt" << QByteArray("a\tb") + QByteArray(300, '\n') + QByteArray(100000, '\t') + "x";
}

void TestWorkbook::filesThatCannotBeOpened()
{
    QTemporaryDir dir;
    for (const QString& path : {dir.filePath("missing.xls"), dir.path()}) {
        const WorkbookReadResult result = readWorkbook(path);
        QVERIFY(!result.ok());
        QVERIFY(result.rows.isEmpty());
        QVERIFY2(result.error.contains(QDir::toNativeSeparators(path)), qPrintable(result.error));
    }
}

void TestWorkbook::unreadableFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, bytes));
    const WorkbookReadResult result = readWorkbook(path);
    QVERIFY(!result.ok());
    QVERIFY(result.rows.isEmpty());
    QVERIFY2(result.error.contains(QDir::toNativeSeparators(path)), qPrintable(result.error));
    // Those the library itself copes with (it leaks or allocates, in the reader process) are refused by it.
    const QByteArray tag = QTest::currentDataTag();
    if (tag.startsWith("kept xls") && !tag.startsWith("kept xls: freexl-"))
        QVERIFY2(result.error.contains("is damaged or incomplete: the file is severely damaged"),
                 qPrintable(result.error));

    const WorkbookReadResult fromMemory = readWorkbookData(bytes);
    QVERIFY(!fromMemory.ok());
    QVERIFY(fromMemory.rows.isEmpty());
}

// Files that would take far more memory than their size to hold: refused while they are read, with
// the file and the limit named, and nothing of them kept.
void TestWorkbook::hostileFilesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QString longCell = "holds a cell of more than 32767 characters";
    const QByteArray text40k(40000, 'x');
    QTest::newRow("xlsx inline string of 40000 characters")
        << "inline.xlsx" << xlsxWith("<row r=\"1\">" + inlineCell("A1", text40k) + "</row>") << longCell;
    QTest::newRow("xlsx shared string of 40000 characters, made of runs")
        << "shared.xlsx"
        << xlsxWith("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>",
                    "<si><r><t>" + text40k.left(20000) + "</t></r><r><t>" + text40k.left(20000) +
                        "</t></r></si>")
        << longCell;
    QTest::newRow("xlsx value of 40000 digits")
        << "value.xlsx"
        << xlsxWith("<row r=\"1\"><c r=\"A1\"><v>" + QByteArray(40000, '7') + "</v></c></row>") << longCell;
    // Held whole by the XML reader before any cell sees it: refused as the archive is unpacked.
    QTest::newRow("xlsx text of 4 MB, unpacked from a few kB")
        << "huge.xlsx" << xlsxWith("<row r=\"1\">" + inlineCell("A1", QByteArray(4 << 20, 'x')) + "</row>")
        << longCell;
    QTest::newRow("xlsx CDATA section of 4 MB with markup characters inside")
        << "cdata.xlsx"
        << xlsxWith("<row r=\"1\">" +
                    inlineCell("A1", "<![CDATA[" + QByteArray("<b>").repeated(1400000) + "]]>") + "</row>")
        << longCell;
    QTest::newRow("xlsx cell at row 2000000")
        << "far.xlsx" << xlsxWith("<row r=\"2000000\">" + inlineCell("A2000000", "x") + "</row>")
        << "has more than 1048576 rows";
    QTest::newRow("xlsx row 2000000 whose cells give no reference")
        << "farrow.xlsx" << xlsxWith("<row r=\"2000000\"><c t=\"inlineStr\"><is><t>x</t></is></c></row>")
        << "has more than 1048576 rows";
    QTest::newRow("xlsx cell in column XFE")
        << "wide.xlsx" << xlsxWith("<row r=\"1\">" + inlineCell("XFE1", "x") + "</row>")
        << "has more than 16384 columns";
    QTest::newRow("xlsx two cells at opposite corners of a sheet")
        << "corners.xlsx"
        << xlsxWith("<row r=\"1\">" + inlineCell("A1", "x") + "</row><row r=\"1048576\">" +
                    inlineCell("XFD1048576", "y") + "</row>")
        << "is too large: 1048576 rows, 16384 columns";

    QTest::newRow("text field of 40000 characters") << "long.txt" << QByteArray("a\tb\n") + text40k + "\tc\n"
                                                    << longCell;
    QTest::newRow("quoted text field of 40000 characters over many lines")
        << "quoted.csv" << QByteArray("a,b\n\"") + QByteArray("xxxxxxx\n").repeated(5000) + "\",c\n"
        << longCell;
    QTest::newRow("text line of 16385 columns") << "wide.txt" << QByteArray("1\t").repeated(16384) + "1\n"
                                                << "has more than 16384 columns";
    QTest::newRow("text of 1048577 lines")
        << "long.txt" << QByteArray("1\n").repeated(1048577) << "has more than 1048576 rows";
}

void TestWorkbook::hostileFilesAreRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QVERIFY(!bytes.isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, bytes));
    const WorkbookReadResult result = readWorkbook(path);
    QVERIFY(!result.ok());
    QVERIFY(!result.canceled);
    QVERIFY(result.rows.isEmpty());
    QVERIFY2(result.error.contains(QDir::toNativeSeparators(path)), qPrintable(result.error));
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));

    const WorkbookReadResult fromMemory = readWorkbookData(bytes);
    QVERIFY2(fromMemory.error.contains(reason), qPrintable(fromMemory.error));
    QVERIFY(fromMemory.rows.isEmpty());
}

// Right at the limits, and many small cells within them: read whole.
void TestWorkbook::filesAtTheLimitsAreRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");

    const QString longest(32767, 'x');
    QTest::newRow("xlsx cell of 32767 characters")
        << xlsxWith("<row r=\"1\">" + inlineCell("A1", longest.toLatin1()) + "</row>") << Rows{{longest}};
    QTest::newRow("xlsx shared string of 32767 characters with entities")
        << xlsxWith("<row r=\"1\"><c r=\"B1\" t=\"s\"><v>0</v></c></row>",
                    "<si><t>" + QByteArray("&amp;").repeated(32767) + "</t></si>")
        << Rows{{QString(32767, '&')}};
    QStringList lastColumn;
    for (int column = 0; column < 16384; ++column)
        lastColumn << QString();
    lastColumn.first() = "first";
    lastColumn.last() = "last";
    QTest::newRow("xlsx cells in columns A and XFD")
        << xlsxWith("<row r=\"1\">" + inlineCell("A1", "first") + inlineCell("XFD1", "last") + "</row>")
        << Rows{lastColumn};

    QByteArray manyRows;
    Rows many;
    for (int row = 0; row < 300; ++row) {
        manyRows += "<row r=\"" + QByteArray::number(row + 1) + "\">";
        QStringList texts;
        for (int column = 0; column < 100; ++column) {
            manyRows += "<c><v>" + QByteArray::number(row * 100 + column) + "</v></c>";
            texts << QString::number(row * 100 + column);
        }
        manyRows += "</row>";
        many << texts;
    }
    QTest::newRow("xlsx of 30000 small cells") << xlsxWith(manyRows) << many;

    QTest::newRow("text field of 32767 characters")
        << QByteArray("a\t") + longest.toLatin1() << Rows{{"a", longest}};
    QStringList widest;
    for (int column = 0; column < 16384; ++column)
        widest << QString::number(column % 10);
    QTest::newRow("text line of 16384 columns") << widest.join('\t').toLatin1() << Rows{widest};
}

void TestWorkbook::filesAtTheLimitsAreRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);
    QVERIFY(!bytes.isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath("limits.xlsx");
    QVERIFY(writeFile(path, bytes));
    const WorkbookReadResult result = readWorkbook(path);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.rows, rows);
}

// A text table is decoded and split in pieces of 1 MiB: a CR LF, a quoted field and a GB2312
// character cut at a piece's end read as if whole.
void TestWorkbook::textIsSplitAcrossPieces()
{
    constexpr int Piece = 1024 * 1024;
    QByteArray bytes;
    Rows expected;
    // Lines of filler (tab-separated) until `length` bytes more lead up to `at`; then that lead, in
    // one field.
    const auto leadUpTo = [&](int at, int length) {
        while (at - bytes.size() - length > 1000) {
            bytes += QByteArray(997, 'f') + "\tg\n";
            expected << QStringList{QString(997, 'f'), "g", ""};
        }
        const int lead = at - bytes.size() - length;
        bytes += QByteArray(lead, 'a');
        return QString(lead, 'a');
    };
    // The CR of a CR LF is the first piece's last byte.
    QString lead = leadUpTo(Piece - 1, 2);
    bytes += "\tb\r\n";
    expected << QStringList{lead, "b", ""};
    QCOMPARE(bytes.indexOf('\r'), Piece - 1);
    // A doubled quote in a quoted field with a line break: its first quote ends the second piece.
    lead = leadUpTo(2 * Piece - 1, 3);
    bytes += "\t\"x\"\"y\nz\"\n";
    expected << QStringList{lead, "x\"y\nz", ""};
    QCOMPARE(bytes.indexOf("\"\"y"), 2 * Piece - 1);
    // A two-byte GB2312 character whose first byte ends the third piece.
    const QString wide = QString::fromUtf8("加");
    const QByteArray gb = QTextCodec::codecForName("GB2312")->fromUnicode(wide);
    QCOMPARE(gb.size(), 2);
    lead = leadUpTo(3 * Piece - 1, 1);
    bytes += "\t" + gb + "\te";
    expected << QStringList{lead, wide, "e"};
    QCOMPARE(bytes.indexOf(gb), 3 * Piece - 1);

    QTemporaryDir dir;
    const QString path = dir.filePath("pieces.txt");
    QVERIFY(writeFile(path, bytes));
    WorkbookReadControl control;
    const WorkbookReadResult result = readWorkbook(path, &control);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.rows.size(), expected.size());
    QCOMPARE(result.rows, expected);
    // Progress: both passes over the file, to the end.
    QCOMPARE(control.total(), 2 * qint64(bytes.size()));
    QCOMPARE(control.done(), control.total());
}

// A read cancelled through its control stops and keeps nothing, whatever the format.
void TestWorkbook::readCanBeCancelled()
{
    QTemporaryDir dir;
    const QString text = dir.filePath("table.txt");
    QVERIFY(writeFile(text, "a\tb\n1\t2\n"));
    for (const QString& path : {text, fixture("openpyxl_history.xlsx"), fixture("libreoffice.xls")}) {
        WorkbookReadControl control;
        control.cancel();
        const WorkbookReadResult result = createWorkbookReader()->read(path, &control);
        QVERIFY2(result.canceled, qPrintable(path));
        QVERIFY(!result.ok());
        QVERIFY(result.rows.isEmpty());
        QVERIFY2(result.error.contains(QDir::toNativeSeparators(path)), qPrintable(result.error));

        WorkbookReadControl untouched;
        const WorkbookReadResult read = readWorkbook(path, &untouched);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QVERIFY(!read.canceled);
        QVERIFY(untouched.total() > 0);
    }
}

namespace {

// Bytes of the resident set of this process.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : -1;
}

} // namespace

// Damaged legacy workbooks on which the library leaks hundreds of megabytes or allocates gigabytes: the
// reader process takes that with it, and this process stays as it was, however often they are read.
void TestWorkbook::legacyReaderEndsWithItsFile()
{
    for (const char* name : {"xls-freexl-leaks.xls", "xls-freexl-huge-allocation.xls"}) {
        const QByteArray bytes = fileBytes(fixture(name));
        QVERIFY(!bytes.isEmpty());
        WorkbookParts::XlsReaderEnd end = WorkbookParts::XlsReaderEnd::Crashed;
        WorkbookParts::readXlsData(bytes, "first", &end);
        const qint64 before = residentBytes();
        for (int i = 0; i < 4; ++i) {
            const WorkbookReadResult result = WorkbookParts::readXlsData(bytes, name, &end);
            QVERIFY2(end != WorkbookParts::XlsReaderEnd::Crashed, name);
            if (!result.ok())
                QVERIFY2(result.error.contains(name), qPrintable(result.error));
        }
        QVERIFY2(residentBytes() - before < 16 * 1024 * 1024,
                 qPrintable(QString("%1: %2 -> %3 bytes").arg(name).arg(before).arg(residentBytes())));
    }
}

namespace {

QByteArray le(quint32 value, int bytes)
{
    QByteArray field;
    for (int i = 0; i < bytes; ++i)
        field += char((value >> (8 * i)) & 0xFF);
    return field;
}

QByteArray sizeRecord(quint32 rows, quint16 columns)
{
    return char(XlsStream::Size) + le(rows, 4) + le(columns, 2);
}

QByteArray cellRecord(quint32 row, quint16 column, XlsStream::CellType type, const QByteArray& value)
{
    QByteArray record = char(XlsStream::Cell) + le(row, 4) + le(column, 2) + char(type);
    if (type == XlsStream::Int || type == XlsStream::Double)
        return record + value;
    return record + le(quint32(value.size()), 4) + value;
}

QByteArray doubleBytes(double value)
{
    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// A reader program that writes `answer` and then runs `then` (shell).
QString readerScript(const QTemporaryDir& dir, const QByteArray& answer, const QByteArray& then)
{
    QByteArray octal;
    for (const char c : answer)
        octal += "\\" + QByteArray::number(quint8(c), 8).rightJustified(3, '0');
    const QString path = dir.filePath(QStringLiteral("reader-%1.sh").arg(qHash(answer + then)));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\nprintf '" + octal + "'\n" + then + "\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

Q_DECLARE_METATYPE(WorkbookParts::XlsReaderEnd)

// What the program makes of every way the reader process can end: its cells, its reasons, a death, an
// answer that breaks off or makes no sense, a cell beyond a spreadsheet's last row.
void TestWorkbook::legacyReaderAnswers_data()
{
    using namespace XlsStream;
    using Ended = WorkbookParts::XlsReaderEnd;
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<Ended>("end");
    QTest::addColumn<QString>("rowsOrError");

    const QByteArray cells = sizeRecord(2, 4) + cellRecord(0, 0, Int, le(quint32(-7), 4)) +
                             cellRecord(0, 1, Text, "\xE2\x82\xAC a") +
                             cellRecord(0, 2, Double, doubleBytes(0.25)) +
                             cellRecord(1, 0, Date, "2026-12-13") + cellRecord(1, 1, Time, "10:20:30") +
                             cellRecord(1, 3, DateTime, "2026-12-13 10:20:30");
    QTest::newRow("cells")
        << cells + char(RowDone) + le(2, 4) + char(XlsStream::End) << QByteArray("exit 0") << Ended::Finished
        << QString::fromUtf8(
               "-7|\u20AC a|0.25|;2026-12-13 00:00:00|1899-12-30 10:20:30||2026-12-13 10:20:30");
    // A descriptor the program opened without close-on-exec (held open by the test) is not the reader's.
    QTest::newRow("nothing of the program's open")
        << sizeRecord(0, 0) + char(XlsStream::End)
        << QByteArray("for n in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$n ] && exit 4; done; exit 0")
        << Ended::Finished << QString();
    QTest::newRow("a reason") << QByteArray(1, char(Protected)) << QByteArray("exit 0") << Ended::Finished
                              << "is protected by a password";
    QTest::newRow("freexl's error") << char(Failed) + le(quint32(-4), 4) << QByteArray("exit 0")
                                    << Ended::Finished << "is damaged or incomplete: not enough memory";
    QTest::newRow("killed by a signal") << sizeRecord(1, 1) << QByteArray("kill -SEGV $$") << Ended::Crashed
                                        << "the reader stopped on it (signal 11)";
    QTest::newRow("exits with an error") << QByteArray() << QByteArray("exit 3") << Ended::Crashed
                                         << "the reader stopped on it (exit status 3)";
    QTest::newRow("answer broken off")
        << sizeRecord(1, 1) + cellRecord(0, 0, Text, "abc").left(9) << QByteArray("exit 0") << Ended::Crashed
        << "the reader's answer broke off";
    QTest::newRow("record of no kind") << sizeRecord(1, 1) + "Q" << QByteArray("exec sleep 60")
                                       << Ended::Crashed << "the reader's answer is broken";
    QTest::newRow("text longer than any cell")
        << char(Cell) + le(0, 4) + le(0, 2) + char(Text) + le(MaxTextBytes + 1, 4)
        << QByteArray("exec sleep 60") << Ended::Crashed << "the reader's answer is broken";
    QTest::newRow("out of processor time")
        << sizeRecord(1, 1) << QByteArray("kill -XCPU $$") << Ended::OverLimit
        << "reading it takes more than any workbook needs";
    QTest::newRow("cell beyond the last row")
        << cellRecord(0xFFFFFFFF, 0, Int, le(1, 4)) << QByteArray("exec sleep 60") << Ended::Stopped
        << "has more than 1048576 rows";
}

void TestWorkbook::legacyReaderAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, then);
    QFETCH(WorkbookParts::XlsReaderEnd, end);
    QFETCH(QString, rowsOrError);

    QTemporaryDir dir;
    const QString program = readerScript(dir, answer, then);
    QVERIFY(!program.isEmpty());
    const QByteArray xls = fileBytes(fixture("libreoffice.xls"));
    WorkbookReadControl control;
    WorkbookParts::XlsReaderEnd ended = WorkbookParts::XlsReaderEnd::NotStarted;
    const int stray = ::open("/dev/null", O_RDONLY);
    QVERIFY(stray > 2 && stray < 10);
    const WorkbookReadResult result = WorkbookParts::readXlsWith(program, xls, "book.xls", &control, &ended);
    ::close(stray);
    QCOMPARE(int(ended), int(end));
    if (result.ok()) {
        QStringList rows;
        for (const QStringList& row : result.rows)
            rows += row.join('|');
        QCOMPARE(rows.join(';'), rowsOrError);
        QCOMPARE(control.done(), control.total());
    } else {
        QVERIFY2(result.error.contains(rowsOrError), qPrintable(result.error));
        QVERIFY2(result.error.contains("book.xls"), qPrintable(result.error));
    }

    // Without a reader program: said so, and nothing started.
    const WorkbookReadResult none =
        WorkbookParts::readXlsWith(dir.filePath("missing"), xls, "book.xls", nullptr, &ended);
    QCOMPARE(int(ended), int(WorkbookParts::XlsReaderEnd::NotStarted));
    QVERIFY2(none.error.contains("The workbook book.xls cannot be read:"), qPrintable(none.error));
}

void TestWorkbook::plainWorksheetsReadAsQXmlStreamReaderReadsThem_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<bool>("plain"); // read by the plain reader; else by QXmlStreamReader
    const QByteArray t = "<c r=\"A1\" t=\"inlineStr\"><is><t>";
    const QByteArray tEnd = "</t></is></c>";
    const auto row = [](const QByteArray& cells) { return "<row r=\"1\">" + cells + "</row>"; };

    QTest::newRow("references and character references")
        << row(t + "a&amp;b&lt;c&gt;d&quot;e&apos;f&#65;&#x42;&#x1F600;" + tEnd) << true;
    QTest::newRow("UTF-8 text") << row(t +
                                       "Gr\xC3\xBC\xC3\x9F"
                                       "e \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x98\x80" +
                                       tEnd)
                                << true;
    QTest::newRow("blanks, line feeds, xml:space")
        << QByteArray("\n <row r=\"1\">\n\t<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">  a\n b "
                      " </t></is></c>"
                      "\n</row>\n")
        << true;
    QTest::newRow("empty elements, quotes, blanks around =")
        << QByteArray("<row r=\"1\"><c r='B1'/><c r = \"C1\" t='inlineStr' ><is><t>q</t></is></c ></row><row "
                      "r=\"3\"/>"
                      "<row r=\"4\"><c r=\"A4\"><v>7</v><f/></c></row>")
        << true;
    QTest::newRow("runs and phonetic guides")
        << row("<c r=\"A1\" t=\"inlineStr\"><is><r><t>a</t></r><r><rPr><b/></rPr><t>b</t></r>"
               "<rPh sb=\"0\" eb=\"1\"><t>x</t></rPh><phoneticPr fontId=\"1\"/></is></c>")
        << true;
    QTest::newRow("prefixed elements")
        << QByteArray("<x:row xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" r=\"1\">"
                      "<x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>p</x:t></x:is></x:c></x:row>")
        << true;
    QTest::newRow("numbers, booleans, formula texts, errors, unknown types")
        << row("<c r=\"A1\"><v> 12 </v></c><c r=\"B1\"><v>1.5E3</v></c><c r=\"C1\" t=\"b\"><v>0</v></c>"
               "<c r=\"D1\" t=\"str\"><f>X</f><v>s</v></c><c r=\"E1\" t=\"e\"><v>#N/A</v></c>"
               "<c r=\"F1\" t=\"zz\"><v>3</v></c><c r=\"G1\"><v>1</v><v>2</v></c><c r=\"H1\"><v></v></c>")
        << true;
    QTest::newRow("cells without, with lower-case and with odd references")
        << QByteArray("<row><c t=\"inlineStr\"><is><t>a</t></is></c><c><v>2</v></c></row><row r=\" 3\"><c "
                      "r=\"c3\"><v>3</v>"
                      "</c><c r=\"A 3\"><v>4</v></c><c r=\"4\"><v>5</v></c><c r=\"B\"><v>6</v></c></row>")
        << true;

    // Well-formed, read by QXmlStreamReader.
    QTest::newRow("CDATA section") << row(t + "<![CDATA[x<y]]>" + tEnd) << false;
    QTest::newRow("comment") << row(t + "a<!-- b -->c" + tEnd) << false;
    QTest::newRow("processing instruction") << row("<?app data?>" + t + "a" + tEnd) << false;
    QTest::newRow("reference in an attribute") << row("<c r=\"A&#49;\"><v>1</v></c>") << false;
    QTest::newRow("carriage return in text") << row(t + "a\r\nb\rc" + tEnd) << false;
    QTest::newRow("non-ASCII attribute") << row("<c r=\"A1\" n=\"\xC3\xBC\"><v>1</v></c>") << false;

    // Faults: QXmlStreamReader reports them.
    QTest::newRow("end tag of another element") << row("<c r=\"A1\"><v>1</v>") << false;
    QTest::newRow("unknown entity") << row(t + "a&nbsp;b" + tEnd) << false;
    QTest::newRow("reference to character 0") << row(t + "a&#0;b" + tEnd) << false;
    QTest::newRow("undeclared prefix") << row("<y:c r=\"A1\"><v>1</v></y:c>") << false;
    QTest::newRow("attribute given twice") << row("<c r=\"A1\" r=\"B1\"><v>1</v></c>") << false;
    QTest::newRow("bad UTF-8") << row(t + "a\xC3\x28" + tEnd) << false;
    QTest::newRow("control character") << row(t + "a\x01" + tEnd) << false;
    QTest::newRow("]]> in text") << row(t + "a]]>b" + tEnd) << false;
    QTest::newRow("unquoted attribute") << row("<c r=A1><v>1</v></c>") << false;
    QTest::newRow("lone <") << row(t + "a < b" + tEnd) << false;
}

void TestWorkbook::plainWorksheetsReadAsQXmlStreamReaderReadsThem()
{
    QFETCH(QByteArray, rows);
    QFETCH(bool, plain);
    QCOMPARE(plainReaderReadsAll(sheetXml(rows)), plain);
    // A comment sends the whole sheet to QXmlStreamReader: both reads give the same rows or error.
    const QByteArray general = "<!-- read by QXmlStreamReader -->" + rows;
    QVERIFY(!plainReaderReadsAll(sheetXml(general)));
    const WorkbookReadResult read = readWorkbookData(xlsxWith(rows));
    const WorkbookReadResult expected = readWorkbookData(xlsxWith(general));
    QCOMPARE(read.error, expected.error);
    QCOMPARE(read.rows, expected.rows);
    if (plain)
        QVERIFY2(read.ok() && !read.rows.isEmpty(), qPrintable(read.error));
    else if (!read.ok())
        QVERIFY(read.error.contains(QLatin1String("line 1")));
}

QTEST_GUILESS_MAIN(TestWorkbook)
#include "tst_workbook.moc"
