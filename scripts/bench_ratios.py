"""Prints benchmark cases as ratios to their baselines (medians of the repetitions)."""
import json
import sys

# (case, baseline, what the ratio means)
PROCESS = "/iterations:200/real_time"
ATTACH = "/iterations:2000"

# (case, baseline, what the ratio means); a ratio is of times, so below 1 is faster.
PAIRS = [
    ("BM_SetterHeldValue", "BM_BareCompare", "setter given the held value / bare compare"),
    ("BM_SetterHeldValue", "BM_BareOutOfLineHeld",
     "setter given the held value / out-of-line compare in another shared library"),
    ("BM_SetterNoObservers", "BM_BareOutOfLineChanging",
     "notifying setter, no observer / out-of-line compare and store in another shared library"),
    ("BM_SetterNotifying/1", "BM_HandWrittenLoop/1", "notifying setter / hand-written loop, 1 observer"),
    ("BM_SetterNotifying/4", "BM_HandWrittenLoop/4", "notifying setter / hand-written loop, 4 observers"),
    ("BM_SetterNotifying/16", "BM_HandWrittenLoop/16", "notifying setter / hand-written loop, 16 observers"),
    ("BM_SetterNotifying/64", "BM_HandWrittenLoop/64", "notifying setter / hand-written loop, 64 observers"),
    ("BM_BoostSignals2/4", "BM_SetterNotifying/4", "Boost.Signals2 / notifying setter, 4 observers"),
    ("BM_LoopbackEncodeDecode", "BM_LoopbackMemcpy", "encode + decode of scalar messages / memcpy of the bytes"),
    ("BM_LoopbackEncodeDecode", "BM_LoopbackProtobuf",
     "encode + decode of scalar messages / Protocol Buffers encode + parse"),
    ("BM_WholeRoadVarnel", "BM_WholeRoadProtobuf",
     "setter, message, apply, observer in one process / the same through Protocol Buffers"),
    ("BM_SocketChangesApplied", "BM_SocketRawBytes", "changes applied over a socket pair / raw write + read"),
    ("BM_ProcessVarnel" + PROCESS, "BM_ProcessProtobuf" + PROCESS,
     "changes applied in another process / Protocol Buffers messages (time; below 1 is faster)"),
    ("BM_ProcessVarnel" + PROCESS, "BM_ProcessRawRecords" + PROCESS,
     "changes applied in another process / raw 32-byte records (time; 2.5 is 40% of their rate)"),
    ("BM_ManyEntitiesChange/10000", "BM_ManyEntitiesChange/1", "a change with 10^4 entities streamed / with one"),
    ("BM_ManyEntitiesIdlePoll/10000", "BM_ManyEntitiesIdlePoll/1", "an idle poll with 10^4 entities streamed / with one"),
    ("BM_CollectionTransfer", "BM_UnorderedMapInsert",
     "collection of 10^5 keys transferred and applied on the peer / unordered_map insert"),
    ("BM_PathTrieWholeSend", "BM_LengthPrefixedDumpToMap",
     "path trie of 10^4 paths sent whole and applied on the peer / length-prefixed dump read into a std::map"),
    ("BM_DisabledTraceStatement", "BM_EmptyLoop", "disabled trace statement / empty loop"),
    ("BM_PrefixTrieLookup", "BM_StdMapLongestPrefix",
     "prefix-trie longest-prefix state, 10^4 mount paths / std::map longest-prefix lookup"),
    ("BM_PathTriePrefixTypename", "BM_StdMapLongestPrefix",
     "path-trie prefixTypename, 10^4 mount paths / std::map longest-prefix lookup"),
    ("BM_ProtocolFileTextRoundTrip", "BM_FieldsToStringStoi",
     "protocol-file value text form + parse, hook included / std::to_string + std::stoi of its fields"),
    ("BM_ProtocolFileTextRoundTripNoHook", "BM_FieldsToStringStoi",
     "protocol-file value text form + parse, without the hook / std::to_string + std::stoi of its fields"),
    ("BM_WriteProtocolFile", "BM_BareReplace",
     "writeProtocolFile / bare open + write + fsync + rename of the same bytes"),
]

