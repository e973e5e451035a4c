// The firmware download end to end: the real window against a real FTP server on loopback (pyftpdlib),
// with the account in the working folder's Data/veyra.ini. The server reports every download it is
// asked for, so the tests see exactly which requests the window made.

#include <QLoggingCategory>
#include <QtTest>

#include <QComboBox>
#include <QMetaProperty>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>

#include <memory>

#include "core/update/downloadplan.h"
#include "core/update/updatetexts.h"
#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"
#include "gui/support/styles.h"
#include "support/mainwindowprobe.h"
#include "support/testenv.h"

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kServerScript = QStringLiteral(VEYRA_SOURCE_DIR "/tests/peers/ftp_server.py");
const QString kUser = QStringLiteral("fwuser");
// Characters that a URL would have to encode, so that an account set in encoded form would fail. The
// word at its end survives any encoding: where it shows, the password has leaked.
const QString kPassword = QStringLiteral("Pw@1:%/x?#zKestrel");
const QString kPasswordMark = QStringLiteral("Kestrel");
// Watchdog period in every test: short enough to keep the stall cases brief, long enough that the
// login and the list file (never paced) cannot run into it on a loaded machine, even under ASan.
// The slow server sends 128 bytes every 100 ms.
constexpr int kStallMs = 3000;
// The server's own lifetime: it outlives the longest wait of a test (kDownloadWaitMs) by far.
constexpr int kServerLifetimeS = 180;
// A hang guard for one press of Download, not an expected duration: the longest case, three stalled
// attempts of two watchdog periods each, takes about 20 s.
constexpr int kDownloadWaitMs = 60000;
// The file of the "slow but moving" case: 80 pieces of 128 bytes 100 ms apart, so the server takes
// at least 7.9 s, more than two watchdog periods.
constexpr int kSlowFileSize = 80 * 128;

template <class T> T* widget(QObject* w, const QString& name)
{
    T* found = w->findChild<T*>(name);
    if (!found)
        qFatal("no widget %s", qPrintable(name));
    return found;
}

// Reproducible content that differs per name.
QByteArray content(const QString& name, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = qHash(name) | 1u;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList withDataPath(const QStringList& names)
{
    QStringList paths;
    for (const QString& name : names)
        paths << QStringLiteral("/Data/") + name;
    return paths;
}

// pyftpdlib serving a folder to one account on a free loopback port.
class FtpServer
{
public:
    // `options` are passed on: --mode, --stall-after, --paced.
    bool start(const QString& root, const QString& password, const QStringList& options = {})
    {
        m_process.setProgram(kPython);
        m_process.setArguments(QStringList{kServerScript, QStringLiteral("--root"), root,
                                           QStringLiteral("--user"), kUser, QStringLiteral("--password"),
                                           password, QStringLiteral("--lifetime"),
                                           QString::number(kServerLifetimeS)} +
                               options);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // Python starts slowly on a loaded machine: up to 30 s for the port line.
        for (int i = 0; i < 300 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(100);
        bool ok = false;
        m_port = m_process.readLine().trimmed().toUShort(&ok);
        return ok && m_port > 0;
    }
    ~FtpServer()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    quint16 port() const { return m_port; }

    // The paths of every download asked for so far.
    QStringList retrieved() { return commands(QStringLiteral("RETR ")); }
    // The paths of every size query so far: one per request, also for a file that does not exist.
    QStringList sizeQueries() { return commands(QStringLiteral("SIZE ")); }
    // Every line the server wrote after its port: "USER <name>", "SIZE <path>", "RETR <path>".
    QStringList log()
    {
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        return m_lines;
    }

private:
    QStringList commands(const QString& prefix)
    {
        log();
        QStringList paths;
        for (const QString& line : qAsConst(m_lines)) {
            if (line.startsWith(prefix))
                paths << line.mid(prefix.size());
        }
        return paths;
    }

    QProcess m_process;
    quint16 m_port = 0;
    QStringList m_lines;
};

// Every debug, warning and other message while a test runs.
QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&logMutex);
        logLines << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

class TestDownloadE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nameRules_data();
    void nameRules();
    void listComparison();

    void downloadsMissingFiles();
    void nothingMissing_data();
    void nothingMissing();
    void failedRequests_data();
    void failedRequests();
    void emptyFile();
    void watchdog_data();
    void watchdog();
    void cutShort();
    void skippedThenFailed();
    void closedWhileDownloading();
    void unsafeNamesAreSkipped();
    void nothingRequested_data();
    void nothingRequested();
    void unwritableTarget();

private:
    // Starts the server on a fresh served folder and a working folder whose settings name it.
    bool prepare(const QString& password = kPassword, const QStringList& serverOptions = {});
    void serve(const QString& name, const QByteArray& bytes)
    {
        writeFile(m_served.filePath("Data/" + name), bytes);
    }
    void serveList(const QByteArray& listText) { serve(Download::ListFileName, listText); }
    QString dataFolder() const { return m_folder->path() + QStringLiteral("/Data"); }
    QString dataFile(const QString& name) const { return dataFolder() + QLatin1Char('/') + name; }
    MainWindow* open();
    // Presses Download and waits until the window is idle again (`timeoutMs` only guards a hang).
    bool download(int timeoutMs = kDownloadWaitMs);
    QTextEdit* box() const { return widget<QTextEdit>(m_window.get(), "textEdit_FW_Update"); }
    QStringList status() const { return box()->toPlainText().split(QLatin1Char('\n')); }
    // The lines of the status box that stay red whatever colour the box as a whole takes.
    QStringList redLines() const;
    bool everShown(const QString& line) const;
    // Fails when `password` or `mark` shows in a text of the window, a message box or the log.
    void verifySecret(const QString& password, const QString& mark);
    bool anyRequestRunning() const;

    std::unique_ptr<FtpServer> m_server;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MainWindowProbe> m_probe;
    QTemporaryDir m_served;
    QList<QStringList> m_history; // the status box after every change
};

