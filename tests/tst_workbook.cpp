/*
 * Checks that spreadsheet and text-table files are recognised by their leading bytes and read into
 * rows of strings, and that broken ones are refused with an error and no rows. Expected tables are
 * spelled out in code, while the input comes from fixture files or from bytes built here and
 * written into a temporary directory. The data-driven reading checks go through the same content
 * once by path and once from memory, because both entry points have to agree. Damaged input is
 * made by patching good fixtures at computed offsets, so replacing a fixture can move the spot a
 * patch has to hit.
 */
#include <QtTest>

#include "history/tableexport.h"
#include "platform/workbook.h"

#include <QTextCodec>

using Rows = QList<QStringList>;
// Qt Test carries column values in QVariant, so the enum has to be a registered metatype before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(WorkbookFormat)

namespace {

// VEYRA_SOURCE_DIR has to be a string literal from the build, because it is joined to the path at
// compile time.
QString fixture(const QString& name)
{
    return QStringLiteral(VEYRA_SOURCE_DIR "/tests/fixtures/") + name;
}

// A file that cannot be opened gives empty bytes, not a failure of its own, so callers that patch
// the result check their offsets first.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Truncate drops old content, and comparing the written count with the size turns a short
    // write into false.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The text in an encoding, without a byte order mark.
QByteArray encoded(const char* codec, const QString& text)
{
    // IgnoreHeader stops the codec from writing its own byte order mark. The UTF-16 rows put the
    // mark in front by hand and would otherwise carry it twice.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForName(codec)->fromUnicode(text.constData(), text.size(), &state);
}

const QStringList HistoryHeader = {"Date&Time", "Code", "Description", "Log Data"};
// 23 bytes as two digits and a space, 69 characters in all. The space at the end belongs to the
// value and has to survive a round trip.
const QString ZeroLogData = QString("00 ").repeated(23);

} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot ending in _data
// first, to fill the table for the slot of the same name.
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
};

void TestWorkbook::formatByFirstBytes_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<WorkbookFormat>("format");
    // The length is given because the bytes end in a zero; built from the bare literal, the array
    // would stop after five bytes.
    QTest::newRow("zip") << QByteArray("PK\x03\x04\x14\x00", 6) << WorkbookFormat::Xlsx;
    QTest::newRow("compound document") << QByteArray::fromHex("D0CF11E0A1B11AE10000") << WorkbookFormat::Xls;
    // Four of the eight signature bytes are not enough, so anything short of the full signature
    // counts as text.
    QTest::newRow("compound document cut short") << QByteArray::fromHex("D0CF11E0") << WorkbookFormat::Text;
    // An archive without entries starts with its end record instead of a local file header, and is
    // therefore not taken for a workbook.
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

    // The codes "0" and "02" differ on purpose: a numeric cell prints without padding, while a
    // text cell keeps its leading zero. Log data likewise comes back as stored, with or without
    // spaces.
    QTest::newRow("openpyxl history: inline strings, date cells, numbers")
        << "openpyxl_history.xlsx" << WorkbookFormat::Xlsx
        << Rows{HistoryHeader,
                {"2020-12-31 23:59:59", "0", "Power ON", "00 01 03 0c " + QString("00 ").repeated(19)},
                {"2021-01-02 08:00:00", "02", "Events record",
                 "01 02 00 05 0e 42 0d 10 1e 19 02 00 50 64 " + QString("00 ").repeated(9)},
                {"2021-01-02 08:00:01", "116", "Address registration failed",
                 "04" + QString("00").repeated(22)}};

    // Rows are padded to the widest one: "far" in the fourth column of the last row gives each row
    // four fields. A time without a date lands on 1899-12-30, day zero of the serial dates, so
    // half a day reads as 12:00:00 there.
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

    // Serial dates in this fixture count from 1904 instead of 1900. The table begins at B2, yet
    // the result has no empty first row or column.
    QTest::newRow("openpyxl 1904 dates, used range from B2")
        << "openpyxl_date1904.xlsx" << WorkbookFormat::Xlsx
        << Rows{{"Date&Time", "Code"}, {"2020-12-31 23:59:59", "32"}};

    // One expected table serves both the xlsx and the xls fixture, so the two formats have to give
    // identical text for the same cells.
    const Rows libreOffice{
        HistoryHeader,
        {"2020-12-31 23:59:59", "0", "Power ON", "00 01 03 0c " + QString("00 ").repeated(19)},
        {"2021-01-02 08:00:00", "116", "", "04"},
        {"Power ON", "51.2", "-3", QString::fromUtf8("加热")}};
    QTest::newRow("LibreOffice xlsx: shared strings, one of several runs")
        << "libreoffice.xlsx" << WorkbookFormat::Xlsx << libreOffice;
    QTest::newRow("LibreOffice legacy xls") << "libreoffice.xls" << WorkbookFormat::Xls << libreOffice;

    // The third row is blank but stays in the result as four empty fields, which keeps later rows
    // at their place.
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

    // The reader object is a third way in and has to return the same rows as the free functions.
    QCOMPARE(createWorkbookReader()->read(fixture(file)).rows, rows);
}

