// The frame of the window: the form with its tabs and status line, the Connect button and its boxes,
// the gateway link and the session record, the pages' views and the busy look they share.

#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "core/status/balancetexts.h"
#include "gui/views/balanceview.h"
#include "gui/views/monitortexts.h"
#include "gui/views/monitorview.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

#include "core/platform/datafolder.h"
#include "core/session/sessionrecord.h"
#include "core/status/statustexts.h"
#include "core/update/firmwaredownload.h"
#include "core/update/updatetexts.h"
#include "gui/support/messagebox.h"
#include "gui/support/styles.h"
#include "gui/support/windowtexts.h"
#include "gui/views/bmsview.h"
#include "gui/views/historyview.h"
#include "gui/views/systemview.h"
#include "gui/views/tabletoolview.h"
#include "gui/views/translationview.h"
#include "gui/views/updateview.h"
#include "gui/widgets/customtabstyle.h"

static void initVeyraResources()
{
    Q_INIT_RESOURCE(veyra);
}

MainWindow::MainWindow(QWidget* parent) : MainWindow(nullptr, nullptr, parent) {}

MainWindow::MainWindow(LinkTransport& transport, LinkClock& clock, QWidget* parent)
    : MainWindow(&transport, &clock, parent)
{
}

MainWindow::MainWindow(LinkTransport* transport, LinkClock* clock, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), m_dataFolder(DataFolder::current()),
      m_settings(AppSettings::load(QDir(m_dataFolder.path).filePath(DataFolder::SettingsFileName)))
{
    initVeyraResources();

    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/Res/Arvex.ico")));

    // The translation, tool and BMS details pages stay built and wired but cannot be reached.
    ui->tabWidget_History->setTabEnabled(2, false);
    ui->tabWidget_History->setTabEnabled(3, false);
    ui->tabWidget_History->setStyleSheet(Styles::HiddenTab);
    ui->tabWidget_2->setTabEnabled(2, false);
    ui->tabWidget_2->setStyleSheet(Styles::HiddenTab);

    ui->label_7->hide();
    ui->label_APPVersion->hide();

    setupStatusBar();

    ui->tabWidget->setCurrentIndex(0);
    ui->label_SolvikLogo->setPixmap(QPixmap(QStringLiteral("://Res/Solvik Logo.jpg")));

    auto* tabStyle = new CustomTabStyle;
    tabStyle->setParent(this);
    ui->tabWidget->tabBar()->setStyle(tabStyle);

    m_link = transport && clock ? new GatewayLink(*transport, *clock, this) : new GatewayLink(this);
    m_link->setGateway(m_settings.gatewayHost, m_settings.gatewayPort);
    m_record = new SessionRecord(*m_link, this);
    makeViews();
    connectLinkSignals();

    // The Balance page after the Diagnosis tab's designed pages and the Monitor tab after the window's:
    // the designed pages keep their indices.
    m_balanceView = new BalanceView(*m_record, {m_settings.balanceNoticeMv, m_settings.balanceWarningMv});
    ui->tabWidget_2->addTab(m_balanceView, BalanceTexts::TabCaption);
    m_monitorView = new MonitorView(*m_link, *m_record, m_settings);
    // Auto refresh waits while the buttons are taken or a download holds the link (isIdle() says no
    // while the link is reserved).
    m_monitorView->setIdleCheck([this] { return m_link->isIdle() && ui->Btn_Refresh->isEnabled(); });
    ui->tabWidget->addTab(m_monitorView, MonitorTexts::TabCaption);
    setBusy(false);
    applyWindowStyles();

    // The folder whose files the Update tab works with, once at start; its first action replaces it.
    ui->textEdit_FW_Update->setPlainText(DataFolder::logLine(m_dataFolder));
}

MainWindow::~MainWindow()
{
    // The pages go first: a file still being translated stops, a download still running reports nothing
    // more and leaves no partial file, and the link's last signals reach none of them.
    qDeleteAll(m_views);
    m_views.clear();
    // A recording keeps every row written; the file is closed here.
    m_monitorView->stopRecording();
    // The link outlives the form by a moment; its last signals must not reach the window.
    m_link->disconnect(this);
    m_record->disconnect(this);
    if (m_link->socket())
        m_link->socket()->abort();
    m_link->cancel();
    delete ui;
}

