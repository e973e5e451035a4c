// The threshold table tool's conversion: sheet rows to table bytes, file text and file name, and the
// file read back by the parameter-table loader.

#include <QtTest>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <numeric>

#include "core/platform/workbook/workbook.h"
#include "core/protocol/crc16.h"
#include "core/protocol/frame.h"
#include "core/update/parametertable.h"
#include "core/update/tabletool.h"
#include "core/update/updatetexts.h"
#include "support/windowtest.h"

namespace {

// The macro has to expand to a string literal, because the compiler joins it with the folder text;
// only the name is added at run time. Names are taken as Latin-1, so fixture files need plain
// names.
QString fixture(const char* name)
{
    return QStringLiteral(VEYRA_SOURCE_DIR "/tests/fixtures/") + QLatin1String(name);
}

// A row whose columns D, F, H, J, L and N hold `values`; the columns between hold labels.
QStringList tableRow(const QStringList& values)
{
    QStringList row{QStringLiteral("label"), QStringLiteral("name"), QStringLiteral("unit")};
    for (int i = 0; i < values.size(); ++i) {
        row << values.at(i);
        if (i + 1 < values.size())
            row << QStringLiteral("note");
    }
    return row;
}

// A complete sheet: 89 rows of values, version 2.5 and a verbatim "0BAD" in the last of them, and a
// closing row that is never converted.
QList<QStringList> completeSheet()
{
    QList<QStringList> rows;
    for (int r = 0; r < 89; ++r) {
        QStringList values;
        for (int c = 0; c < 6; ++c)
            values << QString::number(r * 6 + c);
        rows << tableRow(values);
    }
    // Index 88 is the 89th row, the last one converted. Its columns D and F give the version, here
    // 2 and 5, and its column N is taken as hex text instead of a decimal number.
    rows[88] = tableRow({"2", "5", "7", "8", "9", "0BAD"});
    rows << QStringList{QStringLiteral("end")};
    return rows;
}

// CRC text as the loader compares it: low byte first, upper case; computed here on its own.
QString crcLowFirst(const QByteArray& bytes)
{
    const quint16 crc = Crc16::calculate(bytes);
    return QStringLiteral("%1%2")
        .arg(crc & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(crc >> 8, 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

class TestTableTool : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it
    // fills the rows for the slot of the same name, which then runs once per row.
    void valueTexts_data();
    void valueTexts();
    void workingText_data();
    void workingText();
    void refusedSheets_data();
    void refusedSheets();
    void fileNames_data();
    void fileNames();
    void wholeTable();
    void openpyxlRoundTrip();
    void writing_data();
    void writing();
};

// Each text is four lower-case hex digits and a blank, since the working text is these pieces
// strung together. Text that is no number and an empty cell both count as 0 and are not errors.
void TestTableTool::valueTexts_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("1") << "1" << "0001 ";
    // Negative numbers are stored as 16-bit two's complement: -1 is 0x10000 - 1, or ffff. The same
    // word comes from 65535 below, so the table bytes alone cannot tell the two apart.
    QTest::newRow("-1") << "-1" << "ffff ";
    QTest::newRow("255") << "255" << "00ff ";
    QTest::newRow("0") << "0" << "0000 ";
    QTest::newRow("abc") << "abc" << "0000 ";
    QTest::newRow("16") << "16" << "0010 ";
    QTest::newRow("empty cell") << "" << "0000 ";
    // The two ends of the accepted range, which joins the signed and the unsigned 16-bit ranges.
    // One step further on either side, -32769 or 65536, is refused in refusedSheets.
    QTest::newRow("lowest") << "-32768" << "8000 ";
    QTest::newRow("highest") << "65535" << "ffff ";
    // Leading zeros do not switch to octal: 123 is 7 * 16 + 11, or 007b.
    QTest::newRow("leading zeros") << "00123" << "007b ";
    // A zero fraction still counts as a whole number, while 12.5 is refused in refusedSheets.
    QTest::newRow("whole number written with decimals") << "3.0" << "0003 ";
    // clang-format on
}

void TestTableTool::valueTexts()
{
    QFETCH(QString, cell);
    QFETCH(QString, text);
    const TableTool::CellValue value = TableTool::readCell(cell);
    // The reading is checked before the word, so that "abc" and the empty cell must count as
    // ordinary values of 0 and not as some other kind of reading that happens to carry a zero
    // word.
    QCOMPARE(value.reading, TableTool::CellValue::Value);
    QCOMPARE(TableTool::valueText(value.word), text);
}

void TestTableTool::workingText_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QString>("text");

    // The value 999999 in column D is beyond 16 bits, so converting this row by mistake would give
    // an error or extra text instead of passing unnoticed.
    const QStringList closing{QStringLiteral("end"), QString(), QString(), QStringLiteral("999999")};
    QTest::newRow("one converted row, column N verbatim")
        << QList<QStringList>{tableRow({"10", "20", "30", "40", "50", "A1B2"}), closing}
        << "000a 0014 001e 0028 0032 A1B2 ";
    // Column N is a decimal value in every row but the last converted one.
    QTest::newRow("two converted rows")
        << QList<QStringList>{tableRow({"-2", "abc", "", "1", "2", "16"}),
                              tableRow({"3", "4", "5", "6", "7", "0016"}), closing}
        << "fffe 0000 0000 0001 0002 0010 0003 0004 0005 0006 0007 0016 ";
    // With the closing row alone there is nothing to convert, and the working text is a single
    // blank without an error. The full conversion in makeTableFile refuses such a sheet by its row
    // count.
    QTest::newRow("used range of one row") << QList<QStringList>{closing} << " ";
}

void TestTableTool::workingText()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(QString, text);
    const TableTool::WorkingText result = TableTool::workingText(rows);
    // The error is compared first so that a refused sheet reports its message and not just a
    // differing text.
    QCOMPARE(result.error, QString());
    QCOMPARE(result.text, text);
}

