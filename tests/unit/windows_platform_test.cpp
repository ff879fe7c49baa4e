// The Windows layer: real calls on real files under Wine, and stand-ins for
// the calls whose edge cases the real system cannot be made to show.
#include "windows_platform.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnivel {
namespace {

// --- the running executable's path -----------------------------------------

DWORD g_reported_length;
// The fake must have the exact signature of the Windows call, which has no place for test state,
// so its input and what it saw go through globals.
HMODULE g_module_asked;
DWORD g_room_given;

DWORD WINAPI fake_get_module_file_name(HMODULE module, LPSTR buffer, DWORD room)
{
    g_module_asked = module;
    g_room_given = room;
    // Leaves one byte for the terminator, so `room` must be at least 1. With room for 261, a
    // reported 261 writes 260 characters, while 260 and 20 are written whole.
    const DWORD written = g_reported_length < room ? g_reported_length : room - 1;
    for (DWORD i = 0; i < written; ++i)
        buffer[i] = i < 3 ? "C:\\"[i] : 'a';
    buffer[written] = '\0';
    // Returns the reported length and not the written one. A cut path is therefore recognised by a
    // result equal to the room given.
    return g_reported_length;
}

TEST(RunningExecutablePath, CutOrFailedPathIsNoPath)
{
    Win32Calls calls;
    calls.get_module_file_name = fake_get_module_file_name;
    WindowsPlatform platform(calls);

    // The room is MAX_PATH + 1, or 261 bytes. A result of 260 still leaves a byte for the
    // terminator; 261 does not, so that path counts as cut and comes back empty.
    const struct { DWORD reported; size_t expected_length; } cases[] = {
        {0, 0},      // the call failed
        {261, 0},    // filled the room: cut
        {260, 260},  // the longest whole path
        {20, 20},
    };
    for (const auto& c : cases) {
        g_reported_length = c.reported;
        EXPECT_EQ(platform.running_executable_path().size(), c.expected_length) << c.reported;
        // A null module asks Windows for the executable of the current process.
        EXPECT_EQ(g_module_asked, nullptr);
        EXPECT_EQ(g_room_given, 261u);
    }
}

TEST(RunningExecutablePath, IsThisProgram)
{
    WindowsPlatform platform;
    const std::string path = platform.running_executable_path();
    // Must be fatal: for a path shorter than four characters, `size() - 4` would wrap round and
    // `substr` would throw.
    ASSERT_GT(path.size(), 4u);
    EXPECT_EQ(path.substr(path.size() - 4), ".exe");
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// --- the existence test, on real files -------------------------------------

class ScratchFolder : public ::testing::Test {
protected:
    // The process id keeps simultaneous runs apart. Creating the folder fails if it already
    // exists, and a fatal failure here keeps the test body from running. `folder_` ends in a
    // backslash, so names are appended as they are.
    void SetUp() override
    {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        folder_ = std::string(temp) + "tarnivel-unit-" + std::to_string(GetCurrentProcessId()) + "\\";
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    }
    void TearDown() override
    {
        // Read-only files cannot be deleted, so the attributes are reset first. DeleteFileA
        // refuses directories, which then go to RemoveDirectoryA. That call needs an empty
        // directory, which is why the scratch folder itself comes last.
        for (const std::string& name : created_) {
            SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileA(name.c_str()))
                RemoveDirectoryA(name.c_str());
        }
        RemoveDirectoryA(folder_.c_str());
    }
    std::string file(const std::string& name, const std::string& content = "x")
    {
        const std::string path = folder_ + name;
        const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        // Not an ASSERT, because those return without a value and this method returns a string.
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(handle, content.data(), DWORD(content.size()), &written, nullptr);
        // Opened with no sharing, so the file must be closed before a test can open it again.
        CloseHandle(handle);
        created_.push_back(path);
        return path;
    }
    std::string folder(const std::string& name)
    {
        const std::string path = folder_ + name;
        EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
        created_.push_back(path);
        return path;
    }
    static void set_last_write_year(const std::string& path, WORD year)
    {
        SYSTEMTIME when = {};
        when.wYear = year;
        // The middle of June is far enough from New Year that converting between UTC and local
        // time cannot change the year.
        when.wMonth = 6;
        when.wDay = 15;
        FILETIME file_time;
        // A fatal failure in here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(SystemTimeToFileTime(&when, &file_time));
        const HANDLE handle = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &file_time));
        CloseHandle(handle);
    }
    static std::string read(const std::string& path)
    {
        const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        // Reads at most 256 bytes, enough for the short contents used here; anything longer would
        // be cut.
        char buffer[256];
        DWORD got = 0;
        ReadFile(handle, buffer, sizeof buffer, &got, nullptr);
        CloseHandle(handle);
        return std::string(buffer, got);
    }

    std::string folder_;
    // Full paths for TearDown to remove. Whatever a test creates without `file` or `folder` must
    // be added by hand, or the scratch folder is not empty at the end and stays behind.
    std::vector<std::string> created_;
};

int g_find_closes;
BOOL WINAPI counting_find_close(HANDLE handle)
{
    ++g_find_closes;
    // Still closes the real search handle, so counting does not leak it.
    return FindClose(handle);
}