void TestDownloadE2e::initTestCase()
{
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("pyftpdlib cannot be imported by /usr/bin/python3 (install python3-pyftpdlib): no FTP server");
}

void TestDownloadE2e::init()
{
    {
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }
    // The download's debug lines are off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("veyra.update.debug=true"));
    previousHandler = qInstallMessageHandler(captureMessage);
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    QDir(m_served.path()).removeRecursively();
    QDir().mkpath(m_served.filePath("Data"));
    m_history.clear();
}

void TestDownloadE2e::cleanup()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    m_probe.reset();
    m_window.reset();
    m_folder.reset();
    m_server.reset();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

bool TestDownloadE2e::prepare(const QString& password, const QStringList& serverOptions)
{
    m_server = std::make_unique<FtpServer>();
    if (!m_server->start(m_served.path(), kPassword, serverOptions))
        return false;
    m_folder = std::make_unique<WorkingFolder>(0);
    m_folder->setUpdateServer(m_server->port(), kUser, password);
    return true;
}

MainWindow* TestDownloadE2e::open()
{
    m_window = std::make_unique<MainWindow>();
    m_probe = std::make_unique<MainWindowProbe>(m_window.get());
    m_probe->downloadStallMs() = kStallMs;
    QTextEdit* statusBox = box();
    connect(statusBox, &QTextEdit::textChanged, this,
            [this, statusBox] { m_history << statusBox->toPlainText().split(QLatin1Char('\n')); });
    return m_window.get();
}

bool TestDownloadE2e::download(int timeoutMs)
{
    auto* button = widget<QPushButton>(m_window.get(), "BtnDownloadFWfile");
    QTimer* watchdog = m_probe->downloadTimer();
    QTest::mouseClick(button, Qt::LeftButton);
    return QTest::qWaitFor([&] { return button->isEnabled() && !watchdog->isActive(); }, timeoutMs);
}

bool TestDownloadE2e::everShown(const QString& line) const
{
    for (const QStringList& lines : m_history) {
        if (lines.contains(line))
            return true;
    }
    return false;
}

void TestDownloadE2e::verifySecret(const QString& password, const QString& mark)
{
    QStringList texts = MessageBox::shownTexts();
    QList<QObject*> objects = m_window->findChildren<QObject*>();
    objects << m_window.get();
    for (QObject* object : qAsConst(objects)) {
        const QMetaObject* meta = object->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.userType() == QMetaType::QString)
                texts << property.read(object).toString();
        }
    }
    QVERIFY(texts.contains(box()->toHtml()));
    {
        QMutexLocker lock(&logMutex);
        // The log names every request, without the account.
        QVERIFY2(!logLines.filter(QStringLiteral("ftp://127.0.0.1:%1/Data/").arg(m_server->port())).isEmpty(),
                 qPrintable(logLines.join('\n')));
        texts << logLines;
    }
    const QStringList forms{password, QString::fromLatin1(QUrl::toPercentEncoding(password)), mark};
    for (const QString& form : forms) {
        for (const QString& text : qAsConst(texts))
            QVERIFY2(!text.contains(form), qPrintable(text));
    }
}

QStringList TestDownloadE2e::redLines() const
{
    QStringList lines;
    for (QTextBlock block = box()->document()->begin(); block.isValid(); block = block.next()) {
        if (block.begin().fragment().charFormat().foreground().color() == QColor(Qt::red))
            lines << block.text();
    }
    return lines;
}

