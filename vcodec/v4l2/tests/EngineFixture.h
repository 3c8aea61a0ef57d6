// A V4L2 encoder engine on the stand-in node, driven as the encoder component drives it,
// with a recorder behind its Callback.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <kynvcodec/StandInDriver.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/VCodecV4L2Enc.h>
#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/EventInfo.h>

namespace vcodec::v4l2::test {

// Records what the engine hands back and serves output buffers from a budget.
class Recorder {
public:
    ~Recorder() {
        for (int fd : mFds) ::close(fd);
    }

    // Slots 2, 3, 4 and 8, as the encoder component fills them.
    std::shared_ptr<vcodec::Callback> callback() {
        auto cb = std::make_shared<vcodec::Callback>();
        cb->inputBufferReturned = [this](std::shared_ptr<vcodec::Buffer> b) { add(inputs, b); };
        cb->outputBufferReady = [this](std::shared_ptr<vcodec::Buffer> b) {
            {
                std::lock_guard<std::mutex> l(mLock);
                if (b->planes.size() && b->planes[0].length) {
                    auto* dma = static_cast<vcodec::Dma*>(b->planes[0].memory.get());
                    bytes.push_back(read(dma->fd, b->planes[0].offset, b->planes[0].length));
                } else {
                    bytes.emplace_back();
                }
            }
            add(outputs, b);
        };
        cb->getAvailableOutputBuffer = [this](std::function<void()> notify, uint32_t size, int&) {
            std::lock_guard<std::mutex> l(mLock);
            ++outputRequests;
            requestedSizes.push_back(size);
            if (outputBudget == 0) {
                if (notify) pendingNotify = notify;
                return std::shared_ptr<vcodec::Buffer>();
            }
            --outputBudget;
            ++handed;
            return makeBufferLocked(outputSize, 0);
        };
        cb->notifyEvent = [this](std::shared_ptr<vcodec::EventInfo> e) { add(events, e); };
        return cb;
    }

    // A picture buffer of |size| bytes filled with |fill|.
    std::shared_ptr<vcodec::Buffer> picture(size_t size, uint8_t fill, uint64_t timestampUs) {
        std::lock_guard<std::mutex> l(mLock);
        auto b = makeBufferLocked(size, fill);
        b->planes[0].length = static_cast<uint32_t>(size);
        b->timestamp = timestampUs;
        return b;
    }

    // Waits until |pred| holds; it is checked on every callback and every few milliseconds,
    // so it may also look at the driver's records.
    template <typename Pred>
    bool waitFor(Pred pred, int ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> l(mLock);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            mCond.wait_for(l, std::chrono::milliseconds(2));
        }
        return true;
    }
    void setBudget(int n) {
        std::lock_guard<std::mutex> l(mLock);
        outputBudget = n;
    }
    // Gives |n| more output buffers and calls the notification the engine left, if any.
    void release(int n) {
        std::function<void()> notify;
        {
            std::lock_guard<std::mutex> l(mLock);
            outputBudget += n;
            notify.swap(pendingNotify);
        }
        if (notify) notify();
    }
    std::vector<uint32_t> eventSubTypes() {
        std::lock_guard<std::mutex> l(mLock);
        std::vector<uint32_t> out;
        for (auto& e : events) {
            uint32_t sub = 0;
            if (e->data.size() == 4) memcpy(&sub, e->data.data(), 4);
            out.push_back(e->data.size() == 4 ? sub : 0xFFFFFFFF);
        }
        return out;
    }

