#!/usr/bin/env python3
"""Writes old/new pairs whose content moves: DIR/<pair>/old and DIR/<pair>/new.

  tar-renamed     a tar of many files; in the new one the members are
                  renamed, a few moved elsewhere, added or removed, and some edited
  halves-swapped  a text whose two halves change places
  section-moved   binary-like records with a 1 MiB section moved towards
                  the end and a few values changed

Deterministic (fixed seeds), so figures can be compared from run to run.
"""
import io
import os
import random
import sys
import tarfile

WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which but have an "
         "they you were her all she there would their we him been has when who will more no if out so said what up "
         "its about into than them can only other new some could time these two may then do first any my now such "
         "like our over man me even most made after also did many before must through back years where much your "
         "way well down should because each just those people how too little state good very make world still own "
         "see men work long get here between both life being under never day same another know while last might us "
         "great old year off come since against go came right used take three").split()


def text(rng, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def records(rng, size):
    # Fixed-size records of counters, small ints and pointers: like tables in an executable.
    out = bytearray()
    base = rng.randrange(1 << 24)
    i = 0
    while len(out) < size:
        out += (base + 16 * i).to_bytes(4, "little")
        out += rng.randrange(64).to_bytes(2, "little")
        out += bytes(rng.choice((0, 0, 1, 0xFF)) for _ in range(2))
        out += rng.randbytes(8) if i % 5 == 0 else (i * 7).to_bytes(8, "little")
        i += 1
    return bytes(out[:size])


def edit(rng, data, n):
    b = bytearray(data)
    for _ in range(n):
        p = rng.randrange(max(len(b) - 40, 1))
        b[p:p + rng.randint(1, 30)] = text(rng, rng.randint(0, 40))
    return bytes(b)


def tar_of(members):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1700000000
            t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def tar_renamed(rng):
    members = []
    for i in range(60):
        size = rng.choice((3000, 12000, 40000, 90000, 250000))
        data = text(rng, size) if i % 3 else records(rng, size)
        members.append((f"pkg-1.4/src/part{i:03d}.c", data))
    old = tar_of(members)
    new_members = []
    for i, (name, data) in enumerate(members):
        if rng.random() < 0.3:
            data = edit(rng, data, rng.randint(1, 8))
        new_members.append((name.replace("pkg-1.4", "pkg-1.5").replace("part", "mod"), data))
    # A release moves some files to other directories, which sorts them
    # elsewhere in the archive; a few are new and a few are gone.
    for _ in range(8):
        m = new_members.pop(rng.randrange(len(new_members)))
        new_members.insert(rng.randrange(len(new_members) + 1), m)
    for _ in range(3):
        new_members.pop(rng.randrange(len(new_members)))
        new_members.insert(rng.randrange(len(new_members) + 1),
                           (f"pkg-1.5/src/new{rng.randrange(1000)}.c", text(rng, rng.choice((5000, 60000)))))
    return old, tar_of(new_members)


def halves_swapped(rng):
    old = text(rng, 4 << 20)
    h = len(old) // 2
    return old, old[h:] + old[:h]


def section_moved(rng):
    old = records(rng, 6 << 20)
    a, b = 1 << 20, 2 << 20
    new = bytearray(old[:a] + old[b:] + old[a:b])
    for _ in range(200):
        p = rng.randrange(len(new) - 4)
        new[p] = (new[p] + rng.choice((1, 2, 16))) & 0xFF
    return old, bytes(new)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "moved-pairs"
    for name, make in (("tar-renamed", tar_renamed), ("halves-swapped", halves_swapped),
                       ("section-moved", section_moved)):
        old, new = make(random.Random(name))
        os.makedirs(os.path.join(out, name), exist_ok=True)
        for kind, data in (("old", old), ("new", new)):
            with open(os.path.join(out, name, kind), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
