// A component built on nothing but this platform: made by its factory, started, fed works with
// pictures, answering each with a bitstream-like linear block through its listener.
#include <C2Component.h>
#include <C2PlatformSupport.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// Stub interface with just a name and an id. Queries and configuration report C2_OK and leave
// their output vectors untouched, so a caller sees success with no parameters, while tunnelling
// answers C2_OMITTED.
class NoParamsInterface : public C2ComponentInterface {
public:
    C2String getName() const override { return "c2.test.rows"; }
    c2_node_id_t getId() const override { return 7; }
    c2_status_t query_vb(const std::vector<C2Param*>&, const std::vector<C2Param::Index>&,
                         c2_blocking_t,
                         std::vector<std::unique_ptr<C2Param>>* const) const override {
        return C2_OK;
    }
    c2_status_t config_vb(const std::vector<C2Param*>&, c2_blocking_t,
                          std::vector<std::unique_ptr<C2SettingResult>>* const) override {
        return C2_OK;
    }
    c2_status_t createTunnel_sm(c2_node_id_t) override { return C2_OMITTED; }
    c2_status_t releaseTunnel_sm(c2_node_id_t) override { return C2_OMITTED; }
    c2_status_t querySupportedParams_nb(
            std::vector<std::shared_ptr<C2ParamDescriptor>>* const) const override {
        return C2_OK;
    }
    c2_status_t querySupportedValues_vb(std::vector<C2FieldSupportedValuesQuery>&,
                                        c2_blocking_t) const override {
        return C2_OK;
    }
};

// Copies the first luma row of each input picture into an output linear block.
class RowComponent : public C2Component, public std::enable_shared_from_this<RowComponent> {
public:
    // Changing the listener is refused while running, because queue_nb uses mListener without a
    // lock or a null check and relies on it staying fixed after start().
    c2_status_t setListener_vb(const std::shared_ptr<Listener>& listener, c2_blocking_t) override {
        if (mRunning) return C2_BAD_STATE;
        mListener = listener;
        return C2_OK;
    }
    // Works through the list on the caller's thread and reports it in one callback before
    // returning. A failure in one work is stored in that work's result, and the call itself still
    // returns C2_OK.
    c2_status_t queue_nb(std::list<std::unique_ptr<C2Work>>* const items) override {
        // Rejecting before anything is taken leaves the works with the caller.
        if (!mRunning) return C2_BAD_STATE;
        std::list<std::unique_ptr<C2Work>> done;
        while (!items->empty()) {
            // Ownership leaves the list before the emptied node is popped, so the work survives
            // the pop.
            std::unique_ptr<C2Work> work = std::move(items->front());
            items->pop_front();
            work->result = process(*work);
            // Set even when process() fails; result is what tells success from failure.
            work->workletsProcessed = 1;
            done.push_back(std::move(work));
        }
        // shared_from_this() needs the component to be owned by a shared_ptr already, which
        // createComponent arranges.
        mListener->onWorkDone_nb(shared_from_this(), std::move(done));
        return C2_OK;
    }
    c2_status_t announce_nb(const std::vector<C2WorkOutline>&) override { return C2_OMITTED; }
    c2_status_t flush_sm(flush_mode_t, std::list<std::unique_ptr<C2Work>>* const) override {
        return C2_OK;
    }
    // Works are finished inside queue_nb, so nothing is pending to drain; only the chain mode is
    // declined.
    c2_status_t drain_nb(drain_mode_t mode) override {
        return mode == DRAIN_CHAIN ? C2_OMITTED : C2_OK;
    }
    // Requires a listener and a stopped component. The linear pool is fetched here, and mRunning
    // becomes true only if that worked, so process() can use mPool without checking it.
    c2_status_t start() override {
        if (mRunning || !mListener) return C2_BAD_STATE;
        c2_status_t err =
                android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, shared_from_this(), &mPool);
        mRunning = err == C2_OK;
        return err;
    }
    // Clears just the running flag. Listener and pool are kept, so start() can follow without
    // setting the listener again; reset() and release() behave the same way.
    c2_status_t stop() override {
        mRunning = false;
        return C2_OK;
    }
    c2_status_t reset() override { return stop(); }
    c2_status_t release() override { return stop(); }
    std::shared_ptr<C2ComponentInterface> intf() override { return mIntf; }

