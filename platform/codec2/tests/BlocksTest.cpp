// Linear and graphic blocks: data written through one mapping is seen through another of the same
// descriptor, views stay inside their blocks, and views that cannot be made say why.
#include <C2AllocatorGralloc.h>
#include <C2BlockInternal.h>
#include <C2PlatformSupport.h>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr C2MemoryUsage kCpuUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE);

// Failures are recorded with EXPECT because ASSERT macros only work in functions returning void. A
// caller that depends on the block therefore has to check it for null itself.
std::shared_ptr<C2LinearBlock> FetchLinear(uint32_t capacity, C2MemoryUsage usage = kCpuUsage) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool));
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(C2_OK, pool->fetchLinearBlock(capacity, usage, &block));
    return block;
}

std::shared_ptr<C2GraphicBlock> FetchGraphic(uint32_t width, uint32_t height, uint32_t format,
                                             C2MemoryUsage usage = kCpuUsage) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK, pool->fetchGraphicBlock(width, height, format, usage, &block));
    return block;
}

// An independent mapping of a handle's descriptor, as a driver would make it.
struct ForeignMapping {
    // MAP_SHARED is what makes the tests work: a private mapping would keep its writes to itself.
    // A failed mmap returns MAP_FAILED, not null, so it is turned into a null base that the tests
    // can assert on.
    ForeignMapping(int fd, size_t length) : length(length) {
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~ForeignMapping() {
        // munmap needs the same length that was mapped, which is why the length is kept. Nothing
        // is unmapped if the mapping failed.
        if (base) munmap(base, length);
    }
    uint8_t* base;
    size_t length;
};

TEST(LinearBlockTest, RoundTripsThroughViewsAndDescriptor) {
    std::shared_ptr<C2LinearBlock> block = FetchLinear(4096);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, block->offset());
    EXPECT_EQ(4096u, block->size());

    // The handle: one descriptor, then the low and high halves of the length.
    const C2Handle* handle = block->handle();
    ASSERT_NE(nullptr, handle);
    ASSERT_EQ(1, handle->numFds);
    ASSERT_GE(handle->numInts, 2);
    EXPECT_GE(handle->data[0], 0);
    // The length is split over two ints: 4096 fits in the low half, so the high half is 0.
    EXPECT_EQ(4096, handle->data[1]);
    EXPECT_EQ(0, handle->data[2]);

    C2WriteView write = block->map().get();
    ASSERT_EQ(C2_OK, write.error());
    ASSERT_EQ(4096u, write.capacity());
    // The cast keeps the low 8 bits, so the pattern wraps: byte 16 holds 112, while byte 200 holds
    // 1400 mod 256 = 120.
    for (uint32_t i = 0; i < write.capacity(); ++i) write.data()[i] = uint8_t(i * 7);

    // The write view stays open while this share is mapped, so both views cover the same bytes at
    // once.
    C2ConstLinearBlock shared = block->share(16, 100, C2Fence());
    EXPECT_EQ(16u, shared.offset());
    EXPECT_EQ(100u, shared.size());
    C2ReadView read = shared.map().get();
    ASSERT_EQ(C2_OK, read.error());
    ASSERT_EQ(100u, read.capacity());
    // Index 0 of the read view is byte 16 of the block, so it reads 112. Index 99 is byte 115,
    // where 805 wraps to 37.
    EXPECT_EQ(uint8_t(16 * 7), read.data()[0]);
    EXPECT_EQ(uint8_t(115 * 7), read.data()[99]);

    // A driver maps the descriptor itself and writes; the views see it.
    ForeignMapping foreign(dup(handle->data[0]), 4096);
    ASSERT_NE(nullptr, foreign.base);
    EXPECT_EQ(uint8_t(200 * 7), foreign.base[200]);
    // One write through the foreign mapping shows up at index 0 of the shared view and index 16 of
    // the full view, because the share starts 16 bytes in.
    foreign.base[16] = 0xAB;
    EXPECT_EQ(0xAB, read.data()[0]);
    EXPECT_EQ(0xAB, write.data()[16]);
}

