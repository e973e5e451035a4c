// The threshold table tool on the real window: a sheet chosen through the file dialog becomes a table
// file in the data folder, which the Update tab then loads and sends to the BMU simulator; sheets that
// cannot be read or converted and a data folder that cannot be written leave no file and say why.
//
// The Tool tab stays hidden and disabled in the window, so its button is driven by emitting its
// signal, found by object name.

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <memory>

#include "core/platform/workbook/workbook.h"
#include "core/update/updatetexts.h"
#include "gui/mainwindow.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"
#include "gui/support/styles.h"
#include "support/testenv.h"
#include "support/windowtest.h"

namespace {

// Hang guards, not expected durations: a loaded machine only makes things later. A Refresh is read in
// well under a second and the guard timer gives the buttons back 3 s after it; the table goes in a few
// seconds.
constexpr int ConnectWaitMs = 15000;
constexpr int ReplyWaitMs = 10000;
constexpr int GuardWaitMs = 15000;
constexpr int TransferWaitMs = 60000;

QString fixture(const QString& name)
{
    return QStringLiteral(VEYRA_SOURCE_DIR "/tests/fixtures/") + name;
}

// A comma-separated sheet of 90 rows in the tool's layout, every value 1, version 2.5 and "A1B2" in
// the last converted row; `change` puts one cell text at (row, column), both counted from 0.
QByteArray csvSheet(int row = -1, int column = -1, const QString& change = QString())
{
    QByteArray text;
    for (int r = 0; r < 90; ++r) {
        QStringList cells;
        for (int c = 0; c < 14; ++c)
            cells << QStringLiteral("1");
        if (r == 88) {
            cells[3] = QStringLiteral("2");
            cells[5] = QStringLiteral("5");
            cells[13] = QStringLiteral("A1B2");
        }
        if (r == row)
            cells[column] = change;
        text += cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    return text;
}

} // namespace

class TestTableToolE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cancelledDialog();
    void tableToSimulator();
    void refusedSheets_data();
    void refusedSheets();
    void dataFolderNotWritable();

private:
    void openWindow(quint16 gatewayPort);
    // Chooses `path` in the next file dialog and presses the tool's button.
    void convert(const QString& path);
    QString dataFolder() const { return m_folder->path() + QStringLiteral("/Data"); }
    QStringList tableFiles() const
    {
        return QDir(dataFolder()).entryList(QStringList{QStringLiteral("*.bin")}, QDir::Files);
    }
    QTextEdit* output() const { return widget<QTextEdit>(m_window.get(), QStringLiteral("textEdit_PT")); }

    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void TestTableToolE2e::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
}

void TestTableToolE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_sim.reset();
    FileDialog::clearNextFileName();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

void TestTableToolE2e::openWindow(quint16 gatewayPort)
{
    m_folder = std::make_unique<WorkingFolder>(gatewayPort);
    m_window = std::make_unique<MainWindow>();
}

void TestTableToolE2e::convert(const QString& path)
{
    FileDialog::setNextFileName(path);
    emit widget<QPushButton>(m_window.get(), QStringLiteral("Btn_PT_Load"))->clicked();
}

void TestTableToolE2e::cancelledDialog()
{
    openWindow(1);
    output()->setPlainText(QStringLiteral("earlier text"));
    convert(QString());

    const FileDialog::Request asked = FileDialog::lastRequest();
    QCOMPARE(asked.caption, QStringLiteral("选择Excel文件"));
    QCOMPARE(asked.proposedPath, QString());
    QCOMPARE(asked.filter, QStringLiteral("Exel file(*.csv *.xls *.xlsx)"));
    QCOMPARE(output()->toPlainText(), QStringLiteral("earlier text"));
    QCOMPARE(tableFiles(), QStringList());
}

