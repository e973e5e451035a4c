// The Update page: image and table choice, transfers, the firmware download and the file CRC check.

#include "gui/views/updateview.h"

#include "ui_mainwindow.h"

#include <QFile>
#include <QTextCharFormat>
#include <QTextCursor>

#include <limits>

#include "core/link/gatewaylink.h"
#include "core/session/sessionrecord.h"
#include "core/update/firmwaredownload.h"
#include "core/update/transferwords.h"
#include "core/update/updatetexts.h"
#include "gui/support/eventlines.h"
#include "gui/support/filedialog.h"
#include "gui/support/styles.h"
#include "gui/support/windowtexts.h"

UpdateView::UpdateView(const ViewContext& context)
    : LinkView(context), m_download(new FirmwareDownload(context.settings, context.dataFolder, this))
{
    ui().pBar_Download_FW->setValue(0);
    ui().progressBarFW->setValue(0);
    ui().progressBar_PT->setValue(0);
    // While a download runs, nothing else may send to the device.
    link().setReservationCheck([this] { return m_download->running(); });
    connectTransfers();
    connectDownload();
}

UpdateView::~UpdateView()
{
    link().setReservationCheck(nullptr);
}

void UpdateView::setBusy(bool busy)
{
    const QString& style = busy ? Styles::BusyButton : Styles::ActiveButton;
    // P/T Update sends too: while the link is taken it cannot start a table transfer in the middle.
    for (QPushButton* button : {ui().BtnSendFW, ui().BtnDownloadFWfile, ui().Btn_PT_Update}) {
        button->setStyleSheet(style);
        button->setEnabled(!busy);
    }
    ui().comboBox->setEnabled(!busy);
}

void UpdateView::showMainInformation()
{
    // Choosing the firmware type again reloads its image for the system just read.
    ui().comboBox->setCurrentIndex(1);
    ui().comboBox->setCurrentIndex(0);
    loadParameterTable();
}

void UpdateView::setStatus(const QString& text, const QString& style)
{
    ui().textEdit_FW_Update->setText(text);
    ui().textEdit_FW_Update->setStyleSheet(style);
}

// ---------------------------------------------------------------- firmware image

void UpdateView::chooseFirmwareType(int index)
{
    loadFirmwareImage(index);
    ui().progressBarFW->setValue(0);
}

// The newest image of type 0 (BMU) or 1 (BMS) for the section that is not running: version advice in
// the event box, its version on the labels and whether it may go in the status box.
void UpdateView::loadFirmwareImage(int type)
{
    const FirmwareChoice choice =
        FirmwareChoice::choose(context().dataFolder, type, ui().comboBox->currentText(), record().state());
    if (!choice.platformKnown)
        return;
    if (choice.knownType) {
        ui().label_Current_MainVersion_FW->setText(choice.running.main);
        ui().label_Current_SubVersion_FW->setText(choice.running.sub);
    }
    if (!choice.advice.isEmpty())
        appendRedLine(ui().textEdit_BMU_Event, choice.advice);

    // Never keep an earlier image sendable while the labels describe another one.
    m_image = choice;
    ui().labelMainVersion_FW->setText(QString::number(choice.main));
    ui().labelSubVersion_FW->setText(QString::number(choice.sub));
    if (choice.fileName.isEmpty())
        ui().label_APPVersion->clear();
    else
        ui().label_APPVersion->setText(choice.section);
    if (choice.plan.ok())
        ui().progressBarFW->setRange(0, choice.plan.job.packets.size());
    setStatus(choice.statusText(), choice.plan.ok() ? Styles::BlueText : Styles::RedText);
}

void UpdateView::checkFirmwareFile()
{
    const QString path =
        FileDialog::getOpenFileName(context().window, QString(), QString(), UpdateTexts::BinFilter);
    if (path.isEmpty())
        return;
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    ui().lineEdit_FW->setText(path);
    ui().lineEdit_CRC->setText(Firmware::nameCrcText(bytes));
}

// ---------------------------------------------------------------- parameter table

// The newest table for the battery type: the event box says how many are newer than the running one.
void UpdateView::loadParameterTable()
{
    m_table = TableChoice::choose(context().dataFolder, record().state());
    if (m_table.anyTable) {
        m_newestTable = m_table.newestVersion;
        ui().label_PT_New->setText(m_newestTable);
    }
    for (int i = 0; i < m_table.newerFiles; ++i)
        appendRedLine(ui().textEdit_BMU_Event, UpdateTexts::TableNewVersion);
    ui().progressBar_PT->setRange(0, m_table.packets.size());

    QTextEdit* box = ui().textEdit_FW_Update;
    if (!m_table.data.isEmpty()) {
        box->append(UpdateTexts::TableLoaded);
        box->setStyleSheet(Styles::BlueText);
    } else if (record().state().overview.tableVersion == m_newestTable) {
        box->append(UpdateTexts::TableLatest);
        box->setStyleSheet(Styles::GreenText);
    } else {
        box->append(UpdateTexts::DownloadTableFirst);
        box->setStyleSheet(Styles::RedText);
    }
}

