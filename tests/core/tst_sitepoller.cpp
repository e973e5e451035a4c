// The site poller and the fleet reader on one virtual clock, each site against its own device model
// behind the simulator's fault layer (support/simulatedgateway.h): the cadence of polls and BMS reads
// and the values they bring, a gateway that goes and comes back, hostile sites beside clean ones, the
// pause, a hundred sites at once, and one-time reads at most `jobs` at a time. Time moves only as the
// test runs the clock; every loop is bounded by virtual time.

#include <QtTest>

#include <memory>
#include <vector>

#include "core/fleet/fleetreader.h"
#include "core/fleet/sitepoller.h"
#include "core/link/gatewaylink.h"
#include "core/linklog/linklog.h"
#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "core/session/sessionrecord.h"
#include "support/simulatedgateway.h"

namespace {

constexpr qint64 Minute = 60000;

DeviceConfig device(const QString& profile, int bms = 0, quint32 seed = 1)
{
    DeviceConfig config;
    config.profile = profile;
    config.bms = bms;
    config.seed = seed;
    config.keepPrepared = false;
    return config;
}

SiteConfig siteConfig(const QString& id, int intervalS, int bmsEvery)
{
    SiteConfig site;
    site.id = id;
    site.name = id;
    site.intervalS = intervalS;
    site.bmsEvery = bmsEvery;
    return site;
}

// One site: its gateway and device, its poller, and what the poller reported.
struct Site
{
    std::unique_ptr<SimulatedGateway> gateway;
    std::unique_ptr<SitePoller> poller;
    int pollsFinished = 0;
    int pollsOk = 0;
    int bmsReads = 0;
    QList<qint64> pollDurations;
    QList<QPair<qint64, bool>> linkChanges; // virtual time, up
    QStringList log;
};

class Fleet
{
public:
    VirtualClock clock;
    std::vector<std::unique_ptr<Site>> sites;

    Site& add(const SiteConfig& config, const DeviceConfig& deviceConfig, const GatewayFaults& faults = {},
              SitePoller::Mode mode = SitePoller::Mode::Continuous)
    {
        auto site = std::make_unique<Site>();
        site->gateway = std::make_unique<SimulatedGateway>(clock, deviceConfig, faults);
        site->poller = std::make_unique<SitePoller>(config, mode, site->gateway->transport(), clock);
        Site* s = site.get();
        QObject::connect(s->poller.get(), &SitePoller::pollFinished, [s](bool ok, qint64 ms) {
            ++s->pollsFinished;
            s->pollsOk += ok ? 1 : 0;
            s->pollDurations << ms;
        });
        QObject::connect(s->poller.get(), &SitePoller::bmsRead, [s] { ++s->bmsReads; });
        QObject::connect(s->poller.get(), &SitePoller::linkChanged, [this, s](bool up) {
            s->linkChanges.append({clock.now(), up});
        });
        QObject::connect(s->poller.get(), &SitePoller::logLine, [s](const QString& line) { s->log << line; });
        sites.push_back(std::move(site));
        return *sites.back();
    }
    void startAll()
    {
        for (auto& site : sites)
            site->poller->start();
    }
};

// Polls started from t = 0 (the connection takes a millisecond) until `untilMs`, one per interval.
int expectedPolls(qint64 untilMs, int intervalS)
{
    return int((untilMs - 1) / (qint64(intervalS) * 1000)) + 1;
}

// BMS reads of those polls: every bms_every-th, the first included, each BMS of the system.
int expectedBmsReads(int polls, int bmsEvery, int bmsCount)
{
    return bmsEvery == 0 ? 0 : ((polls - 1) / bmsEvery + 1) * bmsCount;
}

// What one poller did when, on the virtual clock: Refreshes started (the first main read sent), main
// information taken, statuses reported, BMS reads ended.
struct Timeline
{
    struct Status
    {
        qint64 atMs;
        QByteArray block;
        bool configurationRead;
        qint64 statusAtMs;
    };
    QList<qint64> refreshes;
    QList<qint64> mainTaken;
    QList<Status> statuses;
    QList<QPair<qint64, int>> bmsReads; // time, BMS

    Timeline(SitePoller& poller, VirtualClock& clock)
    {
        const QByteArray firstRead = Frame::read(Registers::MainInfoFirst);
        QObject::connect(&poller.link(), &GatewayLink::frameSent,
                         [this, &clock, firstRead](const QByteArray& frame) {
                             if (frame == firstRead)
                                 refreshes << clock.now();
                         });
        QObject::connect(&poller.record(), &SessionRecord::mainInformationTaken,
                         [this, &clock] { mainTaken << clock.now(); });
        QObject::connect(&poller, &SitePoller::statusRead, [this, &clock, &poller] {
            const SiteSnapshot& snapshot = poller.snapshot();
            statuses.append({clock.now(), snapshot.state.mainInformation, snapshot.configurationRead,
                             snapshot.statusAtMs});
        });
        QObject::connect(&poller, &SitePoller::bmsRead, [this, &clock](int n) {
            bmsReads.append({clock.now(), n});
        });
    }
    bool bmsEndedAt(qint64 atMs) const
    {
        for (const auto& read : bmsReads)
            if (read.first == atMs)
                return true;
        return false;
    }
};

quint64 errorsOf(const SitePoller& poller)
{
    quint64 sum = 0;
    for (quint64 n : poller.counters().errors)
        sum += n;
    return sum;
}

} // namespace

