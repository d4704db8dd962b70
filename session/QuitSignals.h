#pragma once

// Ends the program cleanly when the system asks it to, without asking the
// user: the wizard stops the engine and closes the device first.
// - Linux (QuitSignalsLinux.cpp): SIGTERM, or SIGINT from a terminal, handed to the
//   application's systemRequestedQuit on the message thread. Left alone,
//   the framework quits bare on SIGINT and lets SIGTERM kill the process outright.
//   A signal tells rather than asks: the program always ends.
// - Windows (QuitSignalsWindows.cpp): the end of the session. While a part runs
//   (an inhibitor holds), WM_QUERYENDSESSION is refused, and Windows asks the
//   owner, showing the reason that the main window carries. Once the session
//   ends all the same (WM_ENDSESSION, the session ending), or at the question
//   when no part runs, the application shuts down and ends at once rather than
//   race Windows, which ends the process as soon as its windows have answered
//   WM_ENDSESSION. A polite close from outside (taskkill without /f) sends
//   WM_CLOSE to every top-level window of the process: the main window asks, and
//   the framework's hidden message window must not take it, since it would be
//   destroyed and with it the delivery of every message, timer and repaint.
class QuitSignals final
{
public:
    QuitSignals();
    ~QuitSignals();

    // False while the system's request to quit is to be refused. On Windows every
    // window of the framework hands the end of the session to systemRequestedQuit.
    bool systemMayQuit() const;

private:
    int pipeEnds[2] { -1, -1 };   // Linux: the handlers write here; the message loop reads

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;
};
