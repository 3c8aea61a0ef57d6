#pragma once

#include <stdint.h>

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <C2Work.h>

namespace android {

// The pictures handed to the codec engine and not yet back, by key (the picture's timestamp).
// Several entries under one key are served first in, first out. The stash does not own the
// works: they stay pending in the component base while their entries exist.
class WorkStash {
public:
    struct Entry {
        uint64_t frameIndex = 0;
        C2FrameData* input = nullptr;     // the pending work's input
        std::shared_ptr<uint32_t> token;  // shared by every entry made from one work
        bool dummy = false;               // a sub-frame of a batch other than the last
        bool noInputBuffer = false;
        bool syncEos = false;  // the work carries input flag 0x400
    };

    WorkStash();
    virtual ~WorkStash() = default;
    WorkStash(const WorkStash&) = delete;
    WorkStash& operator=(const WorkStash&) = delete;

    // Refuses (with an error log) an empty entry or one without an input.
    void pushBack(uint64_t key, const std::shared_ptr<Entry>& entry);
    // The first entry of the key, still stored; empty when the key holds nothing.
    std::shared_ptr<Entry> front(uint64_t key);
    // Removes the first entry of the key and returns a copy owned by the caller alone, with the
    // shared token moved out of the stored entry; the key goes with its last entry.
    std::unique_ptr<Entry> popFront(uint64_t key);
    void printStash();
    void clear();
    // Removes every entry and returns them, each key's in the order of storing.
    std::vector<std::shared_ptr<Entry>> takeAll();

    // The owner holds this lock around a sequence of calls that must be atomic; the stash's
    // own operations nest inside it. Taken before the owner's buffer-manager lock.
    std::recursive_mutex& lock() { return mLock; }

    int mLogLevel;

private:
    std::recursive_mutex mLock;
    std::unordered_map<uint64_t, std::list<std::shared_ptr<Entry>>> mStash;
};

}  // namespace android
