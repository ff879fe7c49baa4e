// The update routine against a fake platform that records every operation.
#include "update_applier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tarnivel {
namespace {

using Log = std::vector<std::string>;

// Operations add to one log in call order, so comparing the whole log checks the order and also
// that nothing else was done. Asking for the module path or a lead byte leaves no entry. Copies
// and deletes do not change `existing`.
class FakePlatform : public Platform {
public:
    std::string module_path = "C:\\Program Files\\Tarnivel\\Tarnivel_updater.exe";
    std::set<std::string> existing;
    unsigned failing_copies = 0;  // attempts that fail before one succeeds
    bool shift_jis = false;
    Log log;

    std::string running_executable_path() override { return module_path; }
    bool is_lead_byte(unsigned char byte) override
    {
        // 0x5C, the backslash, lies outside both ranges, so it is never a lead byte itself; it can
        // only be the trail byte after one, as in 0x95 0x5C.
        return shift_jis && ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC));
    }
    bool file_exists(const std::string& path) override
    {
        log.push_back("exists " + path);
        return existing.count(path) != 0;
    }
    bool copy_file(const std::string& from, const std::string& to) override
    {
        // Logged before the outcome is decided, so failed attempts count too. With
        // `failing_copies` at 2, the first two calls return false and the third returns true.
        log.push_back("copy " + from + " > " + to);
        if (failing_copies == 0)
            return true;
        --failing_copies;
        return false;
    }
    void pause(unsigned milliseconds) override { log.push_back("pause " + std::to_string(milliseconds)); }
    void delete_file(const std::string& path) override { log.push_back("delete " + path); }
    void start(const std::string& quoted_file, const std::string& parameters) override
    {
        log.push_back("start " + quoted_file + " [" + parameters + "]");
    }
};

// Ends in a backslash so that file names can be appended directly. It has to stay above the four
// paths below, which are built from it in order of definition.
const std::string kFolder = "C:\\Program Files\\Tarnivel\\";
const std::string kProNew = kFolder + "Tarnivel_Pro.new.exe";
const std::string kPro = kFolder + "Tarnivel_Pro.exe";
const std::string kStdNew = kFolder + "Tarnivel.new.exe";
const std::string kStd = kFolder + "Tarnivel.exe";

TEST(ApplyUpdate, NothingWaitingStartsProSilently)
{
    FakePlatform os;
    apply_update(os);
    // Both waiting files are looked for, the Pro one first, and only this case passes parameters
    // to the started program.
    EXPECT_EQ(os.log, (Log{
        "exists " + kProNew,
        "exists " + kStdNew,
        "start \"" + kPro + "\" [-silent -start]",
    }));
}

TEST(ApplyUpdate, ProPairIsAppliedAndStartedWithoutParameters)
{
    FakePlatform os;
    os.existing = {kProNew};
    apply_update(os);
    // There is no look for the standard file here: finding the Pro one ends the search.
    EXPECT_EQ(os.log, (Log{
        "exists " + kProNew,
        "copy " + kProNew + " > " + kPro,
        "delete " + kProNew,
        "start \"" + kPro + "\" []",
    }));
}

TEST(ApplyUpdate, StandardPairIsAppliedWhenOnlyItWaits)
{
    FakePlatform os;
    os.existing = {kStdNew};
    apply_update(os);
    EXPECT_EQ(os.log, (Log{
        "exists " + kProNew,
        "exists " + kStdNew,
        "copy " + kStdNew + " > " + kStd,
        "delete " + kStdNew,
        "start \"" + kStd + "\" []",
    }));
}

TEST(ApplyUpdate, BothWaitingAppliesOnlyThePro)
{
    FakePlatform os;
    os.existing = {kProNew, kStdNew};
    apply_update(os);
    // The same log as with the Pro file alone, so the standard file is neither looked for nor
    // deleted and stays waiting.
    EXPECT_EQ(os.log, (Log{
        "exists " + kProNew,
        "copy " + kProNew + " > " + kPro,
        "delete " + kProNew,
        "start \"" + kPro + "\" []",
    }));
}

TEST(ApplyUpdate, FailedCopiesAreRetriedWithOnePauseBetweenAttempts)
{
    FakePlatform os;
    os.existing = {kProNew};
    os.failing_copies = 2;
    apply_update(os);
    const std::string copy = "copy " + kProNew + " > " + kPro;
    EXPECT_EQ(os.log, (Log{
        "exists " + kProNew,
        copy, "pause 200",
        copy, "pause 200",
        copy,
        "delete " + kProNew,
        "start \"" + kPro + "\" []",
    }));
}

