#!/usr/bin/env python3
"""Writes SIZE_MB mebibytes of deterministic mixed input to FILE: in 1 MiB pieces, four of every
ten are text, three random bytes and three zeros, so each bzip2 block sees a mix. With "halves"
the pieces alternate between text and random bytes instead.

Usage: make_input.py SIZE_MB FILE [mixed|halves]
"""
import random
import sys

MIB = 1 << 20
WORDS = ("backup bucket object stored chunk folder restore schedule password metadata "
         "compress encrypt digest upload download listing report transfer").split()


def text_piece(rng: random.Random) -> bytes:
    out = bytearray()
    while len(out) < MIB:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
        out += f"{rng.randint(0, 99999):05d} {line}\n".encode()
    return bytes(out[:MIB])


def main() -> None:
    size_mb, path = int(sys.argv[1]), sys.argv[2]
    halves = len(sys.argv) > 3 and sys.argv[3] == "halves"
    rng = random.Random(20240601)
    with open(path, "wb") as out:
        for i in range(size_mb):
            kind = (0 if i % 2 == 0 else 5) if halves else i % 10
            if kind < 4:
                out.write(text_piece(rng))
            elif kind < 7:
                out.write(rng.randbytes(MIB))
            else:
                out.write(bytes(MIB))


if __name__ == "__main__":
    main()
