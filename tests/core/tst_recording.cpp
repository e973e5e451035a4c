// The Monitor tab's data: samples taken from the system state, the recording file (its rows, reading
// it back, its writer on failing files) and the trend store the chart draws from.

#include <QtTest>

#include <cmath>
#include <ctime>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

#include "core/monitor/recording.h"
#include "core/monitor/trendstore.h"
#include "core/platform/csv.h"
#include "core/status/systemstate.h"

Q_DECLARE_METATYPE(MonitorSample)

namespace {

const QString Header = QString::fromUtf8("Time,Serial,SOC (%),Voltage (V),Current (A),Power (W),T max (°C),"
                                         "T min (°C),T extra (°C),Cell max (mV),Cell min (mV),"
                                         "Cell delta (mV),Cell module,Warnings");

QDateTime at(const QString& iso)
{
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

// A high-voltage system charging, with a BMS read and two warnings.
MonitorSample fullSample()
{
    MonitorSample s;
    s.time = at(QStringLiteral("2026-12-13T12:00:00.123+01:00"));
    s.serial = QStringLiteral("P03KA512311H0004217");
    s.socPercent = 67;
    s.voltageV = 536.0;
    s.currentA = -20.0;
    s.powerW = 10720.4;
    s.temperatureMaxC = 27;
    s.temperatureMinC = -2;
    s.hasExtraTemperature = true;
    s.extraTemperatureC = 31;
    s.hasCells = true;
    s.cellMaxMv = 3350;
    s.cellMinMv = 3310;
    s.cellDeltaMv = 40;
    s.cellModule = 2;
    s.warnings = QStringList{QStringLiteral("Cell overvoltage"), QStringLiteral("Temperature high")};
    return s;
}

// A low-voltage system without extra temperature, BMS read or warning.
MonitorSample plainSample()
{
    MonitorSample s;
    s.time = at(QStringLiteral("2026-06-01T00:00:00.000Z"));
    s.serial = QStringLiteral("P02PB482305S0002764");
    s.socPercent = 5;
    s.voltageV = 48.0;
    s.currentA = 12.5;
    s.powerW = 600.0;
    s.temperatureMaxC = 20;
    s.temperatureMinC = 18;
    return s;
}

// Texts that need quoting: comma, quote, line ends.
MonitorSample awkwardSample()
{
    MonitorSample s = plainSample();
    s.time = at(QStringLiteral("2026-06-01T00:00:10.500-03:30"));
    s.serial = QStringLiteral("A,\"B\"\nC");
    s.warnings = QStringList{QStringLiteral("Over, under"), QStringLiteral("two\r\nlines")};
    return s;
}

QString validRow(const QString& time = QStringLiteral("2026-06-01T00:00:00.000Z"))
{
    return time + QStringLiteral(",S1,50,48.0,1.0,48.0,20,18,,,,,,");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A recording of these samples as the writer makes it: the header and each row with its line end.
QByteArray fileOf(const QVector<MonitorSample>& samples)
{
    QString text = Header + QLatin1Char('\n');
    for (const MonitorSample& s : samples)
        text += Recording::formatRow(s) + QLatin1Char('\n');
    return text.toUtf8();
}

Recording::LoadResult loadBytes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return Recording::load(buffer);
}

// Appends every sample and checks the store against them, point by point (NaN equal to NaN).
void compareStores(const TrendStore& a, const TrendStore& b)
{
    QCOMPARE(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) {
        QCOMPARE(a.timeAt(i), b.timeAt(i));
        for (int s = 0; s < TrendStore::SeriesCount; ++s) {
            const auto series = TrendStore::Series(s);
            QCOMPARE(a.hasValue(series, i), b.hasValue(series, i));
            if (a.hasValue(series, i))
                QCOMPARE(a.valueAt(series, i), b.valueAt(series, i));
        }
    }
}

} // namespace

class TestRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sampleFromState();

    void formatRow_data();
    void formatRow();
    void writtenFileReadsBack();
    void loadTolerates_data();
    void loadTolerates();
    void cutOffLastRowIsLeftOut_data();
    void cutOffLastRowIsLeftOut();
    void readTrendsStreamsTheFile();
    void warningsRoundTrip_data();
    void warningsRoundTrip();
    void oldRecordingReadsAsBefore();
    void loadRejects_data();
    void loadRejects();
    void defaultFileName_data();
    void defaultFileName();

