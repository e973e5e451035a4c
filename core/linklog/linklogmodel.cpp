#include "linklogmodel.h"

#include <QBrush>
#include <QColor>

#include "core/linklog/linklogtexts.h"

LinkLogModel::LinkLogModel(int capacity, QObject* parent) : QAbstractTableModel(parent), m_log(capacity)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &LinkLogModel::flush);
}

int LinkLogModel::pendingEntries() const
{
    int pending = 0;
    for (qint64 n = qMax(m_shownEnd, m_log.first()); n < m_log.end(); ++n)
        pending += LinkLog::matches(m_log.at(n), m_filter) ? 1 : 0;
    return pending;
}

int LinkLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int LinkLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LinkLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return QVariant();
    const qint64 number = m_rows[size_t(index.row())];
    // A paused view may still show rows whose entries the log has dropped since.
    if (number < m_log.first() || number >= m_log.end())
        return QVariant();
    const LinkLog::Entry& entry = m_log.at(number);
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case TimeColumn:
            return LinkLog::timeText(entry.timeMs);
        case KindColumn:
            return LinkLog::kindText(entry);
        case BytesColumn:
            // A long frame shows its start: laying out a whole packet's hex in every repaint would cost
            // the link its pace. The tooltip and the saved log have every byte.
            if (role == Qt::DisplayRole && entry.bytes.size() > ShownBytes) {
                LinkLog::Entry start = entry;
                start.bytes.truncate(ShownBytes);
                return LinkLog::bytesText(start) + QStringLiteral(" \u2026");
            }
            return LinkLog::bytesText(entry);
        case SummaryColumn:
            return LinkLog::summary(entry);
        default:
            return QVariant();
        }
    }
    if (role == Qt::ForegroundRole && LinkLog::isError(entry))
        return QBrush(QColor(Qt::red));
    return QVariant();
}

QVariant LinkLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return LinkLogTexts::Columns.value(section);
    return section + 1;
}

void LinkLogModel::addSent(const QByteArray& frame, qint64 timeMs)
{
    m_log.addSent(frame, timeMs);
    scheduleFlush();
}

void LinkLogModel::addReceived(const QByteArray& frame, qint64 timeMs)
{
    m_log.addReceived(frame, timeMs);
    scheduleFlush();
}

void LinkLogModel::addEvent(Link::Event event, const QString& detail, qint64 timeMs)
{
    m_log.addEvent(event, detail, timeMs);
    scheduleFlush();
}

void LinkLogModel::scheduleFlush()
{
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void LinkLogModel::flush()
{
    m_flushTimer.stop();
    if (m_paused) {
        emit updated();
        return;
    }
    // Rows whose entries dropped from the log go first, then the new entries that pass the filter.
    size_t dropped = 0;
    while (dropped < m_rows.size() && m_rows[dropped] < m_log.first())
        ++dropped;
    if (dropped > 0) {
        beginRemoveRows(QModelIndex(), 0, int(dropped) - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(dropped));
        endRemoveRows();
    }
    std::deque<qint64> added;
    for (qint64 n = qMax(m_shownEnd, m_log.first()); n < m_log.end(); ++n) {
        if (LinkLog::matches(m_log.at(n), m_filter))
            added.push_back(n);
    }
    m_shownEnd = m_log.end();
    if (!added.empty()) {
        const int from = int(m_rows.size());
        beginInsertRows(QModelIndex(), from, from + int(added.size()) - 1);
        m_rows.insert(m_rows.end(), added.begin(), added.end());
        endInsertRows();
    }
    emit updated();
}

void LinkLogModel::setFilter(LinkLog::Filter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    beginResetModel();
    m_rows.clear();
    for (qint64 n = m_log.first(); n < m_shownEnd && n < m_log.end(); ++n) {
        if (LinkLog::matches(m_log.at(n), m_filter))
            m_rows.push_back(n);
    }
    endResetModel();
    emit updated();
}

void LinkLogModel::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (!paused)
        flush();
    else
        emit updated();
}

void LinkLogModel::clear()
{
    beginResetModel();
    m_log.clear();
    m_rows.clear();
    m_shownEnd = m_log.end();
    endResetModel();
    emit updated();
}