TEST(LinearBlockTest, SubBlocksAndSharesStayInsideTheirBlock) {
    std::shared_ptr<C2LinearBlock> block = FetchLinear(1000);
    ASSERT_NE(nullptr, block);
    struct Case {
        size_t offset, size;
        uint32_t wantOffset, wantSize;  // relative to the allocation
    };
    // A share of [100, 300) of the block, then sub-blocks of that.
    C2ConstLinearBlock base = block->share(100, 200, C2Fence());
    // The offsets passed in are relative to the share, the wanted ones to the allocation. For
    // {150, 500}, the start is 100 + 150 = 250 and the size is cut to 300 - 250 = 50. The SIZE_MAX
    // rows catch range checks that add offset and size, since that sum would wrap around.
    const Case cases[] = {
            {0, 200, 100, 200},   // all of it
            {50, 20, 150, 20},    // inside
            {150, 500, 250, 50},  // runs past the end: cut at the end
            {250, 10, 300, 0},    // starts past the end: empty, at the end
            {0, SIZE_MAX, 100, 200}, {SIZE_MAX, SIZE_MAX, 300, 0},
    };
    for (const Case& c : cases) {
        C2ConstLinearBlock sub = base.subBlock(c.offset, c.size);
        EXPECT_EQ(c.wantOffset, sub.offset()) << c.offset << "+" << c.size;
        EXPECT_EQ(c.wantSize, sub.size()) << c.offset << "+" << c.size;
    }
    // A share that asks for more than the block has.
    C2ConstLinearBlock tail = block->share(900, 5000, C2Fence());
    // The block has 1000 bytes, so a share from 900 keeps 1000 - 900 = 100 of the 5000 asked for,
    // and the mapped view must agree with the share.
    EXPECT_EQ(900u, tail.offset());
    EXPECT_EQ(100u, tail.size());
    EXPECT_EQ(100u, tail.map().get().capacity());
}

TEST(LinearBlockTest, ViewsThatCannotBeMadeReportTheirError) {
    // Protected memory is never mapped by the CPU.
    std::shared_ptr<C2LinearBlock> secure = FetchLinear(
            4096, C2MemoryUsage(C2MemoryUsage::READ_PROTECTED | C2MemoryUsage::WRITE_PROTECTED));
    ASSERT_NE(nullptr, secure);
    EXPECT_GE(secure->handle()->data[0], 0);  // still has a descriptor for the driver
    // Mapping does not fail by returning nothing: the acquirable carries the error, and so does
    // the view taken from it. That view has null data and zero capacity, so a loop bounded by
    // capacity() touches no memory.
    C2Acquirable<C2WriteView> write = secure->map();
    EXPECT_EQ(C2_REFUSED, write.error());
    EXPECT_EQ(C2_REFUSED, write.get().error());
    EXPECT_EQ(nullptr, write.get().data());
    EXPECT_EQ(0u, write.get().capacity());
    // The read path through a share is checked on its own, since it maps separately from the
    // writable block.
    C2ReadView read = secure->share(0, 4096, C2Fence()).map().get();
    EXPECT_EQ(C2_REFUSED, read.error());
    EXPECT_EQ(nullptr, read.data());
    EXPECT_EQ(0u, read.capacity());

    // An empty block is no block.
    std::shared_ptr<C2BlockPool> pool = android::CreateBasicLinearBlockPool();
    std::shared_ptr<C2LinearBlock> empty;
    // A zero capacity is rejected by the pool itself, and the output pointer stays null.
    EXPECT_EQ(C2_BAD_VALUE, pool->fetchLinearBlock(0, kCpuUsage, &empty));
    EXPECT_EQ(nullptr, empty);
}

