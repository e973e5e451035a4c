// History records decoded into table rows and event rows, the rows written to the History tab and
// the events table by its view, and tables exported to tab-separated GB2312 files.

#include <QtTest>

#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTextCodec>

#include <memory>

#include "core/history/records.h"
#include "core/history/tablecolumns.h"
#include "core/history/tableexport.h"
#include "gui/mainwindow.h"
#include "gui/support/desktop.h"
#include "gui/support/exporttable.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"
#include "gui/views/historyview.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"

Q_DECLARE_METATYPE(HistoryRow)

namespace {

// A record from its code, date bytes and event data (padded with zeros to 30 bytes).
QByteArray record(const char* codeAndDateHex, const QByteArray& data = QByteArray())
{
    QByteArray bytes = QByteArray::fromHex(codeAndDateHex) + data;
    bytes.append(QByteArray(HistoryRecord::Size - bytes.size(), '\0'));
    return bytes;
}

// Event data whose bytes 9..14 of the record (data bytes 2..7) are `words`.
QByteArray eventData(const char* wordsHex)
{
    return QByteArray::fromHex("0000") + QByteArray::fromHex(wordsHex);
}

QByteArray gb2312(const QString& text)
{
    return QTextCodec::codecForName("GB2312")->fromUnicode(text);
}

// The History page of a window: its source list, events table and result tables, and its view.
struct HistoryWidgets
{
    WorkingFolder folder{1};
    MainWindow window;
    QComboBox& sources = *window.findChild<QComboBox*>("comboBox_ReadHistoryInfo");
    QTableWidget& events = *window.findChild<QTableWidget*>("tableWidget_Events");
    QList<QTableWidget*> tables;
    HistoryView* history = MainWindowProbe(&window).historyView();

    HistoryWidgets()
    {
        // The overview fills the source list after a Refresh; here the fixture does.
        sources.clear();
        sources.addItems({"BMU", "BMS1", "BMS2"});
        tables.append(window.findChild<QTableWidget*>("tableWidget_HistoryInfo_BMU"));
        for (int i = 1; i < 3; ++i)
            tables.append(
                window.findChild<QTableWidget*>(QStringLiteral("tableWidget_HistoryInfo_BMS_%1").arg(i)));
    }

    QStringList eventRow(int row) const
    {
        QStringList texts;
        for (int column = 0; column < 3; ++column)
            texts << (events.item(row, column) ? events.item(row, column)->text() : QString());
        return texts;
    }
};

// A block of 20 BMS records, each an event record whose level-2 word is `bits`, dated day `day`.
QByteArray eventBlock(int day, quint16 bits)
{
    QByteArray block;
    for (int i = 0; i < HistoryRecord::PerBlock; ++i) {
        QByteArray data = QByteArray::fromHex("0000");
        data.append(char(bits & 0xFF));
        data.append(char(bits >> 8));
        QByteArray r = record("02170101000000", data);
        r[3] = char(day);
        r[5] = char(i);
        block += r;
    }
    return block;
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordRows_data();
    void recordRows();
    void bmsEventRows_data();
    void bmsEventRows();
    void blockOfTwentyRecords();

    void rowsGoToTheCurrentSourcePage();
    void eventRowsOfOneReadAllStay();
    void emptyResultSaysSo();

    void exportBytes_data();
    void exportBytes();
    void exportToUnwritableDevice();
    void exportTableWidgetToFile();
    void exportFromRowsMatchesTheTable_data();
    void exportFromRowsMatchesTheTable();
    void exportFailureWarnsAndClaimsNothing();

    void safeFileNamePart_data();
    void safeFileNamePart();
    void defaultNames();
    void exportButtonsProposeNamesOnTheDesktop();

private:
    QTemporaryDir m_dir;
};

void TestHistory::init()
{
    MessageBox::setAutoAnswer(QMessageBox::No);
    Desktop::setRecording(true);
}

void TestHistory::cleanup()
{
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
    Desktop::setRecording(false);
}

// ---------------------------------------------------------------- record decoding

void TestHistory::recordRows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("bms");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("description");