private:
    // Turns one work into its output and returns the status for work.result. It expects at least
    // one worklet, and an input buffer, if present, to hold a graphic block. The output buffer is
    // appended last, so an early error return leaves the buffers list as it was.
    c2_status_t process(C2Work& work) {
        C2FrameData& out = work.worklets.front()->output;
        // Flags and ordinal are copied before the empty-input return, so a work that carries only
        // end-of-stream still passes its flag and frame index on.
        out.flags = work.input.flags;
        out.ordinal = work.input.ordinal;
        if (work.input.buffers.empty()) return C2_OK;
        const C2ConstGraphicBlock picture =
                work.input.buffers.front()->data().graphicBlocks().front();
        const C2GraphicView view = picture.map().get();
        // The error is checked before width() or the plane pointers are used.
        if (view.error() != C2_OK) return view.error();
        std::shared_ptr<C2LinearBlock> block;
        // One byte per luma sample, so the picture's width is also the block's capacity: 16 for
        // the pictures in the test below.
        c2_status_t err = mPool->fetchLinearBlock(view.width(), C2MemoryUsage(5), &block);
        if (err != C2_OK) return err;
        C2WriteView write = block->map().get();
        if (write.error() != C2_OK) return write.error();
        // A single row needs no stride, but the copy assumes luma samples are one byte each and
        // adjacent, as in YV12.
        memcpy(write.data(), view.data()[C2PlanarLayout::PLANE_Y], view.width());
        // Shares the full range after the bytes are written, with a default fence since no work is
        // outstanding.
        out.buffers.push_back(
                C2Buffer::CreateLinearBuffer(block->share(0, view.width(), C2Fence())));
        return C2_OK;
    }

    std::shared_ptr<Listener> mListener;
    std::shared_ptr<C2BlockPool> mPool;
    std::shared_ptr<C2ComponentInterface> mIntf = std::make_shared<NoParamsInterface>();
    bool mRunning = false;
};

class RowFactory : public C2ComponentFactory {
public:
    // The node id is ignored. The caller's deleter goes into the shared_ptr, so the object is
    // destroyed the way the caller chose.
    c2_status_t createComponent(c2_node_id_t, std::shared_ptr<C2Component>* const component,
                                ComponentDeleter deleter) override {
        *component = std::shared_ptr<RowComponent>(new RowComponent, deleter);
        return C2_OK;
    }
    c2_status_t createInterface(c2_node_id_t, std::shared_ptr<C2ComponentInterface>* const intf,
                                InterfaceDeleter deleter) override {
        *intf = std::shared_ptr<C2ComponentInterface>(new NoParamsInterface, deleter);
        return C2_OK;
    }
};

::C2ComponentFactory* CreateRowFactory() { return new RowFactory; }
// Counterpart of CreateRowFactory, keeping new and delete of the factory together.
void DestroyRowFactory(::C2ComponentFactory* factory) { delete factory; }

class CollectingListener : public C2Component::Listener {
public:
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto& work : works) mDone.push_back(std::move(work));
        mCondition.notify_all();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t) override {}

    // Waits until at least count works have arrived, or five seconds have passed, then hands over
    // whatever is there. The result may hold fewer or more than count, so the caller has to check
    // its size.
    std::list<std::unique_ptr<C2Work>> take(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        // The predicate is tested before sleeping, so works delivered before the call are not
        // missed, and a spurious wake-up does not end the wait.
        mCondition.wait_for(lock, std::chrono::seconds(5), [&] { return mDone.size() >= count; });
        return std::move(mDone);
    }

private:
    std::mutex mLock;
    std::condition_variable mCondition;
    // Guarded by mLock, since callbacks may come from another thread than take().
    std::list<std::unique_ptr<C2Work>> mDone;
};

