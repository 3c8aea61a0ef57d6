// The engine's client in tests: records what the engine hands back, in order, and plays the
// component's output-buffer provider (memfd buffers, or none, or unusable ones on request).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/EventInfo.h>

#include "DriverLibraryFixture.h"

namespace vcodec::proprietary::test {

// Records what the engine hands back, and plays the component's output-buffer provider.
class Client {
public:
    // The lambdas capture this as a raw pointer, so the Client has to outlive the callback and its
    // users. flushDone and startDone stay unset unless asyncCompletions is true, and the tests
    // count on that: without them Start and Flush return once the work is done.
    std::shared_ptr<Callback> callback(bool asyncCompletions = false) {
        auto cb = std::make_shared<Callback>();
        cb->inputBufferReturned = [this](std::shared_ptr<Buffer> b) { add(inputs, b, "in"); };
        cb->outputBufferReady = [this](std::shared_ptr<Buffer> b) { add(outputs, b, "out"); };
        cb->notifyEvent = [this](std::shared_ptr<EventInfo> e) {
            std::lock_guard<std::mutex> guard(mLock);
            events.push_back(e);
            order.push_back("event:" + e->message);
            mChanged.notify_all();
        };
        cb->getAvailableOutputBuffer = [this](std::function<void()> notify, uint32_t, int& err) {
            std::lock_guard<std::mutex> guard(mLock);
            err = 0;
            // Counted before the outcome is chosen, so a refused or unusable request counts too
            // and can wake a waiter.
            ++requests;
            mChanged.notify_all();
            if (refuseOutputs) {
                notifies.push_back(notify);
                return std::shared_ptr<Buffer>();
            }
            if (unusableOutputs) {
                auto unusable = std::make_shared<Buffer>();
                Plane plane;
                plane.memory = std::make_shared<Dma>(-1, 4096);
                // A recognisable length: a test that later reads 0 knows the engine wrote it.
                plane.length = 123;
                unusable->planes.push_back(plane);
                return unusable;
            }
            // Entries are not removed during the Client's life, so the raw pointers in mMemoryOf
            // stay valid even after a test clears outputs. The id is the size after the push: the
            // first buffer gets 1.
            mOutputMemory.push_back(std::make_unique<MemfdBuffer>(outputCapacity));
            mOutputMemory.back()->buffer->clientId =
                    mOutputMemory.size();  // names the buffer for a decoder
            mMemoryOf[mOutputMemory.back()->buffer.get()] = mOutputMemory.back().get();
            return mOutputMemory.back()->buffer;
        };
        if (asyncCompletions) {
            cb->flushDone = [this]() { mark("flushDone"); };
            cb->startDone = [this]() { mark("startDone"); };
        }
        return cb;
    }

    // The predicate runs with mLock held and the mutex is not recursive, so it must read the lists
    // directly and not call bytesOf. It is tested before the first wait, so an earlier change is
    // not missed.
    template <typename Predicate>
    bool waitFor(Predicate predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return predicate(); });
    }
    // Looks at the last output alone. Inputs may still be on their way back, so tests that count
    // them wait again.
    bool waitForEos() {
        return waitFor(
                [this] { return !outputs.empty() && (outputs.back()->flags & BUFFER_STATE_EOS); });
    }
    std::vector<uint8_t> bytesOf(const std::shared_ptr<Buffer>& output) {
        std::lock_guard<std::mutex> guard(mLock);
        return mMemoryOfBytes(output);
    }
    // The same, with mLock held by the caller.
    std::vector<uint8_t> mMemoryOfBytes(const std::shared_ptr<Buffer>& output) {
        const uint32_t used = output->planes.at(0).length;
        // This length marks an output with no data yet; it is not a size to read.
        if (used == 0xFFFFFFFFu) return {};
        return mMemoryOf.at(output.get())->read(used);
    }
    // Leaves the stored notifications uncalled; an engine that waits for one needs allowOutputs.
    void setRefuseOutputs(bool refuse) {
        std::lock_guard<std::mutex> guard(mLock);
        refuseOutputs = refuse;
    }
    // Makes output buffers available again and calls the notifications handed out meanwhile.
    void allowOutputs() {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard<std::mutex> guard(mLock);
            refuseOutputs = false;
            // Taken under the lock but called after its release: a notification may make the
            // engine ask for a buffer, which locks mLock again. refuseOutputs is cleared first so
            // that such a request succeeds.
            pending.swap(notifies);
        }
        for (auto& notify : pending) {
            if (notify) notify();
        }
    }

    std::mutex mLock;
    std::vector<std::shared_ptr<Buffer>> inputs, outputs;
    std::vector<std::shared_ptr<EventInfo>> events;
    // One sequence across all kinds of callback, for checks of relative order, with entries such
    // as "in:1000" or "event:Flush in wrong state".
    std::vector<std::string> order;
    std::vector<std::function<void()>> notifies;
    bool refuseOutputs = false;
    bool unusableOutputs = false;  // output buffers whose memory cannot be imported
    int requests = 0;
    size_t outputCapacity = 1 << 20;

private:
    void add(std::vector<std::shared_ptr<Buffer>>& list, std::shared_ptr<Buffer> buffer,
             const char* what) {
        std::lock_guard<std::mutex> guard(mLock);
        list.push_back(buffer);
        order.push_back(std::string(what) + ":" + std::to_string(buffer->timestamp));
        mChanged.notify_all();
    }
    void mark(const char* what) {
        std::lock_guard<std::mutex> guard(mLock);
        order.push_back(what);
        mChanged.notify_all();
    }
    std::condition_variable mChanged;
    std::vector<std::unique_ptr<MemfdBuffer>> mOutputMemory;
    std::map<Buffer*, MemfdBuffer*> mMemoryOf;
};

// The sub-type of a fatal event (0 when it carries none).
inline uint32_t subTypeOf(const EventInfo& event) {
    uint32_t subType = 0;
    // Copied rather than cast, because the bytes need not be aligned for a uint32_t.
    if (event.data.size() == 4) std::memcpy(&subType, event.data.data(), 4);
    return subType;
}

}  // namespace vcodec::proprietary::test