    const QString hv = "P03KA512311H0004217";
    QTest::newRow("BMU power on, last second of 2020")
        << record("00140C1F173B3B") << false << hv << "2020-12-31 23:59:59"
        << "00"
        << "Power ON";
    QTest::newRow("BMU date bytes are plain numbers")
        << record("0114071F090500") << false << hv << "2020-07-31 09:05:00"
        << "01"
        << "Power OFF";
    QTest::newRow("three-digit date byte is not cut")
        << record("04FF7B0A000000") << false << hv << "20255-123-10 00:00:00"
        << "04"
        << "Start Charging";
    QTest::newRow("BMU 0x20 is decimal 32")
        << record("20170301000000") << false << hv << "2023-03-01 00:00:00"
        << "32"
        << "System status changed";
    QTest::newRow("BMU 39") << record("27170301000000") << false << hv << "2023-03-01 00:00:00"
                            << "39"
                            << "BCU Hardware failt";
    QTest::newRow("BMU 120") << record("78170301000000") << false << hv << "2023-03-01 00:00:00"
                             << "120"
                             << "Parameters table updating done";
    QTest::newRow("BMU 3 undefined") << record("03170301000000") << false << hv << "2023-03-01 00:00:00"
                                     << "3"
                                     << "No Defined";
    QTest::newRow("BMU 255 undefined") << record("FF170301000000") << false << hv << "2023-03-01 00:00:00"
                                       << "255"
                                       << "No Defined";
    QTest::newRow("BMU code 2 on P03, event appears")
        << record("02170301000000", QByteArray::fromHex("01")) << false << hv << "2023-03-01 00:00:00"
        << "02"
        << "Events appear";
    QTest::newRow("BMU code 2 on P03, event disappears")
        << record("02170301000000", QByteArray::fromHex("0005")) << false << hv << "2023-03-01 00:00:00"
        << "02"
        << "Events disappear";
    QTest::newRow("BMU code 2 on P02")
        << record("02170301000000", QByteArray::fromHex("01")) << false << "P02PB482305S0002764"
        << "2023-03-01 00:00:00"
        << "02"
        << "Events record";
    QTest::newRow("BMU code 2, p03 in lower case is not high voltage")
        << record("02170301000000", QByteArray::fromHex("01")) << false << "p03KA"
        << "2023-03-01 00:00:00"
        << "02"
        << "Events record";
    QTest::newRow("BMU code 2, no serial yet")
        << record("02170301000000") << false << QString() << "2023-03-01 00:00:00"
        << "02"
        << "Events record";
    QTest::newRow("BMS 3 is defined") << record("03170301000000") << true << hv << "2023-03-01 00:00:00"
                                      << "03"
                                      << "Timing Record";
    QTest::newRow("BMS 9 keeps its code text")
        << record("09170301000000") << true << hv << "2023-03-01 00:00:00"
        << "09"
        << "SOC calibration fine";
    QTest::newRow("BMS 10 is decimal") << record("0A170301000000") << true << hv << "2023-03-01 00:00:00"
                                       << "10"
                                       << "SOC calibration Stop";
    QTest::newRow("BMS 21") << record("15170301000000") << true << hv << "2023-03-01 00:00:00"
                            << "21"
                            << "Cells voltage / temperature fault";
    QTest::newRow("BMS 110") << record("6E170301000000") << true << hv << "2023-03-01 00:00:00"
                             << "110"
                             << "SOC/SOH Calibration";
    QTest::newRow("BMS code 2") << record("02170301000000", eventData("050000800000")) << true << hv
                                << "2023-03-01 00:00:00"
                                << "02"
                                << "Events record";
    QTest::newRow("BMS 22 undefined") << record("16170301000000") << true << hv << "2023-03-01 00:00:00"
                                      << "22"
                                      << "Not defined";
    QTest::newRow("BMS 200 undefined") << record("C8170301000000") << true << hv << "2023-03-01 00:00:00"
                                       << "200"
                                       << "Not defined";
    QTest::newRow("BMS 32 is a BMU code only")
        << record("20170301000000") << true << hv << "2023-03-01 00:00:00"
        << "32"
        << "Not defined";
}

