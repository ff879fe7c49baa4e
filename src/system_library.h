// Loading Windows libraries only from the system folder.
#pragma once

#include <windows.h>

namespace tarnivel {

// We run with the highest rights the user holds, from a folder the user may
// be able to write to: a DLL planted there must never be loaded. Call first.
void restrict_library_search_to_system_folder();

// Owns a library loaded by full path from the system folder.
class SystemLibrary {
public:
    explicit SystemLibrary(const char* file_name);
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;
    ~SystemLibrary();

    bool loaded() const { return module_ != nullptr; }
    FARPROC procedure(const char* name) const;

private:
    HMODULE module_ = nullptr;
};

}  // namespace tarnivel
