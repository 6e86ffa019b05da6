#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Images per minute of one `ostrail-cli batch` worker against two.

Two ext4 loop disks, their files in two different backing folders: the
movies lie on the first, the images go to the second. One round times one
worker over the library, then two workers started together over the same
library into the same output folder (the claims share the movies out);
the output folder is emptied, written data flushed and, where allowed, the
page cache dropped before every run. Rounds alternate which runs first.
Prints each run's images per minute, the medians, and the ratio two/one.
Needs root (losetup, mount).

    bench/workers.py [--cli build/src/cli/ostrail-cli] [--movies 8]
                     [--movie-mib 96] [--rounds 3]
                     [--backing-a bench/work] [--backing-b /var/tmp]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def make_disk(backing, size_mib, mount_point):
    os.makedirs(backing, exist_ok=True)
    image = tempfile.NamedTemporaryFile(dir=backing, suffix=".ext4", delete=False).name
    with open(image, "wb") as f:
        f.truncate(size_mib * 1024 * 1024)
    run("mkfs.ext4", "-q", "-F", image)
    os.makedirs(mount_point, exist_ok=True)
    run("mount", "-o", "loop", image, mount_point)
    return image


def quiet_caches():
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    except OSError:
        pass


def timed_run(cli, workers, library, output, env):
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    quiet_caches()
    start = time.monotonic()
    processes = [subprocess.Popen([cli, "batch", "--json", "-o", output, library], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                 for _ in range(workers)]
    done = 0
    for process in processes:
        out, _ = process.communicate()
        if process.returncode != 0:
            sys.exit(f"a worker failed with status {process.returncode}")
        done += sum(1 for line in out.decode().splitlines() if '"result":"done"' in line)
    seconds = time.monotonic() - start
    return done, done * 60.0 / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default="build/src/cli/ostrail-cli")
    parser.add_argument("--movies", type=int, default=8)
    parser.add_argument("--movie-mib", type=int, default=96)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--backing-a", default="bench/work")
    parser.add_argument("--backing-b", default="/var/tmp")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    mounts = tempfile.mkdtemp(prefix="ostrail-workers-")
    disk_a, disk_b = os.path.join(mounts, "a"), os.path.join(mounts, "b")
    size = args.movies * args.movie_mib + 256
    images = [make_disk(args.backing_a, size, disk_a)]
    try:
        images.append(make_disk(args.backing_b, size, disk_b))
        library = os.path.join(disk_a, "movies")
        for i in range(args.movies):
            stream = os.path.join(library, f"movie{i:02}", "BDMV", "STREAM")
            os.makedirs(stream)
            with open(os.path.join(stream, "00000.m2ts"), "wb") as f:
                for _ in range(args.movie_mib):
                    f.write(os.urandom(1024 * 1024))
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(mounts, "config"))
        output = os.path.join(disk_b, "iso")
        rates = {1: [], 2: []}
        for round_ in range(args.rounds):
            for workers in ((1, 2) if round_ % 2 == 0 else (2, 1)):
                done, rate = timed_run(cli, workers, library, output, env)
                if done != args.movies:
                    sys.exit(f"{workers} worker(s) built {done} images of {args.movies}")
                rates[workers].append(rate)
                print(f"round {round_ + 1}: {workers} worker(s): {rate:.1f} images/min")
        one, two = statistics.median(rates[1]), statistics.median(rates[2])
        print(f"median: 1 worker {one:.1f} images/min, 2 workers {two:.1f} images/min")
        print(f"ratio 2 workers / 1 worker: {two / one:.2f}")
    finally:
        for mount_point in (disk_b, disk_a):
            subprocess.run(["umount", mount_point], stderr=subprocess.DEVNULL)
        for image in images:
            os.unlink(image)
        shutil.rmtree(mounts, ignore_errors=True)


if __name__ == "__main__":
    main()