void TestHistory::recordRows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, bms);
    QFETCH(QString, serial);
    QFETCH(QString, dateTime);
    QFETCH(QString, code);
    QFETCH(QString, description);

    const HistoryRow row = bms ? decodeBmsRecord(bytes) : decodeBmuRecord(bytes, isHighVoltageSerial(serial));
    QCOMPARE(row.dateTime, dateTime);
    QCOMPARE(row.code, code);
    QCOMPARE(row.description, description);
    // Log Data: the 23 event-data bytes, two lower-case digits and a blank each.
    QString logData;
    for (int i = HistoryRecord::DataOffset; i < HistoryRecord::Size; ++i)
        logData += QString::asprintf("%02x ", quint8(bytes.at(i)));
    QCOMPARE(row.logData, logData);
    QCOMPARE(row.logData.size(), 69);
}

void TestHistory::bmsEventRows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows"); // level and details, two texts per row

    const QByteArray when = "140C1F173B3B";
    QTest::newRow("level 2 and level 3")
        << record("02" + when, eventData("050000800000"))
        << QStringList{"Warning Level2", "Battery Over Voltage;Cells OverVoltage;", "Warning Level3",
                       "AirSwitch Abnormal;"};
    QTest::newRow("all zero") << record("02" + when, eventData("000000000000")) << QStringList{};
    QTest::newRow("words are little-endian")
        << record("02" + when, eventData("000100000000"))
        << QStringList{"Warning Level2", "DisCharging Low Temperature(Cells);"};
    QTest::newRow("fault word only") << record("02" + when, eventData("000000000180"))
                                     << QStringList{
                                            "Alarm",
                                            "Cells Voltage Sensor Failure;Functional Safety Failure;"};
    QTest::newRow("all three, in order")
        << record("02" + when, eventData("FFFF00100040"))
        << QStringList{"Warning Level2",
                       "Battery Over Voltage;Battery Under Voltage;Cells OverVoltage;Cells UnderVoltage;"
                       "Cells Imbalance;Charging High Temperature(Cells);Charging Low Temperature(Cells);"
                       "DisCharging High Temperature(Cells);DisCharging Low Temperature(Cells);"
                       "Charging OverCurrent(Cells);DisCharging OverCurrent(Cells);"
                       "Charging OverCurrent(Hardware);Short Circuit;Inversly Connection;Tamper Abnormal;"
                       "AirSwitch Abnormal;",
                       "Warning Level3",
                       "Short Circuit;",
                       "Alarm",
                       "PCB Temperature Sensor Failure;"};
    QTest::newRow("fault bits 1 to 13")
        << record("02" + when, eventData("00000000FE3F"))
        << QStringList{"Alarm", "Temperature Sensor Failure;BIC Communication Failure;"
                                "Pack Voltage Sensor Failure;Current Sensor Failure;Charging Mos Failure;"
                                "DisCharging Mos Failure;PreCharging Mos Failure;Main Relay Failure;"
                                "PreCharging Failed;Heating Device Failure;Radiator Failure;"
                                "BIC Balance Failure;Cells Failure;"};
    QTest::newRow("level-1 word is not an event row")
        << record("02" + when, QByteArray::fromHex("FFFF")) << QStringList{};
    QTest::newRow("bits in a record of another code")
        << record("03" + when, eventData("050000800000")) << QStringList{};
}

void TestHistory::bmsEventRows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    const QList<EventRow> events = ::bmsEventRows(bytes);
    QStringList texts;
    for (const EventRow& event : events) {
        QCOMPARE(event.dateTime, QStringLiteral("2020-12-31 23:59:59"));
        texts << event.level << event.details;
    }
    QCOMPARE(texts, rows);
}

void TestHistory::blockOfTwentyRecords()
{
    QByteArray block;
    for (int k = 0; k < HistoryRecord::PerBlock; ++k) {
        QByteArray r = record("0017030100000000");
        r[0] = char(k % 8);
        r[6] = char(k);
        r[29] = char(0xA0 + k);
        block += r;
    }
    QCOMPARE(block.size(), HistoryRecord::BlockSize);
    const QList<HistoryRow> rows = decodeBmsBlock(block);
    QCOMPARE(rows.size(), 20);
    for (int k = 0; k < rows.size(); ++k) {
        QCOMPARE(rows[k].dateTime, QStringLiteral("2023-03-01 00:00:%1").arg(k, 2, 10, QChar('0')));
        QCOMPARE(rows[k].code, QStringLiteral("0%1").arg(k % 8));
        QVERIFY(rows[k].logData.endsWith(QStringLiteral("%1 ").arg(0xA0 + k, 2, 16)));
    }
}

