// The balance chart with cells that read the extremes of what a BMS can report: its scale comes from
// the plausible cells only and never goes below zero, and the labels of the highest and lowest lines
// stay apart, also when every cell reads the same.
#include <QtTest>

#include <qwt_plot_marker.h>
#include <qwt_scale_div.h>

#include "core/status/balance.h"
#include "gui/widgets/balancechart.h"

class TestBalanceChart : public QObject
{
    Q_OBJECT

private slots:
    void scale_data();
    void scale();
};

void TestBalanceChart::scale_data()
{
    QTest::addColumn<QVector<int>>("cells"); // one module, mV
    QTest::addColumn<int>("bars");
    QTest::addColumn<int>("lowest");  // of the plausible cells
    QTest::addColumn<int>("highest"); // -1: none plausible

    QTest::newRow("a cell of 1 mV") << QVector<int>{3300, 1, 3310, 3290} << 4 << 1 << 3310;
    QTest::newRow("0, 5001 and 65535 are not cells")
        << QVector<int>{0, 3300, 5001, 65535, 3280} << 2 << 3280 << 3300;
    QTest::newRow("all equal") << QVector<int>{3300, 3300, 3300, 3300} << 4 << 3300 << 3300;
    QTest::newRow("nothing plausible") << QVector<int>{0, 65535, 5001} << 0 << 0 << -1;
}

void TestBalanceChart::scale()
{
    QFETCH(QVector<int>, cells);
    QFETCH(int, bars);
    QFETCH(int, lowest);
    QFETCH(int, highest);

    Balance::Reading reading;
    reading.modules = 1;
    reading.cellsPerModule = cells.size();
    for (const int mv : cells)
        reading.cellMv << (Balance::plausibleCell(mv) ? mv : Balance::Missing);
    BalanceChart chart;
    chart.resize(800, 400);
    chart.setResult(Balance::compute(reading, Balance::Thresholds()));

    QCOMPARE(chart.barCount(), bars);
    const QwtScaleDiv& axis = chart.axisScaleDiv(QwtPlot::yLeft);
    QVERIFY2(axis.lowerBound() >= 0, qPrintable(QString::number(axis.lowerBound())));
    if (highest < 0)
        return;
    QVERIFY(axis.lowerBound() < lowest);
    QVERIFY(axis.upperBound() > highest);
    // The highest line's label above it, the lowest's below: they cannot meet, whatever the values.
    QList<const QwtPlotMarker*> markers;
    for (const QwtPlotItem* item : chart.itemList(QwtPlotItem::Rtti_PlotMarker))
        markers << static_cast<const QwtPlotMarker*>(item);
    QCOMPARE(markers.size(), 3);
    const auto at = [&](double y) {
        for (const QwtPlotMarker* marker : markers)
            if (marker->yValue() == y)
                return marker->labelAlignment();
        return Qt::Alignment();
    };
    if (lowest == highest) {
        QSet<int> placements;
        for (const QwtPlotMarker* marker : markers)
            placements << int(marker->labelAlignment());
        QCOMPARE(placements.size(), 3);
    } else {
        QVERIFY(at(highest) & Qt::AlignTop);
        QVERIFY(at(lowest) & Qt::AlignBottom);
    }
}

QTEST_MAIN(TestBalanceChart)
#include "tst_balancechart.moc"