    void writerFailsOnOpen_data();
    void writerFailsOnOpen();
    void writerFailureKeepsEarlierRows();

    void trendWindowDropsOldPoints();
    void trendFromRecordingEqualsAppending();
    void envelopeKeepsPeaks();
    void trendValuesAndGaps();
};

void TestRecording::initTestCase()
{
    // Central European time, from the rule alone (no time zone database needed): local times are
    // written with +01:00 in winter and +02:00 in summer.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
}

void TestRecording::sampleFromState()
{
    SystemState state;
    state.fields.serial = QStringLiteral("P03KA512311H0004217");
    state.socPercent = 67;
    state.voltageV = 535.99;
    state.currentA = -0.04;
    state.powerW = 10720.38;
    state.cellTemperatureMaxC = 27;
    state.cellTemperatureMinC = -2;
    state.hasExtraTemperature = true;
    state.extraTemperatureC = 31;
    state.warnings = QStringList{QStringLiteral("Cell overvoltage")};
    const QDateTime time = at(QStringLiteral("2026-12-13T12:00:00.123+01:00"));

    const MonitorSample s = ::sampleFromState(state, time, CellSnapshot{true, 3350, 3310, 40, 2});
    QCOMPARE(s.time, time);
    QCOMPARE(s.time.offsetFromUtc(), 3600);
    QCOMPARE(s.serial, state.serial());
    QCOMPARE(s.socPercent, 67);
    // At the recording's resolution, so that what is drawn live is what a loaded recording draws.
    QCOMPARE(s.voltageV, 535.99);
    QCOMPARE(s.powerW, 10720.38);
    QCOMPARE(s.currentA, 0.0);
    QVERIFY(!std::signbit(s.currentA));
    QCOMPARE(s.temperatureMaxC, 27);
    QCOMPARE(s.temperatureMinC, -2);
    QVERIFY(s.hasExtraTemperature);
    QCOMPARE(s.extraTemperatureC, 31);
    QVERIFY(s.hasCells);
    QCOMPARE(s.cellMaxMv, 3350);
    QCOMPARE(s.cellMinMv, 3310);
    QCOMPARE(s.cellDeltaMv, 40);
    QCOMPARE(s.cellModule, 2);
    QCOMPARE(s.warnings, state.warnings);
    QCOMPARE(loadBytes(fileOf({s})).samples, QVector<MonitorSample>{s});

    // No extra temperature (low voltage) and no BMS read yet.
    state.hasExtraTemperature = false;
    const MonitorSample bare = ::sampleFromState(state, time, CellSnapshot());
    QVERIFY(!bare.hasExtraTemperature);
    QVERIFY(!bare.hasCells);
    QVERIFY(bare != s);
    QCOMPARE(loadBytes(fileOf({bare})).samples, QVector<MonitorSample>{bare});
}

void TestRecording::formatRow_data()
{
    QTest::addColumn<MonitorSample>("sample");
    QTest::addColumn<QString>("row");

    QTest::newRow("everything") << fullSample()
                                << QStringLiteral(
                                       "2026-12-13T12:00:00.123+01:00,P03KA512311H0004217,67,536.00,"
                                       "-20.0,10720.40,27,-2,31,3350,3310,40,2,"
                                       "Cell overvoltage; Temperature high");
    QTest::newRow("no extra temperature, BMS read or warning")
        << plainSample()
        << QStringLiteral("2026-06-01T00:00:00.000Z,P02PB482305S0002764,5,48.00,12.5,600.00,20,18,,,,,,");
    QTest::newRow("quoted") << awkwardSample()
                            << QStringLiteral(
                                   "2026-06-01T00:00:10.500-03:30,\"A,\"\"B\"\"\nC\",5,48.00,12.5,600.00,"
                                   "20,18,,,,,,\"Over, under; two\r\nlines\"");

    MonitorSample rounded = plainSample();
    rounded.voltageV = 535.96;
    rounded.currentA = -0.04;
    rounded.powerW = -0.004;
    QTest::newRow("rounded, no negative zero")
        << rounded
        << QStringLiteral("2026-06-01T00:00:00.000Z,P02PB482305S0002764,5,535.96,0.0,0.00,20,18,,,,,,");

    // Local times carry their offset, the one of their own date.
    MonitorSample winter = plainSample();
    winter.time = QDateTime(QDate(2026, 12, 13), QTime(12, 0, 0, 123), Qt::LocalTime);
    QTest::newRow("local time in winter")
        << winter
        << QStringLiteral(
               "2026-12-13T12:00:00.123+01:00,P02PB482305S0002764,5,48.00,12.5,600.00,20,18,,,,,,");
    MonitorSample summer = plainSample();
    summer.time = QDateTime(QDate(2026, 7, 1), QTime(8, 30), Qt::LocalTime);
    QTest::newRow("local time in summer")
        << summer
        << QStringLiteral(
               "2026-07-01T08:30:00.000+02:00,P02PB482305S0002764,5,48.00,12.5,600.00,20,18,,,,,,");
}