TEST(ApplyUpdate, LastAllowedAttemptStillCounts)
{
    FakePlatform os;
    os.existing = {kProNew};
    // Every permitted pause is used up, and the attempt after the last pause succeeds.
    os.failing_copies = kMaxCopyPauses;
    apply_update(os);
    EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "pause 200"), long(kMaxCopyPauses));
    // The start is the last entry, so the delete has to be the one just before it.
    EXPECT_EQ(os.log.end()[-2], "delete " + kProNew);
}

TEST(ApplyUpdate, GivingUpKeepsTheWaitingFileAndStartsTheTarget)
{
    FakePlatform os;
    os.existing = {kStdNew};
    // One failure more than there are pauses, so the last attempt fails as well. The fake would
    // let a further copy succeed, which would show up as an extra copy and a delete.
    os.failing_copies = kMaxCopyPauses + 1;
    apply_update(os);

    const std::string copy = "copy " + kStdNew + " > " + kStd;
    EXPECT_EQ(std::count(os.log.begin(), os.log.end(), copy), long(kMaxCopyPauses + 1));
    EXPECT_EQ(std::count(os.log.begin(), os.log.end(), "pause 200"), long(kMaxCopyPauses));
    EXPECT_EQ(os.log.end()[-2], copy) << "the last attempt is not followed by a pause";
    EXPECT_EQ(os.log.back(), "start \"" + kStd + "\" []");
    // With start position 0, `rfind` can match only at the beginning, so a result of 0 means that
    // the entry is a delete.
    for (const std::string& entry : os.log)
        EXPECT_NE(entry.rfind("delete ", 0), 0u) << entry;
}

TEST(ApplyUpdate, WithoutItsOwnPathItTouchesNothing)
{
    // An empty path and a bare file name both yield no folder. The log must stay empty, so not
    // even an existence check is allowed, although the bare waiting name is listed as existing.
    for (const std::string module_path : {"", "Tarnivel_updater.exe"}) {
        FakePlatform os;
        os.module_path = module_path;
        os.existing = {"Tarnivel_Pro.new.exe"};
        apply_update(os);
        EXPECT_TRUE(os.log.empty()) << "module path '" << module_path << "'";
    }
}

TEST(ApplyUpdate, AtADriveRootEachPathHasOneBackslash)
{
    FakePlatform os;
    os.module_path = "D:\\Tarnivel_updater.exe";
    // The folder is "D:\" with its backslash. A second one would make the path differ from this
    // entry, and the waiting file would not be found.
    os.existing = {"D:\\Tarnivel.new.exe"};
    apply_update(os);
    EXPECT_EQ(os.log.back(), "start \"D:\\Tarnivel.exe\" []");
}

struct FolderCase {
    const char* path;
    bool shift_jis;
    const char* folder;
};

TEST(FolderPart, EndsAtTheLastRealSeparator)
{
    // Expected folders keep their closing separator, and a drive colon counts as one:
    // "C:Tarnivel_updater.exe" gives "C:". When adding cases, mind that a hex escape swallows
    // every hex digit after it, so "\x5C" must not be followed directly by a digit or a letter
    // from a to f.
    const FolderCase cases[] = {
        {"C:\\Program Files\\Tarnivel\\Tarnivel_updater.exe", false, "C:\\Program Files\\Tarnivel\\"},
        {"C:\\Tarnivel_updater.exe", false, "C:\\"},
        {"C:Tarnivel_updater.exe", false, "C:"},
        {"\\\\server\\share\\u.exe", false, "\\\\server\\share\\"},
        {"Tarnivel_updater.exe", false, ""},
        {"", false, ""},
        // 0x95 0x5C is one Shift-JIS character; its trail byte is no backslash.
        {"C:\\app\\\x95\x5C.exe", true, "C:\\app\\"},
        {"C:\\\x95\x5C\\u.exe", true, "C:\\\x95\x5C\\"},
        {"C:\\app\\\x83\x5C\x83\x5C.exe", true, "C:\\app\\"},
        // Without a double-byte code page the same byte is a separator.
        {"C:\\app\\\x95\x5C.exe", false, "C:\\app\\\x95\x5C"},
        // A lead byte cut off at the end of the text.
        {"C:\\app\\\x95", true, "C:\\app\\"},
    };
    for (const FolderCase& c : cases) {
        FakePlatform os;
        os.shift_jis = c.shift_jis;
        EXPECT_EQ(folder_part(c.path, os), c.folder) << "path '" << c.path << "'";
    }
}

}  // namespace
}  // namespace tarnivel
