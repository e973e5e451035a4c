// veyra-cli fleet end to end: the real program against several simulators at once (different serials
// and profiles, one that never answers, a port nobody listens on), with a sites file written here.
// Expected values come from each simulator's own registers (--dump-registers) and its --serial; how
// many gateways are open at a time is counted by a relay of this test between the program and the
// simulators, not by timing.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

#include "core/platform/workbook/workbook.h"
#include "core/status/systemstate.h"
#include "support/testenv.h"

namespace {

// Hang guards, not expected durations.
constexpr int ProcessWaitMs = 180000;

struct CliRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs veyra-cli while this test's event loop goes on (the relay lives on it).
CliRun runCli(const QStringList& args, const QString& workingDir)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), workingDir + QStringLiteral("/.share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), workingDir);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDir);
    QEventLoop loop;
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(ProcessWaitMs);
    process.start(QStringLiteral(VEYRA_CLI_PATH), args);
    loop.exec();
    CliRun run;
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A port nothing listens on: taken and given back.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// One simulated site: its options and what its registers say.
struct SimSite
{
    QString id;
    QStringList options;
    std::unique_ptr<Simulator> sim;
    SystemState state;
    quint16 port = 0;
};

// A serial of the profile's family (its first characters name the family) that no other site has.
QString serialFor(const QString& profile, int index)
{
    const QJsonObject registers =
        QJsonDocument::fromJson(Simulator::dump({QStringLiteral("--profile"), profile})).object();
    const QString standard = QString::fromLatin1(mainInformationFrom(registers).mid(3, 19)).trimmed();
    return standard.left(13) + QStringLiteral("%1").arg(index, 6, 10, QLatin1Char('0'));
}

bool startSite(SimSite& site, const QString& id, const QString& profile, int index,
               const QStringList& extra = {})
{
    site.id = id;
    site.options =
        QStringList{QStringLiteral("--profile"), profile, QStringLiteral("--serial"),
                    serialFor(profile, index), QStringLiteral("--freeze"),
                    // The BMU fetches a BMS at once: the fleet's reads, not its pacing, are tested.
                    QStringLiteral("--bms-delay"), QStringLiteral("0")} +
        extra;
    site.state = SystemState::fromMainInformation(
        mainInformationFrom(QJsonDocument::fromJson(Simulator::dump(site.options)).object()));
    site.sim = std::make_unique<Simulator>();
    if (!site.sim->start(site.options))
        return false;
    site.port = site.sim->port();
    return site.state.valid;
}

QString serialOption(const SimSite& site)
{
    return site.options.at(site.options.indexOf(QStringLiteral("--serial")) + 1);
}

// [site/ID] sections for (id, port) pairs.
QByteArray sitesFile(const QList<QPair<QString, quint16>>& sites)
{
    QByteArray text("# written by tst_fleet_e2e\n");
    for (const auto& site : sites)
        text +=
            QStringLiteral("[site/%1]\nhost=127.0.0.1\nport=%2\n").arg(site.first).arg(site.second).toUtf8();
    return text;
}

QJsonArray inventoryRows(const CliRun& run)
{
    return QJsonDocument::fromJson(run.out).object().value(QStringLiteral("inventory")).toArray();
}

QJsonObject rowOf(const QJsonArray& rows, const QString& site, const QString& slot)
{
    for (const QJsonValue& row : rows) {
        const QJsonObject object = row.toObject();
        if (object.value(QStringLiteral("site")).toString() == site &&
            object.value(QStringLiteral("slot")).toString() == slot)
            return object;
    }
    return {};
}

// Relays each connection to its simulator and counts the connections open at the same time. It holds
// the first ones until `hold` are open together, so that reaching the bound does not depend on timing.
class CountingRelay : public QObject
{
public:
    CountingRelay(quint16 target, int hold, int* open, int* most, QObject* parent = nullptr)
        : QObject(parent), m_target(target), m_hold(hold), m_open(open), m_most(most)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                accept(client);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

    // Every relay of a test shares the counters; the held connections of all are let go together.
    static QList<CountingRelay*>& all()
    {
        static QList<CountingRelay*> relays;
        return relays;
    }

private:
    // The clients whose connection is open, of every relay.
    static QList<QPointer<QTcpSocket>>& openClients()
    {
        static QList<QPointer<QTcpSocket>> clients;
        return clients;
    }

    void accept(QTcpSocket* client)
    {
        ++m_connections;
        // The program closes a gateway before it opens the next, but the close of one connection and
        // the opening of another reach this event loop in either order: a close already on its way is
        // taken in first, so that the count is the program's and not the order of the notifications.
        for (const QPointer<QTcpSocket>& open : QList<QPointer<QTcpSocket>>(openClients())) {
            if (open && open->state() == QAbstractSocket::ConnectedState)
                open->waitForReadyRead(0);
        }
        openClients().append(client);
        *m_most = std::max(*m_most, ++*m_open);
        auto* upstream = new QTcpSocket(client);
        QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(client->readAll());
        });
        QObject::connect(upstream, &QTcpSocket::connected, client,
                         [client, upstream] { upstream->write(client->readAll()); });
        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                         [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, this, [this, client] {
            --*m_open;
            openClients().removeAll(client);
            client->deleteLater();
        });
        m_pending.append(upstream);
        if (*m_open >= m_hold)
            for (CountingRelay* relay : all())
                relay->release();
        else if (m_released)
            release();
    }
    void release()
    {
        m_released = true;
        for (const QPointer<QTcpSocket>& upstream : std::as_const(m_pending)) {
            if (upstream)
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
        }
        m_pending.clear();
    }

    QTcpServer m_server;
    quint16 m_target;
    int m_hold;
    int* m_open;
    int* m_most;
    int m_connections = 0;
    bool m_released = false;
    QList<QPointer<QTcpSocket>> m_pending;
};

} // namespace

