// Ends the session for one program as Windows does once the owner has chosen to
// end it anyway: every top-level window of the processes of that image name is
// asked (WM_QUERYENDSESSION), then told the session ends (WM_ENDSESSION, TRUE),
// whatever they answered. Wine's own end of the session (wineboot) honours a
// refusal even when forced, so the forced end comes from here.
//     end_session.exe IMAGE.exe
// Prints each window's answer to the question, and "still running" when a
// process is there after the question, as one that refused stays.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <vector>

namespace
{
    std::set<DWORD> processesNamed (const wchar_t* image)
    {
        std::set<DWORD> found;
        const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry {};
        entry.dwSize = sizeof (entry);

        for (auto more = Process32FirstW (snapshot, &entry); more; more = Process32NextW (snapshot, &entry))
            if (_wcsicmp (entry.szExeFile, image) == 0)
                found.insert (entry.th32ProcessID);

        CloseHandle (snapshot);
        return found;
    }

    struct Search
    {
        std::set<DWORD> processes;
        std::vector<HWND> windows;
    };

    BOOL CALLBACK collect (HWND window, LPARAM lParam)
    {
        auto& search = *reinterpret_cast<Search*> (lParam);
        DWORD process = 0;
        GetWindowThreadProcessId (window, &process);

        if (search.processes.count (process) > 0)
            search.windows.push_back (window);

        return TRUE;
    }
}

int wmain (int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;

    Search search { processesNamed (argv[1]), {} };
    EnumWindows (collect, reinterpret_cast<LPARAM> (&search));

    if (search.windows.empty())
        return 1;

    for (auto window : search.windows)
    {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW (window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer);
        std::printf ("%p answered %d\n", static_cast<void*> (window), static_cast<int> (answer));
    }

    for (auto process : search.processes)
    {
        const auto handle = OpenProcess (SYNCHRONIZE, FALSE, process);

        if (handle != nullptr && WaitForSingleObject (handle, 0) == WAIT_TIMEOUT)
            std::printf ("still running\n");

        if (handle != nullptr)
            CloseHandle (handle);
    }

    std::fflush (stdout);

    for (auto window : search.windows)
        SendMessageTimeoutW (window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, nullptr);

    return 0;
}
