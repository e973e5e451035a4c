#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMainWindow>
#include <QNetworkReply>
#include <QString>
#include <QStringList>
#include <QUrl>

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
class QSaveFile;
class QTimer;
class Update;
class BalanceChart;
class BalanceView;
class MonitorView;
class SessionRecord;
class LinkView;
class SystemView;
class BmsView;
class HistoryView;
class TranslationView;

// The one window of the tool, the frame around its pages: the form with its tabs and status line, the
// Connect button, the gateway link and the session record, and the pages' views. The designed
// on_<object>_<signal> slots stay here (Qt connects them by name) and hand over to the views.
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

    // --- the frame (mainwindow.cpp)
    void setupStatusBar();
    void applyWindowStyles();
    void makeViews();
    void connectLinkSignals();
    // While a transfer or a download runs, nothing else may send to the device.
    bool linkReserved() const;
    // Every view disables (busy) or restores what would start another piece of work.
    void setBusy(bool busy);
    // The download takes the buttons as the link does.
    void enableButtons() { setBusy(false); }
    void disableButtons() { setBusy(true); }
    void showConnectAttempt(bool connected);
    void showConnectionGaveUp();
    void showReadTime();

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

    Update* updater = nullptr;
    QNetworkAccessManager* networkManager = nullptr;
    QTimer* downloadTimer = nullptr;
    QLabel* readTimeLabel = nullptr; // the status line's time of the last main information

    GatewayLink* m_link = nullptr;
    SessionRecord* m_record = nullptr; // everything read in this session, fed by m_link
    // The record's state, copied each time it changes, for the window's parts that are not views yet.
    SystemState m_state;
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

    BalanceView* m_balanceView = nullptr; // the Balance page, on the session record
    MonitorView* m_monitorView = nullptr; // the Monitor tab and the service report

    // The pages; each is told when the link is busy.
    SystemView* m_systemView = nullptr;
    BmsView* m_bmsView = nullptr;
    HistoryView* m_historyView = nullptr;
    TranslationView* m_translationView = nullptr;
    QList<LinkView*> m_views;

    friend class MainWindowProbe; // tests look at the window's helpers through it
};
