#include "autorefresh.h"

#include <QTimer>

#include <algorithm>

AutoRefresh::AutoRefresh(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    // Precise: the interval is seconds long, and a tick drifting by a twentieth of it is visible.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &AutoRefresh::tick);
}

void AutoRefresh::setTimeDivisor(int divisor)
{
    divisor = std::max(1, divisor);
    if (divisor == m_divisor)
        return;
    m_divisor = divisor;
    if (isRunning())
        m_timer->stop();
    update();
}

void AutoRefresh::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    update();
}

void AutoRefresh::setIntervalSeconds(int seconds)
{
    seconds = std::clamp(seconds, int(MinIntervalS), int(MaxIntervalS));
    if (seconds == m_intervalS)
        return;
    m_intervalS = seconds;
    // A new interval counts from now.
    if (isRunning())
        m_timer->stop();
    update();
}

void AutoRefresh::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    update();
}

bool AutoRefresh::isRunning() const
{
    return m_timer->isActive();
}

void AutoRefresh::resetSkipped()
{
    if (m_skipped == 0)
        return;
    m_skipped = 0;
    emit skippedChanged(m_skipped);
}

void AutoRefresh::update()
{
    if (!m_enabled || !m_connected) {
        m_timer->stop();
        return;
    }
    // Started only when stopped: a running timer keeps its phase. Stopping first restarts it.
    if (!m_timer->isActive())
        m_timer->start(std::max(1, int(qint64(m_intervalS) * 1000 / m_divisor)));
}

void AutoRefresh::tick()
{
    if (!m_idle || m_idle()) {
        emit refreshDue();
        return;
    }
    ++m_skipped;
    emit skippedChanged(m_skipped);
}
