"""Prints benchmark cases as ratios to their baselines (medians of the repetitions)."""
import json
import sys

# (case, baseline, what the ratio means)
PAIRS = [
    ("BM_SetterHeldValue", "BM_BareCompare", "setter given the held value / bare compare"),
    ("BM_SetterNotifying/1", "BM_HandWrittenLoop/1", "notifying setter / hand-written loop, 1 observer"),
    ("BM_SetterNotifying/4", "BM_HandWrittenLoop/4", "notifying setter / hand-written loop, 4 observers"),
    ("BM_SetterNotifying/16", "BM_HandWrittenLoop/16", "notifying setter / hand-written loop, 16 observers"),
    ("BM_BoostSignals2/4", "BM_SetterNotifying/4", "Boost.Signals2 / notifying setter, 4 observers"),
    ("BM_LoopbackEncodeDecode", "BM_LoopbackMemcpy", "encode + decode of scalar messages / memcpy of the bytes"),
    ("BM_SocketChangesApplied", "BM_SocketRawBytes", "changes applied over a socket pair / raw write + read"),
    ("BM_CollectionTransfer", "BM_UnorderedMapInsert",
     "collection of 10^5 keys transferred and applied on the peer / unordered_map insert"),
]

# (case, counter, what it means)
COUNTERS = [
    ("BM_StalledPeerMillionChanges/iterations:1", "owed_bytes",
     "bytes owed to a stalled peer after 10^6 changes of one attribute"),
    ("BM_StalledPeerMillionChanges/iterations:1", "queue_growth_bytes",
     "output queue growth over those 10^6 changes"),
]

medians = {}
counters = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b["real_time"]
            counters[b["run_name"]] = b

for case, base, meaning in PAIRS:
    if case in medians and base in medians:
        print(f"{medians[case] / medians[base]:6.2f}x  {meaning}  ({medians[case]:.1f} ns vs {medians[base]:.1f} ns)")

for case, counter, meaning in COUNTERS:
    if counter in counters.get(case, {}):
        print(f"{counters[case][counter]:7.0f}  {meaning}")
