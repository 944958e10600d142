/*
 * Carries stop signals out of handler context into the Qt event loop. The handler writes the
 * signal number as one byte to a pipe; a socket notifier on the read end then calls onSignal from
 * readPipe, where ordinary code may run.
 */
#include "signalnotifier.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The write end is all a handler touches: async-signal-safe.
volatile sig_atomic_t g_writeFd = -1;

extern "C" void onStopSignal(int signal)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (g_writeFd >= 0)
        [[maybe_unused]] const auto written = ::write(g_writeFd, &byte, 1);
    errno = saved;
}

}  // namespace

struct SignalNotifier::Saved {
    int readFd = -1;
    int writeFd = -1;
    std::vector<std::pair<int, struct sigaction>> previous;
};

SignalNotifier::SignalNotifier(std::initializer_list<int> stopSignals, QObject* parent)
    : QObject(parent), m_saved(std::make_unique<Saved>())
{
    int fds[2];
    // Non-blocking, so a full pipe cannot stall the handler and readPipe's loop ends once the pipe
    // is empty. On failure no signal handler is installed.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_saved->readFd = fds[0];
    m_saved->writeFd = fds[1];
    // Set before the handlers go in, so the first signal already finds the pipe.
    g_writeFd = fds[1];
    m_notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalNotifier::readPipe);
    for (const int signal : stopSignals) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction old {};
        if (::sigaction(signal, &action, &old) == 0)
            m_saved->previous.emplace_back(signal, old);
    }
}

SignalNotifier::~SignalNotifier()
{
    // The old actions return before the pipe closes, so that our handler does not write to a
    // closed descriptor.
    for (const auto& [signal, old] : m_saved->previous)
        ::sigaction(signal, &old, nullptr);
    m_notifier.reset();
    if (g_writeFd == m_saved->writeFd)
        g_writeFd = -1;
    for (const int fd : {m_saved->readFd, m_saved->writeFd})
        if (fd >= 0)
            ::close(fd);
}

void SignalNotifier::readPipe()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = ::read(m_saved->readFd, bytes, sizeof bytes);
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            if (onSignal)
                onSignal(bytes[i]);
    }
}

}  // namespace platform