// ---------------------------------------------------------------- transfers

void UpdateView::sendFirmware()
{
    // One exchange at a time.
    if (link().reserved())
        return;
    link().stopWatching();
    emit holdsButtons(true);
    ui().textEdit_FW_Update->clear();
    // Nothing loaded: announcing an empty image would have the device confirm a transfer of nothing.
    if (!m_image.plan.ok()) {
        setStatus(UpdateTexts::DownloadFirmwareFirst, Styles::RedText);
        emit holdsButtons(false);
        return;
    }
    link().transferFirmware(m_image.plan.job);
}

void UpdateView::sendTable()
{
    if (m_table.data.isEmpty() || link().reserved())
        return;
    const TransferPlan::Plan plan = m_table.plan(record().state());
    // A battery type without tables has no start frame: nothing to send, nothing to say.
    if (plan.refusal == TransferPlan::Refusal::UnknownBatteryType)
        return;
    if (!plan.ok()) {
        setStatus(plan.error, Styles::RedText);
        return;
    }
    link().transferTable(plan.tableStartFrame, plan.tablePackets);
}

void UpdateView::connectTransfers()
{
    GatewayLink* link = &this->link();
    connect(link, &GatewayLink::transferProgress, this, [this](GatewayLink::Transfer transfer, int packet) {
        (transfer == GatewayLink::Transfer::Firmware ? ui().progressBarFW : ui().progressBar_PT)
            ->setValue(packet);
    });
    connect(link, &GatewayLink::transferStage, this, &UpdateView::showTransferStage);
    connect(link, &GatewayLink::transferFinished, this, &UpdateView::showTransferFinished);
    connect(link, &GatewayLink::restartWatchStarted, this,
            [this] { m_restartLog = ui().textEdit_FW_Update->toPlainText(); });
    connect(link, &GatewayLink::restartChecked, this, [this] {
        // The main information reloads the image and table lists into the status box; the update's
        // own lines stay in view instead.
        ui().textEdit_FW_Update->setPlainText(m_restartLog);
        ui().textEdit_FW_Update->setStyleSheet(Styles::BlueText);
    });
}

void UpdateView::showTransferStage(GatewayLink::Transfer transfer, GatewayLink::TransferStage stage)
{
    ui().textEdit_FW_Update->append(TransferWords::stageLine(transfer, stage));
    // A firmware transfer turns the status blue once its packets go out; a table's keeps its colour.
    const bool blue =
        stage == GatewayLink::TransferStage::AwaitingRestart ||
        (stage == GatewayLink::TransferStage::Sending && transfer == GatewayLink::Transfer::Firmware);
    if (blue)
        ui().textEdit_FW_Update->setStyleSheet(Styles::BlueText);
}

void UpdateView::showTransferFinished(const GatewayLink::TransferResult& result)
{
    QTextEdit* box = ui().textEdit_FW_Update;
    for (const QString& line : TransferWords::outcomeText(result).split(QLatin1Char('\n')))
        box->append(line);
    box->setStyleSheet(result.success() ? Styles::GreenText : Styles::RedText);
}

// ---------------------------------------------------------------- download

void UpdateView::startDownload()
{
    if (link().reserved())
        return;
    ui().textEdit_FW_Update->clear();
    m_download->start();
}