// The whole road: sheet → table file (into a data folder that has to be made again) → loaded for the
// connected battery type → sent to the BMU, which keeps exactly the sheet's values and confirms.
void TestTableToolE2e::tableToSimulator()
{
    m_sim = std::make_unique<Simulator>();
    QTemporaryDir saved;
    QVERIFY(
        m_sim->start({"--profile", "hv-krb", "--freeze", "--save-transfers", saved.path()})); // table V2.4
    openWindow(m_sim->port());
    MainWindow* w = m_window.get();
    QVERIFY(QDir(dataFolder()).removeRecursively());

    widget<QComboBox>(w, QStringLiteral("comboBox_Bat_Type"))->setCurrentText(QStringLiteral("KRB"));
    output()->setStyleSheet(Styles::RedText);
    convert(fixture(QStringLiteral("openpyxl_threshold_table.xlsx")));
    QCOMPARE(output()->toPlainText(),
             QStringLiteral("加密的阈值表导出成功, 文件名为：KRB-TAB-1-2.5.bin,已存入Data文件夹"));
    QCOMPARE(output()->styleSheet(), Styles::GreenText);
    QCOMPARE(tableFiles(), QStringList{QStringLiteral("KRB-TAB-1-2.5.bin")});

    auto* connectButton = widget<QPushButton>(w, QStringLiteral("Btn_ConnectTCP"));
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(connectButton->text(), QStringLiteral("Disconnect"), ConnectWaitMs);
    QTest::mouseClick(widget<QPushButton>(w, QStringLiteral("Btn_Refresh")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(w, QStringLiteral("label_PT_New"))->text(),
                              QStringLiteral("V2.5"), ReplyWaitMs);
    QCOMPARE(widget<QLabel>(w, QStringLiteral("label_PT_Running"))->text(), QStringLiteral("V2.4"));
    QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(w, QStringLiteral("BtnSendFW"))->isEnabled(), GuardWaitMs);

    auto* status = widget<QTextEdit>(w, QStringLiteral("textEdit_FW_Update"));
    QVERIFY(status->toPlainText().contains(UpdateTexts::TableLoaded));
    QTest::mouseClick(widget<QPushButton>(w, QStringLiteral("Btn_PT_Update")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status->toPlainText().contains(UpdateTexts::TableWait), TransferWaitMs);
    QVERIFY(status->toPlainText().contains(UpdateTexts::TableTransferred));
    QCOMPARE(status->styleSheet(), Styles::GreenText);

    const QByteArray expected =
        QByteArray::fromHex(readFile(fixture(QStringLiteral("openpyxl_threshold_table.hex"))));
    QCOMPARE(expected.size(), 1068);
    QCOMPARE(readFile(saved.filePath(QStringLiteral("parameter-table.bin"))), expected);
}

void TestTableToolE2e::refusedSheets_data()
{
    QTest::addColumn<QString>("file"); // a fixture, or "csv" for csvSheet() with the change below
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("message"); // empty: the workbook layer's own error

    QTest::newRow("not a workbook") << "not_a_workbook.xlsx" << -1 << -1 << QString() << QString();
    QTest::newRow("missing file") << "no_such_file.xlsx" << -1 << -1 << QString() << QString();
    QTest::newRow("a history sheet") << "openpyxl_history.xlsx" << -1 << -1 << QString()
                                     << UpdateTexts::TableToolRowCount.arg(4).arg(90).arg(89);
    QTest::newRow("value too large") << "csv" << 2 << 7 << "70000"
                                     << UpdateTexts::TableToolOutOfRange.arg("3", "H", "70000");
    QTest::newRow("last column N not hex")
        << "csv" << 88 << 13 << "41394" << UpdateTexts::TableToolLastWord.arg("89", "41394");
}

void TestTableToolE2e::refusedSheets()
{
    QFETCH(QString, file);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, cell);
    QFETCH(QString, message);

    openWindow(1);
    QString path = fixture(file);
    if (file == QLatin1String("csv")) {
        path = m_folder->path() + QStringLiteral("/thresholds.csv");
        QFile csv(path);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(csvSheet(row, column, cell));
    }
    if (message.isEmpty()) {
        const WorkbookReadResult read = readWorkbook(path);
        QVERIFY(!read.ok());
        message = UpdateTexts::TableToolUnreadable.arg(read.error);
    }

    // A success shown before must not stay on screen.
    output()->setPlainText(UpdateTexts::TableToolSaved.arg(QStringLiteral("KRB-TAB-1-2.4.bin")));
    convert(path);
    QCOMPARE(output()->toPlainText(), message);
    QCOMPARE(output()->styleSheet(), Styles::RedText);
    QCOMPARE(tableFiles(), QStringList());
}

void TestTableToolE2e::dataFolderNotWritable()
{
    openWindow(1);
    // The sheet itself converts: the same file next to it is written when the folder is there.
    const QString path = m_folder->path() + QStringLiteral("/thresholds.csv");
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write(csvSheet());
    csv.close();
    widget<QComboBox>(m_window.get(), QStringLiteral("comboBox_Bat_Type"))
        ->setCurrentText(QStringLiteral("PNC"));

    // A plain file where the data folder belongs.
    QVERIFY(QDir(dataFolder()).removeRecursively());
    QFile blocker(dataFolder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    convert(path);
    const QString target = QDir::toNativeSeparators(dataFolder() + QStringLiteral("/PNC-TAB-1-2.5.bin"));
    const QString prefix = UpdateTexts::TableToolWriteFailed.arg(target, QString());
    QVERIFY2(output()->toPlainText().startsWith(prefix), qPrintable(output()->toPlainText()));
    QVERIFY(output()->toPlainText().size() > prefix.size());
    QCOMPARE(output()->styleSheet(), Styles::RedText);
    QVERIFY(QFileInfo(dataFolder()).isFile());

    QVERIFY(QFile::remove(dataFolder()));
    convert(path);
    QCOMPARE(output()->toPlainText(), UpdateTexts::TableToolSaved.arg(QStringLiteral("PNC-TAB-1-2.5.bin")));
    QCOMPARE(tableFiles(), QStringList{QStringLiteral("PNC-TAB-1-2.5.bin")});
}

QTEST_MAIN(TestTableToolE2e)
#include "tst_tabletool_e2e.moc"