class TestFleetE2e : public QObject
{
    Q_OBJECT

private slots:
    void inventoryIsEachSimulatorsOwn();
    void failingSitesAndExitCodes_data();
    void failingSitesAndExitCodes();
    void jobsBoundTheOpenGateways();
    void reportPerReachableSite();
    void pauseWithoutDaemon();
};

// Three systems of different families and serials, read side by side: each row says what that
// simulator's registers say, in JSON, as CSV and for the sites chosen with --site.
void TestFleetE2e::inventoryIsEachSimulatorsOwn()
{
    SimSite sites[3];
    QVERIFY(startSite(sites[0], "garage", "hv-kra", 1, {"--bms", "2"}));
    QVERIFY(startSite(sites[1], "barn", "lv-pnb", 2, {"--bms", "3"}));
    QVERIFY(startSite(sites[2], "shed_2", "hv-krc", 3));
    QTemporaryDir dir;
    const QString file = dir.filePath("sites.ini");
    QVERIFY(writeFile(
        file, sitesFile({{"garage", sites[0].port}, {"barn", sites[1].port}, {"shed_2", sites[2].port}})));

    const CliRun json = runCli({"--json", "fleet", "inventory", "--sites", file}, dir.path());
    QVERIFY2(json.exitCode == 0, json.err.constData());
    const QJsonArray rows = inventoryRows(json);
    int bmsRows = 0;
    for (const SimSite& site : sites) {
        const QJsonObject bmu = rowOf(rows, site.id, "bmu");
        QVERIFY2(!bmu.isEmpty(), qPrintable(site.id));
        QCOMPARE(bmu.value("serial").toString(), serialOption(site));
        QCOMPARE(bmu.value("serial").toString(), site.state.serial());
        QCOMPARE(bmu.value("firmware").toString(), site.state.fields.bmuVersion);
        QCOMPARE(bmu.value("section").toString(), site.state.bmuRunningSection);
        QCOMPARE(bmu.value("battery_type").toString(), site.state.batteryTypeName());
        QCOMPARE(bmu.value("modules").toInt(), site.state.moduleCount);
        QCOMPARE(bmu.value("reachable").toBool(), true);
        for (int n = 1; n <= site.state.bmsCount; ++n)
            QVERIFY2(!rowOf(rows, site.id, QStringLiteral("bms%1").arg(n)).isEmpty(), qPrintable(site.id));
        bmsRows += site.state.bmsCount;
    }
    QCOMPARE(rows.size(), 3 + bmsRows);

    // The same rows as CSV, read back by the window's own reader.
    const CliRun csv = runCli({"fleet", "inventory", "--csv", "--sites", file}, dir.path());
    QVERIFY2(csv.exitCode == 0, csv.err.constData());
    QVERIFY(writeFile(dir.filePath("inventory.csv"), csv.out));
    const WorkbookReadResult table = readWorkbook(dir.filePath("inventory.csv"));
    QVERIFY2(table.error.isEmpty(), qPrintable(table.error));
    QCOMPARE(table.rows.size(), 1 + rows.size());
    const QStringList headers = table.rows.first();
    QCOMPARE(headers.first(), QStringLiteral("site"));
    const int serialColumn = headers.indexOf("serial");
    const int slotColumn = headers.indexOf("slot");
    QVERIFY(serialColumn > 0 && slotColumn > 0);
    for (int i = 1; i < table.rows.size(); ++i) {
        const QStringList& row = table.rows.at(i);
        QCOMPARE(row.at(serialColumn),
                 rowOf(rows, row.first(), row.at(slotColumn)).value("serial").toString());
    }

    // --site: only those, in the file's order.
    const CliRun chosen =
        runCli({"--json", "fleet", "inventory", "--sites", file, "--site", "shed_2", "--site", "garage"},
               dir.path());
    QVERIFY2(chosen.exitCode == 0, chosen.err.constData());
    QStringList seen;
    for (const QJsonValue& row : inventoryRows(chosen))
        if (!seen.contains(row.toObject().value("site").toString()))
            seen << row.toObject().value("site").toString();
    QCOMPARE(seen, QStringList({"garage", "shed_2"}));
}

