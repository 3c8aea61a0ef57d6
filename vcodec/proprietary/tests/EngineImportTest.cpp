// The encoder engine keeps the imports of the client's buffers between pictures: a buffer that
// comes back is read through its kept import, a descriptor that names another buffer is imported
// again, one buffer in flight twice gets an import per use, and a flush, a reset and a destroy
// release what is kept. Also: the configuration snapshot of the outputs is copied only when it
// changed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <vcodec/proprietary/VCodecProprietary.h>

#include "DriverLibraryFixture.h"
#include "StreamDecoder.h"

namespace vcodec::proprietary {
namespace {

using test::Client;
using test::DriverLibraryFixture;
using test::MemfdBuffer;
using test::openDescriptors;

constexpr uint32_t kWidth = 176, kHeight = 144;
constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;
constexpr size_t kLumaBytes = size_t(kWidth) * kHeight;

class EngineImportTest : public ::testing::Test {
protected:
    void start() {
        engine = proprietary_getVCodec("c2.kyn.avc.encoder.proprietary");
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->Initialize(nullptr, config, capabilities), 0);
        engine->SetCallback(client.callback());
        const std::pair<const char*, uint32_t> values[] = {
                {"raw.pixel-format", 3},      {"raw.size.width", kWidth},
                {"raw.size.height", kHeight}, {"raw.crop.width", kWidth},
                {"raw.crop.height", kHeight}, {"coded.frame-rate", 30},
                {"coded.bitrate", 400000},    {"coding.sync-frame-interval", 10}};
        for (const auto& value : values) config->setValue<uint32_t>(value.first, value.second);
        engine->Start();
    }
    void TearDown() override {
        if (engine) engine->Destroy();
    }
    // Writes picture |index| into |memory| at picture slot |slot| and queues it under |timestamp|.
    void enqueue(MemfdBuffer& memory, uint32_t index, uint64_t timestamp, uint32_t slot = 0) {
        const auto picture = test::makePicture(kWidth, kHeight, index);
        std::vector<uint8_t> bytes = memory.read(memory.size);
        std::copy(picture.begin(), picture.end(), bytes.begin() + slot * kPictureBytes);
        memory.write(bytes);
        mSources[timestamp] = std::vector<uint8_t>(picture.begin(), picture.begin() + kLumaBytes);
        auto buffer = std::make_shared<Buffer>();
        buffer->planes = memory.buffer->planes;
        buffer->planes[0].offset = static_cast<uint32_t>(slot * kPictureBytes);
        buffer->planes[0].length = static_cast<uint32_t>(kPictureBytes);
        buffer->timestamp = timestamp;
        engine->EnqueInputBuffer(buffer);
    }
    void endStream() {
        auto eos = std::make_shared<Buffer>();
        eos->flags = BUFFER_STATE_EOS;
        engine->EnqueInputBuffer(eos);
        ASSERT_TRUE(client.waitForEos()) << ::testing::PrintToString(client.order);
    }
    // The luma of every picture output, decoded, by timestamp.
    std::map<uint64_t, std::vector<uint8_t>> decodedPictures() {
        std::vector<std::vector<uint8_t>> units;
        std::vector<uint64_t> timestamps;
        std::vector<uint8_t> header;
        for (const auto& output : client.outputs) {
            auto bytes = client.bytesOf(output);
            if (output->flags & BUFFER_STATE_CODEC_CONFIG) {
                header = bytes;
            } else if (!bytes.empty()) {
                units.push_back(bytes);
                timestamps.push_back(output->timestamp);
            }
        }
        auto pictures = test::decodeStream(5, header, units);
        std::map<uint64_t, std::vector<uint8_t>> out;
        for (size_t i = 0; i < pictures.size() && i < timestamps.size(); ++i) {
            out[timestamps[i]] = pictures[i].y;
        }
        return out;
    }

