#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Image throughput against cat and cp, block sharing on XFS, peak memory.

1. Same disk: builds a movie-like folder (one large stream file and a few
   hundred small ones) and, interleaved in one run, times `ostrail-cli image`,
   `cat` of the same files into one file and `cp -r` of the folder. Every
   command ends with fsync of what it wrote and starts with the page cache
   dropped (where the system allows it). Prints the medians, the throughput
   ratios ostrail/cat and ostrail/cp (bytes per second, from the medians) and
   ostrail's peak resident memory.
2. XFS (when this runs as root and can loop-mount one): the same folder on an
   XFS file system with reflink; `ostrail-cli image` against
   `cp -r --reflink=never`, time and extra disk space (used space before and
   after, dirty data written first) of each, as ratios; once with the page
   cache dropped before every run, once with the sources cached.
3. Many small files: time and peak memory of imaging a tree of small files.

    bench/throughput.py [--cli build/src/cli/ostrail-cli] [--work bench/work]
                        [--cli-before OTHER/ostrail-cli]
                        [--size-gib 2] [--rounds 5] [--batch]
                        [--no-same-disk] [--no-xfs] [--small-files 100000]

--batch measures `ostrail-cli batch` over three movies against cat and cp of
the three movies' files instead. --small-files 0 skips part 3. --cli-before
adds a second build of ostrail-cli (say, the code before a change) to part 1,
measured in the same rounds, so both are compared against the same cat and cp.

The commands of part 1 run in a different order every round (a Williams
design: over a full cycle of orders every command follows every other one
equally often), because with the page cache dropped whatever runs right
after `cat` was measured up to 30 % slower than in the reverse order.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def write_random(path, size):
    rng = random.Random(path)
    block = rng.randbytes(4 * MIB)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            piece = block[: min(left, len(block))]
            out.write(piece)
            left -= len(piece)
            # vary the content so no two blocks are alike
            block = block[1:] + block[:1]


def make_movie(root, size):
    """A BDMV tree: one big stream, a few hundred small files."""
    marker = os.path.join(root, ".complete")
    if os.path.exists(marker) and open(marker).read() == str(size):
        return
    shutil.rmtree(root, ignore_errors=True)
    bdmv = os.path.join(root, "BDMV")
    for sub in ["STREAM", "PLAYLIST", "CLIPINF", "META/DL", "BACKUP/PLAYLIST", "BACKUP/CLIPINF", "AUXDATA"]:
        os.makedirs(os.path.join(bdmv, sub), exist_ok=True)
    os.makedirs(os.path.join(root, "CERTIFICATE", "BACKUP"), exist_ok=True)
    write_random(os.path.join(bdmv, "STREAM", "00000.m2ts"), size)
    rng = random.Random(1)
    for i in range(300):
        folder = ["PLAYLIST", "CLIPINF", "BACKUP/PLAYLIST", "BACKUP/CLIPINF", "META/DL"][i % 5]
        with open(os.path.join(bdmv, folder, "%05d.bin" % i), "wb") as out:
            out.write(rng.randbytes(rng.randint(200, 200_000)))
    with open(os.path.join(bdmv, "index.bdmv"), "wb") as out:
        out.write(rng.randbytes(300))
    with open(marker, "w") as out:
        out.write(str(size))