bool TestDownloadE2e::anyRequestRunning() const
{
    for (QNetworkReply* reply : m_probe->networkManager()->findChildren<QNetworkReply*>()) {
        if (reply->isRunning())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- the list file, without a server

void TestDownloadE2e::nameRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    QTest::newRow("firmware image") << "BMU-P3-1.2-A-1234.bin" << true;
    QTest::newRow("parameter table") << "HV-TAB-KRA-1.4.bin" << true;
    QTest::newRow("not a .bin") << "readme.txt" << true;
    QTest::newRow("inner blank") << "new image.bin" << true;
    QTest::newRow("single dots") << "a.b.c" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("parent") << ".." << false;
    QTest::newRow("up and out") << "../x.bin" << false;
    QTest::newRow("double dot inside") << "a..bin" << false;
    QTest::newRow("slash") << "sub/x.bin" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("backslash") << "sub\\x.bin" << false;
    QTest::newRow("drive") << "C:x.bin" << false;
    QTest::newRow("wildcard") << "*.bin" << false;
    QTest::newRow("device pipe") << "a|b.bin" << false;
    QTest::newRow("control character") << QStringLiteral("a\x01.bin") << false;
    QTest::newRow("delete character") << QStringLiteral("a\x7f.bin") << false;
    QTest::newRow("trailing dot") << "x.bin." << false;
    QTest::newRow("lone dot") << "." << false;
    QTest::newRow("outer blank") << " x.bin" << false;
    QTest::newRow("settings file") << "veyra.ini" << false;
    QTest::newRow("settings file, other case") << "VEYRA.INI" << false;
    // Windows device names, refused on every system: the downloads may be copied there.
    QTest::newRow("device") << "CON" << false;
    QTest::newRow("device with extension") << "nul.bin" << false;
    QTest::newRow("device, mixed case, two extensions") << "cOm3.tar.bin" << false;
    QTest::newRow("device, blank before the dot") << "LPT1 .bin" << false;
    QTest::newRow("port without number") << "COM.bin" << true;
    QTest::newRow("port 10") << "com10.bin" << true;
    QTest::newRow("device name inside") << "AUX-BMU.bin" << true;
    QTest::newRow("device name as extension") << "a.PRN" << true;
}

void TestDownloadE2e::nameRules()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(Download::isPlainFileName(name), plain);
}

void TestDownloadE2e::listComparison()
{
    // Saved with a byte order mark and Windows line ends, as an editor on Windows writes it.
    const QStringList names = Download::listNames(
        "\xEF\xBB\xBF  A.bin \r\n\r\nb  c.bin\n\t\n../up.bin\nB.BIN\nA.bin\nnotes.txt\ne\tf.bin\t\nd.bin");
    // A tab inside a name stays: the name is refused rather than turned into "e f.bin".
    QCOMPARE(names, (QStringList{"A.bin", "", "b c.bin", "", "../up.bin", "B.BIN", "A.bin", "notes.txt",
                                 "e\tf.bin", "d.bin"}));

    const Download::Plan plan = Download::plan(names, {"A.bin", "b.bin"});
    // Case matters; empty lines are no names.
    QCOMPARE(plan.missing, (QStringList{"b c.bin", "B.BIN", "notes.txt", "d.bin"}));
    QCOMPARE(plan.rejected, (QStringList{"../up.bin", "e\tf.bin"}));

    QTemporaryDir folder;
    for (const char* name : {"x.bin", "Y.BIN", "z.Bin", "log.txt", "x.bin.tmp", "bin"})
        writeFile(folder.filePath(name), "1");
    QDir(folder.path()).mkpath("dir.bin");
    QCOMPARE(Download::localBinNames(folder.path()), (QStringList{"x.bin", "Y.BIN", "z.Bin"}));

    const QUrl url = Download::requestUrl("127.0.0.1", 2121, kUser, kPassword, "a b#1.bin");
    QCOMPARE(url.password(), kPassword);
    QCOMPARE(url.path(), QStringLiteral("/Data/a b#1.bin"));
    QCOMPARE(Download::outputName(url), QStringLiteral("a b#1.bin"));
    QCOMPARE(Download::outputName(Download::requestUrl("h", 21, "u", "p")), QStringLiteral("log.txt"));
    // A reply is never stored under a device name or a name Windows would shorten.
    QCOMPARE(Download::outputName(QUrl("ftp://h/Data/Aux.bin")), Download::FallbackName);
    QCOMPARE(Download::outputName(QUrl("ftp://h/Data/a.bin.")), Download::FallbackName);
    QVERIFY(!Download::safeUrlText(url).contains(kUser));
    QVERIFY(!Download::safeUrlText(url).contains("Pw"));
    QCOMPARE(Download::errorName(QNetworkReply::ContentNotFoundError),
             QStringLiteral("ContentNotFoundError"));
}

