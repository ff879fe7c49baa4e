"""Runs the built updater under Wine in scratch program folders.

The programs the updater may start are copies of a stand-in that notes in
started.log how it was started; the probe holds files, sets attributes and
tells when no program of a folder runs any more.
"""

import contextlib
import os
import pathlib
import subprocess
import time

import pytest

PRO = "Tarnivel_Pro.exe"
PRO_NEW = "Tarnivel_Pro.new.exe"
STD = "Tarnivel.exe"
STD_NEW = "Tarnivel.new.exe"
UPDATER = "Tarnivel_updater.exe"
PLAIN_START = "-silent -start"

# Generous for Wine, yet short of the updater's own 30 s of copy retries, so
# that an updater stuck retrying fails the test instead of passing slowly.
RUN_TIMEOUT_S = 20
WAIT_GONE_MS = 10000


def _required(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set; run this suite through ctest", pytrace=False)
    return pathlib.Path(value)


class Wine:
    """The build's Wine prefix and the programs under test."""

    def __init__(self, scratch):
        self.run_script = _required("WINE_RUN")
        self.prefix = _required("WINE_PREFIX")
        self.updater = _required("TARNIVEL_UPDATER").read_bytes()
        self.stand_in = _required("TARNIVEL_STAND_IN").read_bytes()
        self.probe_exe = _required("WINE_PROBE")
        self.scratch = scratch

    def start(self, args, env=None, output=None):
        # Output goes to a file, never a pipe: programs started under Wine
        # inherit the pipe and would keep it open after the updater ends.
        output = output or self.scratch / "wine-output.txt"
        with open(output, "ab") as sink:
            return subprocess.Popen([str(self.run_script), *map(str, args)], env=env,
                                    stdin=subprocess.DEVNULL, stdout=sink, stderr=sink)

    def finish(self, process, what, timeout=RUN_TIMEOUT_S):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)
            pytest.fail(f"{what} did not end within {timeout} s", pytrace=False)

    def run(self, args, env=None, timeout=RUN_TIMEOUT_S):
        return self.finish(self.start(args, env), " ".join(map(str, args)), timeout)

    def probe(self, *args, env=None):
        return self.run([self.probe_exe, *args], env=env)


@pytest.fixture(scope="session")
def wine(tmp_path_factory):
    return Wine(tmp_path_factory.mktemp("wine"))


def windows_environment(locale="C.UTF-8"):
    # Local time is UTC so that time stamps mean the same to both sides; the
    # locale decides Wine's ANSI code page (C: 1252, ja_JP: 932).
    env = dict(os.environ, TZ="UTC", LC_ALL=locale)
    return env


