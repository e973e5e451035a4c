#include "balancechart.h"

#include <QPen>

#include <qwt_column_symbol.h>
#include <qwt_picker_machine.h>
#include <qwt_plot_barchart.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_picker.h>
#include <qwt_scale_div.h>
#include <qwt_scale_draw.h>
#include <qwt_text.h>

#include <algorithm>
#include <cmath>

#include "core/status/balancetexts.h"

namespace {

constexpr double ModuleGap = 2; // empty bar places between two modules

// Bars coloured by module, two shades taking turns, so that the modules stand apart.
class ModuleBars : public QwtPlotBarChart
{
public:
    QVector<int> modules; // module of each sample

    QwtColumnSymbol* specialSymbol(int index, const QPointF&) const override
    {
        auto* symbol = new QwtColumnSymbol(QwtColumnSymbol::Box);
        symbol->setLineWidth(0);
        const bool even = index >= 0 && index < modules.size() && modules.at(index) % 2 == 0;
        symbol->setPalette(QPalette(even ? QColor(0x4a, 0x90, 0xc8) : QColor(0x2b, 0x6c, 0xa3)));
        return symbol;
    }
};

// Module names under the middle of their bars.
class ModuleScaleDraw : public QwtScaleDraw
{
public:
    QMap<double, QString> labels;

    QwtText label(double value) const override
    {
        for (auto it = labels.constBegin(); it != labels.constEnd(); ++it) {
            if (std::abs(it.key() - value) < 0.01)
                return QwtText(it.value());
        }
        return QwtText();
    }
};

// The hover text of the bar under the mouse.
class BarPicker : public QwtPlotPicker
{
public:
    BarPicker(const BalanceChart* chart, QWidget* canvas)
        : QwtPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::NoRubberBand, QwtPicker::AlwaysOn,
                        canvas),
          m_chart(chart)
    {
        setStateMachine(new QwtPickerTrackerMachine);
    }

protected:
    QwtText trackerTextF(const QPointF& pos) const override
    {
        QwtText text(m_chart->describeAt(pos.x()));
        text.setBackgroundBrush(QBrush(QColor(255, 255, 255, 220)));
        return text;
    }

private:
    const BalanceChart* m_chart;
};

// The labels sit where they cannot meet whatever the values: the highest above its line at the right,
// the lowest below its line at the right, the mean above its line at the left (all three lines are one
// when every cell reads the same).
QwtPlotMarker* lineMarker(QwtPlot* plot, const QColor& colour, Qt::PenStyle style, Qt::Alignment label)
{
    auto* marker = new QwtPlotMarker;
    marker->setLineStyle(QwtPlotMarker::HLine);
    marker->setLinePen(QPen(colour, 1.5, style));
    marker->setLabelAlignment(label);
    marker->setZ(20);
    marker->attach(plot);
    marker->hide();
    return marker;
}

} // namespace

BalanceChart::BalanceChart(QWidget* parent) : QwtPlot(parent)
{
    setObjectName(QStringLiteral("plot_Balance"));
    setCanvasBackground(Qt::white);
    setAxisTitle(QwtPlot::yLeft, BalanceTexts::ChartAxis);
    setAxisScaleDraw(QwtPlot::xBottom, new ModuleScaleDraw);

    auto* grid = new QwtPlotGrid;
    grid->enableX(false);
    grid->setMajorPen(QPen(QColor(220, 220, 220), 0, Qt::DotLine));
    grid->attach(this);

    auto* bars = new ModuleBars;
    bars->setLayoutPolicy(QwtPlotBarChart::FixedSampleSize);
    bars->setLayoutHint(1.0);
    bars->setSpacing(0);
    bars->attach(this);
    m_bars = bars;

    m_maxLine = lineMarker(this, QColor(0xc0, 0x39, 0x2b), Qt::SolidLine, Qt::AlignRight | Qt::AlignTop);
    m_minLine = lineMarker(this, QColor(0xd3, 0x8b, 0x00), Qt::SolidLine, Qt::AlignRight | Qt::AlignBottom);
    m_meanLine = lineMarker(this, QColor(0x27, 0xae, 0x60), Qt::DashLine, Qt::AlignLeft | Qt::AlignTop);

    m_picker = new BarPicker(this, canvas());
    clear();
}

