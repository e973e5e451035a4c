// The Balance page end to end: the real window reads a BMS from the simulator's device model
// (support/simulatedgateway.h), whose cells are set to known values, and the page names the highest
// and lowest cells of each module and of the stack. The link runs on a virtual clock over an
// in-process connection: the BMS read's status wait and page pacing pass without waiting.

#include <QtTest>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>

#include <memory>

#include "gui/mainwindow.h"
#include "gui/widgets/balancechart.h"
#include "support/mainwindowprobe.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"

using RowTexts = QMap<int, QString>;
// Cell voltages as --bms-cells sets them: module -> cell (1-based over the BMS's cells) -> mV.
using CellVoltages = QMap<int, QMap<int, int>>;

namespace {
// Hang guards in virtual time, not expected durations.
constexpr int RefreshWaitMs = 20000;
constexpr int ReadWaitMs = 60000;

QStringList row(QTableWidget* table, int r)
{
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
    return cells;
}
} // namespace

Q_DECLARE_METATYPE(CellVoltages)

class TestBalanceE2e : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void layouts_data();
    void layouts();

private:
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_window->runUntil(done, limitMs); }

    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<VirtualWindow> m_window;
};

void TestBalanceE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_gateway.reset();
    m_clock.reset();
}

void TestBalanceE2e::layouts_data()
{
    QTest::addColumn<QString>("profile");    // --profile
    QTest::addColumn<CellVoltages>("cells"); // --bms-cells
    QTest::addColumn<QString>("thresholds"); // the [balance] section of veyra.ini, empty: defaults
    QTest::addColumn<int>("bms");            // the BMS read (1-based)
    QTest::addColumn<int>("bars");
    // Every row of the table, '|' between the cells; the stack row last.
    QTest::addColumn<RowTexts>("rows");
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("hover"); // "module,cell=text"

    // Five modules of 32 cells in two blocks; cell 150 (module 5, cell 22) reads 0 and is left out.
    QTest::newRow("KRA, five modules in two passes")
        << "hv-kra" << CellVoltages{{1, {{4, 3400}, {17, 3050}, {150, 0}}}} << QString() << 1 << 159
        << RowTexts{{0, "1|32|3400 (C4)|3050 (C17)|350 (warning)"},
                    {4, "5|31 of 32"},
                    {5, "Stack|159 of 160|3400 (M1 C4)|3050 (M1 C17)|350 (warning)"}}
        << 6 << "Module 1: cell 17 is 350 mV below cell 4"
        << "1,17=Module 1, cell 17: 3050 mV";
    // Eight-module layout with six modules reported; thresholds from veyra.ini, met exactly.
    QTest::newRow("KRB, six modules, thresholds met exactly")
        << "hv-krb" << CellVoltages{{1, {{4, 3400}, {10, 3050}, {20, 3320}, {30, 3180}}}}
        << "notice_mv=140\nwarning_mv=350\n"
        << 1 << 96
        << RowTexts{{0, "1|16|3400 (C4)|3050 (C10)|350 (warning)"},
                    {1, "2|16|3320 (C4)|3180 (C14)|140 (notice)"},
                    {6, "Stack|96|3400 (M1 C4)|3050 (M1 C10)|350 (warning)"}}
        << 7 << "Module 1: cell 10 is 350 mV below cell 4\nModule 2: cell 14 is 140 mV below cell 4"
        << "2,14=Module 2, cell 14: 3180 mV";
    // A low-voltage BMS is its own module: BMS 3 of fifteen cells (slot 16 is empty), cell 5 above
    // 5000 mV.
    QTest::newRow("PNB, BMS 3, one module")
        << "lv-pnb" << CellVoltages{{3, {{2, 3390}, {9, 3100}, {5, 6000}}}} << QString() << 3 << 14
        << RowTexts{{0, "3|14 of 16|3390 (C2)|3100 (C9)|290 (warning)"},
                    {1, "Stack|14 of 16|3390 (M3 C2)|3100 (M3 C9)|290 (warning)"}}
        << 2 << "Module 3: cell 9 is 290 mV below cell 2"
        << "3,5=Module 3, cell 5: missing";
}

void TestBalanceE2e::layouts()
{
    QFETCH(QString, profile);
    QFETCH(CellVoltages, cells);
    QFETCH(QString, thresholds);
    QFETCH(int, bms);
    QFETCH(int, bars);
    QFETCH(RowTexts, rows);
    QFETCH(int, rowCount);
    QFETCH(QString, summary);
    QFETCH(QString, hover);

    DeviceConfig config;
    config.profile = profile;
    config.cells.cellMv = cells;
    m_clock = std::make_unique<VirtualClock>();
    m_gateway = std::make_unique<SimulatedGateway>(*m_clock, config);
    // A fresh data folder; the window talks to the device whatever port its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
    if (!thresholds.isEmpty()) {
        // The window reads its settings when it is made: the thresholds go in before.
        QFile ini(m_folder->path() + "/Data/veyra.ini");
        QVERIFY(ini.open(QIODevice::Append));
        ini.write(("[balance]\n" + thresholds).toUtf8());
        ini.close();
    }
    m_window = std::make_unique<VirtualWindow>(*m_clock, m_gateway->transport());
    QVERIFY(m_window->connect());
    VirtualWindow::takeBoxes();
    MainWindow* w = m_window->window();

    auto* tabs = widget<QTabWidget>(w, "tabWidget_2");
    QCOMPARE(tabs->tabText(3), QStringLiteral("Balance"));
    auto* table = widget<QTableWidget>(w, "tableWidget_Balance");
    QCOMPARE(table->rowCount(), 0);

    // The Refresh tells the battery type and module count; then the BMS read.
    m_window->click("Btn_Refresh");
    QVERIFY(run([&] { return widget<QComboBox>(w, "comboBox_BMSInfo")->count() >= bms; }, RefreshWaitMs));
    QVERIFY(run([&] { return widget<QPushButton>(w, "Btn_BMSInfo_Read")->isEnabled(); }, RefreshWaitMs));
    widget<QComboBox>(w, "comboBox_BMSInfo")->setCurrentIndex(bms - 1);
    QSignalSpy finished(MainWindowProbe(w).link(), &GatewayLink::bmsReadFinished);
    m_window->click("Btn_BMSInfo_Read");
    // The whole read, both passes of a KRA system, before the page is looked at.
    QVERIFY(run([&] { return !finished.isEmpty(); }, ReadWaitMs));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(table->rowCount(), rowCount);
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());

    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
        const QStringList expected = it.value().split('|');
        QCOMPARE(row(table, it.key()).mid(0, expected.size()), expected);
    }
    // Modules at or above a threshold are marked in colour as well as in words.
    const QTableWidgetItem* delta = table->item(0, 4);
    QVERIFY(delta->background().color().isValid() && delta->background().style() != Qt::NoBrush);

    const QString shown = widget<QLabel>(w, "label_BalanceSummary")->text();
    QVERIFY2(shown.startsWith(summary), qPrintable(shown));

    auto* chart = w->findChild<BalanceChart*>("plot_Balance");
    QVERIFY(chart);
    QCOMPARE(chart->barCount(), bars);
    const QStringList at = hover.split('=');
    const QStringList cell = at.first().split(',');
    QCOMPARE(chart->describeAt(chart->positionOf(cell.at(0).toInt(), cell.at(1).toInt())), at.last());
}

QTEST_MAIN(TestBalanceE2e)
#include "tst_balance_e2e.moc"
