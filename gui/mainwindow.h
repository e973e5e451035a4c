#pragma once

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QNetworkReply>
#include <QString>

#include "core/link/gatewaylink.h"
#include "core/platform/datafolder.h"
#include "core/platform/settings.h"

namespace Ui {
class MainWindow;
}

class QLabel;
class QPushButton;
class BalanceChart;
class BalanceView;
class MonitorView;
class SessionRecord;
class LinkView;
class SystemView;
class BmsView;
class HistoryView;
class TranslationView;
class UpdateView;
class TableToolView;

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

    Ui::MainWindow* ui = nullptr;
    // The data folder, taken once when the window is made (the program sets it before); the settings
    // come from it.
    DataFolder::Choice m_dataFolder;
    AppSettings m_settings;

    QLabel* readTimeLabel = nullptr; // the status line's time of the last main information

    GatewayLink* m_link = nullptr;
    SessionRecord* m_record = nullptr; // everything read in this session, fed by m_link

    BalanceView* m_balanceView = nullptr; // the Balance page, on the session record
    MonitorView* m_monitorView = nullptr; // the Monitor tab and the service report

    // The pages; each is told when the link is busy.
    SystemView* m_systemView = nullptr;
    BmsView* m_bmsView = nullptr;
    HistoryView* m_historyView = nullptr;
    TranslationView* m_translationView = nullptr;
    UpdateView* m_updateView = nullptr;
    TableToolView* m_tableToolView = nullptr;
    QList<LinkView*> m_views;

    friend class MainWindowProbe; // tests look at the window's helpers through it
};
