#include "datafolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <optional>
#include <system_error>

namespace DataFolder {

namespace {
// The name the per-user location is made of, the same for every program of the tool.
const QString PerUserName = QStringLiteral("Veyra");

std::optional<Choice> g_current;

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Why `path` could not be made: the first part of it in the way.
QString whyNotCreated(const QString& path)
{
    QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return QStringLiteral("it is a file");
    QString parent = info.absolutePath();
    while (!QFileInfo::exists(parent) && QFileInfo(parent).absolutePath() != parent)
        parent = QFileInfo(parent).absolutePath();
    const QFileInfo existing(parent);
    if (!existing.isDir())
        return fileNotFolder(parent);
    if (!existing.isWritable())
        return QStringLiteral("no permission to write in %1").arg(shown(parent));
        // The system's own words when it cannot even look at the path (a loop of symbolic links, a name
        // too long): asked without making anything.
#ifdef Q_OS_WIN
    const std::filesystem::path native(path.toStdWString());
#else
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
#endif
    std::error_code why;
    static_cast<void>(std::filesystem::status(native, why));
    if (why && why != std::errc::no_such_file_or_directory)
        return QString::fromLocal8Bit(why.message().c_str()).toLower();
    return QStringLiteral("the system refused it");
}

Choice made(const QString& path, const QString& base, Source source)
{
    Choice choice;
    choice.path = QDir::cleanPath(QDir(base).absoluteFilePath(path));
    choice.source = source;
    if (!QFileInfo(choice.path).isDir() && !QDir().mkpath(choice.path))
        choice.error = QStringLiteral("cannot create the data folder %1: %2")
                           .arg(shown(choice.path), whyNotCreated(choice.path));
    return choice;
}
} // namespace

QString fileNotFolder(const QString& path)
{
    return QStringLiteral("%1 is a file, not a folder").arg(shown(path));
}

QString fromArguments(const QStringList& args, QString* error)
{
    const QString prefix = Option + QLatin1Char('=');
    QString folder;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--"))
            break;
        bool found = false;
        if (arg == Option) {
            found = true;
            folder = i + 1 < args.size() ? args.at(++i) : QString();
        } else if (arg.startsWith(prefix)) {
            found = true;
            folder = arg.mid(prefix.size());
        }
        if (found && folder.isEmpty() && error)
            *error = QStringLiteral("%1: the folder name is empty").arg(Option);
    }
    return folder;
}

QString perUserFolder()
{
    // The location is named after the organisation and the application; veyra-cli and the window
    // must share it, so it is asked for under the tool's name alone and the names are put back.
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(PerUserName);
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
    return base + QLatin1Char('/') + FolderName;
}

Choice resolve(const QString& given, const QString& workingFolder)
{
    if (!given.isEmpty())
        return made(given, workingFolder, Source::Given);
    const QString portable = QDir(workingFolder).filePath(FolderName);
    if (QFileInfo(portable).isDir()) {
        Choice choice;
        choice.path = QDir::cleanPath(QDir(workingFolder).absoluteFilePath(FolderName));
        choice.source = Source::WorkingFolder;
        return choice;
    }
    return made(perUserFolder(), workingFolder, Source::PerUser);
}

void setCurrent(const Choice& choice)
{
    g_current = choice;
}

Choice current()
{
    return g_current ? *g_current : resolve(QString());
}

QString logLine(const Choice& choice)
{
    QString line = QStringLiteral("Data folder: %1").arg(shown(choice.path));
    if (!choice.ok())
        line += QStringLiteral(" (%1)").arg(choice.error);
    return line;
}

} // namespace DataFolder
