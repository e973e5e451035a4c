#pragma once

// A real MQTT broker for a test: Debian's mosquitto on 127.0.0.1 at a free port, its configuration,
// password file and throw-away certificates in a folder of its own; mosquitto_sub and mosquitto_pub
// run once as independent clients; and an independent subscriber, mosquitto_sub kept running, that
// collects what the broker delivers with each message's retained flag. Every wait is bounded.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace MqttTest {

// A loopback port nobody listens on now (the kernel's pick; free until someone else takes it).
inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Runs a helper program to its end; false with what it said when it fails.
inline bool runTool(const QString& program, const QStringList& args, const QString& workDir, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                 QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

// The broker's program: Debian installs it in /usr/sbin, which a user's PATH may lack.
inline QString mosquittoProgram()
{
    const QString installed = QStringLiteral("/usr/sbin/mosquitto");
    return QFile::exists(installed) ? installed : QStringLiteral("mosquitto");
}

} // namespace MqttTest

class MosquittoBroker
{
public:
    MosquittoBroker() = default;
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;
    // A failed test gets the broker's log with its message.
    ~MosquittoBroker()
    {
        stop();
        if (QTest::currentTestFailed())
            qWarning("mosquitto's log:\n%s", m_log.right(3000).constData());
    }

    // Before start(): clients must log in as `user` with `password` (no anonymous clients).
    bool requirePassword(const QString& user, const QString& password)
    {
        const QString file = m_dir.filePath(QStringLiteral("passwords"));
        QFile(file).open(QIODevice::WriteOnly);
        if (!MqttTest::runTool(QStringLiteral("mosquitto_passwd"),
                               {QStringLiteral("-b"), file, user, password}, m_dir.path(), &m_error))
            return false;
        m_passwordFile = file;
        return true;
    }

    // Before start() (or a restart()): lines of configuration written right after the plain listener's
    // own line, so that they apply to it (TLS files of the test's own) or to the whole broker.
    void setExtraConfig(const QString& lines) { m_extra = lines; }

