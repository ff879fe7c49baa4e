// The update's platform operations, carried out with the ANSI Windows API.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "update_applier.h"

namespace tarnivel {

// The Windows calls the platform makes, so that a test can stand in for one.
struct Win32Calls {
    // Each member defaults to the real API function, so a default-constructed table gives
    // production behaviour and a test overwrites only the entries it needs.
    decltype(&::GetModuleFileNameA) get_module_file_name = &::GetModuleFileNameA;
    decltype(&::IsDBCSLeadByte) is_dbcs_lead_byte = &::IsDBCSLeadByte;
    decltype(&::FindFirstFileA) find_first_file = &::FindFirstFileA;
    // Handed to FindHandle together with the handle from find_first_file, so a test that fakes the
    // search should replace both, or the real FindClose receives a made-up handle.
    decltype(&::FindClose) find_close = &::FindClose;
    decltype(&::FileTimeToLocalFileTime) file_time_to_local_file_time = &::FileTimeToLocalFileTime;
    decltype(&::FileTimeToDosDateTime) file_time_to_dos_date_time = &::FileTimeToDosDateTime;
    decltype(&::CopyFileA) copy_file = &::CopyFileA;
    decltype(&::Sleep) sleep = &::Sleep;
    decltype(&::DeleteFileA) delete_file = &::DeleteFileA;
    decltype(&::ShellExecuteA) shell_execute = &::ShellExecuteA;
};

class WindowsPlatform final : public Platform {
public:
    // The table is copied into calls_, so the temporary default argument may die with the call,
    // and changing the caller's table afterwards has no effect on this object.
    explicit WindowsPlatform(const Win32Calls& calls = Win32Calls{}) : calls_(calls) {}

    std::string running_executable_path() override;
    bool is_lead_byte(unsigned char byte) override;
    bool file_exists(const std::string& path) override;
    bool copy_file(const std::string& from, const std::string& to) override;
    void pause(unsigned milliseconds) override;
    void delete_file(const std::string& path) override;
    void start(const std::string& quoted_file, const std::string& parameters) override;

private:
    Win32Calls calls_;
};

}  // namespace tarnivel
