#!/usr/bin/python3
"""Writes every PPD that CUPS driver programs of the pyppd kind serve (the
self-extracting archives in /usr/lib/cups/driver) into a folder, one file per
PPD, so that both readers see the same bytes.

    extract-driver-ppds.py OUT_DIR DRIVER...

Each archive is decompressed once; asking the driver program for every PPD
with "cat" would decompress it again for each one."""

import base64
import json
import lzma
import os
import runpy
import sys


def extract(driver, out_dir):
    module = runpy.run_path(driver, run_name="pyppd_archive")
    if "load" not in module or "ppds_compressed_b64" not in module:
        print(f"{driver}: not a pyppd archive, skipped", file=sys.stderr)
        return 0
    index = json.loads(lzma.decompress(base64.b64decode(module["ppds_compressed_b64"])))
    archive = lzma.decompress(base64.b64decode(index.pop("ARCHIVE").encode("ascii")))
    target = os.path.join(out_dir, os.path.basename(driver))
    os.makedirs(target, exist_ok=True)
    count = 0
    for key, (start, length, _entries) in index.items():
        name = key.split("/", 1)[-1].replace("/", "_")
        with open(os.path.join(target, name), "wb") as out:
            out.write(archive[start:start + length])
        count += 1
    return count


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir = sys.argv[1]
    total = 0
    for driver in sys.argv[2:]:
        count = extract(driver, out_dir)
        print(f"{driver}: {count} PPDs")
        total += count
    print(f"{total} PPDs in {out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
