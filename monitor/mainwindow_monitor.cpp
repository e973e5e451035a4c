// The Monitor tab of the main window: auto refresh, the recording of every completed Refresh, and the
// trend chart of what was refreshed since the program started or of an opened recording.

#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/messagebox.h"
#include "linklog/linklogview.h"
#include "monitor/autorefresh.h"
#include "monitor/monitorpreferences.h"
#include "monitor/monitortexts.h"
#include "monitor/recording.h"
#include "platform/filedialog.h"
#include "widgets/trendchart.h"

namespace {
// The object name is taken as Latin-1, so it must stay plain ASCII. The parent owns the button;
// the caller keeps the pointer only to lay it out or connect it.
QPushButton* button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& text = QString())
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}
} // namespace

// Builds the page by hand and wires it in a fixed order: widgets first, then the stored
// preferences, then the signals that save preferences. It uses ui->tabWidget and m_link, so both
// must exist before the call, and it is meant to run once because every call would add another tab
// and another set of connections.
void MainWindow::setupMonitorTab()
{
    // Created without a parent; addTab() further down hands it to the tab widget, which then owns
    // it and everything inside.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tab_Monitor"));
    auto* layout = new QVBoxLayout(page);

    auto* controls = new QHBoxLayout;
    // Auto refresh.
    auto* refreshGroup = new QGroupBox(MonitorTexts::AutoRefreshGroup, page);
    refreshGroup->setObjectName(QStringLiteral("groupBox_AutoRefresh"));
    auto* refreshLayout = new QHBoxLayout(refreshGroup);
    m_autoRefreshBox = new QCheckBox(MonitorTexts::AutoRefresh, refreshGroup);
    m_autoRefreshBox->setObjectName(QStringLiteral("checkBox_AutoRefresh"));
    m_intervalBox = new QSpinBox(refreshGroup);
    m_intervalBox->setObjectName(QStringLiteral("spinBox_RefreshInterval"));
    // The range is set before the stored interval is put in, so setValue() below clamps to these
    // limits rather than to the spin box's default of 0 to 99.
    m_intervalBox->setRange(AutoRefresh::MinIntervalS, AutoRefresh::MaxIntervalS);
    m_intervalBox->setSuffix(MonitorTexts::IntervalSuffix);
    m_skippedLabel = label(refreshGroup, "label_RefreshSkipped", MonitorTexts::Skipped.arg(0));
    refreshLayout->addWidget(m_autoRefreshBox);
    refreshLayout->addWidget(m_intervalBox);
    refreshLayout->addSpacing(12);
    refreshLayout->addWidget(m_skippedLabel);
    refreshLayout->addStretch(1);
    controls->addWidget(refreshGroup, 2);

    // Recording.
    auto* recordGroup = new QGroupBox(MonitorTexts::RecordingGroup, page);
    recordGroup->setObjectName(QStringLiteral("groupBox_Recording"));
    auto* recordLayout = new QHBoxLayout(recordGroup);
    m_recordButton = button(recordGroup, "Btn_Record", MonitorTexts::Record);
    m_rowsLabel = label(recordGroup, "label_RecordRows", MonitorTexts::Rows.arg(0));
    m_recordFileLabel = label(recordGroup, "label_RecordFile", MonitorTexts::NotRecording);
    // Lets the user mark and copy the path of the running recording; word wrap keeps a long path
    // from widening the window.
    m_recordFileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_recordFileLabel->setWordWrap(true);
    recordLayout->addWidget(m_recordButton);
    recordLayout->addWidget(m_rowsLabel);
    recordLayout->addSpacing(12);
    recordLayout->addWidget(m_recordFileLabel, 1);
    controls->addWidget(recordGroup, 3);

    // Service report.
    auto* reportGroup = new QGroupBox(MonitorTexts::ReportGroup, page);
    reportGroup->setObjectName(QStringLiteral("groupBox_ServiceReport"));
    auto* reportLayout = new QHBoxLayout(reportGroup);
    QPushButton* reportButton = button(reportGroup, "Btn_SaveReport", MonitorTexts::SaveReport);
    reportLayout->addWidget(reportButton);
    controls->addWidget(reportGroup, 1);
    layout->addLayout(controls);
    setupServiceReport(reportButton);

    // Trends.
    auto* trendGroup = new QGroupBox(MonitorTexts::TrendsGroup, page);
    trendGroup->setObjectName(QStringLiteral("groupBox_Trends"));
    auto* trendLayout = new QVBoxLayout(trendGroup);
    auto* trendBar = new QHBoxLayout;
    m_trendSourceLabel = label(trendGroup, "label_TrendSource", MonitorTexts::ShowingLive);
    m_openRecordingButton = button(trendGroup, "Btn_OpenRecording", MonitorTexts::OpenRecording);
    m_liveButton = button(trendGroup, "Btn_TrendsLive", MonitorTexts::ShowLive);
    // The live trends are shown at the start, so there is nothing to go back to until
    // openRecording() enables this button.
    m_liveButton->setEnabled(false);
    trendBar->addWidget(m_trendSourceLabel, 1);
    trendBar->addWidget(m_openRecordingButton);
    trendBar->addWidget(m_liveButton);
    trendLayout->addLayout(trendBar);
    m_trendChart = new TrendChart(trendGroup);
    // The chart is given a pointer to the member store, and takeRefreshSample() later compares
    // that pointer to learn whether live data is on show.
    m_trendChart->setStore(&m_liveTrends);
    trendLayout->addWidget(m_trendChart, 1);

    // The link's own record below the trends.
    m_linkLogView = new LinkLogView(page);
    LinkLogModel* linkLog = m_linkLogView->model();
    connect(m_link, &GatewayLink::frameSent, linkLog, &LinkLogModel::addSent);
    connect(m_link, &GatewayLink::frameReceived, linkLog, &LinkLogModel::addReceived);
    // linkEvent carries no time of its own, so the lambda stamps it on arrival. With the model as
    // context object, the connection ends when the model is destroyed.
    connect(m_link, &GatewayLink::linkEvent, linkLog,
            [linkLog](Link::Event event, const QString& detail) {
                linkLog->addEvent(event, detail, QDateTime::currentMSecsSinceEpoch());
            });
    auto* sections = new QSplitter(Qt::Vertical, page);
    sections->setObjectName(QStringLiteral("splitter_Monitor"));
    sections->addWidget(trendGroup);
    sections->addWidget(m_linkLogView);
    sections->setStretchFactor(0, 1);
    sections->setStretchFactor(1, 1);
    layout->addWidget(sections, 1);

    // After the designed pages, so that their indices keep their meaning.
    ui->tabWidget->addTab(page, MonitorTexts::TabCaption);

    m_autoRefresh = new AutoRefresh(this);
    // The check is a callback, so it looks at the link and the buttons at the moment it is asked
    // rather than at a state stored here.
    m_autoRefresh->setIdleCheck([this] { return idleForAutoRefresh(); });
    // Loaded and applied before the toggled and valueChanged connections below exist; otherwise
    // setting the first widget would already save, with the second one still at its default.
    const MonitorPreferences preferences = MonitorPreferences::load();
    m_intervalBox->setValue(preferences.refreshIntervalS);
    m_autoRefresh->setIntervalSeconds(preferences.refreshIntervalS);
    m_autoRefreshBox->setChecked(preferences.autoRefresh);
    m_autoRefresh->setEnabled(preferences.autoRefresh);

    // Reads both widgets each time, so a change to one setting writes the other along with it
    // unchanged. It captures only this, so the copies held by the two lambdas below stay valid
    // after this method returns.
    auto savePreferences = [this] {
        MonitorPreferences p;
        p.autoRefresh = m_autoRefreshBox->isChecked();
        p.refreshIntervalS = m_intervalBox->value();
        p.save();
    };
    // Each switch on or off starts the count of skipped refreshes afresh.
    connect(m_autoRefreshBox, &QCheckBox::toggled, this, [this, savePreferences](bool on) {
        m_autoRefresh->resetSkipped();
        m_autoRefresh->setEnabled(on);
        savePreferences();
    });
    // valueChanged also has a text overload in Qt 5, hence qOverload to pick the one with the
    // number.
    connect(m_intervalBox, qOverload<int>(&QSpinBox::valueChanged), this, [this, savePreferences](int s) {
        m_autoRefresh->setIntervalSeconds(s);
        savePreferences();
    });
    connect(m_autoRefresh, &AutoRefresh::refreshDue, this, [this] { m_link->refresh(); });
    connect(m_autoRefresh, &AutoRefresh::skippedChanged, this,
            [this](int skipped) { m_skippedLabel->setText(MonitorTexts::Skipped.arg(skipped)); });
    connect(m_link, &GatewayLink::connectionChanged, m_autoRefresh, &AutoRefresh::setConnected);
    // This one signal feeds both the live trends and the recording, so a refresh the user asked
    // for is sampled just like an automatic one.
    connect(m_link, &GatewayLink::mainInformation, this, &MainWindow::takeRefreshSample);

    connect(m_recordButton, &QPushButton::clicked, this, &MainWindow::toggleRecording);
    connect(m_openRecordingButton, &QPushButton::clicked, this, &MainWindow::openRecording);
    connect(m_liveButton, &QPushButton::clicked, this, &MainWindow::showLiveTrends);
}

