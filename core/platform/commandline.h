#pragma once

#include <QString>
#include <QStringList>

// What `veyra` was asked on its command line. Read before any QApplication exists, so that --help and
// --version print and exit without a display. Arguments it does not know (Qt's own, such as -platform or
// -style) are left to QApplication.
struct AppCommandLine
{
    enum class Action
    {
        Run,   // open the window
        Print, // print `text` on stdout and exit 0
        Fail,  // print `text` on stderr and exit 2
    };
    Action action = Action::Run;
    QString text;

    static AppCommandLine parse(const QStringList& args); // args without the program name
    static AppCommandLine parse(int argc, char* argv[]);
    static QString helpText();
    static QString versionText();
};
