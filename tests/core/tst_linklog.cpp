// The link log: what each frame is called, the bound, the counters, the saved text, and the table's
// batches, filter and pause.

#include <QtTest>

#include <QBuffer>
#include <QDateTime>
#include <QSignalSpy>

#include "core/link/linkevents.h"
#include "core/linklog/linklog.h"
#include "core/linklog/linklogmodel.h"
#include "core/protocol/crc16.h"

namespace {
// Builds a complete frame from hex text by adding the CRC, low byte first as Modbus RTU sends it.
// For 011000100003 the CRC is 0xCD81, so the frame ends in 81 CD, which is what savedText()
// expects to read back.
QByteArray frame(const char* hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    const quint16 crc = Crc16::calculate(bytes);
    bytes.append(char(crc & 0xFF));
    bytes.append(char(crc >> 8));
    return bytes;
}

// Reads the cells through data() with the display role, as a view would, so a test compares the
// shown text in row order.
QStringList column(const LinkLogModel& model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row, column), Qt::DisplayRole).toString();
    return texts;
}
} // namespace

// Qt Test runs the private slots as tests, except that frameSummary_data() feeds its rows to
// frameSummary(). No log or model is shared between slots, so they don't depend on their order.
class TestLinkLog : public QObject
{
    Q_OBJECT

private slots:
    void frameSummary_data();
    void frameSummary();
    void keepsTheNewest();
    void counters();
    void savedText();
    void saveFailureIsReported();
    void tableFollowsInBatches();
    void filterAndPause();
};

void TestLinkLog::frameSummary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("summary");
    // The last two bytes before the CRC are the register count: 0x0066 is 102.
    QTest::newRow("read") << frame("010300000066") << true << QStringLiteral("read 0x0000 \u00d7102");
    // 0xCC is the byte count, 204, and that many zero bytes follow it. The summary gives this
    // count, not the length of the whole frame.
    QTest::newRow("reply") << frame("0103CC" + QByteArray(204 * 2, '0')) << false
                           << QStringLiteral("reply 204 bytes");
    QTest::newRow("write") << frame("01100010000306000100020003") << true
                           << QStringLiteral("write 0x0010 \u00d73");
    // The direction matters here: savedText() logs these same bytes as sent and expects "write"
    // instead of "echo".
    QTest::newRow("echo") << frame("011000100003") << false << QStringLiteral("echo 0x0010 \u00d73");
    // An exception reply carries the function code with its top bit set, so 0x83 answers function
    // 0x03.
    QTest::newRow("exception") << frame("018302") << false << QStringLiteral("exception 0x83 code 02");
    // The byte count takes two bytes here, 0080, where the plain write above has the single byte
    // 06. The summary still takes its count from the register field: 0x0040 is 64 registers, or
    // 128 bytes of data.
    QTest::newRow("packet of a transfer") << frame("0110064700400080" + QByteArray(128 * 2, 'A')) << true
                                          << QStringLiteral("write 0x0647 \u00d764");
    // The length includes the CRC: six bytes from the hex text and two added by frame().
    QTest::newRow("another function")
        << frame("0106000100FF") << true << QStringLiteral("function 0x06, 8 bytes");
    // Bypasses frame(), since a CRC would make it four bytes long.
    QTest::newRow("too short to say") << QByteArray::fromHex("0103") << false << QStringLiteral("2 bytes");
}

void TestLinkLog::frameSummary()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, sent);
    QFETCH(QString, summary);
    QCOMPARE(LinkLog::frameSummary(bytes, sent), summary);
}