class TestSitePoller : public QObject
{
    Q_OBJECT

private slots:
    void cadenceAndTruth();
    void gatewayGoneAndBack_data();
    void gatewayGoneAndBack();
    void oneLostReplyDoesNotFlap();
    void statusAtMainInformation_data();
    void statusAtMainInformation();
    void statusPaceWhileBmsRead_data();
    void statusPaceWhileBmsRead();
    void commands();
    void hostileBesideClean_data();
    void hostileBesideClean();
    void pause_data();
    void pause();
    void hundredSites();
    void fleetReader();
};

// A few sites of different intervals and BMS cadences: exactly their polls and BMS reads, and what the
// snapshot holds is what each device holds.
void TestSitePoller::cadenceAndTruth()
{
    struct Row
    {
        const char* id;
        int intervalS;
        int bmsEvery;
        const char* profile;
        int bms;
        int polls;    // in five minutes
        int overruns; // status polls that started late
        int bmsReads; // -1: every BMS on every bms_every-th poll
    };
    const Row rows[] = {
        // The two passes of cells of a five-module system take 10 s, which never fit the 7 s left of
        // an interval of 10 s after a Refresh (3 s): the BMS is read once it waited a whole cycle (one
        // poll), and the status poll due meanwhile starts 3 s late. The status keeps its pace (it used
        // to be 15 polls, each one overrunning the next, started 10 s later), the BMS is read every
        // second poll instead of every one.
        {"garage", 10, 1, "hv-kra", 0, 30, 15, 15}, {"barn", 15, 3, "hv-krc", 2, 20, 0, -1},
        {"shed", 30, 0, "lv-pnb", 0, 10, 0, -1},    {"house", 20, 2, "lv-pna", 0, 15, 0, -1},
        {"attic", 5, 0, "lv-pnc", 0, 60, 0, -1},
    };
    Fleet fleet;
    for (const Row& row : rows)
        fleet.add(siteConfig(QLatin1String(row.id), row.intervalS, row.bmsEvery),
                  device(QLatin1String(row.profile), row.bms));
    fleet.startAll();
    const qint64 runMs = 5 * Minute;
    fleet.clock.advanceTo(runMs);

    for (size_t i = 0; i < fleet.sites.size(); ++i) {
        const Row& row = rows[i];
        Site& site = *fleet.sites[i];
        const SitePoller& poller = *site.poller;
        Device& dev = site.gateway->device();
        const int polls = expectedPolls(runMs, row.intervalS);
        QCOMPARE(polls, row.polls);
        QCOMPARE(int(poller.counters().errors.value(QStringLiteral("overrun"))), row.overruns);
        QCOMPARE(int(errorsOf(poller)), row.overruns);
        QCOMPARE(int(poller.counters().polls), polls);
        QCOMPARE(int(poller.counters().pollsOk), polls);
        // A poll with BMS information finishes with its last BMS read: the garage's last one waits.
        const int unfinished = row.bmsReads < 0 ? 0 : 1;
        QCOMPARE(site.pollsFinished, polls - unfinished);
        QCOMPARE(site.pollsOk, polls - unfinished);
        QCOMPARE(site.bmsReads,
                 row.bmsReads < 0 ? expectedBmsReads(polls, row.bmsEvery, dev.setup().bms) : row.bmsReads);
        QCOMPARE(int(poller.counters().connects), 1);
        QVERIFY(poller.counters().framesSent > 0 && poller.counters().framesReceived > 0);
        for (qint64 took : site.pollDurations)
            QVERIFY2(row.overruns > 0 || took < row.intervalS * 1000, row.id);

        const SiteSnapshot& snapshot = poller.snapshot();
        QVERIFY(snapshot.linkUp);
        QVERIFY(snapshot.hasStatus());
        QVERIFY(snapshot.configurationRead);
        QCOMPARE(snapshot.state.serial(), QString::fromLatin1(dev.setup().serial));
        QCOMPARE(snapshot.state.bmsCount, dev.setup().bms);
        QCOMPARE(snapshot.state.moduleCount, dev.setup().modules);
        QCOMPARE(snapshot.state.inverterCode, int(dev.setup().inverter));
        QVERIFY(snapshot.lastError.isEmpty());
        QVERIFY(snapshot.lastAnswerMs > fleet.clock.wallMs() - row.intervalS * 1000);
        QCOMPARE(site.linkChanges.size(), 1);
        QCOMPARE(site.log.value(0), QStringLiteral("%1: link up (%2)").arg(row.id, snapshot.state.serial()));
        if (row.bmsEvery == 0) {
            QVERIFY(snapshot.bms.isEmpty());
            continue;
        }
        QCOMPARE(snapshot.bms.size(), dev.setup().bms);
        QVERIFY(snapshot.shape.cells > 0);
        for (int n = 1; n <= dev.setup().bms; ++n) {
            QCOMPARE(snapshot.bms.value(n).index, n);
            QCOMPARE(snapshot.bms.value(n).block, dev.bmsBlock(n, false));
            if (snapshot.state.needsSecondCellPass())
                QCOMPARE(snapshot.bms.value(n).upperBlock, dev.bmsBlock(n, true));
        }
    }
}

