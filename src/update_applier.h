// The updater's one job: put a waiting new executable in place and start it.
#pragma once

#include <string>

namespace tarnivel {

// The platform operations the update needs, by role. The program uses the
// Windows implementation; the tests use a fake.
class Platform {
public:
    virtual ~Platform() = default;

    // Full path of the running executable, or empty when it cannot be had whole.
    virtual std::string running_executable_path() = 0;
    // Whether this byte opens a double-byte character in the ANSI code page.
    virtual bool is_lead_byte(unsigned char byte) = 0;
    // True for an existing file (not a folder) whose time stamp DOS can express.
    virtual bool file_exists(const std::string& path) = 0;
    // Copies over an existing target; true on success.
    virtual bool copy_file(const std::string& from, const std::string& to) = 0;
    virtual void pause(unsigned milliseconds) = 0;
    virtual void delete_file(const std::string& path) = 0;
    // Asks the shell to open `quoted_file` with `parameters`; does not wait.
    virtual void start(const std::string& quoted_file, const std::string& parameters) = 0;
};

struct UpdatePair {
    const char* waiting;
    const char* target;
};

// Tried in this order; one run applies at most one pair.
inline constexpr UpdatePair kUpdatePairs[] = {
    {"Tarnivel_Pro.new.exe", "Tarnivel_Pro.exe"},
    {"Tarnivel.new.exe", "Tarnivel.exe"},
};
inline constexpr const char* kProExecutable = "Tarnivel_Pro.exe";
inline constexpr const char* kPlainStartParameters = "-silent -start";

// A target held by a running program usually frees up within seconds; past
// the longest wait we give up rather than linger unseen.
inline constexpr unsigned kCopyRetryPauseMs = 200;
inline constexpr unsigned kMaxCopyPauses = 150;
inline constexpr unsigned kLongestCopyWaitMs = kCopyRetryPauseMs * kMaxCopyPauses;
static_assert(kLongestCopyWaitMs == 30000, "the copy gives up after about 30 s");

// Everything up to and including the last '\' or ':'; empty when there is
// none. A trail byte of a double-byte character is never a separator.
std::string folder_part(const std::string& path, Platform& platform);

// Runs the update once, top to bottom.
void apply_update(Platform& platform);

}  // namespace tarnivel