QByteArray MainWindow::lastMainInfo() const
{
    return m_link->lastMainInformation();
}

// ---------------------------------------------------------------- set-up

void MainWindow::setupStatusBar()
{
    auto* notice = new QLabel(WindowTexts::LegalNotice, this);
    notice->setAlignment(Qt::AlignCenter);
    notice->setMinimumSize(notice->sizeHint());
    ui->statusbar->setStyleSheet(Styles::StatusBarItems);
    ui->statusbar->setSizeGripEnabled(false);
    ui->statusbar->addPermanentWidget(notice, 0);
    readTimeLabel = new QLabel(QStringLiteral(" "), this);
}

void MainWindow::makeViews()
{
    const ViewContext context{*ui, *m_link, *m_record, m_settings, m_dataFolder.path, this};
    m_systemView = new SystemView(context);
    m_bmsView = new BmsView(context);
    m_historyView = new HistoryView(context);
    m_translationView = new TranslationView(context);
    m_updateView = new UpdateView(context);
    connect(m_updateView, &UpdateView::holdsButtons, this, &MainWindow::setBusy);
    m_tableToolView = new TableToolView(context);
    m_views = {m_systemView, m_bmsView, m_historyView, m_translationView, m_updateView, m_tableToolView};
}

void MainWindow::applyWindowStyles()
{
    for (QComboBox* box :
         {ui->comboBox, ui->comboBox_BMSInfo, ui->comboBox_Trans, ui->comboBoxSetupBMS, ui->comboBoxSetupGrid,
          ui->comboBox_SetupPhase, ui->comboBoxSetupInverter, ui->comboBox_ReadHistoryInfo})
        box->setStyleSheet(Styles::ComboBox);
    for (QGroupBox* group : {ui->groupBox_5, ui->groupBox_6, ui->groupBox_7, ui->groupBoxSetup_2,
                             ui->gBox_BMS_1, ui->gBox_BMS_2, ui->gBox_BMS_3, ui->gBox_BMS_4})
        group->setStyleSheet(Styles::GroupBox);
}

// ---------------------------------------------------------------- the link

void MainWindow::connectLinkSignals()
{
    GatewayLink* link = m_link;
    connect(link, &GatewayLink::connectAttemptFinished, this, &MainWindow::showConnectAttempt);
    connect(link, &GatewayLink::connectionChanged, this, [this](bool connected) {
        ui->Btn_ConnectTCP->setText(tr(connected ? LinkTexts::Disconnect : LinkTexts::Connect));
    });
    connect(link, &GatewayLink::connectionGaveUp, this, &MainWindow::showConnectionGaveUp);
    connect(link, &GatewayLink::busyChanged, this, &MainWindow::setBusy);

    connect(m_record, &SessionRecord::mainInformationTaken, this, &MainWindow::showReadTime);
    // The Update page's part of a main information; after the views, so that its advice lines follow
    // the overview's status lines in the event box.
    connect(m_record, &SessionRecord::mainInformationTaken, this,
            [this] { m_updateView->showMainInformation(); });
}

bool MainWindow::linkReserved() const
{
    return m_link->reserved();
}

void MainWindow::setBusy(bool busy)
{
    const QString& style = busy ? Styles::BusyButton : Styles::ActiveButton;
    ui->Btn_ConnectTCP->setStyleSheet(style);
    for (LinkView* view : qAsConst(m_views))
        view->setBusy(busy);
}

void MainWindow::on_Btn_ConnectTCP_clicked()
{
    if (ui->Btn_ConnectTCP->text() == tr(LinkTexts::Connect)) {
        m_link->connectToGateway();
    } else {
        m_link->disconnectFromGateway();
        ui->Btn_ConnectTCP->setText(tr(LinkTexts::Connect));
    }
}

