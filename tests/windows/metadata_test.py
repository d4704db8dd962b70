"""Reads the built Windows executable as Windows would and checks what it
carries: the GUI subsystem, the version block, both icon groups, the manifest,
hidapi's exports, an import table of system DLLs only, and its hardening: ASLR
with high-entropy addresses, DEP, the relocations ASLR needs, and mingw-w64's
stack protector linked in.
Debian's python3 with python3-pefile; objdump from mingw-w64.
    metadata_test.py EXE VERSION OBJDUMP [--stripped]
--stripped: EXE is the download's, which is stripped: it must have no symbol
table left, and libssp shows by its handler alone."""

import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

import pefile

HIDAPI_EXPORTS = {
    "hid_init", "hid_exit", "hid_enumerate", "hid_free_enumeration", "hid_open", "hid_open_path",
    "hid_write", "hid_read_timeout", "hid_read", "hid_set_nonblocking", "hid_send_feature_report",
    "hid_get_feature_report", "hid_close", "hid_get_manufacturer_string", "hid_get_product_string",
    "hid_get_serial_number_string", "hid_get_indexed_string", "hid_error"}

# DLLs that every Windows 10 and 11 installation brings.
SYSTEM_DLLS = {
    "advapi32.dll", "comdlg32.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
    "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll", "wininet.dll",
    "winmm.dll", "ws2_32.dll", "wsock32.dll", "setupapi.dll", "cfgmgr32.dll", "hid.dll", "comctl32.dll",
    "uxtheme.dll", "dwmapi.dll", "d2d1.dll", "dwrite.dll", "d3d11.dll", "opengl32.dll", "crypt32.dll",
    "iphlpapi.dll", "netapi32.dll", "rpcrt4.dll", "winhttp.dll", "bcrypt.dll"}

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ASM = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def resources(pe, kind):
    """{name or id: [data of each language]} of one resource type."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            key = str(named.name) if named.name is not None else named.id
            found[key] = [pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                          for lang in named.directory.entries]
    return found


def check_version_block(pe, version):
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch = (int(p) for p in version.split("."))
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (major << 16 | minor, patch << 16),
          f"fixed file version is {fixed.FileVersionMS:#x} {fixed.FileVersionLS:#x}, not {version}.0")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0, 0), "fixed product version is not 0.0.0.0")

    tables, translations = {}, []
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
        for var in getattr(info, "Var", []):
            translations.append(var.entry.get(b"Translation"))
    check(list(tables) == ["040904E4"], f"string tables are {list(tables)}, not 040904E4 alone")
    expected = {"FileDescription": "Tollwick", "FileVersion": version, "ProductName": "Tollwick", "ProductVersion": version}
    check(tables.get("040904E4") == expected, f"string table holds {tables.get('040904E4')}, not {expected}")
    check(translations == ["0x0409 0x04e4"], f"translations are {translations}, not 0x0409 0x04E4")


def check_icon_groups(pe):
    groups = resources(pe, RT_GROUP_ICON)
    icons = {key: data[0] for key, data in resources(pe, RT_ICON).items()}
    check(sorted(groups) == ["IDI_ICON1", "IDI_ICON2"], f"icon groups are {sorted(groups)}")
    for name, (group, *_) in groups.items():
        _, kind, count = struct.unpack_from("<HHH", group)
        check(kind == 1, f"{name} is not an icon group")
        sizes = []
        for i in range(count):
            width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            width, height = width or 256, height or 256
            image = icons.get(icon_id, b"")
            if width == 256:
                check(image.startswith(b"\x89PNG\r\n\x1a\n"), f"{name}'s 256 pixel picture is not PNG-compressed")
            else:
                header_bits = struct.unpack_from("<H", image, 14)[0] if len(image) >= 16 else 0
                check(bits == 32 and header_bits == 32, f"{name}'s {width} pixel picture has {bits}/{header_bits} bits per pixel")
            sizes.append((width, height))
        check(sorted(sizes) == [(16, 16), (32, 32), (48, 48), (256, 256)], f"{name} holds the sizes {sorted(sizes)}")


def check_manifest(pe):
    manifests = resources(pe, RT_MANIFEST)
    check(list(manifests) == [1] and len(manifests[1]) == 1, f"manifests are {manifests.keys()}, not one with id 1")
    if not manifests:
        return
    root = ET.fromstring(manifests[next(iter(manifests))][0])
    level = root.find(f"{ASM3}trustInfo/{ASM3}security/{ASM3}requestedPrivileges/{ASM3}requestedExecutionLevel")
    check(level is not None and level.attrib == {"level": "asInvoker", "uiAccess": "false"},
          f"execution level is {None if level is None else level.attrib}")
    identities = [d.attrib for d in root.iter(f"{ASM}assemblyIdentity")]
    check(identities == [{"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                          "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}],
          f"dependencies are {identities}")


def check_imports_and_exports(pe, exe, objdump):
    exports = {e.name.decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}
    check(HIDAPI_EXPORTS <= exports, f"hidapi functions not exported: {sorted(HIDAPI_EXPORTS - exports)}")
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    dlls = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
    check(dlls and dlls <= SYSTEM_DLLS, f"imports DLLs that Windows does not bring: {sorted(dlls - SYSTEM_DLLS)}")


# DllCharacteristics: a 64-bit address anywhere, moved at each start, and no
# code run from data pages.
HARDENING_CHARACTERISTICS = [
    "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA", "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
    "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]

# The stack protector's guard and handler come from libssp, which the linker
# takes in only when compiled code calls them; the executable holds them itself
# rather than import libssp-0.dll.
SSP_SYMBOLS = {"__stack_chk_guard", "__stack_chk_fail"}
SSP_MESSAGE = b"*** stack smashing detected ***"


def check_hardening(pe, exe, objdump, stripped):
    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
    for name in HARDENING_CHARACTERISTICS:
        check(characteristics & pefile.DLL_CHARACTERISTICS[name], f"DllCharacteristics {characteristics:#x} lacks {name}")
    relocations = sum(len(block.entries) for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []))
    check(relocations > 0 and not pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED,
          "no relocation table: Windows cannot move the image")

    check(any(SSP_MESSAGE in section.get_data() for section in pe.sections), "libssp's handler is not linked in")
    table = subprocess.run([objdump, "-t", exe], capture_output=True, text=True, check=True).stdout
    symbols = {line.split()[-1] for line in table.splitlines() if line.startswith("[")}
    if stripped:
        check(not symbols, f"{len(symbols)} symbols left in a stripped executable")
    else:
        check(SSP_SYMBOLS <= symbols, f"symbols of libssp missing: {sorted(SSP_SYMBOLS - symbols)}")
    print(f"DllCharacteristics {characteristics:#x}, {relocations} relocations, "
          f"{sorted(s for s in symbols if s.startswith('__stack_chk'))}")


def main():
    exe, version, objdump = sys.argv[1:4]
    stripped = sys.argv[4:] == ["--stripped"]
    pe = pefile.PE(exe)
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"], "not a GUI program")
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "not an x64 program")
    check_version_block(pe, version)
    check_icon_groups(pe)
    check_manifest(pe)
    check_imports_and_exports(pe, exe, objdump)
    check_hardening(pe, exe, objdump, stripped)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{exe}: {'metadata as it should be' if not failures else f'{len(failures)} faults'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
