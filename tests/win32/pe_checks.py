"""What the checks of a built Windows program share: Debian's python3-pefile
(without it the check is skipped, exit status 77), the resources of one type,
and the ok/FAIL lines with their count.

    from pe_checks import pefile, check, finish, resource_entries
"""
import sys

try:
    import pefile  # noqa: F401 (the checks take it from here)
except ImportError:
    print("SKIP: python3-pefile is missing (make deps installs it)")
    sys.exit(77)

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
_failures = 0


def check(ok, what, detail=""):
    """One line, ok or FAIL, and what was checked; a FAIL is counted."""
    global _failures
    print(("ok   " if ok else "FAIL ") + what + (": " + detail if detail else ""))
    if not ok:
        _failures += 1


def finish():
    """The last line, and the exit status: 0 when every check passed, else 1."""
    print("all checks passed" if _failures == 0 else "some checks FAILED")
    return 0 if _failures == 0 else 1


def resource_entries(pe, type_id):
    """(name or id, [data entry of each language]) of each resource of a type."""
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else []:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            key = str(entry.name) if entry.name is not None else entry.id
            yield key, [lang.data.struct for lang in entry.directory.entries]