void TestRecording::formatRow()
{
    QFETCH(MonitorSample, sample);
    QFETCH(QString, row);
    QCOMPARE(Recording::headerLine(), Header);
    QCOMPARE(Recording::columns().size(), 14);
    QCOMPARE(Recording::formatRow(sample), row);
}

void TestRecording::writtenFileReadsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.csv"));
    MonitorSample local = fullSample();
    local.time = QDateTime(QDate(2026, 12, 13), QTime(12, 0, 5, 7), Qt::LocalTime);
    const QVector<MonitorSample> samples{plainSample(), awkwardSample(), fullSample(), local};

    RecordingWriter writer;
    QVERIFY2(writer.open(path), qPrintable(writer.errorString()));
    QVERIFY(writer.isOpen());
    // The header is in the file at once, before any row.
    QCOMPARE(readFile(path), (Header + QLatin1Char('\n')).toUtf8());
    for (const MonitorSample& s : samples) {
        QVERIFY2(writer.append(s), qPrintable(writer.errorString()));
        // Each row is in the file as soon as it is appended.
        QVERIFY(readFile(path).endsWith((Recording::formatRow(s) + QLatin1Char('\n')).toUtf8()));
    }
    QCOMPARE(writer.rows(), samples.size());
    writer.close();

    const QByteArray bytes = readFile(path);
    QVERIFY(bytes.startsWith("Time,")); // UTF-8 without a byte order mark
    QVERIFY(bytes.contains(QString::fromUtf8("°C").toUtf8()));
    QVERIFY(!bytes.contains("\r\n2026")); // "\n" line ends

    const Recording::LoadResult loaded = Recording::load(path);
    QVERIFY2(loaded.ok, qPrintable(loaded.error));
    QCOMPARE(loaded.samples, samples);
    QCOMPARE(loaded.samples.at(3).time.offsetFromUtc(), 3600);

    // Opening again starts a new file.
    QVERIFY(writer.open(path));
    writer.close();
    const Recording::LoadResult empty = Recording::load(path);
    QVERIFY(empty.ok);
    QVERIFY(empty.samples.isEmpty());

    // A file that cannot be read names itself.
    const QString missing = dir.filePath(QStringLiteral("missing.csv"));
    const Recording::LoadResult unread = Recording::load(missing);
    QVERIFY(!unread.ok);
    QVERIFY(unread.error.startsWith(QDir::toNativeSeparators(missing) + QStringLiteral(": ")));
}

void TestRecording::loadTolerates_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows");

    const QByteArray header = (Header + QLatin1Char('\n')).toUtf8();
    const QByteArray row = validRow().toUtf8();
    QTest::newRow("header only") << header << 0;
    QTest::newRow("header without line end") << Header.toUtf8() << 0;
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") + header + row + "\n" << 1;
    QTest::newRow("empty lines at the end") << header + row + "\n\n" << 1;
    QTest::newRow("CR LF line ends") << Header.toUtf8() + "\r\n" + row + "\r\n" + row + "\r\n" << 2;
    QTest::newRow("clock set back an hour")
        << header + validRow(QStringLiteral("2026-06-01T01:00:00.000Z")).toUtf8() + "\n" + row + "\n"
        << 2;
}

void TestRecording::loadTolerates()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);
    const Recording::LoadResult result = loadBytes(bytes);
    QVERIFY2(result.ok, qPrintable(QStringLiteral("line %1: %2").arg(result.errorLine).arg(result.error)));
    QCOMPARE(result.samples.size(), rows);
    QCOMPARE(result.rows, rows);
    QVERIFY(!result.lastRowCutOff);
    QVERIFY(result.error.isEmpty());
}

