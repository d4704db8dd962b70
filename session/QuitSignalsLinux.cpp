#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    int signalWriteEnd = -1;

    // A signal handler may do next to nothing: one write to the pipe wakes the message loop.
    void onQuitSignal (int)
    {
        const auto savedErrno = errno;
        const char byte = 'q';
        [[maybe_unused]] const auto written = ::write (signalWriteEnd, &byte, 1);
        errno = savedErrno;
    }

    void handleQuitSignalsWith (void (*handler) (int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (SIGTERM, &action, nullptr);
        sigaction (SIGINT, &action, nullptr);
    }
}

QuitSignals::QuitSignals()
{
    if (::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    signalWriteEnd = pipeEnds[1];

    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [] (int readEnd)
    {
        char bytes[16];
        while (::read (readEnd, bytes, sizeof (bytes)) > 0) {}

        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

    handleQuitSignalsWith (onQuitSignal);
}

bool QuitSignals::systemMayQuit() const
{
    return true;
}

QuitSignals::~QuitSignals()
{
    if (pipeEnds[0] < 0)
        return;

    // The handlers go before the pipe: a late signal must not write into a reused descriptor.
    handleQuitSignalsWith (SIG_DFL);
    juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    signalWriteEnd = -1;
}