// A site that fails is in the output and never stops the others; the exit says how many answered.
void TestFleetE2e::failingSitesAndExitCodes_data()
{
    QTest::addColumn<bool>("withGood");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("inventory, one good") << true << "inventory" << 4;
    QTest::newRow("status, one good") << true << "status" << 4;
    QTest::newRow("inventory, none good") << false << "inventory" << 3;
    QTest::newRow("status, none good") << false << "status" << 3;
}

void TestFleetE2e::failingSitesAndExitCodes()
{
    QFETCH(bool, withGood);
    QFETCH(QString, command);
    QFETCH(int, exitCode);

    SimSite good;
    SimSite silent;
    QVERIFY(startSite(good, "garage", "hv-kra", 1));
    // It takes the connection and never answers.
    QVERIFY(startSite(silent, "silent", "lv-pna", 2, {"--drop", "1"}));
    QList<QPair<QString, quint16>> list{{"closed", closedPort()}, {"silent", silent.port}};
    if (withGood)
        list.insert(1, {"garage", good.port});
    QTemporaryDir dir;
    const QString file = dir.filePath("sites.ini");
    QVERIFY(writeFile(file, sitesFile(list)));

    const CliRun run = runCli({"--json", "fleet", command, "--sites", file}, dir.path());
    QCOMPARE(run.exitCode, exitCode);
    const QJsonArray rows = QJsonDocument::fromJson(run.out).object().value(command).toArray();
    QStringList reachable;
    QStringList sites;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        if (!sites.contains(row.value("site").toString()))
            sites << row.value("site").toString();
        if (row.value("reachable").toBool() && !reachable.contains(row.value("site").toString()))
            reachable << row.value("site").toString();
        if (!row.value("reachable").toBool())
            QVERIFY2(!row.value("error").toString().isEmpty(), qPrintable(row.value("site").toString()));
    }
    QStringList expected;
    for (const auto& site : list)
        expected << site.first;
    QCOMPARE(sites, expected);
    QCOMPARE(reachable, withGood ? QStringList{"garage"} : QStringList());
    for (const char* failed : {"veyra-cli: closed: ", "veyra-cli: silent: "})
        QVERIFY2(run.err.contains(failed), run.err.constData());
    QVERIFY(!run.err.contains("veyra-cli: garage:"));
}

