// Reads Tarnivel_updater.exe back the way Windows and the shell do: the
// version functions, the icon loader, the image checksum and the activation
// context that process creation builds from the manifest. Prints one line a
// check and exits non-zero when any of them fails.
//
// usage: resource_probe <path of Tarnivel_updater.exe>
#include <windows.h>
#include <imagehlp.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared by the probes through check(); main turns it into the exit code.
int failures = 0;

// Prints and counts a result but never stops the probe. A caller that needs the checked value to
// go on must test it again and return or skip by itself.
void check(bool ok, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::printf("%s ", ok ? "ok  " : "FAIL");
    std::vprintf(format, args);
    std::printf("\n");
    va_end(args);
    if (!ok)
        ++failures;
}

// ---- version block -------------------------------------------------------

struct StringValue {
    const char* key;
    const char* text;
};

// The expected texts are written out here, not taken from res/version.h, so a new version number
// has to be entered in both places. An empty text still means the key must exist with an empty
// value.
const StringValue kStrings[] = {
    {"CompanyName", "Tarnivel Software"},
    {"FileDescription", "Tarnivel Updater"},
    {"FileVersion", "4.0.62.0"},
    {"InternalName", ""},
    {"LegalCopyright", "Copyright (C) Tarnivel Software. All rights reserved."},
    {"LegalTrademarks", ""},
    {"OriginalFilename", ""},
    {"ProductName", ""},
    {"ProductVersion", "1.0.0.0"},
    {"Comments", ""},
};

// These must be missing altogether; a key present with an empty value would fail.
const char* const kAbsentKeys[] = {"PrivateBuild", "SpecialBuild"};

// Reads the whole version block into memory, then queries it piece by piece. The pointers
// VerQueryValueA returns point into that buffer, so they are good only while block lives.
void probe_version(const char* exe)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(exe, &ignored);
    check(size != 0, "GetFileVersionInfoSizeA: %lu bytes", static_cast<unsigned long>(size));
    if (size == 0)
        return;
    std::vector<char> block(size);
    check(GetFileVersionInfoA(exe, 0, size, block.data()) != FALSE, "GetFileVersionInfoA");

    void* value = nullptr;
    UINT length = 0;
    // The root query "\\" yields the fixed information; the length test comes before the cast so
    // that a block of another size is not read as this structure.
    const bool fixed_found = VerQueryValueA(block.data(), "\\", &value, &length) && length == sizeof(VS_FIXEDFILEINFO);
    check(fixed_found, "fixed file info present, %u bytes", length);
    if (fixed_found) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        check(fixed->dwSignature == 0xFEEF04BD && fixed->dwStrucVersion == 0x00010000, "fixed info signature and version");
        // Each DWORD packs two parts, high word first: 0x00040000 is 4 and 0, 0x003E0000 is 62 and
        // 0, together 4.0.62.0.
        check(fixed->dwFileVersionMS == 0x00040000 && fixed->dwFileVersionLS == 0x003E0000,
              "file version %lu.%lu.%lu.%lu", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
              HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        // The numeric product version equals the file version, although the ProductVersion string
        // in kStrings reads 1.0.0.0.
        check(fixed->dwProductVersionMS == 0x00040000 && fixed->dwProductVersionLS == 0x003E0000,
              "product version %lu.%lu.%lu.%lu", HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
              HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        check(fixed->dwFileFlagsMask == VS_FFI_FILEFLAGSMASK && fixed->dwFileFlags == 0, "flags mask 0x3F, no flags");
        check(fixed->dwFileOS == VOS__WINDOWS32 && fixed->dwFileType == VFT_APP && fixed->dwFileSubtype == 0,
              "32-bit Windows application");
        check(fixed->dwFileDateMS == 0 && fixed->dwFileDateLS == 0, "no file date");
    }

    const bool translation_found = VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) != FALSE;
    const WORD* pair = static_cast<const WORD*>(value);
    // Four bytes are exactly one pair of WORDs, language then code page. The found and length
    // tests must stay first, since they keep pair from being read when there is no value. The same
    // two numbers in hex, 0409 and 04E4, name the string table queried below.
    check(translation_found && length == 4 && pair[0] == 0x0409 && pair[1] == 0x04E4,
          "one translation, 0x0409 / 0x04E4 (%u bytes)", length);

    for (const StringValue& expected : kStrings) {
        const std::string query = std::string("\\StringFileInfo\\040904E4\\") + expected.key;
        // Reset for each key, so that a failed query cannot leave the previous key's pointer and
        // length behind.
        value = nullptr;
        length = 0;
        const bool found = VerQueryValueA(block.data(), query.c_str(), &value, &length) != FALSE;
        const char* text = found && value ? static_cast<const char*>(value) : "";
        check(found && value && std::strcmp(text, expected.text) == 0, "%s = \"%s\" (length %u)", expected.key, text, length);
    }
    for (const char* key : kAbsentKeys) {
        const std::string query = std::string("\\StringFileInfo\\040904E4\\") + key;
        check(!VerQueryValueA(block.data(), query.c_str(), &value, &length), "%s is absent", key);
    }
}

