// Firmware transfer and parameter-table update of the main window (the download from the update
// server is in mainwindow_download.cpp).
// Which file to send and how it is framed is decided by Update and the pure functions of
// update/firmwareimage.h and update/parametertable.h; this file drives the exchange.

#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QFile>
#include <QTimer>

#include "link/requests.h"
#include "platform/filedialog.h"
#include "update/firmwareimage.h"
#include "update/parametertable.h"
#include "update/update.h"
#include "update/updatetexts.h"

namespace {
// replyTimer intervals of the transfers.
constexpr int StartFrameMs = 2000;
constexpr int ResendMs = 3000;
constexpr int ConfirmWaitMs = 2000;
// Ticks without an answer after which a step gives up.
constexpr int FirmwarePacketTicks = 5;
constexpr int TablePacketTicks = 3;
constexpr int ConfirmReads = 3;
constexpr quint8 WriteMultiple = 0x10;
constexpr quint8 ReadHolding = 0x03;
constexpr quint8 ExceptionFlag = 0x80;
constexpr int ConfirmRegisters = 9;
// A write echo repeats the request's unit, function, register and register count.
constexpr int EchoHeader = 6;
constexpr int EchoSize = EchoHeader + 2;
constexpr int ExceptionSize = 5;

// The third register of a confirmation read (reply bytes 7 and 8) as hex text; "0000" means the
// device holds the complete image.
QString confirmationWord(const QByteArray& reply)
{
    return QString::fromLatin1(reply.mid(7, 2).toHex().toUpper());
}

// The answer to a confirmation read: the nine registers of the start block, or the device's refusal.
// A write echo (a late acknowledgement of a packet) or a late reply to some other read is not.
bool isConfirmation(const QByteArray& reply)
{
    const bool block = reply.size() == 3 + 2 * ConfirmRegisters + 2 &&
                       static_cast<quint8>(reply.at(1)) == ReadHolding &&
                       static_cast<quint8>(reply.at(2)) == 2 * ConfirmRegisters;
    const bool refusal =
        reply.size() == ExceptionSize && static_cast<quint8>(reply.at(1)) == (ReadHolding | ExceptionFlag);
    return block || refusal;
}
} // namespace

// ---------------------------------------------------------------- firmware image

void MainWindow::on_comboBox_currentIndexChanged(int index)
{
    if (!updater)
        return;
    updater->loadFirmwareImage(index);
    ui->progressBarFW->setValue(0);
}

void MainWindow::on_pushButton_3_clicked()
{
    const QString path = FileDialog::getOpenFileName(this, QString(), QString(), UpdateTexts::BinFilter);
    if (path.isEmpty())
        return;
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    ui->lineEdit_FW->setText(path);
    ui->lineEdit_CRC->setText(Firmware::nameCrcText(bytes));
}

// ---------------------------------------------------------------- firmware transfer

bool MainWindow::transferRunning() const
{
    const bool transferState = requestState == FirmwareStart || requestState == FirmwarePackets ||
                               requestState == FirmwareConfirm || requestState == TableStart ||
                               requestState == TablePackets;
    return transferState && replyTimer->isActive();
}

QString MainWindow::firmwareStartFrame() const
{
    return appendCrc(updater->startFrame_FW);
}

void MainWindow::on_BtnSendFW_clicked()
{
    // One exchange at a time.
    if (linkReserved())
        return;
    stopUpdateWatch();
    disableButtons();
    ui->textEdit_FW_Update->clear();
    updater->buildFirmwareStartFrame();
    if (updater->startFrame_FW.isEmpty()) {
        ui->textEdit_FW_Update->setText(UpdateTexts::DownloadFirmwareFirst);
        ui->textEdit_FW_Update->setStyleSheet(UpdateTexts::Red);
        enableButtons();
        return;
    }
    retryCount = 0;
    sendTransferFrame(FirmwareStart, firmwareStartFrame());
    replyTimer->start(StartFrameMs);
}

void MainWindow::sendFirmwarePacket()
{
    const QStringList& packets = updater->list_FW;
    const bool last = packetIndex == packets.size() - 1;
    packetFrame = appendCrc(Firmware::packetFrame(Firmware::packetPrefix(updater->firmwareTarget),
                                                  packetIndex, packets.at(packetIndex), last));
    ui->progressBarFW->setValue(packetIndex + 1);
    sendTransferFrame(FirmwarePackets, packetFrame);
}

void MainWindow::sendTransferFrame(int state, const QString& frameText)
{
    transferAwaited = toFrame(frameText).left(EchoHeader);
    sendRequest(state, frameText);
}

// Whether rxFrame answers the start frame or packet in flight: its write echo, or the device's refusal
// (which the confirmation read then reports). A frame is answered once. Every packet goes to the same
// register, so an echo cannot tell a packet from the one before; but a second answer to one send, or
// the late echo of a resent start frame, would otherwise advance past a packet never sent.
bool MainWindow::takeTransferAnswer()
{
    if (transferAwaited.isEmpty())
        return false;
    const bool echo = rxFrame.size() == EchoSize && rxFrame.startsWith(transferAwaited);
    const bool refusal = rxFrame.size() == ExceptionSize &&
                         static_cast<quint8>(rxFrame.at(1)) == (WriteMultiple | ExceptionFlag);
    if (!echo && !refusal)
        return false;
    transferAwaited.clear();
    return true;
}

