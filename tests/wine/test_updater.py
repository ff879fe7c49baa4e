"""The built updater under Wine, in scratch program folders."""

import calendar
import os
import subprocess
import time

import pytest

from conftest import PLAIN_START, PRO, PRO_NEW, STD, STD_NEW, ProgramFolder, poll

# The updater's pause between copy attempts, and what Wine may add to it.
COPY_PAUSE_NS = 200_000_000
WINE_SLACK_NS = 400_000_000
# Linux file time stamps come from a coarse clock.
STAMP_GRAIN_NS = 20_000_000


def run_once(folder, layout, changes, started, args=(), prepare=None, exe=None):
    for name, kind in layout.items():
        folder.install(name, kind)
    if prepare:
        prepare()
    before = folder.snapshot()
    folder.run_updater(*args, exe=exe)
    folder.wait_gone()
    folder.check_files(before, changes)
    folder.check_started(started)


# Each row: what the folder holds, which entries change (name -> what it holds
# afterwards, None: gone), and which programs start with which parameters.
LAYOUTS = {
    "nothing waits": (
        {PRO: "file", STD: "file"}, {}, [(PRO, PLAIN_START)]),
    "nothing waits, only the standard edition": (
        {STD: "file"}, {}, []),
    "nothing installed": (
        {}, {}, []),
    "the standard edition waits": (
        {PRO: "file", STD: "file", STD_NEW: "file"}, {STD: STD_NEW, STD_NEW: None}, [(STD, "")]),
    "both wait": (
        {PRO: "file", PRO_NEW: "file", STD: "file", STD_NEW: "file"}, {PRO: PRO_NEW, PRO_NEW: None}, [(PRO, "")]),
    "pro waits, not yet installed": (
        {PRO_NEW: "file", STD: "file"}, {PRO: PRO_NEW, PRO_NEW: None}, [(PRO, "")]),
    "standard waits, not yet installed": (
        {STD_NEW: "file"}, {STD: STD_NEW, STD_NEW: None}, [(STD, "")]),
    "a folder named as the pro update": (
        {PRO: "file", PRO_NEW: "dir", STD: "file", STD_NEW: "file"}, {STD: STD_NEW, STD_NEW: None}, [(STD, "")]),
    "a folder named as the standard update": (
        {PRO: "file", STD: "file", STD_NEW: "dir"}, {}, [(PRO, PLAIN_START)]),
}