// ---- main icon -----------------------------------------------------------

const int kIconSizes[] = {16, 24, 32, 48, 64, 96, 128, 256};

// Stays empty with zero sizes when the icon cannot be read, which the size and colour checks in
// probe_icon then report.
struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<BYTE> colour;  // 32 bits a pixel, bottom row first, like the stored DIB
    std::vector<BYTE> mask;
};

// Copies an icon's colour and mask bitmaps out as 32-bit pixels. GetIconInfo creates both bitmaps
// for the caller, so they are deleted here; the icon itself still belongs to the caller.
IconPixels read_icon(HICON icon)
{
    IconPixels pixels;
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return pixels;
    BITMAP bitmap{};
    if (info.hbmColor && GetObjectA(info.hbmColor, sizeof bitmap, &bitmap)) {
        pixels.width = bitmap.bmWidth;
        pixels.height = bitmap.bmHeight;
        HDC dc = CreateCompatibleDC(nullptr);
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = bitmap.bmWidth;
        // A positive height asks for the bottom row first, the order in which the resource stores
        // its DIB; a negative one would flip the rows and break the byte comparison in probe_icon.
        format.bmiHeader.biHeight = bitmap.bmHeight;
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        // At four bytes a pixel each row is already a multiple of 32 bits, so there is no padding
        // to allow for: 16 x 16 takes 1024 bytes.
        pixels.colour.resize(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
        if (!GetDIBits(dc, info.hbmColor, 0, bitmap.bmHeight, pixels.colour.data(), &format, DIB_RGB_COLORS))
            pixels.colour.clear();
        // The mask is fetched through the same 32-bit format, so it needs as much room as the
        // colours even though it is a one-bit bitmap.
        pixels.mask.resize(pixels.colour.size());
        if (!GetDIBits(dc, info.hbmMask, 0, bitmap.bmHeight, pixels.mask.data(), &format, DIB_RGB_COLORS))
            pixels.mask.clear();
        DeleteDC(dc);
    }
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return pixels;
}

// For each size, compares three views of the icon: the image the group directory picks, the one
// LoadImageA delivers, and the one built straight from the stored bytes.
void probe_icon(const char* exe)
{
    // Mapped for its resources only: no code of the executable runs and its imports are not
    // loaded.
    HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(module != nullptr, "LoadLibraryExA as data file");
    if (!module)
        return;
    HRSRC group = FindResourceA(module, "MAINICON", MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */);
    // Locked resource memory belongs to the module and is not freed separately; directory and bits
    // stay valid until FreeLibrary at the end.
    BYTE* directory = group ? static_cast<BYTE*>(LockResource(LoadResource(module, group))) : nullptr;
    check(directory != nullptr, "icon group MAINICON found");
    if (!directory) {
        FreeLibrary(module);
        return;
    }

    int expected_id = 0;
    for (int size : kIconSizes) {
        // Image ids count from 1 in the order of kIconSizes: 16 px is image 1, 24 px image 2, and
        // so on to 256 px as image 8.
        ++expected_id;
        // The image Windows chooses for this size must be the one stored for it.
        const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        check(id == expected_id, "%d px: directory picks image %d", size, id);

        // Looked up by the expected id rather than the one the directory picked, so a wrong pick
        // shows up in the comparisons below as well.
        HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(expected_id), MAKEINTRESOURCEA(3) /* RT_ICON */);
        BYTE* bits = image ? static_cast<BYTE*>(LockResource(LoadResource(module, image))) : nullptr;
        const DWORD bytes = image ? SizeofResource(module, image) : 0;
        check(bits != nullptr, "%d px: image %d found, %lu bytes", size, expected_id, static_cast<unsigned long>(bytes));
        if (!bits)
            continue;

        HICON loaded = static_cast<HICON>(LoadImageA(module, "MAINICON", IMAGE_ICON, size, size, 0));
        // The reference: this image's own bytes at its own size, so nothing is scaled. 0x00030000
        // is the icon format version the function requires.
        HICON direct = CreateIconFromResourceEx(bits, bytes, TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
        const IconPixels got = read_icon(loaded);
        const IconPixels stored = read_icon(direct);
        check(loaded && got.width == size && got.height == size, "%d px: LoadImageA gives %d x %d", size, got.width,
              got.height);
        // Matching dimensions alone prove little, because LoadImageA would stretch another image
        // to the requested size; equal pixels rule that out. The empty test keeps two failed reads
        // from counting as equal.
        check(!got.colour.empty() && got.colour == stored.colour && got.mask == stored.mask,
              "%d px: LoadImageA gives image %d itself, unscaled", size, expected_id);
        // An icon image is either a PNG, known by its signature, or a DIB that starts with its
        // header.
        const bool png = std::memcmp(bits, "\x89PNG", 4) == 0;
        if (!png) {
            // The DIB's own colour rows, bottom row first, follow its 40-byte header.
            const size_t colour_bytes = static_cast<size_t>(size) * size * 4;
            // The size tests run before memcmp so that it stays inside both buffers. For 16 px the
            // resource needs at least 40 + 1024 = 1064 bytes; the mask that follows the colours is
            // not compared here.
            check(bytes >= 40 + colour_bytes && got.colour.size() == colour_bytes &&
                      std::memcmp(got.colour.data(), bits + 40, colour_bytes) == 0,
                  "%d px: pixels equal the stored DIB", size);
        } else {
            int transparent = 0, opaque = 0;
            // Pixels are stored blue, green, red, alpha, so the alpha bytes sit at 3, 7, 11 and so
            // on.
            for (size_t i = 3; i < got.colour.size(); i += 4) {
                transparent += got.colour[i] == 0;
                opaque += got.colour[i] == 255;
            }
            // Only the 256 px image may be a PNG. Finding both fully clear and fully opaque pixels
            // shows that the alpha channel survived decoding.
            check(size == 256 && transparent > 0 && opaque > 0, "%d px: PNG decoded with its alpha (%d clear, %d opaque)",
                  size, transparent, opaque);
        }
        // Both icons were created without LR_SHARED, so each has to be destroyed here.
        if (loaded)
            DestroyIcon(loaded);
        if (direct)
            DestroyIcon(direct);
    }
    FreeLibrary(module);
}

// ---- image checksum ------------------------------------------------------

void probe_checksum(const char* exe)
{
    DWORD in_header = 0, computed = 0;
    const DWORD result = MapFileAndCheckSumA(exe, &in_header, &computed);
    // Stricter than the updater's own start-up check: there a header checksum of zero is let
    // through, here it is a failure.
    check(result == CHECKSUM_SUCCESS && in_header != 0 && in_header == computed,
          "MapFileAndCheckSumA: header 0x%08lX, file 0x%08lX", static_cast<unsigned long>(in_header),
          static_cast<unsigned long>(computed));
}

// ---- manifest, as process creation reads it --------------------------------

const GUID kSupportedOs[] = {
    {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}},  // Vista
    {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},  // 7
    {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},  // 8
    {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},  // 8.1
    {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},  // 10
};