void TestSitePoller::gatewayGoneAndBack_data()
{
    QTest::addColumn<bool>("closed"); // the gateway closes and refuses; otherwise the BMU falls silent
    QTest::addColumn<int>("goneMinutes");
    QTest::newRow("gateway closes, 1 minute") << true << 1;
    QTest::newRow("gateway closes, 20 minutes") << true << 20;
    QTest::newRow("BMU silent, 3 minutes") << false << 3;
}

// The link goes down at once when the connection is lost and within two intervals when the BMU falls
// silent; retries grow but stay bounded, and the link comes up again once the gateway answers.
void TestSitePoller::gatewayGoneAndBack()
{
    QFETCH(bool, closed);
    QFETCH(int, goneMinutes);
    constexpr int IntervalS = 10;
    Fleet fleet;
    Site& site =
        fleet.add(siteConfig(QStringLiteral("garage"), IntervalS, 0), device(QStringLiteral("hv-krb")));
    SitePoller& poller = *site.poller;
    QList<qint64> attempts; // connection attempts that failed, virtual time
    QObject::connect(&poller.link(), &GatewayLink::linkEvent, [&](Link::Event kind, const QString&) {
        if (kind == Link::Event::ConnectFailed)
            attempts << fleet.clock.now();
    });
    poller.start();
    fleet.clock.advanceBy(30000);
    QVERIFY(poller.linkUp());

    const qint64 goneAt = fleet.clock.now();
    SimulatedTransport& transport = site.gateway->transport();
    if (closed) {
        transport.setAccepting(false);
        transport.closeFromPeer();
        QVERIFY(!poller.linkUp()); // at once
        QCOMPARE(poller.counters().errors.value(QStringLiteral("connection_lost")), 1u);
        QCOMPARE(poller.snapshot().lastError, QStringLiteral("the connection was lost"));
        QCOMPARE(site.log.last(), QStringLiteral("garage: link down: the connection was lost"));
    } else {
        site.gateway->device().setSilent(true);
        QVERIFY(fleet.clock.runUntil([&] { return !poller.linkUp(); }, 2 * IntervalS * 1000 + 1));
        // One lost reply does not flap it: two polls in a row without an answer do.
        QCOMPARE(poller.counters().errors.value(QStringLiteral("no_answer")), 2u);
    }
    fleet.clock.advanceTo(goneAt + goneMinutes * Minute);
    QVERIFY(!poller.linkUp());
    const int pollsWhileGone = int(poller.counters().polls);

    const qint64 backAt = fleet.clock.now();
    if (closed)
        transport.setAccepting(true);
    else
        site.gateway->device().setSilent(false);
    QVERIFY(fleet.clock.runUntil([&] { return poller.linkUp(); },
                                 SitePoller::LongestRetryMs + Link::Timing::ConnectWaitMs + 10000));
    const qint64 upAfter = fleet.clock.now() - backAt;
    QVERIFY2(upAfter <= (closed ? SitePoller::LongestRetryMs + 10000 : 2 * IntervalS * 1000),
             qPrintable(QString::number(upAfter)));
    QCOMPARE(site.linkChanges.size(), 3); // up, down, up: no flapping
    if (!closed) {
        QVERIFY(pollsWhileGone >= goneMinutes * 60 / IntervalS); // the silent BMU is still asked
        return;
    }
    // Never hammered, never a pause longer than the longest: the gaps between failed attempts grow
    // from the link's own (1 s) to at most LongestRetryMs plus one connection wait.
    QVERIFY(attempts.size() >= 4);
    for (int i = 1; i < attempts.size(); ++i) {
        const qint64 gap = attempts.at(i) - attempts.at(i - 1);
        QVERIFY2(gap >= Link::Timing::ReconnectFirstPauseMs, qPrintable(QString::number(gap)));
        QVERIFY2(gap <= SitePoller::LongestRetryMs + Link::Timing::ConnectWaitMs,
                 qPrintable(QString::number(gap)));
    }
    // 20 minutes gone: the backoff reached its longest, so far fewer attempts than seconds.
    if (goneMinutes == 20)
        QVERIFY2(attempts.size() < 20, qPrintable(QString::number(attempts.size())));
    QCOMPARE(int(poller.counters().connects), 2);
    QVERIFY(poller.counters().errors.value(QStringLiteral("connect_failed")) >= 4u);
}

// A single lost reply fails one poll: counted, but the link stays up.
void TestSitePoller::oneLostReplyDoesNotFlap()
{
    GatewayFaults faults;
    faults.dropReplies.append({Frame::read(Registers::MainInfoFirst), 3});
    Fleet fleet;
    Site& site =
        fleet.add(siteConfig(QStringLiteral("garage"), 10, 0), device(QStringLiteral("hv-krb")), faults);
    site.poller->start();
    fleet.clock.advanceTo(Minute);
    QCOMPARE(site.gateway->hits(SimulatedGateway::Fault::DroppedByRule), 1);
    QCOMPARE(site.poller->counters().errors.value(QStringLiteral("incomplete")), 1u);
    QCOMPARE(site.pollsFinished, 6);
    QCOMPARE(site.pollsOk, 5);
    QCOMPARE(site.linkChanges.size(), 1);
    QVERIFY(site.poller->linkUp());
    QVERIFY(site.poller->snapshot().lastError.isEmpty()); // the polls after it went well
}

