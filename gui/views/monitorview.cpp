// The Monitor tab: auto refresh, recording, trends, the link log and the service report.

#include "monitorview.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include "core/link/gatewaylink.h"
#include "core/monitor/autorefresh.h"
#include "core/monitor/monitorpreferences.h"
#include "core/monitor/recording.h"
#include "core/platform/settings.h"
#include "core/report/servicereport.h"
#include "core/session/sessionrecord.h"
#include "core/session/sessionreport.h"
#include "gui/support/desktop.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"
#include "gui/views/monitortexts.h"
#include "gui/widgets/linklogview.h"
#include "gui/widgets/trendchart.h"

namespace {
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

MonitorView::MonitorView(GatewayLink& link, SessionRecord& record, const AppSettings& settings,
                         QWidget* parent)
    : QWidget(parent), m_link(&link), m_record(record), m_settings(settings),
      m_autoRefresh(new AutoRefresh(this))
{
    setObjectName(QStringLiteral("tab_Monitor"));
    auto* layout = new QVBoxLayout(this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(makeAutoRefreshGroup(), 2);
    controls->addWidget(makeRecordingGroup(), 3);
    auto* reportGroup = new QGroupBox(MonitorTexts::ReportGroup, this);
    reportGroup->setObjectName(QStringLiteral("groupBox_ServiceReport"));
    auto* reportLayout = new QHBoxLayout(reportGroup);
    m_reportButton = button(reportGroup, "Btn_SaveReport", MonitorTexts::SaveReport);
    reportLayout->addWidget(m_reportButton);
    controls->addWidget(reportGroup, 1);
    layout->addLayout(controls);

    // The link's own record below the trends.
    m_linkLogView = new LinkLogView(this);
    LinkLogModel* linkLog = m_linkLogView->model();
    connect(m_link, &GatewayLink::frameSent, linkLog, &LinkLogModel::addSent);
    connect(m_link, &GatewayLink::frameReceived, linkLog, &LinkLogModel::addReceived);
    // Events on the link's clock, as its frames are: one timeline, also when the link runs on a virtual one.
    connect(m_link, &GatewayLink::linkEvent, linkLog,
            [this, linkLog](Link::Event event, const QString& detail) {
                linkLog->addEvent(event, detail, m_link->clock().wallMs());
            });
    auto* sections = new QSplitter(Qt::Vertical, this);
    sections->setObjectName(QStringLiteral("splitter_Monitor"));
    sections->addWidget(makeTrendGroup());
    sections->addWidget(m_linkLogView);
    sections->setStretchFactor(0, 1);
    sections->setStretchFactor(1, 1);
    layout->addWidget(sections, 1);

    loadPreferences();
    connect(m_autoRefreshBox, &QCheckBox::toggled, this, [this](bool on) {
        m_autoRefresh->resetSkipped();
        m_autoRefresh->setEnabled(on);
        savePreferences();
    });
    connect(m_intervalBox, qOverload<int>(&QSpinBox::valueChanged), this, [this](int seconds) {
        m_autoRefresh->setIntervalSeconds(seconds);
        savePreferences();
    });
    connect(m_autoRefresh, &AutoRefresh::refreshDue, m_link, &GatewayLink::refresh);
    connect(m_autoRefresh, &AutoRefresh::skippedChanged, this,
            [this](int skipped) { m_skippedLabel->setText(MonitorTexts::Skipped.arg(skipped)); });
    connect(m_link, &GatewayLink::connectionChanged, m_autoRefresh, &AutoRefresh::setConnected);

    connect(m_recordButton, &QPushButton::clicked, this, &MonitorView::toggleRecording);
    connect(m_openRecordingButton, &QPushButton::clicked, this, &MonitorView::openRecording);
    connect(m_liveButton, &QPushButton::clicked, this, &MonitorView::showLiveTrends);
    connect(m_reportButton, &QPushButton::clicked, this, &MonitorView::saveServiceReport);
    connect(&m_record, &SessionRecord::mainInformationTaken, this, &MonitorView::takeRefreshSample);
}

MonitorView::~MonitorView()
{
    // A read under way is cancelled and waited for; its end comes to nobody.
    if (m_openJob)
        m_openJob->disconnect(this);
    m_openJob.reset();
}

QWidget* MonitorView::makeAutoRefreshGroup()
{
    auto* group = new QGroupBox(MonitorTexts::AutoRefreshGroup, this);
    group->setObjectName(QStringLiteral("groupBox_AutoRefresh"));
    auto* layout = new QHBoxLayout(group);
    m_autoRefreshBox = new QCheckBox(MonitorTexts::AutoRefresh, group);
    m_autoRefreshBox->setObjectName(QStringLiteral("checkBox_AutoRefresh"));
    m_intervalBox = new QSpinBox(group);
    m_intervalBox->setObjectName(QStringLiteral("spinBox_RefreshInterval"));
    m_intervalBox->setRange(AutoRefresh::MinIntervalS, AutoRefresh::MaxIntervalS);
    m_intervalBox->setSuffix(MonitorTexts::IntervalSuffix);
    m_skippedLabel = label(group, "label_RefreshSkipped", MonitorTexts::Skipped.arg(0));
    layout->addWidget(m_autoRefreshBox);
    layout->addWidget(m_intervalBox);
    layout->addSpacing(12);
    layout->addWidget(m_skippedLabel);
    layout->addStretch(1);
    return group;
}

QWidget* MonitorView::makeRecordingGroup()
{
    auto* group = new QGroupBox(MonitorTexts::RecordingGroup, this);
    group->setObjectName(QStringLiteral("groupBox_Recording"));
    auto* layout = new QHBoxLayout(group);
    m_recordButton = button(group, "Btn_Record", MonitorTexts::Record);
    m_rowsLabel = label(group, "label_RecordRows", MonitorTexts::Rows.arg(0));
    m_recordFileLabel = label(group, "label_RecordFile", MonitorTexts::NotRecording);
    m_recordFileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_recordFileLabel->setWordWrap(true);
    layout->addWidget(m_recordButton);
    layout->addWidget(m_rowsLabel);
    layout->addSpacing(12);
    layout->addWidget(m_recordFileLabel, 1);
    return group;
}

QWidget* MonitorView::makeTrendGroup()
{
    auto* group = new QGroupBox(MonitorTexts::TrendsGroup, this);
    group->setObjectName(QStringLiteral("groupBox_Trends"));
    auto* layout = new QVBoxLayout(group);
    auto* bar = new QHBoxLayout;
    m_trendSourceLabel = label(group, "label_TrendSource", MonitorTexts::ShowingLive);
    m_openRecordingButton = button(group, "Btn_OpenRecording", MonitorTexts::OpenRecording);
    m_liveButton = button(group, "Btn_TrendsLive", MonitorTexts::ShowLive);
    m_liveButton->setEnabled(false);
    bar->addWidget(m_trendSourceLabel, 1);
    bar->addWidget(m_openRecordingButton);
    bar->addWidget(m_liveButton);
    layout->addLayout(bar);
    m_trendChart = new TrendChart(group);
    m_trendChart->setStore(&m_liveTrends);
    layout->addWidget(m_trendChart, 1);
    return group;
}

// Before the controls are connected: showing the kept choice saves nothing.
void MonitorView::loadPreferences()
{
    const MonitorPreferences preferences = MonitorPreferences::load();
    m_intervalBox->setValue(preferences.refreshIntervalS);
    m_autoRefresh->setIntervalSeconds(preferences.refreshIntervalS);
    m_autoRefreshBox->setChecked(preferences.autoRefresh);
    m_autoRefresh->setEnabled(preferences.autoRefresh);
}

void MonitorView::savePreferences()
{
    MonitorPreferences preferences;
    preferences.autoRefresh = m_autoRefreshBox->isChecked();
    preferences.refreshIntervalS = m_intervalBox->value();
    preferences.save();
}

void MonitorView::setIdleCheck(std::function<bool()> idle)
{
    m_autoRefresh->setIdleCheck(std::move(idle));
}

const LinkLog& MonitorView::linkLog() const
{
    return m_linkLogView->log();
}

void MonitorView::takeRefreshSample()
{
    if (!m_record.state().valid)
        return;
    QDateTime now = QDateTime::currentDateTime();
    now = now.toOffsetFromUtc(now.offsetFromUtc());
    addSample(sampleFromState(m_record.state(), now, m_record.lastCells()));
}

void MonitorView::saveServiceReport()
{
    // The dialogs over the window, as every dialog of the tool.
    QWidget* parent = window();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString proposed = QDir(desktop).filePath(
        ServiceReport::defaultFileName(m_record.state().serial(), QDateTime::currentDateTime()));
    const QString path =
        FileDialog::getSaveFileName(parent, MonitorTexts::ReportCaption, proposed, MonitorTexts::PdfFilter);
    if (path.isEmpty())
        return;
    const QString gateway =
        m_link->isConnected()
            ? QStringLiteral("%1:%2").arg(m_settings.gatewayHost).arg(m_settings.gatewayPort)
            : QString();
    QString error;
    if (!ServiceReport::writePdf(SessionReport::input(m_record, m_settings, gateway, linkLog()), path,
                                 &error)) {
        MessageBox::warning(parent, MonitorTexts::ReportCaption, MonitorTexts::ReportFailed.arg(error));
        return;
    }
    Desktop::openFile(path);
}

void MonitorView::addSample(const MonitorSample& sample)
{
    m_liveTrends.append(sample);
    if (m_trendChart->store() == &m_liveTrends)
        m_trendChart->refresh();

    if (!m_recording)
        return;
    if (!m_recording->append(sample)) {
        const QString error = m_recording->errorString();
        const int rows = m_recording->rows();
        m_recording.reset();
        showRecordingState();
        MessageBox::warning(this, MonitorTexts::BoxTitle,
                            MonitorTexts::RecordingStopped.arg(error).arg(rows));
        return;
    }
    showRecordingState();
}

void MonitorView::toggleRecording()
{
    if (m_recording) {
        stopRecording();
        return;
    }
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString serial = m_record.state().serial();
    const QString proposed =
        desktop + QLatin1Char('/') + Recording::defaultFileName(serial, QDateTime::currentDateTime());
    const QString path =
        FileDialog::getSaveFileName(this, MonitorTexts::RecordCaption, proposed, MonitorTexts::CsvFilter);
    if (path.isEmpty())
        return;
    auto writer = std::make_unique<RecordingWriter>();
    if (!writer->open(path)) {
        MessageBox::warning(this, MonitorTexts::BoxTitle,
                            MonitorTexts::CannotRecord.arg(writer->errorString()));
        return;
    }
    m_recording = std::move(writer);
    showRecordingState();
}

void MonitorView::stopRecording()
{
    if (m_recording)
        m_recording->close();
    const int rows = m_recording ? m_recording->rows() : 0;
    m_recording.reset();
    showRecordingState();
    m_rowsLabel->setText(MonitorTexts::Rows.arg(rows));
}

void MonitorView::showRecordingState()
{
    m_recordButton->setText(m_recording ? MonitorTexts::StopRecording : MonitorTexts::Record);
    if (m_recording) {
        m_rowsLabel->setText(MonitorTexts::Rows.arg(m_recording->rows()));
        m_recordFileLabel->setText(
            MonitorTexts::RecordingTo.arg(QDir::toNativeSeparators(m_recording->path())));
    } else {
        m_recordFileLabel->setText(MonitorTexts::NotRecording);
    }
}

void MonitorView::openRecording()
{
    if (m_openJob)
        return; // one at a time; its dialog is modal
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString path =
        FileDialog::getOpenFileName(this, MonitorTexts::OpenCaption, desktop, MonitorTexts::CsvFilter);
    if (path.isEmpty())
        return;

    // Read on the job's thread into a store of its own, the window answering behind a modal progress
    // dialog; the chart keeps what it shows until the file is read whole.
    m_openJob = std::make_unique<RecordingOpenJob>(path, m_fileTrends.windowMs());
    RecordingOpenJob* job = m_openJob.get();
    auto* dialog = new QProgressDialog(MonitorTexts::OpenProgressLabel, MonitorTexts::OpenProgressCancel, 0,
                                       RecordingOpenJob::ProgressSteps, window());
    dialog->setObjectName(QStringLiteral("progressDialog_OpenRecording"));
    dialog->setWindowTitle(MonitorTexts::OpenCaption);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(MonitorTexts::OpenProgressShowMs);
    dialog->setValue(0);
    m_openProgress = dialog;
    connect(dialog, &QProgressDialog::canceled, job, &RecordingOpenJob::cancel);
    auto* poll = new QTimer(dialog);
    connect(poll, &QTimer::timeout, dialog, [dialog, job] { dialog->setValue(job->progress()); });
    poll->start(MonitorTexts::OpenProgressPollMs);

    connect(job, &RecordingOpenJob::finished, this, &MonitorView::showOpenedRecording);
    job->start();
}

void MonitorView::showOpenedRecording()
{
    const std::unique_ptr<RecordingOpenJob> job = std::move(m_openJob);
    delete m_openProgress;
    if (!job)
        return;
    const Recording::ReadResult& read = job->result();
    // Cancelled: the chart stays as it was.
    if (read.canceled)
        return;
    if (!read.ok) {
        const QString name = QDir::toNativeSeparators(job->path());
        MessageBox::warning(this, MonitorTexts::BoxTitle,
                            read.errorLine > 0
                                ? MonitorTexts::CannotOpen.arg(name).arg(read.errorLine).arg(read.error)
                                : MonitorTexts::CannotRead.arg(name, read.error));
        return;
    }
    m_fileTrends = std::move(job->trends());
    m_trendChart->setStore(&m_fileTrends);
    const QString name = QFileInfo(job->path()).fileName();
    QString source =
        (read.rows > m_fileTrends.size() ? MonitorTexts::ShowingFileLastDay : MonitorTexts::ShowingFile)
            .arg(name)
            .arg(read.rows);
    if (read.lastRowCutOff)
        source += MonitorTexts::LastRowCutOff;
    m_trendSourceLabel->setText(source);
    m_liveButton->setEnabled(true);
}

void MonitorView::showLiveTrends()
{
    m_trendChart->setStore(&m_liveTrends);
    m_trendSourceLabel->setText(MonitorTexts::ShowingLive);
    m_liveButton->setEnabled(false);
}
