/*
 * Tests the small objects passed between a component and its codec. Buffers run the owner's
 * converter when built and its free function when they die, both reached through a shared
 * BufferImpl. Events and callbacks are checked for copies that do not depend on the original.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/EventInfo.h>

namespace {

using vcodec::Buffer;
using vcodec::BufferFactory;
using vcodec::BufferImpl;

// The converter object a component binds its BufferImpl to.
struct Converter {
    // Atomic because the test drops buffers on several threads, and each death raises frees.
    std::atomic<int> inputs{0}, outputs{0}, frees{0};
    void convertC2Buffer2Buffer(std::shared_ptr<C2Buffer>, Buffer& buffer) {
        ++inputs;
        buffer.planes.push_back(vcodec::Plane{std::make_shared<vcodec::Dma>(5, 100), 0, 100});
    }
    void convertC2LinearBlock2Buffer(std::shared_ptr<C2LinearBlock>, Buffer& buffer) {
        ++outputs;
        // Only capacity is set here; the test then expects size to be 4096 too, so the Buffer
        // constructor must derive size after this call.
        buffer.capacity = 4096;
    }
    void convertC2GraphicBlock2Buffer(std::shared_ptr<C2GraphicBlock>, Buffer&) {}
    void freeBuffer(Buffer&) { ++frees; }
};

TEST(BufferTest, ConvertersRunOnConstructionAndFreeRunsOncePerDeath) {
    Converter owner;
    auto impl = BufferFactory::createBufferImpl(&owner);
    {
        // The pointer is null but its static type still selects the constructor, and with it the
        // converter: C2Buffer for input, C2LinearBlock for output.
        auto input = std::make_shared<Buffer>(std::shared_ptr<C2Buffer>(), impl);
        ASSERT_EQ(input->planes.size(), 1u);
        EXPECT_EQ(input->planes[0].memory->mtype(), 0);
        // A length of -1 means the whole of the 100 bytes given to Dma, while a request of 64
        // returns 64.
        EXPECT_EQ(input->planes[0].memory->length(-1), 100);
        EXPECT_EQ(input->planes[0].memory->length(64), 64);
        auto output = std::make_shared<Buffer>(std::shared_ptr<C2LinearBlock>(), impl);
        EXPECT_EQ(output->capacity, 4096u);
        EXPECT_EQ(output->size, 4096u);
    }
    EXPECT_EQ(owner.inputs, 1);
    EXPECT_EQ(owner.outputs, 1);
    EXPECT_EQ(owner.frees, 2);

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        auto buffer = std::make_shared<Buffer>(std::shared_ptr<C2Buffer>(), impl);
        // The buffer is moved into the thread, so reset() there drops the last reference and the
        // free runs on that thread. Four such deaths take frees from 2 to 6.
        threads.emplace_back([b = std::move(buffer)]() mutable { b.reset(); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(owner.frees, 6);

    // Once released is set, a dying buffer must no longer call into the owner, so the count stays
    // at 6.
    impl->released = true;
    { auto late = std::make_shared<Buffer>(std::shared_ptr<C2Buffer>(), impl); }
    EXPECT_EQ(owner.frees, 6);
}

TEST(BufferTest, AnEosInputWithoutPictureHasNoPlanesAndNoFree) {
    // With no BufferImpl there is no owner to convert or free anything, so construction and death
    // must both cope with null.
    auto eos = std::make_shared<Buffer>(std::shared_ptr<C2Buffer>(), nullptr);
    eos->state = vcodec::BUFFER_STATE_EOS;
    EXPECT_EQ(eos->flags, 2u);
    EXPECT_EQ(eos->capacity, 0u);
    EXPECT_TRUE(eos->planes.empty());
    EXPECT_TRUE(eos->cacheSync);
    EXPECT_FALSE(eos->registered);
    EXPECT_EQ(eos->config, nullptr);
}

TEST(EventInfoTest, FatalErrorCarriesItsSubTypeAndCopiesOwnTheirBytes) {
    auto event = vcodec::EventInfo::createFatalErrorInfo("EncodeError", vcodec::FATAL_ERROR_ENCODE);
    EXPECT_EQ(event->message, "EncodeError");
    EXPECT_EQ(event->type, 0u);
    // The sub type travels as four raw bytes in data. It is read with memcpy because a byte array
    // promises no alignment for uint32_t.
    ASSERT_EQ(event->dataSize(), 4u);
    uint32_t subType = 0;
    std::memcpy(&subType, event->data.data(), 4);
    EXPECT_EQ(subType, 2u);

    vcodec::EventInfo copy = *event;
    // The original goes away before the copy is read, which would expose a copy that merely
    // pointed at its bytes.
    event.reset();
    std::memcpy(&subType, copy.data.data(), 4);
    EXPECT_EQ(subType, 2u);
}

TEST(CallbackTest, ACopyKeepsTheSlotsItWasMadeWith) {
    auto original = vcodec::CallbackFactory::createCallback();
    int calls = 0;
    original->startDone = [&] { ++calls; };
    vcodec::Callback copy(*original);
    // Both changes to the original come after the copy: clearing startDone must not empty the
    // copy's slot, and the new flushDone must not appear in it. The final count of 1 shows that
    // the lambda adding 10 never ran.
    original->startDone = nullptr;
    original->flushDone = [&] { calls += 10; };
    ASSERT_TRUE(copy.startDone);
    copy.startDone();
    EXPECT_FALSE(copy.flushDone);
    EXPECT_EQ(calls, 1);
}

}  // namespace
