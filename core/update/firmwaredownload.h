#pragma once

// Firmware download from the update server: the list file first, then every listed file that the data
// folder lacks, one request at a time, each tried up to three times under a stall watchdog. A refused
// account or a missing list file ends the download at once; a listed file the server does not have is
// skipped. Which names are fetched, how a request is addressed and what follows a failure is decided by
// core/update/downloadplan.h; this runs the requests and reports what happened as values, and the
// Update page words them.
//
// The request URL carries the account, and so does the reply's error string: neither is ever reported
// or logged. Reports name the error code; the log gets the URL without its user info.

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "core/update/downloadplan.h"

class QNetworkAccessManager;
class QSaveFile;
class QTimer;
struct AppSettings;

class FirmwareDownload : public QObject
{
    Q_OBJECT

public:
    // Why a download ended before its last file.
    enum class Stop
    {
        AccountRefused, // the server refused the account (asking again cannot help)
        NoListFile,     // the server has no list file
        Failed,         // a request failed its attempts
    };
    Q_ENUM(Stop)

    // `settings` (the update server and its account) must outlive the download; `dataFolder` is where
    // the files go.
    FirmwareDownload(const AppSettings& settings, const QString& dataFolder, QObject* parent = nullptr);
    ~FirmwareDownload() override;

    // From the list file on. Reports noServer or invalidUrl instead when no request can be made.
    void start();
    // A request is under way: nothing else may be sent to the device meanwhile.
    bool running() const { return m_reply != nullptr; }
    // Lets go of the request under way without a word; its partial file is removed.
    void abandon();

    // What the reply under way and the watchdog call (the window's designed slots forward here too).
    void readAvailable();
    void watchdogTick();
    void replyError(QNetworkReply::NetworkError error);
    void replyFinished(QNetworkReply* reply);

    // ---- for tests
    int& stallMs() { return m_stallMs; } // the watchdog period (ms)
    QTimer* watchdog() const { return m_watchdog; }
    QNetworkAccessManager* networkManager() const { return m_manager; }
    QStringList missingFiles() const { return m_missing; }
    qint64 bytesReceived() const { return m_bytesReceived; }

signals:
    // The download takes (true) or gives back (false) the buttons.
    void holdsButtons(bool held);
    // No request can be made: no update server is set in the settings, or its URL is not valid
    // (`problem` as Download::urlProblem words it).
    void noServer();
    void invalidUrl(const QString& problem);
    // A request went out: `file` 0 is the list file, else file `file` of `files` missing ones.
    void requestStarted(int file, int files);
    void progress(qint64 received, qint64 total);
    // An attempt failed with `errorName` (Download::errorName).
    void attemptFailed(const QString& errorName);
    // The attempt ended without error but short of the size the server announced.
    void incomplete(qint64 received, qint64 announced);
    // The next attempt of the same request (`attempt` 2 or 3) follows.
    void retrying(int attempt);
    // A request ended with no byte.
    void nothingReceived();
    // The output file could not be opened or committed.
    void cannotWrite(const QString& path, const QString& why);
    // The list file was read: `missing` are fetched next, `rejected` names are no plain file names.
    // `listEmpty`: the list file itself had no byte.
    void listRead(const QStringList& missing, const QStringList& rejected, bool listEmpty);
    // A listed file the server does not have; `moreToCome`: another listed file follows.
    void fileSkipped(const QString& name, bool moreToCome);
    // The download ended without the file `name` (`reason`); `skipped` were left out before it.
    // AccountRefused names `user`, NoListFile the list file's `path` on the server.
    void stopped(FirmwareDownload::Stop reason, const QString& name, const QStringList& skipped,
                 const QString& detail);
    // Every listed file is done. `lastEmpty`: the last saved file is empty; `saved` files were saved
    // by this run; `skipped` the listed files the server did not have.
    void finished(bool lastEmpty, int saved, const QStringList& skipped);

private:
    void startRequest();
    void failAttempt(QNetworkReply::NetworkError code, bool stalled);
    void stop(Stop reason, const QString& name, const QString& detail);
    void nextFile(bool lastEmpty);
    void release(bool abortReply);

    const AppSettings& m_settings;
    QString m_dataFolder;
    QNetworkAccessManager* m_manager = nullptr;
    QTimer* m_watchdog = nullptr;
    int m_stallMs = Download::StallMs;

    // Step 0 fetches the list file, step k the k-th of m_missing.
    int m_step = 0;
    QStringList m_missing;
    int m_retries = 0;           // failed attempts of the current request
    QStringList m_skipped;       // listed files the server does not have, in list order
    int m_saved = 0;             // listed files saved in the data folder by this run
    qint64 m_bytesReceived = 0;  // written to the output file by the current request
    qint64 m_bytesSeen = 0;      // m_bytesReceived at the last watchdog tick
    QUrl m_url;                  // the current request, account included: never reported
    QSaveFile* m_file = nullptr; // the current output; moved into place only on success
    QNetworkReply* m_reply = nullptr;
};