// All three conditions must hold. disableButtons() turns Btn_Refresh off for the length of an
// exchange, and a non-null downloadReply means a download is running, which linkReserved() also
// treats as occupying the link.
bool MainWindow::idleForAutoRefresh() const
{
    return m_link->isIdle() && ui->Btn_Refresh->isEnabled() && downloadReply == nullptr;
}

// Adds one sample to the live store and, if a recording runs, the same sample to its file, so both
// carry identical time and values. The live store grows whether or not anything is recorded.
void MainWindow::takeRefreshSample()
{
    if (!m_state.valid)
        return;
    QDateTime now = QDateTime::currentDateTime();
    // Pins the UTC offset in force now: 14:00 local time at UTC+2 stays 14:00 but carries the
    // fixed offset of 7200 s. The instant remains unambiguous when the clocks change during a long
    // recording.
    now = now.toOffsetFromUtc(now.offsetFromUtc());
    const MonitorSample sample = sampleFromState(m_state, now, m_lastCells);
    m_liveTrends.append(sample);
    // While an opened recording is on show the chart needs no redraw; the sample is kept in the
    // live store and appears after showLiveTrends().
    if (m_trendChart->store() == &m_liveTrends)
        m_trendChart->refresh();

    if (!m_recording)
        return;
    if (!m_recording->append(sample)) {
        // Error text and row count are fetched before reset() destroys the writer. The display is
        // switched back before the box opens, so the tab already shows the recording as ended
        // while the user reads it.
        const QString error = m_recording->errorString();
        const int rows = m_recording->rows();
        m_recording.reset();
        showRecordingState();
        MessageBox::warning(this, MonitorTexts::BoxTitle, MonitorTexts::RecordingStopped.arg(error).arg(rows));
        return;
    }
    showRecordingState();
}