    DriverLibraryFixture fixture;
    Client client;
    std::shared_ptr<VCodecImpl> engine;
    std::shared_ptr<Config> config;
    std::shared_ptr<Capabilities> capabilities;
    std::map<uint64_t, std::vector<uint8_t>> mSources;  // timestamp -> source luma
};

TEST_F(EngineImportTest, KeptImportsGoAtFlushResetAndDestroyAndEveryBufferComesBack) {
    struct Case {
        const char* what;
        std::function<void(VCodecImpl&)> release;
    };
    const Case cases[] = {
            {"flush", [](VCodecImpl& e) { e.Flush(); }},
            {"reset", [](VCodecImpl& e) { e.Reset(); }},
            {"destroy", [](VCodecImpl& e) { e.Destroy(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemfdBuffer picture(kPictureBytes);
        start();
        ASSERT_FALSE(HasFatalFailure());
        // After the start nothing is imported yet; each output buffer is a descriptor of the
        // client's own.
        const size_t started = openDescriptors();
        constexpr int kPictures = 4;
        for (int i = 0; i < kPictures; ++i) {
            enqueue(picture, i, 1000 * (i + 1));
            ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == size_t(i + 1); }));
        }
        ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == kPictures + 1; }));
        // The picture buffer came back every time and was read as it was then.
        auto pictures = decodedPictures();
        ASSERT_EQ(pictures.size(), size_t(kPictures));
        for (const auto& [timestamp, luma] : pictures) {
            EXPECT_GT(test::lumaPsnr(luma, mSources[timestamp]), 26.0) << timestamp;
        }
        EXPECT_GT(openDescriptors(), started + client.outputs.size()) << "nothing kept";

        c.release(*engine);
        {
            std::lock_guard<std::mutex> guard(client.mLock);
            EXPECT_EQ(openDescriptors(), started + client.outputs.size());
            EXPECT_EQ(client.inputs.size(), size_t(kPictures));
            EXPECT_EQ(client.outputs.size(), size_t(client.outputRequests));
        }
        engine->Destroy();
        engine.reset();
        std::lock_guard<std::mutex> guard(client.mLock);
        client.inputs.clear();
        client.outputs.clear();
        client.outputRequests = 0;
        mSources.clear();
    }
}

TEST_F(EngineImportTest, ADescriptorThatNamesAnotherBufferIsImportedAgain) {
    start();
    MemfdBuffer picture(kPictureBytes);
    enqueue(picture, 0, 1000);
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 1; }));
    // The client reuses the descriptor's number for another buffer.
    {
        MemfdBuffer other(kPictureBytes);
        ASSERT_EQ(dup2(other.fd, picture.fd), picture.fd);
    }
    enqueue(picture, 6, 2000);
    endStream();

    auto pictures = decodedPictures();
    ASSERT_EQ(pictures.size(), 2u);
    const double right = test::lumaPsnr(pictures[2000], mSources[2000]);
    EXPECT_GT(right, 26.0);
    EXPECT_GT(right, test::lumaPsnr(pictures[2000], mSources[1000]) + 6.0)
            << "the second picture was read from the first buffer";
}

TEST_F(EngineImportTest, OneBufferInFlightSeveralTimesComesBackEachTime) {
    // The library keeps two pictures, so the sub-frames of one buffer are in flight together.
    fixture.library().set("input_delay", 2);
    start();
    constexpr uint32_t kSlots = 4;
    MemfdBuffer batch(kSlots * kPictureBytes);
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        enqueue(batch, slot * 2, 1000 * (slot + 1), slot);
    endStream();
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == kSlots + 1; }))
            << ::testing::PrintToString(client.order);

    std::map<uint64_t, int> returned;
    for (const auto& input : client.inputs) ++returned[input->timestamp];
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        EXPECT_EQ(returned[1000 * (slot + 1)], 1) << slot;
    auto pictures = decodedPictures();
    ASSERT_EQ(pictures.size(), size_t(kSlots));
    for (const auto& [timestamp, luma] : pictures) {
        EXPECT_GT(test::lumaPsnr(luma, mSources[timestamp]), 26.0) << timestamp;
    }
}

TEST_F(EngineImportTest, TheOutputsShareASnapshotUntilTheConfigurationChanges) {
    start();
    MemfdBuffer picture(kPictureBytes);
    // Each picture's outputs come back before the next goes in: one dequeue pass each.
    for (int i = 0; i < 2; ++i) {
        enqueue(picture, i, 1000 * (i + 1));
        ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == size_t(i + 2); }));
    }
    config->setValue<uint32_t>("coded.bitrate", 300000);
    enqueue(picture, 2, 3000);
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 4; }));

    std::lock_guard<std::mutex> guard(client.mLock);
    const auto& outputs = client.outputs;  // header, then pictures 0, 1, 2
    EXPECT_EQ(outputs[1]->config, outputs[2]->config) << "copied again without a change";
    ASSERT_NE(outputs[3]->config, outputs[2]->config);
    EXPECT_EQ(*outputs[2]->config->getValue<uint32_t>("coded.bitrate"), 400000u);
    EXPECT_EQ(*outputs[3]->config->getValue<uint32_t>("coded.bitrate"), 300000u);
    EXPECT_EQ(outputs[3]->config->values().size(), config->values().size());
}

}  // namespace
}  // namespace vcodec::proprietary
