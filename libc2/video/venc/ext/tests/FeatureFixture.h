// Drives one feature the way the extension does, on an encoder interface over the test engine:
// the feature gets the interface's extension parameters, its onInit runs with locked workflow
// data, and its hooks get real Codec2 works and codec buffers.
#pragma once

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <C2Buffer.h>
#include <C2KynConfig.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <grmeta/grmeta_testing.h>
#include <memorystandin/MemoryStandIn.h>
#include <vcodec/Buffer.h>
#include <vcodec/util/Memory.h>

#include "C2KynVencExtIntfImpl.h"
#include "C2KynVencFeatureBase.h"
#include "C2KynVencFeatureMetadata.h"
#include "InterfaceFixture.h"

namespace android::test {

class FeatureFixture : public ::testing::Test, public InterfaceFixture {
protected:
    using Data = Mutexed<C2KynComponent::ComponentData>;

    void SetUp() override {
        kyn::memory::Reset();
        kyn::grmeta::Reset();
    }
    void TearDown() override {
        mIntf.reset();
        kyn::grmeta::Reset();
        kyn::memory::Reset();
    }

    // The interface of an encoder named |name| for |mediaType|, on the test engine.
    void makeInterface(const std::string& name = "c2.kyn.avc.encoder",
                       const std::string& mediaType = kAvc) {
        writeConfig(VideoEntry(name, mediaType, "v4l2"));
        mIntf = wrapOn(MakeCapabilities({{5, 0x23}}, Record()), name, mediaType);
        ASSERT_NE(mIntf, nullptr);
    }

    c2kynvenc::ExtIntfImpl& ext() {
        return static_cast<c2kynvenc::ExtIntfImpl&>(*mIntf->getImpl()->mPlatformIntf);
    }
    vcodec::Config& config() { return *ext().getConfig_l().lock(); }

    // A feature created and started as the extension does it.
    template <typename Feature>
    std::shared_ptr<Feature> start() {
        auto feature = std::make_shared<Feature>();
        feature->setIntf(mIntf->getImpl()->mPlatformIntf);
        EXPECT_EQ(C2_OK, feature->onInit(Data::Locked(mData)));
        return feature;
    }
    std::vector<std::string> workflow() { return Data::Locked(mData)->workflow(); }

    template <typename T>
    void set(T param) {
        size_t failures = 0;
        ASSERT_EQ(C2_OK, Configure(*mIntf, param, &failures));
        ASSERT_EQ(0u, failures);
    }
    void setSize(uint32_t width, uint32_t height) {
        set(C2StreamPictureSizeInfo::input(0u, width, height));
    }

    // A work at |timestamp| whose input is a graphic buffer (none when |graphic| is false) and
    // whose one worklet has no output yet.
    static std::unique_ptr<C2Work> Work(uint64_t timestamp, bool graphic = true) {
        auto work = std::make_unique<C2Work>();
        work->input.ordinal.timestamp = timestamp;
        work->input.ordinal.customOrdinal = timestamp;
        if (graphic) {
            std::shared_ptr<C2GraphicBlock> block;
            EXPECT_EQ(C2_OK, CreateBasicGraphicBlockPool()->fetchGraphicBlock(
                                     64, 64, 0x23, C2MemoryUsage(5), &block));
            work->input.buffers.push_back(
                    C2Buffer::CreateGraphicBuffer(block->share(C2Rect(64, 64), C2Fence())));
        }
        work->worklets.push_back(std::make_unique<C2Worklet>());
        return work;
    }
    static const C2Handle* InputHandle(const std::unique_ptr<C2Work>& work) {
        return work->input.buffers[0]->data().graphicBlocks()[0].handle();
    }
    // Gives the work's worklet an output of |bytes|.
    static void AddOutput(const std::unique_ptr<C2Work>& work, const std::vector<uint8_t>& bytes) {
        std::shared_ptr<C2LinearBlock> block;
        ASSERT_EQ(C2_OK, CreateBasicLinearBlockPool()->fetchLinearBlock(
                                 std::max<uint32_t>(bytes.size(), 1), C2MemoryUsage(5), &block));
        C2WriteView view = block->map().get();
        if (!bytes.empty()) memcpy(view.data(), bytes.data(), bytes.size());
        work->worklets.front()->output.buffers.push_back(
                C2Buffer::CreateLinearBuffer(block->share(0, bytes.size(), C2Fence())));
    }

    // The pieces an input or output description lists, bounded by what the info holds; empty
    // when none is attached.
    template <typename Info>
    static std::vector<C2KynBatchConfigStruct> Pieces(const std::shared_ptr<C2Buffer>& buffer,
                                                      bool* attached = nullptr) {
        std::shared_ptr<const Info> info;
        const bool found = getBufferInfo(buffer, info) == C2_OK;
        if (attached) *attached = found;
        std::vector<C2KynBatchConfigStruct> pieces;
        if (!found) return pieces;
        EXPECT_EQ(info->m.batchSize, info->flexCount());
        for (size_t i = 0; i < info->flexCount(); ++i) pieces.push_back(info->m.batchConfig[i]);
        return pieces;
    }
    static std::vector<C2KynBatchConfigStruct> InputPieces(const std::unique_ptr<C2Work>& work,
                                                           bool* attached = nullptr) {
        return Pieces<C2KynVencInputBufferMetadataInfo>(work->input.buffers[0], attached);
    }
    static std::vector<C2KynBatchConfigStruct> OutputPieces(const std::unique_ptr<C2Work>& work,
                                                            bool* attached = nullptr) {
        return Pieces<C2KynVencOutputBufferMetadataInfo>(work->worklets.front()->output.buffers[0],
                                                         attached);
    }
    // {timestamp, offset, length} of each piece, for comparisons.
    static std::vector<std::vector<uint64_t>> Flat(const std::vector<C2KynBatchConfigStruct>& p) {
        std::vector<std::vector<uint64_t>> out;
        for (auto& piece : p) out.push_back({piece.timestamp, piece.offset, piece.length});
        return out;
    }

    // An input codec buffer with the metadata memory the buffer converter makes for it.
    std::shared_ptr<vcodec::Buffer> codecBuffer() {
        auto buffer = std::make_shared<vcodec::Buffer>();
        if (ext().mMetaBufferFlag) {
            const int size = static_cast<int>(c2kynfeature::kMetadataDirectorySize +
                                              ext().mMetaBufferTotalSize);
            buffer->metadata = std::make_shared<vcodec::util::Memory>(size, true, false, -1);
            memset(buffer->metadata->get(), 0, size);
            buffer->metadataSize = c2kynfeature::kMetadataDirectorySize;
        }
        return buffer;
    }
    static const uint8_t* Metadata(const std::shared_ptr<vcodec::Buffer>& buffer) {
        return static_cast<const uint8_t*>(buffer->metadata->get());
    }
    static uint32_t Le32(const uint8_t* at) {
        uint32_t value;
        memcpy(&value, at, sizeof(value));
        return value;
    }

    template <typename T>
    T value(std::initializer_list<const char*> path) {
        return *config().getValue<T>(path);
    }
    template <typename T>
    T value(const char* key) {
        return *config().getValue<T>(key);
    }

    std::shared_ptr<Interface> mIntf;
    Data mData;
};

}  // namespace android::test
