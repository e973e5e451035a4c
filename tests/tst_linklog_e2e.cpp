// The link log of the window against the simulator: exactly the frames the simulator logged, in
// order, with corrupted replies and stray bytes as events and counted; a page never answered as a
// timeout that names what was awaited; the log saved as text.

#include <QtTest>

#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "linklog/linklogmodel.h"
#include "platform/filedialog.h"
#include "support/testenv.h"
#include "support/windowtest.h"

namespace {
constexpr int WaitMs = 30000; // hang guard, not an expected duration

LinkLogModel* linkLog(MainWindow* w)
{
    return qobject_cast<LinkLogModel*>(widget<QTableView>(w, "tableView_LinkLog")->model());
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}
} // namespace

class TestLinkLogE2e : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void framesAndFaultsAsTheSimulatorLoggedThem();
    void pageNeverAnsweredIsATimeout();

private:
    MainWindow* start(const QStringList& options);
    QStringList simulatorLog();
    void refresh(int times);

    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
    QString m_log;
    QTemporaryDir m_files;
};

void TestLinkLogE2e::init()
{
    MessageBox::setAutoAnswer(QMessageBox::Ok);
    m_log.clear();
}

void TestLinkLogE2e::cleanup()
{
    m_window.reset();
    m_folder.reset();
    m_sim.reset();
    FileDialog::clearNextFileName();
    MessageBox::setAutoAnswer(QMessageBox::NoButton);
}

MainWindow* TestLinkLogE2e::start(const QStringList& options)
{
    MainWindow* w = startConnectedWindow(m_sim, m_folder, m_window, options);
    if (w)
        MessageBox::takeShownTexts();
    return w;
}

QStringList TestLinkLogE2e::simulatorLog()
{
    m_log += QString::fromLatin1(m_sim->process().readAllStandardError());
    return m_log.split(QLatin1Char('\n'));
}