void MainWindow::showConnectAttempt(bool connected)
{
    MessageBox::information(this, tr(LinkTexts::BoxTitle),
                            tr(connected ? LinkTexts::Connected : LinkTexts::ConnectFailed),
                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (connected && m_link->isConnected())
        ui->Btn_ConnectTCP->setText(tr(LinkTexts::Disconnect));
}

void MainWindow::showConnectionGaveUp()
{
    ui->Btn_ConnectTCP->setText(tr(LinkTexts::Connect));
    MessageBox::warning(this, tr(LinkTexts::BoxTitle), tr(LinkTexts::ConnectionLost));
}

void MainWindow::showReadTime()
{
    readTimeLabel->setText(StatusTexts::ReadTimeIndent +
                           QDateTime::currentDateTime().toString(StatusTexts::ReadTimeFormat));
    // Added once; later main informations only renew its text.
    if (readTimeLabel->parentWidget() != ui->statusbar)
        ui->statusbar->addWidget(readTimeLabel, 0);
}

// ---------------------------------------------------------------- the pages' designed slots

void MainWindow::on_Btn_Refresh_clicked()
{
    m_systemView->refresh();
}
void MainWindow::on_Btn_Read_clicked()
{
    m_systemView->readConfiguration();
}
void MainWindow::on_BtnSetup_clicked()
{
    m_systemView->setup();
}
void MainWindow::on_Btn_BMSInfo_Read_clicked()
{
    m_bmsView->read();
}
void MainWindow::on_Btn_CellInfo_Export_clicked()
{
    m_bmsView->exportCells();
}
void MainWindow::on_Btn_HistoryInfo_clicked()
{
    m_historyView->read();
}
void MainWindow::on_Btn_HistoryInfo_Clear_clicked()
{
    m_historyView->clearTable();
}
void MainWindow::on_pushButton_2_clicked()
{
    m_historyView->exportTable();
}
// The combo and the radio buttons also change while the pages are being set up.
void MainWindow::on_comboBox_ReadHistoryInfo_currentIndexChanged(int)
{
    if (m_historyView)
        m_historyView->showSource();
}
void MainWindow::on_Btn_TransFromFile_clicked()
{
    m_translationView->translateFile();
}
void MainWindow::on_pushBtn_Trans_to_Excel_clicked()
{
    m_translationView->exportTable();
}
void MainWindow::on_Btn_clear_clicked()
{
    m_translationView->clearTable();
}
void MainWindow::on_radioBtn_BMU_toggled(bool checked)
{
    if (m_translationView)
        m_translationView->showBmuTable(checked);
}
void MainWindow::on_radioBtn_BMS_toggled(bool checked)
{
    if (m_translationView)
        m_translationView->showBmsTable(checked);
}

// ---------------------------------------------------------------- the Update and Tool pages' designed slots

void MainWindow::on_comboBox_currentIndexChanged(int index)
{
    if (m_updateView) // the form sets its first entry before the view is made
        m_updateView->chooseFirmwareType(index);
}

void MainWindow::on_pushButton_3_clicked()
{
    m_updateView->checkFirmwareFile();
}

void MainWindow::on_BtnSendFW_clicked()
{
    m_updateView->sendFirmware();
}

void MainWindow::on_Btn_PT_Update_clicked()
{
    m_updateView->sendTable();
}

void MainWindow::on_BtnDownloadFWfile_clicked()
{
    m_updateView->startDownload();
}

void MainWindow::timeOut()
{
    m_updateView->download().watchdogTick();
}

void MainWindow::slotReadyRead()
{
    m_updateView->download().readAvailable();
}

void MainWindow::readReplyError(QNetworkReply::NetworkError error)
{
    m_updateView->download().replyError(error);
}

void MainWindow::downloadFinishReply(QNetworkReply* reply)
{
    m_updateView->download().replyFinished(reply);
}

void MainWindow::downloadProgress(qint64 received, qint64 total)
{
    m_updateView->showDownloadProgress(received, total);
}

void MainWindow::on_Btn_PT_Load_clicked()
{
    m_tableToolView->loadSheet();
}
