// veyra-cli serve: the daemon (cli/serve/servedaemon.h) on this process's event loop until SIGTERM or
// SIGINT.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "cli/commands/connectedcommands.h"
#include "cli/console.h"
#include "cli/exitcodes.h"
#include "cli/interrupt.h"
#include "cli/serve/controlsocket.h"
#include "cli/serve/servedaemon.h"
#include "core/fleet/sitesfile.h"

#ifndef VEYRA_VERSION
#define VEYRA_VERSION "unknown"
#endif

namespace {

// "2027-01-04T14:00:00Z garage: link up" on stderr.
void logLine(const QString& line)
{
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QByteArray bytes = (time + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8();
    standardError()->write(bytes);
}

// The password, without the line feed an editor leaves at the end. Never shown: an error names the
// file and the system's reason only.
bool readPassword(const QString& path, QString* password, QString* error)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("cannot read the MQTT password file %1: %2")
                .arg(path, QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : file.errorString());
        return false;
    }
    QByteArray content = file.readAll();
    while (content.endsWith('\n') || content.endsWith('\r'))
        content.chop(1);
    *password = QString::fromUtf8(content);
    return true;
}

} // namespace

namespace ConnectedCommands {

int runServe(const CliOptions& options, QCoreApplication& app)
{
    ServeDaemon::Options daemon;
    QString error;
    if (!SitesFile::load(options.serve.sites, &daemon.sites, &error)) {
        printError(error);
        return ExitCode::File;
    }
    const SitesFile& sites = daemon.sites;
    daemon.mqtt = !options.serve.noMqtt;
    if (daemon.mqtt && !sites.mqtt.configured) {
        printError(QStringLiteral("%1: no [mqtt] section: name the broker there, or run with --no-mqtt")
                       .arg(options.serve.sites));
        return ExitCode::File;
    }
    if (daemon.mqtt && !sites.mqtt.username.isEmpty() && !sites.mqtt.passwordFile.isEmpty() &&
        !readPassword(sites.mqtt.passwordFile, &daemon.password, &error)) {
        printError(error);
        return ExitCode::File;
    }
    if (!options.serve.metrics.isEmpty()) {
        if (!parseListenAddress(options.serve.metrics, &daemon.metricsHost, &daemon.metricsPort, &error)) {
            printError(QStringLiteral("--metrics: %1").arg(error));
            return ExitCode::Usage;
        }
        daemon.metrics = true;
    } else if (sites.metrics.enabled) {
        daemon.metrics = true;
        daemon.metricsHost = sites.metrics.host;
        daemon.metricsPort = sites.metrics.port;
    }
    daemon.controlPath = ControlSocket::path(options.serve.control, sites);
    daemon.version = QStringLiteral(VEYRA_VERSION);

    InterruptWatcher interrupts;
    ServeDaemon serve(std::move(daemon));
    QObject::connect(&serve, &ServeDaemon::logLine, &serve, &logLine);
    if (!serve.start(&error)) {
        printError(error);
        return ExitCode::Connection;
    }
    logLine(QStringLiteral("serving %1 (%2)").arg(options.serve.sites, serve.statusLine()));
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &serve, [&serve](int signalNumber) {
        logLine(QStringLiteral("stopping (signal %1)").arg(signalNumber));
        serve.stop();
    });
    QObject::connect(&serve, &ServeDaemon::stopped, &app, [] { QCoreApplication::exit(ExitCode::Success); });
    const int code = app.exec();
    logLine(QStringLiteral("stopped"));
    return code;
}

} // namespace ConnectedCommands
