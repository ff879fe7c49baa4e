// Goes through the updater's start-up layers and then fails, traces or looks
// at itself on request, so that they can be watched from outside.
#include <windows.h>

#include <stdexcept>

#include "application_window.h"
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

// 0 when the hidden window carries the main icon as class icon and big icon.
int check_window_icons(HINSTANCE instance)
{
    const tarnivel::ApplicationWindow application(instance);
    const HICON main_icon = LoadIconA(instance, "MAINICON");
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof window_class;
    if (main_icon == nullptr || !GetClassInfoExA(instance, tarnivel::kApplicationWindowClass, &window_class))
        return 20;
    if (window_class.hIcon != main_icon)
        return 21;
    if (application.handle() == nullptr)
        return 22;
    if (IsWindowVisible(application.handle()))
        return 23;
    const auto big_icon = reinterpret_cast<HICON>(SendMessageA(application.handle(), WM_GETICON, ICON_BIG, 0));
    return big_icon == main_icon ? 0 : 24;
}

// The answer goes to a file as well: started on a desktop of its own, the
// probe cannot hand its exit code back.
int answer(int code)
{
    char path[MAX_PATH + 16];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length != 0 && length < MAX_PATH) {
        lstrcpyA(path + length, ".answer");
        const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        char text[16];
        DWORD written = 0;
        WriteFile(file, text, DWORD(wsprintfA(text, "%d", code)), &written, nullptr);
        CloseHandle(file);
    }
    return code;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    tarnivel::restrict_library_search_to_system_folder();
    tarnivel::CrashReporter crash_reporter;

    if (asked_for("access-violation"))
        *static_cast<volatile int*>(nullptr) = 1;
    if (asked_for("cpp-exception"))
        throw std::runtime_error("the probe failed on purpose");
    if (asked_for("trace"))
        return trace_from_a_thread();
    if (asked_for("window-icons"))
        return answer(check_window_icons(instance));
    return 0;
}