// ---------------------------------------------------------------- against the server

void TestDownloadE2e::downloadsMissingFiles()
{
    const QString first = QStringLiteral("BMU-P3-1.3-B-0A1B.bin");
    const QString present = QStringLiteral("BMS-P3-2.7-A-3C9E.bin");
    const QString last = QStringLiteral("HV-TAB-KRA-1.4.bin");
    serveList((first + "\r\n" + present + "\r\n" + last + "\r\n").toLatin1());
    serve(first, content(first, 70000));
    serve(present, content(present, 500)); // differs from the local copy, which stays
    serve(last, content(last, 1300));
    QVERIFY(prepare());
    writeFile(dataFile(present), "local copy");

    MainWindow* w = open();
    QSignalSpy typeChoices(widget<QComboBox>(w, "comboBox"), qOverload<int>(&QComboBox::currentIndexChanged));
    QVERIFY(download());

    const QString obtaining = UpdateTexts::ObtainingFileList;
    const QString obtained = UpdateTexts::FileListObtained;
    // The first progress line took the place of the second "success" line, the second the first.
    QVERIFY(m_history.contains(
        QStringList{obtaining, obtained, QStringLiteral("Downloading Firmware: 1 of 2. Please wait...")}));
    QCOMPARE(status(),
             (QStringList{obtaining, obtained, QStringLiteral("Downloading Firmware: 2 of 2. Please wait..."),
                          UpdateTexts::DownloadSuccess}));
    QCOMPARE(box()->styleSheet(), Styles::GreenText);

    QCOMPARE(readFile(dataFile(first)), content(first, 70000));
    QCOMPARE(readFile(dataFile(last)), content(last, 1300));
    QCOMPARE(readFile(dataFile(present)), QByteArray("local copy"));
    QCOMPARE(readFile(dataFile("log.txt")), readFile(m_served.filePath("Data/log.txt")));
    QCOMPARE(entries(dataFolder()), sorted({first, present, last, "log.txt", "veyra.ini"}));
    QTRY_COMPARE(m_server->retrieved(), withDataPath({"log.txt", first, last}));

    // The firmware type was chosen again so that the image is reloaded: BMS, then BMU.
    QCOMPARE(typeChoices.size(), 2);
    QCOMPARE(typeChoices.at(0).at(0).toInt(), 1);
    QCOMPARE(typeChoices.at(1).at(0).toInt(), 0);
    QCOMPARE(m_probe->busyMode(), int(Link::BusyMode::Download));
    auto* bar = widget<QProgressBar>(w, "pBar_Download_FW");
    QCOMPARE(bar->maximum(), 1300);
    QCOMPARE(bar->value(), 1300);
    QVERIFY(widget<QPushButton>(w, "BtnSendFW")->isEnabled());
}

void TestDownloadE2e::nothingMissing_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("local");
    QTest::addColumn<QStringList>("firstRun");  // files fetched after the list file
    QTest::addColumn<QStringList>("secondRun"); // the same on a second press

    const QStringList both{"BMU-P3-1.2-A-1234.bin", "BMS-P2-2.7-A-3C9E.bin"};
    QTest::newRow("all present, blanks around a name")
        << QByteArray("  BMU-P3-1.2-A-1234.bin \t\nBMS-P2-2.7-A-3C9E.bin\n") << both << QStringList()
        << QStringList();
    QTest::newRow("suffix in capitals")
        << QByteArray("BMU-P3-1.2-A-1234.BIN\n") << QStringList{"BMU-P3-1.2-A-1234.BIN"} << QStringList()
        << QStringList();
    QTest::newRow("empty list file") << QByteArray() << QStringList() << QStringList() << QStringList();
    QTest::newRow("name differs in case") << QByteArray("BMU-P3-1.2-a-1234.bin\nBMS-P2-2.7-A-3C9E.bin\n")
                                          << both << QStringList{"BMU-P3-1.2-a-1234.bin"} << QStringList();
    QTest::newRow("not a .bin: fetched every time") << QByteArray("readme.txt\nBMU-P3-1.2-A-1234.bin\n")
                                                    << QStringList{"readme.txt", "BMU-P3-1.2-A-1234.bin"}
                                                    << QStringList{"readme.txt"} << QStringList{"readme.txt"};
}

