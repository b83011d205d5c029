#!/usr/bin/env python3
"""Writes a zip archive for the tests that extract or install one (tests/support/zip_fixture.hpp).

Usage: zip_fixture.py OUT.zip SPEC.json

SPEC is a list of entries, each an object with:
  name     entry name, stored exactly as given (backslashes, "..", drive letters included)
  data     text of the entry (UTF-8), default empty
  method   "stored", "deflated" (default), "bzip2" or "lzma"
  mode     Unix mode (e.g. 33261 for a regular file 0755); marks the entry as made on Unix
  corrupt  true: after writing, one byte in the middle of the entry's stored data is flipped
  truncate true: after writing, the entry's compressed size is halved in both of its headers,
           so its stored data ends early (the bytes after the cut stay in the file, unread)
Alternatively SPEC may be {"count": N}: N empty files spread over folders d0/ .. d99/.
"""
import json
import struct
import sys
import warnings
import zipfile

# Duplicate names are written on purpose by some fixtures.
warnings.filterwarnings("ignore", "Duplicate name")

METHODS = {
    "stored": zipfile.ZIP_STORED,
    "deflated": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
}


def main():
    out, spec_path = sys.argv[1], sys.argv[2]
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)

    if isinstance(spec, dict):
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
            for i in range(spec["count"]):
                z.writestr(zipfile.ZipInfo(f"d{i % 100}/f{i}"), b"")
        return

    with zipfile.ZipFile(out, "w", allowZip64=True) as z:
        for e in spec:
            info = zipfile.ZipInfo(e["name"])
            info.compress_type = METHODS[e.get("method", "deflated")]
            if "mode" in e:
                info.create_system = 3
                info.external_attr = e["mode"] << 16
            else:
                info.create_system = 0
                info.external_attr = 0
            z.writestr(info, e.get("data", "").encode("utf-8"))
        infos = z.infolist()

    corrupt = [info for info, e in zip(infos, spec) if e.get("corrupt")]
    if corrupt:
        with open(out, "r+b") as f:
            for info in corrupt:
                f.seek(info.header_offset + 26)
                name_len, extra_len = struct.unpack("<HH", f.read(4))
                at = info.header_offset + 30 + name_len + extra_len + info.compress_size // 2
                f.seek(at)
                byte = f.read(1)[0]
                f.seek(at)
                f.write(bytes([byte ^ 0xFF]))

    truncated = [info for info, e in zip(infos, spec) if e.get("truncate")]
    if truncated:
        with open(out, "r+b") as f:
            data = bytearray(f.read())
            eocd = data.rindex(b"PK\x05\x06")
            count, _, cd_offset = struct.unpack("<HII", data[eocd + 10:eocd + 20])
            for info in truncated:
                half = info.compress_size // 2
                struct.pack_into("<I", data, info.header_offset + 18, half)
                at = cd_offset
                for _ in range(count):
                    n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
                    if struct.unpack("<I", data[at + 42:at + 46])[0] == info.header_offset:
                        struct.pack_into("<I", data, at + 20, half)
                    at += 46 + n + m + k
            f.seek(0)
            f.write(data)


if __name__ == "__main__":
    main()
