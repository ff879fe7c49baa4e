"""The built updater under Wine, in scratch program folders."""

import calendar
import os
import time

import pytest

from conftest import (PLAIN_START, PRO, PRO_NEW, STD, STD_NEW, UPDATER, ProgramFolder)


def run_once(folder, layout, changes, started, args=()):
    for name, kind in layout.items():
        folder.install(name, kind)
    before = folder.snapshot()
    folder.run_updater(*args)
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
    run_once(folder, *LAYOUTS["nothing waits"])
    folder.clear_log()
    run_once(folder, {PRO_NEW: "file"}, {PRO: PRO_NEW, PRO_NEW: None}, [(PRO, "")])


# Wine keeps hidden and system in an extended attribute and read-only in the
# mode bits. DeleteFile refuses a read-only file; the updater goes on anyway.
@pytest.mark.parametrize("flags,waiting_stays", [("hs", False), ("hsr", True)],
                         ids=["hidden+system", "hidden+system+read-only"])
def test_waiting_file_with_attributes_counts(folder, flags, waiting_stays):
    folder.install(PRO, "file")
    folder.install(PRO_NEW, "file")
    code = folder.wine.probe("attrib", folder.dos + PRO_NEW, flags, env=folder.env)
    assert code == 0, (f"Wine did not keep the attributes {flags!r} on {folder.path / PRO_NEW}; "
                       "this filesystem cannot hold what the test needs")
    before = folder.snapshot()
    folder.run_updater()
    folder.wait_gone()
    folder.check_files(before, {PRO: PRO_NEW, **({} if waiting_stays else {PRO_NEW: None})})
    folder.check_started([(PRO, "")])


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
    for name, kind in layout.items():
        folder.install(name, kind)
    os.utime(folder.path / stamped, (when, when))
    before = folder.snapshot()
    folder.run_updater()
    folder.wait_gone()
    folder.check_files(before, changes)
    folder.check_started(started)