void TestDownloadE2e::nothingMissing()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, local);
    QFETCH(QStringList, firstRun);
    QFETCH(QStringList, secondRun);

    serveList(list);
    for (const QString& name : Download::listNames(list))
        serve(name, content(name, 900));
    QVERIFY(prepare());
    for (const QString& name : local)
        writeFile(dataFile(name), "local " + name.toLatin1());
    open();

    QStringList expectedRequests;
    for (const QStringList& fetched : {firstRun, secondRun}) {
        QVERIFY(download());
        expectedRequests << "log.txt" << fetched;
        QTRY_COMPARE(m_server->retrieved(), withDataPath(expectedRequests));
        QVERIFY(!anyRequestRunning());
        if (fetched.isEmpty()) {
            QCOMPARE(status(),
                     (QStringList{UpdateTexts::LocalFirmwareLatest, UpdateTexts::ConnectAndRefresh}));
            QVERIFY(m_probe->missingFiles().isEmpty());
        } else {
            QCOMPARE(status().constLast(), UpdateTexts::DownloadSuccess);
        }
        QCOMPARE(box()->styleSheet(), Styles::GreenText);
        for (const QString& name : fetched)
            QCOMPARE(readFile(dataFile(name)), content(name, 900));
    }
    for (const QString& name : local) {
        if (!firstRun.contains(name))
            QCOMPARE(readFile(dataFile(name)), "local " + name.toLatin1());
    }
}

void TestDownloadE2e::failedRequests_data()
{
    QTest::addColumn<QByteArray>("list");      // the server's list file; none when null
    QTest::addColumn<QStringList>("served");   // the listed files the server has
    QTest::addColumn<QString>("password");     // the one in Data/veyra.ini; the server expects kPassword
    QTest::addColumn<QString>("mark");         // a word of that password, see verifySecret()
    QTest::addColumn<QStringList>("expected"); // the status box at the end
    QTest::addColumn<QStringList>("red");      // its lines that stay red in a box of any colour
    QTest::addColumn<QStringList>("fetched");  // what the data folder got, besides veyra.ini
    QTest::addColumn<QString>("refused");      // the server's log line of the refused request: once only

    const QString notFound = UpdateTexts::DownloadError.arg("ContentNotFoundError");
    const QString step = QStringLiteral("Downloading Firmware: %1 of %2. Please wait...");
    const QString skipped =
        QStringLiteral("Skipped \"gone.bin\" of the file list: the update server does not have it.");
    const QString obtaining = UpdateTexts::ObtainingFileList;
    const QString obtained = UpdateTexts::FileListObtained;
    const QString summary = UpdateTexts::NotEveryFileDownloaded;
    const QString goneLeftOut = UpdateTexts::FileNotDownloaded.arg("gone.bin");

    // The progress line of the file after the skipped one follows the red line.
    QTest::newRow("listed file missing on the server")
        << QByteArray("first.bin\ngone.bin\nlast.bin\n") << QStringList{"first.bin", "last.bin"} << kPassword
        << kPasswordMark << QStringList{obtaining,          obtained, step.arg(2).arg(3), notFound, skipped,
                                        step.arg(3).arg(3), summary,  goneLeftOut}
        << QStringList{skipped} << QStringList{"log.txt", "first.bin", "last.bin"} << "SIZE /Data/gone.bin";
    QTest::newRow("last listed file missing on the server")
        << QByteArray("first.bin\ngone.bin\n") << QStringList{"first.bin"} << kPassword << kPasswordMark
        << QStringList{obtaining, obtained, step.arg(2).arg(2), notFound, skipped, summary, goneLeftOut}
        << QStringList{skipped} << QStringList{"log.txt", "first.bin"} << "SIZE /Data/gone.bin";
    QTest::newRow("only listed file missing on the server")
        << QByteArray("gone.bin\n") << QStringList() << kPassword << kPasswordMark
        << QStringList{obtaining, obtained, step.arg(1).arg(1), notFound, skipped, summary, goneLeftOut}
        << QStringList{skipped} << QStringList{"log.txt"} << "SIZE /Data/gone.bin";
    QTest::newRow("list file missing on the server")
        << QByteArray() << QStringList() << kPassword << kPasswordMark
        << QStringList{obtaining, notFound,
                       QStringLiteral("The update server has no list file /Data/log.txt."),
                       UpdateTexts::FileNotDownloaded.arg("log.txt")}
        << QStringList() << QStringList() << "SIZE /Data/log.txt";
    // The account is named by its user, never by its password.
    QTest::newRow("wrong password")
        << QByteArray("a.bin\n") << QStringList{"a.bin"} << QStringLiteral("Wr0ng:@pw%/Osprey") << "Osprey"
        << QStringList{obtaining, UpdateTexts::DownloadError.arg("AuthenticationRequiredError"),
                       QStringLiteral(
                           "The update server refused the account \"fwuser\" set in Data/veyra.ini: "
                           "check user and password under [update]."),
                       UpdateTexts::FileNotDownloaded.arg("log.txt")}
        << QStringList() << QStringList() << "USER " + kUser;
}