@pytest.mark.parametrize("layout,changes,started", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_layout(folder, layout, changes, started):
    run_once(folder, layout, changes, started)


@pytest.mark.parametrize("args", [
    ["-silent", "-start"],
    ["Tarnivel.exe", "/S", "C:\\elsewhere\\"],
], ids=["plain-start-parameters", "names-and-paths"])
@pytest.mark.parametrize("row", ["nothing waits", "the standard edition waits"])
def test_arguments_change_nothing(folder, args, row):
    run_once(folder, *LAYOUTS[row], args=args)


def test_folder_with_spaces(wine, tmp_path):
    folder = ProgramFolder(wine, tmp_path / "Program Files (x86)" / "Tarnivel  Suite")
    # Programs where a command line cut at a space would lead.
    decoys = [ProgramFolder(wine, tmp_path), ProgramFolder(wine, tmp_path / "Program Files (x86)")]
    decoys[0].install("Program.exe")
    decoys[1].install("Tarnivel.exe")
    run_once(folder, *LAYOUTS["nothing waits"])
    folder.clear_log()
    run_once(folder, {PRO_NEW: "file"}, {PRO: PRO_NEW, PRO_NEW: None}, [(PRO, "")])
    for decoy in decoys:
        decoy.wait_gone()
        decoy.check_started([])


# Wine keeps hidden and system in an extended attribute and read-only in the
# mode bits. DeleteFile refuses a read-only file; the updater goes on anyway.
@pytest.mark.parametrize("flags,waiting_stays", [("hs", False), ("hsr", True)],
                         ids=["hidden+system", "hidden+system+read-only"])
def test_waiting_file_with_attributes_counts(folder, flags, waiting_stays):
    def set_attributes():
        code = folder.wine.probe("attrib", folder.dos + PRO_NEW, flags, env=folder.env)
        assert code == 0, (f"Wine did not keep the attributes {flags!r} on {folder.path / PRO_NEW}; "
                           "this filesystem cannot hold what the test needs")

    changes = {PRO: PRO_NEW} if waiting_stays else {PRO: PRO_NEW, PRO_NEW: None}
    run_once(folder, {PRO: "file", PRO_NEW: "file"}, changes, [(PRO, "")], prepare=set_attributes)


def utc(year, month, day):
    return calendar.timegm((year, month, day, 12, 0, 0))


# A time stamp DOS cannot express (before 1980) marks no real update.
@pytest.mark.parametrize("layout,stamped,when,changes,started", [
    ({PRO: "file", PRO_NEW: "file"}, PRO_NEW, utc(1979, 7, 1), {}, [(PRO, PLAIN_START)]),
    ({PRO: "file", STD: "file", STD_NEW: "file"}, STD_NEW, utc(1979, 7, 1), {}, [(PRO, PLAIN_START)]),
    ({PRO: "file", PRO_NEW: "file", STD: "file", STD_NEW: "file"}, PRO_NEW, utc(1979, 7, 1),
     {STD: STD_NEW, STD_NEW: None}, [(STD, "")]),
    ({PRO: "file", PRO_NEW: "file"}, PRO_NEW, utc(1980, 7, 1), {PRO: PRO_NEW, PRO_NEW: None}, [(PRO, "")]),
], ids=["pro-1979", "standard-1979", "pro-1979-standard-waits", "pro-1980"])
def test_time_stamp_before_1980(folder, layout, stamped, when, changes, started):
    run_once(folder, layout, changes, started, prepare=lambda: os.utime(folder.path / stamped, (when, when)))


def test_copy_waits_for_a_held_target(folder):
    folder.install(PRO)
    folder.install(PRO_NEW)
    before = folder.snapshot()
    with folder.holding(PRO, "-", 1200) as holder:
        launched = time.time_ns()
        folder.run_updater()
    released = holder.released.stat().st_mtime_ns
    # Only the copy changes the target's inode once it is written.
    copied = (folder.path / PRO).stat().st_ctime_ns
    assert released - launched > 600_000_000, "the hold was over before the updater could meet it"
    assert copied >= released - STAMP_GRAIN_NS, "the target was written while it was held"
    assert copied - released <= COPY_PAUSE_NS + WINE_SLACK_NS, (
        f"the copy landed {(copied - released) / 1e6:.0f} ms after the target was let go")
    folder.wait_gone()
    folder.check_files(before, {PRO: PRO_NEW, PRO_NEW: None})
    folder.check_started([(PRO, "")])


def test_waiting_file_that_cannot_be_deleted_is_applied_again(folder):
    folder.install(PRO)
    folder.install(PRO_NEW)
    # Reading shared, deleting not: the copy works, the deletion cannot.
    with folder.holding(PRO_NEW, "r", 30000, until_let_go=True):
        before = folder.snapshot()
        folder.run_updater()
        folder.wait_gone()
        folder.check_files(before, {PRO: PRO_NEW})
        folder.check_started([(PRO, "")])

    # As if the old program had come back; the next run must put the update
    # in place once more and now remove it.
    (folder.path / PRO).write_bytes(folder.content(PRO))
    folder.clear_log()
    before = folder.snapshot()
    folder.run_updater()
    folder.wait_gone()
    folder.check_files(before, {PRO: PRO_NEW, PRO_NEW: None})
    folder.check_started([(PRO, "")])


def test_started_program_outlives_the_updater(folder):
    folder.install(PRO)
    folder.linger(2000)
    folder.run_updater()
    poll(folder.starts, "the start of the lingering program")
    assert folder.ends() == [], "the updater waited for the program it started"
    folder.wait_gone()
    folder.check_started([(PRO, PLAIN_START)])


DRIVE = "q"


@pytest.fixture
def drive_root(wine, tmp_path):
    """A scratch folder that Wine sees as the root of drive Q:."""
    link = wine.prefix / "dosdevices" / f"{DRIVE}:"
    if os.path.lexists(link):
        pytest.fail(f"{link} is taken; the test needs that drive letter", pytrace=False)
    root = tmp_path / "drive"
    root.mkdir()
    link.symlink_to(root)
    try:
        yield ProgramFolder(wine, root, dos=f"{DRIVE.upper()}:\\")
    finally:
        link.unlink()


@pytest.mark.parametrize("row", ["nothing waits", "pro waits, not yet installed"])
def test_program_at_a_drive_root(drive_root, row):
    layout, changes, started = LAYOUTS[row]
    run_once(drive_root, layout, changes, started)
    [(module, command_line)] = drive_root.starts()
    assert module == b"Q:\\" + PRO.encode()
    assert command_line.count(b"\\") == 1, command_line


def test_double_byte_names(wine, tmp_path):
    """Under code page 932, "ソ" is 0x83 0x5C and "表" is 0x95 0x5C."""
    assert "ja_JP.utf8" in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout, (
        "the Japanese locale is missing; scripts/setup installs it")
    folder = ProgramFolder(wine, tmp_path / "ソフト", locale="ja_JP.UTF-8", codepage="cp932")
    exe = folder.install_updater("表.exe")
    # Cut after the last byte 0x5C, the path would end inside "表" and the
    # updater would look for "...\\ソフト\\表Tarnivel_Pro.new.exe".
    raw = exe.encode("cp932")
    assert raw[: raw.rfind(b"\\") + 1] == folder.windows_bytes("表")
    # The stand-in notes its path in code page 932 bytes, which shows that
    # Wine really ran under that code page.
    run_once(folder, *LAYOUTS["the standard edition waits"], exe=exe)