void TestSitePoller::statusAtMainInformation_data()
{
    QTest::addColumn<GatewayFaults>("faults");
    QTest::addColumn<bool>("settingsChange"); // the settings change on the device before the third poll
    QTest::addColumn<int>("extraStatuses");   // statusRead() besides one a poll: a read-back that changed it
    QTest::addColumn<bool>("configurationRead");
    GatewayFaults refused;
    refused.refusals.append({Frame::read(Registers::Settings), 0x02});
    GatewayFaults lostOnce;
    lostOnce.dropReplies.append({Frame::read(Registers::Settings), 2});
    // The first poll's read-back brings the settings' source (configuration_read).
    QTest::newRow("read-back answered") << GatewayFaults() << false << 1 << true;
    QTest::newRow("read-back refused") << refused << false << 0 << false;
    // The second poll's settings fall back to the main information's at the link's guard time; the
    // third poll's read-back brings back what the first one's said (no statusRead: no change).
    QTest::newRow("second read-back lost") << lostOnce << false << 2 << true;
    // The third poll's main information still shows the last read-back's settings; its own read-back
    // brings the new ones.
    QTest::newRow("settings changed") << GatewayFaults() << true << 2 << true;
}

// The status is taken and reported in the same millisecond as the whole main information, not after
// the read-back (nor after the link's guard time when there is none); the read-back reports it again
// only when it changes it: never the same status twice in a row.
void TestSitePoller::statusAtMainInformation()
{
    QFETCH(GatewayFaults, faults);
    QFETCH(bool, settingsChange);
    QFETCH(int, extraStatuses);
    QFETCH(bool, configurationRead);
    constexpr int IntervalS = 10;
    Fleet fleet;
    Site& site = fleet.add(siteConfig(QStringLiteral("garage"), IntervalS, 0),
                           device(QStringLiteral("hv-krb")), faults);
    SitePoller& poller = *site.poller;
    Timeline timeline(poller, fleet.clock);
    Device& dev = site.gateway->device();
    poller.start();
    quint16 settings = 0;
    if (settingsChange) {
        fleet.clock.advanceTo(2 * IntervalS * 1000 - 1000);
        // Another inverter of the same family: the next code of the list, or the one before the last.
        const quint16 now = dev.peek(Registers::Settings.address).value_or(0);
        const int inverter = now >> 8;
        settings = quint16(((inverter > 0 ? inverter - 1 : inverter + 1) << 8) | (now & 0xFF));
        QVector<quint16> values{settings};
        QCOMPARE(int(dev.bank().write(Registers::Settings.address, values)), 0);
    }
    const qint64 runMs = Minute;
    fleet.clock.advanceTo(runMs);

    const int polls = expectedPolls(runMs, IntervalS);
    QCOMPARE(timeline.mainTaken.size(), polls);
    QCOMPARE(timeline.statuses.size(), polls + extraStatuses);
    for (qint64 taken : timeline.mainTaken) {
        const auto status = std::find_if(timeline.statuses.cbegin(), timeline.statuses.cend(),
                                         [&](const Timeline::Status& s) { return s.atMs == taken; });
        QVERIFY2(status != timeline.statuses.cend(), qPrintable(QString::number(taken)));
        QCOMPARE(status->statusAtMs, fleet.clock.wallMs() - fleet.clock.now() + taken);
    }
    for (int i = 1; i < timeline.statuses.size(); ++i) {
        const Timeline::Status& before = timeline.statuses.at(i - 1);
        const Timeline::Status& after = timeline.statuses.at(i);
        QVERIFY2(before.block != after.block || before.configurationRead != after.configurationRead ||
                     before.statusAtMs != after.statusAtMs,
                 qPrintable(QString::number(after.atMs)));
    }
    const SiteSnapshot& snapshot = poller.snapshot();
    QCOMPARE(snapshot.configurationRead, configurationRead);
    QCOMPARE(snapshot.state.mainInformation, timeline.statuses.last().block);
    if (settingsChange)
        QCOMPARE(snapshot.state.inverterCode, settings >> 8);
    QCOMPARE(int(poller.counters().pollsOk), polls);
}

void TestSitePoller::statusPaceWhileBmsRead_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("bms");
    QTest::addColumn<int>("intervalS");
    QTest::addColumn<int>("bmsEvery");
    QTest::addColumn<int>("bmsDelayMs"); // the device's own time to fetch a BMS's data
    QTest::addColumn<bool>("fits");      // a BMS read fits the gap after a Refresh
    // A read of two passes (about 10 s) in each gap of 20 s: one BMS a poll.
    QTest::newRow("two passes, 2 BMS at 20 s") << "hv-kra" << 2 << 20 << 1 << 300 << true;
    // One pass (about 5 s): one BMS in each gap of 10 s, a round of three in three polls.
    QTest::newRow("one pass, 3 BMS at 10 s") << "hv-krc" << 3 << 10 << 6 << 300 << true;
    // The first read of each BMS takes longer than its battery type says: the status poll that comes
    // due meanwhile runs as soon as it ends, before the next BMS; from then on its own time counts.
    QTest::newRow("slower than its type says") << "hv-krc" << 3 << 10 << 6 << 5000 << false;
    // Two passes never fit a gap of 10 s: read once it waited a whole cycle (two polls).
    QTest::newRow("two passes at 10 s, forced") << "hv-kra" << 1 << 10 << 2 << 300 << false;
}