void MainWindow::firmwarePacketStep()
{
    ++retryCount;
    replyTimer->stop();
    if (retryCount >= FirmwarePacketTicks) {
        enableButtons();
        ui->textEdit_FW_Update->append(UpdateTexts::TransferError);
        ui->textEdit_FW_Update->setStyleSheet(UpdateTexts::Red);
        return;
    }
    if (packetIndex == 0) {
        ui->textEdit_FW_Update->append(UpdateTexts::Updating);
        ui->textEdit_FW_Update->setStyleSheet(UpdateTexts::Blue);
    }
    if (packetIndex < updater->list_FW.size()) {
        replyTimer->start(ResendMs);
        sendFirmwarePacket();
        return;
    }
    // Every packet is acknowledged: ask whether the device holds the complete image.
    enableButtons();
    retryCount = 0;
    sendRequest(FirmwareConfirm, Firmware::confirmRequest(updater->firmwareTarget));
    replyTimer->start(ConfirmWaitMs);
}

void MainWindow::handleFirmwareConfirm()
{
    // Only the answer to a confirmation read still awaited counts.
    if (!replyTimer->isActive() || !isConfirmation(rxFrame))
        return;
    replyTimer->stop();
    QTextEdit* box = ui->textEdit_FW_Update;
    if (confirmationWord(rxFrame) == QLatin1String("0000")) {
        if (updater->firmwareTarget == Firmware::Target::Bmu) {
            box->append(UpdateTexts::UpdateSuccessful);
        } else {
            box->append(UpdateTexts::BmsLoaded);
            box->append(UpdateTexts::BmsKeepPowered);
            box->append(UpdateTexts::BmsTakesLong);
        }
        box->setStyleSheet(UpdateTexts::Green);
    } else {
        box->append(UpdateTexts::UpdateFailure);
        box->setStyleSheet(UpdateTexts::Red);
    }
    rxFrame.clear();
}

void MainWindow::firmwareConfirmTick()
{
    replyTimer->stop();
    // A BMU that has the whole image restarts into it and may never answer: whether the update took
    // shows in the version it runs afterwards, not in the silence.
    if (updater->firmwareTarget == Firmware::Target::Bmu) {
        startUpdateWatch(UpdateWatch::BmuRestart);
        return;
    }
    if (++retryCount >= ConfirmReads) {
        ui->textEdit_FW_Update->append(UpdateTexts::NoResponse);
        ui->textEdit_FW_Update->setStyleSheet(UpdateTexts::Red);
        return;
    }
    sendRequest(FirmwareConfirm, Firmware::confirmRequest(updater->firmwareTarget));
    replyTimer->start(ResendMs);
}

// ---------------------------------------------------------------- after the last packet

void MainWindow::startUpdateWatch(UpdateWatch::Kind kind)
{
    if (!updateWatchTimer) {
        updateWatchTimer = new QTimer(this);
        updateWatchTimer->setSingleShot(true);
        connect(updateWatchTimer, &QTimer::timeout, this, &MainWindow::updateWatchTick);
    }
    updateWatch.kind = kind;
    if (kind == UpdateWatch::BmuRestart) {
        ui->textEdit_FW_Update->append(UpdateTexts::WaitingForRestart);
        ui->textEdit_FW_Update->setStyleSheet(UpdateTexts::Blue);
        updateWatch.left = updateWatch.restartChecks;
        updateWatch.expectedVersion = updater->firmwareVersion;
        updateWatch.seenVersion.clear();
        updateWatch.log = ui->textEdit_FW_Update->toPlainText();
        updateWatchTimer->start(updateWatch.intervalMs);
    } else {
        updateWatch.left = ConfirmReads - 1; // the first read is already out
        updateWatchTimer->start(ConfirmWaitMs);
    }
}

void MainWindow::stopUpdateWatch()
{
    updateWatch.kind = UpdateWatch::None;
    if (updateWatchTimer)
        updateWatchTimer->stop();
}

void MainWindow::updateWatchTick()
{
    switch (updateWatch.kind) {
    case UpdateWatch::BmuRestart:
        if (updateWatch.left <= 0) {
            finishRestartCheck(false);
            return;
        }
        --updateWatch.left;
        // The main information shows the running version (see checkRestartedVersion); a read still in
        // progress from the user's own Refresh serves as well.
        if (!replyTimer->isActive())
            on_Btn_Refresh_clicked();
        updateWatchTimer->start(updateWatch.intervalMs);
        break;
    case UpdateWatch::TableConfirm:
        // Another exchange took the link over; its replies are not the confirmation.
        if (requestState != TableConfirm) {
            stopUpdateWatch();
            return;
        }
        if (updateWatch.left <= 0) {
            stopUpdateWatch();
            ui->textEdit_FW_Update->append(UpdateTexts::NoResponse);
            ui->textEdit_FW_Update->setStyleSheet(UpdateTexts::Red);
            return;
        }
        --updateWatch.left;
        sendRequest(TableConfirm, Request::TableConfirm);
        updateWatchTimer->start(ResendMs);
        break;
    case UpdateWatch::None:
        break;
    }
}