void BalanceChart::clear()
{
    setResult(Balance::Result());
}

void BalanceChart::setResult(const Balance::Result& result)
{
    m_positions.clear();
    m_cells.clear();
    QVector<QPointF> samples;
    QVector<int> sampleModules;
    QMap<double, QString> labels;
    QList<double> ticks;

    double x = 0;
    int previousModule = 0;
    int moduleStart = 0;
    auto closeModule = [&](double end) {
        if (previousModule == 0)
            return;
        const double middle = (m_positions.value(moduleStart) + end) / 2;
        labels.insert(middle, BalanceTexts::ModuleShort.arg(previousModule));
        ticks << middle;
    };
    for (const Balance::Bar& bar : result.bars) {
        if (bar.module != previousModule) {
            if (previousModule != 0) {
                closeModule(x - 1);
                x += ModuleGap;
            }
            previousModule = bar.module;
            moduleStart = m_positions.size();
        }
        m_positions << x;
        m_cells << bar;
        if (bar.mv != Balance::Missing) {
            samples << QPointF(x, bar.mv);
            sampleModules << bar.module;
        }
        x += 1;
    }
    closeModule(x - 1);

    auto* bars = static_cast<ModuleBars*>(m_bars);
    bars->modules = sampleModules;
    bars->setSamples(samples);

    auto* scaleDraw = static_cast<ModuleScaleDraw*>(axisScaleDraw(QwtPlot::xBottom));
    scaleDraw->labels = labels;
    const double lastX = std::max(0.0, x - 1);
    QwtScaleDiv div(-1, lastX + 1);
    div.setTicks(QwtScaleDiv::MajorTick, ticks);
    setAxisScaleDiv(QwtPlot::xBottom, div);

    const Balance::StackRow& stack = result.stack;
    if (stack.valid()) {
        const double low = stack.lowest.value;
        const double high = stack.highest.value;
        // The scale comes from the plausible cells alone (a cell of 0 or above 5000 mV is missing) and
        // never goes below zero, however low the lowest plausible cell reads.
        const double margin = std::max(10.0, (high - low) * 0.25);
        const double floorMv = std::max(0.0, std::floor((low - margin) / 10) * 10);
        bars->setBaseline(floorMv);
        setAxisScale(QwtPlot::yLeft, floorMv, std::ceil((high + margin) / 10) * 10);
        m_maxLine->setYValue(high);
        m_maxLine->setLabel(
            QwtText(BalanceTexts::ChartMax.arg(stack.highest.value).arg(Balance::cellName(stack.highest))));
        m_minLine->setYValue(low);
        m_minLine->setLabel(
            QwtText(BalanceTexts::ChartMin.arg(stack.lowest.value).arg(Balance::cellName(stack.lowest))));
        m_meanLine->setYValue(stack.meanMv);
        m_meanLine->setLabel(QwtText(BalanceTexts::ChartMean.arg(stack.meanMv, 0, 'f', 1)));
        for (QwtPlotMarker* line : {m_maxLine, m_minLine, m_meanLine})
            line->show();
    } else {
        bars->setBaseline(0);
        setAxisScale(QwtPlot::yLeft, 0, 4000);
        for (QwtPlotMarker* line : {m_maxLine, m_minLine, m_meanLine})
            line->hide();
    }
    replot();
}

QString BalanceChart::describeAt(double x) const
{
    const auto it = std::lower_bound(m_positions.constBegin(), m_positions.constEnd(), x - 0.5);
    if (it == m_positions.constEnd() || std::abs(*it - x) > 0.5)
        return QString();
    const Balance::Bar& bar = m_cells.at(int(it - m_positions.constBegin()));
    if (bar.mv == Balance::Missing)
        return BalanceTexts::HoverMissing.arg(bar.module).arg(bar.cell);
    return BalanceTexts::Hover.arg(bar.module).arg(bar.cell).arg(bar.mv);
}

int BalanceChart::barCount() const
{
    return static_cast<int>(m_bars->dataSize());
}

double BalanceChart::positionOf(int module, int cell) const
{
    for (int i = 0; i < m_cells.size(); ++i) {
        if (m_cells.at(i).module == module && m_cells.at(i).cell == cell)
            return m_positions.at(i);
    }
    return -1;
}
