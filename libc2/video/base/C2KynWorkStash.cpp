// Holds works in progress in first-in, first-out queues, one queue per key. Entries go in through
// pushBack, can be looked at with front, and leave through popFront, takeAll or clear. Each of
// these methods takes the same recursive mutex for its whole body, so each call is atomic, but a
// front followed by a popFront is not.
#define LOG_TAG "C2KynComponent"

#include "C2KynWorkStash.h"

#include <log/log.h>

#include "C2KynLog.h"
#include "C2KynLogLevel.h"

namespace android {
namespace {

int FlagsOf(const WorkStash::Entry& e) { return e.input ? static_cast<int>(e.input->flags) : 0; }

}  // namespace

WorkStash::WorkStash() : mLogLevel(c2kynlog::ReadLogLevel("vendor.kyn.c2.enable.comp.log")) {}

void WorkStash::pushBack(uint64_t key, const std::shared_ptr<Entry>& entry) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // An entry without input is logged and dropped; the caller gets no status back.
    if (!entry || entry->input == nullptr) {
        KLOGE("pushBack: input cannot be null.");
        return;
    }
    mStash[key].push_back(entry);
    KLOGD(2, "pushBack: key=%lu, frameIndex=%lu, inputFlags=%d\n", (unsigned long)key,
          (unsigned long)entry->frameIndex, FlagsOf(*entry));
}

std::shared_ptr<WorkStash::Entry> WorkStash::front(uint64_t key) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    auto it = mStash.find(key);
    if (it == mStash.end() || it->second.empty()) return nullptr;
    const std::shared_ptr<Entry>& entry = it->second.front();
    KLOGD(2, "front: key=%lu, frameIndex=%lu, inputFlags=%d\n", (unsigned long)key,
          (unsigned long)entry->frameIndex, FlagsOf(*entry));
    return entry;
}

// Builds a separate Entry because the stored one may still be shared with a caller of front. The
// token is moved, not copied, so such a holder must not rely on it afterwards.
std::unique_ptr<WorkStash::Entry> WorkStash::popFront(uint64_t key) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    auto it = mStash.find(key);
    if (it == mStash.end() || it->second.empty()) return nullptr;
    Entry& stored = *it->second.front();
    auto out = std::make_unique<Entry>();
    out->frameIndex = stored.frameIndex;
    out->input = stored.input;
    out->token = std::move(stored.token);
    out->dummy = stored.dummy;
    out->noInputBuffer = stored.noInputBuffer;
    out->syncEos = stored.syncEos;
    // May destroy the entry behind `stored`, so every field has to be taken before this.
    it->second.pop_front();
    // Drops drained keys: with two entries under key 7, the second pop removes the key.
    if (it->second.empty()) mStash.erase(it);
    KLOGD(2, "popFront: key=%lu, frameIndex=%lu, inputFlags=%d\n", (unsigned long)key,
          (unsigned long)out->frameIndex, FlagsOf(*out));
    return out;
}

void WorkStash::printStash() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mLogLevel < 1) return;
    for (const auto& [key, entries] : mStash) {
        for (const auto& entry : entries) {
            if (entry->input) {
                KLOGD(1, "printStash: key=%lu, frameIndex=%lu, inputFlags=%d\n", (unsigned long)key,
                      (unsigned long)entry->frameIndex, FlagsOf(*entry));
            } else {
                KLOGD(1, "printStash: key=%lu, frameIndex=%lu\n", (unsigned long)key,
                      (unsigned long)entry->frameIndex);
            }
        }
    }
}

void WorkStash::clear() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Entries still held through front outlive this.
    mStash.clear();
}

std::vector<std::shared_ptr<WorkStash::Entry>> WorkStash::takeAll() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    std::vector<std::shared_ptr<Entry>> taken;
    for (auto& [key, entries] : mStash) {
        for (std::shared_ptr<Entry>& entry : entries) taken.push_back(std::move(entry));
    }
    // The moved-from pointers left in the queues are null, and front would dereference them.
    mStash.clear();
    return taken;
}

}  // namespace android