// A refusal that asking again cannot mend is not asked again; a listed file the server does not have
// is skipped and the rest of the list is still fetched.
void TestDownloadE2e::failedRequests()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, served);
    QFETCH(QString, password);
    QFETCH(QString, mark);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, red);
    QFETCH(QStringList, fetched);
    QFETCH(QString, refused);

    if (!list.isNull())
        serveList(list);
    for (const QString& name : served)
        serve(name, content(name, 700));
    QVERIFY(prepare(password));
    MainWindow* w = open();
    QSignalSpy typeChoices(widget<QComboBox>(w, "comboBox"), qOverload<int>(&QComboBox::currentIndexChanged));
    QVERIFY(download());

    QVERIFY2(status() == expected, qPrintable(status().join('|')));
    QCOMPARE(redLines(), red);
    QCOMPARE(box()->styleSheet(), Styles::RedText);
    QVERIFY(!everShown(UpdateTexts::DownloadRetry.arg(2)));
    QTRY_COMPARE(m_server->retrieved(), withDataPath(fetched));
    QCOMPARE(m_server->log().count(refused), 1);
    for (const QString& name : served) {
        if (fetched.contains(name))
            QCOMPARE(readFile(dataFile(name)), content(name, 700));
    }
    QCOMPARE(entries(dataFolder()), sorted(fetched + QStringList{"veyra.ini"}));
    // Images that came are loaded: the firmware type is chosen again.
    QCOMPARE(typeChoices.size(), fetched.size() > 1 ? 2 : 0);
    // The reply's own error text would name the URL with the account.
    verifySecret(password, mark);
    QVERIFY(widget<QPushButton>(w, "BtnDownloadFWfile")->isEnabled());
}

void TestDownloadE2e::emptyFile()
{
    serveList("empty.bin\n");
    serve("empty.bin", QByteArray());
    QVERIFY(prepare());
    MainWindow* w = open();
    QSignalSpy typeChoices(widget<QComboBox>(w, "comboBox"), qOverload<int>(&QComboBox::currentIndexChanged));
    QVERIFY(download());

    // The transfer itself succeeded: the empty file is kept, but neither success nor a reload follows.
    QCOMPARE(status(), (QStringList{UpdateTexts::ObtainingFileList, UpdateTexts::FileListObtained,
                                    QStringLiteral("Downloading Firmware: 1 of 1. Please wait..."),
                                    UpdateTexts::NothingDownloaded}));
    QCOMPARE(box()->styleSheet(), Styles::RedText);
    QCOMPARE(readFile(dataFile("empty.bin")), QByteArray());
    QCOMPARE(typeChoices.size(), 0);
}

void TestDownloadE2e::watchdog_data()
{
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<bool>("stalls");

    QTest::newRow("no byte at all") << QStringList{"--mode", "stall", "--stall-after", "0"} << true;
    QTest::newRow("stops after the first bytes")
        << QStringList{"--mode", "stall", "--stall-after", "1024"} << true;
    // 128 bytes every 100 ms: at least 7.9 s for the file, more than two watchdog periods.
    QTest::newRow("slow but moving") << QStringList{"--mode", "slow"} << false;
}

void TestDownloadE2e::watchdog()
{
    QFETCH(QStringList, serverOptions);
    QFETCH(bool, stalls);

    const QString name = QStringLiteral("BMU-P3-1.3-B-0A1B.bin");
    const int size = stalls ? 3000 : kSlowFileSize;
    serveList((name + "\n").toLatin1());
    serve(name, content(name, size));
    QVERIFY(prepare(kPassword, serverOptions));
    open();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(download());

    const QString timeout = UpdateTexts::DownloadError.arg("TimeoutError");
    if (stalls) {
        // Three attempts at the file, each ended by the watchdog. On a loaded machine the list file
        // may need an attempt more of its own: that takes none of the file's.
        const QStringList lines = status();
        const QStringList afterList = lines.mid(lines.lastIndexOf(UpdateTexts::FileListObtained) + 1);
        QCOMPARE(afterList.count(timeout), 3);
        QTRY_VERIFY(m_server->retrieved().endsWith(withDataPath({name}).first()));
        QVERIFY(m_server->retrieved().count(withDataPath({name}).first()) <= 3);
        QCOMPARE(status().mid(status().size() - 2),
                 (QStringList{UpdateTexts::DownloadFailure, UpdateTexts::FileNotDownloaded.arg(name)}));
        QCOMPARE(entries(dataFolder()), (QStringList{"log.txt", "veyra.ini"}));
    } else {
        QVERIFY(!everShown(timeout));
        QCOMPARE(status().constLast(), UpdateTexts::DownloadSuccess);
        QCOMPARE(readFile(dataFile(name)), content(name, size));
        // The server's pacing makes this a lower bound that holds on any machine.
        QVERIFY2(clock.elapsed() > 2 * kStallMs,
                 qPrintable(QStringLiteral("the transfer took %1 ms, not more than two watchdog periods")
                                .arg(clock.elapsed())));
    }
}