// The expected rows are computed by the same rule that the fixture follows. Record 300 has the
// time 00:05:00, the code 300 % 256 = 44 and log data starting "2c 2d", since 300 & 0xFF is 0x2c.
void TestWorkbook::longWorksheetIsReadToTheEnd()
{
    Rows expected{HistoryHeader};
    // UTC has no daylight saving jumps, so the generated times do not depend on the machine's time
    // zone.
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

// Each file gets the extension of another format, and the reported format has to match the bytes.
// The copies go to a fresh directory because QFile::copy refuses to overwrite an existing file.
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
    // value(0) gives an empty list when there are no rows, so a failed read shows up as a mismatch
    // and not as an out-of-range access.
    QCOMPARE(xls.rows.value(0), HistoryHeader);
    const WorkbookReadResult text = readWorkbook(textAsXlsx);
    QCOMPARE(text.format, WorkbookFormat::Text);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    QCOMPARE(text.rows, (Rows{{"a", "b"}, {"1", "2"}}));
}

void TestWorkbook::textTables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("tab") << QByteArray("a\tb\tc\n1\t2\t3") << Rows{{"a", "b", "c"}, {"1", "2", "3"}};
    QTest::newRow("comma, CR LF, final line break")
        << QByteArray("a,b,c\r\n1,2,3\r\n") << Rows{{"a", "b", "c"}, {"1", "2", "3"}};
    // A lone carriage return ends a line too, as CR LF and LF do.
    QTest::newRow("semicolon, CR") << QByteArray("a;b\r1;2") << Rows{{"a", "b"}, {"1", "2"}};
    // This row and the next fix the order of preference: tab before comma before semicolon. The
    // losing characters stay in the field as text.
    QTest::newRow("tab in the first line wins over commas")
        << QByteArray("a,1\tb\nc,2\td") << Rows{{"a,1", "b"}, {"c,2", "d"}};
    QTest::newRow("comma in the first line wins over semicolons")
        << QByteArray("a;1,b\nc;2,d") << Rows{{"a;1", "b"}, {"c;2", "d"}};
    QTest::newRow("no delimiter: one column") << QByteArray("abc\ndef") << Rows{{"abc"}, {"def"}};
    // Inside quotes a delimiter or a line break is part of the field, and a doubled quote stands
    // for one.
    QTest::newRow("quoted fields") << QByteArray("a,\"b,c\",\"say \"\"hi\"\"\"\nx,\"two\nlines\",z")
                                   << Rows{{"a", "b,c", "say \"hi\""}, {"x", "two\nlines", "z"}};
    QTest::newRow("a quote inside a field is text") << QByteArray("5\" disk\tb") << Rows{{"5\" disk", "b"}};
    // Empty fields at the end do not widen the table: the first line has three fields but the
    // result has two columns. The blank line is kept as a row, and "c" is padded to the same
    // width.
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
    // Without a mark the reader has to tell GB2312 from UTF-8 by the bytes themselves. The
    // full-width comma in the second line is no delimiter.
    QTest::newRow("GB2312") << encoded("GB2312", QString::fromUtf8("加热\t1\n行，列\t2"))
                            << Rows{{QString::fromUtf8("加热"), "1"}, {QString::fromUtf8("行，列"), "2"}};
    // Empty input is a valid table with no rows, not an error.
    QTest::newRow("empty file") << QByteArray() << Rows{};
}

void TestWorkbook::textTables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);

    QTemporaryDir dir;
    // The same .xls name is used for each row, so the extension gives no hint that the content is
    // text.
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
    // The headers come back as the first row, since the text file does not mark them apart from
    // the data.
    QCOMPARE(result.rows, Rows{table.headers} + table.rows);
}

