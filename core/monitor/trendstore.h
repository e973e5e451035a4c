#pragma once

#include <QPointF>
#include <QVector>

#include "core/monitor/monitorsample.h"

// The points of the trend chart: time (ms since the epoch) against SOC, voltage, current,
// temperature and the cell difference, for at most a window (24 hours) back from the newest point.
// Older points drop from here, never from a recording. Appending is amortised O(1); the series are
// contiguous so that a chart reads them without copying.
class TrendStore
{
public:
    enum Series
    {
        Soc,
        Voltage,
        Current,
        Temperature,
        CellDelta,
        SeriesCount
    };

    static constexpr qint64 DefaultWindowMs = 24LL * 60 * 60 * 1000;

    explicit TrendStore(qint64 windowMs = DefaultWindowMs);

    // Also how a recording is read into the store, row by row (Recording::readTrends): the points
    // are then exactly those of appending its samples as they came, the store's memory bounded by
    // its window whatever the file's length.
    void append(const MonitorSample& sample);
    void clear();

    int size() const;
    double timeAt(int i) const;            // ms since the epoch
    double valueAt(Series s, int i) const; // CellDelta: NaN where the sample had no BMS read
    bool hasValue(Series s, int i) const;
    // Smallest and largest time; 0 when empty. The times never decrease: a point from a clock that was
    // set back is kept at the time of the newest point.
    double firstTime() const;
    double lastTime() const;
    // The size() times and values as contiguous arrays, valid until the next change.
    const double* timeData() const;
    const double* valueData(Series s) const;
    qint64 windowMs() const { return m_windowMs; }
    // What a chart `columns` pixels wide draws of `series`: every point with a value while there are at
    // most two per column, else for each column's slice of the time range its lowest and highest
    // point, in time order. A day of samples then draws as fast as a minute's and keeps every peak.
    QVector<QPointF> envelope(Series series, int columns) const;
    // Bytes held by the point arrays (capacity), for the memory figure.
    qint64 bytesHeld() const;

private:
    void dropOld();

    qint64 m_windowMs;
    int m_first = 0; // index of the oldest kept point; the front is compacted now and then
    QVector<double> m_time;
    QVector<double> m_values[SeriesCount];
};