// 21,000 entries: the 20,000 newest stay, numbered on, and the oldest are gone.
void TestLinkLog::keepsTheNewest()
{
    LinkLog log;
    const QByteArray read = frame("010300000066");
    // Each entry's time equals its number, so the timeMs checks below show exactly which entries
    // were kept.
    for (int i = 0; i < 21000; ++i)
        log.addSent(read, i);
    QCOMPARE(log.size(), 20000);
    QCOMPARE(log.first(), qint64(1000));
    // end() is one past the newest entry, so the last valid number is 20999.
    QCOMPARE(log.end(), qint64(21000));
    QCOMPARE(log.at(log.first()).timeMs, qint64(1000));
    QCOMPARE(log.at(log.end() - 1).timeMs, qint64(20999));
    const QList<LinkLog::Entry> last = log.last(200);
    QCOMPARE(last.size(), 200);
    QCOMPARE(last.first().timeMs, qint64(20800));
    QCOMPARE(log.counters().framesSent, 21000);

    log.clear();
    QCOMPARE(log.size(), 0);
    // Clearing moves first() up to end() instead of back to 0, so a number is never used for two
    // entries.
    QCOMPARE(log.first(), qint64(21000));
    QVERIFY(log.last(200).isEmpty());
    QCOMPARE(log.counters().framesSent, 21000); // the counters are the connection's, not the view's
}

// Counted since the user's connect: an automatic reconnection's connect keeps them.
void TestLinkLog::counters()
{
    using Link::Event;
    LinkLog log;
    log.addEvent(Event::Connected, QStringLiteral("127.0.0.1:502"), 0);
    log.addSent(frame("010300000066"), 1);
    log.addEvent(Event::BadCrc, QStringLiteral("01 03 02 00 01 00 00"), 2);
    log.addEvent(Event::Timeout, Link::stateName(Link::RequestState::BmsInfoData), 3);
    log.addEvent(Event::Retry, QStringLiteral("packet 3"), 4);
    log.addReceived(frame("0103020001"), 5);
    log.addEvent(Event::Disconnected, Link::ConnectionLost, 6);
    log.addEvent(Event::Reconnect, QStringLiteral("127.0.0.1:502"), 7);
    log.addEvent(Event::Connected, QStringLiteral("127.0.0.1:502"), 8);
    // The frame with the bad CRC counts as a CRC error and not as a reply.
    QCOMPARE(LinkLog::counterTexts(log.counters()),
             (QStringList{"Frames sent: 1", "Replies: 1", "CRC errors: 1", "Timeouts: 1", "Retries: 1",
                          "Reconnects: 1"}));
    // The bad frame's bytes are the entry's bytes; a timeout names what was awaited.
    QCOMPARE(LinkLog::bytesText(log.at(2)), QStringLiteral("01 03 02 00 01 00 00"));
    QCOMPARE(LinkLog::summary(log.at(3)), QStringLiteral("BMS information page"));
    QVERIFY(LinkLog::isError(log.at(6)));

    // A disconnection is an error or not by its reason: entry 6, a lost connection, is one, while
    // this release by the user isn't. The connect that follows therefore starts the counters again
    // from 0.
    log.addEvent(Event::Disconnected, Link::ReleasedByUser, 9);
    QVERIFY(!LinkLog::isError(log.at(9)));
    log.addEvent(Event::Connected, QStringLiteral("127.0.0.1:502"), 10);
    QCOMPARE(log.counters().framesSent, 0);
    QCOMPARE(log.counters().reconnects, 0);
}

void TestLinkLog::savedText()
{
    LinkLog log;
    // Built in local time, so the expected 14:05:06.789 holds in whatever time zone the test runs.
    const qint64 t = QDateTime(QDate(2026, 12, 13), QTime(14, 5, 6, 789)).toMSecsSinceEpoch();
    log.addSent(frame("011000100003"), t);
    log.addEvent(Link::Event::BytesSkipped, QStringLiteral("2 bytes"), t);
    // The line break must come out as a space, or this entry would take two lines of the saved
    // text.
    log.addEvent(Link::Event::Disconnected, QStringLiteral("lost\nfor good"), t);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY(log.save(&buffer, &error));
    QCOMPARE(QString::fromUtf8(buffer.data()),
             QStringLiteral("14:05:06.789  sent  01 10 00 10 00 03 81 CD  write 0x0010 \u00d73\n"
                            "14:05:06.789  skipped  2 bytes\n"
                            "14:05:06.789  disconnected  lost for good\n"));
}

