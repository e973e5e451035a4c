// Firmware download from the update server: the list file first, then every listed file that the data
// folder lacks, one request at a time, each tried up to three times under a stall watchdog. A refused
// account or a missing list file ends the download at once; a listed file the server does not have is
// skipped. Which names are fetched, how a request is addressed and what follows a failure is decided by
// core/update/downloadplan.h.
//
// The request URL carries the account, and so does the reply's error string: neither is ever shown or
// logged. Status lines name the error code; the log gets the URL without its user info.

#include "gui/mainwindow.h"

#include "ui_mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>

#include <limits>

#include "core/update/downloadplan.h"
#include "gui/views/update.h"
#include "core/update/updatetexts.h"
#include "gui/support/styles.h"

void MainWindow::on_BtnDownloadFWfile_clicked()
{
    if (linkReserved())
        return;
    downloadStep = 0;
    downloadRetries = 0;
    m_downloadSkipped.clear();
    m_downloadSaved = 0;
    ui->textEdit_FW_Update->clear();
    startDownloadRequest();
}

// Requests the list file (step 0) or the file of the current step into a temporary file of the data
// folder.
void MainWindow::startDownloadRequest()
{
    QTextEdit* box = ui->textEdit_FW_Update;
    if (m_settings.updateHost.isEmpty() || m_settings.updateUser.isEmpty()) {
        box->setStyleSheet(Styles::RedText);
        box->append(UpdateTexts::NoUpdateServer);
        return;
    }
    const QString name = downloadStep == 0 ? QString() : missingFiles.value(downloadStep - 1);
    downloadUrl = Download::requestUrl(m_settings.updateHost, m_settings.updatePort, m_settings.updateUser,
                                       m_settings.updatePassword, name);
    const QString problem = Download::urlProblem(downloadUrl);
    if (!problem.isEmpty()) {
        box->setStyleSheet(Styles::RedText);
        box->append(problem);
        return;
    }
    const QString folder = updater->dataFolder();
    QDir().mkpath(folder);
    disableButtons();

    releaseDownload(true);
    const QString path = QDir(folder).filePath(Download::outputName(downloadUrl));
    auto* file = new QSaveFile(path, this);
    if (!file->open(QIODevice::WriteOnly)) {
        box->setStyleSheet(Styles::RedText);
        box->append(UpdateTexts::CannotWriteFile.arg(path, file->errorString()));
        delete file;
        downloadTimer->stop();
        enableButtons();
        return;
    }
    downloadFile = file;
    downloadTimer->stop();
    bytesReceived = 0;
    bytesSeen = 0;

    if (downloadStep == 0) {
        box->setStyleSheet(Styles::BlueText);
        box->append(UpdateTexts::ObtainingFileList);
    } else {
        box->setStyleSheet(Styles::BlueText);
        replaceLastStatusLine(UpdateTexts::DownloadingFile.arg(downloadStep).arg(missingFiles.size()));
    }

    qDebug().noquote() << "Download" << Download::safeUrlText(downloadUrl);
    downloadReply = networkManager->get(QNetworkRequest(downloadUrl));
    connect(downloadReply, &QNetworkReply::readyRead, this, &MainWindow::slotReadyRead);
    connect(downloadReply, &QNetworkReply::downloadProgress, this, &MainWindow::downloadProgress);
    connect(downloadReply, &QNetworkReply::errorOccurred, this, &MainWindow::readReplyError);
    downloadTimer->start(downloadStallMs);
}

void MainWindow::slotReadyRead()
{
    if (!downloadReply || !downloadFile)
        return;
    const QByteArray bytes = downloadReply->readAll();
    if (bytes.isEmpty())
        return;
    // A failed write shows when the file is committed.
    downloadFile->write(bytes);
    bytesReceived += bytes.size();
}

void MainWindow::downloadProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return;
    // The bar counts in int; files beyond its range are shown in coarser units.
    const qint64 unit = total / std::numeric_limits<int>::max() + 1;
    ui->pBar_Download_FW->setMaximum(static_cast<int>(total / unit));
    ui->pBar_Download_FW->setValue(static_cast<int>(received / unit));
}

