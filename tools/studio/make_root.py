#!/usr/bin/env python3
"""Makes a studio folder for tools/studio: a small game build per channel, a launcher installer
script and one release manifest per channel with real SHA-256 digests.

    python3 tools/studio/make_root.py [OUT] [options]      (OUT defaults to build/demo)

The folder it makes:

    OUT/release/manifest.json   OUT/beta/manifest.json   OUT/dev/manifest.json
    OUT/builds/ProjectZarn-<version>.zip                 one per channel version
    OUT/launcher/ProjectZarn-launcher-<version>-setup.exe   with --launcher-update only

Manifests name their files relative to themselves ("../builds/..."), so the folder works on any
port. The game build's ProjectZarn.exe is a shell script: it appends one line with its arguments
to ProjectZarn-ran.log in its working folder (the launcher starts it in the client folder),
stays up for --game-seconds and exits with --game-exit-code. The installer script appends its
arguments to --installer-record. Both are written with their execute bits set in the zip (made
on Unix), which extraction keeps.

On success it prints one JSON object on standard output: the folder, and per channel the
manifest path, version, archive path, size and digest (the end-to-end tests read it).
"""
import argparse
import hashlib
import json
import os
import random
import shlex
import sys
import zipfile
from pathlib import Path

CHANNELS = ("release", "beta", "dev")
DEFAULT_VERSIONS = {"release": "1.4.2", "beta": "1.5.0-beta.1", "dev": "1.5.0-dev.7"}
EXEC_MODE = 0o100755  # regular file, rwxr-xr-x
FILE_MODE = 0o100644


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def game_script(version, seconds, exit_code):
    return f"""#!/bin/sh
# Project Zarn demo build {version}: shows that it ran, then exits with code {exit_code}.
printf '%s Project Zarn {version} ran in %s with arguments:' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$(pwd)" >>ProjectZarn-ran.log
for arg in "$@"; do printf ' [%s]' "$arg" >>ProjectZarn-ran.log; done
printf '\\n' >>ProjectZarn-ran.log
sleep {seconds}
exit {exit_code}
"""


def installer_script(version, record):
    quoted = shlex.quote(str(record))
    return f"""#!/bin/sh
# Project Zarn launcher {version} demo installer: records how it was started, installs nothing.
printf '%s\\n' "$*" >>{quoted}
"""


def add_file(archive, name, data, mode):
    info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 12, 0, 0))
    info.create_system = 3  # Unix, so that the mode bits below count
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


def make_build(path, version, args, seed):
    """The game build: one top folder that extraction strips, the game and some data."""
    rng = random.Random(seed)
    # Incompressible data, so the archive has the size asked for and a download takes time.
    payload = rng.randbytes(args.payload_kib * 1024)
    with zipfile.ZipFile(path, "w") as archive:
        add_file(archive, "ProjectZarn/ProjectZarn.exe",
                 game_script(version, args.game_seconds, args.game_exit_code), EXEC_MODE)
        add_file(archive, "ProjectZarn/ProjectZarn_Data/build.txt",
                 f"Project Zarn {version}\n", FILE_MODE)
        add_file(archive, "ProjectZarn/ProjectZarn_Data/level0.bin", payload, FILE_MODE)


CHANGELOG = (
    "Realm gates now remember the last party leader.",
    "Fixed a crash when the compass was opened during a storm.",
    "Lanterns in the Ashen Quarter burn a little longer.",
)


def changelog_for(channel, version, lines):
    """`lines` patch notes: the build's own line, the usual ones, then numbered fillers."""
    notes = [f"{channel.capitalize()} channel build {version}.", *CHANGELOG]
    notes += [f"Patch note {n} of {lines}." for n in range(len(notes) + 1, lines + 1)]
    return notes[:lines]


def manifest_for(channel, version, archive_name, digest, args, launcher):
    manifest = {
        "version": version,
        "downloadUrl": f"../builds/{archive_name}",
        "sha256": digest,
        "changelog": changelog_for(channel, version, args.changelog_lines),
        "serverStatus": args.server_status,
        "notes": "Demo studio on loopback: every file here was made by tools/studio/make_root.py.",
        "announcement": {
            "title": "The Ember Festival begins",
            "body": "Lanterns are lit across the realms for a week.\n\n"
                    "Log in during the festival for a keepsake lantern.",
        },
    }
    if launcher is not None:
        manifest["launcher"] = launcher
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", nargs="?", default=None, help="folder to fill (default build/demo)")
    for channel in CHANNELS:
        parser.add_argument(f"--{channel}-version", default=DEFAULT_VERSIONS[channel],
                            help=f"game version of the {channel} channel")
    parser.add_argument("--server-status", default="online",
                        choices=("online", "offline", "maintenance"))
    parser.add_argument("--changelog-lines", type=int, default=4,
                        help="how many patch notes each manifest lists")
    parser.add_argument("--payload-kib", type=int, default=2048,
                        help="size of the incompressible data file in each build")
    parser.add_argument("--game-seconds", type=float, default=3, help="how long the game runs")
    parser.add_argument("--game-exit-code", type=int, default=0)
    parser.add_argument("--launcher-update", metavar="VERSION",
                        help="offer this launcher version (with its installer) in every manifest")
    parser.add_argument("--installer-record", default=None,
                        help="file the installer script appends its arguments to "
                             "(default OUT/installer-ran.log)")
    args = parser.parse_args()

    repo = Path(__file__).resolve().parents[2]
    out = Path(args.out).resolve() if args.out else repo / "build" / "demo"
    out.mkdir(parents=True, exist_ok=True)
    (out / "builds").mkdir(exist_ok=True)

    launcher = None
    if args.launcher_update:
        record = Path(args.installer_record).resolve() if args.installer_record \
            else out / "installer-ran.log"
        (out / "launcher").mkdir(exist_ok=True)
        name = f"ProjectZarn-launcher-{args.launcher_update}-setup.exe"
        installer = out / "launcher" / name
        installer.write_text(installer_script(args.launcher_update, record))
        os.chmod(installer, 0o755)
        launcher = {
            "version": args.launcher_update,
            "downloadUrl": f"../launcher/{name}",
            "sha256": sha256_of(installer),
            "notes": "Faster start-up and a calmer title bar.",
        }

    summary = {"root": str(out), "channels": {}}
    digests = {}  # channels that share a version share its archive
    for seed, channel in enumerate(CHANNELS):
        version = getattr(args, f"{channel}_version")
        archive_name = f"ProjectZarn-{version}.zip"
        archive = out / "builds" / archive_name
        if version not in digests:
            make_build(archive, version, args, seed)
            digests[version] = sha256_of(archive)
        digest = digests[version]
        folder = out / channel
        folder.mkdir(exist_ok=True)
        manifest_path = folder / "manifest.json"
        manifest = manifest_for(channel, version, archive_name, digest, args, launcher)
        manifest_path.write_text(json.dumps(manifest, indent=2) + "\n")
        summary["channels"][channel] = {
            "manifest": str(manifest_path),
            "version": version,
            "archive": str(archive),
            "archivePath": f"/builds/{archive_name}",
            "size": archive.stat().st_size,
            "sha256": digest,
        }
    if launcher is not None:
        summary["launcher"] = {**launcher, "path": str(out / "launcher" / Path(launcher["downloadUrl"]).name)}
    json.dump(summary, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
