"""The resources of Tarnivel_updater.exe, read back byte by byte."""
import re
import struct
import xml.etree.ElementTree as ET
import zlib

import pytest

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
FRENCH, US_ENGLISH, NEUTRAL = 1036, 1033, 0
ICON_SIZES = [16, 24, 32, 48, 64, 96, 128, 256]


def test_the_file_carries_exactly_its_own_resources(resources):
    layout = {key: [lang for lang, _ in entries] for key, entries in resources.items()}
    expected = {(RT_ICON, image_id): [FRENCH] for image_id in range(1, 9)}
    expected[(RT_GROUP_ICON, "MAINICON")] = [FRENCH]
    expected[(RT_VERSION, 1)] = [US_ENGLISH]
    expected[(RT_MANIFEST, 1)] = [NEUTRAL]
    assert layout == expected


def resource(resources, kind, name):
    [(_, data)] = resources[(kind, name)]
    return data


# --- version block --------------------------------------------------------

def parse_version_node(data, offset=0):
    """One node of a version resource: (key, type, value length, value, children).

    Each node is wLength, wValueLength, wType, a null-terminated UTF-16 key,
    padding to 32 bits, the value, padding, then child nodes up to wLength.
    """
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    assert end <= len(data)
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[position:position + value_bytes]
    assert position + value_bytes <= end, f"{key}: value runs past the node"
    position = (position + value_bytes + 3) & ~3
    children = []
    while position < end:
        child = parse_version_node(data, position)
        children.append(child)
        position = (position + child["length"] + 3) & ~3
    assert position in (end, (end + 3) & ~3)
    return {"key": key, "type": kind, "value_length": value_length, "value": value,
            "children": children, "length": length}


STRINGS = [  # in the order the table stores them
    ("CompanyName", "Tarnivel Software"),
    ("FileDescription", "Tarnivel Updater"),
    ("FileVersion", "4.0.62.0"),
    ("InternalName", ""),
    ("LegalCopyright", "Copyright (C) Tarnivel Software. All rights reserved."),
    ("LegalTrademarks", ""),
    ("OriginalFilename", ""),
    ("ProductName", ""),
    ("ProductVersion", "1.0.0.0"),
    ("Comments", ""),
]


@pytest.fixture(scope="module")
def version_root(resources):
    data = resource(resources, RT_VERSION, 1)
    root = parse_version_node(data)
    assert root["length"] == len(data)
    return root


def test_version_root_and_fixed_info(version_root):
    assert (version_root["key"], version_root["type"], version_root["value_length"]) == \
        ("VS_VERSION_INFO", 0, 52)
    fields = struct.unpack("<13I", version_root["value"])
    assert fields == (
        0xFEEF04BD, 0x00010000,       # signature, structure version 1.0
        0x00040000, 0x003E0000,       # file version 4.0.62.0
        0x00040000, 0x003E0000,       # product version 4.0.62.0
        0x3F, 0,                      # flags mask, flags
        4, 1, 0,                      # VOS__WINDOWS32, VFT_APP, subtype
        0, 0)                         # file date
    assert [child["key"] for child in version_root["children"]] == ["StringFileInfo", "VarFileInfo"]


def test_version_string_table(version_root):
    string_file_info = version_root["children"][0]
    assert (string_file_info["type"], string_file_info["value_length"]) == (1, 0)
    [table] = string_file_info["children"]
    assert (table["key"], table["type"], table["value_length"]) == ("040904E4", 1, 0)
    stored = [(s["key"], s["type"], s["value_length"], s["value"], s["children"])
              for s in table["children"]]
    # Every value ends in its null and its length counts it: "" is length 1.
    expected = [(key, 1, len(text) + 1, (text + "\0").encode("utf-16-le"), [])
                for key, text in STRINGS]
    assert stored == expected


def test_version_translation(version_root):
    var_file_info = version_root["children"][1]
    assert (var_file_info["type"], var_file_info["value_length"]) == (1, 0)
    [translation] = var_file_info["children"]
    assert (translation["key"], translation["type"], translation["value_length"]) == \
        ("Translation", 0, 4)
    assert translation["value"] == struct.pack("<HH", 0x0409, 0x04E4)
    assert translation["children"] == []


# --- manifest -------------------------------------------------------------

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V2 = "urn:schemas-microsoft-com:asm.v2"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
WINDOWS_SETTINGS = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SUPPORTED_OS = [
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10
]
COMMON_CONTROLS = [("type", "win32"), ("name", "Microsoft.Windows.Common-Controls"),
                   ("version", "6.0.0.0"), ("publicKeyToken", "6595b64144ccf1df"),
                   ("language", "*"), ("processorArchitecture", "*")]
OWN_IDENTITY = [("type", "win32"), ("name", "Tarnivel"), ("version", "4.0.062.1"),
                ("processorArchitecture", "*")]

# Every start tag in document order, with its attributes (namespace
# declarations included) in the order they are written.
START_TAGS = [
    ("assembly", [("xmlns", ASM_V1), ("manifestVersion", "1.0")]),
    ("compatibility", [("xmlns", COMPATIBILITY)]),
    ("application", []),
    *[("supportedOS", [("Id", guid)]) for guid in SUPPORTED_OS],
    ("asmv3:application", [("xmlns:asmv3", ASM_V3)]),
    ("asmv3:windowsSettings", [("xmlns", WINDOWS_SETTINGS)]),
    ("dpiAware", []),
    ("assemblyIdentity", OWN_IDENTITY),
    ("ms_asmv2:trustInfo", [("xmlns:ms_asmv2", ASM_V2)]),
    ("ms_asmv2:security", []),
    ("ms_asmv2:requestedPrivileges", []),
    ("ms_asmv2:requestedExecutionLevel", [("level", "highestAvailable"), ("uiAccess", "false")]),
    ("dependency", []),
    ("dependentAssembly", []),
    ("assemblyIdentity", COMMON_CONTROLS),
]


