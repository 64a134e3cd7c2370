#!/usr/bin/python3
"""Checks the resources of a built Windows setup, parsed from the file itself.

    check-resources.py PROGRAM.exe VERSION [LEVEL]

The manifest: Common Controls 6, one requestedExecutionLevel (LEVEL, by default
requireAdministrator; no uiAccess), supportedOS from Vista to 10/11, system dpi awareness. The version
information: the fixed and the string versions are VERSION (the one from the build),
with a product name and a file description. An icon group with its icons.
Run by the system's Python, where Debian's python3-pefile lies.
Exit status 0 passed, 1 failed, 77 skipped (no python3-pefile).
"""
import sys
import xml.etree.ElementTree as ET

from pe_checks import RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_VERSION, check, finish, pefile, resource_entries

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}


def resources(pe, type_id):
    """{name or id: [data bytes, one per language]} of one resource type."""
    found = {}
    for key, languages in resource_entries(pe, type_id):
        for data in languages:
            found.setdefault(key, []).append(pe.get_data(data.OffsetToData, data.Size))
    return found


def local(tag):
    return tag.rsplit("}", 1)[-1]


def main():
    if len(sys.argv) not in (3, 4):
        print("usage: check-resources.py PROGRAM.exe VERSION [LEVEL]", file=sys.stderr)
        return 2
    path, version = sys.argv[1], sys.argv[2]
    wanted = sys.argv[3] if len(sys.argv) == 4 else "requireAdministrator"
    pe = pefile.PE(path)

    manifests = resources(pe, RT_MANIFEST)
    check(list(manifests) == [1] and len(manifests[1]) == 1, "one manifest, resource 1",
          str(list(manifests)))
    if 1 in manifests:
        root = ET.fromstring(manifests[1][0])
        every = list(root.iter())
        levels = [e for e in every if local(e.tag) == "requestedExecutionLevel"]
        check(len(levels) == 1, "one requestedExecutionLevel", str(len(levels)))
        if levels:
            check(levels[0].get("level") == wanted, "execution level " + wanted,
                  str(levels[0].get("level")))
            check(levels[0].get("uiAccess") == "false", "no uiAccess")
        ids = {e.get("Id", "").lower() for e in every if local(e.tag) == "supportedOS"}
        missing = [name for guid, name in SUPPORTED_OS.items() if guid not in ids]
        check(not missing, "supportedOS from Vista to 10/11", "missing " + ", ".join(missing))
        aware = [e.text.strip() for e in every if local(e.tag) == "dpiAware" and e.text]
        awareness = [e.text.strip() for e in every if local(e.tag) == "dpiAwareness" and e.text]
        check(aware == ["true"] and awareness == ["system"], "dpi aware (system)", str(aware + awareness))
        controls = [e for e in every if local(e.tag) == "assemblyIdentity"
                    and e.get("name") == "Microsoft.Windows.Common-Controls"]
        check(len(controls) == 1 and controls[0].get("version") == "6.0.0.0"
              and controls[0].get("publicKeyToken") == "6595b64144ccf1df", "Common Controls 6")

    check(len(resources(pe, RT_VERSION)) == 1, "one version resource")
    numbers = tuple(int(p) for p in version.split(".")) + (0,)
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if fixed:
        info = fixed[0]
        got = (info.FileVersionMS >> 16, info.FileVersionMS & 0xFFFF, info.FileVersionLS >> 16,
               info.FileVersionLS & 0xFFFF)
        check(got == numbers, "file version " + version, str(got))
        got = (info.ProductVersionMS >> 16, info.ProductVersionMS & 0xFFFF, info.ProductVersionLS >> 16,
               info.ProductVersionLS & 0xFFFF)
        check(got == numbers, "product version " + version, str(got))
    else:
        check(False, "fixed version information")
    strings = {}
    for file_info in getattr(pe, "FileInfo", []):
        for block in file_info:
            for table in getattr(block, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    check(strings.get("FileVersion") == version and strings.get("ProductVersion") == version,
          "version strings " + version, str(strings.get("FileVersion")) + " " + str(strings.get("ProductVersion")))
    check(bool(strings.get("ProductName")) and bool(strings.get("FileDescription")),
          "product name and file description", str(strings.get("ProductName")) + " / " +
          str(strings.get("FileDescription")))

    groups = resources(pe, RT_GROUP_ICON)
    icons = resources(pe, RT_ICON)
    count = int.from_bytes(groups[1][0][4:6], "little") if 1 in groups else 0
    check(count > 0 and len(icons) == count, "icon group 1 with its icons",
          "%d in the group, %d icons" % (count, len(icons)))

    return finish()


if __name__ == "__main__":
    sys.exit(main())
