#!/usr/bin/python3
"""The execution level a Windows setup asks for, as quarry make-setup writes it.

    check-execution-level.py QUARRY STUB.exe ENGINE.exe VERSION

Makes a setup from the built stub without --execution-level, with user and with
admin, and reads the stub part of each back (python3-pefile): the manifest asks
for the level (requireAdministrator by default and for admin, asInvoker for
user), every other check of check-resources.py still holds, only the level's
bytes and the header's checksum differ from the built stub, the checksum is
right and the manifest resource kept its size; quarry info names the level.
An unknown level is refused, and nothing is written.
Exit status 0 passed, 1 failed, 77 skipped (no python3-pefile).
"""
import os
import subprocess
import sys
import tempfile

from pe_checks import RT_MANIFEST, check, finish, pefile, resource_entries

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = [  # (--execution-level, the manifest's level, quarry info's line)
    (None, "requireAdministrator", "Runs as:        admin (requireAdministrator)"),
    ("user", "asInvoker", "Runs as:        user (asInvoker)"),
    ("admin", "requireAdministrator", "Runs as:        admin (requireAdministrator)"),
]


def manifest_span(pe):
    """(file offset, size) of RT_MANIFEST resource 1, its first language."""
    for key, languages in resource_entries(pe, RT_MANIFEST):
        if key == 1:
            return pe.get_offset_from_rva(languages[0].OffsetToData), languages[0].Size
    return None


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    quarry, stub_path, engine, version = sys.argv[1:]
    with open(stub_path, "rb") as f:
        stub = f.read()
    built = pefile.PE(data=stub)
    span = manifest_span(built)
    checksum_at = built.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
    with tempfile.TemporaryDirectory() as work:
        app = os.path.join(work, "app")
        os.makedirs(os.path.join(app, "payload"))
        with open(os.path.join(app, "install.ini"), "w") as f:
            f.write("[Stock Engine]\r\nRun=install.bat\r\n")
        with open(os.path.join(app, "payload", "install.bat"), "w") as f:
            f.write("@exit 0\r\n")
        with open(engine, "rb") as src, open(os.path.join(app, "inst32.exe"), "wb") as dst:
            dst.write(src.read())
        for option, level, shown in CASES:
            name = option or "default"
            out = os.path.join(work, name + ".exe")
            args = [quarry, "make-setup", "--stub", stub_path, app, "-o", out]
            if option:
                args[2:2] = ["--execution-level", option]
            made = subprocess.run(args, capture_output=True, text=True)
            check(made.returncode == 0, name + ": make-setup", made.stderr.strip())
            if made.returncode != 0:
                continue
            with open(out, "rb") as f:
                part = f.read()[:len(stub)]
            pe = pefile.PE(data=part)
            got = manifest_span(pe)
            check(got == span, name + ": the manifest resource stays where it was, its size kept", str(got))
            changed = [i for i in range(len(stub)) if stub[i] != part[i]]
            outside = [i for i in changed if not (span[0] <= i < span[0] + span[1])
                       and not (checksum_at <= i < checksum_at + 4)]
            check(not outside, name + ": nothing but the manifest and the checksum changed",
                  "%d bytes elsewhere, the first at %s" % (len(outside), hex(outside[0]) if outside else "-"))
            check(pe.OPTIONAL_HEADER.CheckSum == 0 or pe.verify_checksum(), name + ": the checksum is right",
                  "%#x, computed %#x" % (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))
            stub_out = os.path.join(work, name + "-stub.exe")
            with open(stub_out, "wb") as f:
                f.write(part)
            resources = subprocess.run([sys.executable, os.path.join(HERE, "check-resources.py"), stub_out,
                                        version, level], capture_output=True, text=True)
            check(resources.returncode == 0, name + ": check-resources.py with level " + level,
                  "\n" + (resources.stdout + resources.stderr).strip() if resources.returncode else "")
            info = subprocess.run([quarry, "info", out], capture_output=True, text=True)
            said = shown in info.stdout.splitlines()
            check(said, name + ": quarry info says " + shown, "" if said else info.stdout[:300])
        bad = os.path.join(work, "bad.exe")
        refused = subprocess.run([quarry, "make-setup", "--stub", stub_path, "--execution-level", "highest", app,
                                  "-o", bad], capture_output=True, text=True)
        check(refused.returncode == 2 and "user or admin" in refused.stderr and not os.path.exists(bad),
              "an unknown level is refused", refused.stderr.strip())
    return finish()


if __name__ == "__main__":
    sys.exit(main())
