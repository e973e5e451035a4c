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
    m_sized.assign(static_cast<size_t>(model->rowCount()), m_mode == OnRequest);
    if (m_mode == FollowContents)
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        m_sized.insert(m_sized.begin() + first, static_cast<size_t>(last - first + 1), m_mode == OnRequest);
        schedule();
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        m_sized.erase(m_sized.begin() + first, m_sized.begin() + last + 1);
        schedule();
    });
    // The model, not m_table: QTableWidget resets its model while it is being destroyed.
    connect(model, &QAbstractItemModel::modelReset, this, [this, model] {
        m_sized.assign(static_cast<size_t>(model->rowCount()), m_mode == OnRequest);
        schedule();
    });
    if (m_mode == FollowContents) {
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    markRows(topLeft.row(), bottomRight.row(), 0);
                });
        connect(model, &QAbstractItemModel::layoutChanged, this, &VisibleRowSizer::invalidate);
        connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, &VisibleRowSizer::invalidate);
    }
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, &VisibleRowSizer::schedule);
    m_viewport->installEventFilter(this);
}

void VisibleRowSizer::invalidate()
{
    std::fill(m_sized.begin(), m_sized.end(), 0);
    schedule();
}

void VisibleRowSizer::markRows(int first, int last, char sized)
{
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(m_sized.size()) - 1);
    if (first > last)
        return;
    std::fill(m_sized.begin() + first, m_sized.begin() + last + 1, sized);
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
    const int rows = static_cast<int>(m_sized.size());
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
        if (!m_sized[static_cast<size_t>(row)]) {
            m_sized[static_cast<size_t>(row)] = 1;
            m_table->resizeRowToContents(row);
        }
        y += header->sectionSize(row);
    }
}