void TestLinkLog::saveFailureIsReported()
{
    LinkLog log;
    log.addSent(frame("010300000066"), 0);
    // On Linux this device opens normally but fails every write as if the disk were full.
    QFile full(QStringLiteral("/dev/full"));
    // Without Unbuffered, QFile could hold the text in its own buffer and the write error would
    // show only at a later flush or close.
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("no /dev/full here");
    QString error;
    QVERIFY(!log.save(&full, &error));
    QVERIFY(!error.isEmpty());
}

// Rows come in batches; when the log drops its oldest entries, their rows go too.
void TestLinkLog::tableFollowsInBatches()
{
    LinkLogModel model(5);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 3; ++i)
        model.addSent(frame("010300000066"), i);
    // Nothing has run the event loop yet, so the three entries are still waiting for their batch.
    QCOMPARE(model.rowCount(), 0);
    QTRY_COMPARE(model.rowCount(), 3); // the batch timer
    // One signal for three entries: the batch goes in as a single insertion.
    QCOMPARE(inserted.size(), 1);
    // Eight entries in all, numbered 0 to 7, against a bound of 5: entries 3 to 7 stay. The three
    // sent frames are gone, so every remaining row reads "received".
    for (int i = 3; i < 8; ++i)
        model.addReceived(frame("0103020001"), i);
    // Brings the waiting entries in at once, without the timer.
    model.flush();
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.entryNumber(0), qint64(3));
    QCOMPARE(column(model, LinkLogModel::KindColumn),
             QStringList(QVector<QString>(5, QStringLiteral("received")).toList()));
    QCOMPARE(column(model, LinkLogModel::SummaryColumn).first(), QStringLiteral("reply 2 bytes"));
}

void TestLinkLog::filterAndPause()
{
    using Link::Event;
    LinkLogModel model;
    model.addSent(frame("010300000066"), 0);
    model.addEvent(Event::Connected, QStringLiteral("127.0.0.1:502"), 1);
    model.addEvent(Event::BadCrc, QStringLiteral("01 03 02"), 2);
    model.addReceived(frame("018302"), 3);
    model.flush();
    const QStringList all{"sent", "connected", "bad CRC", "received"};
    QCOMPARE(column(model, LinkLogModel::KindColumn), all);
    // A new filter applies to the rows already there, with no flush in between.
    model.setFilter(LinkLog::Filter::Frames);
    QCOMPARE(column(model, LinkLogModel::KindColumn), (QStringList{"sent", "received"}));
    model.setFilter(LinkLog::Filter::Events);
    QCOMPARE(column(model, LinkLogModel::KindColumn), (QStringList{"connected", "bad CRC"}));
    model.setFilter(LinkLog::Filter::Errors); // the exception reply is an error as well
    QCOMPARE(column(model, LinkLogModel::KindColumn), (QStringList{"bad CRC", "received"}));
    model.setFilter(LinkLog::Filter::All);

    model.setPaused(true);
    model.addEvent(Event::Timeout, Link::stateName(Link::RequestState::ConfigWrite), 4);
    // Even an explicit flush adds no row during a pause; the entry is counted as pending instead.
    model.flush();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.pendingEntries(), 1);
    // Ending the pause brings the pending entry in by itself, without another flush.
    model.setPaused(false);
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.pendingEntries(), 0);

    // Empties the table but keeps the counters, so the timeout logged during the pause still
    // counts.
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.log().counters().timeouts, 1);
}

// Runs the tests under a QCoreApplication, so no display is needed, yet there is an event loop for
// the batch timer.
QTEST_GUILESS_MAIN(TestLinkLog)
#include "tst_linklog.moc"
