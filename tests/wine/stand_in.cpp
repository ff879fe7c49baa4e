// Stands in for the programs the updater starts: it notes how it was started
// in started.log beside itself, lingers if linger_ms.txt beside it asks so,
// and notes when it ends.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "win_handle.h"

namespace {

// A forgotten linger file must not keep a test run waiting for long.
constexpr DWORD kLongestLingerMs = 20000;

DWORD linger_ms(const std::string& path)
{
    const wine_suite::Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return 0;
    char text[16] = {};
    DWORD read = 0;
    if (!ReadFile(file.get(), text, sizeof text - 1, &read, nullptr))
        return 0;
    const unsigned long ms = std::strtoul(text, nullptr, 10);
    return ms < kLongestLingerMs ? static_cast<DWORD>(ms) : kLongestLingerMs;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::string self = wine_suite::own_path();
    const std::string folder = wine_suite::folder_of(self);
    if (folder.empty())
        return 2;
    const std::string log = folder + "started.log";

    if (!wine_suite::append_to_file(log, "started\t" + self + '\t' + GetCommandLineA() + '\n'))
        return 3;
    const DWORD linger = linger_ms(folder + "linger_ms.txt");
    if (linger != 0)
        Sleep(linger);
    return wine_suite::append_to_file(log, "ended\t" + self + '\n') ? 0 : 3;
}
