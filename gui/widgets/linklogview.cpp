/*
 * Builds the link log panel and connects it to its model. Filter, Pause and Clear act straight on
 * the model; the model's updated signal runs showCounts(), which refreshes the counters, the entry
 * count and the Pause caption. The table follows new rows while it is scrolled to the end, and
 * save() writes the log to a chosen file.
 */
#include "linklogview.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

#include "core/linklog/linklogtexts.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"

namespace {
// Returns the widget with its own type, so that creating and naming fit in one expression.
template <typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}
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
    // Widths are counted in digits of the table's font, so they scale with it: at 7 pixels a digit
    // the time column is 98 wide.
    m_table->setColumnWidth(LinkLogModel::TimeColumn, 14 * digit);
    m_table->setColumnWidth(LinkLogModel::KindColumn, 20 * digit);
    m_table->setColumnWidth(LinkLogModel::BytesColumn, 48 * digit);
    columns->setStretchLastSection(true);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_entries, 1);
    bar->addWidget(m_filter);
    bar->addWidget(m_pause);
    bar->addWidget(m_clear);
    bar->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_counters);
    layout->addLayout(bar);
    layout->addWidget(m_table, 1);

    // The combo index is used as the enum value, so the entries of LinkLogTexts::Filters must
    // stand in the order of LinkLog::Filter. Connected after the items are added, so filling the
    // box does not set a filter.
    connect(m_filter, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_model->setFilter(static_cast<LinkLog::Filter>(index)); });
    connect(m_pause, &QPushButton::toggled, m_model, &LinkLogModel::setPaused);
    connect(m_clear, &QPushButton::clicked, m_model, &LinkLogModel::clear);
    connect(m_save, &QPushButton::clicked, this, &LinkLogView::save);
    // Rows that come while the newest row is in view keep it in view.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        QScrollBar* bar = m_table->verticalScrollBar();
        // Noted before the insertion, because new rows can raise the maximum: a bar at 40 of 40
        // would then be at 40 of 45 and no longer look like the end. The property carries the
        // answer to the rowsInserted handler.
        m_table->setProperty("followNewest", bar->value() >= bar->maximum());
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_table->property("followNewest").toBool())
            m_table->scrollToBottom();
    });
    connect(m_model, &LinkLogModel::updated, this, &LinkLogView::showCounts);
    showCounts();
}

void LinkLogView::showCounts()
{
    m_counters->setText(LinkLog::counterTexts(m_model->log().counters()).join(QLatin1String("   ")));
    m_entries->setText(LinkLogTexts::Entries.arg(m_model->log().size()).arg(m_model->log().capacity()));
    // While paused, the button offers to resume and shows how many entries are pending.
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
