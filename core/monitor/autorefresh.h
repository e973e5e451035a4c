#pragma once

#include <QObject>

#include <functional>

class QTimer;

// Auto refresh: while on and connected, asks for a Refresh every interval, but only when the link is
// idle; a tick that finds it busy is skipped and counted. Paused while disconnected, resumed on
// connect (the interval starts again then).
class AutoRefresh : public QObject
{
    Q_OBJECT

public:
    static constexpr int MinIntervalS = 5;
    static constexpr int MaxIntervalS = 3600;
    static constexpr int DefaultIntervalS = 10;

    explicit AutoRefresh(QObject* parent = nullptr);

    // Whether a Refresh may start now (no read, history read, download or transfer running).
    void setIdleCheck(std::function<bool()> idle) { m_idle = std::move(idle); }
    // Divides the interval (tests run faster); 1 is real time.
    void setTimeDivisor(int divisor);

    void setEnabled(bool on);
    void setIntervalSeconds(int seconds); // clamped to 5..3600
    void setConnected(bool connected);

    bool isEnabled() const { return m_enabled; }
    bool isRunning() const; // on and connected: the timer runs
    int intervalSeconds() const { return m_intervalS; }
    int skipped() const { return m_skipped; }
    void resetSkipped();

signals:
    void refreshDue();
    void skippedChanged(int skipped);

private:
    void update();
    void tick();

    QTimer* m_timer = nullptr;
    std::function<bool()> m_idle;
    int m_divisor = 1;
    int m_intervalS = DefaultIntervalS;
    bool m_enabled = false;
    bool m_connected = false;
    int m_skipped = 0;
};
