// Does for the Wine suite what cannot be done from the Linux side: Windows
// share modes, DOS attributes and the list of running Windows processes.
//
//   probe hold PATH SHARE MS READY RELEASED [STOP]
//       Opens PATH for reading, sharing only what SHARE names (any of "rwd",
//       or "-" for nothing), creates READY once it holds, keeps holding for MS
//       ms or until STOP exists, and creates RELEASED right after closing.
//   probe attrib PATH FLAGS
//       Sets the attributes FLAGS names (any of "hsr") and reads them back.
//   probe wait-gone MS FOLDER...
//       Waits at most MS ms until no process runs an image from any FOLDER
//       (each ending in '\').
//   probe window CLASS MS RESULT [PROGRAM]
//       Starts PROGRAM, if given, on this desktop; waits at most MS ms for a
//       top-level window of CLASS there and writes to RESULT whether it is
//       visible and the image of the process that owns it.
//
// Exit code 0 on success, 1 when a wait ran out, 2 on a bad call or failure.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win_handle.h"

namespace {

using wine_suite::Handle;

constexpr DWORD kPollMs = 20;

unsigned long long now_ms() { return GetTickCount64(); }

bool create_marker(const std::string& path)
{
    const Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
}

bool parse_ms(const char* text, DWORD& ms)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0')
        return false;
    ms = static_cast<DWORD>(value);
    return true;
}

bool parse_share(const char* text, DWORD& share)
{
    share = 0;
    if (std::strcmp(text, "-") == 0)
        return true;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case 'r': share |= FILE_SHARE_READ; break;
        case 'w': share |= FILE_SHARE_WRITE; break;
        case 'd': share |= FILE_SHARE_DELETE; break;
        default: return false;
        }
    }
    return share != 0;
}

int hold(int argc, char** argv)
{
    DWORD share = 0;
    DWORD longest_ms = 0;
    if ((argc != 7 && argc != 8) || !parse_share(argv[3], share) || !parse_ms(argv[4], longest_ms))
        return 2;
    const std::string stop = argc == 8 ? argv[7] : "";
    {
        const Handle held(CreateFileA(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held.valid() || !create_marker(argv[5]))
            return 2;
        const unsigned long long until = now_ms() + longest_ms;
        while (now_ms() < until && (stop.empty() || !wine_suite::file_present(stop))) {
            const unsigned long long left = until - now_ms();
            Sleep(left < kPollMs ? static_cast<DWORD>(left) : kPollMs);
        }
    }
    return create_marker(argv[6]) ? 0 : 2;
}

int attrib(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    DWORD wanted = 0;
    for (const char* c = argv[3]; *c != '\0'; ++c) {
        switch (*c) {
        case 'h': wanted |= FILE_ATTRIBUTE_HIDDEN; break;
        case 's': wanted |= FILE_ATTRIBUTE_SYSTEM; break;
        case 'r': wanted |= FILE_ATTRIBUTE_READONLY; break;
        default: return 2;
        }
    }
    if (wanted == 0 || !SetFileAttributesA(argv[2], wanted))
        return 2;
    // Wine may accept attributes it has nowhere to keep; only a fresh look
    // tells whether they stuck.
    const DWORD found = GetFileAttributesA(argv[2]);
    return found != INVALID_FILE_ATTRIBUTES && (found & wanted) == wanted ? 0 : 2;
}

bool same_text(const std::string& a, const std::string& b)
{
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                          b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

// Whether some other process runs an image from one of the folders. A process
// that cannot be looked at is taken as running: better to wait than to miss
// one.
bool any_running_from(const std::vector<std::string>& folders, bool& looked)
{
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    looked = snapshot.valid();
    if (!looked)
        return true;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || entry.th32ProcessID == 0)
            continue;
        const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process.valid()) {
            if (GetLastError() == ERROR_INVALID_PARAMETER)
                continue;  // it has ended since the snapshot
            return true;
        }
        char image[MAX_PATH + 1];
        DWORD length = sizeof image;
        if (!QueryFullProcessImageNameA(process.get(), 0, image, &length))
            continue;  // no image, or gone between the calls
        const std::string image_folder = wine_suite::folder_of(std::string(image, length));
        for (const std::string& folder : folders) {
            if (same_text(image_folder, folder))
                return true;
        }
    }
    return false;
}

int wait_gone(int argc, char** argv)
{
    DWORD longest_ms = 0;
    if (argc < 4 || !parse_ms(argv[2], longest_ms))
        return 2;
    const std::vector<std::string> folders(argv + 3, argv + argc);
    const unsigned long long until = now_ms() + longest_ms;
    for (;;) {
        bool looked = false;
        if (!any_running_from(folders, looked))
            return 0;
        if (now_ms() >= until)
            return looked ? 1 : 2;
        Sleep(kPollMs);
    }
}

int window(int argc, char** argv)
{
    DWORD longest_ms = 0;
    if ((argc != 5 && argc != 6) || !parse_ms(argv[3], longest_ms))
        return 2;
    if (argc == 6) {
        // Started from here, the program shares this desktop for certain.
        std::string command_line = std::string("\"") + argv[5] + '"';
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        if (!CreateProcessA(argv[5], &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started))
            return 2;
        const Handle process(started.hProcess);
        const Handle thread(started.hThread);
    }
    const unsigned long long until = now_ms() + longest_ms;
    HWND found = FindWindowA(argv[2], nullptr);
    while (found == nullptr && now_ms() < until) {
        Sleep(kPollMs);
        found = FindWindowA(argv[2], nullptr);
    }
    std::string result = "missing\n";
    if (found != nullptr) {
        DWORD process_id = 0;
        GetWindowThreadProcessId(found, &process_id);
        const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
        char image[MAX_PATH + 1] = "";
        DWORD length = sizeof image;
        if (!process.valid() || !QueryFullProcessImageNameA(process.get(), 0, image, &length))
            length = 0;
        result = std::string("visible=") + (IsWindowVisible(found) ? "1" : "0") +
                 " owner=" + std::string(image, length) + "\n";
    }
    return wine_suite::append_to_file(argv[4], result) ? 0 : 2;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const int argc = __argc;
    char** const argv = __argv;
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    if (command == "hold")
        return hold(argc, argv);
    if (command == "attrib")
        return attrib(argc, argv);
    if (command == "wait-gone")
        return wait_gone(argc, argv);
    if (command == "window")
        return window(argc, argv);
    return 2;
}