// Status polls keep their pace while the BMS information is read: each BMS is read in the gap
// between two status polls, and a status poll is late only behind a BMS read that overran its gap
// (counted as an overrun), starting the moment that read ends; every BMS is still read every cycle.
void TestSitePoller::statusPaceWhileBmsRead()
{
    QFETCH(QString, profile);
    QFETCH(int, bms);
    QFETCH(int, intervalS);
    QFETCH(int, bmsEvery);
    QFETCH(int, bmsDelayMs);
    QFETCH(bool, fits);
    DeviceConfig config = device(profile, bms);
    config.bmsDelayMs = bmsDelayMs;
    Fleet fleet;
    Site& site = fleet.add(siteConfig(QStringLiteral("garage"), intervalS, bmsEvery), config);
    SitePoller& poller = *site.poller;
    Timeline timeline(poller, fleet.clock);
    const Device& dev = site.gateway->device();
    poller.start();
    // The first round is read back to back (the site's first publication waits for it); the pace
    // holds from its end on.
    QVERIFY(fleet.clock.runUntil([&] { return poller.snapshot().bms.size() == dev.setup().bms; }, Minute));
    fleet.clock.advanceBy(intervalS * 1000); // the polls it put off
    const qint64 settledMs = fleet.clock.now();
    const int refreshesBefore = timeline.refreshes.size();
    const quint64 overrunsBefore = poller.counters().errors.value(QStringLiteral("overrun"));
    const quint64 errorsBefore = errorsOf(poller);
    const qint64 runMs = settledMs + 5 * Minute;
    fleet.clock.advanceTo(runMs);

    // Due on the pace of the first poll (the connection took a millisecond).
    const qint64 intervalMs = intervalS * 1000;
    const qint64 firstMs = timeline.refreshes.first();
    const int polls = int((runMs - firstMs) / intervalMs) - int((settledMs - firstMs) / intervalMs);
    QCOMPARE(timeline.refreshes.size() - refreshesBefore, polls);
    QCOMPARE(int(poller.counters().polls), timeline.refreshes.size());
    int late = 0;
    for (int i = refreshesBefore; i < timeline.refreshes.size(); ++i) {
        const qint64 at = timeline.refreshes.at(i);
        const qint64 lateMs = (at - firstMs) % intervalMs;
        if (lateMs == 0)
            continue;
        ++late;
        QVERIFY2(!fits, qPrintable(QStringLiteral("poll at %1 late by %2 ms").arg(at).arg(lateMs)));
        // The moment the BMS read ends, or the link's hold of the Refresh before it (one that ran
        // behind a BMS read) ends.
        const qint64 afterRefreshMs = at - timeline.refreshes.at(i - 1);
        QVERIFY2(timeline.bmsEndedAt(at) || (afterRefreshMs >= Link::Timing::RefreshGuardMs &&
                                             afterRefreshMs <= Link::Timing::RefreshGuardMs + 100),
                 qPrintable(QString::number(at)));
    }
    QCOMPARE(int(poller.counters().errors.value(QStringLiteral("overrun")) - overrunsBefore), late);
    QCOMPARE(int(errorsOf(poller) - errorsBefore), late);
    if (!fits)
        QVERIFY(late > 0);

    // Two BMS reads never run back to back across a due time: the status poll due between them ran
    // first.
    for (int i = 1; i < timeline.bmsReads.size(); ++i) {
        const qint64 endedAt = timeline.bmsReads.at(i - 1).first;
        if (endedAt < settledMs)
            continue;
        const qint64 nextEnded = timeline.bmsReads.at(i).first;
        const qint64 dueAfter = timeline.refreshes.first() +
                                ((endedAt - timeline.refreshes.first()) / intervalMs + 1) * intervalMs;
        if (nextEnded > dueAfter) {
            // A status poll was due in between: it ran before the next BMS read ended.
            const bool refreshBetween =
                std::any_of(timeline.refreshes.cbegin(), timeline.refreshes.cend(),
                            [&](qint64 at) { return at >= endedAt && at < nextEnded; });
            QVERIFY2(refreshBetween, qPrintable(QString::number(endedAt)));
        }
    }
    // Every BMS read whole, again and again: at most a cycle of the BMS count or bms_every polls
    // between two reads of one BMS, and a cycle each when they are forced.
    QCOMPARE(poller.snapshot().bms.size(), dev.setup().bms);
    const qint64 cycleMs =
        (fits ? qMax(bmsEvery, dev.setup().bms) : (bmsEvery + 1) * dev.setup().bms + bmsEvery) * intervalMs;
    for (int n = 1; n <= dev.setup().bms; ++n) {
        QList<qint64> reads;
        for (const auto& read : timeline.bmsReads)
            if (read.second == n && read.first >= settledMs)
                reads << read.first;
        QVERIFY2(reads.size() >= int((runMs - settledMs) / cycleMs) - 1, qPrintable(QString::number(n)));
        for (int i = 1; i < reads.size(); ++i)
            QVERIFY2(reads.at(i) - reads.at(i - 1) <= cycleMs,
                     qPrintable(QStringLiteral("BMS %1: %2 ms").arg(n).arg(reads.at(i) - reads.at(i - 1))));
        QCOMPARE(poller.snapshot().bms.value(n).block, dev.bmsBlock(n, false));
    }
}