// The last line without its line end is the row a crash cut off while it was written: left out and
// said, whatever of it was written; the rows before it are read.
void TestRecording::cutOffLastRowIsLeftOut_data()
{
    QTest::addColumn<QByteArray>("cut");

    MonitorSample awkward = awkwardSample();
    awkward.serial = QString::fromUtf8("S°1");
    const QByteArray row = Recording::formatRow(awkward).toUtf8();
    QTest::newRow("in the time") << row.left(7);
    QTest::newRow("after a comma") << row.left(row.indexOf(',') + 1);
    QTest::newRow("inside a UTF-8 character") << row.left(row.indexOf("\xC2\xB0") + 1);
    QTest::newRow("inside a quoted line end") << row.left(row.indexOf("\r\n") + 1);
    QTest::newRow("on the second line of a row") << row.left(row.indexOf("\r\n") + 4);
    QTest::newRow("before its line end") << row;
    QTest::newRow("a row of its own") << validRow().toUtf8();
}

void TestRecording::cutOffLastRowIsLeftOut()
{
    QFETCH(QByteArray, cut);
    MonitorSample second = fullSample();
    second.time = plainSample().time.addSecs(10);
    const QVector<MonitorSample> kept{plainSample(), second};
    const QByteArray bytes = fileOf(kept) + cut;

    const Recording::LoadResult loaded = loadBytes(bytes);
    QVERIFY2(loaded.ok, qPrintable(QStringLiteral("line %1: %2").arg(loaded.errorLine).arg(loaded.error)));
    QVERIFY(loaded.lastRowCutOff);
    QCOMPARE(loaded.rows, 2);
    QCOMPARE(loaded.samples, kept);

    QBuffer buffer;
    buffer.setData(bytes);
    TrendStore store;
    const Recording::ReadResult read = Recording::readTrends(buffer, store);
    QVERIFY(read.ok);
    QVERIFY(read.lastRowCutOff);
    QCOMPARE(read.rows, 2);
    QCOMPARE(store.size(), 2);
}

// A recording's rows and what the reader says of them, as the window opens it: every row read, the
// store holding the last day, the progress at the end of the file; a fault empties the store.
void TestRecording::readTrendsStreamsTheFile()
{
    // Three days at one row a minute, a BMS read every tenth.
    QVector<MonitorSample> samples;
    MonitorSample s = fullSample();
    for (int i = 0; i < 3 * 1440; ++i) {
        s.time = fullSample().time.addSecs(60 * i);
        s.socPercent = i % 100;
        s.hasCells = i % 10 == 0;
        samples.append(s);
    }
    const QByteArray bytes = fileOf(samples);
    QBuffer buffer;
    buffer.setData(bytes);
    TrendStore store;
    WorkbookReadControl control;
    const Recording::ReadResult read = Recording::readTrends(buffer, store, &control);
    QVERIFY2(read.ok, qPrintable(read.error));
    QCOMPARE(read.rows, samples.size());
    QVERIFY(!read.lastRowCutOff);
    QCOMPARE(store.size(), 1441);
    QCOMPARE(store.lastTime(), double(samples.last().time.toMSecsSinceEpoch()));
    QCOMPARE(store.firstTime(), double(samples.at(2 * 1440 - 1).time.toMSecsSinceEpoch()));
    QCOMPARE(store.valueAt(TrendStore::Soc, 0), double((2 * 1440 - 1) % 100));
    QCOMPARE(control.total(), qint64(bytes.size()));
    QCOMPARE(control.done(), qint64(bytes.size()));

    // A fault near the end: nothing of the file stays, the line is said.
    QByteArray damaged = bytes;
    damaged.insert(damaged.lastIndexOf('\n', damaged.size() - 2) + 1, QByteArray("2026,x\n"));
    QBuffer damagedBuffer;
    damagedBuffer.setData(damaged);
    const Recording::ReadResult refused = Recording::readTrends(damagedBuffer, store);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.errorLine, 1 + samples.size());
    QCOMPARE(store.size(), 0);

    // Cancelled before it starts: refused as cancelled, the store empty.
    WorkbookReadControl cancelled;
    cancelled.cancel();
    buffer.close();
    store.append(plainSample());
    const Recording::ReadResult stopped = Recording::readTrends(buffer, store, &cancelled);
    QVERIFY(!stopped.ok);
    QVERIFY(stopped.canceled);
    QCOMPARE(store.size(), 0);
}

