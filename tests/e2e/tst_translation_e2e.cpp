// The Translation tab end to end on the real window: saved history files (written by openpyxl, by
// our own export, and exported from a log read off the BMU simulator) read back and translated as
// BMU and as BMS logs; unreadable and unsuitable files; Clear and the log choice.
//
// The tab stays hidden and disabled in the window, so its buttons are driven by emitting their
// signals, found by object name.

#include <QLoggingCategory>
#include <QtTest>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>

#include <memory>

#include "core/history/logtranslate.h"
#include "core/history/records.h"
#include "core/history/tableexport.h"
#include "core/platform/workbook/workbook.h"
#include "gui/mainwindow.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"
#include "support/windowtest.h"

using namespace LogTranslate;

namespace {

// Hang guards, not expected durations: a loaded machine only makes things later. One history block is
// read in about 4 s; the guard timer gives the buttons back 5 s after the selector write.
constexpr int ConnectWaitMs = 15000;
constexpr int BlockWaitMs = 20000;
constexpr int GuardWaitMs = 15000;
// A file is read and translated on a thread of its own.
constexpr int TranslationWaitMs = 60000;

QString fixture(const QString& name)
{
    return QStringLiteral(VEYRA_SOURCE_DIR "/tests/fixtures/") + name;
}

const QStringList HistoryHeader = {"Date&Time", "Code", "Description", "Log Data"};
const QStringList BmuHeader = {"Date&Time", "Code", "Description", "Details"};
const QStringList BmsHeader = {"Date&Time",     "Code",           "Description",
                               "Warning 1",     "Warning 2",      "Warning 3",
                               "Fault",         "Switch Status",  "SOC",
                               "SOH",           "Bat_V (V)",      "Output_V (V)",
                               "Current(A)",    "Cell_Max_V(mV)", "Cell_Min_V(mV)",
                               "Cell_Max_T(℃)", "Cell_Min_T(℃)",  "Remarks"};
const int BmsColumns = 18;

// The data rows of openpyxl_history.xlsx as a spreadsheet shows them (make_workbooks.py, history()).
const QList<QStringList> BmuRows = {
    {"2020-12-31 23:59:59", "0", "Power ON", "00 01 03 0c " + QString("00 ").repeated(19)},
    {"2021-01-02 08:00:00", "02", "Events record",
     "01 02 00 05 0e 42 0d 10 1e 19 02 00 50 64 " + QString("00 ").repeated(9)},
    {"2021-01-02 08:00:01", "116", "Address registration failed", "04" + QString("00").repeated(22)},
};

// The data rows of openpyxl_bms_history.xlsx (make_workbooks.py, bms_history()); the snapshot record
// of code 4 comes last.
const QList<QStringList> BmsRows = {
    {"2021-03-01 07:00:00", "0", "Power ON", "00 00 01 00 0c 03 " + QString("00 ").repeated(17)},
    {"2021-03-01 07:00:05", "02", "Events record",
     "05 00 00 00 00 80 00 00 05 50 64 00 02 F4 01 FF FF 10 0D 0C 0D 1E 19 "},
    {"2021-03-01 07:10:00", "106", "SN Code was Changed", QString("00 ").repeated(23)},
    {"2021-03-01 07:20:00", "20", "System Functional Safety Fault",
     "0300020000000000000203" + QString("00").repeated(12)},
    {"2021-03-01 07:30:00", "200", "Not defined", QString("00 ").repeated(23)},
    {"2021-03-01 07:40:00", "4", "Start Charging",
     "00 00 00 00 00 00 00 00 01 50 64 00 02 F4 01 FF FF 10 0D 0C 0D 1E 19 "},
};

QStringList headerTexts(const QTableWidget* table)
{
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem* item = table->horizontalHeaderItem(column);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

// Everything a table shows: its header, its size and every cell.
QList<QStringList> tableState(const QTableWidget* table)
{
    QList<QStringList> state{headerTexts(table), {QString::number(table->rowCount())}};
    for (int row = 0; row < table->rowCount(); ++row)
        state << rowTexts(table, row);
    return state;
}

QStringList padded(QStringList texts, int size)
{
    while (texts.size() < size)
        texts << QString();
    return texts;
}

// The row the translation page should show for a saved BMU / BMS record.
QStringList bmuRow(const QStringList& cells, ProductLine line)
{
    const int code = translationCode(cells.at(1));
    const QByteArray data = translationEventData(cells.at(3));
    const QStringList details =
        line == ProductLine::Hv ? decodeBmuHvRecord(code, data) : decodeBmuLvRecord(code, data);
    return {translationDateTime(cells.at(0)), cells.at(1), cells.at(2), details.value(0)};
}

QStringList bmsRow(const QStringList& cells, ProductLine line)
{
    const QStringList entries =
        decodeBmsRecord(translationCode(cells.at(1)), translationEventData(cells.at(3)), line);
    return padded(QStringList{translationDateTime(cells.at(0)), cells.at(1), cells.at(2)} + entries,
                  BmsColumns);
}

// A data row of the long log that is cancelled.
const QStringList LongLogRow = {"2021-01-02 08:00:00", "02", "Events record",
                                "01 02 00 05 0e 42 0d 10 1e 19 02 00 50 64 " + QString("00 ").repeated(9)};

// A history table written by our own export, under a name that ends in ".xls".
QString exportFile(const QTemporaryDir& dir, const QString& name, const QList<QStringList>& rows)
{
    const QString path = dir.filePath(name);
    TableExporter exporter;
    if (!exporter.write(path, TableContent{HistoryHeader, rows}))
        return QString();
    return path;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList capturedDebug;
void captureDebug(QtMsgType, const QMessageLogContext&, const QString& text)
{
    capturedDebug << text;
}

} // namespace

class TestTranslationE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageAsBuilt();
    void bmuFile_data();
    void bmuFile();
    void bmsFileShowsEveryRow_data();
    void bmsFileShowsEveryRow();
    void translatingAgainReplacesTheRows();
    void headerOnlyFileKeepsTheTable();
    void refusedFileKeepsTheTable();
    void cancelDuringReadKeepsTheTable();
    void tableFillsInSlices();
    void unsuitableFileLeavesTablesAlone_data();
    void unsuitableFileLeavesTablesAlone();
    void neitherLogChosen();
    void cancelledDialogDoesNothing();
    void clearAndLogChoice();
    void simulatorLogExportedAndTranslated();

private:
    MainWindow* makeWindow(quint16 port = 1);
    template <typename T> T* widget(const char* name) const
    {
        T* found = m_window->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }
    void chooseLog(bool bms, const QString& productLine = QString(ProductLineHvName));
    // Translate From File with `path` as the dialog's answer; waits until the file is translated.
    void translate(const QString& path);
    QProgressDialog* progressDialog() const
    {
        return m_window->findChild<QProgressDialog*>(QStringLiteral("progressDialog_Trans"));
    }
    void click(const char* button);

    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void TestTranslationE2e::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
}

void TestTranslationE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    FileDialog::clearNextFileName();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

MainWindow* TestTranslationE2e::makeWindow(quint16 port)
{
    m_folder = std::make_unique<WorkingFolder>(port);
    m_window = std::make_unique<MainWindow>();
    return m_window.get();
}

void TestTranslationE2e::chooseLog(bool bms, const QString& productLine)
{
    widget<QRadioButton>(bms ? "radioBtn_BMS" : "radioBtn_BMU")->setChecked(true);
    auto* lines = widget<QComboBox>("comboBox_Trans");
    lines->setCurrentIndex(lines->findText(productLine));
    QCOMPARE(lines->currentText(), productLine);
}

void TestTranslationE2e::click(const char* button)
{
    emit widget<QPushButton>(button)->clicked();
}

void TestTranslationE2e::translate(const QString& path)
{
    FileDialog::setNextFileName(path);
    click("Btn_TransFromFile");
    // The work is over when its progress dialog is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!progressDialog(), TranslationWaitMs);
}

void TestTranslationE2e::pageAsBuilt()
{
    makeWindow();
    // Built and wired, but hidden: its tab can be neither seen nor chosen.
    auto* tabs = widget<QTabWidget>("tabWidget_History");
    QWidget* page = widget<QPushButton>("Btn_TransFromFile")->parentWidget();
    while (page && tabs->indexOf(page) < 0)
        page = page->parentWidget();
    QVERIFY(page);
    QVERIFY(!tabs->isTabEnabled(tabs->indexOf(page)));

    auto* lines = widget<QComboBox>("comboBox_Trans");
    QCOMPARE(lines->count(), 2);
    QCOMPARE(lines->itemText(0), QStringLiteral("Solvik HV"));
    QCOMPARE(lines->itemText(1), QStringLiteral("Solvik LV"));
    QVERIFY(widget<QRadioButton>("radioBtn_BMU")->isChecked());
    QCOMPARE(widget<QStackedWidget>("stackedWidget_Trans")->currentIndex(), 0);

    auto* bmu = widget<QTableWidget>("table_Trans");
    auto* bms = widget<QTableWidget>("tableWidget_Trans_BMS");
    QCOMPARE(headerTexts(bmu), BmuHeader);
    QCOMPARE(headerTexts(bms), BmsHeader);
    for (QTableWidget* table : {bmu, bms}) {
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(table->columnWidth(0), 200);
        QCOMPARE(table->columnWidth(1), 50);
        QCOMPARE(table->columnWidth(2), 250);
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        QCOMPARE(table->horizontalHeader()->styleSheet(),
                 QStringLiteral("QHeaderView::section{background:skyblue;}"));
        QCOMPARE(table->styleSheet(), QStringLiteral("selection-background-color:lightblue;"));
    }
}

void TestTranslationE2e::bmuFile_data()
{
    QTest::addColumn<bool>("ownExport");
    QTest::addColumn<QString>("productLine");
    QTest::addColumn<QString>("firstDetails");
    QTest::addColumn<QString>("lastDetailsStart");
    const QString hvFirst = "| Bootloader || Running section: B || Current Version: V3.12 |";
    const QString lvFirst = "| Running Version:V0.1 |";
    QTest::newRow("openpyxl xlsx, HV") << false << "Solvik HV" << hvFirst << "| No BMS reply |";
    QTest::newRow("openpyxl xlsx, LV")
        << false << "Solvik LV" << lvFirst << "| System Status:BMU_POLICY || Environment_Temp_Min:0℃ |";
    QTest::newRow("own export named .xls, HV") << true << "Solvik HV" << hvFirst << "| No BMS reply |";
    QTest::newRow("own export named .xls, LV")
        << true << "Solvik LV" << lvFirst << "| System Status:BMU_POLICY || Environment_Temp_Min:0℃ |";
}

void TestTranslationE2e::bmuFile()
{
    QFETCH(bool, ownExport);
    QFETCH(QString, productLine);
    QFETCH(QString, firstDetails);
    QFETCH(QString, lastDetailsStart);
    QTemporaryDir dir;
    const QString path =
        ownExport ? exportFile(dir, "BMU history.xls", BmuRows) : fixture("openpyxl_history.xlsx");
    QVERIFY(!path.isEmpty());
    makeWindow();
    chooseLog(false, productLine);

    translate(path);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
    const FileDialog::Request asked = FileDialog::lastRequest();
    QCOMPARE(asked.caption, QStringLiteral("Choose Excel file"));
    QCOMPARE(asked.proposedPath, QString());
    QCOMPARE(asked.filter, QStringLiteral("Exel file(*.xls *.xlsx)"));

    auto* table = widget<QTableWidget>("table_Trans");
    const ProductLine line = *productLineFromName(productLine);
    QCOMPARE(table->rowCount(), BmuRows.size());
    for (int i = 0; i < BmuRows.size(); ++i)
        QCOMPARE(rowTexts(table, i), bmuRow(BmuRows[i], line));
    QCOMPARE(rowTexts(table, 0).mid(0, 3), (QStringList{"2020-12-31 23:59:59", "0", "Power ON"}));
    QCOMPARE(table->item(0, 3)->text(), firstDetails);
    QVERIFY2(table->item(2, 3)->text().startsWith(lastDetailsStart), qPrintable(table->item(2, 3)->text()));
    QCOMPARE(headerTexts(table), BmuHeader);
    QVERIFY(table->alternatingRowColors());
    // The BMS table is not touched by a BMU translation.
    QCOMPARE(widget<QTableWidget>("tableWidget_Trans_BMS")->rowCount(), 0);
}

void TestTranslationE2e::bmsFileShowsEveryRow_data()
{
    QTest::addColumn<bool>("ownExport");
    QTest::addColumn<QString>("productLine");
    QTest::addColumn<QString>("lastSwitches");
    const QString hv =
        "| Charge Mos_Switch is on; || DisCharge Mos_Switch is off; || PreCharge Mos_Switch is off; "
        "|| Relay is off; || Air Switch is off; || PreCharge_2 Mos_Switch is off; |";
    const QString lv =
        "| Charge Mos_Switch is on; || DisCharge Mos_Switch is off; || PreCharge Mos_Switch is off; "
        "|| Air Switch is off; |";
    QTest::newRow("openpyxl xlsx, HV") << false << "Solvik HV" << hv;
    QTest::newRow("openpyxl xlsx, LV") << false << "Solvik LV" << lv;
    QTest::newRow("own export named .xls, HV") << true << "Solvik HV" << hv;
}

void TestTranslationE2e::bmsFileShowsEveryRow()
{
    QFETCH(bool, ownExport);
    QFETCH(QString, productLine);
    QFETCH(QString, lastSwitches);
    QTemporaryDir dir;
    const QString path =
        ownExport ? exportFile(dir, "BMS history.xls", BmsRows) : fixture("openpyxl_bms_history.xlsx");
    QVERIFY(!path.isEmpty());
    makeWindow();
    chooseLog(true, productLine);
    QCOMPARE(widget<QStackedWidget>("stackedWidget_Trans")->currentIndex(), 1);

    capturedDebug.clear();
    // The decoders' debug lines are off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("veyra.history.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    translate(path);
    qInstallMessageHandler(previous);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
    // The diagnostic lines of the warning words, once for each of the two records that carry some.
    QCOMPARE(capturedDebug.filter(QRegularExpression("^Warning 2 data: ")),
             (QStringList{"Warning 2 data: 0", "Warning 2 data: 2"}));
    auto* table = widget<QTableWidget>("tableWidget_Trans_BMS");
    const ProductLine line = *productLineFromName(productLine);
    // Every data row has its table row, the last one included.
    QCOMPARE(table->rowCount(), BmsRows.size());
    for (int i = 0; i < BmsRows.size(); ++i)
        QCOMPARE(rowTexts(table, i), bmsRow(BmsRows[i], line));

    // The columns the records fill, as the page shows them.
    QCOMPARE(rowTexts(table, 0).mid(0, 5),
             (QStringList{"2021-03-01 07:00:00", "0", "Power ON", "Runing Section:B", "FW version:V3.12"}));
    const QStringList events = rowTexts(table, 1);
    QCOMPARE(events.mid(1, 6), (QStringList{"02", "Events record", "Battery Over Voltage;Cells OverVoltage;",
                                            "None", "AirSwitch Abnormal;", "None"}));
    QCOMPARE(rowTexts(table, 2),
             padded({"2021-03-01 07:10:00", "106", "SN Code was Changed", "serial number was changed."},
                    BmsColumns));
    const QStringList safety = rowTexts(table, 3);
    QCOMPARE(safety.mid(8, 2), (QStringList{"BMU serial port V2", "BMS serial port V3"}));
    QCOMPARE(safety.at(17),
             QStringLiteral("BMS functional safety fault code:Cells Over Voltage;Cells Under "
                            "Voltage;BMS functional safety fault code:BMU heartbeat Abnormal;"));
    QCOMPARE(rowTexts(table, 4),
             padded({"2021-03-01 07:30:00", "200", "Not defined", "Not defined"}, BmsColumns));
    const QStringList last = rowTexts(table, 5);
    QCOMPARE(last.mid(0, 7),
             (QStringList{"2021-03-01 07:40:00", "4", "Start Charging", "None", "None", "None", "None"}));
    QCOMPARE(last.at(7), lastSwitches);
    QCOMPARE(last.mid(8),
             (QStringList{"80%", "100%", "51.2", "50.0", "-0.1", "3344", "3340", "30", "25", ""}));
    QCOMPARE(headerTexts(table), BmsHeader);
    QVERIFY(table->alternatingRowColors());
    QCOMPARE(widget<QTableWidget>("table_Trans")->rowCount(), 0);
}

void TestTranslationE2e::translatingAgainReplacesTheRows()
{
    QTemporaryDir dir;
    const QString shorter = exportFile(dir, "shorter.xls", {BmsRows[2], BmsRows[4]});
    makeWindow();
    chooseLog(true);
    auto* table = widget<QTableWidget>("tableWidget_Trans_BMS");

    translate(fixture("openpyxl_bms_history.xlsx"));
    QCOMPARE(table->rowCount(), BmsRows.size());
    QCOMPARE(rowTexts(table, 1).at(8), QStringLiteral("80%"));

    // Without Clear: the rows are written from the top again, the count follows the new file, and a
    // record with fewer entries leaves nothing of the earlier record in its row.
    translate(shorter);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(rowTexts(table, 0), bmsRow(BmsRows[2], ProductLine::Hv));
    QCOMPARE(rowTexts(table, 1),
             padded({"2021-03-01 07:30:00", "200", "Not defined", "Not defined"}, BmsColumns));

    // A BMU log translated as a BMS log: three data rows, three table rows.
    translate(fixture("openpyxl_history.xlsx"));
    QCOMPARE(table->rowCount(), 3);
    for (int i = 0; i < BmuRows.size(); ++i)
        QCOMPARE(rowTexts(table, i), bmsRow(BmuRows[i], ProductLine::Hv));
}

// A file with no data rows says so and leaves the table as it was.
void TestTranslationE2e::headerOnlyFileKeepsTheTable()
{
    QTemporaryDir dir;
    const QString headerOnly = exportFile(dir, "empty.xls", {});
    const QString emptyFile = dir.filePath("nothing.xls");
    QVERIFY(writeFile(emptyFile, QByteArray()));
    makeWindow();
    translate(fixture("openpyxl_history.xlsx"));
    auto* table = widget<QTableWidget>("table_Trans");
    QCOMPARE(table->rowCount(), 3);
    const QList<QStringList> before = tableState(table);

    for (const QString& path : {headerOnly, emptyFile}) {
        translate(path);
        QCOMPARE(MessageBox::takeShownTexts(),
                 QStringList{"There are no data rows in " + QDir::toNativeSeparators(path) + "."});
        QCOMPARE(tableState(table), before);
    }
}

// A file beyond the reader's limits: its message, and the table as it was.
void TestTranslationE2e::refusedFileKeepsTheTable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.xls");
    QVERIFY(writeFile(path, "Date&Time\tCode\tDescription\tLog Data\n2021-01-01 00:00:00\t0\tPower ON\t" +
                                QByteArray(40000, 'x') + "\n"));
    makeWindow();
    translate(fixture("openpyxl_history.xlsx"));
    auto* table = widget<QTableWidget>("table_Trans");
    const QList<QStringList> before = tableState(table);

