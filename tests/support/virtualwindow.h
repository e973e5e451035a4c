// The real window on a virtual clock: its link runs on the given clock and connection, the test runs
// the clock event by event and lets the window's queued work happen after each one, and the window's
// modal boxes are answered with OK (their texts kept) for as long as the driver lives.
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

#include <functional>
#include <memory>

#include "core/link/simulatedlink.h"
#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"

class VirtualWindow
{
public:
    // Events a single run may take at most: a hang guard for timers that would fire without end.
    static constexpr int MaxEvents = 1000000;

    VirtualWindow(VirtualClock& clock, LinkTransport& transport) : m_clock(clock)
    {
        MessageBox::setAutoAnswer(QMessageBox::Ok);
        m_window = std::make_unique<MainWindow>(transport, clock);
    }
    ~VirtualWindow()
    {
        m_window.reset();
        MessageBox::takeShownTexts();
        MessageBox::setAutoAnswer(QMessageBox::NoButton);
    }
    VirtualWindow(const VirtualWindow&) = delete;
    VirtualWindow& operator=(const VirtualWindow&) = delete;

    MainWindow* window() const { return m_window.get(); }
    VirtualClock& clock() const { return m_clock; }

    // Runs the clock until `done` holds or `limitMs` of virtual time passed; whether `done` came true.
    bool runUntil(const std::function<bool()>& done, qint64 limitMs)
    {
        const qint64 end = m_clock.now() + limitMs;
        QCoreApplication::processEvents();
        for (int events = 0; !done(); ++events) {
            if (events >= MaxEvents)
                return false;
            const qint64 next = m_clock.nextDue();
            if (next < 0 || next > end) {
                m_clock.advanceTo(end);
                QCoreApplication::processEvents();
                return done();
            }
            m_clock.runNext();
            QCoreApplication::processEvents();
        }
        return true;
    }
    // Runs everything due in the next `ms` of virtual time.
    void runFor(qint64 ms)
    {
        runUntil([] { return false; }, ms);
    }

    // Clicks the named button and lets the window handle it.
    void click(const QString& button)
    {
        auto* found = m_window->findChild<QAbstractButton*>(button);
        if (!found)
            qFatal("no button %s", qPrintable(button));
        QTest::mouseClick(found, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // Connect, the box that says so answered: whether the window shows the connection.
    bool connect(qint64 limitMs = 15000)
    {
        auto* button = m_window->findChild<QAbstractButton*>(QStringLiteral("Btn_ConnectTCP"));
        click(QStringLiteral("Btn_ConnectTCP"));
        return runUntil([&] { return button->text() == QLatin1String("Disconnect"); }, limitMs);
    }

    // The texts of the boxes answered since the last call.
    static QStringList takeBoxes() { return MessageBox::takeShownTexts(); }

private:
    VirtualClock& m_clock;
    std::unique_ptr<MainWindow> m_window;
};
