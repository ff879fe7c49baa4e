// The crash reporter: takes every failure nobody handled, writes a report
// beside the executable and offers to send it by the user's own mail client.
#pragma once

#include <windows.h>

namespace tarnivel {

class CrashReporter {
public:
    // Hooks unhandled structured exceptions and uncaught C++ exceptions.
    CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;
    ~CrashReporter();

    // False, after telling the user, when the header checksum does not match
    // the file: a damaged executable must not go on to replace other files.
    bool executable_is_intact() const;

private:
    LPTOP_LEVEL_EXCEPTION_FILTER previous_filter_;
};

}  // namespace tarnivel

// Appends a report of the whole process to the bug report; for the reporter's
// own tools, which may start it as a thread inside the process.
extern "C" DWORD WINAPI madTraceProcess(LPVOID);