// Warnings are one field, "; " between them: a "; " or a backslash inside a warning is escaped so that
// it comes back as it was.
void TestRecording::warningsRoundTrip_data()
{
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("field");

    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("two") << QStringList{"Cell overvoltage", "Temperature high"}
                         << QStringLiteral("Cell overvoltage; Temperature high");
    QTest::newRow("a separator inside one")
        << QStringList{"Over; under", "High"} << QStringLiteral("Over\\; under; High");
    QTest::newRow("a semicolon without a space") << QStringList{"a;b", "c"} << QStringLiteral("a;b; c");
    QTest::newRow("ends in a semicolon") << QStringList{"x;", " y"} << QStringLiteral("x;;  y");
    QTest::newRow("backslashes") << QStringList{"C:\\logs\\", "\\; "}
                                 << QStringLiteral("C:\\\\logs\\\\; \\\\\\; ");
    QTest::newRow("an empty one between") << QStringList{"a", "", "b"} << QStringLiteral("a; ; b");
}

void TestRecording::warningsRoundTrip()
{
    QFETCH(QStringList, warnings);
    QFETCH(QString, field);
    MonitorSample s = plainSample();
    s.warnings = warnings;
    const QString row = Recording::formatRow(s);
    QCOMPARE(row.mid(row.indexOf(QStringLiteral(",,,,,,")) + 6), Csv::field(field));
    QCOMPARE(loadBytes(fileOf({s})).samples, QVector<MonitorSample>{s});
}

// A recording written before warnings were escaped (its bytes as that writer made them) reads as it did.
void TestRecording::oldRecordingReadsAsBefore()
{
    const QByteArray bytes =
        (Header + QStringLiteral("\n"
                                 "2026-06-01T00:00:00.000Z,P02PB482305S0002764,5,48.00,12.5,"
                                 "600.00,20,18,,,,,,\n"
                                 "2026-06-01T00:00:10.500-03:30,\"A,\"\"B\"\"\nC\",5,48.00,"
                                 "12.5,600.00,20,18,,,,,,\"Over, under; two\r\nlines\"\n"
                                 "2026-12-13T12:00:00.123+01:00,P03KA512311H0004217,67,536.00,"
                                 "-20.0,10720.40,27,-2,31,3350,3310,40,2,"
                                 "Cell overvoltage; Temperature high\n"
                                 "2026-12-13T12:00:01.000+01:00,S1,50,48.0,1.0,48.0,20,18,,,,,,"
                                 "a;b; c\n"))
            .toUtf8();
    MonitorSample semicolons = plainSample();
    semicolons.time = at(QStringLiteral("2026-12-13T12:00:01.000+01:00"));
    semicolons.serial = QStringLiteral("S1");
    semicolons.socPercent = 50;
    semicolons.currentA = 1.0;
    semicolons.powerW = 48.0;
    semicolons.warnings = QStringList{QStringLiteral("a;b"), QStringLiteral("c")};
    const Recording::LoadResult loaded = loadBytes(bytes);
    QVERIFY2(loaded.ok, qPrintable(loaded.error));
    QCOMPARE(loaded.samples,
             (QVector<MonitorSample>{plainSample(), awkwardSample(), fullSample(), semicolons}));
    QVERIFY(!loaded.lastRowCutOff);
}

