// A real mosquitto broker of the test's own on 127.0.0.1 at a free port, and mosquitto_sub and
// mosquitto_pub as the independent clients. Every wait is bounded.
#pragma once

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

class MosquittoBroker
{
public:
    explicit MosquittoBroker(const QString& dir) : m_dir(dir), m_port(freePort()) {}
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    static quint16 freePort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

    // Extra lines of the configuration (password_file, TLS files).
    void setExtra(const QString& lines) { m_extra = lines; }
    quint16 port() const { return m_port; }

    // Starts it (again, after stop(), at the same port) and waits up to 5 s for its listener.
    bool start()
    {
        const QString config = m_dir + QStringLiteral("/mosquitto.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Run as root, mosquitto would read the test's files as the user it drops to.
        if (::geteuid() == 0)
            file.write("user root\n");
        file.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous %2\npersistence false\n%3\n")
                       .arg(m_port)
                       .arg(m_extra.contains(QLatin1String("password_file")) ? "false" : "true", m_extra)
                       .toUtf8());
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program(), {QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(50))
                return true;
            if (m_process.state() != QProcess::Running) {
                qWarning().noquote() << output();
                return false;
            }
            QTest::qWait(50);
        }
        return false;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    QString output() { return QString::fromUtf8(m_process.readAll()); }

    static QString program()
    {
        return QFile::exists(QStringLiteral("/usr/sbin/mosquitto")) ? QStringLiteral("/usr/sbin/mosquitto")
                                                                    : QStringLiteral("mosquitto");
    }

    // mosquitto_sub: the first `count` messages of `topic` as "RETAINED TOPIC PAYLOAD" lines, or what
    // came within `waitMs`.
    static QStringList subscribeOnce(quint16 port, const QString& topic, int count = 1,
                                     const QStringList& extra = {}, int waitMs = 5000)
    {
        QProcess sub;
        sub.start(QStringLiteral("mosquitto_sub"),
                  QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                              QString::number(port), QStringLiteral("-t"), topic, QStringLiteral("-C"),
                              QString::number(count), QStringLiteral("-W"),
                              QString::number(qMax(1, waitMs / 1000)), QStringLiteral("-F"),
                              QStringLiteral("%r %t %p")} +
                      extra);
        sub.waitForFinished(waitMs + 3000);
        return QString::fromUtf8(sub.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static bool publishOnce(quint16 port, const QString& topic, const QString& payload,
                            const QStringList& extra = {})
    {
        QProcess pub;
        pub.start(QStringLiteral("mosquitto_pub"),
                  QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                              QString::number(port), QStringLiteral("-t"), topic, QStringLiteral("-m"),
                              payload} +
                      extra);
        return pub.waitForFinished(5000) && pub.exitCode() == 0;
    }

    // A helper program run to its end (mosquitto_passwd, openssl).
    static bool run(const QString& program, const QStringList& args, const QString& dir)
    {
        QProcess process;
        process.setWorkingDirectory(dir);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        const bool ok = process.waitForFinished(20000) && process.exitCode() == 0;
        if (!ok)
            qWarning().noquote() << program << args.join(QLatin1Char(' ')) << process.readAll();
        return ok;
    }

private:
    QString m_dir;
    quint16 m_port;
    QString m_extra;
    QProcess m_process;
};