void UpdateView::connectDownload()
{
    FirmwareDownload* download = m_download;
    QTextEdit* box = ui().textEdit_FW_Update;
    connect(download, &FirmwareDownload::holdsButtons, this, &UpdateView::holdsButtons);
    connect(download, &FirmwareDownload::noServer, this, [box] {
        box->setStyleSheet(Styles::RedText);
        box->append(UpdateTexts::NoUpdateServer);
    });
    connect(download, &FirmwareDownload::invalidUrl, this, [box](const QString& problem) {
        box->setStyleSheet(Styles::RedText);
        box->append(problem);
    });
    connect(download, &FirmwareDownload::cannotWrite, this, [box](const QString& path, const QString& why) {
        box->setStyleSheet(Styles::RedText);
        box->append(UpdateTexts::CannotWriteFile.arg(path, why));
    });
    connect(download, &FirmwareDownload::requestStarted, this, [this, box](int file, int files) {
        box->setStyleSheet(Styles::BlueText);
        if (file == 0)
            box->append(UpdateTexts::ObtainingFileList);
        else
            replaceLastStatusLine(UpdateTexts::DownloadingFile.arg(file).arg(files));
    });
    connect(download, &FirmwareDownload::progress, this, &UpdateView::showDownloadProgress);
    connect(download, &FirmwareDownload::attemptFailed, this, [box](const QString& errorName) {
        box->setStyleSheet(Styles::RedText);
        box->append(UpdateTexts::DownloadError.arg(errorName));
    });
    connect(download, &FirmwareDownload::incomplete, this, [box](qint64 received, qint64 announced) {
        box->setStyleSheet(Styles::RedText);
        box->append(UpdateTexts::IncompleteTransfer.arg(received).arg(announced));
    });
    connect(download, &FirmwareDownload::retrying, this, [box](int attempt) {
        box->setStyleSheet(Styles::BlueText);
        box->append(UpdateTexts::DownloadRetry.arg(attempt));
    });
    connect(download, &FirmwareDownload::nothingReceived, this, [box] {
        box->append(UpdateTexts::NothingDownloaded);
        box->setStyleSheet(Styles::RedText);
    });
    connect(download, &FirmwareDownload::fileSkipped, this, [this](const QString& name, bool moreToCome) {
        const QString skipped = UpdateTexts::FileNotOnServer.arg(Download::quotedName(name));
        appendRedStatusLine(skipped);
        // The next file's progress line takes the place of the second copy.
        if (moreToCome)
            appendRedStatusLine(skipped);
    });
    connect(download, &FirmwareDownload::stopped, this,
            [box](FirmwareDownload::Stop reason, const QString& name, const QStringList& skipped,
                  const QString& detail) {
                box->setStyleSheet(Styles::RedText);
                switch (reason) {
                case FirmwareDownload::Stop::AccountRefused:
                    // The user name only: the password stays out of every text.
                    box->append(UpdateTexts::AccountRefused.arg(Download::quotedName(detail)));
                    break;
                case FirmwareDownload::Stop::NoListFile:
                    box->append(UpdateTexts::NoListFile.arg(detail));
                    break;
                case FirmwareDownload::Stop::Failed:
                    box->append(UpdateTexts::DownloadFailure);
                    break;
                }
                for (const QString& file : skipped)
                    box->append(UpdateTexts::FileNotDownloaded.arg(file));
                box->append(UpdateTexts::FileNotDownloaded.arg(name));
            });
    connect(download, &FirmwareDownload::listRead, this, &UpdateView::showListRead);
    connect(download, &FirmwareDownload::finished, this, &UpdateView::showDownloadFinished);
}

void UpdateView::showDownloadProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return;
    // The bar counts in int; files beyond its range are shown in coarser units.
    const qint64 unit = total / std::numeric_limits<int>::max() + 1;
    ui().pBar_Download_FW->setMaximum(static_cast<int>(total / unit));
    ui().pBar_Download_FW->setValue(static_cast<int>(received / unit));
}

void UpdateView::showListRead(const QStringList& missing, const QStringList& rejected, bool listEmpty)
{
    QTextEdit* box = ui().textEdit_FW_Update;
    if (missing.isEmpty()) {
        box->setText(UpdateTexts::LocalFirmwareLatest);
        box->append(UpdateTexts::ConnectAndRefresh);
        box->setStyleSheet(Styles::GreenText);
    }
    for (const QString& name : rejected)
        appendRedStatusLine(UpdateTexts::UnsafeName.arg(Download::quotedName(name)));
    if (missing.isEmpty())
        return;
    if (!listEmpty) {
        box->setStyleSheet(Styles::BlueText);
        // The first progress line takes the place of the second copy.
        box->append(UpdateTexts::FileListObtained);
        box->append(UpdateTexts::FileListObtained);
    }
    link().markDownloadBusy();
}

void UpdateView::showDownloadFinished(bool lastEmpty, int saved, const QStringList& skipped)
{
    QTextEdit* box = ui().textEdit_FW_Update;
    const bool reload = skipped.isEmpty() ? !lastEmpty : saved > 0;
    if (reload) {
        // Choosing the firmware type again reloads the image from the data folder.
        ui().comboBox->setCurrentIndex(1);
        ui().comboBox->setCurrentIndex(0);
    }
    if (skipped.isEmpty()) {
        if (!lastEmpty) {
            box->append(UpdateTexts::DownloadSuccess);
            box->setStyleSheet(Styles::GreenText);
        }
        return;
    }
    box->setStyleSheet(Styles::RedText);
    box->append(UpdateTexts::NotEveryFileDownloaded);
    for (const QString& file : skipped)
        box->append(UpdateTexts::FileNotDownloaded.arg(file));
}

// The previous status line gives way to `text`, in the box's own colour even where a red line was.
void UpdateView::replaceLastStatusLine(const QString& text)
{
    QTextCursor cursor(ui().textEdit_FW_Update->document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text, QTextCharFormat());
}

// A line that stays red whatever colour the box takes afterwards.
void UpdateView::appendRedStatusLine(const QString& text)
{
    ui().textEdit_FW_Update->append(
        QStringLiteral("<span style=\"color:red;\">%1</span>").arg(text.toHtmlEscaped()));
}
