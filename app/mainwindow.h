#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

#include "link/crc16.h"
#include "link/frame.h"
#include "app/settings.h"
#include "update/downloadplan.h"
#include "update/updatewatch.h"

namespace Ui {
class MainWindow;
}

class QLabel;
class QNetworkAccessManager;
class QProgressDialog;
class QSaveFile;
class QTableWidget;
class QTcpSocket;
class QTimer;
class History;
class TranslationJob;
class BMS_Info;
struct BmsInfoWidgets;
class BMU_Data;
class Update;

// The one window of the tool. It owns the form, the gateway link, the helpers of each subsystem
// and every user-facing slot; the work itself is done by the subsystem files and pure decoders.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Request states of the gateway link: which exchange is outstanding.
    enum RequestState {
        Idle = 0,
        MainInfoFirst = 1,
        MainInfoSecond = 2,
        ConfigRead = 3,
        ConfigWrite = 4,
        HistoryStatus = 5,
        HistoryData = 6,
        BmsInfoStatus = 7,
        BmsInfoData = 8,
        FirmwareStart = 9,
        FirmwarePackets = 10,
        FirmwareConfirm = 13,
        HistoryNextBlock = 14,
        TableStart = 17,
        TablePackets = 18,
        TableConfirm = 19,
        BmsModeWord = 20,
    };

    // Which user operation holds the buttons disabled.
    enum BusyMode { BusyNone = 0, BusyRefresh = 1, BusyHistory = 5, BusyBmsInfo = 7, BusyDownload = 16 };

    const AppSettings& settings() const { return m_settings; }
    // The last complete main-information block (81 bytes) that was decoded.
    QByteArray lastMainInfo() const { return m_lastMainInfo; }

