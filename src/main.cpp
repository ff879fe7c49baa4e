// Tarnivel_updater: applies a waiting update of Tarnivel and starts it.
#include <windows.h>

#include "application_window.h"
#include "crash_reporter.h"
#include "system_library.h"
#include "update_applier.h"
#include "windows_platform.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR /*command line: never read*/, int)
{
    // First, before anything might load a DLL: never from the program folder.
    tarnivel::restrict_library_search_to_system_folder();

    // Then the crash reporter, so that every later failure is reported.
    tarnivel::CrashReporter crash_reporter;
    if (!crash_reporter.executable_is_intact())
        return 0;

    tarnivel::ApplicationWindow application(instance);

    tarnivel::WindowsPlatform platform;
    tarnivel::apply_update(platform);
    return 0;
}
