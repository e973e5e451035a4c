#pragma once

// A helper program run on a piece of data: its standard input is a copy of the data in memory (a file it
// can open and seek by /proc/self/fd/0), its standard output is read back as it comes, its standard
// error goes where the program's goes. The program is started directly, with no shell and no arguments;
// the process is killed and reaped when the object goes, so none is left behind. Blocking, for the
// thread that reads: nothing here needs an event loop.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class HelperProcess
{
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess();

    // False, with error(), when the program cannot be started.
    bool start(const QString& program, const QByteArray& input);
    QString error() const { return m_error; }

    enum class Read
    {
        Data,    // bytes were appended
        Silence, // nothing came within the time given
        End,     // the output is closed
    };
    // Waits at most `waitMs` for output and appends what there is to `into`.
    Read read(QByteArray& into, int waitMs);

    // Ends the process at once (SIGKILL).
    void kill();

    struct Exit
    {
        bool signaled = false; // ended by a signal: `code` is the signal
        int code = 0;          // the exit status or the signal
        bool killed = false;   // by kill()
    };
    // Waits for the process to end (kill() first to have it end now).
    Exit wait();

private:
    pid_t m_pid = -1;
    int m_output = -1;
    bool m_killed = false;
    QString m_error;
};
