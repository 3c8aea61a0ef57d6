// The stand-in library's process-wide state: the test's script and the record of what it was asked.
//
// Script keys (vcengine_set):
//   "fail.query" "fail.create" "fail.release" "fail.init" "fail.deinit" "fail.header"
//   "fail.encode" "fail.final" "fail.set" "fail.get"
//       non-zero: that entry point (encode: the option-1, option-4 or option-6 call; set and get:
//       every parameter type) answers this value; create then leaves the handle 0, a failed
//       release keeps the instance. With "<key>.times" set to n, only the next n calls fail.
//   "refuse.set", "refuse.get"  a parameter type that set/get refuses (0: none).
//   "hybrid"                    the answer of get 16 (only H.263 and MPEG-4 lag behind then).
//   "input_delay"               the answer of get 30; frames also come out that many calls late.
//   "message.once"              the next option-4 call answers this message code (3 or 4).
//   "null_result.once"          the next option-4 call leaves the result's record pointer null.
//   "overfill.once"             the next option-4 call reports more bytes than the capacity.
// Counters (vcengine_get): "instances", "encodes", "force_intra", "last.bitrate",
// "last.idr_period",
//   "last.thread_id", "prepend", "bitrate.changes" and "bitrate.ignored" (live bitrate changes the
//   session's rate control took or could not take), "unmapped.frames", "unmapped.bitstreams".
// Records: the last kMaxRecords entry-point calls and parameter calls are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vcengine {

struct ParamRecord {
    uint32_t kind;  // 0 set, 1 get
    uint32_t type;
    std::vector<uint8_t> bytes;
};

inline constexpr size_t kMaxRecords = 4096;

struct State {
    std::mutex lock;
    std::map<std::string, int64_t> script;
    std::map<std::string, int64_t> counters;
    std::deque<ParamRecord> params;
    std::deque<std::string> calls;

    // Keeps the records bounded, so that long runs do not grow.
    template <typename T>
    static void record(std::deque<T>& records, T entry) {
        records.push_back(std::move(entry));
        if (records.size() > kMaxRecords) records.pop_front();
    }

    int64_t knob(const std::string& key) {
        auto it = script.find(key);
        return it == script.end() ? 0 : it->second;
    }
    // The failure code scripted for this call of an entry point (0: none); counts down
    // "<key>.times" and forgets the failure once it reaches 0.
    int64_t failure(const std::string& key) {
        const int64_t code = knob(key);
        if (code == 0) return 0;
        auto times = script.find(key + ".times");
        if (times != script.end() && --times->second <= 0) {
            script.erase(times);
            script.erase(key);
        }
        return code;
    }
    // Reads a one-shot knob and clears it.
    int64_t takeOnce(const std::string& key) {
        const int64_t value = knob(key);
        script.erase(key);
        return value;
    }
};

State& state();

}  // namespace vcengine