// Builds each kind of broken file from good fixtures. All patches are made before the first row is
// added, and a failed QVERIFY leaves the function at once, so no row runs on an unpatched copy.
void TestWorkbook::unreadableFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray xlsx = fileBytes(fixture("openpyxl_history.xlsx"));
    const QByteArray xls = fileBytes(fixture("libreoffice.xls"));
    QByteArray random(4096, '\0');
    quint32 seed = 12345;
    // A linear congruential generator with a fixed seed gives the same bytes on each run. Unsigned
    // overflow wraps by definition, and the shift avoids the low bits, which repeat quickly.
    for (char& byte : random) {
        seed = seed * 1103515245u + 12345u;
        byte = char(seed >> 16);
    }
    QByteArray damaged = xlsx;
    // Flip bytes in the compressed data of the worksheet, just after the name in its local header.
    const int sheetData = xlsx.indexOf("xl/worksheets/sheet1.xml") + 24;
    // A name that is not found gives -1 + 24 = 23, which fails here before the loop writes to a
    // wrong place.
    QVERIFY(sheetData > 24);
    for (int i = sheetData + 10; i < sheetData + 40; ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);

    // The first directory entry states a name of 65535 bytes in its 64-byte field: freexl would read
    // that far past its buffer (caught by the ASan run).
    QByteArray longName = xls;
    // The header stores the first directory sector at 0x30 and the sector size as a power of two
    // at 0x1E. Sector n starts at (n + 1) << shift because the header takes up the first one: with
    // shift 9, sector 2 starts at 1536.
    const int directory = int((qFromLittleEndian<quint32>(xls.constData() + 0x30) + 1)
                              << qFromLittleEndian<quint16>(xls.constData() + 0x1E));
    QVERIFY(directory + 0x42 <= xls.size());
    longName[directory + 0x40] = '\xFF';
    longName[directory + 0x41] = '\xFF';

    // The number format record "yyyy\-mm\-dd\ h..." claims 65535 two-byte characters in its 27 bytes:
    // freexl would copy that many (caught by the ASan run).
    QByteArray longFormat = xls;
    const int format = xls.indexOf(QByteArray::fromHex("1e041b00a500"));
    // indexOf gives -1 when the fixture no longer holds this record, and the patch would then
    // overwrite bytes near the start.
    QVERIFY(format > 0);
    longFormat[format + 6] = '\xFF';
    longFormat[format + 7] = '\xFF';
    longFormat[format + 8] = '\x01';

    // The first sheet's window record retyped as a second DIMENSIONS record: freexl sized its cell table
    // twice and crashed.
    QByteArray twoDimensions = xls;
    const int window = xls.indexOf(QByteArray::fromHex("3e021200b606"));
    QVERIFY(window > 0);
    // Only the two type bytes change. The record keeps its length, so the records after it still
    // line up.
    twoDimensions[window] = '\x00';
    twoDimensions[window + 1] = '\x02';

    QTest::newRow("random bytes") << "random.xls" << random;
    // Half the file keeps the zip signature but loses the central directory at its end, so it is
    // still handled as xlsx.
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
    // Listing a missing directory gives an empty list, and the loop would then quietly add no rows
    // at all.
    QVERIFY(kept.contains("root-entry-larger-than-file"));
    const QByteArray signature = QByteArray::fromHex("D0CF11E0A1B11AE1"); // put in front by the target
    for (const QString& seed : kept) {
        QByteArray bytes = fileBytes(seeds.filePath(seed));
        if (!bytes.startsWith(signature))
            bytes.prepend(signature);
        // unreadableFiles() looks for the "kept xls" prefix to demand a stricter message, so the
        // two texts have to change together.
        QTest::newRow(qPrintable("kept xls: " + seed)) << seed + ".xls" << bytes;
    }
    QTest::newRow("text with control characters") << "table.xls" << QByteArray("a\tb\x01\x02\n");
    // About 100 KB of text asks for 301 rows of 100001 columns, some 30 million fields once
    // padded. The final "x" keeps the tabs from being dropped as empty fields at the end.
    QTest::newRow("used range too large to hold")
        << "far.txt" << QByteArray("a\tb") + QByteArray(300, '\n') + QByteArray(100000, '\t') + "x";
}

void TestWorkbook::filesThatCannotBeOpened()
{
    QTemporaryDir dir;
    // The second path is the directory itself, which exists but cannot be read as a file.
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
    // The kept seeds have to fail with this exact message. For the other rows any error that names
    // the path will do.
    if (QByteArray(QTest::currentDataTag()).startsWith("kept xls"))
        QVERIFY2(result.error.contains("is damaged or incomplete: the file is severely damaged"), qPrintable(result.error));

    const WorkbookReadResult fromMemory = readWorkbookData(bytes);
    QVERIFY(!fromMemory.ok());
    QVERIFY(fromMemory.rows.isEmpty());
}

// No GUI application is created, so the test runs without a display. The moc include below is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestWorkbook)
#include "tst_workbook.moc"