    std::mutex mLock;
    std::vector<std::shared_ptr<vcodec::Buffer>> inputs, outputs;
    std::vector<std::vector<uint8_t>> bytes;  // of each output, read when it came back
    std::vector<std::shared_ptr<vcodec::EventInfo>> events;
    int outputBudget = 1 << 20;
    int outputRequests = 0;
    std::vector<uint32_t> requestedSizes;  // the size argument of each output request
    int handed = 0;                        // output buffers given to the engine
    size_t outputSize = 256 * 1024;
    std::function<void()> pendingNotify;

private:
    template <typename T>
    void add(std::vector<T>& list, T item) {
        {
            std::lock_guard<std::mutex> l(mLock);
            list.push_back(std::move(item));
        }
        mCond.notify_all();
    }
    std::shared_ptr<vcodec::Buffer> makeBufferLocked(size_t size, uint8_t fill) {
        const int fd = memfd_create("block", MFD_CLOEXEC);
        EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
        if (fill) {
            void* p = mmap(nullptr, size, PROT_WRITE, MAP_SHARED, fd, 0);
            memset(p, fill, size);
            munmap(p, size);
        }
        mFds.push_back(fd);
        auto b = std::make_shared<vcodec::Buffer>();
        vcodec::Plane plane;
        plane.memory = std::make_shared<vcodec::Dma>(fd, static_cast<int64_t>(size));
        b->planes.push_back(plane);
        return b;
    }
    static std::vector<uint8_t> read(int fd, uint32_t offset, uint32_t length) {
        std::vector<uint8_t> out(length);
        void* p = mmap(nullptr, offset + length, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return {};
        memcpy(out.data(), static_cast<uint8_t*>(p) + offset, length);
        munmap(p, offset + length);
        return out;
    }

    std::condition_variable mCond;
    std::vector<int> mFds;
};

class EngineTest : public ::testing::Test {
protected:
    using Driver = kyn::vcodec_driver::Driver;

    void SetUp() override { Driver::get().reset(); }
    void TearDown() override {
        if (engine) engine->Destroy();
        engine.reset();
        Driver::get().reset();
    }

    // Made and initialised as the component does: no completions, then its Callback.
    bool makeEngine(const char* name = "c2.kyn.avc.encoder.v4l2") {
        engine = std::dynamic_pointer_cast<VCodecV4L2>(v4l2_getVCodec(name));
        if (!engine) return false;
        const int r = engine->Initialize(nullptr, config, caps);
        engine->SetCallback(recorder.callback());
        return r == 0;
    }

    // The values the encoder component writes before it starts the engine.
    void writeStartupConfig(uint32_t width = 64, uint32_t height = 64) {
        auto set = [this](const char* key, uint32_t v) { config->setValue<uint32_t>(key, v); };
        set("raw.pixel-format", V4L2_PIX_FMT_NV12);
        set("raw.size.width", width);
        set("raw.size.height", height);
        set("raw.crop.width", width);
        set("raw.crop.height", height);
        set("coded.frame-rate", 30);
        set("coding.intra-refresh", 0);
        set("coding.sync-frame-interval", 30);
        set("coded.bitrate", 2000000);
        set("algo.bitrate-mode", 1);
        set("algo.quality", 0);
        set("kyn.venc.max.qp", 51);
        set("kyn.venc.min.qp", 10);
        set("kyn.venc.ip.qpdelta", 2);
        config->setValue<int32_t>("kyn.venc.frame.level.qp", -1);
        set("output.media-type", V4L2_PIX_FMT_H264);
        set("output.buffers.max-size", 128 * 1024);
        set("coded.vui.color.primaries", 1);
        set("coded.vui.color.transfer", 1);
        set("coded.vui.color.matrix", 1);
        set("coded.vui.color.range", 0);
        set("output.buffers.prepend-header", 1);
        set("coded.pl.profile", 4);
        set("coded.pl.level", 11);
        set("kyn.venc.level.tier", 0);
        set("coding.temporal-layering.layer-count", 0);
        set("kyn.venc.input.max.reference.count", 1);
        set("kyn.venc.dynamic.refp.frame.refp-type", 0);
        set("algo.rate", 30);
        struct {
            uint32_t sync, intra, bframes;
        } gop{30, 30, 0};
        config->setValue("coding.gop", gop);
    }

    size_t pictureSize(uint32_t width = 64, uint32_t height = 64) const {
        return width * height * 3 / 2;
    }

    std::vector<unsigned long> requestCodes() {
        std::vector<unsigned long> out;
        for (const auto& r : Driver::get().requests()) out.push_back(r.request);
        return out;
    }

    Recorder recorder;
    std::shared_ptr<VCodecV4L2> engine;
    std::shared_ptr<vcodec::Config> config;
    std::shared_ptr<vcodec::Capabilities> caps;
};

}  // namespace vcodec::v4l2::test