// ---------------------------------------------------------------- row writer

void TestHistory::rowsGoToTheCurrentSourcePage()
{
    HistoryWidgets w;
    QByteArray block;
    for (int k = 0; k < 20; ++k)
        block += record("02170301000000", QByteArray(1, char(k % 2)));

    w.sources.setCurrentIndex(0);
    w.history->addRecords(decodeHistoryBlock(block, 0, isHighVoltageSerial("P03KA512311H0004217")));
    w.history->showDecodedRows();
    QCOMPARE(w.tables[0]->rowCount(), 20);
    QCOMPARE(w.tables[0]->item(0, 2)->text(), QStringLiteral("Events disappear"));
    QCOMPARE(w.tables[0]->item(1, 2)->text(), QStringLiteral("Events appear"));
    QVERIFY(w.history->eventRows().isEmpty());

    // A second block of the same source appends; another source gets its own page.
    w.history->clearDecodedRows();
    w.history->addRecords(decodeHistoryBlock(block, 0, isHighVoltageSerial("P02PB482305S0002764")));
    w.history->showDecodedRows();
    QCOMPARE(w.tables[0]->rowCount(), 40);
    QCOMPARE(w.tables[0]->item(21, 2)->text(), QStringLiteral("Events record"));
    QCOMPARE(w.tables[0]->item(39, 3)->text(), QStringLiteral("01 ") + QStringLiteral("00 ").repeated(22));

    w.history->clearDecodedRows();
    w.sources.setCurrentIndex(2);
    w.history->addRecords(decodeHistoryBlock(block, 1, false));
    w.history->showDecodedRows();
    QCOMPARE(w.tables[2]->rowCount(), 20);
    QCOMPARE(w.tables[1]->rowCount(), 0);
    QCOMPARE(w.tables[0]->rowCount(), 40);
    QCOMPARE(w.tables[2]->item(0, 2)->text(), QStringLiteral("Events record"));
    QVERIFY(MessageBox::shownTexts().isEmpty());
}

void TestHistory::eventRowsOfOneReadAllStay()
{
    HistoryWidgets w;
    w.sources.setCurrentIndex(1);
    w.history->startEventRows();
    // Eight blocks of 20 event records with two words each: 320 event rows, more than the 250 rows
    // the table starts with.
    for (int b = 0; b < 8; ++b) {
        w.history->clearDecodedRows();
        QByteArray block = eventBlock(b + 1, 0x0001);
        for (int k = 0; k < 20; ++k)
            block[k * 30 + 12] = 0x10; // level-3 word, bit 12: Short Circuit
        w.history->addRecords(decodeHistoryBlock(block, 1, false));
        w.history->showDecodedRows();
    }
    QCOMPARE(w.tables[1]->rowCount(), 160);
    QCOMPARE(w.events.rowCount(), 320);
    QCOMPARE(w.eventRow(0), (QStringList{"2023-01-01 00:00:00", "Warning Level2", "Battery Over Voltage;"}));
    QCOMPARE(w.eventRow(1), (QStringList{"2023-01-01 00:00:00", "Warning Level3", "Short Circuit;"}));
    QCOMPARE(w.eventRow(40), (QStringList{"2023-01-02 00:00:00", "Warning Level2", "Battery Over Voltage;"}));
    QCOMPARE(w.eventRow(319), (QStringList{"2023-01-08 00:19:00", "Warning Level3", "Short Circuit;"}));

    // The next Read writes from the top again.
    w.history->startEventRows();
    w.history->clearDecodedRows();
    w.history->addRecords(decodeHistoryBlock(eventBlock(20, 0x8000), 1, false));
    w.history->showDecodedRows();
    QCOMPARE(w.eventRow(0), (QStringList{"2023-01-20 00:00:00", "Warning Level2", "AirSwitch Abnormal;"}));
    QCOMPARE(w.eventRow(19), (QStringList{"2023-01-20 00:19:00", "Warning Level2", "AirSwitch Abnormal;"}));
    // Nothing of the earlier, longer Read is left below the new rows.
    QCOMPARE(w.eventRow(20), (QStringList{"", "", ""}));
    QCOMPARE(w.events.rowCount(), 250);
    QVERIFY(w.history->eventRows().isEmpty());
}

