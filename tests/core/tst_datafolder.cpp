// Where the tool keeps its files (core/platform/datafolder.h) and the file names every system can hold
// (core/platform/filenames.h), and every file the tool reads or writes in a folder with non-ASCII
// characters, through the functions that read and write them.

#include <QtTest>


#include "core/history/tableexport.h"
#include "core/platform/datafolder.h"
#include "core/platform/filenames.h"
#include "core/platform/settings.h"
#include "core/platform/workbook/workbook.h"
#include "core/update/downloadplan.h"
#include "core/update/tabletool.h"

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file and folder under `root`, relative to it.
QStringList tree(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

const QString NonAscii = QString::fromUtf8("Donn\u00E9es-\u6570\u636E");

} // namespace

class TestDataFolder : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void fromArguments_data();
    void fromArguments();
    void deviceNames_data();
    void deviceNames();
    void nonAsciiFolder();
};

// clang-format off
void TestDataFolder::rule_data()
{
    QTest::addColumn<QString>("given");       // --data-dir; "@" stands for the test's root folder
    QTest::addColumn<bool>("portable");       // Data/ exists in the working folder
    QTest::addColumn<QString>("perUserHome"); // XDG_DATA_HOME under the root; "file" makes it a file
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("path");        // expected, under the root
    QTest::addColumn<QString>("error");       // expected part of the error; empty: the folder exists

    QTest::newRow("--data-dir, made") << "@/given/sub" << true << "home" << int(DataFolder::Source::Given)
                                      << "given/sub" << "";
    QTest::newRow("--data-dir relative to the working folder") << "mine" << false << "home"
                                      << int(DataFolder::Source::Given) << "work/mine" << "";
    QTest::newRow("--data-dir under a file") << "@/file/sub" << true << "home" << int(DataFolder::Source::Given)
                                      << "file/sub" << "is a file, not a folder";
    QTest::newRow("./Data exists") << "" << true << "home" << int(DataFolder::Source::WorkingFolder)
                                   << "work/Data" << "";
    QTest::newRow("none: the per-user folder, made") << "" << false << "home" << int(DataFolder::Source::PerUser)
                                   << "home/Veyra/Data" << "";
    QTest::newRow("per-user folder cannot be made") << "" << false << "file" << int(DataFolder::Source::PerUser)
                                   << "file/Veyra/Data" << "is a file, not a folder";
    // The system's reason, not a word that it refused.
    QTest::newRow("--data-dir through a loop of links") << "@/loop/sub" << true << "home"
                                   << int(DataFolder::Source::Given) << "loop/sub"
                                   << "too many levels of symbolic links";
    const QString longName = QString(300, QLatin1Char('n'));
    QTest::newRow("--data-dir with a name too long") << "@/" + longName + "/sub" << true << "home"
                                   << int(DataFolder::Source::Given) << longName + "/sub" << "name too long";
}
// clang-format on

void TestDataFolder::rule()
{
    QFETCH(QString, given);
    QFETCH(bool, portable);
    QFETCH(QString, perUserHome);
    QFETCH(int, source);
    QFETCH(QString, path);
    QFETCH(QString, error);

    QTemporaryDir root;
    QDir dir(root.path());
    QVERIFY(dir.mkpath("work"));
    if (portable)
        QVERIFY(dir.mkpath("work/Data"));
    QVERIFY(writeFile(dir.filePath("file"), "in the way"));
    // A symbolic link to itself: the system cannot look through it.
    QVERIFY(QFile::link(QStringLiteral("loop"), dir.filePath("loop")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(perUserHome)));
    given.replace('@', root.path());
    const QStringList before = tree(root.path());

    const DataFolder::Choice choice = DataFolder::resolve(given, dir.filePath("work"));
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(int(choice.source), source);
    QCOMPARE(choice.path, dir.filePath(path));
    if (error.isEmpty()) {
        QVERIFY2(choice.ok(), qPrintable(choice.error));
        QVERIFY(QFileInfo(choice.path).isDir());
        QCOMPARE(DataFolder::logLine(choice), "Data folder: " + QDir::toNativeSeparators(choice.path));
    } else {
        // The error names the folder and why; nothing was made anywhere.
        QVERIFY2(choice.error.contains(QDir::toNativeSeparators(choice.path)) && choice.error.contains(error),
                 qPrintable(choice.error));
        QVERIFY(DataFolder::logLine(choice).contains(choice.error));
        QCOMPARE(tree(root.path()), before);
        return;
    }
    // Only the folder of the run (and the folders above it) is new.
    QStringList added = tree(root.path());
    for (const QString& entry : before)
        added.removeOne(entry);
    for (const QString& entry : added)
        QVERIFY2(path == entry || path.startsWith(entry + '/'), qPrintable(entry));
}

void TestDataFolder::fromArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("error");
    QTest::newRow("none") << QStringList{"--help"} << "" << false;
    QTest::newRow("separate value") << QStringList{"-x", "--data-dir", "/a b"} << "/a b" << false;
    QTest::newRow("inline value") << QStringList{"--data-dir=" + NonAscii} << NonAscii << false;
    QTest::newRow("the last one counts") << QStringList{"--data-dir=a", "--data-dir", "b"} << "b" << false;
    QTest::newRow("after --") << QStringList{"--", "--data-dir", "x"} << "" << false;
    QTest::newRow("no value") << QStringList{"--data-dir"} << "" << true;
    QTest::newRow("empty value") << QStringList{"--data-dir="} << "" << true;
}

