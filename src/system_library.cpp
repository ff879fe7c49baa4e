#include "system_library.h"

namespace tarnivel {

void restrict_library_search_to_system_folder()
{
    // SetDefaultDllDirectories arrived with a Vista/7 update, so look it up.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    const auto set_default_dll_directories = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (set_default_dll_directories != nullptr)
        set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);  // best effort; see SystemLibrary
}

SystemLibrary::SystemLibrary(const char* file_name)
{
    // A full path works even where SetDefaultDllDirectories is missing.
    char path[MAX_PATH];
    const UINT folder_length = GetSystemDirectoryA(path, MAX_PATH);
    if (folder_length == 0 || folder_length + 1 + lstrlenA(file_name) >= MAX_PATH)
        return;
    path[folder_length] = '\\';
    lstrcpyA(path + folder_length + 1, file_name);
    module_ = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

SystemLibrary::~SystemLibrary()
{
    if (module_ != nullptr)
        FreeLibrary(module_);  // nothing to do if unloading fails
}

FARPROC SystemLibrary::procedure(const char* name) const
{
    return module_ != nullptr ? GetProcAddress(module_, name) : nullptr;
}

}  // namespace tarnivel