// pollNow and readBmsNow: a Refresh at once, unless one runs; the BMS information after the poll
// under way.
void TestSitePoller::commands()
{
    Fleet fleet;
    Site& site = fleet.add(siteConfig(QStringLiteral("garage"), 60, 0), device(QStringLiteral("hv-krc")));
    SitePoller& poller = *site.poller;
    poller.start();
    fleet.clock.advanceBy(300); // the first poll's Refresh runs
    poller.pollNow();           // not queued
    poller.readBmsNow();        // after it
    fleet.clock.advanceBy(20000);
    QCOMPARE(int(poller.counters().polls), 1);
    QCOMPARE(site.bmsReads, 2);
    QCOMPARE(site.pollsFinished, 1); // the poll under way took the BMS information in
    poller.pollNow();
    fleet.clock.advanceBy(5000);
    QCOMPARE(int(poller.counters().polls), 2);
    QCOMPARE(site.bmsReads, 2);
    poller.readBmsNow();
    fleet.clock.advanceBy(20000);
    QCOMPARE(site.bmsReads, 4);
    QCOMPARE(int(poller.counters().polls), 2); // the BMS information alone, on the state read last
    QCOMPARE(site.pollsFinished, 3);
    QCOMPARE(errorsOf(poller), 0u);

    // A round whose BMS never fits a gap (10 s of reads, 7 s left of an interval of 10 s): asked, it
    // is read at once, and the status poll due meanwhile runs when it ends.
    Fleet slow;
    Site& barn = slow.add(siteConfig(QStringLiteral("barn"), 10, 6), device(QStringLiteral("hv-kra")));
    barn.poller->start();
    slow.clock.advanceTo(5000);
    QCOMPARE(barn.bmsReads, 0);
    QCOMPARE(barn.pollsFinished, 0); // the first poll ends with its BMS
    barn.poller->readBmsNow();
    slow.clock.advanceTo(Minute - 1);
    QCOMPARE(barn.bmsReads, 1); // its round read nothing before: no second one
    QCOMPARE(int(barn.poller->counters().polls), 6);
    QCOMPARE(barn.poller->counters().errors.value(QStringLiteral("overrun")), 1u);
    QCOMPARE(int(errorsOf(*barn.poller)), 1);
    QCOMPARE(barn.pollsFinished, 6);
    QVERIFY(barn.pollDurations.first() > 10000); // the first poll, until its BMS read ended
}

void TestSitePoller::hostileBesideClean_data()
{
    QTest::addColumn<GatewayFaults>("faults");
    QTest::addColumn<bool>("silent");
    QTest::newRow("drops and bad CRCs") << GatewayFaults().withSeed(7).drop(0.3).corrupt(0.2) << false;
    QTest::newRow("split, merged, stray")
        << GatewayFaults().withSeed(3).splitReplies().mergeReplies(300).stray(0.3) << false;
    QTest::newRow("silent BMU") << GatewayFaults() << true;
    QTest::newRow("closes after each reply") << GatewayFaults().closeAfter(1) << false;
}

// One hostile site among clean ones: the clean ones keep their exact pace and values; the hostile one
// is never polled faster than its interval and its poller keeps going.
void TestSitePoller::hostileBesideClean()
{
    QFETCH(GatewayFaults, faults);
    QFETCH(bool, silent);
    Fleet fleet;
    fleet.add(siteConfig(QStringLiteral("clean1"), 15, 3), device(QStringLiteral("hv-krc"), 2));
    Site& hostile =
        fleet.add(siteConfig(QStringLiteral("hostile"), 10, 1), device(QStringLiteral("hv-kra")), faults);
    fleet.add(siteConfig(QStringLiteral("clean2"), 20, 1), device(QStringLiteral("lv-pnb")));
    hostile.gateway->device().setSilent(silent);
    fleet.startAll();
    const qint64 runMs = 4 * Minute;
    fleet.clock.advanceTo(runMs);

    for (size_t i : {size_t(0), size_t(2)}) {
        Site& clean = *fleet.sites[i];
        const int interval = clean.poller->site().intervalS;
        const int polls = expectedPolls(runMs, interval);
        QCOMPARE(int(clean.poller->counters().polls), polls);
        QCOMPARE(clean.pollsOk, polls);
        QCOMPARE(errorsOf(*clean.poller), 0u);
        QCOMPARE(clean.bmsReads,
                 expectedBmsReads(polls, clean.poller->site().bmsEvery, clean.gateway->device().setup().bms));
        QCOMPARE(clean.linkChanges.size(), 1);
    }
    const SitePoller& poller = *hostile.poller;
    QVERIFY(int(poller.counters().polls) <= expectedPolls(runMs, 10));
    QVERIFY(errorsOf(poller) > 0);
    if (silent) {
        QVERIFY(!poller.linkUp());
        QCOMPARE(int(poller.counters().pollsOk), 0);
        QCOMPARE(poller.counters().errors.value(QStringLiteral("no_answer")), poller.counters().polls);
    }
    // Whatever it read whole is the device's.
    if (poller.snapshot().hasStatus())
        QCOMPARE(poller.snapshot().state.serial(),
                 QString::fromLatin1(hostile.gateway->device().setup().serial));
    for (auto it = poller.snapshot().bms.cbegin(); it != poller.snapshot().bms.cend(); ++it)
        QCOMPARE(it.value().block, hostile.gateway->device().bmsBlock(it.key(), false));

    // Stopped, it lets the gateway go and reports nothing more.
    const int changes = hostile.linkChanges.size();
    const int finished = hostile.pollsFinished;
    hostile.poller->stop();
    QVERIFY(!hostile.gateway->transport().isConnected());
    const int requests = hostile.gateway->requests().size();
    fleet.clock.advanceBy(10 * Minute);
    QCOMPARE(hostile.gateway->requests().size(), requests);
    QCOMPARE(hostile.linkChanges.size(), changes);
    QCOMPARE(hostile.pollsFinished, finished);
}

