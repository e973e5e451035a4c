// The service report of the window: written after a session against the simulator's device model
// behind its fault layer (support/simulatedgateway.h: refresh, a BMS read of an imbalanced system, 20
// events, faults injected) and read back with pdftotext; a report with nothing read; a report that
// cannot be written. The session's link runs on a virtual clock over an in-process connection: the
// BMS reads' status waits, the history pacing and the timeout of the lost page pass without waiting.

#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include <memory>

#include "core/linklog/linklogmodel.h"
#include "core/status/systemstate.h"
#include "gui/mainwindow.h"
#include "gui/support/desktop.h"
#include "gui/support/filedialog.h"
#include "gui/support/messagebox.h"
#include "support/mainwindowprobe.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"

namespace {
constexpr int WaitMs = 60000; // hang guard in virtual time, not an expected duration
// --imbalanced pulls two cells of BMS module 1 apart, the lower one cell 5.
constexpr int ImbalancedModule = 1;

// The text of a PDF as pdftotext gives it (layout kept), and its page count.
QString pdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pdfPages(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    p.waitForFinished(60000);
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    return pages.match(QString::fromUtf8(p.readAllStandardOutput())).captured(1).toInt();
}

// Blanks run together, so that a table's columns compare as words.
QString words(const QString& text)
{
    return text.simplified();
}
} // namespace

class TestServiceReportE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void afterASession();
    void nothingRead();
    void cannotBeWritten();

private:
    QString save(MainWindow* w, const QString& name);
    bool run(const std::function<bool()>& done, qint64 limitMs) { return m_session->runUntil(done, limitMs); }

    // The session: the window on the device, on a virtual clock.
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<SimulatedGateway> m_gateway;
    std::unique_ptr<VirtualWindow> m_session;
    // A window never connected, on the real clock.
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WorkingFolder> m_folder;
    QTemporaryDir m_files;
};

void TestServiceReportE2e::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QFAIL("pdftotext (poppler-utils) is needed: scripts/deps.sh installs it");
}

void TestServiceReportE2e::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    Desktop::setRecording(true);
}

