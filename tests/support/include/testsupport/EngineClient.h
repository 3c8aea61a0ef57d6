// A codec engine's client in tests, as the encoder component fills its Callback: it records what
// the engine hands back, in order, and serves output buffers (memfd, one dma-buf plane each) from
// a budget, or unusable ones on request.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/EventInfo.h>

namespace kyn::test {

class EngineClient {
public:
    EngineClient() = default;
    ~EngineClient() {
        for (int fd : mFds) ::close(fd);
    }
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    // Slots 2, 3, 4 and 8; with |asyncCompletions| also the start and flush completions, which
    // are recorded in |order| as "startDone" and "flushDone".
    std::shared_ptr<vcodec::Callback> callback(bool asyncCompletions = false) {
        auto cb = std::make_shared<vcodec::Callback>();
        cb->inputBufferReturned = [this](std::shared_ptr<vcodec::Buffer> b) {
            add(inputs, b, "in");
        };
        cb->outputBufferReady = [this](std::shared_ptr<vcodec::Buffer> b) {
            {
                std::lock_guard<std::mutex> guard(mLock);
                bytes.push_back(readPlane(*b));
            }
            add(outputs, b, "out");
        };
        cb->notifyEvent = [this](std::shared_ptr<vcodec::EventInfo> e) {
            std::lock_guard<std::mutex> guard(mLock);
            events.push_back(e);
            order.push_back("event:" + e->message);
            mChanged.notify_all();
        };
        cb->getAvailableOutputBuffer = [this](std::function<void()> notify, uint32_t size,
                                              int& error) {
            std::lock_guard<std::mutex> guard(mLock);
            error = 0;
            ++outputRequests;
            requestedSizes.push_back(size);
            mChanged.notify_all();
            if (outputBudget <= 0) {
                if (notify) {
                    notifies.push_back(notify);
                    pendingNotify = notify;
                }
                return std::shared_ptr<vcodec::Buffer>();
            }
            --outputBudget;
            ++handed;
            if (unusableOutputs) {
                auto unusable = std::make_shared<vcodec::Buffer>();
                vcodec::Plane plane;
                plane.memory = std::make_shared<vcodec::Dma>(-1, 4096);
                plane.length = 123;
                unusable->planes.push_back(plane);
                return unusable;
            }
            auto buffer = makeBufferLocked(outputSize, 0);
            if (nameOutputs) buffer->clientId = static_cast<uint64_t>(handed);
            return buffer;
        };
        if (asyncCompletions) {
            cb->flushDone = [this]() { mark("flushDone"); };
            cb->startDone = [this]() { mark("startDone"); };
        }
        return cb;
    }

    // A picture buffer of |size| bytes filled with |fill|, its plane's bytes used set to |size|.
    std::shared_ptr<vcodec::Buffer> picture(size_t size, uint8_t fill, uint64_t timestampUs) {
        std::lock_guard<std::mutex> guard(mLock);
        auto buffer = makeBufferLocked(size, fill);
        buffer->planes[0].length = static_cast<uint32_t>(size);
        buffer->timestamp = timestampUs;
        return buffer;
    }

    // Waits until |predicate| holds; it is checked on every callback and every few milliseconds,
    // so it may also look at a driver's records.
    template <typename Predicate>
    bool waitFor(Predicate predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(mLock);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            mChanged.wait_for(lock, std::chrono::milliseconds(2));
        }
        return true;
    }
    template <typename Predicate>
    bool waitFor(Predicate predicate, int milliseconds) {
        return waitFor(predicate, std::chrono::milliseconds(milliseconds));
    }
    bool waitForEos() {
        return waitFor([this] {
            return !outputs.empty() && (outputs.back()->flags & vcodec::BUFFER_STATE_EOS);
        });
    }

