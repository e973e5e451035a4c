#include "core/platform/helperprocess.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

QString systemError(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                        QString::fromLocal8Bit(std::strerror(error)));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

// Closes a descriptor once, whatever the exit path.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int take()
    {
        const int taken = fd;
        fd = -1;
        return taken;
    }
};

} // namespace

HelperProcess::~HelperProcess()
{
    if (m_pid > 0) {
        kill();
        wait();
    }
    if (m_output >= 0)
        ::close(m_output);
}

bool HelperProcess::start(const QString& program, const QByteArray& input)
{
    Descriptor data;
    data.fd = memfd_create("veyra-helper-input", MFD_CLOEXEC);
    if (data.fd < 0) {
        m_error = systemError("memfd_create", errno);
        return false;
    }
    if (!writeAll(data.fd, input) || ::lseek(data.fd, 0, SEEK_SET) != 0) {
        m_error = systemError("write", errno);
        return false;
    }
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        m_error = systemError("pipe", errno);
        return false;
    }
    Descriptor readEnd;
    readEnd.fd = pipeEnds[0];
    Descriptor writeEnd;
    writeEnd.fd = pipeEnds[1];

    // dup2 clears close-on-exec on the copies: the child keeps its standard input and output, and the
    // standard error it shares with the program.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, data.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
    // Nothing else of the program's: descriptors opened elsewhere without close-on-exec are closed too.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Signals the program ignores or blocks are the child's default again.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    char* const arguments[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        m_error = systemError("cannot start the reader", spawned);
        return false;
    }
    m_pid = pid;
    m_output = readEnd.take();
    return true;
}

HelperProcess::Read HelperProcess::read(QByteArray& into, int waitMs)
{
    if (m_output < 0)
        return Read::End;
    pollfd watched{m_output, POLLIN, 0};
    const int ready = ::poll(&watched, 1, waitMs);
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return Read::Silence;
    char chunk[1 << 16];
    ssize_t got;
    do
        got = ::read(m_output, chunk, sizeof chunk);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        ::close(m_output);
        m_output = -1;
        return Read::End;
    }
    into.append(chunk, int(got));
    return Read::Data;
}

void HelperProcess::kill()
{
    if (m_pid > 0 && !m_killed) {
        ::kill(m_pid, SIGKILL);
        m_killed = true;
    }
}

HelperProcess::Exit HelperProcess::wait()
{
    Exit exit;
    exit.killed = m_killed;
    if (m_pid <= 0)
        return exit;
    int status = 0;
    pid_t reaped;
    do
        reaped = ::waitpid(m_pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    m_pid = -1;
    if (reaped > 0 && WIFSIGNALED(status)) {
        exit.signaled = true;
        exit.code = WTERMSIG(status);
    } else if (reaped > 0 && WIFEXITED(status)) {
        exit.code = WEXITSTATUS(status);
    }
    return exit;
}
