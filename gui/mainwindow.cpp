#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "gui/views/monitorview.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

#include "gui/widgets/customtabstyle.h"
#include "gui/support/windowtexts.h"
#include "gui/views/history.h"
#include "core/platform/datafolder.h"
#include "gui/views/bms_info.h"
#include "gui/views/bmu_data.h"
#include "gui/views/tabletoolview.h"
#include "gui/views/updateview.h"
#include "core/history/translationjob.h"
#include "core/session/sessionrecord.h"
#include "core/update/firmwaredownload.h"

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
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      m_dataFolder(DataFolder::current()),
      m_settings(AppSettings::load(QDir(m_dataFolder.path).filePath(DataFolder::SettingsFileName)))
{
    initVeyraResources();

    // The two push-button looks.
    activeButtonStyle = WindowTexts::ActiveButtonStyle;
    busyButtonStyle = WindowTexts::BusyButtonStyle;

    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/Res/Arvex.ico")));

    // The translation, tool and BMS details pages stay built and wired but cannot be reached.
    ui->tabWidget_History->setTabEnabled(2, false);
    ui->tabWidget_History->setTabEnabled(3, false);
    ui->tabWidget_History->setStyleSheet(WindowTexts::HiddenTabStyle);
    ui->tabWidget_2->setTabEnabled(2, false);
    ui->tabWidget_2->setStyleSheet(WindowTexts::HiddenTabStyle);

    ui->label_7->hide();
    ui->label_APPVersion->hide();

    setupStatusBar();

    fillSetupLists();
    setupHistoryTables();

    ui->Btn_Read->hide();

    bmsInfo = new BMS_Info(bmsInfoWidgets(), this);
    bmsInfo->setupInfoTable();
    bmsInfo->setupCellTable();
    history =
        new History(ui->comboBox_ReadHistoryInfo, historyTables, ui->tableWidget_Events, this);
    history->setTranslationWidgets(
        {ui->comboBox_Trans, ui->radioBtn_BMU, ui->radioBtn_BMS, ui->table_Trans, ui->tableWidget_Trans_BMS});
    history->translateRows(); // nothing to translate yet
    bmuData = new BMU_Data(this);
    bmuData->setEventBox(ui->textEdit_BMU_Event);

    ui->tabWidget->setCurrentIndex(0);
    ui->label_SolvikLogo->setPixmap(QPixmap(QStringLiteral("://Res/Solvik Logo.jpg")));

    auto* tabStyle = new CustomTabStyle;
    tabStyle->setParent(this);
    ui->tabWidget->tabBar()->setStyle(tabStyle);

    m_link = transport && clock ? new GatewayLink(*transport, *clock, this) : new GatewayLink(this);
    m_link->setGateway(m_settings.gatewayHost, m_settings.gatewayPort);
    m_record = new SessionRecord(*m_link, this);
    const ViewContext context{*ui, *m_link, *m_record, m_settings, m_dataFolder.path, this};
    m_updateView = new UpdateView(context);
    connect(m_updateView, &UpdateView::holdsButtons, this, &MainWindow::setBusy);
    m_tableToolView = new TableToolView(context);
    m_views = {m_updateView, m_tableToolView};
    connectLinkSignals();

    connect(ui->verticalSlider, &QSlider::valueChanged, ui->battery, qOverload<int>(&Battery::setValue));
    ui->verticalSlider->hide();
    ui->verticalSlider->setRange(0, 100);

    QPixmap inverter(QStringLiteral("://Res/Inverter.png"));
    inverter = inverter.scaled(ui->label_InverterPic->size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    ui->label_InverterPic->setScaledContents(true);
    ui->label_InverterPic->setPixmap(inverter);

    connect(ui->verticalSlider_BMS, &QSlider::valueChanged, ui->Battery_BMS,
            qOverload<int>(&Battery::setValue));
    ui->verticalSlider_BMS->hide();
    ui->verticalSlider_BMS->setRange(0, 100);

    setupEventsTable();
    setupBalanceTab();
    setupMonitorTab();
    setBusy(false);
    applyWindowStyles();

    // The folder whose files the Update tab works with, once at start; its first action replaces it.
    ui->textEdit_FW_Update->setPlainText(DataFolder::logLine(m_dataFolder));
}

MainWindow::~MainWindow()
{
    // A file still being translated: its thread stops and nothing more is shown.
    if (m_translationJob)
        m_translationJob->disconnect(this);
    m_translationJob.reset();
    // A recording keeps every row written; the file is closed here.
    m_monitorView->stopRecording();
    // The link outlives the form by a moment; its last signals must not reach the window.
    m_link->disconnect(this);
    if (m_link->socket())
        m_link->socket()->abort();
    m_link->cancel();
    // A download still running reports nothing more and leaves no partial file.
    delete m_updateView;
    delete m_tableToolView;
    delete ui;
}

void MainWindow::setupStatusBar()
{
    auto* notice = new QLabel(WindowTexts::LegalNotice, this);
    notice->setAlignment(Qt::AlignCenter);
    notice->setMinimumSize(notice->sizeHint());
    ui->statusbar->setStyleSheet(QStringLiteral("QStatusBar::item{border: 0px}"));
    ui->statusbar->setSizeGripEnabled(false);
    ui->statusbar->addPermanentWidget(notice, 0);
    readTimeLabel = new QLabel(QStringLiteral(" "), this);
}

void MainWindow::setupEventsTable()
{
    QTableWidget* table = ui->tableWidget_Events;
    table->setColumnCount(3);
    table->setRowCount(WindowTexts::EventTableRows);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Date&Time"), QStringLiteral("Fault Level"), QStringLiteral("Details")});
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    table->setColumnWidth(0, 250);
    table->setColumnWidth(1, 250);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setStyleSheet(WindowTexts::TableHeaderStyle);
    header->setFont(font());
    table->setStyleSheet(WindowTexts::TableSelectionStyle);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setPalette(QPalette(Qt::gray));
}

void MainWindow::applyWindowStyles()
{
    for (QComboBox* box : {ui->comboBox, ui->comboBox_BMSInfo, ui->comboBox_Trans, ui->comboBoxSetupBMS,
                           ui->comboBoxSetupGrid, ui->comboBox_SetupPhase, ui->comboBoxSetupInverter,
                           ui->comboBox_ReadHistoryInfo})
        box->setStyleSheet(WindowTexts::ComboBoxStyle);
    for (QGroupBox* group : {ui->groupBox_5, ui->groupBox_6, ui->groupBox_7, ui->groupBoxSetup_2, ui->gBox_BMS_1,
                             ui->gBox_BMS_2, ui->gBox_BMS_3, ui->gBox_BMS_4})
        group->setStyleSheet(WindowTexts::GroupBoxStyle);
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