// Each row spoils one thing in an otherwise complete sheet and names the exact message expected.
// The column is a 0-based list index while the row is 1-based, so 5 and 7 mean cell H5, which the
// message gives as row 5, column H.
void TestTableTool::refusedSheets_data()
{
    QTest::addColumn<int>("row"); // 1-based; 0: no cell changed
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<int>("rowCount"); // rows kept from the complete sheet
    QTest::addColumn<QString>("batteryType");
    QTest::addColumn<QString>("error");

    // Splits a place such as "5 H" at the blank into row "5" and column "H" and puts both, with
    // the cell text, into the message in one call. Replacing all three at once keeps a cell text
    // from being searched for placeholders.
    const auto outOfRange = [](const char* where, const char* cell) {
        return UpdateTexts::TableToolOutOfRange.arg(QString::fromLatin1(where).section(' ', 0, 0),
                                                    QString::fromLatin1(where).section(' ', 1, 1),
                                                    QString::fromLatin1(cell));
    };
    QTest::newRow("65536") << 5 << 7 << "65536" << 90 << "KRA" << outOfRange("5 H", "65536");
    QTest::newRow("-32769") << 1 << 3 << "-32769" << 90 << "KRA" << outOfRange("1 D", "-32769");
    // Twenty digits do not fit a 64-bit integer, so a plain integer conversion fails here as it
    // does for "abc". The cell must still be reported as out of range and not turn into 0000.
    QTest::newRow("beyond 64 bits") << 2 << 13 << "99999999999999999999" << 90 << "KRA"
                                    << outOfRange("2 N", "99999999999999999999");
    QTest::newRow("fraction") << 7 << 11 << "12.5" << 90 << "KRA"
                              << UpdateTexts::TableToolNotWhole.arg("7", "L", "12.5");
    // The verbatim word must be exactly four ASCII hex digits. The cases are too short, too long,
    // a letter beyond F, empty, four characters with a leading blank, and full-width digits, which
    // Unicode counts as digits but which are not ASCII.
    for (const char* word : {"A1B", "A1B2C", "G123", "", " A1B", "４５６７"}) {
        QTest::newRow(qPrintable(QStringLiteral("last column N \"%1\"").arg(QString::fromUtf8(word))))
            << 89 << 13 << QString::fromUtf8(word) << 90 << "KRA"
            << UpdateTexts::TableToolLastWord.arg("89", QString::fromUtf8(word));
    }
    // 256 would fit a table word, but each version part has to fit one byte of the start frame, so
    // the limit in these two cells is 255.
    QTest::newRow("main version 256")
        << 89 << 3 << "256" << 90 << "KRA" << UpdateTexts::TableToolVersion.arg("89", "D", "256");
    QTest::newRow("sub version -1") << 89 << 5 << "-1" << 90 << "KRA"
                                    << UpdateTexts::TableToolVersion.arg("89", "F", "-1");
    // Elsewhere text counts as 0; in the version cells it is refused, so a sheet with a mistyped
    // version cannot pass as version 0.
    QTest::newRow("version not a number")
        << 89 << 5 << "beta" << 90 << "KRA" << UpdateTexts::TableToolVersion.arg("89", "F", "beta");
    // A path in the version cells never reaches the file name.
    QTest::newRow("version with a path")
        << 89 << 3 << "../../x" << 90 << "KRA" << UpdateTexts::TableToolVersion.arg("89", "D", "../../x");
    // A sheet needs exactly 90 rows, 89 to convert and the closing one. The counts cover an empty
    // sheet, very short ones and one row too few or too many; the message gives the found count,
    // then 90, then 89.
    for (const int count : {0, 1, 2, 89, 91}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 rows").arg(count)))
            << 0 << 0 << QString() << count << "KRA"
            << UpdateTexts::TableToolRowCount.arg(count).arg(90).arg(89);
    }
    QTest::newRow("unknown battery type")
        << 0 << 0 << QString() << 90 << "KRD" << UpdateTexts::TableToolUnknownType.arg("KRD");
}

