// A real ext4 file system for a journey: an image file attached to a loop device and mounted,
// and a power cut for it, the file system's shutdown without a flush of its journal
// (`xfs_io -x -c shutdown`). From the cut on every access fails; remount() unmounts and mounts
// the image again, which replays what reached the disk, as a machine does when it starts again.
// Needs root, loop devices, mkfs.ext4 and xfs_io (scripts/bootstrap installs xfsprogs).
import fs from 'node:fs';
import path from 'node:path';
import { run } from './harness.mjs';

// Why this machine cannot cut the power of a file system, or null.
export function missingForPowerCuts() {
  if (process.getuid?.() !== 0) return 'not running as root';
  if (!fs.existsSync('/dev/loop-control')) return 'no loop devices (/dev/loop-control)';
  const dirs = (process.env.PATH ?? '').split(':').filter(Boolean);
  for (const tool of ['mkfs.ext4', 'xfs_io', 'losetup']) {
    if (!dirs.some((d) => fs.existsSync(path.join(d, tool)))) return `${tool} is not on PATH (scripts/bootstrap installs it)`;
  }
  return null;
}

export class LoopDisk {
  // Makes a 256 MiB ext4 image in `dir` and mounts it at `dir`/mnt. The test's clean-ups
  // unmount it and detach the loop device, whatever happened; they run before those registered
  // earlier (the world's removal of its folder), after those registered later (its launchers).
  static async make(ctx, dir) {
    const disk = new LoopDisk();
    disk.image = path.join(dir, 'disk.img');
    disk.mount = path.join(dir, 'mnt');
    fs.mkdirSync(disk.mount, { recursive: true });
    fs.writeFileSync(disk.image, '');
    fs.truncateSync(disk.image, 256 * 1024 * 1024);
    await run('mkfs.ext4', ['-q', '-F', disk.image], { timeout: 60000 });
    disk.device = (await run('losetup', ['--find', '--show', disk.image])).trim();
    ctx.cleanups.push(() => disk.destroy());
    await disk.attach();
    return disk;
  }

  async attach() {
    await run('mount', [this.device, this.mount]);
    this.mounted = true;
  }

  // The power cut: nothing more reaches the image.
  async cut() {
    await run('xfs_io', ['-x', '-c', 'shutdown', this.mount]);
  }

  // Every program that had files open on the mount must have ended.
  async remount() {
    await run('umount', [this.mount]);
    this.mounted = false;
    await this.attach();
  }

  async destroy() {
    if (this.mounted) {
      await run('umount', [this.mount]).catch(() => run('umount', ['-l', this.mount]));
      this.mounted = false;
    }
    if (this.device) await run('losetup', ['-d', this.device]).catch(() => {});
    this.device = null;
  }
}