TEST(GraphicBlockTest, RoundTripsThroughViewsAndDescriptor) {
    std::shared_ptr<C2GraphicBlock> block = FetchGraphic(64, 48, 0x1000 /* NV12 */);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(C2Rect(64, 48), block->crop());

    C2GraphicView view = block->map().get();
    ASSERT_EQ(C2_OK, view.error());
    const C2PlanarLayout layout = view.layout();
    ASSERT_EQ(C2PlanarLayout::TYPE_YUV, layout.type);
    // Rows are stepped by rowInc and not by the width, because an allocator may pad each row.
    const int32_t yRow = layout.planes[C2PlanarLayout::PLANE_Y].rowInc;
    const int32_t cRow = layout.planes[C2PlanarLayout::PLANE_U].rowInc;
    for (uint32_t y = 0; y < 48; ++y) {
        // Each luma byte encodes its own position. The largest value is 63 + 47 = 110, so nothing
        // wraps and a wrong row or column offset shows up.
        for (uint32_t x = 0; x < 64; ++x) view.data()[0][y * yRow + x] = uint8_t(x + y);
    }
    // NV12 interleaves U and V, hence two bytes per chroma column. Each sample covers 2x2 pixels,
    // so sample (5, 3) belongs to luma pixel (10, 6), the corner of the crop taken below.
    view.data()[C2PlanarLayout::PLANE_U][3 * cRow + 2 * 5] = 0x55;  // chroma sample (5, 3)
    view.data()[C2PlanarLayout::PLANE_V][3 * cRow + 2 * 5] = 0x66;

    // A shared crop maps with its pointers at the crop's corner.
    C2ConstGraphicBlock shared = block->share(C2Rect(32, 16).at(10, 6), C2Fence());
    EXPECT_EQ(C2Rect(32, 16).at(10, 6), shared.crop());
    const C2GraphicView cropped = shared.map().get();
    ASSERT_EQ(C2_OK, cropped.error());
    EXPECT_EQ(32u, cropped.width());
    // The view starts at picture pixel (10, 6), which holds 16. One row down and two columns right
    // is pixel (12, 7), which holds 19. The row step is still that of the full picture, not of the
    // 32-pixel crop.
    EXPECT_EQ(uint8_t(10 + 6), cropped.data()[0][0]);
    EXPECT_EQ(uint8_t(12 + 7), cropped.data()[0][yRow + 2]);
    EXPECT_EQ(0x55, cropped.data()[C2PlanarLayout::PLANE_U][0]);  // (10/2, 6/2)
    EXPECT_EQ(0x66, cropped.data()[C2PlanarLayout::PLANE_V][0]);

    // A driver's own mapping of the descriptor sees the luma rows at the handle's stride.
    uint32_t width, height, format, stride, generation, slot;
    uint64_t usage, producer;
    android::_UnwrapNativeCodec2GrallocMetadata(block->handle(), &width, &height, &format, &usage,
                                                &stride, &generation, &producer, &slot);
    EXPECT_EQ(64u, width);
    EXPECT_EQ(48u, height);
    EXPECT_EQ(0x1000u, format);
    EXPECT_EQ(kCpuUsage.expected, usage);
    // This has to be an ASSERT: the mapping length and each foreign index below are computed from
    // the stride.
    ASSERT_EQ(uint32_t(yRow), stride);
    // The length covers the 48 luma rows only, so the chroma plane must not be reached through
    // this mapping.
    ForeignMapping foreign(dup(block->handle()->data[0]), stride * 48);
    ASSERT_NE(nullptr, foreign.base);
    EXPECT_EQ(uint8_t(7 + 9), foreign.base[9 * stride + 7]);
    // Row 6, column 10 is the corner of the crop, so the driver's write must appear as the first
    // luma byte of the cropped view.
    foreign.base[6 * stride + 10] = 0xEE;
    EXPECT_EQ(0xEE, cropped.data()[0][0]);
}

TEST(GraphicBlockTest, CropsAreClampedToThePicture) {
    std::shared_ptr<C2GraphicBlock> block = FetchGraphic(100, 50, 0x32315659 /* YV12 */);
    ASSERT_NE(nullptr, block);
    // The request reaches (160, 130) in a 100x50 picture. The corner stays and the size is cut to
    // 100 - 60 = 40 by 50 - 30 = 20.
    EXPECT_EQ(C2Rect(40, 20).at(60, 30),
              block->share(C2Rect(100, 100).at(60, 30), C2Fence()).crop());
    // A crop that starts at x = 200, past the width of 100, comes out empty instead of being moved
    // back into the picture.
    EXPECT_TRUE(block->share(C2Rect(10, 10).at(200, 0), C2Fence()).crop().isEmpty());
    C2ConstGraphicBlock shared = block->share(C2Rect(50, 50), C2Fence());
    // The bound here is the share, not the picture. From x = 40 the picture would leave room for
    // all 30 columns, but the 50-pixel share leaves 10.
    EXPECT_EQ(C2Rect(10, 10).at(40, 40), shared.subBlock(C2Rect(30, 30).at(40, 40)).crop());
}

