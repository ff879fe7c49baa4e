"""The PE header of Tarnivel_updater.exe, its checksum and its reproducibility."""
import os
import pathlib
import shutil
import subprocess

import pefile
import pytest

F = pefile.IMAGE_CHARACTERISTICS
D = pefile.DLL_CHARACTERISTICS

HEADER = [  # (field of the optional header, value)
    ("Magic", 0x10B),                       # PE32
    ("ImageBase", 0x400000),
    ("Subsystem", 2),                       # Windows GUI
    ("MajorSubsystemVersion", 4), ("MinorSubsystemVersion", 0),
    ("MajorOperatingSystemVersion", 4), ("MinorOperatingSystemVersion", 0),
    ("MajorImageVersion", 0), ("MinorImageVersion", 0),
    ("SizeOfStackReserve", 0x100000), ("SizeOfStackCommit", 0x4000),
    ("SizeOfHeapReserve", 0x100000), ("SizeOfHeapCommit", 0x1000),
    ("DllCharacteristics", D["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"]
                           | D["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]),
]


@pytest.mark.parametrize("field,value", HEADER, ids=[field for field, _ in HEADER])
def test_optional_header(pe, field, value):
    assert getattr(pe.OPTIONAL_HEADER, field) == value


def test_file_header(pe):
    assert pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
    flags = pe.FILE_HEADER.Characteristics
    assert flags & F["IMAGE_FILE_EXECUTABLE_IMAGE"]
    assert flags & F["IMAGE_FILE_32BIT_MACHINE"]
    assert not flags & F["IMAGE_FILE_DLL"]
    assert not flags & F["IMAGE_FILE_LARGE_ADDRESS_AWARE"]
    # ASLR needs the relocations, so they must survive the link.
    assert not flags & F["IMAGE_FILE_RELOCS_STRIPPED"]
    assert pe.FILE_HEADER.TimeDateStamp == 0


def test_base_relocations_are_present(pe):
    assert any(section.Name.rstrip(b"\0") == b".reloc" for section in pe.sections)
    assert pe.DIRECTORY_ENTRY_BASERELOC, "relocation blocks"


def test_checksum_is_the_image_checksum_of_the_file(pe):
    assert pe.OPTIONAL_HEADER.CheckSum != 0
    assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()


def test_checksum_changes_when_one_byte_is_appended(exe_bytes, pe):
    grown = pefile.PE(data=exe_bytes + b"\0", fast_load=True)
    assert grown.generate_checksum() != pe.OPTIONAL_HEADER.CheckSum


def test_a_second_build_of_the_same_tree_is_byte_identical(exe_bytes, source_dir):
    # A fresh build tree at another path, so that neither time nor the build
    # folder can leak into the file.
    cmake = os.environ["CMAKE_COMMAND"]
    second = pathlib.Path(os.environ["TARNIVEL_SECOND_BUILD_DIR"])
    shutil.rmtree(second, ignore_errors=True)
    env = dict(os.environ, SOURCE_DATE_EPOCH="1")
    subprocess.run([cmake, "-S", str(source_dir), "-B", str(second), "-DBUILD_TESTING=OFF",
                    f"-DCMAKE_BUILD_TYPE={os.environ['CMAKE_BUILD_TYPE']}"],
                   check=True, env=env, timeout=120, stdout=subprocess.DEVNULL)
    subprocess.run([cmake, "--build", str(second), "--target", "Tarnivel_updater", "--parallel", "4"],
                   check=True, env=env, timeout=240, stdout=subprocess.DEVNULL)
    again = (second / "Tarnivel_updater.exe").read_bytes()
    assert again == exe_bytes
    shutil.rmtree(second)


def test_the_one_export_is_the_crash_reporters(pe):
    exports = pe.DIRECTORY_ENTRY_EXPORT
    assert pe.get_string_at_rva(exports.struct.Name) == b"Tarnivel_updater.exe"
    assert [(symbol.name, symbol.ordinal) for symbol in exports.symbols] == [(b"madTraceProcess", 1)]


def test_imports_only_windows_system_libraries(pe):
    # Anything else would have to travel beside the executable, where a user
    # could swap it; other system libraries are loaded at run time by full path.
    imported = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    assert imported == ["kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll"]
