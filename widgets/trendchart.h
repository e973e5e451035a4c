#pragma once

#include <QVector>
#include <QWidget>

#include "monitor/trendstore.h"

class QwtPlot;
class QwtPlotCurve;

// The trends as small multiples sharing one time axis: state of charge, voltage, current,
// temperature and, when BMS reads happened, the cell difference. Curves read the store's arrays
// directly; refresh() after the store changed.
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
    // The points the curve of `series` draws, as (time ms, value).
    QVector<QPointF> points(TrendStore::Series series) const;

private:
    const TrendStore* m_store = nullptr;
    QVector<QwtPlot*> m_plots;
    QVector<QwtPlotCurve*> m_curves;
};
