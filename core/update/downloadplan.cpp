/*
 * Makes the decisions of the firmware download without sending a request itself. requestUrl()
 * builds the address, urlProblem() checks it, outputName() says where the reply is stored and
 * afterFailure() what follows an error. The stored list file goes through readListFile() and
 * listNames() to plan(), which compares it with the names from localBinNames(). Names from the
 * server should pass plan() before they reach requestUrl(), which puts them into the path
 * unchecked.
 */
#include "downloadplan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QSet>
#include <QTextStream>

#include "core/platform/filenames.h"
#include "core/update/updatetexts.h"

namespace Download {

namespace {
// Characters that make a name a path, a drive, a device or a wildcard on the tool's platforms.
const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
// The leading slash is required: a URL with a host and a path that does not start with one is
// invalid.
const QString kDataPath = QStringLiteral("/Data/");

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

// One line of the list file as a name: see listNames().
QString listName(const QString& line)
{
    const QString trimmed = line.trimmed();
    QString name;
    name.reserve(trimmed.size());
    bool inBlanks = false;
    for (const QChar c : trimmed) {
        // A tab counts as both space and control character. Without the second test it would be
        // folded into a blank, and the changed name could pass isPlainFileName(). "a   b.bin"
        // becomes "a b.bin", while an inner tab stays.
        const bool blank = c.isSpace() && !isControl(c);
        if (!blank)
            name += c;
        else if (!inBlanks)
            name += QLatin1Char(' ');
        inBlanks = blank;
    }
    return name;
}
} // namespace

QUrl requestUrl(const QString& host, quint16 port, const QString& user, const QString& password,
                const QString& name)
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setPort(port);
    // Decoded mode takes characters such as '%', '@' and ':' in the account as they are, instead
    // of as URL syntax.
    url.setUserName(user, QUrl::DecodedMode);
    url.setPassword(password, QUrl::DecodedMode);
    // A name "a%20b.bin" asks for a file with a percent sign in its name, not for "a b.bin".
    url.setPath(kDataPath + (name.isEmpty() ? ListFileName : name), QUrl::DecodedMode);
    // Last: every setter forgets the error of the one before, and a host that is no host must leave
    // the URL invalid.
    url.setHost(host);
    return url;
}

QString urlProblem(const QUrl& url)
{
    // Validity is tested first, since the parts of an invalid URL say nothing useful. Only the
    // first problem found is reported.
    if (!url.isValid())
        return UpdateTexts::InvalidUrl;
    if (url.scheme() != QLatin1String("ftp"))
        return UpdateTexts::UrlNotFtp;
    if (url.path().isEmpty())
        return UpdateTexts::UrlWithoutPath;
    return QString();
}

QString outputName(const QUrl& url)
{
    // The path is decoded before it is split, so the stored name matches the one in the list,
    // blanks included, and an encoded slash separates too. A path ending in a slash gives an empty
    // name.
    const QString name = QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
    if (name.isEmpty() || FileNames::isDeviceName(name) || FileNames::hasUnsafeEnd(name))
        return FallbackName;
    return name;
}

QString safeUrlText(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

QString errorName(QNetworkReply::NetworkError code)
{
    // valueToKey() returns null for a value that is not in the enum; the number is shown then.
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return key ? QString::fromLatin1(key) : QString::number(int(code));
}

QStringList listNames(const QByteArray& listFile)
{
    QStringList names;
    QTextStream in(listFile);
    QString line;
    while (in.readLineInto(&line))
        names.append(listName(line));
    return names;
}

QStringList readListFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened looks the same to the caller as an empty list.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return listNames(file.readAll());
}

AfterFailure afterFailure(QNetworkReply::NetworkError code, bool listFile)
{
    switch (code) {
    case QNetworkReply::AuthenticationRequiredError:
        return AfterFailure::Stop;
    case QNetworkReply::ContentNotFoundError:
        // One missing firmware file does not hinder the others, but without the list there is
        // nothing to compare.
        return listFile ? AfterFailure::Stop : AfterFailure::SkipFile;
    // All other errors, time-outs included, count as passing. The limit of Attempts is not applied
    // here.
    default:
        return AfterFailure::Retry;
    }
}

bool isPlainFileName(const QString& name)
{
    // The empty test must come first, because front() and back() below need at least one
    // character. ".." is refused anywhere, so "a..b.bin" fails too.
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        return false;
    // Windows drops trailing dots and blanks, so "a.bin." would land on "a.bin".
    if (name.front().isSpace() || name.back().isSpace() || name.back() == QLatin1Char('.'))
        return false;
    for (const QChar c : name) {
        if (kForbidden.contains(c) || isControl(c))
            return false;
    }
    // A device name opens the device instead of a file on Windows, and the downloads may be copied there.
    return !FileNames::isDeviceName(name) && name.compare(SettingsFileName, Qt::CaseInsensitive) != 0;
}

QString quotedName(const QString& name)
{
    QString text;
    for (const QChar c : name) {
        if (isControl(c))
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QStringList localBinNames(const QString& folder)
{
    QStringList names;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        // suffix() is the part after the last dot: "a.b.BIN" is taken, a file named just "bin" is
        // not.
        if (entry.suffix().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0)
            names.append(entry.fileName());
    }
    return names;
}

Plan plan(const QStringList& serverNames, const QStringList& localNames)
{
    const QSet<QString> local(localNames.cbegin(), localNames.cend());
    Plan result;
    for (const QString& name : serverNames) {
        if (name.isEmpty())
            continue;
        // The name is checked before the local lookup, so an unfit name is rejected even if a
        // local file has it. Server names "a.bin", "", "b.bin", "x/y" with local "a.bin" give
        // missing "b.bin" and rejected "x/y".
        if (!isPlainFileName(name))
            result.rejected.append(name);
        else if (!local.contains(name))
            result.missing.append(name);
    }
    return result;
}

} // namespace Download
