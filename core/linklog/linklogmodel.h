#pragma once

#include <QAbstractTableModel>
#include <QTimer>

#include <deque>

#include "core/linklog/linklog.h"

// The link log as a table: time, kind, bytes, summary. Entries go into the log at once; the rows
// follow in batches (every `FlushMs`), so a burst of frames costs the link one append each and the
// view one insertion per batch. Paused, the rows stand still while the log goes on; resumed, they
// catch up.
class LinkLogModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int FlushMs = 200;
    static constexpr int ShownBytes = 24; // bytes a row shows of a longer frame
    enum Column
    {
        TimeColumn,
        KindColumn,
        BytesColumn,
        SummaryColumn,
        ColumnCount
    };

    explicit LinkLogModel(int capacity = LinkLog::DefaultCapacity, QObject* parent = nullptr);

    const LinkLog& log() const { return m_log; }
    LinkLog::Filter filter() const { return m_filter; }
    bool paused() const { return m_paused; }
    // Entries logged but not yet considered for the rows that the filter will show.
    int pendingEntries() const;
    // The log's entry number shown in `row`.
    qint64 entryNumber(int row) const { return m_rows[size_t(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

public slots:
    void addSent(const QByteArray& frame, qint64 timeMs);
    void addReceived(const QByteArray& frame, qint64 timeMs);
    void addEvent(Link::Event event, const QString& detail, qint64 timeMs);
    void setFilter(LinkLog::Filter filter);
    void setPaused(bool paused);
    void clear();
    // Brings the rows up to date now (the batch timer does it otherwise).
    void flush();

signals:
    // After a batch of rows came or went, and when the counters or the pending count changed.
    void updated();

private:
    void scheduleFlush();

    LinkLog m_log;
    LinkLog::Filter m_filter = LinkLog::Filter::All;
    bool m_paused = false;
    std::deque<qint64> m_rows; // entry numbers, oldest first
    qint64 m_shownEnd = 0;     // the entries before this number were considered for the rows
    QTimer m_flushTimer;
};