TEST(ComponentFlowTest, FactoryMadeComponentAnswersWorksWithBlocks) {
    // Going through the library's function pointer types makes the compiler check both signatures.
    C2ComponentFactory::CreateCodec2FactoryFunc create = CreateRowFactory;
    C2ComponentFactory::DestroyCodec2FactoryFunc destroy = DestroyRowFactory;
    C2ComponentFactory* factory = create();
    std::shared_ptr<C2Component> component;
    ASSERT_EQ(C2_OK, factory->createComponent(7, &component));
    EXPECT_EQ("c2.test.rows", component->intf()->getName());

    auto listener = std::make_shared<CollectingListener>();
    EXPECT_EQ(C2_BAD_STATE, component->start());  // no listener yet
    ASSERT_EQ(C2_OK, component->setListener_vb(listener, C2_MAY_BLOCK));
    ASSERT_EQ(C2_OK, component->start());

    std::shared_ptr<C2BlockPool> pictures;
    ASSERT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pictures));
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 0; i < 3; ++i) {
        std::shared_ptr<C2GraphicBlock> picture;
        ASSERT_EQ(C2_OK,
                  pictures->fetchGraphicBlock(16, 8, 0x32315659, C2MemoryUsage(5), &picture));
        C2GraphicView view = picture->map().get();
        // Fills only the first luma row, 16 bytes of 'a', 'b' or 'c' by frame, because that is the
        // one row the component reads.
        memset(view.data()[C2PlanarLayout::PLANE_Y], int('a' + i), 16);
        auto work = std::make_unique<C2Work>();
        work->input.ordinal.frameIndex = i;
        work->input.ordinal.timestamp = i * 33333;
        work->input.buffers.push_back(
                C2Buffer::CreateGraphicBuffer(picture->share(picture->crop(), C2Fence())));
        // process() writes to the first worklet, so each work needs one, including the
        // end-of-stream work.
        work->worklets.push_back(std::make_unique<C2Worklet>());
        works.push_back(std::move(work));
    }
    auto eos = std::make_unique<C2Work>();
    eos->input.flags = C2FrameData::FLAG_END_OF_STREAM;
    eos->input.ordinal.frameIndex = 3;
    eos->worklets.push_back(std::make_unique<C2Worklet>());
    works.push_back(std::move(eos));
    ASSERT_EQ(C2_OK, component->queue_nb(&works));
    EXPECT_TRUE(works.empty());

    std::list<std::unique_ptr<C2Work>> done = listener->take(4);
    // Has to stop the test here, since take() can return short after a timeout.
    ASSERT_EQ(4u, done.size());
    uint64_t index = 0;
    for (const std::unique_ptr<C2Work>& work : done) {
        EXPECT_EQ(C2_OK, work->result);
        EXPECT_EQ(1u, work->workletsProcessed);
        const C2FrameData& out = work->worklets.front()->output;
        // Results are expected in queue order, with the frame index copied from input to output.
        EXPECT_EQ(index, out.ordinal.frameIndex.peeku());
        if (index == 3) {
            EXPECT_EQ(C2FrameData::FLAG_END_OF_STREAM, out.flags);
            EXPECT_TRUE(out.buffers.empty());
            break;
        }
        ASSERT_EQ(1u, out.buffers.size());
        C2ReadView read = out.buffers.front()->data().linearBlocks().front().map().get();
        ASSERT_EQ(16u, read.capacity());
        // Frame 1, for example, must come back as sixteen 'b' characters.
        EXPECT_EQ(std::string(16, char('a' + index)),
                  std::string(reinterpret_cast<const char*>(read.data()), 16));
        ++index;
    }
    EXPECT_EQ(C2_OK, component->stop());
    // The list is empty by now, so the refusal comes from the stopped state and not from the
    // works.
    EXPECT_EQ(C2_BAD_STATE, component->queue_nb(&works));
    EXPECT_EQ(C2_OK, component->release());
    // The test gives up its component reference before destroying the factory that made it.
    component.reset();
    destroy(factory);
}

}  // namespace