void TestRecording::loadRejects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");

    const QByteArray header = (Header + QLatin1Char('\n')).toUtf8();
    const QByteArray good = validRow().toUtf8() + "\n";
    auto withRow = [&](const QString& row) { return header + good + row.toUtf8() + "\n" + good; };

    QTest::newRow("empty file") << QByteArray() << 1;
    QTest::newRow("another header") << QByteArray("Time,Serial,SOC\n") + good << 1;
    QTest::newRow("a column missing from the header")
        << Header.section(QLatin1Char(','), 0, 12).toUtf8() + "\n"
        << 1;
    QTest::newRow("too few fields") << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,S1,50")) << 3;
    QTest::newRow("too many fields") << withRow(validRow() + QStringLiteral(",x")) << 3;
    QTest::newRow("empty line between rows") << withRow(QString()) << 3;
    QTest::newRow("SOC not a number")
        << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,S1,x,48.0,1.0,48.0,20,18,,,,,,")) << 3;
    QTest::newRow("voltage not finite")
        << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,S1,50,nan,1.0,48.0,20,18,,,,,,")) << 3;
    QTest::newRow("current empty") << withRow(QStringLiteral(
                                          "2026-06-01T00:00:00.000Z,S1,50,48.0,,48.0,20,18,,,,,,"))
                                   << 3;
    QTest::newRow("temperature with a decimal")
        << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,S1,50,48.0,1.0,48.0,20.5,18,,,,,,")) << 3;
    QTest::newRow("extra temperature not a number")
        << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,S1,50,48.0,1.0,48.0,20,18,hot,,,,,")) << 3;
    QTest::newRow("cell values incomplete")
        << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,S1,50,48.0,1.0,48.0,20,18,,3350,3310,,1,")) << 3;
    QTest::newRow("cell module not a number")
        << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,S1,50,48.0,1.0,48.0,20,18,,3350,3310,40,one,"))
        << 3;
    QTest::newRow("not a time") << withRow(validRow(QStringLiteral("yesterday"))) << 3;
    QTest::newRow("time without offset") << withRow(validRow(QStringLiteral("2026-06-01T00:00:00.000"))) << 3;
    QTest::newRow("time back more than a day")
        << header + good + validRow(QStringLiteral("2026-05-30T23:59:59.000Z")).toUtf8() + "\n"
        << 3;
    QTest::newRow("quote not closed") << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,\"S1,50")) << 3;
    QTest::newRow("text after a closing quote")
        << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,\"S1\"x,50,48.0,1.0,48.0,20,18,,,,,,")) << 3;
    QTest::newRow("quote inside a plain field")
        << withRow(QStringLiteral("2026-06-01T00:00:00.000Z,S\"1,50,48.0,1.0,48.0,20,18,,,,,,")) << 3;
    // A quoted line end is part of a field: the lines after it count on.
    QTest::newRow("after a field of two lines")
        << header + validRow().replace(QStringLiteral(",S1,"), QStringLiteral(",\"S\n1\",")).toUtf8() + "\n" +
               QByteArray("2026-06-01T00:00:00.000Z,S1\n")
        << 4;
    // A row a crash cut off is a fault when more lines follow it.
    QTest::newRow("a row cut off, more after it") << withRow(validRow().left(30)) << 3;
    QTest::newRow("a row cut off in a quoted field, more after it")
        << withRow(QStringLiteral("2026-06-01T00:00:10.500-03:30,\"A,")) << 3;
    QTest::newRow("a cut-off row, then an empty line")
        << header + good + validRow().left(30).toUtf8() + "\n\n"
        << 3;
    QTest::newRow("not UTF-8")
        << header + good + QByteArray("2026-06-01T00:00:00.000Z,S\xFF,50,48.0,1.0,48.0,20,18,,,,,,\n") << 3;
}

void TestRecording::loadRejects()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    const Recording::LoadResult result = loadBytes(bytes);
    QVERIFY(!result.ok);
    QVERIFY(result.samples.isEmpty()); // nothing half-loaded
    QCOMPARE(result.errorLine, line);
    QVERIFY(!result.error.isEmpty());
}

void TestRecording::defaultFileName_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("name");

    QTest::newRow("serial") << QStringLiteral("P03KA512311H0004217")
                            << QStringLiteral("Veyra-P03KA512311H0004217-20261213-090507.csv");
    QTest::newRow("no serial") << QString() << QStringLiteral("Veyra-20261213-090507.csv");
    QTest::newRow("blank serial") << QStringLiteral("  ") << QStringLiteral("Veyra-20261213-090507.csv");
    QTest::newRow("separators") << QStringLiteral("P03/KA:1\\2")
                                << QStringLiteral("Veyra-P03_KA_1_2-20261213-090507.csv");
    QTest::newRow("parent folder") << QStringLiteral("../x")
                                   << QStringLiteral("Veyra-___x-20261213-090507.csv");
}

void TestRecording::defaultFileName()
{
    QFETCH(QString, serial);
    QFETCH(QString, name);
    const QDateTime when(QDate(2026, 12, 13), QTime(9, 5, 7, 999), Qt::LocalTime);
    QCOMPARE(Recording::defaultFileName(serial, when), name);
}

void TestRecording::writerFailsOnOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("full device") << QStringLiteral("full");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
    QTest::newRow("folder that is a file") << QStringLiteral("file");
}

