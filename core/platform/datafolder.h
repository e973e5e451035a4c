#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// Where the program keeps its files: veyra.ini, firmware images, parameter tables, the download list
// and the downloads. The rule, the same for the window and for veyra-cli:
//   1. the folder of --data-dir DIR, when given;
//   2. else Data/ in the working folder, when it exists (the portable layout);
//   3. else the per-user folder: <the per-user application data location of "Veyra">/Data
//      (~/.local/share/Veyra/Data, %APPDATA%\Veyra\Data on Windows).
// The folder of 1 and 3 is created when missing. A folder that cannot be created is still the folder
// of the run (nothing is written anywhere else): reading finds no file in it and writing into it
// fails with the error of the step that writes.
namespace DataFolder {

enum class Source
{
    Given,         // --data-dir
    WorkingFolder, // ./Data
    PerUser,       // the per-user location
};

struct Choice
{
    QString path; // absolute, with '/' separators
    Source source = Source::PerUser;
    // Empty when the folder exists; else why it could not be created, naming the folder.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// The name of the folder under the working folder and under the per-user location.
inline const QString FolderName = QStringLiteral("Data");
// The tool's settings file in the data folder (AppSettings).
inline const QString SettingsFileName = QStringLiteral("veyra.ini");
// The option of both programs.
inline const QString Option = QStringLiteral("--data-dir");

// The folder of "--data-dir DIR" or "--data-dir=DIR" among program arguments (without the program
// name); empty when the option is not there. `error` is set when the option has no value or an
// empty one.
QString fromArguments(const QStringList& args, QString* error = nullptr);

// <per-user application data location of "Veyra">/Data, whatever the program's own name.
QString perUserFolder();

// The rule above; creates the folder of 1 or 3 when it is missing. A relative DIR is taken from
// `workingFolder`.
Choice resolve(const QString& given, const QString& workingFolder = QDir::currentPath());

// The folder of this run. A program sets it once at start; until then each call applies the rule
// with no --data-dir to the working folder of the moment (the window's tests change it per case).
void setCurrent(const Choice& choice);
Choice current();

// "<path> is a file, not a folder": the reason given wherever a folder wanted is a file.
QString fileNotFolder(const QString& path);

// "Data folder: <path>", and the error when there is one: the line the Update tab's log starts with.
QString logLine(const Choice& choice);

} // namespace DataFolder