void TestServiceReportE2e::cleanup()
{
    m_session.reset();
    m_window.reset();
    m_folder.reset();
    m_gateway.reset();
    m_clock.reset();
    FileDialog::clearNextFileName();
    Desktop::setRecording(false);
    Desktop::takeOpenedUrls();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

QString TestServiceReportE2e::save(MainWindow* w, const QString& name)
{
    const QString path = m_files.filePath(name);
    FileDialog::setNextFileName(path);
    QTest::mouseClick(widget<QPushButton>(w, "Btn_SaveReport"), Qt::LeftButton);
    return path;
}

void TestServiceReportE2e::afterASession()
{
    // Two BMS of an imbalanced KRB system with two BMU warnings; the second page of the first BMS read
    // is lost (that read ends incomplete and is read again) and a few replies are corrupted.
    DeviceConfig config;
    config.profile = QStringLiteral("hv-krb");
    config.bms = 2;
    config.cells.imbalancedModule = ImbalancedModule;
    config.warnings = 0x0005;
    config.seed = 4;
    GatewayFaults faults = GatewayFaults().withSeed(4).corrupt(0.05);
    faults.dropReplies.append({QByteArray::fromHex("010305580041"), 2});
    m_clock = std::make_unique<VirtualClock>();
    m_gateway = std::make_unique<SimulatedGateway>(*m_clock, config, faults);
    // A fresh data folder; the window talks to the device whatever port its settings name.
    m_folder = std::make_unique<WorkingFolder>(502);
    m_session = std::make_unique<VirtualWindow>(*m_clock, m_gateway->transport());
    QVERIFY(m_session->connect());
    VirtualWindow::takeBoxes();
    MainWindow* w = m_session->window();
    MainWindowProbe probe(w);
    QVERIFY(run([&] { return buttonsUsable(w); }, WaitMs));
    for (int attempt = 0; attempt < 5 && !probe.state().valid; ++attempt) {
        m_session->click("Btn_Refresh");
        m_session->runFor(500);
        QVERIFY(run([&] { return buttonsUsable(w); }, WaitMs));
    }
    QVERIFY(probe.state().valid);
    const SystemState state = probe.state();
    QVERIFY(!state.warnings.isEmpty());

    // Each BMS read until it comes whole (bounded): the lost page spoils the first read, a corrupted
    // reply may spoil another.
    auto* modules = widget<QComboBox>(w, "comboBox_BMSInfo");
    QCOMPARE(modules->count(), 2);
    QStringList deltas;
    for (int index = 0; index < 2; ++index) {
        modules->setCurrentIndex(index);
        bool whole = false;
        for (int attempt = 0; attempt < 5 && !whole; ++attempt) {
            QSignalSpy finished(probe.link(), &GatewayLink::bmsReadFinished);
            QVERIFY(run([&] { return buttonsUsable(w); }, WaitMs));
            m_session->click("Btn_BMSInfo_Read");
            QVERIFY(run([&] { return !finished.isEmpty(); }, WaitMs));
            whole = finished.first().first().toBool();
        }
        QVERIFY2(whole, qPrintable(QStringLiteral("BMS%1 never read whole").arg(index + 1)));
        auto* balance = widget<QTableWidget>(w, "tableWidget_Balance");
        deltas << balance->item(0, 4)->text();
    }
    // The lost page really was lost.
    QCOMPARE(m_gateway->hits(SimulatedGateway::Fault::DroppedByRule), 1);

    // 20 events of the BMU's own log.
    widget<QComboBox>(w, "comboBox_ReadHistoryInfo")->setCurrentIndex(0);
    widget<QLineEdit>(w, "lineEdit_His_Data_Qty")->setText(QStringLiteral("20"));
    m_session->click("Btn_HistoryInfo");
    auto* events = widget<QTableWidget>(w, "tableWidget_HistoryInfo_BMU");
    QVERIFY(
        run([&] { return events->rowCount() == 20 && buttonsUsable(w) && !probe.replyTimer()->isActive(); },
            WaitMs));

    const QString path = save(w, QStringLiteral("report.pdf"));
    QCOMPARE(VirtualWindow::takeBoxes(), QStringList());
    QCOMPARE(Desktop::takeOpenedUrls(), QList<QUrl>{Desktop::fileUrl(path)});
    const QString text = words(pdfText(path));

    QVERIFY(text.contains(QStringLiteral("Veyra service report")));
    QVERIFY(text.contains(state.serial()));
    for (const QString& warning : state.warnings)
        QVERIFY2(text.contains(warning.chopped(warning.endsWith(';') ? 1 : 0)), qPrintable(warning));
    // Both BMS, their balance and the cells named as the Balance page names them.
    QVERIFY(text.contains(QStringLiteral("BMS1")) && text.contains(QStringLiteral("BMS2")));
    QVERIFY2(text.contains(QStringLiteral("Module 1: cell 5 is")), qPrintable(text.left(4000)));
    for (const QString& delta : deltas)
        QVERIFY2(text.contains(QStringLiteral(" %1 ").arg(delta.section(' ', 0, 0))), qPrintable(delta));
    // Every event row the window shows.
    QVERIFY(text.contains(QStringLiteral("BMU: 20 events")));
    for (int row = 0; row < events->rowCount(); ++row)
        QVERIFY2(text.contains(words(events->item(row, 0)->text() + ' ' + events->item(row, 1)->text())),
                 qPrintable(events->item(row, 0)->text()));

    // The counters: the corrupted replies the gateway logged are the CRC errors; the page it did not
    // answer is a timeout.
    const int corrupted = m_gateway->hits(SimulatedGateway::Fault::Corrupted);
    auto* model = qobject_cast<LinkLogModel*>(widget<QTableView>(w, "tableView_LinkLog")->model());
    const LinkLog::Counters c = model->log().counters();
    QVERIFY2(corrupted > 0,
             qPrintable(m_gateway->trace().mid(qMax(0, m_gateway->trace().size() - 40)).join('\n')));
    QCOMPARE(c.crcErrors, corrupted);
    QVERIFY(c.timeouts >= 1);
    QVERIFY2(text.contains(words(LinkLog::counterTexts(c).join(QStringLiteral(", ")))),
             qPrintable(text.right(3000)));
    QVERIFY(
        text.contains(QStringLiteral("The last %1 link log entries").arg(qMin(200, model->log().size()))));

    // No account, no password: the update server's settings are not in it.
    QVERIFY(!text.contains(QStringLiteral("ftp"), Qt::CaseInsensitive));
    // Title page, two BMS of 48 cells each with a chart, 20 events, 200 link entries: about eight pages.
    const int pages = pdfPages(path);
    QVERIFY2(pages >= 5 && pages <= 14, qPrintable(QString::number(pages)));
}

void TestServiceReportE2e::nothingRead()
{
    m_folder = std::make_unique<WorkingFolder>(quint16(1));
    m_window = std::make_unique<MainWindow>();
    const QString path = save(m_window.get(), QStringLiteral("empty.pdf"));
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());
    const QString text = words(pdfText(path));
    for (const char* line :
         {"No system information was read.", "No BMS information was read.", "No events were read.",
          "The link log is empty.", "Gateway not connected", "Frames sent: 0"})
        QVERIFY2(text.contains(QLatin1String(line)), line);
    QCOMPARE(pdfPages(path), 1);
    QVERIFY(FileDialog::lastRequest().proposedPath.endsWith(
                QStringLiteral("Veyra-report-unknown-%1.pdf")
                    .arg(QDateTime::currentDateTime().toString("yyyyMMdd-HHmm"))) ||
            FileDialog::lastRequest().proposedPath.contains(QStringLiteral("Veyra-report-unknown-")));
}

void TestServiceReportE2e::cannotBeWritten()
{
    m_folder = std::make_unique<WorkingFolder>(quint16(1));
    m_window = std::make_unique<MainWindow>();
    const QString path = save(m_window.get(), QStringLiteral("no-such-folder/report.pdf"));
    const QStringList shown = MessageBox::takeShownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().startsWith(QStringLiteral("The service report could not be written.")),
             qPrintable(shown.first()));
    QVERIFY2(shown.first().contains(path), qPrintable(shown.first()));
    QVERIFY(!QFile::exists(path));
    QVERIFY(Desktop::takeOpenedUrls().isEmpty());
}

QTEST_MAIN(TestServiceReportE2e)
#include "tst_servicereport_e2e.moc"
