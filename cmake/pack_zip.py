#!/usr/bin/env python3
"""Packs files into a zip whose bytes depend on their contents alone: the
entries in the order given, each dated 2026-01-01, 0755 or 0644 by whether
it is executable, and no other time or owner of the staged file.

Usage: pack_zip.py ZIP FOLDER NAME...   (NAMEs relative to FOLDER, with /)
"""
import os
import sys
import zipfile


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    archive, folder, names = argv[1], argv[2], argv[3:]
    with zipfile.ZipFile(archive + ".part", "w") as packed:
        for name in names:
            path = os.path.join(folder, name)
            entry = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            entry.create_system = 3  # Unix, so that the mode below is read
            entry.external_attr = (0o100755 if os.access(path, os.X_OK) else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                packed.writestr(entry, f.read(), compresslevel=9)
    os.replace(archive + ".part", archive)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