void TestTableTool::refusedSheets()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, cell);
    QFETCH(int, rowCount);
    QFETCH(QString, batteryType);
    QFETCH(QString, error);

    QList<QStringList> rows = ::completeSheet();
    // Only the case of 91 rows needs padding; the cut that follows handles the smaller counts. The
    // size is settled before the cell is changed, so that the row index refers to the final sheet.
    while (rows.size() < rowCount)
        rows << rows.first();
    rows = rows.mid(0, rowCount);
    if (row > 0)
        rows[row - 1][column] = cell;

    const TableTool::TableFile file = TableTool::makeTableFile(rows, batteryType);
    QCOMPARE(file.error, error);
    // A refusal must leave neither a name nor content behind, so a caller has nothing it could
    // write by mistake.
    QVERIFY(!file.ok());
    QVERIFY(file.fileName.isEmpty());
    QVERIFY(file.content.isEmpty());
}

// The number after TAB depends on the battery type: 0 for PNB and KRC, 1 for PNC and KRB, 2 for
// PNA and KRA. The version follows in decimal, so sub version 10 gives "2.10". The rows include
// both ends of the version range, 0.0 and 255.255.
void TestTableTool::fileNames_data()
{
    QTest::addColumn<QString>("batteryType");
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("sub");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("PNC 1.5") << "PNC"
                             << "1"
                             << "5"
                             << "PNC-TAB-1-1.5.bin";
    QTest::newRow("PNB") << "PNB"
                         << "0"
                         << "0"
                         << "PNB-TAB-0-0.0.bin";
    QTest::newRow("PNA") << "PNA"
                         << "1"
                         << "7"
                         << "PNA-TAB-2-1.7.bin";
    QTest::newRow("KRB") << "KRB"
                         << "2"
                         << "10"
                         << "KRB-TAB-1-2.10.bin";
    QTest::newRow("KRC") << "KRC"
                         << "2"
                         << "4"
                         << "KRC-TAB-0-2.4.bin";
    QTest::newRow("KRA") << "KRA"
                         << "255"
                         << "255"
                         << "KRA-TAB-2-255.255.bin";
    // The name says what the start frame announces: "05" is sub version 5, not ".05".
    QTest::newRow("version texts with zeros") << "KRA"
                                              << "01"
                                              << "05"
                                              << "KRA-TAB-2-1.5.bin";
}

void TestTableTool::fileNames()
{
    QFETCH(QString, batteryType);
    QFETCH(QString, main);
    QFETCH(QString, sub);
    QFETCH(QString, fileName);

    QList<QStringList> rows = ::completeSheet();
    // The version is read from the last converted row, at index 88: column D is the main version
    // and column F the sub version.
    rows[88][3] = main;
    rows[88][5] = sub;
    const TableTool::TableFile file = TableTool::makeTableFile(rows, batteryType);
    QCOMPARE(file.error, QString());
    QCOMPARE(file.fileName, fileName);

    // The loader finds it for its battery type, and its start frame carries the same version.
    const ParameterTable::TableName name = ParameterTable::parseTableName(file.fileName);
    QVERIFY(name.valid);
    QCOMPARE(name.batteryType, batteryType);
    const QByteArray frame = ParameterTable::startFrame(batteryType, file.table);
    // Bytes 9 and 10 of the start frame are the main and the sub version, one byte each. Version
    // 2.10 gives "02 0A", and the text "05" gives 05 because toInt reads it as decimal 5.
    QCOMPARE(toHexText(frame.mid(9, 2)), QStringLiteral("%1 %2")
                                             .arg(main.toInt(), 2, 16, QLatin1Char('0'))
                                             .arg(sub.toInt(), 2, 16, QLatin1Char('0'))
                                             .toUpper());
}