    translate(path);
    const QStringList shown = MessageBox::takeShownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QDir::toNativeSeparators(path)), qPrintable(shown.first()));
    QVERIFY2(shown.first().contains("more than 32767 characters"), qPrintable(shown.first()));
    QCOMPARE(tableState(table), before);
}

// Cancel in the progress dialog of a long log: no message, and the table as it was.
void TestTranslationE2e::cancelDuringReadKeepsTheTable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long log.xls");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(HistoryHeader.join('\t').toLatin1() + "\n");
        for (int i = 0; i < 300000; ++i)
            file.write(LongLogRow.join('\t').toLatin1() + "\n");
    }
    makeWindow();
    translate(fixture("openpyxl_history.xlsx"));
    auto* table = widget<QTableWidget>("table_Trans");
    const QList<QStringList> before = tableState(table);

    FileDialog::setNextFileName(path);
    click("Btn_TransFromFile");
    QProgressDialog* dialog = progressDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->labelText(), QStringLiteral("Reading and translating the file..."));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    auto* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    // At once, while the file is still being read (the dialog itself comes after a moment).
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!progressDialog(), TranslationWaitMs);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
    QCOMPARE(tableState(table), before);

    // Nothing of the cancelled file lingers: it translates whole afterwards.
    translate(path);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
    QCOMPARE(table->rowCount(), 300000);
    QCOMPARE(rowTexts(table, 0), bmuRow(LongLogRow, ProductLine::Hv));
    QCOMPARE(rowTexts(table, 299999), bmuRow(LongLogRow, ProductLine::Hv));
}