void MainWindow::timeOut()
{
    if (!downloadReply) {
        downloadTimer->stop();
        return;
    }
    if (bytesReceived != bytesSeen) {
        bytesSeen = bytesReceived;
        return;
    }
    // Not one byte in a whole period.
    failDownloadAttempt(QNetworkReply::TimeoutError, true);
}

void MainWindow::readReplyError(QNetworkReply::NetworkError error)
{
    if (!downloadReply || sender() != downloadReply)
        return;
    failDownloadAttempt(error, false);
}

// One attempt failed: skip a listed file the server does not have, give up at once when asking again
// cannot help, else try again, up to the third attempt.
void MainWindow::failDownloadAttempt(QNetworkReply::NetworkError code, bool stalled)
{
    QTextEdit* box = ui->textEdit_FW_Update;
    const QString codeName = Download::errorName(code);
    box->setStyleSheet(Styles::RedText);
    box->append(UpdateTexts::DownloadError.arg(codeName));
    qDebug().noquote() << "Download of" << Download::safeUrlText(downloadUrl) << "failed:" << codeName;

    // A reply that reports its own error finishes by itself; a stalled one is cut off.
    releaseDownload(stalled);
    const QString name = Download::outputName(downloadUrl);
    switch (Download::afterFailure(code, downloadStep == 0)) {
    case Download::AfterFailure::SkipFile: {
        downloadTimer->stop();
        enableButtons();
        const QString skipped = UpdateTexts::FileNotOnServer.arg(Download::quotedName(name));
        appendRedStatusLine(skipped);
        // The next file's progress line takes the place of the second copy.
        if (downloadStep < missingFiles.size())
            appendRedStatusLine(skipped);
        m_downloadSkipped.append(name);
        nextDownloadFile(false);
        return;
    }
    case Download::AfterFailure::Stop:
        // The user name only: the password stays out of every text.
        stopDownload(code == QNetworkReply::AuthenticationRequiredError
                         ? UpdateTexts::AccountRefused.arg(Download::quotedName(m_settings.updateUser))
                         : UpdateTexts::NoListFile.arg(downloadUrl.path(QUrl::FullyDecoded)),
                     name);
        return;
    case Download::AfterFailure::Retry:
        break;
    }
    ++downloadRetries;
    if (downloadRetries >= Download::Attempts) {
        stopDownload(UpdateTexts::DownloadFailure, name);
        return;
    }
    box->setStyleSheet(Styles::BlueText);
    box->append(UpdateTexts::DownloadRetry.arg(downloadRetries + 1));
    startDownloadRequest();
}

// The download ends without the file `name`: `reason` says why, then every listed file left out is
// named, those the server did not have first.
void MainWindow::stopDownload(const QString& reason, const QString& name)
{
    QTextEdit* box = ui->textEdit_FW_Update;
    enableButtons();
    downloadTimer->stop();
    box->setStyleSheet(Styles::RedText);
    box->append(reason);
    for (const QString& skipped : qAsConst(m_downloadSkipped))
        box->append(UpdateTexts::FileNotDownloaded.arg(skipped));
    box->append(UpdateTexts::FileNotDownloaded.arg(name));
}

// The current listed file is done, saved or skipped: on to the next one, or the end of the download.
// `lastEmpty`: the file just saved is empty.
void MainWindow::nextDownloadFile(bool lastEmpty)
{
    if (downloadStep < missingFiles.size()) {
        downloadRetries = 0;
        ++downloadStep;
        startDownloadRequest();
        return;
    }
    QTextEdit* box = ui->textEdit_FW_Update;
    const bool reload = m_downloadSkipped.isEmpty() ? !lastEmpty : m_downloadSaved > 0;
    if (reload) {
        // Choosing the firmware type again reloads the image from the data folder.
        ui->comboBox->setCurrentIndex(1);
        ui->comboBox->setCurrentIndex(0);
    }
    if (m_downloadSkipped.isEmpty()) {
        if (!lastEmpty) {
            box->append(UpdateTexts::DownloadSuccess);
            box->setStyleSheet(Styles::GreenText);
        }
        return;
    }
    box->setStyleSheet(Styles::RedText);
    box->append(UpdateTexts::NotEveryFileDownloaded);
    for (const QString& skipped : qAsConst(m_downloadSkipped))
        box->append(UpdateTexts::FileNotDownloaded.arg(skipped));
}