def make_small_files(root, count):
    """count small files, a hundred per folder, folders two levels deep."""
    marker = os.path.join(root, ".complete")
    if os.path.exists(marker) and open(marker).read() == str(count):
        return
    shutil.rmtree(root, ignore_errors=True)
    for i in range(count):
        folder = os.path.join(root, "d%d" % (i // 10000), "s%d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "file_%d.dat" % i)
        with open(path, "w") as out:
            out.write(path)
    with open(marker, "w") as out:
        out.write(str(count))


def files_of(root):
    result = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        result += [os.path.join(folder, n) for n in sorted(names) if n != ".complete"]
    return result


def drop_caches():
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def fsync_all(paths):
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)


def measure(argv, outputs, stdout=None):
    """Seconds to run argv and fsync what it wrote, and the child's peak RSS
    in KiB. outputs: the files written, or a function that lists them."""
    start = time.monotonic()
    if stdout is None:
        stdout = subprocess.DEVNULL
    with subprocess.Popen(argv, stdout=stdout, stderr=subprocess.DEVNULL) as proc:
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("failed (%d): %s" % (proc.returncode, " ".join(argv)))
    fsync_all(outputs() if callable(outputs) else outputs)
    return time.monotonic() - start, usage.ru_maxrss


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def file_system_of(path):
    result = subprocess.run(["df", "--output=fstype,source", path], capture_output=True, text=True)
    lines = result.stdout.split("\n")
    return " ".join(lines[1].split()) if len(lines) > 1 else "unknown"


def used_bytes(path):
    """Used space of path's file system after its dirty data is written."""
    subprocess.run(["sync", "-f", path], check=True)
    info = os.statvfs(path)
    return (info.f_blocks - info.f_bfree) * info.f_frsize


def balanced_orders(count):
    """Orders of count commands, one per round: a Williams design, in which
    over a full cycle every command follows every other one equally often."""
    first, low, high = [0], 1, count - 1
    while len(first) < count:
        if len(first) % 2:
            first.append(low)
            low += 1
        else:
            first.append(high)
            high -= 1
    rows = [[(x + shift) % count for x in first] for shift in range(count)]
    if count % 2:
        rows += [list(reversed(row)) for row in rows]
    return rows


def same_disk(args, movies_root, movies, out_dir):
    sources = [f for name in movies for f in files_of(os.path.join(movies_root, name))]
    total = sum(os.path.getsize(f) for f in sources)

    builds = {"ostrail": args.cli}
    if args.cli_before:
        builds["ostrail-before"] = args.cli_before

    def ostrail_command(name, run):
        """The command and the image files it writes, new names for every run."""
        cli = builds[name]
        if args.batch:
            folder = os.path.join(out_dir, "%s-batch-%d" % (name, run))
            os.makedirs(folder, exist_ok=True)
            images = [os.path.join(folder, n + ".iso") for n in movies]
            return [cli, "batch", "-o", folder, "--no-complete-bdmv", movies_root], images
        image = os.path.join(out_dir, "%s-movie-%d.iso" % (name, run))
        return [cli, "image", os.path.join(movies_root, movies[0]), image], [image]

    # Outputs are deleted only at the end: freeing gigabytes on the disk slows
    # whatever writes next, and that would be charged to the wrong side.
    names = ["cat", "cp"] + list(builds)
    orders = balanced_orders(len(names))
    times = {name: [] for name in names}
    peak = {name: 0 for name in builds}
    dropped = False
    image_bytes = 0
    for run in range(args.rounds):
        for name in [names[i] for i in orders[run % len(orders)]]:
            dropped = drop_caches()
            if name == "cat":
                cat_out = os.path.join(out_dir, "cat-%d.out" % run)
                with open(cat_out, "wb") as out:
                    seconds, _ = measure(["cat"] + sources, [cat_out], stdout=out)
            elif name == "cp":
                target = os.path.join(out_dir, "cp-%d" % run)
                os.makedirs(target)
                argv = ["cp", "-r"] + [os.path.join(movies_root, m) for m in movies] + [target]
                seconds, _ = measure(argv, lambda: files_of(target))
            else:
                argv, images = ostrail_command(name, run)
                seconds, rss = measure(argv, images)
                peak[name] = max(peak[name], rss)
                image_bytes = sum(os.path.getsize(p) for p in images)
            times[name].append(seconds)

    mode = "batch of %d movies" % len(movies) if args.batch else "one image"
    print("== same disk: %s (%s); %s, %d source files, %.2f GiB; image(s) %.2f GiB; page cache %s; %d rounds" %
          (out_dir, file_system_of(out_dir), mode, len(sources), total / 1024**3, image_bytes / 1024**3,
           "dropped" if dropped else "kept", args.rounds))
    print("order rotated every round (Williams design, every command follows every other equally often): %s" %
          "; ".join(" ".join(names[i] for i in orders[run % len(orders)]) for run in range(args.rounds)))
    rate = {"cat": total / median(times["cat"]), "cp": total / median(times["cp"])}
    for name in builds:
        rate[name] = image_bytes / median(times[name])
    for name in names:
        print("%-15s median %6.2f s, %5.0f MiB/s; runs %s" %
              (name + ":", median(times[name]), rate[name] / MIB, " ".join("%.2f" % t for t in times[name])))
    for name in builds:
        print("throughput ratio %s/cat: %.3f (goal >= 1.0)" % (name, rate[name] / rate["cat"]))
        print("throughput ratio %s/cp:  %.3f (goal >= 0.9)" % (name, rate[name] / rate["cp"]))
        print("%s peak memory: %.1f MiB" % (name, peak[name] / 1024))


class XfsMount:
    """An XFS file system with reflink in a sparse file, loop-mounted."""

    def __init__(self, work, size):
        self.backing = os.path.join(work, "xfs.img")
        self.path = os.path.join(work, "xfs")
        self.mounted = False
        if os.geteuid() != 0:
            self.reason = "not root"
            return
        with open(self.backing, "wb") as f:
            f.truncate(size)
        os.makedirs(self.path, exist_ok=True)
        for argv in (["mkfs.xfs", "-q", "-f", "-m", "reflink=1", self.backing],
                     ["mount", "-o", "loop", self.backing, self.path]):
            try:
                result = subprocess.run(argv, capture_output=True, text=True)
            except OSError as e:
                self.reason = "%s: %s" % (argv[0], e)
                return
            if result.returncode != 0:
                self.reason = "%s failed: %s" % (argv[0], result.stderr.strip())
                return
        self.mounted = True

    def close(self):
        if self.mounted:
            subprocess.run(["umount", self.path], check=False)
        if os.path.exists(self.backing):
            os.unlink(self.backing)


def on_xfs(args, size):
    work = tempfile.mkdtemp(prefix="xfs-", dir=args.work)
    xfs = XfsMount(work, size * 3 + 2 * 1024 * MIB)
    try:
        if not xfs.mounted:
            print("== XFS: skipped (%s)" % xfs.reason)
            return
        movie = os.path.join(xfs.path, "Movie")
        make_movie(movie, size)
        total = sum(os.path.getsize(f) for f in files_of(movie))
        print("== XFS with reflink (loop mount): %.2f GiB movie folder, %d rounds" % (total / 1024**3, args.rounds))
        # Cold: page cache dropped before every run. Warm: the sources stay
        # cached, as right after the folder was ripped or copied there.
        for cold in (True, False):
            times = {"cp": [], "ostrail": []}
            extra = {"cp": [], "ostrail": []}
            for run in range(args.rounds):
                for name in (["cp", "ostrail"] if run % 2 == 0 else ["ostrail", "cp"]):
                    if cold:
                        drop_caches()
                    before = used_bytes(xfs.path)
                    if name == "cp":
                        target = os.path.join(xfs.path, "copy")
                        argv = ["cp", "-r", "--reflink=never", movie, target]
                        seconds, _ = measure(argv, lambda: files_of(target))
                    else:
                        target = os.path.join(xfs.path, "Movie.iso")
                        seconds, _ = measure([args.cli, "image", movie, target], [target])
                    extra[name].append(used_bytes(xfs.path) - before)
                    times[name].append(seconds)
                    if os.path.isdir(target):
                        shutil.rmtree(target)
                    else:
                        os.unlink(target)
                    subprocess.run(["sync", "-f", xfs.path], check=True)
            print("-- %s:" % ("page cache dropped before each run" if cold else "sources in the page cache"))
            for name in ["cp", "ostrail"]:
                print("%-8s median %7.3f s, extra space %8.2f MiB; runs %s" %
                      (name + ":", median(times[name]), median(extra[name]) / MIB,
                       " ".join("%.3f" % t for t in times[name])))
            print("ostrail/cp time:  %.2f%% (goal < 1%%)" % (100 * median(times["ostrail"]) / median(times["cp"])))
            print("ostrail/cp space: %.2f%% (goal < 1%%)" % (100 * median(extra["ostrail"]) / median(extra["cp"])))
    finally:
        xfs.close()
        shutil.rmtree(work, ignore_errors=True)


def small_files(args):
    root = os.path.join(args.work, "small-%d" % args.small_files)
    make_small_files(root, args.small_files)
    image = os.path.join(args.work, "small.iso")
    drop_caches()
    seconds, rss = measure([args.cli, "image", root, image], [image])
    print("== %d small files: image %.1f MiB in %.2f s (page cache dropped), peak memory %.1f MiB" %
          (args.small_files, os.path.getsize(image) / MIB, seconds, rss / 1024))
    os.unlink(image)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--cli", default=os.path.join(here, "..", "build", "src", "cli", "ostrail-cli"))
    parser.add_argument("--cli-before", default=None)
    parser.add_argument("--work", default=os.path.join(here, "work"))
    parser.add_argument("--size-gib", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--batch", action="store_true")
    parser.add_argument("--no-same-disk", action="store_true")
    parser.add_argument("--no-xfs", action="store_true")
    parser.add_argument("--small-files", type=int, default=100000)
    args = parser.parse_args()
    args.cli = os.path.abspath(args.cli)
    if args.cli_before:
        args.cli_before = os.path.abspath(args.cli_before)
    args.work = os.path.abspath(args.work)

    size = int(args.size_gib * 1024 * MIB)
    movies_root = os.path.join(args.work, "movies")
    movies = ["Movie One", "Movie Two", "Movie Three"] if args.batch else ["Movie One"]
    if not args.no_same_disk:
        for name in movies:
            make_movie(os.path.join(movies_root, name), size // len(movies))
        out_dir = os.path.join(args.work, "out")
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        try:
            same_disk(args, movies_root, movies, out_dir)
        finally:
            shutil.rmtree(out_dir, ignore_errors=True)
    if not args.no_xfs:
        on_xfs(args, size)
    if args.small_files > 0:
        small_files(args)


if __name__ == "__main__":
    main()
