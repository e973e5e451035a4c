#include "cli/serve/systemdnotify.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

SystemdNotify::SystemdNotify(QObject* parent) : QObject(parent)
{
    m_active = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    uint64_t usec = 0;
    if (m_active && sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        m_watchdogMs = int(qBound<uint64_t>(1, usec / 1000, uint64_t(INT_MAX)));
    if (m_watchdogMs > 0) {
        m_watchdog = new QTimer(this);
        m_watchdog->setInterval(qMax(1, m_watchdogMs / 2));
        connect(m_watchdog, &QTimer::timeout, this, [this] { notify("WATCHDOG=1"); });
    }
}

void SystemdNotify::ready()
{
    notify("READY=1");
    if (m_watchdog) {
        notify("WATCHDOG=1");
        m_watchdog->start();
    }
}

void SystemdNotify::setStatus(const QString& line)
{
    if (line == m_status)
        return;
    m_status = line;
    notify("STATUS=" + line.toUtf8());
}

void SystemdNotify::stopping()
{
    if (m_watchdog)
        m_watchdog->stop();
    notify("STOPPING=1");
}

void SystemdNotify::notify(const QByteArray& state)
{
    if (m_active)
        sd_notify(0, state.constData());
}
