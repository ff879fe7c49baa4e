// Shared by the helper programs the Wine suite runs.
#pragma once

#include <windows.h>

#include <string>

namespace wine_suite {

// Owns a kernel handle; both the file and the process flavour of "no handle"
// count as none.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void close()
    {
        if (valid())
            CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

// Everything up to and including the last '\' or ':', stepping over whole
// double-byte characters so that a trail byte 0x5C is never taken for a '\'.
inline std::string folder_of(const std::string& path)
{
    std::string::size_type folder_length = 0;
    const char* const start = path.c_str();
    for (const char* at = start; *at != '\0'; at = CharNextA(at)) {
        if (*at == '\\' || *at == ':')
            folder_length = static_cast<std::string::size_type>(at - start) + 1;
    }
    return path.substr(0, folder_length);
}

// The running program's own path; empty if it does not fit.
inline std::string own_path()
{
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return {};
    return std::string(path, length);
}

// Appends in one write so that lines of programs sharing the file never mix.
inline bool append_to_file(const std::string& path, const std::string& text)
{
    const Handle file(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    DWORD written = 0;
    return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

inline bool file_present(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace wine_suite
