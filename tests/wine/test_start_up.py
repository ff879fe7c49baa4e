"""What every start goes through before the update: the check of the
executable's own checksum, the crash reporter and the hidden application
window."""

import os
import re
import shutil
import struct
import subprocess

import pytest

from conftest import PRO, PRO_NEW, RUN_TIMEOUT_S, UPDATER, poll

VERSION_LINE = b"version    : 4.0.62.0\r\n"


def checksum_field(image):
    """Offset of the optional header's CheckSum in a PE32 image."""
    pe_header = struct.unpack_from("<I", image, 0x3C)[0]
    return pe_header + 4 + 20 + 64


def appended(image):
    return image + b"\0"


def appended_without_checksum(image):
    grown = bytearray(appended(image))
    struct.pack_into("<I", grown, checksum_field(grown), 0)
    return bytes(grown)


@pytest.mark.parametrize("damage,applies", [
    (appended, False),
    (appended_without_checksum, True),
], ids=["one byte appended", "one byte appended, no checksum"])
def test_a_damaged_executable_does_nothing(folder, damage, applies):
    folder.install(PRO)
    folder.install(PRO_NEW)
    assert struct.unpack_from("<I", folder.wine.updater, checksum_field(folder.wine.updater))[0] != 0
    (folder.path / UPDATER).write_bytes(damage(folder.wine.updater))
    before = folder.snapshot()
    folder.run_updater(exe=folder.dos + UPDATER)  # exit code 0 either way
    folder.wait_gone()
    if applies:
        folder.check_files(before, {PRO: PRO_NEW, PRO_NEW: None})
        folder.check_started([(PRO, "")])
    else:
        folder.check_files(before, {})
        folder.check_started([])


@pytest.fixture
def start_up_probe(wine, tmp_path):
    folder = tmp_path / "crashing"
    folder.mkdir()
    shutil.copy(os.environ["START_UP_PROBE"], folder / "start_up_probe.exe")
    return folder


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


CRASHES = [  # (how the probe fails, its exit code as Wine passes it on, what the report says)
    ("access-violation", 0xC0000005 & 0xFF,
     rb"exception  : access violation at address [0-9A-F]{8} in start_up_probe.exe \+ [0-9A-F]+, "
     rb"writing address 00000000\r\n"),
    ("cpp-exception", 3,
     rb"exception  : C\+\+ exception St13runtime_error: the probe failed on purpose\r\n"),
]


def test_crashes_are_reported_and_end_the_process(wine, start_up_probe):
    exe = windows_path(start_up_probe / "start_up_probe.exe")
    for how, exit_code, _ in CRASHES:
        # No display here: the error-report dialog cannot appear, so nothing
        # may wait for it.
        assert wine.run([exe, how], timeout=RUN_TIMEOUT_S) == exit_code, how
    text = (start_up_probe / "bugreport.txt").read_bytes()
    written = text.split(b"---- Tarnivel Updater bug report ----\r\n")[1:]
    assert len(written) == len(CRASHES), "each crash appends a report of its own"
    for report, (how, _, exception) in zip(written, CRASHES):
        assert re.search(rb"^date/time  : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r\n", report), how
        assert b"executable : " + exe.encode() + b"\r\n" in report, how
        assert VERSION_LINE in report, how
        assert re.search(exception, report), how
        assert re.search(rb"thread     : \d+ \(main thread\)\r\n", report), how


def test_trace_lists_the_threads_of_the_process(wine, start_up_probe):
    exe = windows_path(start_up_probe / "start_up_probe.exe")
    assert wine.run([exe, "trace"]) == 0
    report = (start_up_probe / "bugreport.txt").read_bytes()
    assert report.startswith(b"---- Tarnivel Updater process report ----\r\n")
    assert VERSION_LINE in report
    threads = [line for line in report.splitlines() if line.startswith(b"thread     : ")]
    assert len(threads) >= 2
    assert sum(line.endswith(b"(main thread)") for line in threads) == 1
    assert sum(line.endswith(b"(writing this report)") for line in threads) == 1


@pytest.fixture(scope="module")
def display():
    """A virtual X display of the test's own; the rest of the suite has none."""
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = server.stdout.readline().strip().decode()
    if not number:
        server.kill()
        pytest.fail("Xvfb did not start", pytrace=False)
    yield ":" + number
    server.terminate()
    server.wait(timeout=10)


ON_OWN_DESKTOP = ["explorer", "/desktop=tarnivel-window,320x240"]


def test_the_application_window_exists_hidden_while_the_update_runs(folder, display):
    # The run's default desktop came up without a display; a desktop of the
    # test's own, on the virtual display, can hold windows.
    env = dict(folder.env, DISPLAY=display)
    result = folder.path.parent / "window.txt"
    folder.install(PRO)
    folder.install(PRO_NEW)
    exe = folder.install_updater()
    before = folder.snapshot()
    # While the target is held, the updater is busy retrying its copy.
    with folder.holding(PRO, "-", 20000, until_let_go=True):
        looker = folder.wine.start([*ON_OWN_DESKTOP, folder.wine.probe_exe, "window",
                                    "TarnivelUpdaterApplication", 10000, windows_path(result), exe], env=env)
        poll(result.exists, "the window probe's answer")
    # Its desktop stays until the updater, now free to copy, has ended.
    folder.wine.finish(looker, "the window probe's desktop")
    folder.wait_gone()
    assert result.read_bytes() == b"visible=0 owner=" + exe.encode() + b"\n"
    folder.check_files(before, {PRO: PRO_NEW, PRO_NEW: None})


def test_the_application_window_carries_the_main_icon(wine, start_up_probe, display):
    answer = start_up_probe / "start_up_probe.exe.answer"
    prober = wine.start([*ON_OWN_DESKTOP, windows_path(start_up_probe / "start_up_probe.exe"), "window-icons"],
                        env=dict(os.environ, DISPLAY=display))
    poll(answer.exists, "the start-up probe's answer")
    wine.finish(prober, "the start-up probe on its desktop")
    assert answer.read_text() == "0"
