/*
 * Looks through the program's arguments for a request to print the help or the version, and builds
 * the text for it. The parse() that takes argv converts the arguments and hands them to the one
 * that takes a list, which returns the action and text without printing anything itself.
 */
#include "core/platform/commandline.h"

namespace {

constexpr char ProgramName[] = "veyra";

} // namespace

AppCommandLine AppCommandLine::parse(const QStringList& args)
{
    AppCommandLine result;
    for (const QString& arg : args) {
        // Arguments after "--" are not looked at, so "-- --help" leaves the default action.
        if (arg == QLatin1String("--"))
            break;
        // The first match decides: "--version --help" gives the version. Other arguments are
        // passed over without an error.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.action = Action::Print;
            result.text = helpText();
            return result;
        }
        if (arg == QLatin1String("--version")) {
            result.action = Action::Print;
            result.text = versionText();
            return result;
        }
    }
    return result;
}

AppCommandLine AppCommandLine::parse(int argc, char* argv[])
{
    QStringList args;
    // Starts at 1 because argv[0] is by convention the program's name, not an option.
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return parse(args);
}

QString AppCommandLine::helpText()
{
    return QStringLiteral(
               "Usage: %1 [OPTION]...\n"
               "\n"
               "Service and installation tool for stacked home-battery systems: opens the window\n"
               "that talks to the battery's Wi-Fi gateway.\n"
               "\n"
               "Options:\n"
               "      --data-dir DIR  keep settings, images, tables and downloads in DIR\n"
               "                      (default: ./Data if it exists, else the per-user data folder)\n"
               "  -h, --help          print this help and exit\n"
               "      --version       print the version and exit\n"
               "\n"
               "Qt's own options (such as -platform or -style) are passed on to Qt.\n"
               "veyra-cli does the same work from a terminal.\n")
        .arg(QLatin1String(ProgramName));
}

QString AppCommandLine::versionText()
{
    return QStringLiteral("%1 %2\n").arg(QLatin1String(ProgramName), QLatin1String(VEYRA_VERSION));
}