private slots:
    void onConnect();
    void onDisConnect();
    void onReadMsg();
    void on_Btn_ConnectTCP_clicked();
    void on_Btn_Refresh_clicked();
    void onTimeout();
    void onTime2out();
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
    // --- window set-up (mainwindow.cpp)
    void setupStatusBar();
    void setupEventsTable();
    void applyWindowStyles();

    // --- gateway link (link/mainwindow_link.cpp)
    void connectToGateway();
    void finishConnectAttempt(bool connected);
    void scheduleReconnect();
    void reconnectAttemptFailed();
    bool linkReserved() const;
    void enableButtons();
    void disableButtons();
    void readMainInfo();
    bool sendRequest(int state, const QString& requestText);
    void appendToInfoBuffer(const QByteArray& bytes);
    void dispatchReply();
    void handleMainInfo();
    void handleHistoryData();
    void handleBmsInfoData();
    void handleBmsModeEcho();
    void failCellSecondRound();
    void requestSecondCellBlock();
    void tickStartFrame(const QString& frameText);

    // --- live status and configuration (status/mainwindow_status.cpp)
    void decodeSystemInfo();
    void fillSetupLists();
    void decodeConfiguration();
    void selectConfiguration(const QByteArray& reply);
    void handleConfigWriteAck();
    void handleConfigWriteRefusal();
    void updateOverview();
    void setupBmsDetails();
    void setupCellTable();
    void requestBmsInfo();
    void appendBmsInfoChunk();
    void decodeBmsInfo();
    BmsInfoWidgets bmsInfoWidgets(); // status/mainwindow_bmsinfo.cpp

    // --- history (history/mainwindow_history.cpp)
    void setupHistoryTables();
    bool appendHistoryChunk();
    void decodeHistoryBlock();
    void historyProgressStep();
    void requestHistoryBlock();
    void historyStatusTick();
    // Translate From File: shows what the translation job found, once it has finished.
    void showTranslation();
    void stopHistoryRead();
    void stopHistoryReadEmptySource();

    // --- firmware and parameter tables (update/mainwindow_update.cpp)
    void checkParameterTables();
    void handleFirmwareConfirm();
    void handleTableConfirm();
    void firmwarePacketStep();
    void tablePacketStep();
    void firmwareConfirmTick();
    QString firmwareStartFrame() const;
    QString tableStartFrame() const;
    bool transferRunning() const;
    void sendFirmwarePacket();
    void sendTablePacket();
    void sendTransferFrame(int state, const QString& frameText);
    bool takeTransferAnswer();
    void startUpdateWatch(UpdateWatch::Kind kind);
    void stopUpdateWatch();
    void updateWatchTick();
    void checkRestartedVersion();
    void finishRestartCheck(bool updated);

    // --- firmware download from the update server (update/mainwindow_download.cpp)
    void startDownloadRequest();
    void failDownloadAttempt(QNetworkReply::NetworkError code, bool stalled);
    void stopDownload(const QString& reason, const QString& name);
    void nextDownloadFile(bool lastEmpty);
    void releaseDownload(bool abortReply);
    void replaceLastStatusLine(const QString& text);
    void appendRedStatusLine(const QString& text);

    Ui::MainWindow* ui = nullptr;
    Crc16 crc;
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

    // History reading: the last count check, the blocks of the last Read and its progress dialog.
    bool historyQtyValid = false;
    int historyBlocksTotal = 0;
    int historyBlocksLeft = 0;
    QPointer<QProgressDialog> historyProgress;
    // Translate From File: the file being read and translated, and its progress dialog.
    std::unique_ptr<TranslationJob> m_translationJob;
    QPointer<QProgressDialog> m_translationProgress;
    int historyPolls = 0; // status polls sent for the current block

    // Gateway link.
    QTcpSocket* socket = nullptr;
    QTimer* replyTimer = nullptr;
    QTimer* guardTimer = nullptr;
    int requestState = Idle;
    int busyMode = BusyNone;
    int readCount = 0;
    int cellPass = 0;
    int retryCount = 0;
    int packetIndex = 0;
    QByteArray rxFrame;
    QByteArray infoBytes;
    QBuffer infoBuffer;
    ReplyAssembler m_assembler;
    QTimer* m_connectWait = nullptr;  // bounds a connection attempt started by the Connect button
    bool m_connectPending = false;    // the Connect button is waiting for its answer
    bool m_userDisconnected = false;  // the user released the gateway: no automatic reconnection
    QByteArray m_lastMainInfo;
    QByteArray m_requestInFlight;     // the frame last sent: a reply is checked against it
    bool m_answered = false;          // a reply answered the Refresh or BMS read under way
    // Automatic reconnection after a loss the user did not ask for.
    QTimer* m_reconnectTimer = nullptr; // single shot: the pause before the next attempt, then its bound
    bool m_reconnecting = false;        // an attempt is under way
    int m_reconnectFailures = 0;        // attempts in a row that did not give a working link
    bool m_linkWorked = false;          // the current connection brought a reply or lasted a while
    QElapsedTimer m_connectedClock;     // since the current connection came up
    // History chunks of the current block: each chunk request is answered once, in order.
    int m_historyChunks = 0;
    bool m_chunkAwaited = false;
    // Five-module systems: the module whose first cell block the second round completes.
    int m_cellPassModule = 0;
    bool m_secondRoundPolled = false; // the second round's status was read once already
    int m_modeWordTries = 0;          // mode words written for the current second round
    bool m_bmsModeUnsure = false;     // a mode word went unanswered: the BMU may still hold it
    bool m_discardNextBlock = false;  // the current read only uses up such a mode word
    QString m_setupNote; // shown again after the Refresh that follows a successful Setup

    // Firmware and parameter-table transfers.
    QString packetFrame;                // the packet being sent, hex text with CRC
    QByteArray transferAwaited;         // unit, function, register and count of the start frame or
                                        // packet in flight; empty once it was answered
    UpdateWatch updateWatch;            // what is awaited after the last packet
    QTimer* updateWatchTimer = nullptr; // single shot, drives updateWatchTick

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

    friend class MainWindowProbe; // tests look at the link's state through it
};