// Lets go of the current request and discards what it wrote: the temporary file is removed and the
// file it was meant for stays as it was.
void MainWindow::releaseDownload(bool abortReply)
{
    if (downloadReply) {
        QNetworkReply* reply = downloadReply;
        downloadReply = nullptr;
        reply->disconnect(this);
        if (abortReply)
            reply->abort();
        reply->deleteLater();
    }
    delete downloadFile; // without commit(), QSaveFile removes its temporary file
    downloadFile = nullptr;
}

void MainWindow::downloadFinishReply(QNetworkReply* reply)
{
    // A reply that ended in an error, or was cut off, has been dealt with already.
    if (!reply || reply != downloadReply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        failDownloadAttempt(reply->error(), false);
        return;
    }
    slotReadyRead();

    QTextEdit* box = ui->textEdit_FW_Update;
    // A data connection that ends early can still be reported complete: the size the server announced
    // tells.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() != bytesReceived) {
        box->setStyleSheet(Styles::RedText);
        box->append(UpdateTexts::IncompleteTransfer.arg(bytesReceived).arg(announced.toLongLong()));
        failDownloadAttempt(QNetworkReply::ProtocolFailure, false);
        return;
    }
    const bool empty = bytesReceived == 0;
    if (empty) {
        box->append(UpdateTexts::NothingDownloaded);
        box->setStyleSheet(Styles::RedText);
    }
    downloadTimer->stop();
    const QString path = downloadFile->fileName();
    const bool saved = downloadFile->commit();
    const QString why = downloadFile->errorString();
    delete downloadFile;
    downloadFile = nullptr;
    downloadReply = nullptr;
    reply->deleteLater();
    enableButtons();
    if (!saved) {
        box->setStyleSheet(Styles::RedText);
        box->append(UpdateTexts::CannotWriteFile.arg(path, why));
        return;
    }

    if (downloadStep == 0) {
        const Download::Plan plan =
            Download::plan(Download::readListFile(path), Download::localBinNames(updater->dataFolder()));
        missingFiles = plan.missing;
        downloadStep = 1;
        downloadRetries = 0; // each file gets all its attempts, however many the list took
        if (missingFiles.isEmpty()) {
            box->setText(UpdateTexts::LocalFirmwareLatest);
            box->append(UpdateTexts::ConnectAndRefresh);
            box->setStyleSheet(Styles::GreenText);
        }
        for (const QString& name : plan.rejected)
            appendRedStatusLine(UpdateTexts::UnsafeName.arg(Download::quotedName(name)));
        if (missingFiles.isEmpty())
            return;
        if (!empty) {
            box->setStyleSheet(Styles::BlueText);
            // The first progress line takes the place of the second copy.
            box->append(UpdateTexts::FileListObtained);
            box->append(UpdateTexts::FileListObtained);
        }
        m_link->markDownloadBusy();
        startDownloadRequest();
        return;
    }
    ++m_downloadSaved;
    nextDownloadFile(empty);
}

// The previous status line gives way to `text`, in the box's own colour even where a red line was.
void MainWindow::replaceLastStatusLine(const QString& text)
{
    QTextCursor cursor(ui->textEdit_FW_Update->document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text, QTextCharFormat());
}

// A line that stays red whatever colour the box takes afterwards.
void MainWindow::appendRedStatusLine(const QString& text)
{
    ui->textEdit_FW_Update->append(
        QStringLiteral("<span style=\"color:red;\">%1</span>").arg(text.toHtmlEscaped()));
}
