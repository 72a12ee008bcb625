#!/usr/bin/env python3
"""How low a compressed molven patch of a pair can go, judged by zstd itself.

A --zstd frame holds the patch alone (zstd -d gives it back without the old
file), so zstd can use the old file only through the patch's copies, which
move whole 16-byte units under an offset the patch spells out, from a
32,000-byte reference window that only moves forward. Given the plain patch
inside a pair's --zstd frame this prints:
  - its literal bytes compressed alone, with no instruction at all (the least
    over zstd levels 19 to 22);
  - what the window could still give of those literals: every literal
    position is tried with the longest stretch from it that the window the
    patch has there gives, exactly or but for at most 2 bytes in any 16, cut
    to whole units (BlockCopies, or difference runs and the SetDifferences
    they need), and kept when zstd -19 of the whole rebuilt patch gets
    smaller (greedy, front to back); the rebuilt patch is written to
    REBUILT when named, so that molven can show it rebuilds the new file;
  - the literal bytes in stretches of 32 or more that a window stretch
    gives but for at most 2 bytes in any 16, and what the literals alone
    lose compressed without them (counted free, as if difference units took
    them for nothing);
  - the literal bytes next to copies that are old bytes under the copy's own
    offset (the remainder of a copy that is no whole number of units), and
    the patch's size were they free: where the instructions' share goes;
  - bound = literals alone - what the stretches saved - the near matches'
    share + the trailer's 32 hash bytes, which no compressor shrinks. A
    bound above the target shows the target out of reach of this format
    with zstd by all these measures; one below proves nothing.
  bench/zstd_bound.py MOLVEN_INSPECT PAIR_DIR PLAIN_PATCH TARGET_BYTES [REBUILT]"""
import ctypes, ctypes.util, json, subprocess, sys

WINDOW = 32000
UNIT = 16
LITERALS = ("BlockLiteral", "CountedLiteral")
zstd = ctypes.CDLL(ctypes.util.find_library("zstd") or "libzstd.so.1")
zstd.ZSTD_compress.restype = ctypes.c_size_t
zstd.ZSTD_isError.argtypes = [ctypes.c_size_t]


def packed(data, level=19):
    data = bytes(data)
    cap = len(data) + 1024
    out = ctypes.create_string_buffer(cap)
    n = zstd.ZSTD_compress(out, cap, data, len(data), level)
    assert not zstd.ZSTD_isError(n)
    return n


