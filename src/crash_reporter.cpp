#include "crash_reporter.h"

#include <imagehlp.h>
#include <mapi.h>
#include <tlhelp32.h>

#include <exception>
#include <string>
#include <typeinfo>

#include "system_library.h"
#include "update_applier.h"
#include "windows_platform.h"

namespace tarnivel {

namespace {

constexpr const char* kProductTitle = "Tarnivel Updater";
constexpr const char* kReportFileName = "bugreport.txt";

// Owns a kernel handle that is invalid as INVALID_HANDLE_VALUE.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle()
    {
        if (valid())
            CloseHandle(handle_);  // nothing to do if closing fails
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Report text in a fixed buffer: a crash may come from memory running out,
// so nothing on the way to the report allocates.
class ReportText {
public:
    ReportText& add(const char* text)
    {
        while (*text != '\0' && length_ < sizeof text_ - 1)
            text_[length_++] = *text++;
        text_[length_] = '\0';
        return *this;
    }
    template <typename... Values>
    ReportText& format(const char* pattern, Values... values)
    {
        char line[1024];  // wsprintfA never writes more than 1024 characters
        wsprintfA(line, pattern, values...);
        return add(line);
    }
    const char* text() const { return text_; }
    DWORD length() const { return length_; }

private:
    char text_[8192] = {};
    DWORD length_ = 0;
};

// Filled in once at start-up, while memory is certainly there.
char g_executable_path[MAX_PATH + 1];
char g_report_path[MAX_PATH + 1];
char g_version[32] = "unknown";
DWORD g_main_thread_id;
volatile LONG g_crashing;
ReportText g_report;

void remember_executable()
{
    // Found the way the update finds its folder, so the report lands beside
    // the files the update works on.
    WindowsPlatform windows;
    const std::string path = windows.running_executable_path();
    const std::string folder = folder_part(path, windows);
    lstrcpynA(g_executable_path, path.c_str(), sizeof g_executable_path);
    if (folder.empty() || folder.size() + lstrlenA(kReportFileName) > MAX_PATH)
        return;
    lstrcpyA(g_report_path, folder.c_str());
    lstrcatA(g_report_path, kReportFileName);
}

// The fixed file version of our own version block, as four numbers.
void remember_version()
{
    const HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION);
    const HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const auto* block = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
    // The root entry: three WORDs, the key "VS_VERSION_INFO" with its null,
    // padding to 32 bits, then the fixed information.
    constexpr DWORD kFixedOffset = 40;
    if (block == nullptr || SizeofResource(nullptr, found) < kFixedOffset + sizeof(VS_FIXEDFILEINFO))
        return;
    VS_FIXEDFILEINFO fixed;
    CopyMemory(&fixed, block + kFixedOffset, sizeof fixed);
    if (fixed.dwSignature != VS_FFI_SIGNATURE || (fixed.dwFileVersionMS | fixed.dwFileVersionLS) == 0)
        return;
    wsprintfA(g_version, "%u.%u.%u.%u", HIWORD(fixed.dwFileVersionMS), LOWORD(fixed.dwFileVersionMS),
              HIWORD(fixed.dwFileVersionLS), LOWORD(fixed.dwFileVersionLS));
}

void add_report_header(ReportText& report, const char* kind)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    report.format("---- %s %s ----\r\n", kProductTitle, kind)
        .format("date/time  : %04u-%02u-%02u %02u:%02u:%02u\r\n", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond)
        .format("executable : %s\r\n", g_executable_path)
        .format("version    : %s\r\n", g_version);
}

const char* thread_role(DWORD thread_id)
{
    if (thread_id == g_main_thread_id)
        return " (main thread)";
    return "";
}

bool append_to_report_file(const ReportText& report)
{
    if (g_report_path[0] == '\0')
        return false;
    const FileHandle file(CreateFileA(g_report_path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file.valid() && WriteFile(file.get(), report.text(), report.length(), &written, nullptr) &&
           written == report.length();
}

// Hands the report to the user's own mail client; the user picks the recipient.
void send_report_by_mail()
{
    const SystemLibrary mapi("mapi32.dll");
    const auto send_mail = reinterpret_cast<LPMAPISENDMAIL>(
        reinterpret_cast<void*>(mapi.procedure("MAPISendMail")));
    if (send_mail == nullptr) {
        MessageBoxA(nullptr, "No e-mail program is set up to send the report.", kProductTitle,
                    MB_ICONWARNING | MB_OK);
        return;
    }
    char subject[] = "Tarnivel Updater bug report";
    char note[] = "The bug report is attached.\r\n";
    MapiFileDesc attachment = {};
    attachment.nPosition = ULONG(-1);
    attachment.lpszPathName = g_report_path;
    MapiMessage message = {};
    message.lpszSubject = subject;
    message.lpszNoteText = note;
    message.nFileCount = 1;
    message.lpFiles = &attachment;
    // Ignored on purpose: the mail client tells the user itself how it went.
    send_mail(0, 0, &message, MAPI_DIALOG | MAPI_LOGON_UI, 0);
}

// Writes the report, shows the error-report dialog and ends the process.
[[noreturn]] void report_crash(const char* what, UINT exit_code)
{
    if (InterlockedExchange(&g_crashing, 1) != 0)
        TerminateProcess(GetCurrentProcess(), exit_code);  // failed while reporting: just go

    ReportText& report = g_report;
    add_report_header(report, "bug report");
    report.format("exception  : %s\r\n", what)
        .format("thread     : %lu%s\r\n\r\n", GetCurrentThreadId(), thread_role(GetCurrentThreadId()));
    const bool saved = append_to_report_file(report);

    static ReportText message;
    message.format("%s has stopped because of an unexpected error:\n\n%s\n\n", kProductTitle, what);
    if (saved) {
        message.format("A report was added to\n%s\n\nDo you want to send it by e-mail?", g_report_path);
        // Without a display the box cannot appear and returns at once.
        if (MessageBoxA(nullptr, message.text(), kProductTitle, MB_ICONERROR | MB_YESNO | MB_TASKMODAL) == IDYES)
            send_report_by_mail();
    } else {
        message.add("No report could be written.");
        MessageBoxA(nullptr, message.text(), kProductTitle, MB_ICONERROR | MB_OK | MB_TASKMODAL);
    }
    // Not ExitProcess: after a crash, other threads and DLLs may hold locks
    // that an orderly exit would wait for forever.
    TerminateProcess(GetCurrentProcess(), exit_code);
    for (;;)
        Sleep(INFINITE);
}

const char* module_name_at(const void* address, DWORD_PTR* offset)
{
    static char path[MAX_PATH + 1];
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module) ||
        GetModuleFileNameA(module, path, MAX_PATH + 1) == 0) {
        *offset = DWORD_PTR(address);
        return "unknown module";
    }
    *offset = DWORD_PTR(address) - DWORD_PTR(module);
    const char* name = path;
    for (const char* p = path; *p != '\0'; p = CharNextA(p))
        if (*p == '\\')
            name = p + 1;
    return name;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    DWORD_PTR offset = 0;
    const char* module = module_name_at(record.ExceptionAddress, &offset);
    static char what[512];
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const char* access = record.ExceptionInformation[0] == 0   ? "reading"
                             : record.ExceptionInformation[0] == 8 ? "executing"
                                                                   : "writing";
        wsprintfA(what, "access violation at address %08lX in %s + %lX, %s address %08lX",
                  DWORD(DWORD_PTR(record.ExceptionAddress)), module, DWORD(offset), access,
                  DWORD(record.ExceptionInformation[1]));
    } else {
        wsprintfA(what, "exception %08lX at address %08lX in %s + %lX", record.ExceptionCode,
                  DWORD(DWORD_PTR(record.ExceptionAddress)), module, DWORD(offset));
    }
    report_crash(what, record.ExceptionCode);
}

}  // namespace

