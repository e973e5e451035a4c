#pragma once

#include "core/status/balance.h"

class QLabel;
class QTableWidget;
class BalanceChart;

// The Balance page: a row per module and one for the stack, the summary in words, and the chart.
class BalanceView
{
public:
    BalanceView(QTableWidget* table, QLabel* summary, BalanceChart* chart);

    void show(const Balance::Result& result);
    void clear();

private:
    void fillModuleRow(int row, const Balance::ModuleRow& module);
    void fillStackRow(int row, const Balance::StackRow& stack, int cells, int slotCount);
    void setDelta(int row, int deltaMv, Balance::Level level, bool valid);
    void setCell(int row, int column, const QString& text);
    void fitTableHeight();

    QTableWidget* m_table;
    QLabel* m_summary;
    BalanceChart* m_chart;
};
