#pragma once

// Hands the system's request to end the program, SIGTERM (or SIGINT from a
// terminal), to the application's systemRequestedQuit on the message thread.
// Left alone, the framework quits bare on SIGINT and lets SIGTERM kill the
// process outright, before the wizard can stop the engine and close the device.
class QuitSignals final
{
public:
    QuitSignals();
    ~QuitSignals();

private:
    int pipeEnds[2] { -1, -1 };   // the handlers write here; the message loop reads

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;
};
