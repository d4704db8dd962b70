#include "SingleInstance.h"

#include "RunningOnWine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace
{
    // How long a later start waits for the running copy's answer, which comes at once
    // while its message loop runs.
    constexpr DWORD answerWithinMs = 5000;

    // The user's SID, from the process's token: another user's copy on the same
    // desktop has a lock of its own, and the objects' default security keeps it out of ours.
    std::wstring userSid()
    {
        std::wstring sid;
        HANDLE token = nullptr;

        if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token))
            return sid;

        DWORD size = 0;
        GetTokenInformation (token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> user (size);
        LPWSTR text = nullptr;

        if (size > 0 && GetTokenInformation (token, TokenUser, user.data(), size, &size)
            && ConvertSidToStringSidW (reinterpret_cast<TOKEN_USER*> (user.data())->User.Sid, &text))
        {
            sid = text;
            LocalFree (text);
        }

        CloseHandle (token);
        return sid;
    }

    std::wstring desktopName()
    {
        wchar_t name[256] {};
        DWORD needed = 0;
        GetUserObjectInformationW (GetThreadDesktop (GetCurrentThreadId()), UOI_NAME, name, sizeof (name) - sizeof (wchar_t),
                                   &needed);
        return name;
    }

    bool owns (DWORD waited, DWORD index)
    {
        return waited == WAIT_OBJECT_0 + index || waited == WAIT_ABANDONED_0 + index;
    }
}

//==============================================================================
// The lock is the mutex, owned until the process ends; the system lets go of it
// (abandons it) however the process ends. A later start signals `raise`; the
// holder brings its window forward on the message thread and signals `raised`.
struct SingleInstance::Holder
{
    // What the message thread does for a request; it outlives a request still queued.
    struct Answer
    {
        Answer (std::function<void()> callback, HANDLE raisedEvent) : bringForward (std::move (callback)), raised (raisedEvent) {}
        ~Answer() { CloseHandle (raised); }

        std::function<void()> bringForward;
        const HANDLE raised;

        JUCE_DECLARE_NON_COPYABLE (Answer)
    };

    Holder (HANDLE lockMutex, HANDLE raiseEvent, HANDLE raisedEvent, std::function<void()> bringForward)
        : lock (lockMutex), raise (raiseEvent), answer (std::make_shared<Answer> (std::move (bringForward), raisedEvent))
    {
        // Signals left by a start that waited on a copy that has since ended.
        ResetEvent (raise);
        ResetEvent (answer->raised);
        RegisterWaitForSingleObject (&wait, raise, &onRaise, this, INFINITE, WT_EXECUTEDEFAULT);
    }

    ~Holder()
    {
        if (wait != nullptr)
            UnregisterWaitEx (wait, INVALID_HANDLE_VALUE);   // returns once no call is running

        answer->bringForward = nullptr;   // a request still queued does nothing
        CloseHandle (raise);
        ReleaseMutex (lock);
        CloseHandle (lock);
    }

    // On a thread of the system's pool: the window is the message thread's.
    static void CALLBACK onRaise (void* context, BOOLEAN)
    {
        juce::MessageManager::callAsync ([answer = static_cast<Holder*> (context)->answer]
        {
            if (answer->bringForward == nullptr)
                return;

            answer->bringForward();

            // JUCE brings the window to the top of its own process's windows; the later
            // start has let this process take the foreground, which it does here.
            const auto window = GetActiveWindow();
            SetForegroundWindow (window);

            // Wine 8 leaves the X focus to the window manager, which gives it to a window as
            // it maps it: there the window is hidden and shown again, in the same place. Not
            // while the box asks before leaving: JUCE takes a hidden box for one answered Cancel.
            if (window != nullptr && runningOnWine() && juce::Component::getCurrentlyModalComponent() == nullptr)
            {
                ShowWindow (window, SW_HIDE);
                ShowWindow (window, SW_SHOW);
            }

            SetEvent (answer->raised);
        });
    }

    HANDLE lock;
    HANDLE raise;
    std::shared_ptr<Answer> answer;
    HANDLE wait = nullptr;
};

//==============================================================================
// Each start opens or makes the two events first, so that a request made while the
// holder is still starting waits in its event. A name this user cannot open (another
// user's object) guards nothing: the copy then runs on its own rather than never open.
SingleInstance::SingleInstance (std::function<void()> bringForward)
{
    // In the session's own namespace, for this user and desktop.
    const auto name = L"Local\\Tollwick-" + userSid() + L"-" + desktopName() + L"-";
    const auto raise = CreateEventW (nullptr, FALSE, FALSE, (name + L"raise").c_str());
    const auto raised = CreateEventW (nullptr, FALSE, FALSE, (name + L"raised").c_str());
    const auto lock = CreateMutexW (nullptr, TRUE, (name + L"lock").c_str());
    const auto heldElsewhere = GetLastError() == ERROR_ALREADY_EXISTS;

    if (raise == nullptr || raised == nullptr || lock == nullptr)
    {
        for (auto handle : { raise, raised, lock })
            if (handle != nullptr)
                CloseHandle (handle);

        return;
    }

    if (heldElsewhere)
    {
        // Asks, and waits for the answer or for the lock, which an ending holder lets go of.
        AllowSetForegroundWindow (ASFW_ANY);
        SetEvent (raise);
        const HANDLE waitFor[] { raised, lock };
        const auto waited = WaitForMultipleObjects (2, waitFor, FALSE, answerWithinMs);

        if (! owns (waited, 1))
        {
            anotherCopy = true;   // answered; or alive, but its messages wait

            for (auto handle : { raise, raised, lock })
                CloseHandle (handle);

            return;
        }
    }

    holder = std::make_unique<Holder> (lock, raise, raised, std::move (bringForward));
}

SingleInstance::~SingleInstance() = default;