// The rows of a long file go into the table in slices behind the progress dialog, the window's event
// loop turning between them; Cancel during the filling keeps the rows written so far.
void TestTranslationE2e::tableFillsInSlices()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long log.xls");
    constexpr int Rows = 200000;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(HistoryHeader.join('\t').toLatin1() + "\n");
        for (int i = 0; i < Rows; ++i)
            file.write(LongLogRow.join('\t').toLatin1() + "\n");
    }
    makeWindow();
    auto* table = widget<QTableWidget>("table_Trans");
    for (const bool cancelled : {false, true}) {
        FileDialog::setNextFileName(path);
        click("Btn_TransFromFile");
        QVERIFY(progressDialog());
        // Turns of the event loop seen while the dialog says the table is being filled.
        int turns = 0;
        int filledAtCancel = -1;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] {
            QProgressDialog* dialog = progressDialog();
            if (!dialog || dialog->labelText() != QStringLiteral("Filling the table..."))
                return;
            ++turns;
            if (cancelled && filledAtCancel < 0 && dialog->value() > 0) {
                filledAtCancel = dialog->value();
                dialog->findChild<QPushButton*>()->click();
            }
        });
        tick.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog(), TranslationWaitMs);
        tick.stop();
        QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
        QVERIFY2(turns >= 2, qPrintable(QString::number(turns)));
        if (!cancelled) {
            QCOMPARE(table->rowCount(), Rows);
        } else {
            QVERIFY(filledAtCancel > 0);
            QVERIFY2(table->rowCount() >= filledAtCancel && table->rowCount() < Rows,
                     qPrintable(QString::number(table->rowCount())));
        }
        QCOMPARE(rowTexts(table, table->rowCount() - 1), bmuRow(LongLogRow, ProductLine::Hv));
    }
}