void TestDownloadE2e::cutShort()
{
    // The server announces 3000 bytes, sends 1000 and reports the transfer complete.
    const QString name = QStringLiteral("HV-TAB-KRA-1.4.bin");
    serveList((name + "\n").toLatin1());
    serve(name, content(name, 3000));
    QVERIFY(prepare(kPassword, {"--mode", "short", "--stall-after", "1000"}));
    open();
    QVERIFY(download());

    const QStringList lines = status();
    QCOMPARE(lines.count(UpdateTexts::IncompleteTransfer.arg(1000).arg(3000)), 3);
    QCOMPARE(lines.count(UpdateTexts::DownloadError.arg("ProtocolFailure")), 3);
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{UpdateTexts::DownloadFailure, UpdateTexts::FileNotDownloaded.arg(name)}));
    QCOMPARE(entries(dataFolder()), (QStringList{"log.txt", "veyra.ini"}));
    QTRY_COMPARE(m_server->retrieved(), withDataPath({"log.txt", name, name, name}));
}

// A listed file the server does not have is skipped; a later one that fails for real (cut short three
// times) still ends the run as a failure, and both are named.
void TestDownloadE2e::skippedThenFailed()
{
    const QString name = QStringLiteral("HV-TAB-KRA-1.4.bin");
    serveList(("gone.bin\n" + name + "\n").toLatin1());
    serve(name, content(name, 3000));
    QVERIFY(prepare(kPassword, {"--mode", "short", "--stall-after", "1000", "--paced", name}));
    open();
    QVERIFY(download());

    const QString step = QStringLiteral("Downloading Firmware: 2 of 2. Please wait...");
    const QString cut = UpdateTexts::IncompleteTransfer.arg(1000).arg(3000);
    const QString failed = UpdateTexts::DownloadError.arg("ProtocolFailure");
    const QStringList expected{
        UpdateTexts::ObtainingFileList,
        UpdateTexts::FileListObtained,
        QStringLiteral("Downloading Firmware: 1 of 2. Please wait..."),
        UpdateTexts::DownloadError.arg("ContentNotFoundError"),
        QStringLiteral("Skipped \"gone.bin\" of the file list: the update server does not have it."),
        step,
        cut,
        failed,
        step,
        cut,
        failed,
        step,
        cut,
        failed,
        UpdateTexts::DownloadFailure,
        UpdateTexts::FileNotDownloaded.arg("gone.bin"),
        UpdateTexts::FileNotDownloaded.arg(name)};
    QVERIFY2(status() == expected, qPrintable(status().join('|')));
    QCOMPARE(box()->styleSheet(), Styles::RedText);
    QTRY_COMPARE(m_server->retrieved(), withDataPath({"log.txt", name, name, name}));
    QCOMPARE(entries(dataFolder()), (QStringList{"log.txt", "veyra.ini"}));
}

void TestDownloadE2e::closedWhileDownloading()
{
    const QString name = QStringLiteral("BMU-P3-1.3-B-0A1B.bin");
    serveList((name + "\n").toLatin1());
    serve(name, content(name, 3000));
    QVERIFY(prepare(kPassword, {"--mode", "stall", "--stall-after", "1024"}));
    open();
    m_probe->downloadStallMs() = Download::StallMs;
    QTest::mouseClick(widget<QPushButton>(m_window.get(), "BtnDownloadFWfile"), Qt::LeftButton);
    // The first kilobyte is in the temporary file, the rest will never come.
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->downloadBytes(), qint64(1024), kDownloadWaitMs);

    m_probe.reset();
    m_window.reset();
    QCOMPARE(entries(dataFolder()), (QStringList{"log.txt", "veyra.ini"}));
}

