#pragma once

#include <QNetworkReply>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "core/platform/datafolder.h"

// The firmware download from the update server, apart from the window: which URL each request asks
// for, where its reply is stored, and which names of the server's file list are fetched.
namespace Download {

// The watchdog period: a request that received no byte during one whole period has stalled.
constexpr int StallMs = 20000;
// Attempts of one request before the download gives up.
constexpr int Attempts = 3;

// The list file on the server and its copy in the data folder.
inline const QString ListFileName = QStringLiteral("log.txt");
// Where a reply goes when the URL path has no last component.
inline const QString FallbackName = QStringLiteral("ftpget.out");
// The tool's own settings file in the data folder; a server never replaces it.
inline const QString SettingsFileName = DataFolder::SettingsFileName;

// The FTP URL of a request: the list file "/Data/log.txt" when `name` is empty, else "/Data/<name>".
// The account is set in decoded form; the name is one path component taken literally.
QUrl requestUrl(const QString& host, quint16 port, const QString& user, const QString& password,
                const QString& name = QString());

// Why `url` cannot be requested, as the status box says it ("Error: Invalid URL", ...); empty when it
// can.
QString urlProblem(const QUrl& url);

// The file of the data folder a reply is stored in: the last component of the URL path, or
// "ftpget.out" when that is empty, a Windows device name or ends in a dot or a blank.
QString outputName(const QUrl& url);

// The URL as it may be shown or logged: without user name and password.
QString safeUrlText(const QUrl& url);

// The name of `code` in QNetworkReply::NetworkError ("TimeoutError"). Unlike the reply's error
// string, it never carries the URL or the account.
QString errorName(QNetworkReply::NetworkError code);

// The names of a list file: one per line, outer white space removed and inner runs of blanks reduced
// to one blank. Control characters inside a name (a tab, ...) stay, so that isPlainFileName() refuses
// the name instead of it turning into another one. Empty lines stay in as empty names.
QStringList listNames(const QByteArray& listFile);
// The same, read from a file; no names when it cannot be opened.
QStringList readListFile(const QString& path);

// What follows a failed attempt of a request.
enum class AfterFailure
{
    Retry,    // may pass: the request is made again, up to Attempts times in all
    SkipFile, // the server does not have this listed file: the next one is fetched
    Stop,     // asking again cannot help (the account is refused, the list file is missing)
};
// `listFile`: the request was for the list file rather than for a listed file.
AfterFailure afterFailure(QNetworkReply::NetworkError code, bool listFile);

// Whether a name from the server may be used as a URL component and as a local file name: a plain
// file name without path separators, "..", drive or device characters, control characters or outer
// blanks, not ending in a dot, not a Windows device name (FileNames::isDeviceName) and not the tool's
// settings file.
bool isPlainFileName(const QString& name);

// A name as a status line quotes it, with control characters written as \uXXXX.
QString quotedName(const QString& name);

// The .bin files of a folder (suffix in any case, plain files only), in the folder's name order.
QStringList localBinNames(const QString& folder);

// What a list comparison decided.
struct Plan
{
    QStringList missing;  // names to fetch, in list order; a name listed twice is fetched twice
    QStringList rejected; // non-empty names that are not plain file names, in list order
};
// Every plain server name that equals no local name exactly (case matters) is missing; empty lines
// are no names and are passed over.
Plan plan(const QStringList& serverNames, const QStringList& localNames);

} // namespace Download
