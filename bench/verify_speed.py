#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Speed of `ostrail-cli verify` against reading the same bytes with cat.

Builds a movie-like folder (one large stream file and 300 small ones, as
bench/throughput.py does) and its image, then times, interleaved in one run
and in a rotating order, each with the image's and the sources' pages
dropped from the page cache first (posix_fadvise DONTNEED on those files
only, after a sync, so other work on the machine keeps its cache):

  cat IMAGE > /dev/null
  cat SOURCES... > /dev/null
  ostrail-cli verify --quiet IMAGE FOLDER

Prints the medians and verify / max(cat image, cat sources): the check reads
both sides at once, so on two disks it should take as long as the slower
read (goal at most 1.2). With image and folder on one disk both reads share
it, so the ratio against the sum of the two cats is printed as well.

    bench/verify_speed.py [--cli build/src/cli/ostrail-cli] [--work bench/work]
                          [--size-gib 2] [--rounds 3]
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from throughput import file_system_of, files_of, make_movie, median  # noqa: E402


def drop_pages(paths):
    subprocess.run(["sync"], check=True)
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def timed(argv):
    start = time.monotonic()
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(argv), result.stderr.decode()))
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default="build/src/cli/ostrail-cli")
    parser.add_argument("--work", default="bench/work")
    parser.add_argument("--size-gib", type=float, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    movie = os.path.join(args.work, "movie")
    image = os.path.join(args.work, "verify-movie.iso")
    os.makedirs(args.work, exist_ok=True)
    make_movie(movie, int(args.size_gib * 1024 ** 3))
    sources = files_of(movie)
    subprocess.run([args.cli, "image", movie, image], check=True, stderr=subprocess.DEVNULL)
    every = sources + [image]

    commands = {
        "cat image": ["sh", "-c", 'cat "$0" > /dev/null', image],
        "cat sources": ["sh", "-c", 'cat "$@" > /dev/null', "sh"] + sources,
        "verify": [args.cli, "verify", "--quiet", image, movie],
    }
    times = {name: [] for name in commands}
    names = list(commands)
    for round_ in range(args.rounds):
        for name in names[round_ % len(names):] + names[: round_ % len(names)]:
            drop_pages(every)
            times[name].append(timed(commands[name]))

    size = os.path.getsize(image)
    print("file system: %s; image %.2f GiB, %d source files" % (file_system_of(args.work), size / 1024 ** 3,
                                                               len(sources)))
    medians = {name: median(values) for name, values in times.items()}
    for name, seconds in medians.items():
        print("%-12s %7.2f s  %8.1f MiB/s  (runs: %s)" % (name, seconds, size / 1024 ** 2 / seconds,
                                                        ", ".join("%.2f" % t for t in times[name])))
    slower = max(medians["cat image"], medians["cat sources"])
    both = medians["cat image"] + medians["cat sources"]
    print("verify / slower cat: %.2f" % (medians["verify"] / slower))
    print("verify / (cat image + cat sources): %.2f" % (medians["verify"] / both))


if __name__ == "__main__":
    main()
