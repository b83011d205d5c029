#!/usr/bin/env python3
"""Writes a benchmark build archive of about SIZE bytes holding COUNT files.

Usage: extract_fixture.py OUT.zip COUNT SIZE

Each file is part incompressible (random bytes, like textures and audio) and part text-like data
that Deflate shrinks about twofold, so the archive looks like a game build rather than a best or
worst case. Files sit in a single top folder with a few levels of subfolders, as builds do.
"""
import os
import random
import sys
import zipfile


def main():
    out, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    per_file = size // count
    # The text below shrinks about 2.2-fold, so this mix gives an archive of about SIZE bytes.
    random_part = per_file * 5 // 10
    text_part = per_file * 11 // 10
    rng = random.Random(1234)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 9)))
             for _ in range(4000)]
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        z.writestr(zipfile.ZipInfo("Game/"), b"")
        for i in range(count):
            text = bytearray()
            while len(text) < text_part:
                text += rng.choice(words) + b" "
            data = os.urandom(random_part) + bytes(text[:text_part])
            name = f"Game/Data/pack{i % 16}/set{(i // 16) % 8}/file{i}.bin"
            info = zipfile.ZipInfo(name, date_time=(2025, 3, 1, 18, 4, 8))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            z.writestr(info, data)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