// Four sites and --jobs 2: never more than two gateways open at once, and two at once do happen.
void TestFleetE2e::jobsBoundTheOpenGateways()
{
    SimSite sites[4];
    const char* profiles[] = {"hv-kra", "hv-krb", "lv-pna", "lv-pnc"};
    int open = 0;
    int most = 0;
    QList<QPair<QString, quint16>> list;
    std::vector<std::unique_ptr<CountingRelay>> relays;
    for (int i = 0; i < 4; ++i) {
        QVERIFY(startSite(sites[i], QStringLiteral("site%1").arg(i), profiles[i], i + 1));
        relays.push_back(std::make_unique<CountingRelay>(sites[i].port, 2, &open, &most));
        CountingRelay::all().append(relays.back().get());
        list.append({sites[i].id, relays.back()->port()});
    }
    QTemporaryDir dir;
    const QString file = dir.filePath("sites.ini");
    QVERIFY(writeFile(file, sitesFile(list)));

    const CliRun run = runCli({"--json", "fleet", "status", "--jobs", "2", "--sites", file}, dir.path());
    CountingRelay::all().clear();
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(most, 2);
    for (const auto& relay : relays)
        QCOMPARE(relay->connections(), 1);
}

// One PDF per site that answered, named by the site and the day, with that system's serial inside;
// the site that did not answer gets a line on stderr and no file.
void TestFleetE2e::reportPerReachableSite()
{
    SimSite sites[2];
    QVERIFY(startSite(sites[0], "garage", "hv-kra", 7));
    QVERIFY(startSite(sites[1], "barn", "lv-pnb", 8, {"--bms", "2"}));
    QTemporaryDir dir;
    const QString file = dir.filePath("sites.ini");
    QVERIFY(writeFile(
        file, sitesFile({{"garage", sites[0].port}, {"closed", closedPort()}, {"barn", sites[1].port}})));
    const QString out = dir.filePath("reports");
    QVERIFY(QDir().mkpath(out));

    const QString day = QDate::currentDate().toString("yyyy-MM-dd");
    const CliRun run =
        runCli({"fleet", "report", "--sites", file, "--out", out, "--events", "5"}, dir.path());
    // A report made just past midnight may carry the next day.
    const QString dayAfter = QDate::currentDate().toString("yyyy-MM-dd");
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.err.contains("veyra-cli: closed: no report: "), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    const QStringList pdfs = QDir(out).entryList({"*.pdf"}, QDir::Files, QDir::Name);
    QCOMPARE(pdfs.size(), 2);
    for (const SimSite& site : sites) {
        QString name = site.id + "-" + day + ".pdf";
        if (!pdfs.contains(name))
            name = site.id + "-" + dayAfter + ".pdf";
        QVERIFY2(pdfs.contains(name), qPrintable(pdfs.join(' ')));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QDir(out).filePath(name), "-"});
        QVERIFY(text.waitForFinished(60000));
        QVERIFY2(text.readAllStandardOutput().contains(serialOption(site).toLatin1()), qPrintable(site.id));
    }
}

// No serve runs: fleet pause says where it looked, exit 3.
void TestFleetE2e::pauseWithoutDaemon()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("sites.ini");
    QVERIFY(writeFile(file, sitesFile({{"garage", closedPort()}})));
    const QString socket = dir.filePath("control.sock");
    const CliRun run = runCli(
        {"fleet", "pause", "garage", "--minutes", "30", "--sites", file, "--control", socket}, dir.path());
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.startsWith(QStringLiteral("veyra-cli: no serve answers on %1").arg(socket).toUtf8()),
             run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

QTEST_GUILESS_MAIN(TestFleetE2e)
#include "tst_fleet_e2e.moc"