void TestRecording::writerFailsOnOpen()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path;
    if (kind == QLatin1String("full")) {
        // Opening succeeds; writing the header does not.
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        path = QStringLiteral("/dev/full");
    } else if (kind == QLatin1String("read-only")) {
        const QString folder = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        QFile probe(folder + QStringLiteral("/probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.close();
            probe.remove();
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("this user writes into read-only folders");
        }
        path = folder + QStringLiteral("/recording.csv");
    } else {
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        path = plain.fileName() + QStringLiteral("/recording.csv");
    }

    RecordingWriter writer;
    QVERIFY(!writer.open(path));
    QVERIFY(!writer.isOpen());
    QVERIFY2(writer.errorString().startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")),
             qPrintable(writer.errorString()));
    QVERIFY(writer.errorString().size() > path.size() + 2);
    QVERIFY(!writer.append(plainSample()));
    QCOMPARE(writer.rows(), 0);
    QVERIFY(!writer.errorString().isEmpty());
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestRecording::writerFailureKeepsEarlierRows()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a file size limit");
#else
    // The file may grow to the header and one row only: the second row's write fails.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.csv"));
    const qint64 limit =
        (Header + QLatin1Char('\n') + Recording::formatRow(fullSample()) + QLatin1Char('\n')).toUtf8().size();
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < rlim_t(limit))
        QSKIP("the file size limit is already lower");
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = old;
    low.rlim_cur = rlim_t(limit);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &low), 0);

    RecordingWriter writer;
    const bool opened = writer.open(path);
    const bool first = writer.append(fullSample());
    const bool second = writer.append(plainSample());
    const bool third = writer.append(plainSample());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(opened);
    QVERIFY(first);
    QVERIFY(!second);
    QVERIFY(!third);
    QVERIFY(!writer.isOpen());
    QCOMPARE(writer.rows(), 1);
    QVERIFY2(writer.errorString().startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")),
             qPrintable(writer.errorString()));

    const Recording::LoadResult loaded = Recording::load(path);
    QVERIFY2(loaded.ok, qPrintable(loaded.error));
    QCOMPARE(loaded.samples, QVector<MonitorSample>{fullSample()});
#endif
}

void TestRecording::trendWindowDropsOldPoints()
{
    // A ten-second window, one point a second: eleven points in it (both ends kept).
    TrendStore store(10000);
    MonitorSample s = plainSample();
    const QDateTime start = s.time;
    qint64 largestHeld = 0;
    for (int i = 0; i < 5000; ++i) {
        s.time = start.addSecs(i);
        s.socPercent = i % 101;
        store.append(s);
        QCOMPARE(store.size(), qMin(i + 1, 11));
        QCOMPARE(store.lastTime(), double(s.time.toMSecsSinceEpoch()));
        QCOMPARE(store.firstTime(), double(start.addSecs(qMax(0, i - 10)).toMSecsSinceEpoch()));
        QCOMPARE(store.valueAt(TrendStore::Soc, 0), double(qMax(0, i - 10) % 101));
        QCOMPARE(store.valueAt(TrendStore::Soc, store.size() - 1), double(i % 101));
        QCOMPARE(store.timeData()[store.size() - 1], store.lastTime());
        largestHeld = qMax(largestHeld, store.bytesHeld());
    }
    // The dropped points are let go of: the arrays stay a small multiple of the window.
    QVERIFY2(largestHeld <= 6 * 8 * 64, qPrintable(QString::number(largestHeld)));

    // A point far ahead leaves only itself.
    s.time = start.addDays(2);
    store.append(s);
    QCOMPARE(store.size(), 1);
    store.clear();
    QCOMPARE(store.size(), 0);
    QCOMPARE(store.firstTime(), 0.0);
    QCOMPARE(store.lastTime(), 0.0);
}

