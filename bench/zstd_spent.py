#!/usr/bin/env python3
"""What the compressed bytes of a plain molven patch are spent on: its bytes
split by instruction kind (from molven-inspect --json), each kind's bytes
compressed apart with zstd -19, beside the whole patch compressed at once.
The split streams lose the context between kinds, so their sum is an upper
bound of each kind's share, not an exact one.
  bench/zstd_spent.py MOLVEN_INSPECT PATCH"""
import json, subprocess, sys
from collections import defaultdict

inspect, patch = sys.argv[1], sys.argv[2]
listing = json.loads(subprocess.run([inspect, "--json", patch], check=True, capture_output=True).stdout)
data = open(patch, "rb").read()
streams = defaultdict(bytearray)
streams["header"] += data[: listing["header"]["size"]]
for i in listing["instructions"]:
    streams[i["kind"]] += data[i["offset"] : i["offset"] + i["patch_bytes"]]

def zstd(b):
    return len(subprocess.run(["zstd", "-q", "-19", "-c"], input=bytes(b), check=True, capture_output=True).stdout)

print("| kind | patch bytes | zstd -19 alone |")
print("|---|---:|---:|")
total = 0
for kind, b in sorted(streams.items(), key=lambda kv: -len(kv[1])):
    z = zstd(b)
    total += z
    print(f"| {kind} | {len(b)} | {z} |")
print(f"| sum of the kinds | {len(data)} | {total} |")
print(f"| the whole patch | {len(data)} | {zstd(data)} |")