void TestDataFolder::fromArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, folder);
    QFETCH(bool, error);
    QString problem;
    QCOMPARE(DataFolder::fromArguments(args, &problem), folder);
    QCOMPARE(!problem.isEmpty(), error);
}

void TestDataFolder::deviceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("device");
    QTest::addColumn<QString>("safe");
    QTest::newRow("CON") << "CON" << true << "CON_";
    QTest::newRow("prn, lower case") << "prn" << true << "prn_";
    QTest::newRow("Aux with extension") << "Aux.xls" << true << "Aux_.xls";
    QTest::newRow("NUL, two extensions") << "NUL.tar.gz" << true << "NUL_.tar.gz";
    QTest::newRow("COM1") << "COM1" << true << "COM1_";
    QTest::newRow("com9.bin") << "com9.bin" << true << "com9_.bin";
    QTest::newRow("LPT5, blanks before the dot") << "LPT5  .txt" << true << "LPT5_  .txt";
    QTest::newRow("superscript") << QString::fromUtf8("lpt\u00B3") << true << QString::fromUtf8("lpt\u00B3_");
    QTest::newRow("device and a dot at the end") << "con." << true << "con_._";
    QTest::newRow("COM10") << "COM10" << false << "COM10";
    QTest::newRow("COM alone") << "COM" << false << "COM";
    QTest::newRow("CONS") << "CONS.txt" << false << "CONS.txt";
    QTest::newRow("device as extension") << "x.con" << false << "x.con";
    QTest::newRow("blank at the end") << "a.bin " << false << "a.bin _";
    QTest::newRow("dot at the end") << "a." << false << "a._";
    QTest::newRow("plain") << NonAscii + ".xls" << false << NonAscii + ".xls";
}

void TestDataFolder::deviceNames()
{
    QFETCH(QString, name);
    QFETCH(bool, device);
    QFETCH(QString, safe);
    QCOMPARE(FileNames::isDeviceName(name), device);
    QCOMPARE(FileNames::withoutDeviceName(name), safe);
    QVERIFY(!FileNames::isDeviceName(safe) && !FileNames::hasUnsafeEnd(safe));
}

void TestDataFolder::nonAsciiFolder()
{
    QTemporaryDir root;
    const QString top = root.filePath(NonAscii);
    const DataFolder::Choice choice = DataFolder::resolve(top + "/Data");
    QVERIFY2(choice.ok(), qPrintable(choice.error));
    DataFolder::setCurrent(choice);
    const QDir data(choice.path);

    // Settings.
    QVERIFY(writeFile(data.filePath("veyra.ini"), "[gateway]\nhost=127.0.0.7\nport=1502\n"));
    const AppSettings settings = AppSettings::load();
    QCOMPARE(settings.gatewayHost, QStringLiteral("127.0.0.7"));
    QCOMPARE(settings.gatewayPort, quint16(1502));

    // A table made by the tool, the list file and the images a download leaves, as the Update tab
    // finds them.
    const QByteArray table(1100, '\x5A');
    QCOMPARE(TableTool::writeTableFile(choice.path, "KRA-TAB-2-1.5.bin", table), QString());
    QCOMPARE(readFile(data.filePath("KRA-TAB-2-1.5.bin")), table);
    QVERIFY(writeFile(data.filePath("log.txt"), "KRA-TAB-2-1.5.bin\nB.bin\n"));
    QVERIFY(writeFile(data.filePath(NonAscii + ".bin"), "image"));
    QCOMPARE(Download::readListFile(data.filePath("log.txt")), (QStringList{"KRA-TAB-2-1.5.bin", "B.bin"}));
    QCOMPARE(Download::localBinNames(choice.path), (QStringList{NonAscii + ".bin", "KRA-TAB-2-1.5.bin"}));

    // An export written there reads back.
    const TableContent content{{"Time", NonAscii}, {{"2024-01-02 03:04:05", "1"}}};
    TableExporter exporter;
    const QString exported = top + historyExportName(0, NonAscii, QDate(2024, 1, 2).startOfDay()) + ".xls";
    QVERIFY2(exporter.write(exported, content), qPrintable(exporter.errorString()));
    const WorkbookReadResult text = readWorkbook(exported);
    QVERIFY2(text.ok(), qPrintable(text.error));
    QCOMPARE(text.format, WorkbookFormat::Text);
    QCOMPARE(text.rows.value(1), (QStringList{"2024-01-02 03:04:05", "1"}));

    // Workbooks: the same rows as from the fixture's own folder.
    for (const char* fixture : {"openpyxl_history.xlsx", "libreoffice.xls"}) {
        const QString original = QStringLiteral(VEYRA_SOURCE_DIR "/tests/fixtures/") + fixture;
        const QString copy = top + '/' + NonAscii + '-' + fixture;
        QVERIFY(QFile::copy(original, copy));
        const WorkbookReadResult expected = readWorkbook(original);
        const WorkbookReadResult read = readWorkbook(copy);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QVERIFY(!read.rows.isEmpty());
        QCOMPARE(read.rows, expected.rows);
    }
}

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
