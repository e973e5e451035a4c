/*
 * Tests command line handling at two levels: the parser called directly, and the built programs
 * started as child processes. Each test is a pair: a _data method fills a table, and QtTest runs
 * its partner once per row, which fetches the columns by name. The parser's action and text are
 * compared exactly, while a program's standard output only has to start with the expected text.
 * Program paths and the version come from macros that must be string literals, since they are
 * joined to other literals.
 */
#include <QtTest>

#include "core/platform/commandline.h"

// veyra's own options, and the three programs' --help and --version run as a user would, without a display.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void printsWithoutDisplay_data();
    void printsWithoutDisplay();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("args");
    // The action travels as an int, so the enum needs no metatype declaration; parse() casts the
    // actual value the same way.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("text");

    const int run = int(AppCommandLine::Action::Run);
    const int print = int(AppCommandLine::Action::Print);
    const QString help = AppCommandLine::helpText();
    const QString version = QStringLiteral("veyra " VEYRA_PROJECT_VERSION "\n");

    QTest::newRow("nothing") << QStringList() << run << QString();
    QTest::newRow("Qt's options go on to Qt")
        << QStringList{"-platform", "offscreen", "-style", "fusion"} << run << QString();
    // Neither word is an error: the action stays Run and the text stays empty.
    QTest::newRow("unknown words are left alone") << QStringList{"--unknown", "file"} << run << QString();
    QTest::newRow("--help") << QStringList{"--help"} << print << help;
    QTest::newRow("-h") << QStringList{"-h"} << print << help;
    QTest::newRow("--help after Qt's options") << QStringList{"-platform", "xcb", "--help"} << print << help;
    QTest::newRow("--version") << QStringList{"--version"} << print << version;
    QTest::newRow("the first of the two wins") << QStringList{"--version", "--help"} << print << version;
    QTest::newRow("after -- nothing is an option") << QStringList{"--", "--help"} << run << QString();
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, args);
    QFETCH(int, action);
    QFETCH(QString, text);

    const AppCommandLine commandLine = AppCommandLine::parse(args);
    QCOMPARE(int(commandLine.action), action);
    QCOMPARE(commandLine.text, text);
}

void TestCommandLine::printsWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");

    const QString veyra = QStringLiteral(VEYRA_APP_PATH);
    const QString cli = QStringLiteral(VEYRA_CLI_PATH);
    const QString sim = QStringLiteral(VEYRA_SIM_PATH);
    // The version rows end in a newline, so a longer version with the same beginning fails the
    // prefix comparison.
    QTest::newRow("veyra --version") << veyra << "--version"
                                     << "veyra " VEYRA_PROJECT_VERSION "\n";
    QTest::newRow("veyra --help") << veyra << "--help"
                                  << "Usage: veyra [OPTION]...\n";
    QTest::newRow("veyra-cli --version") << cli << "--version"
                                         << "veyra-cli " VEYRA_PROJECT_VERSION "\n";
    QTest::newRow("veyra-cli --help") << cli << "--help"
                                      << "Usage: veyra-cli ";
    QTest::newRow("veyra-bmu-sim --version") << sim << "--version"
                                             << "veyra-bmu-sim " VEYRA_PROJECT_VERSION "\n";
    QTest::newRow("veyra-bmu-sim --help") << sim << "--help"
                                          << "Usage: ";
}

// With no display and the X11 platform asked for, a program that built a QApplication would abort: these
// must print, exit 0 and write nothing to stderr.
void TestCommandLine::printsWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, expected);

    // A copy of the test's own environment: the changes below reach the child process only.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, {option});
    // Also false when the program could not be started, so the message names its path.
    QVERIFY2(process.waitForFinished(60000), qPrintable(program));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), QString());
    QVERIFY2(QString::fromLocal8Bit(process.readAllStandardOutput()).startsWith(expected),
             qPrintable(expected));
}

// Runs the tests under a QCoreApplication, so the test program itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