void MainWindow::toggleRecording()
{
    if (m_recording) {
        stopRecording();
        return;
    }
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString proposed =
        desktop + QLatin1Char('/') + Recording::defaultFileName(m_state.serial(), QDateTime::currentDateTime());
    const QString path =
        FileDialog::getSaveFileName(this, MonitorTexts::RecordCaption, proposed, MonitorTexts::CsvFilter);
    if (path.isEmpty())
        return;
    // The writer stays local until open() succeeds, so a non-null m_recording always stands for an
    // opened file; the other methods rely on that test alone.
    auto writer = std::make_unique<RecordingWriter>();
    if (!writer->open(path)) {
        MessageBox::warning(this, MonitorTexts::BoxTitle, MonitorTexts::CannotRecord.arg(writer->errorString()));
        return;
    }
    m_recording = std::move(writer);
    showRecordingState();
}

// The writer is closed first, then its row count is read, and only then is it destroyed. Without a
// running recording nothing is closed and the label shows 0 rows.
void MainWindow::stopRecording()
{
    if (m_recording)
        m_recording->close();
    const int rows = m_recording ? m_recording->rows() : 0;
    m_recording.reset();
    showRecordingState();
    // showRecordingState() leaves the row label alone when nothing is recorded, so the final count
    // is written here and stays visible until the next recording starts.
    m_rowsLabel->setText(MonitorTexts::Rows.arg(rows));
}

void MainWindow::showRecordingState()
{
    m_recordButton->setText(m_recording ? MonitorTexts::StopRecording : MonitorTexts::Record);
    if (m_recording) {
        m_rowsLabel->setText(MonitorTexts::Rows.arg(m_recording->rows()));
        m_recordFileLabel->setText(MonitorTexts::RecordingTo.arg(QDir::toNativeSeparators(m_recording->path())));
    } else {
        m_recordFileLabel->setText(MonitorTexts::NotRecording);
    }
}

// Shows a file in place of the live trends. Cancelling or a failed load returns before anything is
// changed, so the chart keeps its previous source; a running recording is not touched either way.
void MainWindow::openRecording()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString path =
        FileDialog::getOpenFileName(this, MonitorTexts::OpenCaption, desktop, MonitorTexts::CsvFilter);
    if (path.isEmpty())
        return;
    const Recording::LoadResult loaded = Recording::load(path);
    if (!loaded.ok) {
        const QString name = QDir::toNativeSeparators(path);
        // A positive errorLine points to a line within the file and is named in the message;
        // otherwise the message gives only the file and the reason.
        MessageBox::warning(this, MonitorTexts::BoxTitle,
                            loaded.errorLine > 0 ? MonitorTexts::CannotOpen.arg(name).arg(loaded.errorLine).arg(loaded.error)
                                                 : MonitorTexts::CannotRead.arg(name, loaded.error));
        return;
    }
    m_fileTrends.load(loaded.samples);
    m_openedRecording = path;
    m_trendChart->setStore(&m_fileTrends);
    m_trendSourceLabel->setText(
        MonitorTexts::ShowingFile.arg(QFileInfo(path).fileName()).arg(loaded.samples.size()));
    m_liveButton->setEnabled(true);
}

// Only the chart's source changes: samples taken while the file was on show are already in
// m_liveTrends, so the live curve has no gap from that time.
void MainWindow::showLiveTrends()
{
    m_trendChart->setStore(&m_liveTrends);
    m_trendSourceLabel->setText(MonitorTexts::ShowingLive);
    m_liveButton->setEnabled(false);
}
