#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl-C (SIGINT) and SIGTERM as a Qt signal. The handler only writes the signal's number to one end
// of a socket pair (the self-pipe pattern: nothing but async-signal-safe calls); a QSocketNotifier on
// the other end turns it into interrupted() on the event loop, where the command stops cleanly. A
// second signal, before the program has ended, ends it at once with 128 + its number (130 for
// Ctrl-C).
//
// One watcher at a time; destroying it gives both signals back their default handling.
class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

    // Whether the handlers are in place (a socket pair could be made and both handlers set).
    bool isActive() const { return m_notifier != nullptr; }

    // The handlers without a watcher: a signal then only counts, the second one ends the process.
    // Returns the descriptor the handler writes to (-1 on failure). For the watcher and its tests.
    static int installHandlers();
    static void removeHandlers();

signals:
    void interrupted(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};
