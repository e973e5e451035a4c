#pragma once

#include <QVector>

#include <qwt_plot.h>

#include "core/status/balance.h"

class QwtPlotBarChart;
class QwtPlotMarker;
class QwtPlotPicker;

// The cell voltages of one BMS as bars, modules side by side and cells in order, with the stack's
// highest, lowest and mean as lines. Hovering a bar names its module and cell and gives its value.
class BalanceChart : public QwtPlot
{
    Q_OBJECT

public:
    explicit BalanceChart(QWidget* parent = nullptr);

    void setResult(const Balance::Result& result);
    void clear();

    // What hovering at plot position `x` shows: "M2 C17: 3050 mV"; empty between bars or for a
    // missing cell.
    QString describeAt(double x) const;
    // Bars drawn (plausible cells).
    int barCount() const;
    // The x position of the bar of `module`, `cell`; -1 when there is none.
    double positionOf(int module, int cell) const;

private:
    QwtPlotBarChart* m_bars = nullptr;
    QwtPlotMarker* m_maxLine = nullptr;
    QwtPlotMarker* m_minLine = nullptr;
    QwtPlotMarker* m_meanLine = nullptr;
    QwtPlotPicker* m_picker = nullptr;
    // Bar i of the chart stands at m_positions[i] for m_cells[i].
    QVector<double> m_positions;
    QVector<Balance::Bar> m_cells;
};
