#!/usr/bin/env python3
"""The player's Windows zip as a player downloads it: packed from this build's launcher, holding
exactly the stripped x86-64 GUI executable and the licence texts of the fonts and libraries it
carries, each text the one of what it is named after.

Usage: windows_zip_check.py WINDOWS_ZIP_SCRIPT SETTINGS VERSION
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

script, settings, version = sys.argv[1:4]

# Each licence file and words its text must hold: a file swapped for another library's fails.
LICENCES = {
    "curl.txt": "Daniel Stenberg",
    "openssl.txt": "OpenSSL",
    "libzip.txt": "libzip",
    "zlib.txt": "Jean-loup Gailly",
    "re2.txt": "RE2",
    "fmt.txt": "Victor Zverovich",
    "nlohmann-json.txt": "Niels Lohmann",
    "cpp-httplib.txt": "Yuji Hirose",
    "mingw-w64.txt": "winpthreads",
    "Apache-2.0.txt": "Apache License",
    "OFL-ChakraPetch.txt": "SIL Open Font License",
    "OFL-CinzelDecorative.txt": "SIL Open Font License",
    "library-versions.txt": "curl=",
}


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def pe_facts(exe):
    """(machine, subsystem, COFF symbol count, section names) of a PE file."""
    if exe[:2] != b"MZ":
        fail("korval-launcher.exe is not an MZ executable")
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    if exe[pe:pe + 4] != b"PE\0\0":
        fail("korval-launcher.exe has no PE header")
    machine, sections, _, _, symbols, optional_size = struct.unpack_from("<HHIIIH", exe, pe + 4)
    optional = pe + 24
    if struct.unpack_from("<H", exe, optional)[0] != 0x20B:
        fail("korval-launcher.exe is not a 64-bit (PE32+) image")
    subsystem = struct.unpack_from("<H", exe, optional + 68)[0]
    table = optional + optional_size
    names = [exe[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("latin-1") for i in range(sections)]
    return machine, subsystem, symbols, names


def main():
    with tempfile.TemporaryDirectory(prefix="korval-zip-") as tmp:
        out = os.path.join(tmp, f"korval-launcher_{version}_windows-x64.zip")
        run = subprocess.run(["cmake", f"-DSETTINGS={settings}", f"-DOUT={out}", "-P", script],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail("packing failed:\n" + run.stdout + run.stderr)
        leftovers = sorted(set(os.listdir(tmp)) - {os.path.basename(out)})
        if leftovers:
            fail(f"packing left {leftovers} beside the zip")

        with zipfile.ZipFile(out) as z:
            files = sorted(n for n in z.namelist() if not n.endswith("/"))
            expected = sorted(["korval-launcher.exe"] + ["licenses/" + n for n in LICENCES])
            if files != expected:
                fail(f"the zip holds {files}, expected {expected}")
            for name, words in LICENCES.items():
                text = z.read("licenses/" + name).decode("utf-8", "replace")
                if words not in text:
                    fail(f"licenses/{name} does not mention {words!r}")
            exe = z.read("korval-launcher.exe")
            z.extract("korval-launcher.exe", tmp)

        machine, subsystem, symbols, sections = pe_facts(exe)
        if machine != 0x8664:
            fail(f"machine 0x{machine:x}, expected x86-64 (0x8664)")
        if subsystem != 2:
            fail(f"subsystem {subsystem}: a double-click would open a console window")
        debug = [s for s in sections if s.startswith(".debug") or s.startswith("/")]
        if symbols or debug:
            fail(f"not stripped: {symbols} symbols, sections {debug}")

        # Stripping must leave a program that runs; under Wine where the machine has it.
        if shutil.which("wine"):
            ran = subprocess.run(["wine", os.path.join(tmp, "korval-launcher.exe"), "-version"],
                                 capture_output=True, text=True, timeout=90)
            if ran.stdout.strip() != f"korval-launcher {version}":
                fail(f"-version printed {ran.stdout!r} {ran.stderr!r}")
    print("the Windows zip holds the stripped launcher and its licence texts")


main()
