// Tarnivel_updater: applies a waiting update of Tarnivel and starts it.
#include <windows.h>

#include "update_applier.h"
#include "windows_platform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR /*command line: never read*/, int)
{
    tarnivel::WindowsPlatform platform;
    tarnivel::apply_update(platform);
    return 0;
}
