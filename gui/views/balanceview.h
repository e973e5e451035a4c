#pragma once

// The Balance page after the Diagnosis tab's designed pages: a row per module and one for the stack,
// the summary in words, and the chart. It listens to the session record and shows every BMS
// information read that brought its first block (after both blocks of a five-module system); a read
// that ended before it leaves the last balance in view.

#include <QWidget>

#include "core/status/balance.h"

class QLabel;
class QTableWidget;
class BalanceChart;
class SessionRecord;
struct BmsRead;

class BalanceView : public QWidget
{
    Q_OBJECT

public:
    // The record must outlive the view; `thresholds` are the installer's (the settings').
    BalanceView(SessionRecord& record, const Balance::Thresholds& thresholds, QWidget* parent = nullptr);

    void showBalance(const Balance::Result& result);
    void clear();
    // What the page shows: the balance of the last BMS read that brought its first block.
    const Balance::Result& result() const { return m_result; }

private:
    void showRead(const BmsRead& read);
    void fillModuleRow(int row, const Balance::ModuleRow& module);
    void fillStackRow(int row, const Balance::StackRow& stack, int cells, int slotCount);
    void setDelta(int row, int deltaMv, Balance::Level level, bool valid);
    void setCell(int row, int column, const QString& text);
    void fitTableHeight();

    SessionRecord& m_record;
    Balance::Thresholds m_thresholds;
    Balance::Result m_result;
    QTableWidget* m_table;
    QLabel* m_summary;
    BalanceChart* m_chart;
};
