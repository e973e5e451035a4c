// The firmware download's requests to the update server: list file, missing files, retries, stall
// watchdog and the files they are written to.

#include "core/update/firmwaredownload.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#include "core/platform/logging.h"
#include "core/platform/settings.h"

FirmwareDownload::FirmwareDownload(const AppSettings& settings, const QString& dataFolder, QObject* parent)
    : QObject(parent), m_settings(settings), m_dataFolder(dataFolder),
      m_manager(new QNetworkAccessManager(this)), m_watchdog(new QTimer(this))
{
    connect(m_manager, &QNetworkAccessManager::finished, this, &FirmwareDownload::replyFinished);
    connect(m_watchdog, &QTimer::timeout, this, &FirmwareDownload::watchdogTick);
}

FirmwareDownload::~FirmwareDownload()
{
    m_manager->disconnect(this);
    abandon();
}

void FirmwareDownload::abandon()
{
    m_watchdog->stop();
    // A download still running reports nothing more and leaves no partial file.
    release(true);
}

void FirmwareDownload::start()
{
    m_step = 0;
    m_retries = 0;
    m_skipped.clear();
    m_saved = 0;
    startRequest();
}

// Requests the list file (step 0) or the file of the current step into a temporary file of the data
// folder.
void FirmwareDownload::startRequest()
{
    if (m_settings.updateHost.isEmpty() || m_settings.updateUser.isEmpty()) {
        emit noServer();
        return;
    }
    const QString name = m_step == 0 ? QString() : m_missing.value(m_step - 1);
    m_url = Download::requestUrl(m_settings.updateHost, m_settings.updatePort, m_settings.updateUser,
                                 m_settings.updatePassword, name);
    const QString problem = Download::urlProblem(m_url);
    if (!problem.isEmpty()) {
        emit invalidUrl(problem);
        return;
    }
    QDir().mkpath(m_dataFolder);
    emit holdsButtons(true);

    release(true);
    const QString path = QDir(m_dataFolder).filePath(Download::outputName(m_url));
    auto* file = new QSaveFile(path, this);
    if (!file->open(QIODevice::WriteOnly)) {
        const QString why = file->errorString();
        delete file;
        m_watchdog->stop();
        emit cannotWrite(path, why);
        emit holdsButtons(false);
        return;
    }
    m_file = file;
    m_watchdog->stop();
    m_bytesReceived = 0;
    m_bytesSeen = 0;
    emit requestStarted(m_step, m_missing.size());

    qCDebug(lcUpdate).noquote() << "Download" << Download::safeUrlText(m_url);
    m_reply = m_manager->get(QNetworkRequest(m_url));
    connect(m_reply, &QNetworkReply::readyRead, this, &FirmwareDownload::readAvailable);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &FirmwareDownload::progress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &FirmwareDownload::replyError);
    m_watchdog->start(m_stallMs);
}

void FirmwareDownload::readAvailable()
{
    if (!m_reply || !m_file)
        return;
    const QByteArray bytes = m_reply->readAll();
    if (bytes.isEmpty())
        return;
    // A failed write shows when the file is committed.
    m_file->write(bytes);
    m_bytesReceived += bytes.size();
}

void FirmwareDownload::watchdogTick()
{
    if (!m_reply) {
        m_watchdog->stop();
        return;
    }
    if (m_bytesReceived != m_bytesSeen) {
        m_bytesSeen = m_bytesReceived;
        return;
    }
    // Not one byte in a whole period.
    failAttempt(QNetworkReply::TimeoutError, true);
}

void FirmwareDownload::replyError(QNetworkReply::NetworkError error)
{
    if (!m_reply || sender() != m_reply)
        return;
    failAttempt(error, false);
}

// One attempt failed: skip a listed file the server does not have, give up at once when asking again
// cannot help, else try again, up to the third attempt.
void FirmwareDownload::failAttempt(QNetworkReply::NetworkError code, bool stalled)
{
    const QString codeName = Download::errorName(code);
    emit attemptFailed(codeName);
    qCDebug(lcUpdate).noquote() << "Download of" << Download::safeUrlText(m_url) << "failed:" << codeName;

    // A reply that reports its own error finishes by itself; a stalled one is cut off.
    release(stalled);
    const QString name = Download::outputName(m_url);
    switch (Download::afterFailure(code, m_step == 0)) {
    case Download::AfterFailure::SkipFile:
        m_watchdog->stop();
        emit holdsButtons(false);
        emit fileSkipped(name, m_step < m_missing.size());
        m_skipped.append(name);
        nextFile(false);
        return;
    case Download::AfterFailure::Stop:
        // The user name only: the password stays out of every report.
        if (code == QNetworkReply::AuthenticationRequiredError)
            stop(Stop::AccountRefused, name, m_settings.updateUser);
        else
            stop(Stop::NoListFile, name, m_url.path(QUrl::FullyDecoded));
        return;
    case Download::AfterFailure::Retry:
        break;
    }
    ++m_retries;
    if (m_retries >= Download::Attempts) {
        stop(Stop::Failed, name, QString());
        return;
    }
    emit retrying(m_retries + 1);
    startRequest();
}

void FirmwareDownload::stop(Stop reason, const QString& name, const QString& detail)
{
    emit holdsButtons(false);
    m_watchdog->stop();
    emit stopped(reason, name, m_skipped, detail);
}

// The current listed file is done, saved or skipped: on to the next one, or the end of the download.
// `lastEmpty`: the file just saved is empty.
void FirmwareDownload::nextFile(bool lastEmpty)
{
    if (m_step < m_missing.size()) {
        m_retries = 0;
        ++m_step;
        startRequest();
        return;
    }
    emit finished(lastEmpty, m_saved, m_skipped);
}

// Lets go of the current request and discards what it wrote: the temporary file is removed and the
// file it was meant for stays as it was.
void FirmwareDownload::release(bool abortReply)
{
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (abortReply)
            reply->abort();
        reply->deleteLater();
    }
    delete m_file; // without commit(), QSaveFile removes its temporary file
    m_file = nullptr;
}

void FirmwareDownload::replyFinished(QNetworkReply* reply)
{
    // A reply that ended in an error, or was cut off, has been dealt with already.
    if (!reply || reply != m_reply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        failAttempt(reply->error(), false);
        return;
    }
    readAvailable();

    // A data connection that ends early can still be reported complete: the size the server announced
    // tells.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() != m_bytesReceived) {
        emit incomplete(m_bytesReceived, announced.toLongLong());
        failAttempt(QNetworkReply::ProtocolFailure, false);
        return;
    }
    const bool empty = m_bytesReceived == 0;
    if (empty)
        emit nothingReceived();
    m_watchdog->stop();
    const QString path = m_file->fileName();
    const bool saved = m_file->commit();
    const QString why = m_file->errorString();
    delete m_file;
    m_file = nullptr;
    m_reply = nullptr;
    reply->deleteLater();
    emit holdsButtons(false);
    if (!saved) {
        emit cannotWrite(path, why);
        return;
    }

    if (m_step == 0) {
        const Download::Plan plan =
            Download::plan(Download::readListFile(path), Download::localBinNames(m_dataFolder));
        m_missing = plan.missing;
        m_step = 1;
        m_retries = 0; // each file gets all its attempts, however many the list took
        emit listRead(m_missing, plan.rejected, empty);
        if (m_missing.isEmpty())
            return;
        startRequest();
        return;
    }
    ++m_saved;
    nextFile(empty);
}
