// The daemon's adapters on real sockets: the metrics endpoint (cpp-httplib) read with
// QNetworkAccessManager, the control socket with QLocalSocket and ControlSocket::request, and the
// service manager's notifications read from a datagram socket the test binds as NOTIFY_SOCKET.

#include <QJsonArray>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cli/serve/controlsocket.h"
#include "cli/serve/metricsserver.h"
#include "cli/serve/systemdnotify.h"
#include "core/fleet/sitesfile.h"

namespace {

struct HttpAnswer
{
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

HttpAnswer httpGet(quint16 port, const QString& path, const QByteArray& verb = "GET")
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    QNetworkReply* reply =
        verb == "GET" ? manager.get(request) : manager.sendCustomRequest(request, verb, QByteArray("x"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(5000);
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    answer.body = reply->readAll();
    delete reply;
    return answer;
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A control server on an event loop of its own, so that the blocking client can be tested against it.
class ServerThread : public QThread
{
public:
    ServerThread(const QString& path) : m_path(path) {}
    ~ServerThread() override
    {
        quit();
        wait(5000);
    }
    void run() override
    {
        ControlServer server([this](const QJsonObject& request) {
            ++m_requests;
            return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("echo"), request}};
        });
        m_listening = server.listen(m_path, nullptr);
        m_ready.release();
        if (m_listening)
            exec();
    }
    bool startAndWait()
    {
        start();
        return m_ready.tryAcquire(1, 5000) && m_listening;
    }
    std::atomic<int> m_requests{0};

private:
    QString m_path;
    QSemaphore m_ready;
    bool m_listening = false;
};

// One request line written on a raw connection; what came back before the server closed it.
QByteArray rawExchange(const QString& path, const QByteArray& bytes)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000))
        return "not connected";
    socket.write(bytes);
    socket.waitForBytesWritten(2000);
    QByteArray received;
    for (int i = 0; i < 50 && socket.state() == QLocalSocket::ConnectedState; ++i) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    return received + socket.readAll();
}

} // namespace

class TestServeAdapters : public QObject
{
    Q_OBJECT

private slots:
    void metricsEndpoint_data();
    void metricsEndpoint();
    void metricsPortTaken();
    void controlRequests_data();
    void controlRequests();
    void controlSocketFile();
    void controlClientWithoutDaemon();
    void controlPathRule();
    void systemdNotifications();

private:
    QTemporaryDir m_dir;
};

void TestServeAdapters::metricsEndpoint_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("bodyPart");
    QTest::newRow("metrics") << QByteArray("GET") << "/metrics" << 200
                             << QByteArray("text/plain; version=0.0.4; charset=utf-8")
                             << QByteArray("veyra_up{site=\"garage\"} 1\n");
    QTest::newRow("index links to it")
        << QByteArray("GET") << "/" << 200 << QByteArray("text/html; charset=utf-8")
        << QByteArray("href=\"/metrics\"");
    QTest::newRow("other path") << QByteArray("GET") << "/metrics/x" << 404 << QByteArray() << QByteArray();
    QTest::newRow("other method") << QByteArray("POST") << "/metrics" << 404 << QByteArray() << QByteArray();
}

void TestServeAdapters::metricsEndpoint()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, bodyPart);
    MetricsServer server;
    QString error;
    QVERIFY2(server.start(QStringLiteral("127.0.0.1"), 0, &error), qPrintable(error));
    QVERIFY(server.port() > 0);
    server.setText("# HELP veyra_up x\n");
    server.setText("veyra_up{site=\"garage\"} 1\n"); // the last text set is served
    const HttpAnswer answer = httpGet(server.port(), path, verb);
    QCOMPARE(answer.status, status);
    if (!contentType.isEmpty())
        QCOMPARE(answer.contentType, contentType);
    QVERIFY2(answer.body.contains(bodyPart), answer.body.constData());
    if (path == QLatin1String("/metrics") && status == 200)
        QCOMPARE(answer.body, bodyPart);
    server.stop();
    QVERIFY(!server.isRunning());
}

