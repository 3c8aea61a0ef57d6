// Buffers: the blocks they carry, the protected constructor a subclass uses, and their infos.
#include <C2Buffer.h>
#include <C2ParamDef.h>
#include <C2PlatformSupport.h>

#include <gtest/gtest.h>

namespace {

// One parameter has a stream and a direction, the other is global. The test can thus store input,
// output and global infos side by side in one buffer. The stream kind takes its stream number
// before the value when constructed.
typedef C2StreamParam<C2Info, C2SimpleValueStruct<int32_t>, 0xA0F1> C2TestValueInfo;
typedef C2GlobalParam<C2Info, C2SimpleValueStruct<uint32_t>, 0xA0F2> C2TestGlobalInfo;

const C2MemoryUsage kUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE);

// The pool pointer is a temporary that is gone when the fetch statement ends, so the block has to
// stay usable without the caller holding its pool.
std::shared_ptr<C2LinearBlock> Linear(uint32_t capacity) {
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(C2_OK,
              android::CreateBasicLinearBlockPool()->fetchLinearBlock(capacity, kUsage, &block));
    return block;
}

// A buffer over a range of one linear block, made the way a component's own buffer class does.
class RangeBuffer : public C2Buffer {
public:
    // The base constructor takes a list of blocks and is protected, so only a subclass can call it
    // directly. The buffer holds a share of the range; the bytes are not copied.
    RangeBuffer(const std::shared_ptr<C2LinearBlock>& block, size_t offset, size_t size)
        : C2Buffer({block->share(offset, size, C2Fence())}) {}
};

TEST(BufferTest, CarriesItsBlocks) {
    std::shared_ptr<C2LinearBlock> block = Linear(256);
    RangeBuffer range(block, 10, 20);
    ASSERT_EQ(C2BufferData::LINEAR, range.data().type());
    ASSERT_EQ(1u, range.data().linearBlocks().size());
    EXPECT_EQ(10u, range.data().linearBlocks().front().offset());
    EXPECT_EQ(20u, range.data().linearBlocks().front().size());
    EXPECT_TRUE(range.data().graphicBlocks().empty());
    // The same handle pointer shows that the buffer refers to the original allocation, even though
    // its range starts at 10.
    EXPECT_EQ(block->handle(), range.data().linearBlocks().front().handle());

    std::shared_ptr<C2Buffer> linear =
            C2Buffer::CreateLinearBuffer(block->share(0, 256, C2Fence()));
    EXPECT_EQ(C2BufferData::LINEAR, linear->data().type());

    std::shared_ptr<C2GraphicBlock> picture;
    ASSERT_EQ(C2_OK, android::CreateBasicGraphicBlockPool()->fetchGraphicBlock(32, 32, 0x1000,
                                                                               kUsage, &picture));
    std::shared_ptr<C2Buffer> graphic =
            C2Buffer::CreateGraphicBuffer(picture->share(C2Rect(16, 16), C2Fence()));
    ASSERT_EQ(C2BufferData::GRAPHIC, graphic->data().type());
    // The buffer reports the 16x16 crop it was given, not the 32x32 size of the picture behind it.
    EXPECT_EQ(C2Rect(16, 16), graphic->data().graphicBlocks().front().crop());
    EXPECT_TRUE(graphic->data().linearBlocks().empty());

    // The blocks stay alive with the buffer.
    const C2Handle* handle = picture->handle();
    // This drops the test's own reference. The handle is then compared and the block mapped, which
    // only works if the share inside the buffer keeps the allocation alive.
    picture.reset();
    EXPECT_EQ(handle, graphic->data().graphicBlocks().front().handle());
    EXPECT_EQ(C2_OK, graphic->data().graphicBlocks().front().map().get().error());
}

TEST(BufferTest, KeepsOneInfoPerIndex) {
    std::shared_ptr<C2Buffer> buffer =
            C2Buffer::CreateLinearBuffer(Linear(16)->share(0, 16, C2Fence()));
    EXPECT_FALSE(buffer->hasInfo(C2TestValueInfo::input::PARAM_TYPE));
    EXPECT_EQ(nullptr, buffer->getInfo(C2TestValueInfo::input::PARAM_TYPE));
    // A null info is refused with an error, so callers get a status and not a crash.
    EXPECT_EQ(C2_BAD_VALUE, buffer->setInfo(nullptr));

    // The values differ so that a lookup returning the wrong direction is noticed, not just a
    // missing one.
    auto input = std::make_shared<C2TestValueInfo::input>(0u, 1);
    auto output = std::make_shared<C2TestValueInfo::output>(0u, 2);
    auto global = std::make_shared<C2TestGlobalInfo>(3u);
    ASSERT_EQ(C2_OK, buffer->setInfo(input));
    ASSERT_EQ(C2_OK, buffer->setInfo(output));
    ASSERT_EQ(C2_OK, buffer->setInfo(global));

    // Input and output of one parameter are different infos.
    auto found = std::static_pointer_cast<const C2TestValueInfo::input>(
            buffer->getInfo(C2TestValueInfo::input::PARAM_TYPE));
    // The static cast does no checking of its own; it relies on getInfo returning an info of the
    // type asked for.
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(1, found->value);
    auto foundOut = std::static_pointer_cast<const C2TestValueInfo::output>(
            buffer->getInfo(C2TestValueInfo::output::PARAM_TYPE));
    ASSERT_NE(nullptr, foundOut);
    EXPECT_EQ(2, foundOut->value);
    EXPECT_TRUE(buffer->hasInfo(C2TestGlobalInfo::PARAM_TYPE));

    // A second info of the same index replaces the first, in place.
    ASSERT_EQ(C2_OK, buffer->setInfo(std::make_shared<C2TestValueInfo::input>(0u, 10)));
    // Three entries, not four, show that the old input info was replaced. The new one sits at
    // position 0 and the output info is still at position 1, so the order of first insertion
    // holds.
    const std::vector<std::shared_ptr<const C2Info>> all = buffer->info();
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(10, std::static_pointer_cast<const C2TestValueInfo::input>(all[0])->value);
    EXPECT_EQ(uint32_t(C2TestValueInfo::output::PARAM_TYPE), uint32_t(all[1]->type()));

    // Infos of another stream are found by the type alone.
    std::shared_ptr<C2Buffer> other =
            C2Buffer::CreateLinearBuffer(Linear(16)->share(0, 16, C2Fence()));
    // PARAM_TYPE names no particular stream, yet the info stored for stream 1 must be found with
    // it.
    ASSERT_EQ(C2_OK, other->setInfo(std::make_shared<C2TestValueInfo::input>(1u, 5)));
    EXPECT_TRUE(other->hasInfo(C2TestValueInfo::input::PARAM_TYPE));

    std::shared_ptr<C2Info> removed = buffer->removeInfo(C2TestValueInfo::output::PARAM_TYPE);
    ASSERT_NE(nullptr, removed);
    // Removal hands back the very object that getInfo returned. A second removal finds nothing and
    // gives null, leaving two of the three infos.
    EXPECT_EQ(foundOut, removed);
    EXPECT_FALSE(buffer->hasInfo(C2TestValueInfo::output::PARAM_TYPE));
    EXPECT_EQ(nullptr, buffer->removeInfo(C2TestValueInfo::output::PARAM_TYPE));
    EXPECT_EQ(2u, buffer->info().size());
}

}  // namespace
