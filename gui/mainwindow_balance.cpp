// Cell balance of the main window: the Balance page after the Diagnosis tab's designed pages, filled
// after every BMS information read (after both blocks of a five-module system).

#include "gui/mainwindow.h"

#include "ui_mainwindow.h"

#include <QLabel>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/status/balancetexts.h"
#include "gui/views/balanceview.h"
#include "gui/widgets/balancechart.h"

void MainWindow::setupBalanceTab()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tab_Balance"));
    auto* layout = new QVBoxLayout(page);
    // The table over the chart: both get the page's whole width (up to 160 bars, seven columns).
    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->setObjectName(QStringLiteral("splitter_Balance"));

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* table = new QTableWidget(left);
    table->setObjectName(QStringLiteral("tableWidget_Balance"));
    auto* summary = new QLabel(left);
    summary->setObjectName(QStringLiteral("label_BalanceSummary"));
    summary->setFont(QFont(QStringLiteral("Arial"), 11));
    leftLayout->addWidget(table, 1);
    leftLayout->addWidget(summary);

    auto* chart = new BalanceChart(splitter);
    splitter->addWidget(left);
    splitter->addWidget(chart);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);

    ui->tabWidget_2->addTab(page, BalanceTexts::TabCaption);
    m_balanceView = new BalanceView(table, summary, chart);

    connect(m_link, &GatewayLink::bmsBlock, this, &MainWindow::takeBmsBlock);
    connect(m_link, &GatewayLink::bmsReadFinished, this, [this](bool) { showBalance(); });
}

void MainWindow::takeBmsBlock(const QByteArray& block, int module, int round)
{
    if (round == 0) {
        m_bmsFirstBlock = block;
        m_bmsSecondBlock.clear();
        m_bmsModule = module;
    } else if (module == m_bmsModule) {
        m_bmsSecondBlock = block;
    }
}

void MainWindow::showBalance()
{
    // A read that ended before its first block leaves the last balance in view.
    if (m_bmsFirstBlock.isEmpty())
        return;
    const CellLayout layout = BatteryTypes::layout(m_state.batteryTypeName());
    const Balance::Reading reading = Balance::readingFromBlocks(
        m_bmsFirstBlock, m_bmsSecondBlock, layout, m_state.moduleCount, qMax(1, m_bmsModule));
    m_balance = Balance::compute(reading, {m_settings.balanceNoticeMv, m_settings.balanceWarningMv});
    m_balanceView->show(m_balance);

    const Balance::StackRow& stack = m_balance.stack;
    m_lastCells = CellSnapshot();
    if (stack.valid())
        m_lastCells = {true, stack.highest.value, stack.lowest.value, stack.deltaMv, qMax(1, m_bmsModule)};
    m_bmsFirstBlock.clear();
    m_bmsSecondBlock.clear();
}