void TestHistory::emptyResultSaysSo()
{
    HistoryWidgets w;
    w.tables[0]->setRowCount(3);
    w.history->showDecodedRows();
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{"There is No Information!! "});
    QCOMPARE(w.tables[0]->rowCount(), 3);
}

// ---------------------------------------------------------------- export

void TestHistory::exportBytes_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("Chinese header, empty cells, no break after the last line")
        << QStringList{"日期", "Code", ""} << QList<QStringList>{{"a", "", "c"}, {"x"}}
        << QByteArray("\xC8\xD5\xC6\xDA\tCode\t\t\na\t\tc\t\nx\t\t\t");
    QTest::newRow("empty table: the header line alone")
        << QStringList{"Date&Time", "Code"} << QList<QStringList>{} << QByteArray("Date&Time\tCode\t");
    QTest::newRow("units and no-break spaces")
        << QStringList{"Cell_Max_T(℃)"} << QList<QStringList>{{"加\u00A01"}}
        << QByteArray("Cell_Max_T(\xA1\xE6)\t\n\xBC\xD3 1\t");
    QTest::newRow("Chinese between ASCII in one field, signs outside GB2312")
        << QStringList{"a加b", "€😀x"} << QList<QStringList>{}
        << QByteArray("a\xBC\xD3"
                      "b\t\x80?x\t");
    QTest::newRow("a longer row is cut to the columns")
        << QStringList{"A"} << QList<QStringList>{{"1", "2"}} << QByteArray("A\t\n1\t");
}

void TestHistory::exportBytes()
{
    QFETCH(QStringList, headers);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QByteArray, bytes);

    QByteArray written;
    QBuffer buffer(&written);
    TableExporter exporter;
    QVERIFY(exporter.write(&buffer, TableContent{headers, rows}));
    QCOMPARE(written, bytes);
    QCOMPARE(exporter.errorString(), QString());
    QCOMPARE(gb2312(TableExporter::text(TableContent{headers, rows})), bytes);
}

void TestHistory::exportToUnwritableDevice()
{
    QByteArray bytes("keep");
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    TableExporter exporter;
    QVERIFY(!exporter.write(&buffer, TableContent{{"A"}, {}}));
    QVERIFY(!exporter.errorString().isEmpty());
    QCOMPARE(bytes, QByteArray("keep"));
}

void TestHistory::exportTableWidgetToFile()
{
    QTableWidget table(2, 3);
    table.setHorizontalHeaderLabels({"Date&Time", "说明"});
    table.setItem(0, 0, new QTableWidgetItem("2020-12-31 23:59:59"));
    table.setItem(0, 2, new QTableWidgetItem("00 11 "));
    table.setItem(1, 1, new QTableWidgetItem("02"));
    const QByteArray expected("Date&Time\t\xCB\xB5\xC3\xF7\t\t\n2020-12-31 23:59:59\t\t00 11 \t\n\t02\t\t");

    // Answered No: written, not opened. An existing longer file is truncated.
    const QString name = m_dir.filePath("history.xls");
    {
        QFile old(name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500, 'x'));
    }
    QVERIFY(exportTable(&table, name));
    QCOMPARE(MessageBox::takeShownTexts(),
             QStringList{"Data export successfully. Do you want to open it now?"});
    QVERIFY(Desktop::takeOpenedUrls().isEmpty());
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);

    // Answered Yes: handed to the desktop.
    MessageBox::setAutoAnswer(QMessageBox::Yes);
    QVERIFY(exportTable(&table, name));
    QCOMPARE(Desktop::takeOpenedUrls(), QList<QUrl>{QUrl::fromLocalFile(name)});

    // A cancelled dialog: nothing at all.
    MessageBox::takeShownTexts();
    QVERIFY(!exportTable(&table, QString()));
    QVERIFY(MessageBox::shownTexts().isEmpty());
    QVERIFY(Desktop::takeOpenedUrls().isEmpty());
}

