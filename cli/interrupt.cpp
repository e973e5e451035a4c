/*
 * Carries a signal from its handler to the event loop through state shared by the whole process: a
 * socket pair and a flag. The pair is made before the handlers are set, and the default handling
 * is restored before the pair is closed, so the handler has a descriptor to write to while it is
 * in place. readSignal then takes one byte for each activation and emits it.
 */
#include "interrupt.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// [0] is written by the handler, [1] is read by the notifier.
int g_sockets[2] = {-1, -1};
volatile sig_atomic_t g_signalsSeen = 0;

const int WatchedSignals[] = {SIGINT, SIGTERM};

extern "C" void onSignal(int signalNumber)
{
    if (g_signalsSeen > 0)
        _exit(128 + signalNumber);
    g_signalsSeen = 1;
    // ::write may change errno, and the interrupted code may be about to read its own.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    if (g_sockets[0] >= 0) {
        const ssize_t written = ::write(g_sockets[0], &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

void closeSockets()
{
    for (int& fd : g_sockets) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
} // namespace

int InterruptWatcher::installHandlers()
{
    // A pair that is already there is kept, so a repeated call only resets the flag and sets the
    // handlers again.
    if (g_sockets[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_sockets) != 0)
            return -1;
        // The handler never waits: a full buffer only loses a byte that is not needed.
        ::fcntl(g_sockets[0], F_SETFL, ::fcntl(g_sockets[0], F_GETFL) | O_NONBLOCK);
    }
    g_signalsSeen = 0;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : WatchedSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            removeHandlers();
            return -1;
        }
    }
    return g_sockets[0];
}

void InterruptWatcher::removeHandlers()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : WatchedSignals)
        ::sigaction(signalNumber, &action, nullptr);
    closeSockets();
    g_signalsSeen = 0;
}

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent)
{
    if (installHandlers() < 0)
        return;
    m_notifier = new QSocketNotifier(g_sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatcher::readSignal);
}

InterruptWatcher::~InterruptWatcher()
{
    // Without a notifier installHandlers failed and left nothing to undo.
    if (!m_notifier)
        return;
    m_notifier->setEnabled(false);
    removeHandlers();
}

void InterruptWatcher::readSignal()
{
    char byte = 0;
    if (::read(g_sockets[1], &byte, 1) == 1)
        emit interrupted(static_cast<unsigned char>(byte));
}
