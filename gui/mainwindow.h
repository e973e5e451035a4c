#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMainWindow>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

#include "core/link/gatewaylink.h"
#include "core/platform/settings.h"
#include "core/monitor/monitorsample.h"
#include "core/history/records.h"
#include "core/report/servicereport.h"
#include "core/status/deviceoutput.h"
#include "core/status/balance.h"
#include "core/platform/datafolder.h"
#include "core/status/systemstate.h"
#include "core/update/downloadplan.h"
#include "core/link/updatewatch.h"

namespace Ui {
class MainWindow;
}

class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QProgressDialog;
class QSaveFile;
class QTableWidget;
class QTimer;
class History;
class TranslationJob;
class BMS_Info;
struct BmsInfoWidgets;
class BMU_Data;
class Update;
class BalanceChart;
class BalanceView;
class MonitorView;
class SessionRecord;

// The one window of the tool. It owns the form, the gateway link, the helpers of each subsystem
// and every user-facing slot; the work itself is done by the subsystem files and pure decoders.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    // On the given clock and connection instead of QTimer and QTcpSocket (the simulation and the tests
    // that run the window on virtual time); both must outlive the window.
    MainWindow(LinkTransport& transport, LinkClock& clock, QWidget* parent = nullptr);
    ~MainWindow() override;

    const AppSettings& settings() const { return m_settings; }
    // The last complete main-information block (81 bytes) that was decoded.
    QByteArray lastMainInfo() const;
    // The gateway link the window shows and drives.
    GatewayLink* link() const { return m_link; }

private slots:
    void on_Btn_ConnectTCP_clicked();
    void on_Btn_Refresh_clicked();
    void on_Btn_Read_clicked();
    void on_BtnSetup_clicked();
    void on_Btn_HistoryInfo_clicked();
    void on_Btn_HistoryInfo_Clear_clicked();
    void on_Btn_BMSInfo_Read_clicked();
    void on_BtnSendFW_clicked();
    void on_BtnDownloadFWfile_clicked();
    void on_comboBox_ReadHistoryInfo_currentIndexChanged(int index);
    void on_pushButton_2_clicked();
    void on_Btn_CellInfo_Export_clicked();
    void on_Btn_TransFromFile_clicked();
    void on_radioBtn_BMU_toggled(bool checked);
    void on_radioBtn_BMS_toggled(bool checked);
    void on_pushBtn_Trans_to_Excel_clicked();
    void on_comboBox_currentIndexChanged(int index);
    void timeOut();
    void slotReadyRead();
    void readReplyError(QNetworkReply::NetworkError error);
    void downloadFinishReply(QNetworkReply* reply);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void on_Btn_PT_Load_clicked();
    void on_Btn_PT_Update_clicked();
    void on_pushButton_3_clicked();
    void on_Btn_clear_clicked();