    // Before start(): a second listener speaks TLS with a certificate for 127.0.0.1 from a CA made
    // here and thrown away with the broker (caFile() for the clients).
    bool enableTls()
    {
        const QString subj = QStringLiteral("/CN=Veyra test CA");
        const QString ext = m_dir.filePath(QStringLiteral("server.ext"));
        QFile extFile(ext);
        if (!extFile.open(QIODevice::WriteOnly))
            return false;
        extFile.write("subjectAltName=IP:127.0.0.1\n");
        extFile.close();
        const QString openssl = QStringLiteral("openssl");
        const QStringList steps[] = {
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), subj, QStringLiteral("-keyout"),
             QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.crt")},
            {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
             QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
             QStringLiteral("server.csr")},
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
             QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext,
             QStringLiteral("-out"), QStringLiteral("server.crt")},
        };
        for (const QStringList& step : steps) {
            if (!MqttTest::runTool(openssl, step, m_dir.path(), &m_error))
                return false;
        }
        m_tls = true;
        return true;
    }

    // Starts the broker (on the ports of the first start when it ran before) and waits until it
    // accepts connections. False with the reason in errorString().
    bool start()
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return false;
        }
        if (m_port == 0)
            m_port = MqttTest::freePort();
        if (m_tls && m_tlsPort == 0)
            m_tlsPort = MqttTest::freePort();
        if (!writeConfig())
            return false;
        m_process.setProgram(MqttTest::mosquittoProgram());
        m_process.setArguments({QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("mosquitto does not start: ") + m_process.errorString();
            return false;
        }
        // A port just left by the previous run is taken again at once (the broker binds with
        // SO_REUSEADDR); up to 10 s for a loaded machine.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            if (m_process.state() != QProcess::Running) {
                m_error = QStringLiteral("mosquitto ended: ") + QString::fromLocal8Bit(m_process.readAll());
                return false;
            }
            if (accepts(m_port) && (!m_tls || accepts(m_tlsPort)))
                return true;
            m_process.waitForFinished(50);
        }
        m_error = QStringLiteral("mosquitto does not accept on port %1").arg(m_port);
        return false;
    }

    // Ends the broker (SIGTERM, then SIGKILL): every client loses its connection, every retained
    // message is gone (no persistence).
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        thaw();
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        m_log += m_process.readAll();
    }

    bool restart()
    {
        stop();
        return start();
    }

    // SIGSTOP: the broker keeps its connections but reads and answers nothing until thaw() (SIGCONT).
    void freeze()
    {
        if (m_process.state() == QProcess::Running)
            ::kill(pid_t(m_process.processId()), SIGSTOP);
        m_frozen = true;
    }
    void thaw()
    {
        if (m_frozen && m_process.state() == QProcess::Running)
            ::kill(pid_t(m_process.processId()), SIGCONT);
        m_frozen = false;
    }

    // mosquitto_sub run once: the first `count` messages of `topic` as "RETAINED TOPIC PAYLOAD" lines,
    // or what came within `waitMs` (whole seconds). `extra`: its login or TLS options.
    QStringList subscribeOnce(const QString& topic, int count = 1, const QStringList& extra = {},
                              int waitMs = 5000) const
    {
        QProcess sub;
        sub.start(QStringLiteral("mosquitto_sub"),
                  clientArgs(topic, extra) + QStringList{QStringLiteral("-C"), QString::number(count),
                                                         QStringLiteral("-W"),
                                                         QString::number(std::max(1, waitMs / 1000)),
                                                         QStringLiteral("-F"), QStringLiteral("%r %t %p")});
        if (!sub.waitForFinished(waitMs + 3000))
            sub.kill();
        return QString::fromUtf8(sub.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // mosquitto_pub run once (not retained); true when it delivered the message.
    bool publishOnce(const QString& topic, const QString& payload, const QStringList& extra = {}) const
    {
        QProcess pub;
        pub.start(QStringLiteral("mosquitto_pub"),
                  clientArgs(topic, extra) + QStringList{QStringLiteral("-m"), payload});
        if (!pub.waitForFinished(5000)) {
            pub.kill();
            pub.waitForFinished(2000);
            return false;
        }
        return pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
    }

    quint16 port() const { return m_port; }
    quint16 tlsPort() const { return m_tlsPort; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    QString folder() const { return m_dir.path(); }
    QString errorString() const { return m_error; }
    // What the broker logged so far (for a failure's message).
    QByteArray log()
    {
        m_log += m_process.readAll();
        return m_log;
    }

private:
    QStringList clientArgs(const QString& topic, const QStringList& extra) const
    {
        return QStringList{QStringLiteral("-h"),    QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(m_port), QStringLiteral("-t"),        topic} +
               extra;
    }

    static bool accepts(quint16 port)
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        const bool ok = probe.waitForConnected(200);
        probe.abort();
        return ok;
    }

    bool writeConfig()
    {
        QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = file.errorString();
            return false;
        }
        QByteArray text;
        // Run as root, mosquitto would change to its own user, who cannot read this folder.
        if (const passwd* self = ::getpwuid(::getuid()))
            text += "user " + QByteArray(self->pw_name) + '\n';
        text += "persistence false\nlog_dest stderr\n";
        text += "listener " + QByteArray::number(m_port) + " 127.0.0.1\n";
        if (!m_extra.isEmpty())
            text += m_extra.toLocal8Bit() + '\n';
        if (m_tls) {
            text += "listener " + QByteArray::number(m_tlsPort) + " 127.0.0.1\n";
            text += "cafile " + caFile().toLocal8Bit() + '\n';
            text += "certfile " + m_dir.filePath(QStringLiteral("server.crt")).toLocal8Bit() + '\n';
            text += "keyfile " + m_dir.filePath(QStringLiteral("server.key")).toLocal8Bit() + '\n';
        }
        if (m_passwordFile.isEmpty()) {
            text += "allow_anonymous true\n";
        } else {
            text += "allow_anonymous false\n";
            text += "password_file " + m_passwordFile.toLocal8Bit() + '\n';
        }
        return file.write(text) == text.size();
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    bool m_tls = false;
    bool m_frozen = false;
    QString m_extra;
    QString m_passwordFile;
    QString m_error;
    QByteArray m_log;
};

struct MqttMessage
{
    QString topic;
    QByteArray payload;
    bool retained = false;
};

// An independent subscriber: mosquitto_sub prints "RETAINED TOPIC PAYLOAD" a line, and the test
// reads the lines as they come. A subscriber started after a retained message was published sees it
// with the flag set; messages published while it is connected come with the flag clear.
class MqttSubscriber
{
public:
    explicit MqttSubscriber(const MosquittoBroker& broker, const QStringList& topics = {QStringLiteral("#")})
        : m_broker(broker), m_topics(topics)
    {
    }
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;
    ~MqttSubscriber()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }

    // Connects to the broker's TLS listener, checking its certificate against the test CA.
    void useTls() { m_tls = true; }

    void setLogin(const QString& user, const QString& password)
    {
        m_user = user;
        m_password = password;
    }

    // Subscribes and returns once the broker acknowledged it (mosquitto_sub says so with -d); false
    // after 10 s.
    bool start()
    {
        QStringList args{
            QStringLiteral("-h"),      QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"),      QString::number(m_tls ? m_broker.tlsPort() : m_broker.port()),
            QStringLiteral("-d"),      QStringLiteral("-F"),
            QStringLiteral("%r %t %p")};
        if (m_tls)
            args << QStringLiteral("--cafile") << m_broker.caFile();
        for (const QString& topic : m_topics)
            args << QStringLiteral("-t") << topic;
        if (!m_user.isEmpty())
            args << QStringLiteral("-u") << m_user << QStringLiteral("-P") << m_password;
        // Line-buffered: mosquitto_sub's own lines (the SUBACK) would wait in a full pipe buffer.
        m_process.setProgram(QStringLiteral("stdbuf"));
        m_process.setArguments(QStringList{QStringLiteral("-oL"), QStringLiteral("mosquitto_sub")} + args);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        return waitFor([this](const QList<MqttMessage>&) { return m_subscribed; }, 10000);
    }

    // Reads what arrived until `done` holds for the messages so far; false after `timeoutMs` or
    // when the subscriber ended.
    bool waitFor(const std::function<bool(const QList<MqttMessage>&)>& done, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (true) {
            take();
            if (done(m_messages))
                return true;
            if (clock.elapsed() >= timeoutMs || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(
                static_cast<int>(std::min<qint64>(100, timeoutMs - clock.elapsed() + 1)));
        }
    }

    const QList<MqttMessage>& messages()
    {
        take();
        return m_messages;
    }
    // The last message on `topic`, or null.
    const MqttMessage* last(const QString& topic)
    {
        take();
        for (int i = m_messages.size() - 1; i >= 0; --i) {
            if (m_messages.at(i).topic == topic)
                return &m_messages.at(i);
        }
        return nullptr;
    }
    // The payloads (as text) of every message on `topic` so far, in the order they came.
    QStringList payloads(const QString& topic)
    {
        take();
        QStringList found;
        for (const MqttMessage& message : qAsConst(m_messages)) {
            if (message.topic == topic)
                found << QString::fromUtf8(message.payload);
        }
        return found;
    }
    void clear()
    {
        take();
        m_messages.clear();
    }
    QByteArray errors() const { return m_stderr; }

private:
    void take()
    {
        m_stderr += m_process.readAllStandardError();
        m_stdout += m_process.readAllStandardOutput();
        int end;
        while ((end = m_stdout.indexOf('\n')) >= 0) {
            const QByteArray line = m_stdout.left(end);
            m_stdout.remove(0, end + 1);
            const int first = line.indexOf(' ');
            const int second = line.indexOf(' ', first + 1);
            if (first != 1 || second < 0) {
                // -d's own lines go to stdout too
                if (line.contains("received SUBACK"))
                    m_subscribed = true;
                continue;
            }
            m_messages.append(
                {QString::fromUtf8(line.mid(2, second - 2)), line.mid(second + 1), line.at(0) == '1'});
        }
    }

    const MosquittoBroker& m_broker;
    QStringList m_topics;
    QString m_user;
    QString m_password;
    bool m_tls = false;
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
    QList<MqttMessage> m_messages;
    bool m_subscribed = false;
};