void probe_manifest(const char* exe)
{
    ACTCTXA request{};
    request.cbSize = sizeof request;
    // Without this flag lpResourceName is ignored. Resource id 1 is the one process creation uses
    // for an executable's manifest.
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = exe;
    request.lpResourceName = MAKEINTRESOURCEA(1);
    HANDLE context = CreateActCtxA(&request);
    // The error code is fetched while the arguments are evaluated, before printing can overwrite
    // it.
    check(context != INVALID_HANDLE_VALUE, "activation context from manifest 1 (error %lu)",
          context == INVALID_HANDLE_VALUE ? static_cast<unsigned long>(GetLastError()) : 0UL);
    if (context == INVALID_HANDLE_VALUE)
        return;

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level{};
    const bool run_level_read = QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &run_level,
                                             sizeof run_level, nullptr) != FALSE;
    check(run_level_read && run_level.RunLevel == ACTCTX_RUN_LEVEL_HIGHEST_AVAILABLE && run_level.UiAccess == 0,
          "run level %d, UI access %lu", static_cast<int>(run_level.RunLevel),
          static_cast<unsigned long>(run_level.UiAccess));

    // The element layout grew a 64-bit MaxVersionTested after Windows 8;
    // the size of the answer tells which one this system writes.
    std::vector<BYTE> answer(512);
    SIZE_T written = 0;
    const bool compatibility_read = QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                                                 answer.data(), answer.size(), &written) != FALSE;
    DWORD count = 0;
    // The count is the first DWORD in both layouts. The buffer starts zeroed, so a query that
    // wrote nothing gives a count of 0 and leaves stride at 0.
    std::memcpy(&count, answer.data(), sizeof count);
    size_t offset = 0, stride = 0;
    // An older entry is a 16-byte GUID and a 4-byte type; the newer adds padding and the 64-bit
    // field, and its alignment moves the first entry to offset 8. Five entries thus take 4 + 5 *
    // 20 = 104 bytes or 8 + 5 * 32 = 168.
    if (count && written == 4 + count * 20) {
        offset = 4;
        stride = 20;
    } else if (count && written == 8 + count * 32) {
        offset = 8;
        stride = 32;
    }
    // An answer of any other size leaves stride at 0 and fails here, before an entry is read with
    // the wrong layout.
    bool all_os = compatibility_read && stride && count == 5;
    for (DWORD i = 0; all_os && i < count; ++i) {
        GUID id;
        DWORD type;
        std::memcpy(&id, answer.data() + offset + i * stride, sizeof id);
        std::memcpy(&type, answer.data() + offset + i * stride + sizeof id, sizeof type);
        // Compared position by position, so the manifest must list the systems in the order of
        // kSupportedOs; the first mismatch ends the loop.
        all_os = type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS && IsEqualGUID(id, kSupportedOs[i]);
    }
    check(all_os, "supported systems: %lu, Vista to 10 in order (%lu bytes)", static_cast<unsigned long>(count),
          static_cast<unsigned long>(written));
    ReleaseActCtx(context);
}

}  // namespace

// Exits with 0 when every check passed, 1 when any failed and 2 for a wrong command line.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: resource_probe <path of Tarnivel_updater.exe>\n");
        return 2;
    }
    // ctest hands over a Unix path; Wine maps the root of it to Z:.
    std::string exe = argv[1];
    // For example, /build/a.exe becomes Z:/build/a.exe and, after the loop below, Z:\build\a.exe.
    // Other paths only have their slashes turned.
    if (!exe.empty() && exe[0] == '/')
        exe = "Z:" + exe;
    for (char& c : exe)
        if (c == '/')
            c = '\\';

    // Each probe opens the file for itself and returns on its own when it cannot go on, so one
    // failing does not keep the others from running.
    probe_version(exe.c_str());
    probe_icon(exe.c_str());
    probe_checksum(exe.c_str());
    probe_manifest(exe.c_str());
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