void TestDownloadE2e::unsafeNamesAreSkipped()
{
    const QStringList unsafe{"../outside.bin", "..",
                             "sub/inner.bin",  "back\\slash.bin",
                             "C:drive.bin",    QStringLiteral("ctrl\x01name.bin"),
                             "veyra.ini",      QStringLiteral("tab\tname.bin")};
    QByteArray list;
    for (const QString& name : unsafe)
        list += name.toLatin1() + "\n";
    list += "\n   \ngood.bin\n";
    serveList(list);
    serve("good.bin", content("good.bin", 400));
    serve("tab name.bin", "a tab is no blank");
    serve("sub/inner.bin", "inner");
    serve("veyra.ini", "[update]\nhost=192.0.2.1\n");
    writeFile(m_served.filePath("outside.bin"), "outside");
    QVERIFY(prepare());
    const QByteArray settings = readFile(dataFile("veyra.ini"));
    open();
    QVERIFY(download());

    QStringList skipped;
    for (const QString& name : unsafe)
        skipped << UpdateTexts::UnsafeName.arg(Download::quotedName(name));
    QCOMPARE(skipped.at(5),
             QStringLiteral("Skipped \"ctrl\\u0001name.bin\" of the file list: only plain file "
                            "names are downloaded."));
    QCOMPARE(skipped.at(7),
             QStringLiteral("Skipped \"tab\\u0009name.bin\" of the file list: only plain file names are "
                            "downloaded."));
    const QStringList expected = QStringList{UpdateTexts::ObtainingFileList} + skipped +
                                 QStringList{UpdateTexts::FileListObtained,
                                             QStringLiteral("Downloading Firmware: 1 of 1. Please wait..."),
                                             UpdateTexts::DownloadSuccess};
    QCOMPARE(status(), expected);
    // The skipped lines stay red in a box that is green as a whole.
    QCOMPARE(box()->styleSheet(), Styles::GreenText);
    int redLines = 0;
    for (QTextBlock block = box()->document()->begin(); block.isValid(); block = block.next()) {
        const bool red = block.begin().fragment().charFormat().foreground().color() == QColor(Qt::red);
        QCOMPARE(red, block.text().startsWith(QLatin1String("Skipped ")));
        redLines += red;
    }
    QCOMPARE(redLines, unsafe.size());

    QTRY_COMPARE(m_server->retrieved(), withDataPath({"log.txt", "good.bin"}));
    QCOMPARE(readFile(dataFile("good.bin")), content("good.bin", 400));
    QCOMPARE(entries(m_folder->path()), QStringList{"Data"});
    QCOMPARE(entries(dataFolder()), (QStringList{"good.bin", "log.txt", "veyra.ini"}));
    QCOMPARE(readFile(dataFile("veyra.ini")), settings);
}

void TestDownloadE2e::nothingRequested_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("line");

    QTest::newRow("no account") << "127.0.0.1"
                                << "" << UpdateTexts::NoUpdateServer;
    QTest::newRow("host that is no host") << "no such host" << kUser << UpdateTexts::InvalidUrl;
}

void TestDownloadE2e::nothingRequested()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, line);

    m_folder = std::make_unique<WorkingFolder>(0);
    {
        QSettings ini(dataFile("veyra.ini"), QSettings::IniFormat);
        ini.setValue("update/host", host);
        ini.setValue("update/user", user);
        ini.setValue("update/password", kPassword);
    }
    MainWindow* w = open();
    QVERIFY(download());

    QCOMPARE(status(), QStringList{line});
    QCOMPARE(box()->styleSheet(), Styles::RedText);
    QVERIFY(m_probe->networkManager()->findChildren<QNetworkReply*>().isEmpty());
    QCOMPARE(entries(dataFolder()), QStringList{"veyra.ini"});
    QVERIFY(widget<QPushButton>(w, "Btn_Refresh")->isEnabled());
}

void TestDownloadE2e::unwritableTarget()
{
    serveList("dir.bin\nok.bin\n");
    serve("dir.bin", "file");
    serve("ok.bin", "ok");
    QVERIFY(prepare());
    QDir(dataFolder()).mkpath("dir.bin"); // a folder is no local file: the name is missing
    MainWindow* w = open();
    QVERIFY(download());

    const QString prefix = UpdateTexts::CannotWriteFile.arg(dataFile("dir.bin"), QString());
    QVERIFY2(status().constLast().startsWith(prefix), qPrintable(status().join('\n')));
    QCOMPARE(box()->styleSheet(), Styles::RedText);
    QVERIFY(!m_server->retrieved().contains("/Data/ok.bin"));
    QCOMPARE(entries(dataFolder()), (QStringList{"dir.bin", "log.txt", "veyra.ini"}));
    QVERIFY(widget<QPushButton>(w, "BtnDownloadFWfile")->isEnabled());
}

QTEST_MAIN(TestDownloadE2e)
#include "tst_download_e2e.moc"
