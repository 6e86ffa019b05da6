#!/usr/bin/env python3
"""Image throughput against cat, and peak memory.

Builds a movie-like folder (one large stream file and a few hundred small
ones), then in one run alternates `ostrail-cli image` and `cat` of the same
files into one file on the same disk, several rounds each. Prints the best
time of each, the throughput ratio ostrail/cat, and ostrail's peak resident
memory. Each measured command ends with fsync of its output, so both pay for
the disk, not just the page cache; page caches are dropped before each run
where the system allows it.

    bench/throughput.py [--cli build/src/cli/ostrail-cli] [--work bench/work]
                        [--size-gib 2] [--rounds 3] [--batch]

--batch measures `ostrail-cli batch` over three movies against cat of the
three movies' files instead.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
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


def measure(argv, output, stdout=None):
    """Seconds to run argv and fsync output, and the child's peak RSS in KiB."""
    start = time.monotonic()
    with subprocess.Popen(argv, stdout=stdout, stderr=subprocess.DEVNULL) as proc:
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("failed (%d): %s" % (proc.returncode, " ".join(argv)))
    for path in output:
        fd = os.open(path, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    return time.monotonic() - start, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--cli", default=os.path.join(here, "..", "build", "src", "cli", "ostrail-cli"))
    parser.add_argument("--work", default=os.path.join(here, "work"))
    parser.add_argument("--size-gib", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--batch", action="store_true")
    args = parser.parse_args()

    size = int(args.size_gib * 1024 * MIB)
    movies_root = os.path.join(args.work, "movies")
    movies = ["Movie One", "Movie Two", "Movie Three"] if args.batch else ["Movie One"]
    for name in movies:
        make_movie(os.path.join(movies_root, name), size // len(movies))
    sources = [f for name in movies for f in files_of(os.path.join(movies_root, name))]
    total = sum(os.path.getsize(f) for f in sources)
    out_dir = os.path.join(args.work, "out")
    os.makedirs(out_dir, exist_ok=True)

    if args.batch:
        images = [os.path.join(out_dir, n + ".iso") for n in movies]
        ostrail = [args.cli, "batch", "-o", out_dir, "--no-complete-bdmv", movies_root]
    else:
        images = [os.path.join(out_dir, "movie.iso")]
        ostrail = [args.cli, "image", os.path.join(movies_root, movies[0]), images[0]]
    cat_out = os.path.join(out_dir, "cat.out")

    dropped = False
    best = {"ostrail": float("inf"), "cat": float("inf")}
    peak = 0
    for _ in range(args.rounds):
        for name in ["cat", "ostrail"]:
            for path in images + [cat_out]:
                if os.path.exists(path):
                    os.remove(path)
            dropped = drop_caches()
            if name == "cat":
                with open(cat_out, "wb") as out:
                    seconds, _ = measure(["cat"] + sources, [cat_out], stdout=out)
            else:
                seconds, rss = measure(ostrail, images)
                peak = max(peak, rss)
            best[name] = min(best[name], seconds)

    image_bytes = sum(os.path.getsize(p) for p in images)
    mode = "batch of %d movies" % len(movies) if args.batch else "one image"
    print("%s: %d source files, %.2f GiB; image(s) %.2f GiB; page cache %s" %
          (mode, len(sources), total / 1024**3, image_bytes / 1024**3, "dropped" if dropped else "kept"))
    print("cat:     best %.2f s, %.0f MiB/s" % (best["cat"], total / MIB / best["cat"]))
    print("ostrail: best %.2f s, %.0f MiB/s" % (best["ostrail"], image_bytes / MIB / best["ostrail"]))
    print("throughput ratio ostrail/cat (bytes per second): %.3f" %
          ((image_bytes / best["ostrail"]) / (total / best["cat"])))
    print("ostrail peak memory: %.1f MiB" % (peak / 1024))
    for path in images + [cat_out]:
        if os.path.exists(path):
            os.remove(path)


if __name__ == "__main__":
    main()