void TestLinkLogE2e::refresh(int times)
{
    MainWindow* w = m_window.get();
    for (int i = 0; i < times; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(buttonsUsable(w), WaitMs);
        QTest::mouseClick(widget<QPushButton>(w, "Btn_Refresh"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!buttonsUsable(w), WaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(buttonsUsable(w), WaitMs);
}

// Six Refreshes with a quarter of the replies corrupted and a quarter led by a stray byte: the requests
// the simulator received are the frames sent, in order; each reply it sent is a frame received or,
// when corrupted, a bad-CRC event carrying its bytes; stray bytes are skipped; the counters agree.
void TestLinkLogE2e::framesAndFaultsAsTheSimulatorLoggedThem()
{
    MainWindow* w = start({"--seed", "5", "--corrupt", "0.25", "--stray", "0.25"});
    QVERIFY(w);
    refresh(6);
    QTest::qWait(1000); // the last reply's pacing
    LinkLogModel* model = linkLog(w);
    model->flush();

    QStringList requests;
    QStringList replies; // "bad CRC: <hex>" or "<hex>"
    int strays = 0;
    bool corruptNext = false;
    bool strayNext = false;
    static const QRegularExpression frameLine(QStringLiteral("^(rx|tx) ([0-9A-F ]+)$"));
    for (const QString& line : simulatorLog()) {
        if (line.startsWith(QLatin1String("-- reply with a bad CRC")))
            corruptNext = true;
        if (line.startsWith(QLatin1String("-- stray byte")))
            strayNext = true;
        const QRegularExpressionMatch m = frameLine.match(line.trimmed());
        if (!m.hasMatch())
            continue;
        QString bytes = m.captured(2).trimmed();
        if (m.captured(1) == QLatin1String("rx")) {
            requests << bytes;
            continue;
        }
        if (strayNext) {
            bytes = bytes.mid(3);
            ++strays;
        }
        replies << (corruptNext ? QStringLiteral("bad CRC: ") + bytes : bytes);
        corruptNext = strayNext = false;
    }
    QVERIFY2(requests.size() >= 6 * 2, qPrintable(QString::number(requests.size())));
    QVERIFY2(replies.filter(QStringLiteral("bad CRC")).size() > 0 && strays > 0, "the seed gives both faults");

    QStringList sent;
    QStringList received;
    int skipped = 0;
    const LinkLog& log = model->log();
    for (qint64 n = log.first(); n < log.end(); ++n) {
        const LinkLog::Entry& e = log.at(n);
        if (e.kind == LinkLog::Kind::Sent)
            sent << hex(e.bytes);
        else if (e.kind == LinkLog::Kind::Received)
            received << hex(e.bytes);
        else if (e.event == Link::Event::BadCrc)
            received << QStringLiteral("bad CRC: ") + hex(e.bytes);
        else if (e.event == Link::Event::BytesSkipped)
            skipped += e.detail.section(QLatin1Char(' '), 0, 0).toInt();
    }
    QCOMPARE(sent, requests);
    QCOMPARE(received, replies);
    // Falling back into step skips each stray byte, and every byte of a corrupted reply after its
    // first (the bad candidate itself).
    int corruptedBytes = 0;
    for (const QString& reply : replies.filter(QStringLiteral("bad CRC: ")))
        corruptedBytes += reply.mid(9).split(QLatin1Char(' ')).size();
    QCOMPARE(skipped, strays + corruptedBytes);
    const LinkLog::Counters& c = log.counters();
    QCOMPARE(c.framesSent, requests.size());
    QCOMPARE(c.crcErrors, replies.filter(QStringLiteral("bad CRC")).size());
    QCOMPARE(c.replies, replies.size() - c.crcErrors);

    // The table shows them with their summaries; "Errors only" leaves the faults.
    QCOMPARE(model->rowCount(), log.size());
    auto* filter = widget<QComboBox>(w, "comboBox_LinkLogFilter");
    filter->setCurrentIndex(int(LinkLog::Filter::Errors));
    QVERIFY(model->rowCount() >= c.crcErrors);
    for (int row = 0; row < model->rowCount(); ++row)
        QVERIFY(LinkLog::isError(log.at(model->entryNumber(row))));
    filter->setCurrentIndex(int(LinkLog::Filter::All));
    bool readShown = false;
    for (int row = 0; row < model->rowCount() && !readShown; ++row)
        readShown = model->data(model->index(row, LinkLogModel::SummaryColumn), Qt::DisplayRole).toString() ==
                    QStringLiteral("read 0x0000 \u00d7102");
    QVERIFY(readShown);

    // Saved: one line per entry.
    const QString path = m_files.filePath(QStringLiteral("link.txt"));
    FileDialog::setNextFileName(path);
    QTest::mouseClick(widget<QPushButton>(w, "Btn_LinkLogSave"), Qt::LeftButton);
    const QStringList lines = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), log.size());
    QCOMPARE(lines.first(), LinkLog::line(log.at(log.first())));
    QCOMPARE(MessageBox::takeShownTexts(), QStringList());

    // Clear empties the table; the counters are the connection's.
    QTest::mouseClick(widget<QPushButton>(w, "Btn_LinkLogClear"), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(log.counters().framesSent, requests.size());
}

// The fourth page of a BMS read goes unanswered: the read waits for it, then a timeout names the page
// and how many came.
void TestLinkLogE2e::pageNeverAnsweredIsATimeout()
{
    MainWindow* w = start({"--drop-reply", "010305580041:4"});
    QVERIFY(w);
    refresh(1);
    QTest::mouseClick(widget<QPushButton>(w, "Btn_BMSInfo_Read"), Qt::LeftButton);
    LinkLogModel* model = linkLog(w);
    QTRY_VERIFY_WITH_TIMEOUT(model->log().counters().timeouts > 0 && buttonsUsable(w), WaitMs);
    model->flush();
    QStringList timeouts;
    for (qint64 n = model->log().first(); n < model->log().end(); ++n) {
        const LinkLog::Entry& e = model->log().at(n);
        if (e.kind == LinkLog::Kind::Event && e.event == Link::Event::Timeout)
            timeouts << LinkLog::summary(e);
    }
    QCOMPARE(timeouts, QStringList{QStringLiteral("BMS information page, 3 of 4 pages answered")});
    QCOMPARE(model->log().counters().framesSent, simulatorLog().filter(QRegularExpression("^rx [0-9A-F ]+$")).size());
}

QTEST_MAIN(TestLinkLogE2e)
#include "tst_linklog_e2e.moc"
