#include "trendchart.h"

#include <QDateTime>
#include <QPen>
#include <QVBoxLayout>

#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_scale_widget.h>
#include <qwt_symbol.h>

#include <cmath>

#include "gui/views/monitortexts.h"

namespace {

QwtPlot* makePlot(QWidget* parent, const QString& title, const QColor& colour, QwtPlotCurve** curve)
{
    auto* plot = new QwtPlot(parent);
    plot->setCanvasBackground(Qt::white);
    QFont small = plot->font();
    small.setPointSize(8);
    QwtText axisTitle(title);
    axisTitle.setFont(small);
    plot->setAxisTitle(QwtPlot::yLeft, axisTitle);
    plot->setAxisFont(QwtPlot::yLeft, small);
    plot->setAxisFont(QwtPlot::xBottom, small);
    plot->setAxisMaxMajor(QwtPlot::yLeft, 3);
    plot->setAxisMaxMinor(QwtPlot::yLeft, 2);
    // The same width of the value axis on every chart, so that their time axes line up.
    plot->axisWidget(QwtPlot::yLeft)->scaleDraw()->setMinimumExtent(44);
    // The time axis in local time at the offset of now: a fixed offset spares a time-zone lookup for
    // every tick (a day's axis redrawn at each refresh).
    const int offset = QDateTime::currentDateTime().offsetFromUtc();
    auto* engine = new QwtDateScaleEngine(Qt::OffsetFromUTC);
    engine->setUtcOffset(offset);
    plot->setAxisScaleEngine(QwtPlot::xBottom, engine);
    auto* timeAxis = new QwtDateScaleDraw(Qt::OffsetFromUTC);
    timeAxis->setUtcOffset(offset);
    timeAxis->setDateFormat(QwtDate::Second, QStringLiteral("hh:mm:ss"));
    timeAxis->setDateFormat(QwtDate::Minute, QStringLiteral("hh:mm"));
    timeAxis->setDateFormat(QwtDate::Hour, QStringLiteral("hh:mm"));
    timeAxis->setDateFormat(QwtDate::Day, QStringLiteral("ddd d MMM"));
    plot->setAxisScaleDraw(QwtPlot::xBottom, timeAxis);
    plot->setMinimumHeight(60);
    // A refresh asks for one paint of each chart with the next event loop turn, instead of painting at
    // once and again for the axes it changed.
    if (auto* canvas = qobject_cast<QwtPlotCanvas*>(plot->canvas()))
        canvas->setPaintAttribute(QwtPlotCanvas::ImmediatePaint, false);
    auto* grid = new QwtPlotGrid;
    grid->setMajorPen(QPen(QColor(225, 225, 225), 0, Qt::DotLine));
    grid->attach(plot);
    *curve = new QwtPlotCurve(title);
    (*curve)->setPen(QPen(colour, 1.5));
    (*curve)->setPaintAttribute(QwtPlotCurve::ClipPolygons, true);
    (*curve)->setRenderHint(QwtPlotItem::RenderAntialiased, false);
    (*curve)->attach(plot);
    return plot;
}

} // namespace

TrendChart::TrendChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("widget_Trends"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const struct
    {
        QString title;
        QColor colour;
    } series[TrendStore::SeriesCount] = {
        {MonitorTexts::TrendSoc, QColor(0x2e, 0x7d, 0x32)},
        {MonitorTexts::TrendVoltage, QColor(0x15, 0x65, 0xc0)},
        {MonitorTexts::TrendCurrent, QColor(0x6a, 0x1b, 0x9a)},
        {MonitorTexts::TrendTemperature, QColor(0xe6, 0x51, 0x00)},
        {MonitorTexts::TrendCellDelta, QColor(0xc6, 0x28, 0x28)},
    };
    for (int s = 0; s < TrendStore::SeriesCount; ++s) {
        QwtPlotCurve* curve = nullptr;
        QwtPlot* plot = makePlot(this, series[s].title, series[s].colour, &curve);
        plot->setObjectName(QStringLiteral("plot_Trend%1").arg(s));
        // Only the lowest chart labels the shared time axis.
        plot->enableAxis(QwtPlot::xBottom, s == TrendStore::SeriesCount - 1);
        if (s == TrendStore::CellDelta) {
            curve->setStyle(QwtPlotCurve::Lines);
            curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(series[s].colour),
                                           QPen(series[s].colour), QSize(5, 5)));
        }
        // The lowest chart also holds the time axis: a little more height keeps its plot as tall.
        layout->addWidget(plot, s == TrendStore::SeriesCount - 1 ? 7 : 5);
        m_plots << plot;
        m_curves << curve;
    }
    refresh();
}

void TrendChart::setStore(const TrendStore* store)
{
    m_store = store;
    refresh();
}

QVector<QPointF> TrendChart::points(TrendStore::Series series) const
{
    QVector<QPointF> out;
    const QwtSeriesData<QPointF>* data = m_curves.at(series)->data();
    if (!data)
        return out;
    out.reserve(int(data->size()));
    for (size_t i = 0; i < data->size(); ++i)
        out << data->sample(i);
    return out;
}

void TrendChart::refresh()
{
    const int n = m_store ? m_store->size() : 0;
    for (int s = 0; s < TrendStore::SeriesCount; ++s) {
        m_curves[s]->setSamples(m_store
                                    ? m_store->envelope(TrendStore::Series(s), m_plots[s]->canvas()->width())
                                    : QVector<QPointF>());
    }

    double first = n ? m_store->firstTime() : 0;
    double last = n ? m_store->lastTime() : 0;
    if (last - first < 60000) // at least a minute in view
        last = first + 60000;
    for (int s = 0; s < TrendStore::SeriesCount; ++s) {
        m_plots[s]->setAxisScale(QwtPlot::xBottom, first, last);
        m_plots[s]->replot();
    }
}
