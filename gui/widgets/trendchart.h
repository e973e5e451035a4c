#pragma once

#include <QVector>
#include <QWidget>

#include "core/monitor/trendstore.h"

class QwtPlot;
class QwtPlotCurve;

// The trends as small multiples sharing one time axis: state of charge, voltage, current,
// temperature and, when BMS reads happened, the cell difference. refresh() after the store changed;
// a long series is drawn as its envelope (the lowest and highest sample of each pixel column).
class TrendChart : public QWidget
{
    Q_OBJECT

public:
    explicit TrendChart(QWidget* parent = nullptr);

    void setStore(const TrendStore* store);
    const TrendStore* store() const { return m_store; }
    // Takes the store's points as they stand now and redraws.
    void refresh();

    QwtPlot* plot(TrendStore::Series series) const { return m_plots.at(series); }
    // The points the curve of `series` draws, as (time ms, value): all of them while there are fewer
    // than two per pixel column.
    QVector<QPointF> points(TrendStore::Series series) const;

private:
    const TrendStore* m_store = nullptr;
    QVector<QwtPlot*> m_plots;
    QVector<QwtPlotCurve*> m_curves;
};
