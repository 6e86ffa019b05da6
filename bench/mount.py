#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""ostrail-cli mount: reading speed, time to mount, resident memory per file.

1. Reading: a movie-like folder (one large stream, 300 small files) mounted;
   `cat` of its mounted image to /dev/null against `cat` of the movie's own
   files, interleaved, in both orders, the page cache dropped before every
   run. Prints the medians and the throughput ratio mount/files (bytes per
   second; goal >= 0.9).
2. Mounting: a library of --movies movies (each with --movie-files small
   files); time from `ostrail-cli mount` to a listed mount point (every movie
   planned) against `ostrail-cli batch --dry-run` of the same library, both
   orders, caches dropped. Prints the medians and their ratio.
3. Memory: libraries of --small-files/10 and --small-files small files in
   movies of 1,000 files each, mounted in the foreground; the mount's
   resident memory once listed, and while one image is read, and its growth
   per file between the two libraries (goal <= 200 bytes per file). Also the
   peak resident memory of `ostrail-cli image` over one movie of each size.

With --cli-before (an earlier build), every figure is measured for both
builds in the same rounds, each against its own baseline, so that the two
ratios can be compared although the machine's speed varies between runs.

    bench/mount.py [--cli build/src/cli/ostrail-cli] [--cli-before PATH]
                   [--work bench/work] [--size-gib 2] [--rounds 4]
                   [--movies 100] [--movie-files 60] [--small-files 100000]
                   [--skip PART...]

Root is needed to drop the page cache (else the runs say "kept").
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from throughput import balanced_orders, drop_caches, files_of, make_movie, median  # noqa: E402

MIB = 1024 * 1024
ENV = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")


def builds(args):
    """The builds measured, by name: this one, and the earlier one if given."""
    found = {"ostrail": args.cli}
    if args.cli_before:
        found["ostrail-before"] = args.cli_before
    return found


def is_mounted(path):
    try:
        return os.stat(path).st_dev != os.stat(os.path.join(path, "..")).st_dev
    except OSError:
        return False


def unmount(path):
    subprocess.run(["fusermount3", "-u", path], check=False, stderr=subprocess.DEVNULL)
    for _ in range(500):
        if not is_mounted(path):
            return
        time.sleep(0.01)
    sys.exit("cannot unmount " + path)


def mount(cli, library, point, extra=()):
    result = subprocess.run([cli, "mount", *extra, library, point], env=ENV, capture_output=True, text=True)
    if result.returncode != 0 or not is_mounted(point):
        sys.exit("mount failed: " + result.stderr)


def timed(argv, stdout=subprocess.DEVNULL):
    start = time.monotonic()
    result = subprocess.run(argv, stdout=stdout, stderr=subprocess.PIPE, env=ENV)
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(argv), result.stderr.decode(errors="replace")))
    return time.monotonic() - start


def interleaved(commands, rounds):
    """Runs every command once a round, in balanced orders, caches dropped
    first; returns the times per command and whether caches were dropped."""
    names = list(commands)
    orders = balanced_orders(len(names))
    times = {name: [] for name in names}
    dropped = False
    for run in range(rounds):
        for name in [names[i] for i in orders[run % len(orders)]]:
            dropped = drop_caches()
            times[name].append(commands[name]())
    return times, dropped, ["; ".join(" ".join(names[i] for i in orders[r % len(orders)]) for r in range(rounds))]


def reading(args):
    library = os.path.join(args.work, "read-library")
    movie = os.path.join(library, "Movie")
    make_movie(movie, int(args.size_gib * 1024 * MIB))
    sources = files_of(movie)
    source_bytes = sum(os.path.getsize(f) for f in sources)
    images = {}
    try:
        # Every build's mount stands for the whole run, each at its own point.
        for name, cli in builds(args).items():
            point = os.path.join(args.work, "read-mount-" + name)
            os.makedirs(point, exist_ok=True)
            mount(cli, library, point)
            images[name] = os.path.join(point, "Movie.iso")
        commands = {"files": lambda: timed(["cat"] + sources)}
        for name, image in images.items():
            commands[name] = lambda image=image: timed(["cat", image])
        sizes = {name: os.path.getsize(image) for name, image in images.items()}
        times, dropped, orders = interleaved(commands, args.rounds)
    finally:
        for image in images.values():
            unmount(os.path.dirname(image))
    print("== reading: %d files, %.2f GiB; mounted image %.2f GiB; page cache %s; %d rounds; orders %s" %
          (len(sources), source_bytes / 1024**3, sizes["ostrail"] / 1024**3, "dropped" if dropped else "kept",
           args.rounds, orders[0]))
    rate = {"files": source_bytes / median(times["files"])}
    for name, size in sizes.items():
        rate[name] = size / median(times[name])
    for name in times:
        print("cat %-16s median %6.2f s, %6.0f MiB/s; runs %s" %
              (name + ":", median(times[name]), rate[name] / MIB, " ".join("%.2f" % t for t in times[name])))
    for name in sizes:
        print("throughput ratio %s mounted/files: %.3f (goal >= 0.9)" % (name, rate[name] / rate["files"]))


