// Starts Tarnivel_Pro.exe beside it through the shell and nothing else: the
// least any program that starts through the shell can cost.
#include <windows.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char path[MAX_PATH + 3] = "\"";
    const DWORD length = GetModuleFileNameA(nullptr, path + 1, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    char* name = path + 1 + length;
    while (name > path + 1 && name[-1] != '\\')
        --name;
    lstrcpyA(name, "Tarnivel_Pro.exe\"");
    ShellExecuteA(nullptr, "open", path, "-silent -start", "", SW_SHOW);  // the cost is all we want
    return 0;
}
