#include "cli/serve/controlsocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include "core/fleet/sitesfile.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ControlSocket", text);
}

QByteArray line(const QJsonObject& document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact) + '\n';
}

bool isSocketFile(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

QString ControlSocket::path(const QString& option, const SitesFile& sites)
{
    if (!option.isEmpty())
        return option;
    if (!sites.controlSocket.isEmpty())
        return sites.controlSocket;
    const QString runtime = qEnvironmentVariable("RUNTIME_DIRECTORY");
    if (!runtime.isEmpty())
        // systemd may list several, separated by colons: the first is the service's own.
        return runtime.section(QLatin1Char(':'), 0, 0) + QStringLiteral("/control");
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty())
        return xdg + QStringLiteral("/veyra-serve.sock");
    return QStringLiteral("/tmp/veyra-serve-%1.sock").arg(::getuid());
}

bool ControlSocket::request(const QString& path, const QJsonObject& request, QJsonObject* answer,
                            QString* error, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    auto remaining = [&] { return int(qMax<qint64>(1, timeoutMs - clock.elapsed())); };
    auto fail = [&](const QString& reason) {
        if (error)
            *error = tr("no daemon answers at %1: %2").arg(path, reason);
        return false;
    };

    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(remaining()))
        return fail(socket.errorString());
    socket.write(line(request));
    if (!socket.waitForBytesWritten(remaining()))
        return fail(socket.errorString());
    QByteArray received;
    while (!received.contains('\n') && clock.elapsed() < timeoutMs) {
        if (!socket.waitForReadyRead(remaining()) && socket.bytesAvailable() == 0)
            break;
        received += socket.readAll();
    }
    if (!received.contains('\n'))
        return fail(socket.state() == QLocalSocket::ConnectedState ? tr("no answer in time")
                                                                   : tr("no answer"));
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(received.left(received.indexOf('\n')), &parseError);
    if (!document.isObject())
        return fail(tr("the answer is not a JSON object"));
    if (answer)
        *answer = document.object();
    return true;
}

ControlServer::ControlServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
}

ControlServer::~ControlServer() = default;

QJsonObject ControlServer::malformed()
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), tr("the request is not a JSON object")}};
}

QString ControlServer::path() const
{
    return m_server ? m_server->fullServerName() : QString();
}

bool ControlServer::listen(const QString& path, QString* error)
{
    if (isSocketFile(path)) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000)) {
            if (error)
                *error = tr("another daemon listens at %1").arg(path);
            return false;
        }
        // Left by a daemon that was killed: nobody answers there.
        QLocalServer::removeServer(path);
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        if (error)
            *error = tr("cannot listen at %1: %2").arg(path, m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    // Read and write for its user alone: nothing on it is meant to be run.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    connect(m_server, &QLocalServer::newConnection, this, &ControlServer::accept);
    return true;
}

void ControlServer::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(RequestTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->property("answered").toBool()) {
                socket->readAll();
                return;
            }
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MaxRequestBytes)
                    socket->abort();
                return;
            }
            const QByteArray request = socket->readLine(MaxRequestBytes + 2);
            if (!request.endsWith('\n')) {
                socket->abort();
                return;
            }
            socket->setProperty("answered", true);
            const QJsonDocument document = QJsonDocument::fromJson(request.trimmed());
            const QJsonObject answer = document.isObject() ? m_handler(document.object()) : malformed();
            socket->write(line(answer));
            socket->disconnectFromServer(); // after the answer is written
        });
    }
}