# (case, baseline, what the ratio means): the ratio of one counter, case over baseline.
FANOUT = "BM_FanOut/%d/iterations:1/manual_time"
COUNTER_RATIOS = [
    (FANOUT % 10, FANOUT % 1, "publisher_cpu_ms_per_subscriber",
     "publisher CPU per subscriber, 10^4-path trie to 10 subscriber processes / to one"),
    (FANOUT % 50, FANOUT % 1, "publisher_cpu_ms_per_subscriber",
     "publisher CPU per subscriber, 10^4-path trie to 50 subscriber processes / to one"),
    (FANOUT % 50, FANOUT % 1, "heap_mb_per_subscriber",
     "publisher heap per subscriber, 50 subscriber processes / one"),
]

# (case, what its time means), printed in microseconds.
TIMES = [
    ("BM_ManyEntitiesAttach/10000" + ATTACH, "us to attach an entity beside 10^4 streamed ones, mirror made"),
]

# (case, counter, what it means)
COUNTERS = [
    ("BM_ProcessRawRecords" + PROCESS, "cpu_ns_per_change", "ns CPU per change, both processes: raw records"),
    ("BM_ProcessProtobuf" + PROCESS, "cpu_ns_per_change", "ns CPU per change, both processes: Protocol Buffers"),
    ("BM_ProcessVarnel" + PROCESS, "cpu_ns_per_change", "ns CPU per change, both processes: libVarnel"),
    ("BM_ProcessVarnel" + PROCESS, "receiver_cpu_ns_per_change", "ns CPU per change, receiving process: libVarnel"),
    ("BM_StalledPeerMillionChanges/iterations:1", "owed_bytes",
     "bytes owed to a stalled peer after 10^6 changes of one attribute"),
    ("BM_StalledPeerMillionChanges/iterations:1", "queue_growth_bytes",
     "output queue growth over those 10^6 changes"),
    (FANOUT % 1, "publisher_cpu_ms_per_subscriber", "ms publisher CPU per subscriber, one subscriber process"),
    (FANOUT % 1, "heap_mb_per_subscriber", "MB publisher heap per subscriber, one subscriber process"),
    (FANOUT % 1, "heap_bytes_per_entity_per_subscriber",
     "bytes publisher heap per streamed entity per subscriber, one subscriber process"),
]

medians = {}
counters = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b["real_time"]
            counters[b["run_name"]] = b

# A case and its baseline may report in different units (a whole send in ms beside a dump in ns).
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def nanoseconds(run):
    return medians[run] * NS_PER_UNIT[counters[run].get("time_unit", "ns")]


for case, base, meaning in PAIRS:
    if case in medians and base in medians:
        unit = counters[case].get("time_unit", "ns")
        print(f"{nanoseconds(case) / nanoseconds(base):6.2f}x  {meaning}  ({medians[case]:.1f} {unit} vs "
              f"{medians[base]:.1f} {counters[base].get('time_unit', 'ns')})")

for case, base, counter, meaning in COUNTER_RATIOS:
    if counter in counters.get(case, {}) and counter in counters.get(base, {}):
        print(f"{counters[case][counter] / counters[base][counter]:6.2f}x  {meaning}  "
              f"({counters[case][counter]:.1f} vs {counters[base][counter]:.1f})")

for case, meaning in TIMES:
    if case in medians:
        b = counters[case]
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b.get("time_unit", "ns")]
        print(f"{medians[case] * scale:7.1f}  {meaning}")

for case, counter, meaning in COUNTERS:
    if counter in counters.get(case, {}):
        print(f"{counters[case][counter]:7.1f}  {meaning}")