// The export from decoded rows writes the file that reading the same rows back from the table writes.
void TestHistory::exportFromRowsMatchesTheTable_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QList<HistoryRow>>("rows");

    QByteArray block;
    for (int i = 0; i < HistoryRecord::BlockSize; ++i)
        block.append(char((i * 37 + 11) & 0xFF));
    for (int record = 0; record < HistoryRecord::PerBlock; ++record)
        block[record * HistoryRecord::Size] = char(record % 4); // codes 0..3, code 2 with its event words
    QTest::newRow("decoded BMU block, high voltage") << TableColumns::History << decodeBmuBlock(block, true);
    QTest::newRow("decoded BMS block") << TableColumns::History << decodeBmsBlock(block);
    QTest::newRow("no rows") << TableColumns::History << QList<HistoryRow>{};
    const QList<HistoryRow> awkward{
        {"2020-12-31 23:59:59", "02", QString("no-break\u00A0space"), "00 11 "},
        {"", "", "", ""},
        {"说明", "€😀", "a加b", QString(QChar::Nbsp)},
    };
    QTest::newRow("empty fields, no-break spaces, GB2312 and unencodable text")
        << TableColumns::History << awkward;
    QTest::newRow("fewer columns than fields") << QStringList{"Date&Time", "说明"} << awkward;
    QTest::newRow("more columns than fields") << (TableColumns::History + QStringList{"Extra"}) << awkward;
}

void TestHistory::exportFromRowsMatchesTheTable()
{
    QFETCH(QStringList, headers);
    QFETCH(QList<HistoryRow>, rows);

    QTableWidget table(rows.size(), headers.size());
    table.setHorizontalHeaderLabels(headers);
    for (int row = 0; row < rows.size(); ++row) {
        const QStringList fields = rows.at(row).fields();
        for (int column = 0; column < headers.size() && column < fields.size(); ++column)
            table.setItem(row, column, new QTableWidgetItem(fields.at(column)));
    }

    // Into a device, both ways.
    QByteArray fromTable;
    QBuffer tableBuffer(&fromTable);
    QVERIFY(TableExporter().write(&tableBuffer, tableContent(&table)));
    QByteArray fromRows;
    QBuffer rowsBuffer(&fromRows);
    TableExporter exporter;
    QVERIFY(exporter.write(&rowsBuffer, headers, rows));
    QCOMPARE(exporter.errorString(), QString());
    QCOMPARE(fromRows, fromTable);

    // Into files, as the History page's button writes them.
    const QString tableFile = m_dir.filePath("from-table.xls");
    const QString rowsFile = m_dir.filePath("from-rows.xls");
    QVERIFY(exportTable(&table, tableFile));
    QVERIFY(exportTable(headers, rows, rowsFile));
    // Text the encoding cannot hold is said before the offer to open the file, each time.
    QStringList boxes;
    for (int i = 0; i < 2; ++i) {
        if (!exporter.replacementNote().isEmpty())
            boxes << exporter.replacementNote();
        boxes << "Data export successfully. Do you want to open it now?";
    }
    QCOMPARE(MessageBox::takeShownTexts(), boxes);
    QCOMPARE(exporter.replacedCharacters() > 0, QByteArray(QTest::currentDataTag()).contains("awkward") ||
                                                    fromRows.contains('?'));
    QFile written(rowsFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QFile expected(tableFile);
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected.readAll());
}

void TestHistory::exportFailureWarnsAndClaimsNothing()
{
    QTableWidget table(1, 1);
    MessageBox::setAutoAnswer(QMessageBox::Yes);
    for (const QString& name : {m_dir.filePath("missing/history.xls"), m_dir.path()}) {
        QVERIFY(!exportTable(&table, name));
        const QStringList shown = MessageBox::takeShownTexts();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith("Could not export to " + QDir::toNativeSeparators(name) + ": "),
                 qPrintable(shown[0]));
        QVERIFY2(shown[0].size() > QString("Could not export to " + name + ": ").size(),
                 qPrintable(shown[0]));
        QVERIFY(Desktop::takeOpenedUrls().isEmpty());
    }
    QVERIFY(!QFile::exists(m_dir.filePath("missing")));
}

// ---------------------------------------------------------------- default names