def q(namespace, tag):
    return f"{{{namespace}}}{tag}"


# The element tree as a namespace-aware parser sees it: (tag, text, children).
TREE = (q(ASM_V1, "assembly"), None, [
    (q(COMPATIBILITY, "compatibility"), None, [
        (q(COMPATIBILITY, "application"), None,
         [(q(COMPATIBILITY, "supportedOS"), None, []) for _ in SUPPORTED_OS])]),
    (q(ASM_V3, "application"), None, [
        (q(ASM_V3, "windowsSettings"), None, [(q(WINDOWS_SETTINGS, "dpiAware"), "false", [])])]),
    (q(ASM_V1, "assemblyIdentity"), None, []),
    (q(ASM_V2, "trustInfo"), None, [
        (q(ASM_V2, "security"), None, [
            (q(ASM_V2, "requestedPrivileges"), None, [
                (q(ASM_V2, "requestedExecutionLevel"), None, [])])])]),
    (q(ASM_V1, "dependency"), None, [
        (q(ASM_V1, "dependentAssembly"), None, [(q(ASM_V1, "assemblyIdentity"), None, [])])]),
])


@pytest.fixture(scope="module")
def manifest(resources):
    return resource(resources, RT_MANIFEST, 1)


def test_manifest_is_the_source_file_byte_for_byte(manifest, source_dir):
    assert manifest == (source_dir / "res" / "Tarnivel_updater.manifest").read_bytes()


def test_manifest_storage(manifest):
    assert all(byte < 0x80 for byte in manifest), "7-bit text only"
    assert b"\0" not in manifest
    assert manifest.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n')
    assert manifest.endswith(b"</assembly>\r\n")
    bare = manifest.replace(b"\r\n", b"")
    assert b"\r" not in bare and b"\n" not in bare, "every line ends in CR LF"


def test_manifest_start_tags_and_attribute_order(manifest):
    text = re.sub(r"<!--.*?-->", "", manifest.decode("ascii"), flags=re.S)
    tags = [(name, re.findall(r'([\w:]+)="([^"]*)"', attributes))
            for name, attributes in re.findall(r"<([A-Za-z][\w:]*)((?:\s+[\w:]+=\"[^\"]*\")*)\s*/?>", text)]
    assert tags == START_TAGS
    # Nothing but these tags, closing tags, the declaration and comments.
    leftover = re.sub(r"<([A-Za-z][\w:]*)((?:\s+[\w:]+=\"[^\"]*\")*)\s*/?>|</[\w:]+>|<\?xml[^>]*\?>",
                      "", text)
    assert leftover.split() == ["false"]


def test_manifest_element_tree(manifest):
    root = ET.fromstring(manifest)

    def shape(element):
        text = element.text.strip() if element.text and element.text.strip() else None
        return (element.tag, text, [shape(child) for child in element])

    assert shape(root) == TREE
    assert [os.get("Id") for os in root.iter(q(COMPATIBILITY, "supportedOS"))] == SUPPORTED_OS
    identities = [list(e.attrib.items()) for e in root.iter(q(ASM_V1, "assemblyIdentity"))]
    assert identities == [OWN_IDENTITY, COMMON_CONTROLS]


# --- main icon ------------------------------------------------------------

@pytest.fixture(scope="module")
def icon_group(resources):
    data = resource(resources, RT_GROUP_ICON, "MAINICON")
    assert struct.unpack_from("<HHH", data) == (0, 1, len(ICON_SIZES))
    assert len(data) == 6 + 14 * len(ICON_SIZES)
    return [struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i) for i in range(len(ICON_SIZES))]


def test_icon_directory(icon_group, resources):
    expected = [(size % 256, size % 256, 0, 0, 1, 32, len(resource(resources, RT_ICON, image_id)), image_id)
                for image_id, size in enumerate(ICON_SIZES, start=1)]
    assert icon_group == expected


@pytest.mark.parametrize("image_id,size", list(enumerate(ICON_SIZES[:-1], start=1)))
def test_icon_dib_image(resources, image_id, size):
    data = resource(resources, RT_ICON, image_id)
    header = struct.unpack_from("<IiiHHIIiiII", data)
    colour = size * size * 4
    mask = (size + 31) // 32 * 4 * size
    assert header == (40, size, 2 * size, 1, 32, 0, colour + mask, 0, 0, 0, 0)
    assert len(data) == 40 + colour + mask, "no colour table, nothing after the mask"
    alpha = data[40 + 3:40 + colour:4]
    assert 0 in alpha and 255 in alpha, "a drawn glyph: transparent corners, opaque tile"


def test_icon_png_image(resources):
    data = resource(resources, RT_ICON, 8)
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position, chunks = 8, []
    while position < len(data):
        length, kind = struct.unpack_from(">I4s", data, position)
        body = data[position + 8:position + 8 + length]
        (crc,) = struct.unpack_from(">I", data, position + 8 + length)
        assert crc == zlib.crc32(kind + body), kind
        chunks.append((kind, body))
        position += 12 + length
    assert position == len(data)
    assert chunks[0][0] == b"IHDR" and chunks[-1] == (b"IEND", b"")
    # 256 x 256, 8 bits per channel, RGBA, deflate, standard filters, not interlaced
    assert struct.unpack(">IIBBBBB", chunks[0][1]) == (256, 256, 8, 6, 0, 0, 0)
