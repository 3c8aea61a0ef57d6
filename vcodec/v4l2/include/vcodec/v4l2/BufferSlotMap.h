// Which capture slot each of a decoder client's buffers uses: a buffer goes back into the
// slot it had, and a new buffer takes the least used free slot. Thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vcodec::v4l2 {

template <typename K, typename V>
class BufferSlotMap {
public:
    // Forgets every buffer; slots 0 to count - 1 exist, unused, in ascending order.
    void reset(V count) {
        std::lock_guard<std::recursive_mutex> l(mLock);
        mSlots.clear();
        mUseCounts.clear();
        mOrder.clear();
        for (V slot = 0; slot < count; ++slot) {
            mUseCounts[slot] = 0;
            mOrder.push_back(slot);
        }
    }

    // Maps a buffer seen for the first time to |slot|; a known buffer keeps its slot.
    void setMap(K id, V slot) {
        std::lock_guard<std::recursive_mutex> l(mLock);
        if (mSlots.count(id)) return;
        mSlots[id] = slot;
        auto it = mUseCounts.find(slot);
        if (it != mUseCounts.end()) ++it->second;
        refreshIndexCount();
    }

    // Orders the slots by ascending use count.
    void refreshIndexCount() {
        std::lock_guard<std::recursive_mutex> l(mLock);
        std::vector<std::pair<V, uint8_t>> counts(mUseCounts.begin(), mUseCounts.end());
        std::stable_sort(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        mOrder.clear();
        for (const auto& c : counts) mOrder.push_back(c.first);
    }

    // The slot of a known buffer.
    bool find(K id, V* slot) const {
        std::lock_guard<std::recursive_mutex> l(mLock);
        auto it = mSlots.find(id);
        if (it == mSlots.end()) return false;
        *slot = it->second;
        return true;
    }
    std::vector<V> order() const {
        std::lock_guard<std::recursive_mutex> l(mLock);
        return mOrder;
    }
    uint8_t useCount(V slot) const {
        std::lock_guard<std::recursive_mutex> l(mLock);
        auto it = mUseCounts.find(slot);
        return it == mUseCounts.end() ? 0 : it->second;
    }

private:
    std::map<K, V> mSlots;
    std::map<V, uint8_t> mUseCounts;
    std::vector<V> mOrder;
    mutable std::recursive_mutex mLock;
};

}  // namespace vcodec::v4l2