class ProgramFolder:
    """A scratch program folder as the updater and the stand-ins see it."""

    def __init__(self, wine, path, locale="C.UTF-8", codepage="cp1252", dos=None):
        self.wine = wine
        self.path = path
        self.env = windows_environment(locale)
        self.codepage = codepage
        # Wine's Z: drive is the Linux root.
        z_path = "Z:" + str(path).replace("/", "\\") + "\\"
        self.dos = dos or z_path
        self.also_seen_as = [z_path] if dos else []
        path.mkdir(parents=True, exist_ok=True)
        self.installed = {}

    # --- the folder's contents ---------------------------------------------

    def content(self, name):
        """The bytes installed as `name`: a working stand-in, told apart by a tail."""
        return self.wine.stand_in + b"\0installed as " + name.encode() + b"\0"

    def install(self, name, kind="file"):
        target = self.path / name
        if kind == "dir":
            target.mkdir()
        else:
            target.write_bytes(self.content(name))
        self.installed[name] = kind
        return target

    def install_updater(self, name=UPDATER):
        (self.path / name).write_bytes(self.wine.updater)
        return self.dos + name

    def snapshot(self):
        """What each installed entry holds now, with its last change."""
        state = {}
        for name in self.installed:
            entry = self.path / name
            if entry.is_dir():
                state[name] = "dir"
            elif entry.exists():
                state[name] = (entry.read_bytes(), entry.stat().st_mtime_ns)
        return state

    def linger(self, ms):
        (self.path / "linger_ms.txt").write_text(str(ms))

    # --- running ---------------------------------------------------------

    def run_updater(self, *args, exe=None, timeout=RUN_TIMEOUT_S):
        exe = exe or self.install_updater()
        code = self.wine.run([exe, *args], env=self.env, timeout=timeout)
        assert code == 0, f"the updater ended with {code:#x}"
        return code

    def wait_gone(self):
        code = self.wine.probe("wait-gone", WAIT_GONE_MS, self.dos, *self.also_seen_as, env=self.env)
        assert code == 0, f"programs started from {self.dos} still ran after {WAIT_GONE_MS} ms"

    @contextlib.contextmanager
    def holding(self, name, share, ms, until_let_go=False):
        """Holds `name` open from Windows, sharing only `share` ("-": nothing),
        for `ms` ms or, with `until_let_go`, until the caller lets go."""
        holder = Holder(self, name, until_let_go)
        process = self.wine.start([self.wine.probe_exe, "hold", self.dos + name, share, ms, *holder.arguments()],
                                  env=self.env, output=self.wine.scratch / "holder-output.txt")
        try:
            holder.wait_until(holder.ready, process)
            yield holder
        finally:
            holder.let_go()
            code = self.wine.finish(process, f"holding {name}", timeout=RUN_TIMEOUT_S + ms / 1000)
        assert code == 0, f"holding {name} failed with {code}"

    # --- what the stand-ins noted -------------------------------------------

    def log_lines(self):
        log = self.path / "started.log"
        if not log.exists():
            return []
        return [line.split(b"\t") for line in log.read_bytes().splitlines()]

    def starts(self):
        """(module path, command line) of each start, as the raw ANSI bytes."""
        return [(fields[1], fields[2]) for fields in self.log_lines() if fields[0] == b"started"]

    def ends(self):
        return [fields[1] for fields in self.log_lines() if fields[0] == b"ended"]

    def clear_log(self):
        (self.path / "started.log").unlink(missing_ok=True)

    def windows_bytes(self, name):
        return (self.dos + name).encode(self.codepage)

    def check_started(self, expected):
        """`expected`: (name, parameters) of every program that must have started."""
        starts = self.starts()
        seen = []
        for module, command_line in starts:
            # The file must arrive as one quoted argument, parameters apart.
            quoted = b'"' + module + b'"'
            assert command_line.startswith(quoted), f"started as {command_line!r}, not as {quoted!r} ..."
            rest = command_line[len(quoted):]
            assert rest == b"" or rest.startswith(b" "), f"no space after the quoted file: {command_line!r}"
            seen.append((module, rest.strip()))
        wanted = [(self.windows_bytes(name), parameters.encode()) for name, parameters in expected]
        assert seen == wanted
        assert sorted(self.ends()) == sorted(module for module, _ in starts), "a started program did not end"

    def check_files(self, before, changes):
        """Each name in `changes` now holds what was installed as another
        name (or is gone: None); every other entry is untouched."""
        after = self.snapshot()
        for name, kind in self.installed.items():
            if name in changes:
                source = changes[name]
                if source is None:
                    assert name not in after, f"{name} is still there"
                else:
                    assert name in after, f"{name} is missing"
                    assert after[name][0] == self.content(source), f"{name} does not hold {source}"
            else:
                assert after.get(name) == before[name], f"{name} was touched"
        for name, source in changes.items():
            if name not in self.installed and source is not None:
                assert (self.path / name).read_bytes() == self.content(source), f"{name} does not hold {source}"


class Holder:
    """Markers of a probe that holds a file: ready, released and let-go."""

    def __init__(self, folder, name, until_let_go):
        self.folder = folder
        base = folder.path.parent / f"holder-{name}"
        self.ready = base.with_suffix(".ready")
        self.released = base.with_suffix(".released")
        self.stop = base.with_suffix(".let-go") if until_let_go else None

    def arguments(self):
        def dos(path):
            return "Z:" + str(path).replace("/", "\\")
        return [dos(self.ready), dos(self.released)] + ([dos(self.stop)] if self.stop else [])

    def wait_until(self, marker, process, timeout=RUN_TIMEOUT_S):
        until = time.monotonic() + timeout
        while not marker.exists():
            if process.poll() is not None:
                pytest.fail(f"the holder ended with {process.returncode} before {marker.name}", pytrace=False)
            if time.monotonic() > until:
                pytest.fail(f"no {marker.name} within {timeout} s", pytrace=False)
            time.sleep(0.01)

    def let_go(self):
        if self.stop:
            self.stop.touch()


def poll(condition, what, timeout=RUN_TIMEOUT_S):
    until = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > until:
            pytest.fail(f"{what} did not happen within {timeout} s", pytrace=False)
        time.sleep(0.02)


@pytest.fixture
def folder(wine, tmp_path):
    return ProgramFolder(wine, tmp_path / "Tarnivel")