void TestSitePoller::pause_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("resumeAfterMinutes"); // pause(0) then; -1: the pause runs out
    QTest::newRow("runs out") << 5 << -1;
    QTest::newRow("resumed early") << 30 << 2;
    QTest::newRow("longest, clamped") << 100000 << -1;
}

// A pause releases the gateway, sends nothing, and ends by itself (or with pause(0)) with a fresh
// connection and poll.
void TestSitePoller::pause()
{
    QFETCH(int, minutes);
    QFETCH(int, resumeAfterMinutes);
    Fleet fleet;
    Site& site = fleet.add(siteConfig(QStringLiteral("garage"), 20, 2), device(QStringLiteral("hv-krc")));
    SitePoller& poller = *site.poller;
    QList<bool> pausedChanges;
    QObject::connect(&poller, &SitePoller::pausedChanged, [&](bool paused) { pausedChanges << paused; });
    poller.start();
    fleet.clock.advanceBy(21500); // in the middle of the second poll's exchanges
    QVERIFY(poller.linkUp());

    const qint64 pausedAt = fleet.clock.now();
    poller.pause(minutes);
    const int effective = qMin(minutes, SitePoller::MaxPauseMinutes);
    QVERIFY(poller.paused());
    QCOMPARE(pausedChanges, QList<bool>{true});
    QCOMPARE(poller.pausedUntilMs(), fleet.clock.wallMs() + effective * Minute);
    QVERIFY(!poller.linkUp());
    QVERIFY(!site.gateway->transport().isConnected());
    const int requests = site.gateway->requests().size();
    const quint64 sent = poller.counters().framesSent;

    // Nothing is sent while paused, whatever is asked.
    const qint64 pauseMs = resumeAfterMinutes < 0 ? effective * Minute : resumeAfterMinutes * Minute;
    fleet.clock.advanceBy(pauseMs / 2);
    poller.pollNow();
    poller.readBmsNow();
    fleet.clock.advanceTo(pausedAt + pauseMs - 1);
    QCOMPARE(site.gateway->requests().size(), requests);
    QCOMPARE(poller.counters().framesSent, sent);
    QVERIFY(poller.paused());
    QVERIFY(!site.gateway->transport().isConnected());

    if (resumeAfterMinutes >= 0) {
        fleet.clock.advanceBy(1);
        poller.pause(0);
    }
    QVERIFY(fleet.clock.runUntil([&] { return poller.linkUp(); }, 10000));
    QVERIFY(!poller.paused());
    QCOMPARE(poller.pausedUntilMs(), -1);
    QCOMPARE(pausedChanges, (QList<bool>{true, false}));
    QCOMPARE(int(poller.counters().connects), 2);
    QVERIFY(site.gateway->requests().size() > requests);
    // Pausing is not a fault of the link.
    QCOMPARE(errorsOf(poller), 0u);
}

// A hundred sites on one clock for two minutes: every one polled its twelve times, none late, the BMS
// information on the first and seventh (single-BMS systems: a poll with it takes 8 s of the 10).
void TestSitePoller::hundredSites()
{
    constexpr int Sites = 100;
    const QStringList profiles = {QStringLiteral("hv-krb"), QStringLiteral("hv-krc"),
                                  QStringLiteral("lv-pnb"), QStringLiteral("lv-pnc")};
    Fleet fleet;
    for (int i = 0; i < Sites; ++i)
        fleet.add(siteConfig(QStringLiteral("site%1").arg(i), 10, 6),
                  device(profiles.at(i % profiles.size()), 1, quint32(i + 1)));
    fleet.startAll();
    fleet.clock.advanceTo(2 * Minute);
    for (const auto& site : fleet.sites) {
        const QString id = site->poller->site().id;
        QVERIFY2(site->poller->counters().polls == 12u, qPrintable(id));
        QVERIFY2(site->pollsOk == 12, qPrintable(id));
        QVERIFY2(errorsOf(*site->poller) == 0u, qPrintable(id));
        QVERIFY2(site->bmsReads == 2 * site->gateway->device().setup().bms, qPrintable(id));
        QCOMPARE(site->poller->snapshot().state.serial(),
                 QString::fromLatin1(site->gateway->device().setup().serial));
    }
}

