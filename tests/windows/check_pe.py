"""Checks the PE file of pelorin.dll with Debian's pefile: a 32-bit x86 DLL
named pelorin.dll in its export directory, exporting exactly PelorinInit,
Pelorin and PelorinFin as ordinals 1, 2 and 3 (base 1, undecorated, code not
data), importing only Windows system DLLs, and carrying one version resource
with one string table and one translation: file and product version 1.0.1.0
("1, 0, 1, 0"), a DLL for 32-bit Windows, the module's own name in every
field that names the file. Prints what it read.

Usage: /usr/bin/python3 check_pe.py PELORIN.DLL
"""
import sys

try:
    import pefile
except ImportError:
    sys.exit("check_pe: needs Debian's python3-pefile (scripts/setup.sh installs it); run it with /usr/bin/python3")

EXPORTS = [(1, "PelorinInit"), (2, "Pelorin"), (3, "PelorinFin")]
# DLLs that every Windows has: the kernel and C runtime the module uses, and
# the services the class framework may draw on. Anything else (the
# compiler's libgcc, libstdc++ or winpthread DLLs above all) would not be
# on a bare Windows.
SYSTEM_DLLS = {"kernel32.dll", "ntdll.dll", "msvcrt.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
               "winspool.drv", "shell32.dll", "comctl32.dll", "ole32.dll", "oleaut32.dll", "version.dll"}
LANG_EN_US = 0x0409
# The version block hosts compare: fixed for the module, whatever the
# library's own version is.
MODULE_VERSION = (1, 0, 1, 0)
MODULE_VERSION_TEXT = "1, 0, 1, 0"
VOS_WINDOWS32 = 0x4
VFT_DLL = 0x2
NAME_FIELDS = ["FileDescription", "InternalName", "OriginalFilename", "ProductName"]

failures = []


def check(passed, what):
    if not passed:
        failures.append(what)


def version_words(most, least):
    return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def check_fixed_version(pe):
    fixed = getattr(pe, "VS_FIXEDFILEINFO", [])
    check(len(fixed) == 1, "not exactly one fixed version record")
    if len(fixed) != 1:
        return
    info = fixed[0]
    file_version = version_words(info.FileVersionMS, info.FileVersionLS)
    product_version = version_words(info.ProductVersionMS, info.ProductVersionLS)
    print(f"version block: file {file_version}, product {product_version}, os 0x{info.FileOS:x}, "
          f"type 0x{info.FileType:x}, flags 0x{info.FileFlags:x}")
    check(file_version == MODULE_VERSION, f"file version {file_version}, not {MODULE_VERSION}")
    check(product_version == MODULE_VERSION, f"product version {product_version}, not {MODULE_VERSION}")
    check(info.FileOS == VOS_WINDOWS32, "operating system is not 32-bit Windows")
    check(info.FileType == VFT_DLL, "file type is not a dynamic-link library")
    check(info.FileFlags == 0, "file flags are not 0")


def main(path):
    pe = pefile.PE(path)
    machine = pe.FILE_HEADER.Machine
    print(f"machine 0x{machine:04x} ({pefile.MACHINE_TYPE.get(machine, '?')}), "
          f"optional header magic 0x{pe.OPTIONAL_HEADER.Magic:03x}")
    check(machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], "machine is not i386")
    check(pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE, "not a PE32 (32-bit) image")
    check(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"], "not a DLL")

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    check(exports is not None, "no export directory")
    if exports is not None:
        name = exports.name.decode() if exports.name else None
        print(f"export directory: name {name}, ordinal base {exports.struct.Base}, "
              f"{exports.struct.NumberOfFunctions} functions, {exports.struct.NumberOfNames} names")
        check(name == "pelorin.dll", f"export directory names {name!r}, not 'pelorin.dll'")
        check(exports.struct.Base == 1, "ordinal base is not 1")
        check(exports.struct.NumberOfFunctions == 3 and exports.struct.NumberOfNames == 3,
              "not exactly three exports, all named")
        found = []
        for symbol in sorted(exports.symbols, key=lambda s: s.ordinal):
            section = pe.get_section_by_rva(symbol.address)
            executable = section is not None and bool(
                section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"])
            where = section.Name.rstrip(b"\0").decode() if section else "?"
            print(f"  ordinal {symbol.ordinal}  {symbol.name.decode() if symbol.name else '(no name)'}"
                  f"  rva 0x{symbol.address:x} in {where}{'' if executable else ' (not code)'}")
            check(symbol.forwarder is None, f"ordinal {symbol.ordinal} is forwarded")
            check(executable, f"ordinal {symbol.ordinal} is not code")
            found.append((symbol.ordinal, symbol.name.decode() if symbol.name else None))
        check(sorted(found) == EXPORTS, f"exports {sorted(found)}, not {EXPORTS}")

    imported = [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    imported += [entry.dll.decode() + " (delayed)" for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    print("imports: " + ", ".join(imported))
    check(imported, "no imports at all: not the module that was built")
    for dll in imported:
        check(dll.split(" ")[0].lower() in SYSTEM_DLLS, f"imports {dll}, not a system DLL")

    resources = []
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root is not None else []:
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                resources.append((kind.id, entry.id, language.id))
    print("resources (type, id, language): " + ", ".join(f"({t}, {i}, 0x{lang:04x})" for t, i, lang in resources))
    check(resources == [(pefile.RESOURCE_TYPE["RT_VERSION"], 1, LANG_EN_US)],
          "not exactly one resource, the version resource 1 in language 0x0409")

    check_fixed_version(pe)
    tables, translations, strings = [], [], {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            if entry.Key == b"StringFileInfo":
                tables += [table.LangID.decode().upper() for table in entry.StringTable]
                for table in entry.StringTable:
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
            elif entry.Key == b"VarFileInfo":
                for var in entry.Var:
                    translations += list(var.entry.values())
    print(f"string tables: {tables}, translations: {translations}")
    check(tables == ["040904B0"], "not exactly one string table, for 0x0409 and code page 1200")
    check([t.lower() for t in translations] == ["0x0409 0x04b0"], "not exactly the translation 0x0409, 0x04B0")
    print("strings: " + ", ".join(f"{k}={v!r}" for k, v in sorted(strings.items())))
    for key in ("FileVersion", "ProductVersion"):
        check(strings.get(key) == MODULE_VERSION_TEXT, f"{key} is {strings.get(key)!r}, not {MODULE_VERSION_TEXT!r}")
    for key in NAME_FIELDS:
        check(strings.get(key) == "pelorin.dll", f"{key} is {strings.get(key)!r}, not 'pelorin.dll'")

    for failure in failures:
        print("FAILED: " + failure)
    print("module check: " + ("passed" if not failures else "failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
