#include "update_applier.h"

namespace tarnivel {

namespace {

std::string quoted(const std::string& path) { return '"' + path + '"'; }

}  // namespace

std::string folder_part(const std::string& path, Platform& platform)
{
    // Walk forward so that each double-byte character is stepped over whole;
    // searching backwards cannot tell a trail byte 0x5C from a backslash.
    std::string::size_type folder_length = 0;
    for (std::string::size_type i = 0; i < path.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(path[i]);
        if (byte == '\\' || byte == ':')
            folder_length = i + 1;
        else if (platform.is_lead_byte(byte))
            ++i;
    }
    return path.substr(0, folder_length);
}

void apply_update(Platform& platform)
{
    // 1. The program folder. Without a whole path of our own we would only be
    //    guessing where to look, and we run elevated: do nothing instead.
    const std::string folder = folder_part(platform.running_executable_path(), platform);
    if (folder.empty())
        return;

    // 2.-3. The first pair whose new executable waits, Pro first.
    const UpdatePair* waiting_pair = nullptr;
    for (const UpdatePair& pair : kUpdatePairs) {
        if (platform.file_exists(folder + pair.waiting)) {
            waiting_pair = &pair;
            break;
        }
    }

    // 4. Nothing waits: start the Pro executable, whatever is installed.
    if (waiting_pair == nullptr) {
        platform.start(quoted(folder + kProExecutable), kPlainStartParameters);
        return;
    }

    // 5. Copy the waiting executable over its target, retrying while the
    //    target is held, then remove the waiting one and start the target.
    const std::string waiting_path = folder + waiting_pair->waiting;
    const std::string target_path = folder + waiting_pair->target;

    bool copied = platform.copy_file(waiting_path, target_path);
    for (unsigned pauses = 0; !copied && pauses < kMaxCopyPauses; ++pauses) {
        platform.pause(kCopyRetryPauseMs);
        copied = platform.copy_file(waiting_path, target_path);
    }

    // After giving up, the waiting executable stays for the next run to try
    // again; the target is started as it stands so the user still gets it.
    if (copied)
        platform.delete_file(waiting_path);
    platform.start(quoted(target_path), "");

    // 6. The end: the caller returns exit code 0.
}

}  // namespace tarnivel