void TestTranslationE2e::unsuitableFileLeavesTablesAlone_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: the file does not exist
    QTest::addColumn<bool>("readable");

    QFile xlsx(fixture("openpyxl_history.xlsx"));
    QVERIFY(xlsx.open(QIODevice::ReadOnly));
    const QByteArray whole = xlsx.readAll();
    QByteArray random(2048, '\0');
    quint32 seed = 99;
    for (char& byte : random) {
        seed = seed * 1103515245u + 12345u;
        byte = char(seed >> 16);
    }
    QFile zip(fixture("not_a_workbook.xlsx"));
    QVERIFY(zip.open(QIODevice::ReadOnly));

    QTest::newRow("truncated xlsx") << "cut.xlsx" << whole.left(whole.size() / 2) << false;
    QTest::newRow("random bytes") << "random.xls" << random << false;
    QTest::newRow("zip without workbook") << "other.xlsx" << zip.readAll() << false;
    QTest::newRow("missing file") << "gone.xlsx" << QByteArray() << false;
    QTest::newRow("three columns only")
        << "three.csv" << QByteArray("Date,Code,Description\n1,2,3\n") << true;
}

// The file cannot be read, or is no history table: a message, and both tables as they were.
void TestTranslationE2e::unsuitableFileLeavesTablesAlone()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!bytes.isEmpty())
        QVERIFY(writeFile(path, bytes));

    makeWindow();
    auto* bmu = widget<QTableWidget>("table_Trans");
    auto* bms = widget<QTableWidget>("tableWidget_Trans_BMS");
    translate(fixture("openpyxl_history.xlsx"));
    chooseLog(true);
    translate(fixture("openpyxl_bms_history.xlsx"));
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
    const QList<QStringList> bmuBefore = tableState(bmu);
    const QList<QStringList> bmsBefore = tableState(bms);

    for (bool asBms : {false, true}) {
        chooseLog(asBms);
        translate(path);
        const QStringList shown = MessageBox::takeShownTexts();
        QCOMPARE(shown.size(), 1);
        if (readable) {
            QCOMPARE(shown.first(), QStringLiteral("Please choose the correct data file!!"));
        } else {
            // The reader's own account: the file by name and what is wrong with it.
            QCOMPARE(shown.first(), readWorkbook(path).error);
            QVERIFY2(shown.first().contains(QDir::toNativeSeparators(path)), qPrintable(shown.first()));
        }
        QCOMPARE(tableState(bmu), bmuBefore);
        QCOMPARE(tableState(bms), bmsBefore);
    }

    // Nothing of the refused file lingers: the next file translates on its own.
    translate(fixture("openpyxl_history.xlsx"));
    QCOMPARE(bms->rowCount(), 3);
}

