// Row heights of the history and translation result tables on the real window. Their rows are sized
// to their contents as they come into view; every row in view must be exactly as high as Qt's own
// sizing of all rows makes it (a ResizeToContents header for the history tables, resizeRowsToContents()
// after a translation), at the top, after scrolling, and after the columns change width.

#include <QtTest>

#include <QProgressDialog>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>

#include <memory>

#include "core/history/records.h"
#include "core/history/tableexport.h"
#include "gui/mainwindow.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"
#include "support/windowtest.h"

namespace {

// Rows that wrap to one, two and more lines in the 100-pixel columns of the BMS result table.
const QList<QStringList> BmsRecords = {
    {"2021-03-01 07:00:05", "02", "Events record",
     "05 00 00 00 00 80 00 00 05 50 64 00 02 F4 01 FF FF 10 0D 0C 0D 1E 19 "},
    {"2021-03-01 07:00:00", "0", "Power ON", "00 00 01 00 0c 03 " + QString("00 ").repeated(17)},
    {"2021-03-01 07:20:00", "20", "System Functional Safety Fault",
     "0300020000000000000203" + QString("00").repeated(12)},
    {"2021-03-01 07:30:00", "200", "Not defined", QString("00 ").repeated(23)},
};

// The first row in view and the heights of the rows in view.
QList<int> visibleHeights(const QTableView* table)
{
    QList<int> heights;
    const int first = table->rowAt(0);
    if (first < 0)
        return heights;
    heights << first;
    const int bottom = table->viewport()->height();
    for (int row = first; row < table->model()->rowCount() && table->rowViewportPosition(row) < bottom; ++row)
        heights << table->rowHeight(row);
    return heights;
}

// Makes the page of `tabs` that holds `inside` the current one.
void showPageOf(QTabWidget* tabs, QWidget* inside)
{
    QWidget* page = inside;
    while (page && tabs->indexOf(page) < 0)
        page = page->parentWidget();
    if (page)
        tabs->setCurrentWidget(page);
}

// Heights in view as the table shows them, then as Qt's sizing of every row gives them.
void compareWithFullSizing(QTableView* table, bool header)
{
    QCoreApplication::processEvents();
    const QList<int> shown = visibleHeights(table);
    QVERIFY(shown.size() > 3);
    if (header) {
        table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        QCoreApplication::processEvents();
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    } else {
        table->resizeRowsToContents();
    }
    const QList<int> sized = visibleHeights(table);
    if (sized != shown)
        qWarning() << "shown" << shown << "fully sized" << sized;
    QCOMPARE(sized, shown);
}

} // namespace

class TestRowHeights : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The decoders' diagnostic lines, one per record, would bury the results.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    }
    void init() { MessageBox::setAutoAnswer(QMessageBox::No); }
    void cleanup()
    {
        FileDialog::clearNextFileName();
        MessageBox::setAutoAnswer(QMessageBox::NoButton);
    }
    void translationTable_data();
    void translationTable();
    void historyTable();
};

void TestRowHeights::translationTable_data()
{
    QTest::addColumn<bool>("bms");
    QTest::newRow("BMU log") << false;
    QTest::newRow("BMS log") << true;
}

void TestRowHeights::translationTable()
{
    QFETCH(bool, bms);
    QTemporaryDir dir;
    QList<QStringList> rows;
    for (int i = 0; i < 400; ++i)
        rows << BmsRecords.at(i % BmsRecords.size());
    const QString path = dir.filePath("log.xls");
    TableExporter exporter;
    QVERIFY(exporter.write(path, TableContent{{"Date&Time", "Code", "Description", "Log Data"}, rows}));

    WorkingFolder folder(1);
    MainWindow w;
    w.resize(1000, 600);
    w.show();
    auto* table = widget<QTableWidget>(&w, bms ? "tableWidget_Trans_BMS" : "table_Trans");
    widget<QRadioButton>(&w, bms ? "radioBtn_BMS" : "radioBtn_BMU")->setChecked(true);
    // The page is disabled in the window; brought to the front here so that the table is in view.
    showPageOf(widget<QTabWidget>(&w, "tabWidget"), table);
    showPageOf(widget<QTabWidget>(&w, "tabWidget_History"), table);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY(table->isVisible());

    // The file is read and translated on a thread of its own: done when its progress dialog is gone.
    // The table is filled when the dialog has closed; the rows in view are sized from a queued call
    // after that, which a loaded machine may take a few turns of the event loop to reach.
    const auto translated = [&w] {
        if (w.findChild<QProgressDialog*>(QStringLiteral("progressDialog_Trans")))
            return false;
        QTest::qWait(100);
        return true;
    };
    FileDialog::setNextFileName(path);
    emit widget<QPushButton>(&w, "Btn_TransFromFile")->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(translated(), 60000);
    QCOMPARE(MessageBox::takeShownTexts(), QStringList{});
    QCOMPARE(table->rowCount(), rows.size());
    compareWithFullSizing(table, false);

    // Further down: rows measured as they scroll into view.
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() / 2);
    compareWithFullSizing(table, false);

    // A narrower Description column: rows measured at the old widths wrap anew (a long table's scroll
    // bar, coming after the first rows were measured, narrows its stretched last column the same way).
    // At the top, where no row above the view keeps a height measured at the old widths.
    table->scrollToTop();
    table->setColumnWidth(2, 120);
    compareWithFullSizing(table, false);

    // Translated again: rows measured anew from the top.
    table->scrollToTop();
    FileDialog::setNextFileName(path);
    emit widget<QPushButton>(&w, "Btn_TransFromFile")->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(translated(), 60000);
    compareWithFullSizing(table, false);
}

void TestRowHeights::historyTable()
{
    WorkingFolder folder(1);
    MainWindow w;
    w.resize(1000, 600);
    w.show();
    MainWindowProbe probe(&w);
    widget<QLabel>(&w, "label_SN")->setText("P03E0102A2300001");
    auto* table = widget<QTableWidget>(&w, "tableWidget_HistoryInfo_BMU");
    showPageOf(widget<QTabWidget>(&w, "tabWidget"), table);
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Records whose Log Data wraps in a narrow window: 30 bytes, code 2 (an event), data all set.
    QByteArray block;
    for (int r = 0; r < HistoryRecord::PerBlock; ++r) {
        QByteArray record(HistoryRecord::Size, char(0x5A + r));
        record[0] = char(r % 3 == 0 ? 2 : 0);
        record.replace(1, 6, QByteArray::fromHex("15010208001e"));
        block += record;
    }
    for (int b = 0; b < 15; ++b) {
        probe.showHistoryBlock(block);
        QCoreApplication::processEvents();
    }
    QCOMPARE(table->rowCount(), 15 * HistoryRecord::PerBlock);
    compareWithFullSizing(table, true);

    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() / 2);
    compareWithFullSizing(table, true);

    // A wider Description column narrows the stretched Log Data column: the rows in view wrap anew.
    const int logWidth = table->columnWidth(3);
    table->setColumnWidth(2, table->columnWidth(2) + logWidth - 120);
    QTRY_VERIFY(table->columnWidth(3) < logWidth);
    compareWithFullSizing(table, true);
    table->scrollToBottom();
    compareWithFullSizing(table, true);
}

QTEST_MAIN(TestRowHeights)
#include "tst_rowheights.moc"
