// Fails on request, the way a bug in the updater would, so that the crash
// reporter's handling of it can be watched from outside.
#include <windows.h>

#include <stdexcept>

#include "crash_reporter.h"
#include "system_library.h"

namespace {

bool asked_for(const char* what)
{
    // The probe reads its command line; the updater never does.
    const char* command_line = GetCommandLineA();
    const int length = lstrlenA(what);
    for (const char* p = command_line; *p != '\0'; ++p)
        if (CompareStringA(LOCALE_INVARIANT, 0, p, length, what, length) == CSTR_EQUAL)
            return true;
    return false;
}

int trace_from_a_thread()
{
    const HANDLE thread = CreateThread(nullptr, 0, madTraceProcess, nullptr, 0, nullptr);
    if (thread == nullptr)
        return 10;
    DWORD result = 11;
    if (WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0 || !GetExitCodeThread(thread, &result))
        result = 12;
    CloseHandle(thread);
    return int(result);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    tarnivel::restrict_library_search_to_system_folder();
    tarnivel::CrashReporter crash_reporter;

    if (asked_for("access-violation"))
        *static_cast<volatile int*>(nullptr) = 1;
    if (asked_for("cpp-exception"))
        throw std::runtime_error("the probe failed on purpose");
    if (asked_for("trace"))
        return trace_from_a_thread();
    return 0;
}