void TestTranslationE2e::neitherLogChosen()
{
    makeWindow();
    auto* bmuButton = widget<QRadioButton>("radioBtn_BMU");
    bmuButton->setAutoExclusive(false);
    bmuButton->setChecked(false);
    QVERIFY(!widget<QRadioButton>("radioBtn_BMS")->isChecked());

    translate(fixture("openpyxl_history.xlsx"));
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{"Please choose BMU or BMS first."});
    QCOMPARE(widget<QTableWidget>("table_Trans")->rowCount(), 0);
    QCOMPARE(widget<QTableWidget>("tableWidget_Trans_BMS")->rowCount(), 0);

    // The lists were emptied: a BMU translation afterwards shows only its own file.
    bmuButton->setChecked(true);
    translate(fixture("openpyxl_history.xlsx"));
    QCOMPARE(widget<QTableWidget>("table_Trans")->rowCount(), 3);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
}

void TestTranslationE2e::cancelledDialogDoesNothing()
{
    makeWindow();
    translate(fixture("openpyxl_history.xlsx"));
    auto* table = widget<QTableWidget>("table_Trans");
    const QList<QStringList> before = tableState(table);

    translate(QString());
    QCOMPARE(tableState(table), before);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
}

void TestTranslationE2e::clearAndLogChoice()
{
    makeWindow();
    auto* stack = widget<QStackedWidget>("stackedWidget_Trans");
    auto* bmu = widget<QTableWidget>("table_Trans");
    auto* bms = widget<QTableWidget>("tableWidget_Trans_BMS");
    translate(fixture("openpyxl_history.xlsx"));
    chooseLog(true);
    QCOMPARE(stack->currentIndex(), 1);
    QCOMPARE(stack->currentWidget(), bms->parentWidget());
    translate(fixture("openpyxl_bms_history.xlsx"));
    const QList<QStringList> bmuBefore = tableState(bmu);

    // Clear empties the table of the chosen log only: items and header labels go, the counts stay.
    click("Btn_clear");
    QCOMPARE(bms->rowCount(), BmsRows.size());
    QCOMPARE(bms->columnCount(), BmsColumns);
    QCOMPARE(headerTexts(bms), padded({}, BmsColumns));
    for (int row = 0; row < bms->rowCount(); ++row)
        QCOMPARE(rowTexts(bms, row), padded({}, BmsColumns));
    QCOMPARE(tableState(bmu), bmuBefore);

    chooseLog(false);
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(stack->currentWidget(), bmu->parentWidget());
    click("Btn_clear");
    QCOMPARE(bmu->rowCount(), BmuRows.size());
    QCOMPARE(headerTexts(bmu), padded({}, 4));
    QCOMPARE(rowTexts(bmu, 0), padded({}, 4));

    // A cleared table takes a new translation (its header labels stay cleared).
    translate(fixture("openpyxl_history.xlsx"));
    QCOMPARE(rowTexts(bmu, 2), bmuRow(BmuRows[2], ProductLine::Hv));
}

