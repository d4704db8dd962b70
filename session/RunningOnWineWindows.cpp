#include "RunningOnWine.h"

#include <windows.h>

// Wine's ntdll exports its version; Windows' does not.
bool runningOnWine()
{
    const auto ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
}
