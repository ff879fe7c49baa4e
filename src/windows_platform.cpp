#include "windows_platform.h"


namespace tarnivel {

namespace {

// Room for MAX_PATH characters and the terminating null.
constexpr DWORD kModulePathRoom = MAX_PATH + 1;

// Owns a FindFirstFile search handle.
class FindHandle {
public:
    FindHandle(HANDLE handle, decltype(&::FindClose) find_close)
        : handle_(handle), find_close_(find_close) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle()
    {
        if (valid())
            find_close_(handle_);  // nothing to do if closing fails
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
    decltype(&::FindClose) find_close_;
};

}  // namespace

std::string WindowsPlatform::running_executable_path()
{
    char path[kModulePathRoom];
    const DWORD length = calls_.get_module_file_name(nullptr, path, kModulePathRoom);
    // A path that fills the room has been cut: its folder part would name
    // some ancestor folder, so it is no better than none.
    if (length == 0 || length >= kModulePathRoom)
        return {};
    return std::string(path, length);
}

bool WindowsPlatform::is_lead_byte(unsigned char byte)
{
    return calls_.is_dbcs_lead_byte(byte) != FALSE;
}

bool WindowsPlatform::file_exists(const std::string& path)
{
    WIN32_FIND_DATAA entry;
    const FindHandle search(calls_.find_first_file(path.c_str(), &entry), calls_.find_close);
    if (!search.valid())
        return false;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return false;

    // An entry whose time stamp DOS cannot express is not taken for a real file.
    FILETIME local_time;
    WORD dos_date = 0;
    WORD dos_time = 0;
    return calls_.file_time_to_local_file_time(&entry.ftLastWriteTime, &local_time) &&
           calls_.file_time_to_dos_date_time(&local_time, &dos_date, &dos_time);
}

bool WindowsPlatform::copy_file(const std::string& from, const std::string& to)
{
    return calls_.copy_file(from.c_str(), to.c_str(), /*bFailIfExists=*/FALSE) != FALSE;
}

void WindowsPlatform::pause(unsigned milliseconds)
{
    calls_.sleep(milliseconds);
}

void WindowsPlatform::delete_file(const std::string& path)
{
    // Ignored on purpose: a waiting file that stays is applied again next run.
    calls_.delete_file(path.c_str());
}

void WindowsPlatform::start(const std::string& quoted_file, const std::string& parameters)
{
    // Ignored on purpose: there is no one to tell that the start failed.
    // Empty texts go as empty strings, never as null pointers.
    calls_.shell_execute(nullptr, "open", quoted_file.c_str(), parameters.c_str(), "", SW_SHOW);
}

}  // namespace tarnivel