void MainWindow::checkRestartedVersion()
{
    if (updateWatch.kind != UpdateWatch::BmuRestart)
        return;
    updateWatch.seenVersion = ui->label_BMU->text();
    // The main information reloads the image and table lists into the status box; the update's own
    // lines stay in view instead.
    ui->textEdit_FW_Update->setPlainText(updateWatch.log);
    ui->textEdit_FW_Update->setStyleSheet(UpdateTexts::Blue);
    if (Firmware::sameVersionText(updateWatch.seenVersion, updateWatch.expectedVersion))
        finishRestartCheck(true);
}

void MainWindow::finishRestartCheck(bool updated)
{
    stopUpdateWatch();
    QTextEdit* box = ui->textEdit_FW_Update;
    if (updated) {
        box->append(UpdateTexts::UpdateSuccessful);
        box->setStyleSheet(UpdateTexts::Green);
        return;
    }
    if (updateWatch.seenVersion.isEmpty()) {
        box->append(UpdateTexts::NoResponse);
    } else {
        box->append(
            UpdateTexts::RestartedWithOldVersion.arg(updateWatch.seenVersion, updateWatch.expectedVersion));
        box->append(UpdateTexts::UpdateFailure);
    }
    box->setStyleSheet(UpdateTexts::Red);
}

// ---------------------------------------------------------------- parameter table

void MainWindow::checkParameterTables()
{
    updater->loadParameterTable();
    checkRestartedVersion();
}

QString MainWindow::tableStartFrame() const
{
    return appendCrc(updater->startFrame_PT);
}

void MainWindow::on_Btn_PT_Update_clicked()
{
    const QByteArray& table = updater->arrayData_PT;
    if (table.isEmpty() || linkReserved())
        return;
    QTextEdit* box = ui->textEdit_FW_Update;
    if (Firmware::nameCrcText(table) != updater->str_PT_CRC) {
        box->setText(UpdateTexts::TableDestroyed);
        box->setStyleSheet(UpdateTexts::Red);
        return;
    }
    // The start frame carries the table's version from bytes 1057 and 1059.
    if (table.size() < ParameterTable::MinimumBytes) {
        box->setText(UpdateTexts::TableTooShort.arg(table.size()).arg(ParameterTable::MinimumBytes));
        box->setStyleSheet(UpdateTexts::Red);
        return;
    }
    updater->buildTableStartFrame();
    if (updater->startFrame_PT.isEmpty())
        return;
    stopUpdateWatch();
    // Nothing else may send to the device until the table is through, as for a firmware transfer.
    disableButtons();
    retryCount = 0;
    sendTransferFrame(TableStart, tableStartFrame());
    replyTimer->start(StartFrameMs);
}

void MainWindow::sendTablePacket()
{
    const QStringList& packets = updater->list_PT;
    const bool last = packetIndex == packets.size() - 1;
    packetFrame = appendCrc(
        Firmware::packetFrame(Request::TablePacketPrefix, packetIndex, packets.at(packetIndex), last));
    ui->progressBar_PT->setValue(packetIndex + 1);
    sendTransferFrame(TablePackets, packetFrame);
}

void MainWindow::tablePacketStep()
{
    ++retryCount;
    replyTimer->stop();
    if (retryCount >= TablePacketTicks) {
        enableButtons();
        ui->textEdit_FW_Update->append(UpdateTexts::UpdatingFailure);
        ui->textEdit_FW_Update->setStyleSheet(UpdateTexts::Red);
        return;
    }
    if (packetIndex == 0)
        ui->textEdit_FW_Update->append(UpdateTexts::Updating);
    if (packetIndex < updater->list_PT.size()) {
        replyTimer->start(ResendMs);
        sendTablePacket();
        return;
    }
    enableButtons();
    sendRequest(TableConfirm, Request::TableConfirm);
    // The reply timer has no step in this state; an unanswered read is repeated by the watch.
    startUpdateWatch(UpdateWatch::TableConfirm);
}

void MainWindow::handleTableConfirm()
{
    if (updateWatch.kind != UpdateWatch::TableConfirm || !isConfirmation(rxFrame))
        return;
    stopUpdateWatch();
    QTextEdit* box = ui->textEdit_FW_Update;
    if (confirmationWord(rxFrame) == QLatin1String("0000")) {
        box->append(UpdateTexts::TableTransferred);
        box->append(UpdateTexts::TableWait);
        box->setStyleSheet(UpdateTexts::Green);
    } else {
        box->append(UpdateTexts::UpdatingFailure);
        box->setStyleSheet(UpdateTexts::Red);
    }
}
