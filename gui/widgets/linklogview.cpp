#include "linklogview.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "core/linklog/linklogtexts.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"

namespace {
template <typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A label of one line whose text changes with every batch of rows: it has the size of its text, fixed,
// so that a new text does not lay the whole section out again (the selectable counters would be
// measured as a document each time); its width changes only when the text gets longer or shorter.
void setLineText(QLabel* label, const QString& text)
{
    if (label->text() == text)
        return;
    label->setText(text);
    const QMargins m = label->contentsMargins();
    const int width =
        label->fontMetrics().horizontalAdvance(text) + m.left() + m.right() + 2 * label->margin() + 1;
    if (label->minimumWidth() != width || label->maximumWidth() != width)
        label->setFixedWidth(width);
}

void fixLineHeight(QLabel* label)
{
    label->setText(QStringLiteral("0"));
    label->setFixedHeight(label->sizeHint().height());
}

// Draws the log's cells as the style does (panel, selection, focus, text elided at the right) with
// each text laid out once. The style lays a cell's text out two or three times to elide and draw it,
// and a log that follows the newest rows shows only new rows in every batch. The kinds, summaries and
// requests repeat: their laid-out texts are kept, a bounded number of them.
class LinkLogDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        if (text.isEmpty())
            return;
        // No icon or check box: the text has the whole cell, less the style's margins.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect rect = opt.rect.adjusted(margin, 0, -margin, 0);
        if (rect.width() <= 0)
            return;
        if (opt.font != m_font) {
            m_font = opt.font;
            m_kept.clear();
        }
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                                : QPalette::Inactive;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(
            group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        painter->setClipRect(rect, Qt::IntersectClip);
        if (index.column() == LinkLogModel::TimeColumn) {
            // The time is new in every row: drawn as it is, not kept.
            const QFontMetrics metrics(opt.font);
            const QString shown = metrics.horizontalAdvance(text) > rect.width()
                                      ? metrics.elidedText(text, Qt::ElideRight, rect.width())
                                      : text;
            const int baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
            painter->drawText(QPointF(rect.left(), baseline), shown);
        } else {
            const QString key = QString::number(rect.width()) + QLatin1Char('|') + text;
            auto found = m_kept.constFind(key);
            if (found == m_kept.constEnd()) {
                if (m_kept.size() >= Kept)
                    m_kept.clear();
                found = m_kept.insert(key, layOut(text, opt.font, rect.width()));
            }
            const qreal y = rect.top() + (rect.height() - found->size().height()) / 2;
            painter->drawStaticText(QPointF(rect.left(), y), *found);
        }
        painter->restore();
    }

private:
    static constexpr int Kept = 4096;

    static QStaticText layOut(const QString& text, const QFont& font, int width)
    {
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
        laidOut.prepare(QTransform(), font);
        if (laidOut.size().width() > width) {
            laidOut.setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
            laidOut.prepare(QTransform(), font);
        }
        return laidOut;
    }

    mutable QFont m_font;
    mutable QHash<QString, QStaticText> m_kept;
};
} // namespace

LinkLogView::LinkLogView(QWidget* parent) : QGroupBox(LinkLogTexts::Group, parent)
{
    setObjectName(QStringLiteral("groupBox_LinkLog"));
    m_model = new LinkLogModel(LinkLog::DefaultCapacity, this);

    m_counters = named(new QLabel(this), "label_LinkLogCounters");
    m_counters->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_filter = named(new QComboBox(this), "comboBox_LinkLogFilter");
    m_filter->addItems(LinkLogTexts::Filters);
    m_pause = named(new QPushButton(LinkLogTexts::Pause, this), "Btn_LinkLogPause");
    m_pause->setCheckable(true);
    m_clear = named(new QPushButton(LinkLogTexts::Clear, this), "Btn_LinkLogClear");
    m_save = named(new QPushButton(LinkLogTexts::Save, this), "Btn_LinkLogSave");
    m_entries = named(new QLabel(this), "label_LinkLogEntries");

    m_table = named(new QTableView(this), "tableView_LinkLog");
    m_table->setModel(m_model);
    m_table->setItemDelegate(new LinkLogDelegate(m_table));
    m_table->setWordWrap(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fixed row heights and column widths: a row costs nothing to lay out, whatever the log holds.
    QHeaderView* rows = m_table->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    rows->setVisible(false);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    m_table->setColumnWidth(LinkLogModel::TimeColumn, 14 * digit);
    m_table->setColumnWidth(LinkLogModel::KindColumn, 20 * digit);
    m_table->setColumnWidth(LinkLogModel::BytesColumn, 48 * digit);
    columns->setStretchLastSection(true);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_entries);
    bar->addStretch(1);
    bar->addWidget(m_filter);
    bar->addWidget(m_pause);
    bar->addWidget(m_clear);
    bar->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_counters);
    layout->addLayout(bar);
    layout->addWidget(m_table, 1);

    connect(m_filter, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_model->setFilter(static_cast<LinkLog::Filter>(index)); });
    connect(m_pause, &QPushButton::toggled, m_model, &LinkLogModel::setPaused);
    connect(m_clear, &QPushButton::clicked, m_model, &LinkLogModel::clear);
    connect(m_save, &QPushButton::clicked, this, &LinkLogView::save);
    // Rows that come while the newest row is in view keep it in view.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        QScrollBar* bar = m_table->verticalScrollBar();
        m_table->setProperty("followNewest", bar->value() >= bar->maximum());
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_table->property("followNewest").toBool())
            m_table->scrollToBottom();
    });
    fixLineHeight(m_counters);
    fixLineHeight(m_entries);
    connect(m_model, &LinkLogModel::updated, this, &LinkLogView::showCounts);
    showCounts();
}

void LinkLogView::showCounts()
{
    setLineText(m_counters, LinkLog::counterTexts(m_model->log().counters()).join(QLatin1String("   ")));
    setLineText(m_entries, LinkLogTexts::Entries.arg(m_model->log().size()).arg(m_model->log().capacity()));
    m_pause->setText(m_model->paused() ? LinkLogTexts::Resume.arg(m_model->pendingEntries())
                                       : LinkLogTexts::Pause);
}

void LinkLogView::save()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString proposed = desktop + QLatin1Char('/') +
                             LinkLogTexts::DefaultName.arg(
                                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path =
        FileDialog::getSaveFileName(this, LinkLogTexts::SaveTitle, proposed, LinkLogTexts::SaveFilter);
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves an existing file as it was.
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
    } else if (!m_model->log().save(&file, &error)) {
        file.cancelWriting();
    } else if (!file.commit()) {
        error = file.errorString();
    }
    // The error text decides whether the warning appears, so a branch that fails has to fill it.
    // The two-argument arg() fills both places in one pass, so a percent sign in the path is not
    // taken for a place marker.
    if (!error.isEmpty())
        MessageBox::warning(this, LinkLogTexts::SaveTitle, LinkLogTexts::SaveFailed.arg(path, error));
}