void TestServeAdapters::metricsPortTaken()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, freePort()));
    MetricsServer server;
    QString error;
    QVERIFY(!server.start(QStringLiteral("127.0.0.1"), other.serverPort(), &error));
    QVERIFY(!server.isRunning());
    QVERIFY2(error.contains(QStringLiteral("127.0.0.1:%1").arg(other.serverPort())), qPrintable(error));

    // Once free (and after a clean stop), the port is taken again.
    const quint16 port = other.serverPort();
    other.close();
    QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port, &error), qPrintable(error));
    QCOMPARE(httpGet(port, QStringLiteral("/metrics")).status, 200);
    server.stop();
    QVERIFY2(server.start(QStringLiteral("127.0.0.1"), port, &error), qPrintable(error));
}

void TestServeAdapters::controlRequests_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer"); // empty: the connection is closed unanswered
    QTest::addColumn<int>("handled");
    QTest::newRow("pause")
        << QByteArray("{\"command\":\"pause\",\"site\":\"garage\",\"minutes\":30}\n")
        << QByteArray("{\"echo\":{\"command\":\"pause\",\"minutes\":30,\"site\":\"garage\"},\"ok\":true}\n")
        << 1;
    QTest::newRow("sites") << QByteArray("{\"command\":\"sites\"}\n")
                           << QByteArray("{\"echo\":{\"command\":\"sites\"},\"ok\":true}\n") << 1;
    QTest::newRow("garbage") << QByteArray("pause garage\n")
                             << QByteArray("{\"error\":\"the request is not a JSON object\",\"ok\":false}\n")
                             << 0;
    QTest::newRow("array") << QByteArray("[1]\n")
                           << QByteArray("{\"error\":\"the request is not a JSON object\",\"ok\":false}\n")
                           << 0;
    QTest::newRow("line at the bound")
        << QByteArray("{\"command\":\"sites\",\"x\":\"" +
                      QByteArray(ControlServer::MaxRequestBytes - 29, 'a') + "\"}\n")
        << QByteArray("\"ok\":true") << 1;
    QTest::newRow("line over 4 KiB") << QByteArray("{\"command\":\"sites\",\"x\":\"" + QByteArray(5000, 'a') +
                                                   "\"}\n")
                                     << QByteArray() << 0;
    QTest::newRow("endless line") << QByteArray(64 * 1024, 'a') << QByteArray() << 0;
}

void TestServeAdapters::controlRequests()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    QFETCH(int, handled);
    const QString path = m_dir.filePath(QStringLiteral("requests.sock"));
    int requests = 0;
    ControlServer server([&](const QJsonObject& request) {
        ++requests;
        return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("echo"), request}};
    });
    QString error;
    QVERIFY2(server.listen(path, &error), qPrintable(error));

    // The client runs in a thread of its own so that the server's event loop turns here.
    QByteArray received;
    QThread* client = QThread::create([&] { received = rawExchange(path, sent); });
    client->start();
    QTRY_VERIFY_WITH_TIMEOUT(client->isFinished(), 10000);
    delete client;
    if (answer.startsWith('{'))
        QCOMPARE(received, answer);
    else if (answer.isEmpty())
        QCOMPARE(received, QByteArray());
    else
        QVERIFY2(received.contains(answer), received.constData());
    QCOMPARE(requests, handled);
}

void TestServeAdapters::controlSocketFile()
{
    const QString path = m_dir.filePath(QStringLiteral("control"));
    // A socket left by a daemon that was killed (bound, never closed cleanly) is replaced.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(path));
    }
    ServerThread live(path);
    QVERIFY(live.startAndWait());
    // Only its own user may talk to it.
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);

    // A live one is not replaced.
    ControlServer second([](const QJsonObject&) { return QJsonObject(); });
    QString error;
    QVERIFY(!second.listen(path, &error));
    QVERIFY2(error.contains(path), qPrintable(error));

    // The client side: one request, one answer.
    QJsonObject answer;
    QVERIFY2(
        ControlSocket::request(path, {{QStringLiteral("command"), QStringLiteral("sites")}}, &answer, &error),
        qPrintable(error));
    QCOMPARE(answer.value(QStringLiteral("ok")).toBool(), true);
    QCOMPARE(answer.value(QStringLiteral("echo")).toObject().value(QStringLiteral("command")).toString(),
             QStringLiteral("sites"));
    QCOMPARE(live.m_requests.load(), 1);
    live.quit();
    QVERIFY(live.wait(5000));
}

