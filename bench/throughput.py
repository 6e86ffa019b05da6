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
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)

    def ostrail_command(run):
        """The command and the image files it writes, new names for every run."""
        if args.batch:
            folder = os.path.join(out_dir, "batch-%d" % run)
            os.makedirs(folder, exist_ok=True)
            images = [os.path.join(folder, n + ".iso") for n in movies]
            return [args.cli, "batch", "-o", folder, "--no-complete-bdmv", movies_root], images
        image = os.path.join(out_dir, "movie-%d.iso" % run)
        return [args.cli, "image", os.path.join(movies_root, movies[0]), image], [image]

    # Outputs are deleted only at the end: freeing gigabytes on the disk slows
    # whatever writes next, and that would be charged to the wrong side.
    dropped = False
    best = {"ostrail": float("inf"), "cat": float("inf")}
    times = {"ostrail": [], "cat": []}
    peak = 0
    written = []
    for run in range(args.rounds):
        order = ["cat", "ostrail"] if run % 2 == 0 else ["ostrail", "cat"]
        for name in order:
            dropped = drop_caches()
            if name == "cat":
                cat_out = os.path.join(out_dir, "cat-%d.out" % run)
                written.append(cat_out)
                with open(cat_out, "wb") as out:
                    seconds, _ = measure(["cat"] + sources, [cat_out], stdout=out)
            else:
                argv, images = ostrail_command(run)
                written += images
                seconds, rss = measure(argv, images)
                peak = max(peak, rss)
            best[name] = min(best[name], seconds)
            times[name].append(seconds)

    image_bytes = sum(os.path.getsize(p) for p in images)
    mode = "batch of %d movies" % len(movies) if args.batch else "one image"
    print("%s: %d source files, %.2f GiB; image(s) %.2f GiB; page cache %s" %
          (mode, len(sources), total / 1024**3, image_bytes / 1024**3, "dropped" if dropped else "kept"))
    print("cat:     best %.2f s, %.0f MiB/s" % (best["cat"], total / MIB / best["cat"]))
    print("ostrail: best %.2f s, %.0f MiB/s" % (best["ostrail"], image_bytes / MIB / best["ostrail"]))
    print("throughput ratio ostrail/cat (bytes per second): %.3f" %
          ((image_bytes / best["ostrail"]) / (total / best["cat"])))
    median = {name: sorted(times[name])[len(times[name]) // 2] for name in times}
    print("throughput ratio from the median runs: %.3f" %
          ((image_bytes / median["ostrail"]) / (total / median["cat"])))
    for name in ["cat", "ostrail"]:
        print("%s runs: %s" % (name, " ".join("%.2f" % t for t in times[name])))
    print("ostrail peak memory: %.1f MiB" % (peak / 1024))
    shutil.rmtree(out_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