// The whole road: a BMS log read from the simulator, exported with the History tab's button under a
// ".xls" name, and the file translated as a BMS log and as a BMU log.
void TestTranslationE2e::simulatorLogExportedAndTranslated()
{
    const QStringList profile{"--profile", "hv-krc", "--freeze", "--seed", "4"};
    const QList<QByteArray> log = Simulator::historyLog(profile, 1, 20);
    QCOMPARE(log.size(), 20);
    Simulator sim;
    QVERIFY(sim.start(profile));
    makeWindow(sim.port());
    MainWindowProbe probe(m_window.get());

    auto* connectButton = widget<QPushButton>("Btn_ConnectTCP");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(connectButton->text(), QStringLiteral("Disconnect"), ConnectWaitMs);
    auto* sources = widget<QComboBox>("comboBox_ReadHistoryInfo");
    sources->addItem(QStringLiteral("BMS1"));
    sources->setCurrentIndex(1);
    widget<QLineEdit>("lineEdit_His_Data_Qty")->setText(QStringLiteral("20"));
    QTest::mouseClick(widget<QPushButton>("Btn_HistoryInfo"), Qt::LeftButton);
    auto* history = widget<QTableWidget>("tableWidget_HistoryInfo_BMS_1");
    QTRY_VERIFY_WITH_TIMEOUT(history->rowCount() == 20 &&
                                 probe.requestState() == int(Link::RequestState::HistoryNextBlock) &&
                                 !probe.replyTimer()->isActive(),
                             BlockWaitMs);

    QTemporaryDir dir;
    const QString path = dir.filePath("BMS1 history.xls");
    auto* exportButton = widget<QPushButton>("pushButton_2");
    // The buttons come back with the guard timer, 5000 ms after the selector write.
    QTRY_VERIFY_WITH_TIMEOUT(exportButton->isEnabled(), GuardWaitMs);
    FileDialog::setNextFileName(path);
    QTest::mouseClick(exportButton, Qt::LeftButton);
    QVERIFY(QFile::exists(path));
    MessageBox::takeShownTexts();

    // What the records say, straight from the simulator's bytes.
    QList<QStringList> bmsExpected;
    QList<QStringList> bmuExpected;
    bool snapshots = false;
    for (const QByteArray& record : log) {
        const QStringList fields = ::decodeBmsRecord(record).fields();
        const int code = quint8(record.at(0));
        const QByteArray data = record.mid(7);
        bmsExpected << padded(fields.mid(0, 3) + LogTranslate::decodeBmsRecord(code, data, ProductLine::Hv),
                              BmsColumns);
        bmuExpected << (fields.mid(0, 3) << decodeBmuHvRecord(code, data).value(0));
        snapshots = snapshots || carriesBmsWarnings(code);
    }
    // The log holds records with warning and snapshot columns; otherwise this would prove little.
    QVERIFY(snapshots);

    chooseLog(true);
    translate(path);
    auto* bms = widget<QTableWidget>("tableWidget_Trans_BMS");
    QCOMPARE(bms->rowCount(), 20);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(rowTexts(bms, i), bmsExpected[i]);

    chooseLog(false);
    translate(path);
    auto* bmu = widget<QTableWidget>("table_Trans");
    QCOMPARE(bmu->rowCount(), 20);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(rowTexts(bmu, i), bmuExpected[i]);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
}

QTEST_MAIN(TestTranslationE2e)
#include "tst_translation_e2e.moc"