void TestHistory::safeFileNamePart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("safe");
    QTest::newRow("serial number") << "P03KA512311H0004217"
                                   << "P03KA512311H0004217";
    QTest::newRow("climbing out") << "../../etc/passwd"
                                  << "______etc_passwd";
    QTest::newRow("windows path") << "C:\\Windows\\x"
                                  << "C__Windows_x";
    QTest::newRow("reserved characters") << "a*b?c\"d<e>f|g"
                                         << "a_b_c_d_e_f_g";
    QTest::newRow("control characters") << QString("A\x01"
                                                   "B\nC\x7F"
                                                   "D")
                                        << "A_B_C_D";
    QTest::newRow("NUL bytes of a short serial") << QString::fromLatin1("P03\0\0", 5) << "P03__";
    QTest::newRow("three dots") << "..."
                                << "__._";
    QTest::newRow("single dots stay") << "V1.2"
                                      << "V1.2";
    QTest::newRow("percent signs stay literal") << "%1%2"
                                                << "%1%2";
    // Windows devices and names it would shorten: a '_' keeps the file a file of that name.
    QTest::newRow("device name") << "CON"
                                 << "CON_";
    QTest::newRow("device name, lower case, extension") << "nul.x"
                                                        << "nul_.x";
    QTest::newRow("numbered device, blank before the dot") << "Com7 .a.b"
                                                           << "Com7_ .a.b";
    QTest::newRow("printer port") << "LPT9"
                                  << "LPT9_";
    QTest::newRow("superscript port") << QString::fromUtf8("COM\u00B9") << QString::fromUtf8("COM\u00B9_");
    QTest::newRow("no device: longer") << "CONSOLE"
                                       << "CONSOLE";
    QTest::newRow("no device: port 10") << "COM10"
                                        << "COM10";
    QTest::newRow("no device: inside") << "xAUX"
                                       << "xAUX";
    QTest::newRow("trailing blank") << "P03 "
                                    << "P03 _";
    QTest::newRow("trailing dot") << "P03."
                                  << "P03._";
}

void TestHistory::safeFileNamePart()
{
    QFETCH(QString, text);
    QFETCH(QString, safe);
    QCOMPARE(::safeFileNamePart(text), safe);
}

void TestHistory::defaultNames()
{
    const QDateTime when(QDate(2020, 12, 31), QTime(23, 59, 59));
    QCOMPARE(historyExportName(0, "1234", when),
             QStringLiteral("/1234+BMU Historical Data+2020-12-31 235959"));
    QCOMPARE(historyExportName(3, "1234", when),
             QStringLiteral("/1234+BMS3 Historical Data+2020-12-31 235959"));
    // Texts from the device are taken as they are, never as further placeholders.
    QCOMPARE(historyExportName(12, "%3/%1", when),
             QStringLiteral("/%3_%1+BMS12 Historical Data+2020-12-31 235959"));
    QCOMPARE(cellsExportName("BMS2", "B22/..", when),
             QStringLiteral("/B22___+BMS2 Cells Information 2020-12-31 235959"));
    QCOMPARE(translationExportName(false, "1234", when),
             QStringLiteral("/BMU Historical Info (1234)2020-12-31 235959"));
    QCOMPARE(translationExportName(true, "1234", when),
             QStringLiteral("/BMS Historical Info (1234)2020-12-31 235959"));
    // A serial number that would make the whole name a Windows device ("NUL.+BMU...").
    QCOMPARE(historyExportName(0, "NUL.", when),
             QStringLiteral("/NUL_._+BMU Historical Data+2020-12-31 235959"));
    QCOMPARE(cellsExportName("x", "aux.1", when),
             QStringLiteral("/aux_.1+x Cells Information 2020-12-31 235959"));
}

