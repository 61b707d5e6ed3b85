#!/usr/bin/env python3
"""Writes a game release for the demo and the benchmarks: a Windows program followed by a pack of
real compiled code and real binary assets, some of them already compressed, as a game carries
them (bytes after a program's image do not stop it from running).

    demo_game.py PROGRAM RELEASE OUT [MIB]

Release 1 packs Wine's own Windows modules (compiled code) and Debian's compressed changelogs and
PNG pictures (packed assets) up to about MIB MiB (default 40). Each later release changes what a
new release of a game changes: a few modules rebuilt (code moved by small insertions and
deletions all through them), one module dropped and one added, a few assets replaced. The same
arguments always give the same bytes."""

import glob
import os
import random
import sys

WINE_MODULES = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"


def files(pattern):
    return sorted(p for p in glob.glob(pattern) if os.path.isfile(p))


def rebuilt(data, rng):
    """The module as a rebuild after a few source changes leaves it: code inserted and removed at
    a few dozen places, everything after each place shifted."""
    out = bytearray(data)
    for _ in range(24):
        at = rng.randrange(len(out))
        if rng.random() < 0.5:
            out[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(8, 160)))
        else:
            del out[at:at + rng.randrange(8, 160)]
    return bytes(out)


def release(program, number, budget):
    code = files(os.path.join(WINE_MODULES, "*.dll"))
    assets = files("/usr/share/doc/*/changelog.Debian.gz") + files("/usr/share/icons/**/*.png")
    if not code or not assets:
        sys.exit("demo_game.py: no Wine modules or no assets to pack")
    rng = random.Random(7)
    code_take, assets_take, size = [], [], 0
    for path in code:
        if size > budget * 2 // 3:
            break
        code_take.append(path)
        size += os.path.getsize(path)
    spare_code = code[len(code_take):]
    for path in assets:
        if size > budget:
            break
        assets_take.append(path)
        size += os.path.getsize(path)
    spare_assets = assets[len(assets_take):]

    entries = [[p, open(p, "rb").read()] for p in code_take + assets_take]
    for n in range(2, number + 1):
        rng = random.Random(1000 + n)
        code_entries = entries[:len(code_take)]
        for entry in rng.sample(code_entries, min(6, len(code_entries))):
            entry[1] = rebuilt(entry[1], rng)
        if len(code_take) > 2:
            del entries[rng.randrange(len(code_take))]
            if spare_code:
                path = spare_code.pop(0)
                entries.insert(rng.randrange(len(code_take) - 1), [path, open(path, "rb").read()])
        for _ in range(3):
            if spare_assets and len(assets_take) > 1:
                path = spare_assets.pop(0)
                entries[-1 - rng.randrange(len(assets_take))] = [path, open(path, "rb").read()]

    with open(program, "rb") as f:
        out = bytearray(f.read())
    for path, data in entries:
        name = os.path.basename(path).encode()
        out += len(name).to_bytes(2, "little") + name + len(data).to_bytes(4, "little") + data
    return bytes(out)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    program, number, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    budget = (int(sys.argv[4]) if len(sys.argv) == 5 else 40) << 20
    data = release(program, number, budget)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