TEST(GraphicBlockTest, ProtectedPicturesAreNotMapped) {
    std::shared_ptr<C2GraphicBlock> block =
            FetchGraphic(64, 64, 0x1000, C2MemoryUsage(C2MemoryUsage::READ_PROTECTED));
    ASSERT_NE(nullptr, block);
    C2Acquirable<C2GraphicView> view = block->map();
    EXPECT_EQ(C2_REFUSED, view.error());
    EXPECT_EQ(C2_REFUSED, view.get().error());
    // Even a refused view has a plane array that can be indexed; its first entry is null. IsYUV420
    // must likewise accept such a view and answer false.
    EXPECT_EQ(nullptr, view.get().data()[0]);
    EXPECT_FALSE(android::IsYUV420(view.get()));
}

TEST(GrallocMetadataTest, UnwrapsOnlyHandlesOfLivePictures) {
    std::shared_ptr<C2GraphicBlock> picture = FetchGraphic(32, 16, 0x1);
    ASSERT_NE(nullptr, picture);
    // A copy of the handle with a duplicate descriptor still names the picture.
    native_handle_t* copy = native_handle_clone(picture->handle());
    uint32_t width = 0;
    // Outputs the caller does not want may be null; only the width is asked for here.
    android::_UnwrapNativeCodec2GrallocMetadata(copy, &width, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
    EXPECT_EQ(32u, width);

    // The same numbers with another descriptor, or after the picture is gone, name nothing.
    native_handle_t* forged = native_handle_create(1, picture->handle()->numInts);
    // This copies the one descriptor and all the ints that follow it. The descriptor is then
    // replaced, so the forged handle differs from the real one in that slot alone.
    memcpy(forged->data, picture->handle()->data, sizeof(int) * (1 + forged->numInts));
    std::shared_ptr<C2LinearBlock> linear = FetchLinear(64);
    forged->data[0] = linear->handle()->data[0];
    // All outputs start at 1, so one that the call left untouched would make the sum nonzero. The
    // check thus demands that zeros are written, not merely that nothing is reported.
    auto unwrapsToZeros = [](const C2Handle* handle) {
        uint32_t width = 1, height = 1, format = 1, stride = 1, generation = 1, slot = 1;
        uint64_t usage = 1, producer = 1;
        android::_UnwrapNativeCodec2GrallocMetadata(handle, &width, &height, &format, &usage,
                                                    &stride, &generation, &producer, &slot);
        return width + height + format + stride + generation + slot + usage + producer == 0;
    };
    EXPECT_TRUE(unwrapsToZeros(forged));
    EXPECT_TRUE(unwrapsToZeros(linear->handle()));
    EXPECT_TRUE(unwrapsToZeros(nullptr));
    picture.reset();
    // The copy's duplicate descriptor is still open at this point, so an open descriptor is not
    // enough: the picture itself must be alive.
    EXPECT_TRUE(unwrapsToZeros(copy));
    // The clone owns its duplicate descriptor, so it is closed before the handle is freed. The
    // forged handle borrows the linear block's descriptor and must only be deleted, or the block
    // would lose it.
    native_handle_close(copy);
    native_handle_delete(copy);
    native_handle_delete(forged);
}

TEST(FenceTest, WaitsForItsDescriptor) {
    // A default fence stands for nothing to wait for: it is ready and its wait succeeds at once,
    // yet it is not valid.
    EXPECT_EQ(C2_OK, C2Fence().wait(0));
    EXPECT_TRUE(C2Fence().ready());
    EXPECT_FALSE(C2Fence().valid());

    int fds[2];
    // The read end of a pipe is a descriptor whose readiness the test controls: it has nothing to
    // read until a byte is written.
    ASSERT_EQ(0, pipe(fds));
    C2Fence fence = _C2FenceFactory::CreateSyncFence(fds[0]);
    EXPECT_TRUE(fence.valid());
    EXPECT_FALSE(fence.ready());
    // The timeout is in nanoseconds, so this waits for one millisecond.
    EXPECT_EQ(C2_TIMED_OUT, fence.wait(1000000));
    // This byte signals the fence. The fence stays ready after the wait that follows, so waiting
    // does not use the signal up.
    ASSERT_EQ(1, write(fds[1], "x", 1));
    EXPECT_EQ(C2_OK, fence.wait(-1));
    EXPECT_TRUE(fence.ready());
    close(fds[1]);
}

}  // namespace
