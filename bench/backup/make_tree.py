#!/usr/bin/env python3
"""The benchmark's source tree, and its 1% change.

  make_tree.py create DIR FILES MEGABYTES   FILES files of MEGABYTES MiB in all, 100 per folder
  make_tree.py change DIR                    every 100th file gets new first 64 bytes (same size)

Deterministic (fixed seed): every run of the benchmark backs up the same bytes. Sizes follow a
log-normal spread (most files a few KiB to some tens of KiB, a few of several MiB), scaled to the
total. Half the files are text (compressible), half random bytes (not), as in a home folder with
documents and photos.
"""
import os
import random
import sys

FILES_PER_FOLDER = 100
CHANGE_EVERY = 100
WORDS = ("backup folder bucket photo letter invoice report summer holiday family budget "
         "meeting draft final notes garden recipe travel music school project").split()


def text_pool(rng, size):
    lines = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


def paths(root, files):
    for i in range(files):
        folder = os.path.join(root, "f%03d" % (i // FILES_PER_FOLDER))
        yield i, folder, os.path.join(folder, "file%05d.%s" % (i, "txt" if i % 2 else "bin"))


def create(root, files, megabytes):
    rng = random.Random(20240501)
    raw = [rng.lognormvariate(0, 1.6) for _ in range(files)]
    scale = megabytes * 1024 * 1024 / sum(raw)
    sizes = [max(1, int(r * scale)) for r in raw]
    pool = text_pool(rng, 16 * 1024 * 1024)
    for (i, folder, path), size in zip(paths(root, files), sizes):
        os.makedirs(folder, exist_ok=True)
        with open(path, "wb") as out:
            if i % 2:
                start = rng.randrange(0, len(pool) - 1)
                data = (pool[start:] + pool)[:size]
                while len(data) < size:
                    data += pool[: size - len(data)]
                out.write(data)
            else:
                out.write(rng.randbytes(size))


def change(root):
    rng = random.Random(7)
    files = sum(len(names) for _, _, names in os.walk(root))
    changed = 0
    for i, _, path in paths(root, files):
        if i % CHANGE_EVERY:
            continue
        with open(path, "r+b") as f:
            size = os.path.getsize(path)
            f.write(rng.randbytes(min(64, size)))
        changed += 1
    print(changed)


if __name__ == "__main__":
    if sys.argv[1:2] == ["create"] and len(sys.argv) == 5:
        create(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1:2] == ["change"] and len(sys.argv) == 3:
        change(sys.argv[2])
    else:
        sys.exit(__doc__)