// Windows rejects local dates after 2107; Wine accepts them, so stand in.
BOOL WINAPI windows_file_time_to_dos_date_time(const FILETIME* time, LPWORD date, LPWORD dos_time)
{
    SYSTEMTIME when;
    // A DOS date stores the year in seven bits counted from 1980, so 1980 + 127 = 2107 is the last
    // it can hold. Earlier years than 1980 are left to the real call.
    if (!FileTimeToSystemTime(time, &when) || when.wYear > 2107)
        return FALSE;
    return FileTimeToDosDateTime(time, date, dos_time);
}

TEST_F(ScratchFolder, ExistenceTestTakesFilesOnly)
{
    Win32Calls calls;
    calls.find_close = counting_find_close;
    calls.file_time_to_dos_date_time = windows_file_time_to_dos_date_time;
    WindowsPlatform platform(calls);
    // The counter is global, so it starts from zero here and not from what earlier calls left.
    g_find_closes = 0;

    const std::string plain = file("plain.exe");
    const std::string marked = file("marked.exe");
    SetFileAttributesA(marked.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                           FILE_ATTRIBUTE_READONLY);
    const std::string directory = folder("folder.exe");
    const std::string before_1980 = file("old.exe");
    // The years 1979 and 2108 lie just outside the DOS range and 2107 is its last year, so both
    // limits are tested at the edge.
    set_last_write_year(before_1980, 1979);
    const std::string year_2107 = file("late.exe");
    set_last_write_year(year_2107, 2107);
    const std::string after_2107 = file("future.exe");
    set_last_write_year(after_2107, 2108);

    EXPECT_TRUE(platform.file_exists(plain));
    EXPECT_TRUE(platform.file_exists(marked));
    EXPECT_TRUE(platform.file_exists(year_2107));
    EXPECT_FALSE(platform.file_exists(directory));
    EXPECT_FALSE(platform.file_exists(before_1980));
    EXPECT_FALSE(platform.file_exists(after_2107));
    EXPECT_FALSE(platform.file_exists(folder_ + "missing.exe"));
    // Six of the seven lookups find an entry: the three accepted files, the directory and the two
    // with years out of range. The rejected ones must be closed too. The missing file opens no
    // search, so there is nothing to close.
    EXPECT_EQ(g_find_closes, 6) << "every search that found something is closed";
}

TEST_F(ScratchFolder, CopyOverwritesAnExistingTarget)
{
    WindowsPlatform platform;
    const std::string waiting = file("new.exe", "new");
    const std::string target = file("old.exe", "old");
    EXPECT_TRUE(platform.copy_file(waiting, target));
    EXPECT_EQ(read(target), "new");
    EXPECT_TRUE(platform.copy_file(waiting, folder_ + "created.exe"));
    // The copy made this file, not `file`, so it has to be registered for TearDown.
    created_.push_back(folder_ + "created.exe");
    EXPECT_FALSE(platform.copy_file(folder_ + "missing.exe", target));
}

// --- the start --------------------------------------------------------------

struct ShellExecuteCall {
    HWND window;
    // Copies of the texts, since the caller's pointers need not outlive the call.
    std::string verb, file, parameters, directory;
    // A null is stored as an empty string above, so this flag is what tells the two apart.
    bool any_null;
    INT show;
} g_shell_execute;

HINSTANCE WINAPI recording_shell_execute(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                         LPCSTR directory, INT show)
{
    g_shell_execute = {window, verb ? verb : "", file ? file : "", parameters ? parameters : "",
                       directory ? directory : "", !verb || !file || !parameters || !directory, show};
    // ShellExecute reports success with a value above 32, so 33 is the lowest that counts.
    return reinterpret_cast<HINSTANCE>(33);
}

TEST(Start, OpensTheFileWithEmptyStringsNotNulls)
{
    Win32Calls calls;
    calls.shell_execute = recording_shell_execute;
    WindowsPlatform platform(calls);

    // The quotes belong to the file argument and must arrive unchanged, here around a path with a
    // space.
    platform.start("\"C:\\My App\\Tarnivel.exe\"", "");
    EXPECT_EQ(g_shell_execute.window, nullptr);
    EXPECT_EQ(g_shell_execute.verb, "open");
    EXPECT_EQ(g_shell_execute.file, "\"C:\\My App\\Tarnivel.exe\"");
    EXPECT_EQ(g_shell_execute.parameters, "");
    EXPECT_EQ(g_shell_execute.directory, "");
    EXPECT_FALSE(g_shell_execute.any_null);
    EXPECT_EQ(g_shell_execute.show, SW_SHOW);

    platform.start("\"C:\\Tarnivel_Pro.exe\"", "-silent -start");
    EXPECT_EQ(g_shell_execute.parameters, "-silent -start");
}

DWORD g_slept;
void WINAPI recording_sleep(DWORD milliseconds) { g_slept = milliseconds; }

TEST(Pause, SleepsTheGivenTime)
{
    Win32Calls calls;
    calls.sleep = recording_sleep;
    WindowsPlatform platform(calls);
    platform.pause(kCopyRetryPauseMs);
    // Compared with the number and not the constant, so a changed constant fails here. The update
    // tests expect the same 200 in their "pause 200" entries.
    EXPECT_EQ(g_slept, 200u);
}

}  // namespace
}  // namespace tarnivel