void TestServeAdapters::controlClientWithoutDaemon()
{
    const QString path = m_dir.filePath(QStringLiteral("nobody.sock"));
    QJsonObject answer;
    QString error;
    QVERIFY(!ControlSocket::request(path, {{QStringLiteral("command"), QStringLiteral("sites")}}, &answer,
                                    &error, 1000));
    QVERIFY2(error.startsWith(QStringLiteral("no daemon answers at ") + path), qPrintable(error));
    QVERIFY(answer.isEmpty());
}

void TestServeAdapters::controlPathRule()
{
    SitesFile sites;
    const QByteArray runtime = qgetenv("RUNTIME_DIRECTORY");
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    qputenv("RUNTIME_DIRECTORY", "/run/veyra:/run/other");
    qputenv("XDG_RUNTIME_DIR", "/run/user/1000");
    QCOMPARE(ControlSocket::path(QStringLiteral("/tmp/opt.sock"), sites), QStringLiteral("/tmp/opt.sock"));
    sites.controlSocket = QStringLiteral("/srv/file.sock");
    QCOMPARE(ControlSocket::path(QString(), sites), QStringLiteral("/srv/file.sock"));
    sites.controlSocket.clear();
    QCOMPARE(ControlSocket::path(QString(), sites), QStringLiteral("/run/veyra/control"));
    qunsetenv("RUNTIME_DIRECTORY");
    QCOMPARE(ControlSocket::path(QString(), sites), QStringLiteral("/run/user/1000/veyra-serve.sock"));
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(ControlSocket::path(QString(), sites),
             QStringLiteral("/tmp/veyra-serve-%1.sock").arg(::getuid()));
    if (!runtime.isNull())
        qputenv("RUNTIME_DIRECTORY", runtime);
    if (!xdg.isNull())
        qputenv("XDG_RUNTIME_DIR", xdg);
}

void TestServeAdapters::systemdNotifications()
{
    {
        // Without a service manager nothing is sent and nothing fails.
        qunsetenv("NOTIFY_SOCKET");
        SystemdNotify quiet;
        QVERIFY(!quiet.isActive());
        quiet.ready();
        quiet.stopping();
    }
    const QString path = m_dir.filePath(QStringLiteral("notify"));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    qputenv("NOTIFY_SOCKET", QFile::encodeName(path));
    qputenv("WATCHDOG_USEC", "200000");
    qputenv("WATCHDOG_PID", QByteArray::number(qint64(::getpid())));

    auto receive = [fd] {
        QStringList datagrams;
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            datagrams << QString::fromUtf8(buffer, int(n));
        return datagrams;
    };
    SystemdNotify notify;
    QVERIFY(notify.isActive());
    QCOMPARE(notify.watchdogIntervalMs(), 200);
    QCOMPARE(receive(), QStringList());
    notify.ready();
    notify.setStatus(QStringLiteral("2 sites, 1 online, broker connected"));
    notify.setStatus(QStringLiteral("2 sites, 1 online, broker connected")); // unchanged: not sent again
    QCOMPARE(receive(), (QStringList{"READY=1", "WATCHDOG=1", "STATUS=2 sites, 1 online, broker connected"}));

    // Keepalives at half the interval, while the event loop turns.
    QStringList later;
    QTRY_VERIFY_WITH_TIMEOUT((later += receive()).count(QStringLiteral("WATCHDOG=1")) >= 2, 2000);
    notify.stopping();
    QCOMPARE(receive().last(), QStringLiteral("STOPPING=1"));
    QTest::qWait(250);
    QCOMPARE(receive(), QStringList()); // no keepalive after STOPPING=1
    ::close(fd);
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
}

QTEST_GUILESS_MAIN(TestServeAdapters)
#include "tst_serveadapters.moc"