// One-time reads of a fleet, three at a time: never more connections open, results in the sites'
// order with every failure named, each read ended within its bounds.
void TestSitePoller::fleetReader()
{
    VirtualClock clock;
    struct Row
    {
        const char* id;
        const char* profile;
        enum
        {
            Clean,
            Unreachable,
            Silent,
            Closes,
            Lossy
        } kind;
    };
    const Row rows[] = {
        {"a", "hv-kra", Row::Clean},  {"b", "hv-krc", Row::Unreachable}, {"c", "lv-pnb", Row::Clean},
        {"d", "hv-krb", Row::Silent}, {"e", "lv-pna", Row::Closes},      {"f", "hv-krc", Row::Clean},
        {"g", "lv-pnc", Row::Lossy},  {"h", "hv-kra", Row::Clean},
    };
    std::vector<std::unique_ptr<SimulatedGateway>> gateways;
    QList<SiteConfig> sites;
    QMap<QString, SimulatedGateway*> byId;
    for (const Row& row : rows) {
        GatewayFaults faults;
        if (row.kind == Row::Closes)
            faults.closeAfter(1);
        if (row.kind == Row::Lossy)
            faults.withSeed(11).drop(0.5);
        gateways.push_back(
            std::make_unique<SimulatedGateway>(clock, device(QLatin1String(row.profile)), faults));
        if (row.kind == Row::Unreachable)
            gateways.back()->transport().setAccepting(false);
        if (row.kind == Row::Silent)
            gateways.back()->device().setSilent(true);
        sites << siteConfig(QLatin1String(row.id), 10, 1);
        byId.insert(sites.last().id, gateways.back().get());
    }

    SitePoller::OnceOptions options;
    options.bms = true;
    options.events = 30; // two blocks, cut to 30
    FleetReader reader(sites, 3, options);
    QMap<QString, qint64> startedAt;
    reader.setPollerFactory([&](const SiteConfig& site, QObject* parent) {
        startedAt.insert(site.id, clock.now());
        return new SitePoller(site, SitePoller::Mode::Once, byId.value(site.id)->transport(), clock, parent);
    });
    QList<int> order;
    QMap<QString, qint64> took;
    bool logsSeen = true;
    QObject::connect(&reader, &FleetReader::siteFinished, [&](int index, bool ok, SitePoller* poller) {
        order << index;
        took.insert(poller->site().id, clock.now() - startedAt.value(poller->site().id));
        // The link log of a read with events, there while the site's report is made.
        logsSeen = logsSeen && poller->linkLog() && (!ok || poller->linkLog()->counters().framesSent > 0);
        QCOMPARE(poller->finishedOk(), ok);
    });
    bool finished = false;
    QObject::connect(&reader, &FleetReader::finished, [&] { finished = true; });

    reader.start();
    int mostOpen = 0;
    // Bounded: every read ends within its guards, the whole fleet within a few minutes.
    for (int step = 0; step < 5000000 && !finished && clock.nextDue() >= 0 && clock.now() < 30 * Minute;
         ++step) {
        clock.runNext();
        int open = 0;
        for (const auto& gateway : gateways)
            open += gateway->transport().isConnected() ? 1 : 0;
        mostOpen = qMax(mostOpen, open);
    }
    QVERIFY(finished);
    QVERIFY(reader.done());
    QVERIFY2(mostOpen <= 3, qPrintable(QString::number(mostOpen)));
    QVERIFY(mostOpen >= 2); // they did run side by side
    QVERIFY(logsSeen);
    for (const auto& gateway : gateways)
        QVERIFY(!gateway->transport().isConnected());
    QCOMPARE(order.size(), int(std::size(rows)));

    const QList<FleetInventory::SiteResult>& results = reader.results();
    QCOMPARE(results.size(), int(std::size(rows)));
    for (int i = 0; i < results.size(); ++i) {
        const Row& row = rows[i];
        const FleetInventory::SiteResult& result = results.at(i);
        QCOMPARE(result.config.id, QLatin1String(row.id));
        // Connection 4 x 5 s, Refresh 30 s, each BMS 30 s, events 90 s: far less in practice.
        QVERIFY2(took.value(result.config.id) <= 3 * Minute, row.id);
        switch (row.kind) {
        case Row::Clean:
            QVERIFY2(result.reached && result.complete && result.error.isEmpty(), row.id);
            QCOMPARE(result.snapshot.state.serial(),
                     QString::fromLatin1(byId.value(row.id)->device().setup().serial));
            QCOMPARE(result.snapshot.bms.size(), byId.value(row.id)->device().setup().bms);
            QCOMPARE(reader.events(i).size(), 30);
            break;
        case Row::Unreachable:
            QVERIFY(!result.reached && !result.complete);
            QVERIFY2(result.error.startsWith(QStringLiteral("cannot connect to 127.0.0.1:8080")),
                     qPrintable(result.error));
            break;
        case Row::Silent:
            QVERIFY(!result.reached && !result.complete);
            QCOMPARE(result.error, QStringLiteral("no answer"));
            break;
        case Row::Closes:
            QVERIFY(!result.complete);
            QVERIFY2(!result.error.isEmpty(), row.id);
            break;
        case Row::Lossy:
            QVERIFY(result.complete || !result.error.isEmpty());
            break;
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(reader.findChildren<SitePoller*>().isEmpty());
}

QTEST_GUILESS_MAIN(TestSitePoller)
#include "tst_sitepoller.moc"
