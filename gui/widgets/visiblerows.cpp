#include "visiblerows.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

VisibleRowSizer* VisibleRowSizer::install(QTableView* table, Mode mode)
{
    if (auto* existing = table->findChild<VisibleRowSizer*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new VisibleRowSizer(table, mode);
}

VisibleRowSizer::VisibleRowSizer(QTableView* table, Mode mode)
    : QObject(table), m_table(table), m_viewport(table->viewport()), m_mode(mode)
{
    QAbstractItemModel* model = table->model();
    const int fresh = m_mode == OnRequest ? LeftAlone : ToMeasure;
    m_height.assign(static_cast<size_t>(model->rowCount()), fresh);
    if (m_mode == FollowContents)
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this, fresh](const QModelIndex&, int first, int last) {
                m_height.insert(m_height.begin() + first, static_cast<size_t>(last - first + 1), fresh);
                schedule();
            });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        m_height.erase(m_height.begin() + first, m_height.begin() + last + 1);
        schedule();
    });
    // The model, not m_table: QTableWidget resets its model while it is being destroyed.
    connect(model, &QAbstractItemModel::modelReset, this, [this, model, fresh] {
        m_height.assign(static_cast<size_t>(model->rowCount()), fresh);
        schedule();
    });
    if (m_mode == FollowContents) {
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    markRows(topLeft.row(), bottomRight.row(), ToMeasure);
                });
        connect(model, &QAbstractItemModel::layoutChanged, this, &VisibleRowSizer::invalidate);
        connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, &VisibleRowSizer::invalidate);
    } else {
        // Rows measured before the layout settled (the scroll bar a long table brings narrows its
        // stretched last column) would keep a height for text that wraps differently now.
        connect(table->horizontalHeader(), &QHeaderView::sectionResized, this,
                &VisibleRowSizer::remeasureOwnRows);
    }
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, &VisibleRowSizer::schedule);
    m_viewport->installEventFilter(this);
}

void VisibleRowSizer::invalidate()
{
    std::fill(m_height.begin(), m_height.end(), ToMeasure);
    schedule();
}

void VisibleRowSizer::markRows(int first, int last, int height)
{
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(m_height.size()) - 1);
    if (first > last)
        return;
    std::fill(m_height.begin() + first, m_height.begin() + last + 1, height);
    schedule();
}

void VisibleRowSizer::remeasureOwnRows()
{
    // A row whose height is no longer the one given here was dragged by the user: it stays.
    const QHeaderView* header = m_table->verticalHeader();
    const int rows = std::min(static_cast<int>(m_height.size()), header->count());
    bool any = false;
    for (int row = 0; row < rows; ++row) {
        int& height = m_height[static_cast<size_t>(row)];
        if (height > 0 && header->sectionSize(row) == height) {
            height = ToMeasure;
            any = true;
        }
    }
    if (any)
        schedule();
}

void VisibleRowSizer::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { sizeVisibleRows(true); }, Qt::QueuedConnection);
}

bool VisibleRowSizer::eventFilter(QObject* watched, QEvent* event)
{
    // Compared with the viewport kept at the start: while the table is being destroyed, the viewport
    // still sends events but the table is no scroll area any more.
    if (watched == m_viewport) {
        // Measured before the rows are painted, so that no row shows at its default height first.
        if (event->type() == QEvent::Paint && m_scheduled)
            sizeVisibleRows(false);
        else if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            schedule();
    }
    return QObject::eventFilter(watched, event);
}

void VisibleRowSizer::sizeVisibleRows(bool layOut)
{
    if (!m_table->isVisible()) {
        m_scheduled = false;
        return; // the Show event of the viewport brings it back
    }
    // The columns are measured at their final widths: new rows may bring the vertical scroll bar,
    // which narrows a stretched last column.
    if (layOut)
        m_table->doItemsLayout();
    m_scheduled = false;
    const int rows = static_cast<int>(m_height.size());
    const int height = m_table->viewport()->height();
    QHeaderView* header = m_table->verticalHeader();
    int visual = header->visualIndexAt(0);
    if (visual < 0)
        return;
    // Rows grow or shrink as they are measured: walk down until the viewport is full.
    int y = header->sectionViewportPosition(header->logicalIndex(visual));
    for (; visual < rows && y < height; ++visual) {
        const int row = header->logicalIndex(visual);
        if (row < 0 || row >= rows)
            break;
        if (header->isSectionHidden(row))
            continue;
        if (m_height[static_cast<size_t>(row)] == ToMeasure) {
            m_table->resizeRowToContents(row);
            m_height[static_cast<size_t>(row)] = header->sectionSize(row);
        }
        y += header->sectionSize(row);
    }
}
