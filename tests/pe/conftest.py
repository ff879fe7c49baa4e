"""Shared fixtures: the built executable, read once with pefile."""
import os
import pathlib

import pefile
import pytest


def _path(variable):
    value = os.environ.get(variable)
    if not value:
        raise RuntimeError(f"{variable} is not set; run these tests through ctest")
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def exe_path():
    return _path("TARNIVEL_UPDATER_EXE")


@pytest.fixture(scope="session")
def exe_bytes(exe_path):
    return exe_path.read_bytes()


@pytest.fixture(scope="session")
def pe(exe_bytes):
    image = pefile.PE(data=exe_bytes, fast_load=False)
    yield image
    image.close()


@pytest.fixture(scope="session")
def resources(pe, exe_bytes):
    """{(type, name): [(language, data bytes)]}, names as int IDs or str."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        assert kind.name is None, "resource types are numeric"
        for entry in kind.directory.entries:
            name = str(entry.name) if entry.name is not None else entry.id
            for lang in entry.directory.entries:
                offset = pe.get_offset_from_rva(lang.data.struct.OffsetToData)
                data = exe_bytes[offset:offset + lang.data.struct.Size]
                found.setdefault((kind.id, name), []).append((lang.id, data))
    return found


@pytest.fixture(scope="session")
def source_dir():
    return _path("TARNIVEL_SOURCE_DIR")
