#pragma once

// The service manager's notifications (sd_notify): READY=1 once the daemon runs, STATUS= a one-line
// summary, WATCHDOG=1 at half the watchdog's interval from a timer (so only while the event loop
// turns), STOPPING=1 on the way out. Without NOTIFY_SOCKET (not started by systemd) every call does
// nothing.

#include <QObject>
#include <QString>

class QTimer;

class SystemdNotify : public QObject
{
    Q_OBJECT

public:
    explicit SystemdNotify(QObject* parent = nullptr);

    // Whether a service manager listens (NOTIFY_SOCKET is set).
    bool isActive() const { return m_active; }
    // The watchdog's interval asked for by the unit (WatchdogSec=), ms; 0: none.
    int watchdogIntervalMs() const { return m_watchdogMs; }

    // READY=1, and the watchdog's keepalives from now on.
    void ready();
    // STATUS=, sent when it differs from the last one.
    void setStatus(const QString& line);
    // STOPPING=1; the keepalives end.
    void stopping();

private:
    void notify(const QByteArray& state);

    bool m_active = false;
    int m_watchdogMs = 0;
    QTimer* m_watchdog = nullptr;
    QString m_status;
};
