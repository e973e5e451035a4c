#pragma once

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Runs a test inside a fresh working folder whose Data/veyra.ini points the tool at loopback.
class WorkingFolder
{
public:
    explicit WorkingFolder(quint16 gatewayPort)
    {
        m_old = QDir::currentPath();
        QDir(m_dir.path()).mkpath(QStringLiteral("Data"));
        setGatewayPort(gatewayPort);
        QDir::setCurrent(m_dir.path());
    }
    ~WorkingFolder() { QDir::setCurrent(m_old); }

    void setGatewayPort(quint16 port)
    {
        QFile ini(m_dir.filePath(QStringLiteral("Data/veyra.ini")));
        if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ini.write(QStringLiteral("[gateway]\nhost=127.0.0.1\nport=%1\n[update]\nhost=127.0.0.1\n")
                          .arg(port)
                          .toLatin1());
    }
    // Points the update server at 127.0.0.1:`port` with this account.
    void setUpdateServer(quint16 port, const QString& user, const QString& password)
    {
        QSettings ini(m_dir.filePath(QStringLiteral("Data/veyra.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("update/host"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("update/port"), port);
        ini.setValue(QStringLiteral("update/user"), user);
        ini.setValue(QStringLiteral("update/password"), password);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

// The BMU simulator as a child process on a free loopback port.
class Simulator
{
public:
    bool start(const QStringList& options)
    {
        m_process.setProgram(QStringLiteral(VEYRA_SIM_PATH));
        m_process.setArguments(QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                           QStringLiteral("--port"), QStringLiteral("0")} +
                               options);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // Up to 20 s for the port line: a sanitizer build starts slowly on a loaded machine.
        for (int i = 0; i < 200 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(100);
        bool ok = false;
        m_port = m_process.readLine().trimmed().toUShort(&ok);
        return ok && m_port > 0;
    }
    ~Simulator()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    quint16 port() const { return m_port; }
    QProcess& process() { return m_process; }

    // Runs the simulator once with --dump-registers and returns what it printed.
    static QByteArray dump(const QStringList& options)
    {
        QProcess p;
        p.start(QStringLiteral(VEYRA_SIM_PATH), options + QStringList{QStringLiteral("--dump-registers")});
        p.waitForFinished(30000);
        return p.readAllStandardOutput();
    }

    // The first `count` records of log `source`, as the simulator with these options reports them.
    static QList<QByteArray> historyLog(const QStringList& options, int source, int count,
                                        int timeoutMs = 30000)
    {
        QProcess p;
        p.start(QStringLiteral(VEYRA_SIM_PATH),
                options + QStringList{QStringLiteral("--dump-history"),
                                      QStringLiteral("%1:%2").arg(source).arg(count)});
        p.waitForFinished(timeoutMs);
        QList<QByteArray> records;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                records.append(QByteArray::fromHex(line));
        }
        return records;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The 81-byte main information as the link joins its two reads, from the simulator's registers
// (what --dump-registers printed).
inline QByteArray mainInformationFrom(const QJsonObject& registers)
{
    QByteArray info = QByteArray::fromHex("0103CC");
    auto put = [&](int address) {
        const int value = registers.value(QString::number(address)).toInt(-1);
        info.append(char((value >> 8) & 0xFF));
        info.append(char(value & 0xFF));
    };
    for (int r = 0x0000; r <= 0x0012; ++r)
        put(r);
    for (int r = 0x0500; r <= 0x0513; ++r)
        put(r);
    return info;
}

#ifdef QT_WIDGETS_LIB
// Tests of the window only: core tests (veyra_core and Qt Test) have no widgets.
#include <QAbstractButton>

// Starts the simulator with `simOptions` (values frozen, frames logged to its standard error), a
// working folder pointing at it and a window connected to it. Returns the window, or nullptr when
// a step fails; the three objects are kept by the caller.
template <class Window>
Window* startConnectedWindow(std::unique_ptr<Simulator>& sim, std::unique_ptr<WorkingFolder>& folder,
                             std::unique_ptr<Window>& window, const QStringList& simOptions)
{
    sim = std::make_unique<Simulator>();
    if (!sim->start(simOptions + QStringList{QStringLiteral("--freeze"), QStringLiteral("--verbose")}))
        return nullptr;
    folder = std::make_unique<WorkingFolder>(sim->port());
    window = std::make_unique<Window>();
    auto* connectButton = window->template findChild<QAbstractButton*>(QStringLiteral("Btn_ConnectTCP"));
    if (!connectButton)
        return nullptr;
    QTest::mouseClick(connectButton, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return connectButton->text() == QLatin1String("Disconnect"); }, 15000))
        return nullptr;
    return window.get();
}
#endif // QT_WIDGETS_LIB