void TestRecording::trendFromRecordingEqualsAppending()
{
    // Thirty hours, one sample every ten minutes, BMS reads on some only.
    QVector<MonitorSample> samples;
    MonitorSample s = fullSample();
    for (int i = 0; i < 180; ++i) {
        s.time = fullSample().time.addSecs(600 * i);
        s.socPercent = 20 + i % 80;
        s.voltageV = 500.0 + (i % 37) / 10.0;
        s.currentA = (i % 2 ? -1 : 1) * (i % 50) / 10.0;
        s.temperatureMaxC = 15 + i % 20;
        s.hasCells = i % 3 != 0;
        s.cellDeltaMv = i % 60;
        samples.append(s);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.csv"));
    RecordingWriter writer;
    QVERIFY(writer.open(path));
    for (const MonitorSample& sample : samples)
        QVERIFY(writer.append(sample));
    writer.close();
    TrendStore live;
    for (const MonitorSample& sample : samples)
        live.append(sample);
    TrendStore fromFile;
    fromFile.append(plainSample()); // replaced by the read
    const Recording::ReadResult read = Recording::readTrends(path, fromFile);
    QVERIFY2(read.ok, qPrintable(read.error));
    QCOMPARE(read.rows, samples.size()); // every row read, the last day kept
    QVERIFY(!read.lastRowCutOff);
    compareStores(fromFile, live);

    // The last 24 hours only: 145 points of ten minutes, both ends included.
    QCOMPARE(fromFile.size(), 145);
    QCOMPARE(fromFile.lastTime(), double(samples.last().time.toMSecsSinceEpoch()));
    QCOMPARE(fromFile.lastTime() - fromFile.firstTime(), double(TrendStore::DefaultWindowMs));
}

void TestRecording::trendValuesAndGaps()
{
    TrendStore store;
    MonitorSample withCells = fullSample();
    MonitorSample without = plainSample();
    without.time = withCells.time.addSecs(10);
    store.append(withCells);
    store.append(without);

    QCOMPARE(store.size(), 2);
    QCOMPARE(store.valueAt(TrendStore::Soc, 0), 67.0);
    QCOMPARE(store.valueAt(TrendStore::Voltage, 0), 536.0);
    QCOMPARE(store.valueAt(TrendStore::Current, 0), -20.0);
    QCOMPARE(store.valueAt(TrendStore::Temperature, 0), 27.0); // the highest cell temperature
    QCOMPARE(store.valueAt(TrendStore::CellDelta, 0), 40.0);
    QVERIFY(store.hasValue(TrendStore::CellDelta, 0));
    // No BMS read: a gap in the cell difference, and only there.
    QVERIFY(std::isnan(store.valueAt(TrendStore::CellDelta, 1)));
    QVERIFY(!store.hasValue(TrendStore::CellDelta, 1));
    for (int series = TrendStore::Soc; series < TrendStore::CellDelta; ++series)
        QVERIFY(store.hasValue(TrendStore::Series(series), 1));
    QVERIFY(std::isnan(store.valueData(TrendStore::CellDelta)[1]));

    // A clock set back keeps the times in order, and the point.
    MonitorSample earlier = fullSample();
    earlier.time = withCells.time.addSecs(-3600);
    store.append(earlier);
    QCOMPARE(store.size(), 3);
    QCOMPARE(store.timeAt(2), store.timeAt(1));
    QCOMPARE(store.firstTime(), double(withCells.time.toMSecsSinceEpoch()));
    QCOMPARE(store.lastTime(), double(without.time.toMSecsSinceEpoch()));
}

// A long series drawn in few columns keeps its lowest and highest point and its time order; a short
// one, and gaps, come through as they are.
void TestRecording::envelopeKeepsPeaks()
{
    TrendStore store;
    const QDateTime start = at(QStringLiteral("2026-12-13T00:00:00.000+01:00"));
    for (int i = 0; i < 10000; ++i) {
        MonitorSample s = plainSample();
        s.time = start.addSecs(i);
        s.socPercent = 50 + (i * 7) % 13;
        if (i == 4321)
            s.socPercent = 3;
        if (i == 8765)
            s.socPercent = 99;
        s.hasCells = i % 1000 == 0;
        s.cellMaxMv = 3400;
        s.cellMinMv = 3300;
        s.cellDeltaMv = 100 + i / 1000;
        store.append(s);
    }
    const QVector<QPointF> soc = store.envelope(TrendStore::Soc, 100);
    QVERIFY(soc.size() <= 200 && soc.size() >= 100);
    QVERIFY(soc.contains(QPointF(start.addSecs(4321).toMSecsSinceEpoch(), 3)));
    QVERIFY(soc.contains(QPointF(start.addSecs(8765).toMSecsSinceEpoch(), 99)));
    QVERIFY(soc.first().x() >= start.toMSecsSinceEpoch());
    QVERIFY(soc.last().x() <= start.addSecs(9999).toMSecsSinceEpoch());
    for (int i = 1; i < soc.size(); ++i)
        QVERIFY(soc.at(i).x() > soc.at(i - 1).x());

    // Ten samples with a BMS read: all of them, and only them.
    const QVector<QPointF> delta = store.envelope(TrendStore::CellDelta, 100);
    QCOMPARE(delta.size(), 10);
    QCOMPARE(delta.at(3), QPointF(start.addSecs(3000).toMSecsSinceEpoch(), 103));
    QCOMPARE(store.envelope(TrendStore::Soc, 5000).size(), 10000);
}

QTEST_GUILESS_MAIN(TestRecording)
#include "tst_recording.moc"
