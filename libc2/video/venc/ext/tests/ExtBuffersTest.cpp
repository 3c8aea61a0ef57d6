// Codec buffers from Codec2 blocks: planes, descriptors, sizes and the metadata memory of input
// pictures and output blocks, the pixel-format probe and the buffer questions of the component.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include <C2BlockInternal.h>
#include <grmeta/grmeta.h>
#include <testsupport/LogCapture.h>
#include <vcodec/Buffer.h>
#include <vcodec/util/Memory.h>

#include "ExtFixture.h"

namespace android::test {
namespace {

// A failed fetch is recorded by EXPECT and the test goes on, so the result can be null. Callers
// that use the block directly have to allow for that.
std::shared_ptr<C2GraphicBlock> GraphicBlock(uint32_t w, uint32_t h, uint32_t format,
                                             uint64_t usage = 5) {
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(CreateBasicGraphicBlockPool()->fetchGraphicBlock(w, h, format, C2MemoryUsage(usage),
                                                               &block),
              C2_OK);
    return block;
}

// The crop covers the whole block and the fence is empty, so the picture can be read at once. Null
// comes back when no block could be fetched; HandleOf() and the tests that skip a null check rely
// on the fetch having worked.
std::shared_ptr<C2Buffer> Picture(uint32_t w, uint32_t h, uint32_t format, uint64_t usage = 5) {
    auto block = GraphicBlock(w, h, format, usage);
    if (!block) return nullptr;
    return C2Buffer::CreateGraphicBuffer(block->share(C2Rect(w, h), C2Fence()));
}

// Needs a buffer with at least one graphic block, since front() of an empty list is undefined. The
// handle belongs to the block, so keep the buffer alive while the handle is in use.
const native_handle_t* HandleOf(const std::shared_ptr<C2Buffer>& buffer) {
    return buffer->data().graphicBlocks().front().handle();
}

// The type of |initial| picks T, and the query writes through a plain pointer to it. T therefore
// has to match what the attribute delivers: uint32_t for the allocation size and the stride,
// int32_t for the descriptor. A failed query is recorded but does not stop the test.
template <typename T>
T Query(const native_handle_t* handle, int attribute, T initial) {
    T value = initial;
    EXPECT_EQ(grmeta_query(handle, attribute, &value), 0);
    return value;
}

// The cast is unchecked: the plane must hold memory, and that memory must be a Dma, or the
// behaviour is undefined. Check the number of planes with ASSERT before calling it.
const vcodec::Dma& DmaOf(const vcodec::Plane& plane) {
    return static_cast<const vcodec::Dma&>(*plane.memory);
}

// The result is 64 bits wide so that lengths past 4 GiB, such as the 4294975488 expected below,
// are compared whole.
int64_t LengthOf(const vcodec::Plane& plane) { return plane.memory->length(-1); }

// Tests call build() themselves instead of leaving it to SetUp(), because some choose the
// component's name or set a property first.
class ExtBuffersTest : public ::testing::Test, public ExtFixture {
protected:
    void SetUp() override { writePlatformFiles(); }
    // An ASSERT that fails midway leaves its test before the property is set back, so it is
    // cleared here to keep buffer naming out of the tests that follow.
    void TearDown() override { property_set("vendor.kyn.c2.venc.debug.buffer", "0"); }
};

TEST_F(ExtBuffersTest, OutputBlockBecomesOnePlaneOfItsWholeDmaBuf) {
    build();
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(CreateBasicLinearBlockPool()->fetchLinearBlock(8192, C2MemoryUsage(5), &block),
              C2_OK);
    vcodec::Buffer out;
    mExt->convertC2LinearBlock2Buffer(block, out);
    EXPECT_EQ(out.capacity, 8192u);
    ASSERT_EQ(out.planes.size(), 1u);
    EXPECT_EQ(out.planes[0].offset, 0u);
    // The plane's length starts at 0 for an output block, while the size shows in the capacity and
    // in the memory's own length. An input picture is the reverse: capacity 0 and a plane length
    // equal to its allocation.
    EXPECT_EQ(out.planes[0].length, 0u);
    EXPECT_EQ(DmaOf(out.planes[0]).fd, block->handle()->data[0]);
    EXPECT_EQ(out.planes[0].memory->mtype(), 0);
    EXPECT_EQ(LengthOf(out.planes[0]), 8192);

    // The length in the handle is 64 bits wide: its high half counts.
    native_handle_t* handle = const_cast<native_handle_t*>(block->handle());
    // The handle is shared with the block, so the write below changes the block itself. With 1 in
    // the high half and 8192 in the low half the length reads 4294967296 + 8192 = 4294975488.
    const int high = handle->data[2];
    handle->data[2] = 1;
    vcodec::Buffer wide;
    mExt->convertC2LinearBlock2Buffer(block, wide);
    // Put back before the block is converted again below, where a capacity of 8192 is expected.
    handle->data[2] = high;
    ASSERT_EQ(wide.planes.size(), 1u);
    EXPECT_EQ(LengthOf(wide.planes[0]), (int64_t(1) << 32) + 8192);

    // A codec buffer made with the component's impl over the extension converts itself.
    std::shared_ptr<vcodec::BufferImpl> impl = vcodec::BufferFactory::createBufferImpl(mExt.get());
    {
        vcodec::Buffer viaImpl(block, impl);
        ASSERT_EQ(viaImpl.planes.size(), 1u);
        EXPECT_EQ(viaImpl.capacity, 8192u);
        vcodec::Buffer pictureViaImpl(Picture(64, 64, 0x1000), impl);
        EXPECT_EQ(pictureViaImpl.planes.size(), 1u);
    }
    // Set after the inner scope has closed, so both buffers made over this impl are already
    // destroyed by then.
    impl->released = true;

    // The same through a C2Buffer holding the block.
    auto linear = C2Buffer::CreateLinearBuffer(block->share(0, 100, C2Fence()));
    vcodec::Buffer fromBuffer;
    mExt->convertC2Buffer2Buffer(linear, fromBuffer);
    ASSERT_EQ(fromBuffer.planes.size(), 1u);
    EXPECT_EQ(DmaOf(fromBuffer.planes[0]).fd, block->handle()->data[0]);
}

TEST_F(ExtBuffersTest, InputPicturesOfEveryFormatBecomeOnePlaneFromTheirMetadata) {
    build();
    const uint32_t formats[] = {0x32315659 /*YV12*/,
                                0x32315669 /*I420*/,
                                0x1000 /*NV12*/,
                                0x7F000001 /*8-bit blocks*/,
                                0x7F000006 /*10-bit blocks*/,
                                0x80001000 /*compressed NV12*/};
    for (uint32_t format : formats) {
        SCOPED_TRACE(format);
        auto picture = Picture(176, 144, format);
        ASSERT_NE(picture, nullptr);
        const native_handle_t* handle = HandleOf(picture);
        vcodec::Buffer out;
        mExt->convertC2Buffer2Buffer(picture, out);
        EXPECT_EQ(out.capacity, 0u);  // a picture's planes carry its size
        ASSERT_EQ(out.planes.size(), 1u);
        const uint32_t size = Query<uint32_t>(handle, GRMETA_GET_ALLOC_SIZE, 0);
        // A lower bound, 176 * 144 * 3 / 2 = 38016 bytes, because allocations may be padded. The
        // exact figure is compared with what the metadata reports.
        EXPECT_GE(size, 176u * 144u * 3 / 2);
        EXPECT_EQ(DmaOf(out.planes[0]).fd, Query<int32_t>(handle, GRMETA_GET_ION_FD, -1));
        EXPECT_EQ(LengthOf(out.planes[0]), size);
        EXPECT_EQ(out.planes[0].offset, 0u);
        EXPECT_EQ(out.planes[0].length, size);
        EXPECT_EQ(out.metadata, nullptr);

        // The graphic block alone gives the same plane.
        vcodec::Buffer fromBlock;
        mExt->convertC2GraphicBlock2Buffer(GraphicBlock(64, 64, format), fromBlock);
        EXPECT_EQ(fromBlock.planes.size(), 1u);
    }

    // Failed queries leave a plane with no descriptor and no size.
    auto picture = Picture(64, 64, 0x1000);
    // The conversion still yields one plane when its queries fail, so the number of planes does
    // not tell success from failure; the descriptor of -1 and the zero length do.
    kyn::grmeta::FailQuery(HandleOf(picture), GRMETA_GET_ALLOC_SIZE);
    kyn::grmeta::FailQuery(HandleOf(picture), GRMETA_GET_ION_FD);
    vcodec::Buffer out;
    mExt->convertC2Buffer2Buffer(picture, out);
    ASSERT_EQ(out.planes.size(), 1u);
    EXPECT_EQ(DmaOf(out.planes[0]).fd, -1);
    EXPECT_EQ(LengthOf(out.planes[0]), 0);
    EXPECT_EQ(out.planes[0].length, 0u);
}

TEST_F(ExtBuffersTest, MetadataMemoryWhenAFeatureAskedForIt) {
    build();
    mExtIntf->mMetaBufferFlag = true;
    mExtIntf->mMetaBufferTotalSize = 96;
    struct Case {
        const char* name;
        std::shared_ptr<C2Buffer> buffer;
        size_t planes;
    } cases[] = {{"end of stream without a picture", nullptr, 0},
                 {"a picture", Picture(64, 64, 0x1000), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vcodec::Buffer out;
        // A stale value, so that the check for 0 in the case without a picture proves the
        // conversion resets the capacity and does not merely leave it alone.
        out.capacity = 77;
        mExt->convertC2Buffer2Buffer(c.buffer, out);
        EXPECT_EQ(out.planes.size(), c.planes);
        if (!c.buffer) {
            EXPECT_EQ(out.capacity, 0u);
        }
        ASSERT_NE(out.metadata, nullptr);
        ASSERT_EQ(out.metadata->getSize(), 128 + 96);
        // The memory is 128 + 96 = 224 bytes, but the reported metadata size stays at the fixed
        // 128; the bytes the features asked for come on top. All 224 must start as zero.
        EXPECT_EQ(out.metadataSize, 128u);
        const auto* bytes = static_cast<const uint8_t*>(out.metadata->get());
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 224), std::vector<uint8_t>(224, 0));
    }
    // A total the memory cannot be made for leaves the buffer without one.
    mExtIntf->mMetaBufferTotalSize = 0xFFFFFFF0u;
    kyn::test::LogCapture log;
    vcodec::Buffer out;
    mExt->convertC2Buffer2Buffer(nullptr, out);
    EXPECT_EQ(out.metadata, nullptr);
    EXPECT_TRUE(log.contains("Cannot create metabuffer", "C2KynVencExt"));
}

TEST_F(ExtBuffersTest, SecurePicturesAreDescribedFromTheirHandleAloneAndNeverNamed) {
    property_set("vendor.kyn.c2.venc.debug.buffer", "1");
    struct Case {
        const char* name;
        // Stands for two expectations at once: that the picture's format is queried and that a
        // name is requested for its buffer.
        bool named;
    } cases[] = {{kSecureName, false}, {kPlainName, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.name);
        auto picture = Picture(64, 64, 0x1000);
        // Forgets the queries made so far, so that those examined below come from this conversion.
        // The test's own descriptor query also lands in the list, but only the format attribute is
        // looked for.
        kyn::grmeta::ClearQueries();
        kyn::test::LogCapture log;
        vcodec::Buffer out;
        mExt->convertC2Buffer2Buffer(picture, out);
        ASSERT_EQ(out.planes.size(), 1u);
        EXPECT_EQ(DmaOf(out.planes[0]).fd,
                  Query<int32_t>(HandleOf(picture), GRMETA_GET_ION_FD, -1));
        bool askedFormat = false;
        for (const auto& query : kyn::grmeta::Queries())
            askedFormat |= query.attribute == GRMETA_GET_FORMAT;
        EXPECT_EQ(askedFormat, c.named);
        // The block's memory is no dma-buf on this machine, so naming shows as a refused request.
        EXPECT_EQ(log.contains("DMA_BUF_SET_NAME failed for c2venc-in"), c.named);

        std::shared_ptr<C2LinearBlock> block;
        ASSERT_EQ(CreateBasicLinearBlockPool()->fetchLinearBlock(4096, C2MemoryUsage(5), &block),
                  C2_OK);
        vcodec::Buffer output;
        mExt->convertC2LinearBlock2Buffer(block, output);
        // Expected for both components: the secure one keeps its input pictures unnamed, but its
        // output blocks are named like any other.
        EXPECT_TRUE(log.contains("DMA_BUF_SET_NAME failed for c2venc-out"));
    }
    property_set("vendor.kyn.c2.venc.debug.buffer", "0");
    build();
    kyn::test::LogCapture log;
    vcodec::Buffer out;
    mExt->convertC2Buffer2Buffer(Picture(64, 64, 0x1000), out);
    EXPECT_FALSE(log.contains("DMA_BUF_SET_NAME"));
}

// Hands out blocks of |format| whatever format is asked for, as a platform whose flexible YUV
// layout is |format| does.
class LayoutPool : public C2BlockPool {
public:
    // A |format| of 0 makes a pool whose every graphic fetch fails with C2_NO_MEMORY.
    explicit LayoutPool(uint32_t format) : mFormat(format) {}
    local_id_t getLocalId() const override { return BASIC_GRAPHIC; }
    C2Allocator::id_t getAllocatorId() const override { return 1; }
    c2_status_t fetchGraphicBlock(uint32_t w, uint32_t h, uint32_t, C2MemoryUsage usage,
                                  std::shared_ptr<C2GraphicBlock>* block) override {
        if (mFormat == 0) return C2_NO_MEMORY;
        return CreateBasicGraphicBlockPool()->fetchGraphicBlock(w, h, mFormat, usage, block);
    }

private:
    uint32_t mFormat;
};

TEST_F(ExtBuffersTest, PixelFormatProbe) {
    build();
    // Flexible YUV without a picture: the layout of a block of the basic pool decides.
    struct Layout {
        const char* name;
        uint32_t blockFormat;  // 0: the platform's own pool; ~0: the pool fails
        uint32_t expected;
    } layouts[] = {
            {"platform default (NV12)", 0, 0x1000},
            {"NV12", 0x1000, 0x1000},
            {"NV21", 0x11, 0x11},
            {"U before V is I420", 0x32315669, 0x32315669},
            {"V before U is YV12", 0x32315659, 0x32315659},
            {"not YUV 4:2:0", 0x1, 0x23},
            {"no block", ~0u, 0x23},
    };
    for (const Layout& c : layouts) {
        SCOPED_TRACE(c.name);
        ResetCodec2BlockPoolsForTesting();
        // The table and LayoutPool use 0 differently: in the table it keeps the platform's pool,
        // in LayoutPool it means failure. The table's ~0 is therefore turned into LayoutPool(0).
        if (c.blockFormat == ~0u) {
            SetCodec2BlockPoolForTesting(C2BlockPool::BASIC_GRAPHIC,
                                         std::make_shared<LayoutPool>(0));
        } else if (c.blockFormat != 0) {
            SetCodec2BlockPoolForTesting(C2BlockPool::BASIC_GRAPHIC,
                                         std::make_shared<LayoutPool>(c.blockFormat));
        }
        // With no picture to ask, the answer can only come from the pool's block. The requested
        // 0x23 comes back unchanged when that block is not 4:2:0 or cannot be had.
        EXPECT_EQ(mExt->getPixelFormatFromBuffer(nullptr, 0x23), c.expected);
    }
    ResetCodec2BlockPoolsForTesting();
    // Here getting the pool fails, unlike the "no block" case above, where the pool exists but its
    // fetch fails. Both must fall back to the requested format.
    SetCodec2BlockPoolStatusForTesting(C2BlockPool::BASIC_GRAPHIC, C2_NOT_FOUND);
    EXPECT_EQ(mExt->getPixelFormatFromBuffer(nullptr, 0x23), 0x23u);
    ResetCodec2BlockPoolsForTesting();

    // Implementation-defined: the picture's own format, with the compressed bit when it is.
    EXPECT_EQ(mExt->getPixelFormatFromBuffer(Picture(64, 64, 0x1000), 0x22), 0x1000u);
    EXPECT_EQ(mExt->getPixelFormatFromBuffer(Picture(64, 64, 0x80001000), 0x22), 0x80001000u);
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(CreateBasicLinearBlockPool()->fetchLinearBlock(64, C2MemoryUsage(5), &block), C2_OK);
    // A buffer that is present but holds no graphic block gives YV12, whereas no buffer at all
    // leaves 0x22 as it was, as checked below.
    EXPECT_EQ(mExt->getPixelFormatFromBuffer(
                      C2Buffer::CreateLinearBuffer(block->share(0, 64, C2Fence())), 0x22),
              0x32315659u);
    // Any other format stands, and the picture is not looked at.
    kyn::grmeta::ClearQueries();
    EXPECT_EQ(mExt->getPixelFormatFromBuffer(Picture(64, 64, 0x1000), 0x1), 0x1u);
    EXPECT_EQ(mExt->getPixelFormatFromBuffer(nullptr, 0x22), 0x22u);
    // Covers both calls above: neither a format that stands by itself nor a missing picture may
    // cause a metadata query.
    EXPECT_TRUE(kyn::grmeta::Queries().empty());
}

TEST_F(ExtBuffersTest, BufferSizeAndCacheQuestions) {
    build();
    auto picture = Picture(100, 50, 0x7F000001);
    const C2ConstGraphicBlock block = picture->data().graphicBlocks().front();
    uint32_t width = 1;
    uint32_t height = 2;
    ASSERT_EQ(mExt->getBufferSizeFromBuffer(block, width, height), C2_OK);
    // The width reported is the buffer's stride, which may exceed the picture's 100 pixels, while
    // the height is the picture's own 50.
    EXPECT_EQ(width, Query<uint32_t>(block.handle(), GRMETA_GET_STRIDE, 0));
    EXPECT_EQ(height, 50u);
    kyn::grmeta::FailQuery(block.handle(), GRMETA_GET_STRIDE);
    // Distinct starting values show that a failed stride query leaves both results untouched, the
    // height included.
    width = 1;
    height = 2;
    EXPECT_EQ(mExt->getBufferSizeFromBuffer(block, width, height), C2_CORRUPTED);
    EXPECT_EQ(width, 1u);
    EXPECT_EQ(height, 2u);

    EXPECT_TRUE(mExt->isBufferCacheSyncNeeded(block));
    // Usage bit 0x20000 is added to the default usage of 5, and the answer for this picture must
    // be that no cache sync is needed.
    auto camera = Picture(64, 64, 0x1000, 5 | 0x20000);
    EXPECT_FALSE(mExt->isBufferCacheSyncNeeded(camera->data().graphicBlocks().front()));
}

}  // namespace
}  // namespace android::test