void TestTableTool::wholeTable()
{
    const TableTool::TableFile file = TableTool::makeTableFile(::completeSheet(), QStringLiteral("PNC"));
    QCOMPARE(file.error, QString());
    // 89 rows of 6 values are 534 words of two bytes each, or 1068 bytes.
    QCOMPARE(file.table.size(), 1068);
    QCOMPARE(file.fileName, QStringLiteral("PNC-TAB-1-2.5.bin"));

    // Value i of the table is i, but for the last converted row: version 2.5, 7, 8, 9 and 0BAD.
    QVector<int> values(534);
    std::iota(values.begin(), values.end(), 0);
    // These six replace the values 528 to 533, the last row of the sheet. The verbatim text 0BAD
    // becomes the word 0x0BAD in the table, like a converted number.
    const int lastRow[] = {2, 5, 7, 8, 9, 0x0BAD};
    std::copy(std::begin(lastRow), std::end(lastRow), values.end() - 6);
    QByteArray expected;
    for (const int value : values)
        expected.append(char(value >> 8)).append(char(value & 0xFF));
    QCOMPARE(file.table, expected);

    // The file text: 534 value texts with their blanks, the verbatim last one, then the CRC text.
    const QString text = QString::fromLatin1(QByteArray::fromBase64(file.content));
    // Converted words are lower case, the verbatim word keeps the case of its cell, and the CRC is
    // upper case without a blank after it. The pattern is anchored at both ends, so extra text
    // fails too.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^([0-9a-f]{4} ){533}0BAD [0-9A-F]{4}$")).match(text).hasMatch(),
        qPrintable(text.right(40)));
    // The CRC covers the table bytes, not the hex text that represents them.
    QCOMPARE(text.right(4), crcLowFirst(expected));
    QCOMPARE(file.content, file.content.trimmed()); // no line breaks

    // The file goes through the loader's own decoder, which must return the same bytes and CRC
    // text, so that writer and reader agree on the format.
    const ParameterTable::Content loaded = ParameterTable::decodeFile(file.content);
    QCOMPARE(loaded.data, expected);
    QCOMPARE(loaded.crc, crcLowFirst(expected));
}

// A sheet written by openpyxl, read by the workbook layer, converted, written and read back by the
// loader: the bytes the generator meant, the version of the last row, picked over the running 2.4.
void TestTableTool::openpyxlRoundTrip()
{
    const WorkbookReadResult sheet = readWorkbook(fixture("openpyxl_threshold_table.xlsx"));
    // A failed check leaves the test function, so the rows are used only when the workbook was
    // read without an error.
    QVERIFY2(sheet.ok(), qPrintable(sheet.error));
    QCOMPARE(sheet.rows.size(), 90);
    // The expected bytes come from a separate hex fixture and not from the converter, so an error
    // in the conversion cannot hide in the expectation.
    const QByteArray expected = QByteArray::fromHex(readFile(fixture("openpyxl_threshold_table.hex")));
    QCOMPARE(expected.size(), 1068);

    const TableTool::TableFile file = TableTool::makeTableFile(sheet.rows, QStringLiteral("KRB"));
    QCOMPARE(file.error, QString());
    QCOMPARE(file.fileName, QStringLiteral("KRB-TAB-1-2.5.bin"));
    QCOMPARE(file.table, expected);

    // The text as the loader expects it, built here from the expected bytes.
    QString text;
    // The loop stops one word early: at i = 1066 the sum is 1068 and no longer below the size. The
    // last word is added by hand because toHex would write "a1b2", while the file keeps the upper
    // case of the cell.
    for (int i = 0; i + 2 < expected.size(); i += 2)
        text += QString::fromLatin1(expected.mid(i, 2).toHex()) + QLatin1Char(' ');
    text += QStringLiteral("A1B2 ") + crcLowFirst(expected);
    QCOMPARE(QString::fromLatin1(QByteArray::fromBase64(file.content)), text);

    QTemporaryDir dir;
    QCOMPARE(TableTool::writeTableFile(dir.path(), file.fileName, file.content), QString());
    const QStringList names = QDir(dir.path()).entryList(QDir::Files);
    // Exactly one file may be in the folder, so a temporary file left behind by the writer fails
    // here.
    QCOMPARE(names, QStringList{file.fileName});
    // The running version is 2.4 and the single candidate is 2.5, so the choice must be index 0 of
    // the list.
    const ParameterTable::Choice choice = ParameterTable::chooseTable(names, QStringLiteral("KRB"), {2, 4});
    QCOMPARE(choice.index, 0);
    QCOMPARE(ParameterTable::versionText(choice.highest), QStringLiteral("V2.5"));

    const ParameterTable::Content loaded = ParameterTable::decodeFile(readFile(dir.filePath(file.fileName)));
    QCOMPARE(loaded.data, expected);
    QCOMPARE(loaded.crc, crcLowFirst(expected));
    QCOMPARE(ParameterTable::startFrame(QStringLiteral("KRB"), loaded.data),
             Frame::withCrc(toFrame(QStringLiteral("01 10 04 00 00 05 0A 0001 02 05 81 00 042C 0000"))));
}