CrashReporter::CrashReporter()
{
    g_main_thread_id = GetCurrentThreadId();
    remember_executable();
    remember_version();
    previous_filter_ = SetUnhandledExceptionFilter(on_unhandled_exception);
}

CrashReporter::~CrashReporter()
{
    SetUnhandledExceptionFilter(previous_filter_);
}

bool CrashReporter::executable_is_intact() const
{
    const SystemLibrary imagehlp("imagehlp.dll");
    const auto map_file_and_check_sum = reinterpret_cast<decltype(&::MapFileAndCheckSumA)>(
        reinterpret_cast<void*>(imagehlp.procedure("MapFileAndCheckSumA")));
    DWORD header_sum = 0;
    DWORD file_sum = 0;
    // A file we cannot read, or one that carries no checksum, is not judged.
    if (map_file_and_check_sum == nullptr || g_executable_path[0] == '\0' ||
        map_file_and_check_sum(g_executable_path, &header_sum, &file_sum) != CHECKSUM_SUCCESS ||
        header_sum == 0 || header_sum == file_sum)
        return true;

    static ReportText message;
    message.format("The file \"%s\" is damaged and cannot be run.\n\nPlease install it again.",
                   g_executable_path);
    MessageBoxA(nullptr, message.text(), kProductTitle, MB_ICONERROR | MB_OK | MB_TASKMODAL);
    return false;
}

}  // namespace tarnivel

namespace __gnu_cxx {

// The C++ run-time calls this for an exception nobody caught. Its own version
// prints to a console we do not have; replacing it by name also keeps the
// run-time's demangler out of the executable.
void __verbose_terminate_handler()
{
    static char what[768];
    lstrcpyA(what, "terminate called without an active exception");
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            wsprintfA(what, "C++ exception %.200s: %.500s", typeid(error).name(), error.what());
        } catch (...) {
            lstrcpyA(what, "C++ exception of unknown type");
        }
    }
    tarnivel::report_crash(what, 3);  // the C run-time's exit code for an abort
}

}  // namespace __gnu_cxx

extern "C" DWORD WINAPI madTraceProcess(LPVOID)
{
    using namespace tarnivel;
    ReportText report;
    add_report_header(report, "process report");

    const FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 thread = {};
    thread.dwSize = sizeof thread;
    const DWORD process_id = GetCurrentProcessId();
    if (snapshot.valid() && Thread32First(snapshot.get(), &thread)) {
        do {
            if (thread.th32OwnerProcessID != process_id)
                continue;
            report.format("thread     : %lu%s%s\r\n", thread.th32ThreadID, thread_role(thread.th32ThreadID),
                          thread.th32ThreadID == GetCurrentThreadId() ? " (writing this report)" : "");
        } while (Thread32Next(snapshot.get(), &thread));
    } else {
        report.add("thread     : the threads could not be listed\r\n");
    }
    report.add("\r\n");
    append_to_report_file(report);  // a trace that cannot be saved has no one else to tell
    return 0;
}
