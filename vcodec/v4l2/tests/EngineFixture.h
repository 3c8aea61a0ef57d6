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
#include <testsupport/EngineClient.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/VCodecV4L2Enc.h>
#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/EventInfo.h>

namespace vcodec::v4l2::test {

// Records what the engine hands back and serves output buffers from a budget.
using Recorder = kyn::test::EngineClient;

// Drives one encoder engine against the simulated driver, which is process-wide state and is
// therefore reset before and after each test. A test calls makeEngine first, since Initialize is
// what fills the config and caps pointers, then writeStartupConfig, and only then starts the
// engine. What the engine hands back goes to the recorder through the callback, and requestCodes
// shows what reached the driver.
class EngineTest : public ::testing::Test {
protected:
    using Driver = kyn::vcodec_driver::Driver;

    void SetUp() override { Driver::get().reset(); }
    void TearDown() override {
        // Runs even when an ASSERT ended the test early, and engine is still null if the test
        // never made one. The engine is destroyed before the driver is reset, so it closes down
        // under whatever faults the test left set.
        if (engine) engine->Destroy();
        engine.reset();
        Driver::get().reset();
    }

    // Made and initialised as the component does: no completions, then its Callback.
    bool makeEngine(const char* name = "c2.kyn.avc.encoder.v4l2") {
        engine = std::dynamic_pointer_cast<VCodecV4L2>(v4l2_getVCodec(name));
        // The cast yields null when the factory gives nothing or an object of another type.
        if (!engine) return false;
        const int r = engine->Initialize(nullptr, config, caps);
        // Set even when Initialize failed; the result is reported only afterwards.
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
        // Written apart from the others because the set helper stores uint32_t, and this value is
        // negative.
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
        // Stored as one value of three uint32_t fields, so their order and size matter to whoever
        // reads the key.
        config->setValue("coding.gop", gop);
    }

    size_t pictureSize(uint32_t width = 64, uint32_t height = 64) const {
        // NV12 has a full-size luma plane and half as much chroma: 64x64 gives 4096 + 2048 = 6144
        // bytes.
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
