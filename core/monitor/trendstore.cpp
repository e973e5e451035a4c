#include "trendstore.h"

#include <algorithm>
#include <cmath>

#include <limits>

TrendStore::TrendStore(qint64 windowMs) : m_windowMs(windowMs) {}

void TrendStore::append(const MonitorSample& sample)
{
    // The times stay in order: a point from a clock set back goes at the time of the newest point.
    double time = double(sample.time.toMSecsSinceEpoch());
    if (size() > 0 && time < m_time.last())
        time = m_time.last();
    m_time.append(time);
    m_values[Soc].append(sample.socPercent);
    m_values[Voltage].append(sample.voltageV);
    m_values[Current].append(sample.currentA);
    m_values[Temperature].append(sample.temperatureMaxC);
    m_values[CellDelta].append(sample.hasCells ? double(sample.cellDeltaMv)
                                               : std::numeric_limits<double>::quiet_NaN());
    dropOld();
}

void TrendStore::clear()
{
    m_first = 0;
    m_time.clear();
    for (QVector<double>& series : m_values)
        series.clear();
}

int TrendStore::size() const
{
    return m_time.size() - m_first;
}

double TrendStore::timeAt(int i) const
{
    return m_time.at(m_first + i);
}

double TrendStore::valueAt(Series s, int i) const
{
    return m_values[s].at(m_first + i);
}

bool TrendStore::hasValue(Series s, int i) const
{
    return !qIsNaN(valueAt(s, i));
}

double TrendStore::firstTime() const
{
    return size() > 0 ? m_time.at(m_first) : 0;
}

double TrendStore::lastTime() const
{
    return size() > 0 ? m_time.last() : 0;
}

const double* TrendStore::timeData() const
{
    return m_time.constData() + m_first;
}

const double* TrendStore::valueData(Series s) const
{
    return m_values[s].constData() + m_first;
}

qint64 TrendStore::bytesHeld() const
{
    qint64 capacity = m_time.capacity();
    for (const QVector<double>& series : m_values)
        capacity += series.capacity();
    return capacity * qint64(sizeof(double));
}

void TrendStore::dropOld()
{
    const double oldest = m_time.last() - double(m_windowMs);
    while (m_first < m_time.size() && m_time.at(m_first) < oldest)
        ++m_first;
    // The dropped front is erased once it is more than half of the arrays: each point is moved a
    // bounded number of times on average, so appending stays amortised O(1).
    if (m_first > m_time.size() / 2) {
        m_time.erase(m_time.begin(), m_time.begin() + m_first);
        for (QVector<double>& series : m_values)
            series.erase(series.begin(), series.begin() + m_first);
        m_first = 0;
    }
}

QVector<QPointF> TrendStore::envelope(Series series, int columns) const
{
    const int n = size();
    const double* times = timeData();
    const double* values = valueData(series);
    QVector<QPointF> points;
    const int slices = qMax(1, columns);
    if (n <= 2 * slices) {
        points.reserve(n);
        for (int i = 0; i < n; ++i) {
            if (!std::isnan(values[i]))
                points << QPointF(times[i], values[i]);
        }
        return points;
    }
    points.reserve(2 * slices);
    const double first = times[0];
    const double span = qMax(1.0, times[n - 1] - first);
    int i = 0;
    for (int slice = 0; slice < slices && i < n; ++slice) {
        // The slice ends after the last point at or before its end time (times are in order).
        const int end =
            slice == slices - 1
                ? n
                : int(std::upper_bound(times + i, times + n, first + span * (slice + 1) / slices) - times);
        // NaN compares false both ways: a point without a value is never taken.
        double lowValue = std::numeric_limits<double>::infinity();
        double highValue = -lowValue;
        int low = -1;
        int high = -1;
        for (; i < end; ++i) {
            const double v = values[i];
            if (v < lowValue) {
                lowValue = v;
                low = i;
            }
            if (v > highValue) {
                highValue = v;
                high = i;
            }
        }
        if (low < 0)
            continue;
        const int a = qMin(low, high);
        const int b = qMax(low, high);
        points << QPointF(times[a], values[a]);
        if (b != a)
            points << QPointF(times[b], values[b]);
    }
    return points;
}