    // No more output buffers from now on (the engine's notifications are kept), or |n| of them.
    void setBudget(int n) {
        std::lock_guard<std::mutex> guard(mLock);
        outputBudget = n;
    }
    // Gives |n| more output buffers and calls the notifications the engine left meanwhile.
    void release(int n) {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard<std::mutex> guard(mLock);
            outputBudget += n;
            pending.swap(notifies);
            pendingNotify = nullptr;
        }
        for (auto& notify : pending) notify();
    }
    void setRefuseOutputs(bool refuse) { setBudget(refuse ? 0 : kUnlimited); }
    // Output buffers without limit again, and the notifications left meanwhile called.
    void allowOutputs() {
        setBudget(0);
        release(kUnlimited);
    }

    // The bytes an output buffer holds now, as many as its plane says are used (none for "no
    // data", 0xFFFFFFFF); |bytes| holds what each output held when it came back.
    std::vector<uint8_t> bytesOf(const std::shared_ptr<vcodec::Buffer>& output) {
        std::lock_guard<std::mutex> guard(mLock);
        return bytesOfLocked(output);
    }
    // The same, with mLock held by the caller.
    std::vector<uint8_t> bytesOfLocked(const std::shared_ptr<vcodec::Buffer>& output) {
        return readPlane(*output);
    }

    // The sub-type of each event, 0xFFFFFFFF for an event without one.
    std::vector<uint32_t> eventSubTypes() {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<uint32_t> out;
        for (auto& e : events) out.push_back(subTypeOf(*e, 0xFFFFFFFFu));
        return out;
    }
    // The sub-type of a fatal event (|none| when it carries none).
    static uint32_t subTypeOf(const vcodec::EventInfo& event, uint32_t none = 0) {
        uint32_t subType = none;
        if (event.data.size() == 4) std::memcpy(&subType, event.data.data(), 4);
        return subType;
    }

    static constexpr int kUnlimited = 1 << 20;

    std::mutex mLock;  // guards everything below
    std::vector<std::shared_ptr<vcodec::Buffer>> inputs, outputs;
    std::vector<std::vector<uint8_t>> bytes;  // of each output, read when it came back
    std::vector<std::shared_ptr<vcodec::EventInfo>> events;
    std::vector<std::string> order;  // "in:<ts>", "out:<ts>", "event:<message>", completions
    int outputBudget = kUnlimited;
    int outputRequests = 0;
    std::vector<uint32_t> requestedSizes;  // the size argument of each output request
    int handed = 0;                        // output buffers given to the engine
    size_t outputSize = 256 * 1024;
    bool unusableOutputs = false;  // output buffers whose memory cannot be imported
    bool nameOutputs = false;      // each output buffer's clientId is its number (a decoder's)
    std::vector<std::function<void()>> notifies;  // left by the engine while refused
    std::function<void()> pendingNotify;          // the last of them

private:
    template <typename T>
    void add(std::vector<T>& list, T item, const char* what) {
        std::lock_guard<std::mutex> guard(mLock);
        order.push_back(std::string(what) + ":" + std::to_string(item->timestamp));
        list.push_back(std::move(item));
        mChanged.notify_all();
    }
    void mark(const char* what) {
        std::lock_guard<std::mutex> guard(mLock);
        order.push_back(what);
        mChanged.notify_all();
    }
    std::shared_ptr<vcodec::Buffer> makeBufferLocked(size_t size, uint8_t fill) {
        const int fd = memfd_create("engine-client", MFD_CLOEXEC);
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0 && fill) {
            void* p = mmap(nullptr, size, PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                std::memset(p, fill, size);
                munmap(p, size);
            }
        }
        if (fd >= 0) mFds.push_back(fd);
        auto buffer = std::make_shared<vcodec::Buffer>();
        vcodec::Plane plane;
        plane.memory = std::make_shared<vcodec::Dma>(fd, static_cast<int64_t>(size));
        buffer->planes.push_back(plane);
        return buffer;
    }
    static std::vector<uint8_t> readPlane(const vcodec::Buffer& buffer) {
        if (buffer.planes.empty() || !buffer.planes[0].memory) return {};
        const vcodec::Plane& plane = buffer.planes[0];
        if (plane.length == 0 || plane.length == 0xFFFFFFFFu) return {};
        if (plane.memory->mtype() != vcodec::MEMORY_KIND_DMA) return {};
        const int fd = static_cast<const vcodec::Dma*>(plane.memory.get())->fd;
        const size_t end = size_t(plane.offset) + plane.length;
        if (fd < 0) return {};
        void* p = mmap(nullptr, end, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return {};
        std::vector<uint8_t> out(static_cast<uint8_t*>(p) + plane.offset,
                                 static_cast<uint8_t*>(p) + end);
        munmap(p, end);
        return out;
    }

    std::condition_variable mChanged;
    std::vector<int> mFds;
};

}  // namespace kyn::test
