#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "core/monitor/monitorsample.h"
#include "core/monitor/trendstore.h"

class AutoRefresh;
class GatewayLink;
class LinkLog;
class LinkLogView;
class QCheckBox;
class QLabel;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class RecordingOpenJob;
class RecordingWriter;
class SessionRecord;
class TrendChart;
struct AppSettings;

// The Monitor tab: auto refresh of the link, the recording of every completed Refresh, the trend chart of
// what was refreshed since the program started or of an opened recording, the link log, and the service
// report of what the session read. It listens to the link (auto refresh, the link log) and to the
// session record (a sample of every completed Refresh, with the cells of the last BMS read).
class MonitorView : public QWidget
{
    Q_OBJECT

public:
    // The link, the record and the settings must outlive the view.
    MonitorView(GatewayLink& link, SessionRecord& record, const AppSettings& settings,
                QWidget* parent = nullptr);
    ~MonitorView() override;

    // Auto refresh starts a Refresh only while this holds; the link must be idle besides.
    void setIdleCheck(std::function<bool()> idle);
    // A completed Refresh: kept for the live trends and written to the recording while one runs.
    void addSample(const MonitorSample& sample);
    // Ends the recording; every row written stays in its file.
    void stopRecording();

    QPushButton* reportButton() const { return m_reportButton; }
    const LinkLog& linkLog() const;
    AutoRefresh* autoRefresh() const { return m_autoRefresh; }
    TrendChart* trendChart() const { return m_trendChart; }
    const TrendStore& liveTrends() const { return m_liveTrends; }

private:
    QWidget* makeAutoRefreshGroup();
    QWidget* makeRecordingGroup();
    QWidget* makeTrendGroup();
    void loadPreferences();
    void savePreferences();
    void toggleRecording();
    void showRecordingState();
    void openRecording();
    void showOpenedRecording();
    void showLiveTrends();
    void takeRefreshSample();
    void saveServiceReport();

    GatewayLink* m_link;
    SessionRecord& m_record;
    const AppSettings& m_settings;
    AutoRefresh* m_autoRefresh;
    std::unique_ptr<RecordingWriter> m_recording;
    TrendStore m_liveTrends;                     // since the program started
    TrendStore m_fileTrends;                     // an opened recording
    std::unique_ptr<RecordingOpenJob> m_openJob; // while a recording is read
    QPointer<QProgressDialog> m_openProgress;    // its dialog

    QCheckBox* m_autoRefreshBox = nullptr;
    QSpinBox* m_intervalBox = nullptr;
    QLabel* m_skippedLabel = nullptr;
    QPushButton* m_recordButton = nullptr;
    QLabel* m_rowsLabel = nullptr;
    QLabel* m_recordFileLabel = nullptr;
    QPushButton* m_openRecordingButton = nullptr;
    QPushButton* m_liveButton = nullptr;
    QLabel* m_trendSourceLabel = nullptr;
    TrendChart* m_trendChart = nullptr;
    QPushButton* m_reportButton = nullptr;
    LinkLogView* m_linkLogView = nullptr;
};