def make_library(root, movies, files_per_movie):
    marker = os.path.join(root, ".complete")
    key = "%d %d" % (movies, files_per_movie)
    if os.path.exists(marker) and open(marker).read() == key:
        return
    shutil.rmtree(root, ignore_errors=True)
    for m in range(movies):
        bdmv = os.path.join(root, "Shelf %d" % (m // 20), "Movie %03d" % m, "BDMV")
        for sub in ("STREAM", "CLIPINF", "PLAYLIST", "AUXDATA"):
            os.makedirs(os.path.join(bdmv, sub), exist_ok=True)
        with open(os.path.join(bdmv, "index.bdmv"), "wb") as out:
            out.write(b"INDX0200" + bytes(100))
        for f in range(files_per_movie - 1):
            sub = ("STREAM", "CLIPINF", "PLAYLIST", "AUXDATA")[f % 4]
            with open(os.path.join(bdmv, sub, "%05d.bin" % f), "wb") as out:
                out.write(os.urandom(64 + (f * 37) % 2000))
    with open(marker, "w") as out:
        out.write(key)


def mounting(args):
    library = os.path.join(args.work, "mount-library")
    make_library(library, args.movies, args.movie_files)
    point = os.path.join(args.work, "mount-point")
    os.makedirs(point, exist_ok=True)
    out = os.path.join(args.work, "dry-run-out")

    def mount_once(cli):
        start = time.monotonic()
        mount(cli, library, point)
        listed = os.listdir(point)
        seconds = time.monotonic() - start
        unmount(point)
        if len(listed) != args.movies:
            sys.exit("the mount lists %d images, not %d" % (len(listed), args.movies))
        return seconds

    commands = {}
    for name, cli in builds(args).items():
        commands["mount " + name] = lambda cli=cli: mount_once(cli)
        commands["dry-run " + name] = lambda cli=cli: timed([cli, "batch", "--dry-run", "-o", out, library])
    times, dropped, orders = interleaved(commands, args.rounds)
    print("== mounting: %d movies of %d files; page cache %s; %d rounds; orders %s" %
          (args.movies, args.movie_files, "dropped" if dropped else "kept", args.rounds, orders[0]))
    for name in times:
        print("%-24s median %6.3f s; runs %s" %
              (name + ":", median(times[name]), " ".join("%.3f" % t for t in times[name])))
    for name in builds(args):
        print("time ratio %s mount/dry-run: %.2f" %
              (name, median(times["mount " + name]) / median(times["dry-run " + name])))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def mounted_memory(cli, library, point):
    """Resident KiB of a foreground mount once listed, and while an image is read."""
    proc = subprocess.Popen([cli, "mount", "-f", library, point], env=ENV, stderr=subprocess.DEVNULL)
    try:
        for _ in range(60000):
            if is_mounted(point):
                break
            time.sleep(0.01)
        names = sorted(os.listdir(point))
        for name in names:
            os.stat(os.path.join(point, name))
        listed = rss_kib(proc.pid)
        with open(os.path.join(point, names[0]), "rb") as image:
            image.read(4 * MIB)
            reading_one = rss_kib(proc.pid)
        return listed, reading_one
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()


def image_peak_kib(cli, folder, output):
    with subprocess.Popen([cli, "image", "-q", folder, output], env=ENV, stderr=subprocess.DEVNULL) as proc:
        _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("image failed for " + folder)
    os.unlink(output)
    return usage.ru_maxrss


def memory(args):
    point = os.path.join(args.work, "memory-point")
    os.makedirs(point, exist_ok=True)
    for name, cli in builds(args).items():
        rows = []
        for files in (args.small_files // 10, args.small_files):
            library = os.path.join(args.work, "memory-library-%d" % files)
            make_library(library, max(1, files // 1000), min(files, 1000))
            listed, reading_one = mounted_memory(cli, library, point)
            one_movie = next(os.path.join(d, n) for d, dirs, _ in os.walk(library)
                             for n in sorted(dirs) if n.startswith("Movie"))
            peak = image_peak_kib(cli, one_movie, os.path.join(args.work, "memory.iso"))
            rows.append((files, listed, reading_one, peak))
            print("== memory %s: %d files in %d movies: mounted and listed %.1f MiB, reading one image %.1f MiB; "
                  "image of one movie (1,000 files) peak %.1f MiB" %
                  (name, files, max(1, files // 1000), listed / 1024, reading_one / 1024, peak / 1024))
        (small, listed_small, _, _), (large, listed_large, _, _) = rows
        per_file = (listed_large - listed_small) * 1024 / (large - small)
        print("resident memory per file while mounted, %s: %.1f bytes (goal <= 200)" % (name, per_file))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default="build/src/cli/ostrail-cli")
    parser.add_argument("--cli-before", help="an earlier build, measured beside this one")
    parser.add_argument("--work", default="bench/work")
    parser.add_argument("--size-gib", type=float, default=2)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--movies", type=int, default=100)
    parser.add_argument("--movie-files", type=int, default=60)
    parser.add_argument("--small-files", type=int, default=100000)
    parser.add_argument("--skip", nargs="*", default=[], choices=["reading", "mounting", "memory"])
    args = parser.parse_args()
    args.cli = os.path.abspath(args.cli)
    if args.cli_before:
        args.cli_before = os.path.abspath(args.cli_before)
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    # The names a mount remembers stay with the benchmark's files.
    ENV["XDG_STATE_HOME"] = os.path.join(args.work, "state")
    for part in (reading, mounting, memory):
        if part.__name__ not in args.skip:
            part(args)


if __name__ == "__main__":
    main()