private:
    MainWindow(LinkTransport* transport, LinkClock* clock, QWidget* parent);

    // --- window set-up (mainwindow.cpp)
    void setupStatusBar();
    void setupEventsTable();
    void applyWindowStyles();

    // --- gateway link (gui/mainwindow_link.cpp): what the window shows of the link
    void connectLinkSignals();
    bool linkReserved() const;
    void enableButtons();
    void disableButtons();
    void setBusy(bool busy);
    void showConnectAttempt(bool connected);
    void showConnectionGaveUp();
    void showNoAnswer(Link::BusyMode busyMode);
    void showMainInformation(const QByteArray& block);

    // --- live status and configuration (gui/mainwindow_status.cpp)
    void decodeSystemInfo();
    void fillSetupLists();
    void decodeConfiguration(const QByteArray& reply);
    void selectConfiguration(const QByteArray& reply);
    void handleConfigWriteAck(const QByteArray& echo);
    void handleConfigWriteRefusal(quint8 code, const QByteArray& frame);
    void updateOverview();
    void setupBmsDetails();
    void setupCellTable();
    BmsInfoWidgets bmsInfoWidgets(); // gui/mainwindow_bmsinfo.cpp

    // --- history (gui/mainwindow_history.cpp)
    void setupHistoryTables();
    void decodeHistoryBlock(const QByteArray& block, int source);
    void showHistoryProgress(int blocksDone, int blocksTotal);
    // Translate From File: shows what the translation job found, once it has finished.
    void showTranslation();
    void showHistoryStopped(int block, int blocksTotal);
    void showHistorySourceEmpty(int source);

    // --- cell balance (gui/mainwindow_balance.cpp)
    void setupBalanceTab();
    void takeBmsBlock(const QByteArray& block, int module, int round);
    void showBalance();

    // --- monitor: auto refresh, recording, trends, link log (gui/mainwindow_monitor.cpp)
    void setupMonitorTab();
    bool idleForAutoRefresh() const;
    void takeRefreshSample();

    // --- service report (gui/mainwindow_report.cpp)
    void setupServiceReport(QPushButton* saveButton);
    ServiceReport::Input serviceReportInput() const;
    void saveServiceReport();

    // --- firmware and parameter tables (gui/mainwindow_update.cpp)
    void checkParameterTables();
    void showTransferProgress(GatewayLink::Transfer transfer, int packet, int packets);
    void showTransferMessage(const QString& text, const QString& style);
    void showTransferFinished(bool success, const QString& text);

    // --- firmware download from the update server (gui/mainwindow_download.cpp)
    void startDownloadRequest();
    void failDownloadAttempt(QNetworkReply::NetworkError code, bool stalled);
    void stopDownload(const QString& reason, const QString& name);
    void nextDownloadFile(bool lastEmpty);
    void releaseDownload(bool abortReply);
    void replaceLastStatusLine(const QString& text);
    void appendRedStatusLine(const QString& text);

    Ui::MainWindow* ui = nullptr;
    // The data folder, taken once when the window is made (the program sets it before); the settings
    // come from it.
    DataFolder::Choice m_dataFolder;
    AppSettings m_settings;

    History* history = nullptr;
    BMS_Info* bmsInfo = nullptr;
    BMU_Data* bmuData = nullptr;
    Update* updater = nullptr;
    QNetworkAccessManager* networkManager = nullptr;
    QTimer* downloadTimer = nullptr;
    QLabel* readTimeLabel = nullptr;
    QString activeButtonStyle;
    QString busyButtonStyle;
    QList<QTableWidget*> historyTables;

    // History reading: the last count check and the progress dialog of the last Read.
    bool historyQtyValid = false;
    QPointer<QProgressDialog> historyProgress;
    // Translate From File: the file being read and translated, and its progress dialog.
    std::unique_ptr<TranslationJob> m_translationJob;
    QPointer<QProgressDialog> m_translationProgress;

    GatewayLink* m_link = nullptr;
    SessionRecord* m_record = nullptr; // everything read in this session, fed by m_link
    SystemState m_state;     // what the last main information and configuration read-back said
    QString m_setupNote;     // shown again after the Refresh that follows a successful Setup
    QString m_restartLog;    // the Update tab's status as it stood when the BMU restart check began

    // Firmware download: step 0 fetches the list file, step k the k-th of missingFiles.
    int downloadStep = 0;
    QStringList missingFiles;
    int downloadRetries = 0;                 // failed attempts of the current request
    QStringList m_downloadSkipped;           // listed files the server does not have, in list order
    int m_downloadSaved = 0;                 // listed files saved in the data folder by this run
    qint64 bytesReceived = 0;                // written to the output file by the current request
    qint64 bytesSeen = 0;                    // bytesReceived at the last watchdog tick
    int downloadStallMs = Download::StallMs; // watchdog period of downloadTimer
    QUrl downloadUrl;                        // the current request, account included: never shown
    QSaveFile* downloadFile = nullptr;       // the current output; moved into place only on success
    QNetworkReply* downloadReply = nullptr;

    // Cell balance: the blocks of the BMS read under way, and what the last complete read showed.
    BalanceView* m_balanceView = nullptr;
    QByteArray m_bmsFirstBlock;
    QByteArray m_bmsSecondBlock;
    int m_bmsModule = 0;
    Balance::Result m_balance;
    CellSnapshot m_lastCells; // goes with every refresh sample

    MonitorView* m_monitorView = nullptr;

    // Service report: what was read since the program started.
    bool m_configurationRead = false;
    QMap<int, DeviceOutput::BmsReading> m_bmsReadings; // by BMS number
    QMap<int, QList<HistoryRow>> m_eventsRead;          // by history source, the last read of each

    friend class MainWindowProbe; // tests look at the window's helpers through it
};