def literal(b):
    # As molven-make writes a literal: one CountedLiteral up to 255 bytes,
    # else whole BlockLiterals and the rest counted.
    if 0 < len(b) <= 255:
        return bytes([0x61, len(b)]) + b
    out = bytearray()
    while len(b) >= UNIT:
        k = min(len(b) // UNIT, 64)
        out += bytes([0x80 | (k & 63)]) + b[: UNIT * k]
        b = b[UNIT * k :]
    if b:
        out += bytes([0x61, len(b)]) + b
    return bytes(out)


def adjust(delta):
    out = bytearray()
    while delta:
        m = max(-65535, min(65535, delta))
        if 1 <= abs(m) <= 256:
            out += bytes([0 if m > 0 else 1, abs(m) & 255])
        else:
            out += bytes([0x10 if m > 0 else 0x11, abs(m) >> 8, abs(m) & 255])
        delta -= m
    return bytes(out)


def block_copy(n):
    out = bytearray()
    while n > 0:
        k = min(n // UNIT, 64)
        out.append(0xC0 | (k & 63))
        n -= UNIT * k
    return bytes(out)


def set_difference(reg, v):  # reg 0..3
    return bytes([0x20 + 0x10 * reg + (v < 0), abs(v)])


PAIRS = [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]


def units(old, new, at, ref, n, regs):
    """n bytes (whole units) at new position `at` from old position `ref`:
    equal units as BlockCopies, the others as difference runs of count 1,
    setting registers (regs, updated) to values they do not hold yet."""
    out, copied = bytearray(), 0
    for u in range(0, n, UNIT):
        d = [new[at + u + j] - old[ref + u + j] for j in range(UNIT)]
        values = sorted(set(v for v in d if v))
        if not values:
            copied += UNIT
            continue
        out += block_copy(copied)
        copied = 0
        use = {v: regs.index(v) for v in values if v in regs}
        for v in values:
            if v not in use:
                r = next(r for r in range(4) if r not in use.values() and regs[r] not in values)
                out += set_difference(r, v)
                regs[r], use[v] = v, r
        held = sorted(set(use.values()))
        if len(held) == 1:
            code, words = 0x10 | (2 + held[0]), {held[0]: "1"}
        elif len(held) == 2:
            code, words = 0x10 | (6 + PAIRS.index(tuple(held))), {held[0]: "10", held[1]: "11"}
        else:
            code, words = 0x1C, {0: "100", 1: "101", 2: "110", 3: "111"}
        bits = "".join(words[use[v]] if v else "0" for v in d)
        bits += "0" * (-len(bits) % 8)
        out += bytes([code]) + int(bits, 2).to_bytes(len(bits) // 8, "big")
    return bytes(out + block_copy(copied))


def pieces_of(listing, patch):
    """The patch as raw instructions and literal runs. A run carries its new
    span, the offset before it, the AdjustOffset after it (taken into the
    run, so a run rewritten returns to the same offset), the window's moved
    amount, the registers, its own bytes and its copies (none yet)."""
    ins = [i for i in listing["instructions"] if not i.get("trailer")]
    pieces, offset, moved, regs, k = [], 0, 0, [0, 0, 0, 0], 0
    while k < len(ins):
        i = ins[k]
        if i["kind"] in LITERALS:
            j = k
            while j < len(ins) and ins[j]["kind"] in LITERALS:
                j += 1
            end, after = ins[j - 1], 0
            if j < len(ins) and ins[j]["kind"] == "AdjustOffset":
                after = ins[j]["delta"]
                j += 1
            last = ins[j - 1]
            pieces.append(dict(lo=i["output"], hi=end["output"] + end["output_bytes"], offset=offset, after=after,
                               moved=moved, regs=list(regs), copies=[],
                               raw=patch[i["offset"] : last["offset"] + last["patch_bytes"]]))
            offset += after
            k = j
            continue
        if i["kind"] == "AdjustOffset":
            offset += i["delta"]
        if i["kind"] == "MoveReference":
            moved = i["moved"]
        if i["kind"] == "SetDifference":
            regs[int(i["register"][1]) - 1] = i["value"]
        pieces.append(patch[i["offset"] : i["offset"] + i["patch_bytes"]])
        k += 1
    return pieces


def rebuild(head, pieces, tail, old, new):
    out = bytearray(head)
    for p in pieces:
        if not isinstance(p, dict):
            out += p
        elif not p["copies"]:
            out += p["raw"]
        else:
            q, cur, regs = p["lo"], p["offset"], list(p["regs"])
            for at, ref, n in p["copies"]:
                out += literal(new[q:at]) + adjust(ref - at - cur) + units(old, new, at, ref, n, regs)
                cur, q = ref - at, at + n
            out += literal(new[q : p["hi"]])
            # What follows may count on the registers as they were.
            for r in range(4):
                if regs[r] != p["regs"][r]:
                    out += set_difference(r, p["regs"][r])
            out += adjust(p["offset"] + p["after"] - cur)
    return out + tail


def stretch(old, new, q, end, x, hi):
    """How far new[q:end] follows old[x:hi] with at most 2 bytes differing
    in any 16, to its last equal byte."""
    n, misses, good = 0, [], 0
    while q + n < end and x + n < hi:
        if new[q + n] != old[x + n]:
            misses = [m for m in misses if m > n - UNIT] + [n]
            if len(misses) > 2:
                break
        else:
            good = n + 1
        n += 1
    return good


LAST_WINDOW = {}


def window(p, old, seed):
    """The window's end and its seeds where the run stands; runs come in
    order, so those under the same window share the last index."""
    key = (p["moved"], seed)
    if key not in LAST_WINDOW:
        lo = p["moved"]
        hi = min(len(old), lo + WINDOW)
        seeds = {}
        for x in range(lo, hi - seed + 1):
            seeds.setdefault(old[x : x + seed], []).append(x)
        LAST_WINDOW.clear()
        LAST_WINDOW[key] = hi, seeds
    return LAST_WINDOW[key]


def try_units(pieces, head, tail, old, new):
    """Every literal position is tried with the longest window stretch from
    it (exact, or with a few bytes differing), cut to whole units, and kept
    when zstd -19 of the whole rebuilt patch gets smaller."""
    size = packed(rebuild(head, pieces, tail, old, new))
    start, tried, kept = size, 0, 0
    for p in pieces:
        if not isinstance(p, dict):
            continue
        hi, seeds = window(p, old, 8)
        q = p["lo"]
        while q + UNIT <= p["hi"]:
            best, at = 0, 0
            for x in seeds.get(new[q : q + 8], ())[:64]:
                n = stretch(old, new, q, p["hi"], x, hi)
                if n > best:
                    best, at = n, x
            if best >= UNIT:
                tried += 1
                p["copies"].append((q, at, best // UNIT * UNIT))
                t = packed(rebuild(head, pieces, tail, old, new))
                if t < size:
                    size, kept = t, kept + 1
                    q += best // UNIT * UNIT
                    continue
                p["copies"].pop()
            q += 1
    return start, size, tried, kept


def near_matches(pieces, old, new, lits):
    """Literal bytes in stretches of 32 or more that the window gives but
    for at most 2 bytes in any 16, and for one at least, and what the
    literals alone lose compressed were those bytes free: an allowance far
    above what difference units could take, not a plan."""
    free = set()
    for p in pieces:
        if not isinstance(p, dict):
            continue
        hi, seeds = window(p, old, 8)
        q = p["lo"]
        while q + 32 <= p["hi"]:
            best, inexact = 0, False
            for x in seeds.get(new[q : q + 8], ())[:64]:
                n = stretch(old, new, q, p["hi"], x, hi)
                if n > best:
                    best, inexact = n, new[q : q + n] != old[x : x + n]
            # An exact stretch is a copy, tried as one.
            if best >= 32 and inexact:
                free.update(range(q, q + best))
                q += best
            else:
                q += 1
    kept = bytearray()
    for p in pieces:
        if isinstance(p, dict):
            kept += bytes(new[q] for q in range(p["lo"], p["hi"]) if q not in free)
    return len(free), packed(lits) - packed(kept)


def old_at_edges(listing, patch, head, tail, old, new):
    """Literal bytes next to a copy that equal old bytes under its offset,
    and the patch's compressed size with those bytes left out."""
    out, offset, count = bytearray(head), 0, 0
    for i in listing["instructions"]:
        if i.get("trailer"):
            break
        raw = patch[i["offset"] : i["offset"] + i["patch_bytes"]]
        if i["kind"] == "CountedLiteral":
            q, n, h = i["output"], i["output_bytes"], 0
            while h < n - 1 and 0 <= q + h + offset < len(old) and new[q + h] == old[q + h + offset]:
                h += 1
            raw, count = bytes([0x61, n - h]) + raw[2 + h :], count + h
        if i["kind"] == "AdjustOffset":
            offset += i["delta"]
        out += raw
    return count, packed(out + tail)


def main():
    inspect, pair, plain, target = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    rebuilt = sys.argv[5] if len(sys.argv) > 5 else None
    listing = json.loads(subprocess.run([inspect, "--json", plain], check=True, capture_output=True).stdout)
    patch = open(plain, "rb").read()
    old, new = open(pair + "/old", "rb").read(), open(pair + "/new", "rb").read()
    lits = bytearray()
    for i in listing["instructions"]:
        if i["kind"] == "BlockLiteral":
            lits += patch[i["offset"] + 1 : i["offset"] + i["patch_bytes"]]
        elif i["kind"] == "CountedLiteral":
            lits += patch[i["offset"] + 2 : i["offset"] + i["patch_bytes"]]
    alone = min(packed(lits, level) for level in range(19, 23))
    end = listing["trailer"]["offset"] if listing["trailer"] else len(patch)
    head, tail = patch[: listing["header"]["size"]], patch[end:]
    pieces = pieces_of(listing, patch)
    start, best, tried, kept = try_units(pieces, head, tail, old, new)
    if rebuilt:
        open(rebuilt, "wb").write(rebuild(head, pieces, tail, old, new))
    near, allowance = near_matches(pieces, old, new, lits)
    edge, freed = old_at_edges(listing, patch, head, tail, old, new)
    hashes = 32 if listing["trailer"] else 0
    bound = alone - (start - best) - allowance + hashes
    print("| measure | bytes |")
    print("|---|---:|")
    print(f"| the patch, zstd -19 | {packed(patch)} |")
    print(f"| its literal bytes ({len(lits)}) alone, least of zstd -19..-22 | {alone} |")
    print(f"| window stretches tried / kept | {tried} / {kept} |")
    print(f"| the patch with the kept stretches, zstd -19 (from {start}) | {best} |")
    print(f"| literal bytes in near matches of 32 or more / their share of the literals, zstd -19 | {near} / {allowance} |")
    print(f"| literal bytes next to copies that are old bytes under their offset | {edge} |")
    print(f"| the patch with those bytes free, zstd -19 | {freed} |")
    print(f"| bound: literals alone - stretches' saving - near matches' share + {hashes} hash bytes | {bound} |")
    print(f"| target | {target} |")
    verdict = "above the target: out of reach by these measures" if bound > target else "below the target: no proof"
    print(f"\nThe bound is {verdict}.")


main()