void TestTableTool::writing_data()
{
    QTest::addColumn<QString>("folder");  // under a temporary folder
    QTest::addColumn<QString>("blocker"); // put there first: a folder when it ends in "/", else a file
    QTest::addColumn<bool>("written");
    QTest::newRow("folder exists") << "Data"
                                   << "Data/" << true;
    // Both levels are missing here, so the writer has to create the whole path and not just the
    // last folder.
    QTest::newRow("folder missing") << "work/Data" << QString() << true;
    QTest::newRow("old file replaced") << "Data"
                                       << "Data/KRA-TAB-2-1.5.bin" << true;
    // A plain file occupies the folder's name, so the folder can neither be created nor used, and
    // the write has to fail with a message.
    QTest::newRow("folder is a file") << "Data"
                                      << "Data" << false;
}

void TestTableTool::writing()
{
    QFETCH(QString, folder);
    QFETCH(QString, blocker);
    QFETCH(bool, written);

    QTemporaryDir dir;
    const QString folderPath = dir.filePath(folder);
    if (blocker.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir(dir.path()).mkpath(blocker));
    } else if (!blocker.isEmpty()) {
        // The parent folder has to exist before the file can be opened. For "Data" that is the
        // temporary folder itself, and mkpath accepts a folder that is already there.
        QDir(dir.path()).mkpath(QFileInfo(dir.filePath(blocker)).path());
        // The file object lives only in this block, so it is flushed and closed before the writer
        // runs and no open handle gets in the way of replacing the file.
        QFile file(dir.filePath(blocker));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The old content is far longer than the new one, so a writer that overwrote the start
        // without cutting off the rest would leave a tail of x and fail the comparison below.
        file.write(QByteArray(5000, 'x'));
    }
    const QString name = QStringLiteral("KRA-TAB-2-1.5.bin");
    const QString path = QDir(folderPath).filePath(name);
    const QString error = TableTool::writeTableFile(folderPath, name, QByteArrayLiteral("MDAwMSA="));
    if (written) {
        QCOMPARE(error, QString());
        QCOMPARE(readFile(path), QByteArrayLiteral("MDAwMSA="));
        // The folder holds the target and no other file, so neither a temporary nor a backup file
        // may remain after a successful write.
        QCOMPARE(QDir(folderPath).entryList(QDir::Files), QStringList{name});
    } else {
        // The message is built with an empty reason to get its fixed beginning. The real one must
        // start the same way and be longer, which checks that a reason follows without tying the
        // test to wording that differs between systems.
        const QString prefix =
            UpdateTexts::TableToolWriteFailed.arg(QDir::toNativeSeparators(path), QString());
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        QVERIFY2(error.size() > prefix.size(), "the reason is missing");
        // The file that blocked the folder must still be there: a failed write may not remove it
        // to make room.
        QVERIFY(QFileInfo(folderPath).isFile());
    }
}

// The main function made here uses QCoreApplication, so the tests run without a display. The moc
// output is included below it because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TestTableTool)
#include "tst_tabletool.moc"