void TestHistory::exportButtonsProposeNamesOnTheDesktop()
{
    WorkingFolder folder(1);
    MainWindow window;
    auto* sources = window.findChild<QComboBox*>("comboBox_ReadHistoryInfo");
    auto* serial = window.findChild<QLabel*>("label_SN");
    // The overview fills the source list after a Refresh; here the test does.
    if (sources->count() == 1) {
        for (int i = 1; i <= 3; ++i)
            sources->addItem(QStringLiteral("BMS%1").arg(i));
    }
    sources->setCurrentIndex(3);
    serial->setText("P03/../evil:1");
    // Two records on the BMS3 page, as the History page shows what it decoded.
    HistoryRow first;
    first.dateTime = QStringLiteral("2020-12-31 23:59:59");
    HistoryRow second;
    second.code = QStringLiteral("02");
    HistoryView* view = MainWindowProbe(&window).historyView();
    view->addRecords({{first, second}, {}});
    view->showDecodedRows();

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString target = m_dir.filePath("bms3.xls");
    FileDialog::setNextFileName(target);
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(window.findChild<QPushButton*>("pushButton_2"), Qt::LeftButton);
    const FileDialog::Request asked = FileDialog::lastRequest();
    QCOMPARE(asked.caption, QStringLiteral("Save"));
    QCOMPARE(asked.filter, QStringLiteral("Excel File( *.xls *.xlsx);;TXT-Files (*.txt)"));
    const QString prefix = desktop + "/P03____evil_1+BMS3 Historical Data+";
    QVERIFY2(asked.proposedPath.startsWith(prefix), qPrintable(asked.proposedPath));
    const QDateTime stamp =
        QDateTime::fromString(asked.proposedPath.mid(prefix.size()), QStringLiteral("yyyy-MM-dd HHmmss"));
    QVERIFY(stamp.isValid());
    QVERIFY(qAbs(stamp.secsTo(before)) <= 2);

    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("Date&Time\tCode\tDescription\tLog Data\t\n2020-12-31 23:59:59\t\t\t\t\n\t02\t\t\t"));
    QCOMPARE(MessageBox::takeShownTexts(),
             QStringList{"Data export successfully. Do you want to open it now?"});

    // The BMU page has its own name; a cancelled dialog writes nothing.
    sources->setCurrentIndex(0);
    FileDialog::setNextFileName(QString());
    QTest::mouseClick(window.findChild<QPushButton*>("pushButton_2"), Qt::LeftButton);
    QVERIFY(
        FileDialog::lastRequest().proposedPath.startsWith(desktop + "/P03____evil_1+BMU Historical Data+"));
    QVERIFY(MessageBox::takeShownTexts().isEmpty());

    // Cell table: BMS name and BMS serial number.
    window.findChild<QComboBox*>("comboBox_BMSInfo")->addItem("BMS2");
    window.findChild<QLabel*>("label_BMS_SN")->setText("B2\\SN");
    FileDialog::setNextFileName(QString());
    QTest::mouseClick(window.findChild<QPushButton*>("Btn_CellInfo_Export"), Qt::LeftButton);
    QVERIFY2(FileDialog::lastRequest().proposedPath.startsWith(desktop + "/B2_SN+BMS2 Cells Information "),
             qPrintable(FileDialog::lastRequest().proposedPath));

    // Translation results: the table of the chosen log kind, nothing without one.
    auto* bmuKind = window.findChild<QAbstractButton*>("radioBtn_BMU");
    auto* bmsKind = window.findChild<QAbstractButton*>("radioBtn_BMS");
    QVERIFY(bmuKind->isChecked());
    FileDialog::setNextFileName(QString());
    QVERIFY(QMetaObject::invokeMethod(&window, "on_pushBtn_Trans_to_Excel_clicked"));
    QVERIFY(
        FileDialog::lastRequest().proposedPath.startsWith(desktop + "/BMU Historical Info (P03____evil_1)"));
    bmsKind->setChecked(true);
    const QString translation = m_dir.filePath("translation.xls");
    FileDialog::setNextFileName(translation);
    QVERIFY(QMetaObject::invokeMethod(&window, "on_pushBtn_Trans_to_Excel_clicked"));
    QVERIFY(
        FileDialog::lastRequest().proposedPath.startsWith(desktop + "/BMS Historical Info (P03____evil_1)"));
    QFile translated(translation);
    QVERIFY(translated.open(QIODevice::ReadOnly));
    QVERIFY(translated.readAll().startsWith("Date&Time\tCode\tDescription\tWarning 1\t"));

    bmsKind->setAutoExclusive(false);
    bmsKind->setChecked(false);
    QVERIFY(!bmuKind->isChecked() && !bmsKind->isChecked());
    const QString unused = m_dir.filePath("unused.xls");
    FileDialog::setNextFileName(unused);
    QVERIFY(QMetaObject::invokeMethod(&window, "on_pushBtn_Trans_to_Excel_clicked"));
    QVERIFY(!QFile::exists(unused));
    FileDialog::clearNextFileName();
}

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
