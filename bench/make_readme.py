#!/usr/bin/env python3
"""Writes the setup benchmarks' read-me: SIZE bytes (default 20 MiB) of
text-like data from a fixed seed, words of a small vocabulary, so that it
packs like prose. Usage: make_readme.py FILE [SIZE]"""
import random, sys
rng = random.Random(20)
words = ("the setup installer engine payload archive language file wizard read "
         "copy user system folder program window progress restart session data "
         "version licence agreement component option default path temporary").split()
size = int(sys.argv[2]) if len(sys.argv) > 2 else 20 * 1024 * 1024
out = []
n = 0
while n < size:
    line = " ".join(rng.choice(words) for _ in range(rng.randint(6, 14))).capitalize() + ".\n"
    out.append(line)
    n += len(line)
with open(sys.argv[1], "w") as f:
    f.write("".join(out)[:size])
