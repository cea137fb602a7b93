#!/usr/bin/env python3
"""Writes a reproducible mutant of a model file.

usage: mutate.py SEED INPUT OUTPUT
       mutate.py --cut LENGTH INPUT OUTPUT
       mutate.py --json SEED INPUT OUTPUT

The seed picks one to four edits: bytes overwritten with random or boundary
values (0, 0xff, 0x7f, 0x80), a range duplicated or removed, or the file cut
short. With --json the edits are those of a hostile JSON document instead: a
number replaced by a boundary value, a string replaced by another string of
the document (a reference to another object, or to the object itself), a
value wrapped in thousands of brackets, or a byte edit as above. The same
seed and input always give the same bytes.
"""
import random
import re
import sys

NUMBERS = (b"0", b"-1", b"4294967295", b"4294967296", b"20000000", b"1e999", b"-1e999",
           b"2147483647", b"1e-400", b"NaN", b"18446744073709551616")


def mutate_json(data: bytes, seed: int) -> bytes:
    rng = random.Random(seed)
    out = bytes(data)
    for _ in range(rng.randint(1, 4)):
        numbers = [m.span() for m in re.finditer(rb"-?\d+(\.\d+)?([eE][-+]?\d+)?", out)]
        strings = [m.span() for m in re.finditer(rb'"(?:[^"\\]|\\.)*"', out)]
        kind = rng.random()
        if kind < 0.35 and numbers:
            a, b = rng.choice(numbers)
            out = out[:a] + rng.choice(NUMBERS) + out[b:]
        elif kind < 0.65 and len(strings) > 1:
            a, b = rng.choice(strings)
            c, d = rng.choice(strings)
            out = out[:a] + out[c:d] + out[b:]
        elif kind < 0.75 and out:
            at = rng.randrange(len(out))
            depth = rng.choice((100, 5000, 100000))
            out = out[:at] + b"[" * depth + b"1" + b"]" * depth + out[at:]
        else:
            out = mutate(out, rng.randrange(1 << 30))
    return out


def mutate(data: bytes, seed: int) -> bytes:
    rng = random.Random(seed)
    out = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        if not out:
            break
        kind = rng.random()
        at = rng.randrange(len(out))
        if kind < 0.45:
            for i in range(rng.randint(1, 8)):
                if at + i < len(out):
                    out[at + i] = rng.choice((0, 0xFF, 0x7F, 0x80, rng.randrange(256)))
        elif kind < 0.6:
            span = out[at:at + rng.randint(1, 64)]
            out[at:at] = span * rng.randint(1, 16)
        elif kind < 0.8:
            del out[at:at + rng.randint(1, 256)]
        else:
            del out[max(at, 1):]
    return bytes(out)


def main() -> int:
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "--cut":
        with open(args[2], "rb") as f:
            data = f.read()[: int(args[1])]
    elif len(args) == 4 and args[0] == "--json":
        with open(args[2], "rb") as f:
            data = mutate_json(f.read(), int(args[1]))
    elif len(args) == 3:
        with open(args[1], "rb") as f:
            data = mutate(f.read(), int(args[0]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    with open(args[-1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
