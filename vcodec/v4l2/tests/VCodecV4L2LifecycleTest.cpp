// The engine's life on the stand-in node: creation by name, initialise, start, flush,
// reset, destroy, set-callback, drain and the capability functions, with their waits and
// wrong-state events.
#include <atomic>

#include <vcodec/util/Memory.h>

#include "EngineFixture.h"

namespace vcodec::v4l2::test {
namespace {

using kyn::vcodec_driver::FrameSizeAnswer;
using kyn::vcodec_driver::NodeSpec;

// Adds to the shared fixture a way to catch the engine with work in hand, so that Flush, Reset and
// Destroy can each be checked for giving back buffers the driver has not processed.
class LifecycleTest : public EngineTest {
protected:
    // Queues two pictures while the driver holds its work back, so both stay queued.
    void enqueueHeld() {
        // The hold has to come before the first picture. Otherwise the driver could finish one
        // before the other is queued, and the wait for a queue of exactly 2 might never be met. It
        // stays on when the helper returns, so a test that wants the engine to go on must release
        // it.
        Driver::get().holdOutput(true);
        engine->EnqueInputBuffer(recorder.picture(pictureSize(), 0x40, 1000));
        engine->EnqueInputBuffer(recorder.picture(pictureSize(), 0x50, 2000));
        // The pictures reach the driver some time after the calls return, so the driver's own
        // queue is watched. A failed ASSERT leaves only this helper; the calling test still runs
        // on.
        ASSERT_TRUE(recorder.waitFor([&] {
            return Driver::get().queued(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE).size() == 2;
        }));
        // Start leaves the engine in IDLE; queued pictures are what take it to EXEC.
        ASSERT_EQ(vcodec::VCODEC_STATE_EXEC, engine->getState());
    }
};

// Checks creation by name alone, with no engine initialised. Secure and plain names, and different
// codecs, give the same engine name; only encoder or decoder changes it.
TEST(FactoryTest, NamesMakeEngines) {
    struct Case {
        const char* name;
        bool made;
        const char* engineName;
    };
    const Case cases[] = {
            {"c2.kyn.avc.encoder.v4l2", true, "VCodecV4L2Enc"},
            {"c2.kyn.avc.encoder.secure.v4l2", true, "VCodecV4L2Enc"},
            {"c2.kyn.avc.encoder.proprietary", false, nullptr},
            {"c2.kyn.avc.decoder.v4l2", true, "VCodecV4L2Dec"},
            {"c2.kyn.hevc.decoder.secure.v4l2", true, "VCodecV4L2Dec"},
            {"v4l", false, nullptr},
            {"", false, nullptr},
            {nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        auto e = v4l2_getVCodec(c.name);
        EXPECT_EQ(c.made, e != nullptr) << (c.name ? c.name : "(null)");
        if (e) {
            EXPECT_EQ(c.engineName, e->name());
        }
    }
}

// A failed Initialize must leave the engine reusable: it returns 1 and stays in UNINIT, and the
// same object succeeds once a matching node exists.
TEST_F(LifecycleTest, InitializeWithoutNodeRetriesTheSameDevice) {
    Driver::get().setNodes({});
    engine = std::dynamic_pointer_cast<VCodecV4L2>(v4l2_getVCodec("c2.kyn.avc.encoder.v4l2"));
    EXPECT_EQ(1, engine->Initialize(nullptr, config, caps));
    EXPECT_EQ(vcodec::VCODEC_STATE_UNINIT, engine->getState());
    // With no node to match, the search runs through all 256 candidates once before giving up.
    EXPECT_EQ(256u, Driver::get().openAttempts().size());
    Driver::get().setNodes({{7, "kyn-vcodec-enc"}});
    EXPECT_EQ(0, engine->Initialize(nullptr, config, caps));
    EXPECT_EQ(vcodec::VCODEC_STATE_INIT, engine->getState());
    EXPECT_TRUE(recorder.events.empty());
    // Already INIT: the callback is replaced, nothing else happens.
    EXPECT_EQ(0, engine->Initialize(recorder.callback(), config, caps));
    // One open context after three calls shows that the repeated Initialize did not open the node
    // again.
    EXPECT_EQ(1, Driver::get().openContexts());
}

// Covers both calling styles. The first engine's state is read straight after Start returns; the
// second one installs completion functions, so its steps are followed by waits on counters.
TEST_F(LifecycleTest, StartWaitsAndReportsWrongStateOnlyWhenNotWaiting) {
    ASSERT_TRUE(makeEngine());
    writeStartupConfig();
    engine->Start();
    EXPECT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());
    engine->Start();  // waiting form: nothing at all
    EXPECT_TRUE(recorder.events.empty());

    // A component that fills the completion slots gets the events and the completions.
    auto e2 = std::dynamic_pointer_cast<VCodecV4L2>(v4l2_getVCodec("c2.kyn.avc.encoder.v4l2"));
    // The counters are written by the callbacks and polled by the wait predicates, hence atomic.
    // In initialised, 0 means no answer yet, 1 success and -1 failure, so a failed initialisation
    // cannot satisfy the wait for 1.
    std::atomic<int> started{0}, flushed{0}, drained{0}, initialised{0};
    auto cb = recorder.callback();
    cb->initializeDone = [&](bool ok) { initialised = ok ? 1 : -1; };
    cb->startDone = [&] { ++started; };
    cb->flushDone = [&] { ++flushed; };
    cb->drainDone = [&] { ++drained; };
    std::shared_ptr<vcodec::Config> c2;
    std::shared_ptr<vcodec::Capabilities> k2;
    Driver::get().setNodes({{0, "kyn-vcodec-enc"}, {1, "kyn-vcodec-enc"}});
    EXPECT_EQ(0, e2->Initialize(cb, c2, k2));
    ASSERT_TRUE(recorder.waitFor([&] { return initialised.load() == 1; }));
    e2->Flush();  // INIT: "Flush in wrong state", no completion
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.events.size() == 1; }));
    EXPECT_EQ("Flush in wrong state", recorder.events[0]->message);
    EXPECT_EQ(0u, recorder.events[0]->dataSize());
    // c2 is a null pointer until Initialize fills it, so the settings can only be written here,
    // between Initialize and Start.
    c2->setValue<uint32_t>("raw.pixel-format", V4L2_PIX_FMT_NV12);
    c2->setValue<uint32_t>("raw.size.width", 64);
    c2->setValue<uint32_t>("raw.size.height", 64);
    c2->setValue<uint32_t>("output.media-type", V4L2_PIX_FMT_H264);
    e2->Start();
    ASSERT_TRUE(recorder.waitFor([&] { return started.load() == 1; }));
    // Unlike the Flush in INIT, a Start in the wrong state raises an event and still completes.
    // The event is read below without a wait of its own, so it must have arrived by the time the
    // second completion is counted.
    e2->Start();
    ASSERT_TRUE(recorder.waitFor([&] { return started.load() == 2; }));
    ASSERT_EQ(2u, recorder.events.size());
    EXPECT_EQ("Start in wrong state", recorder.events[1]->message);
    e2->Drain();  // IDLE: done at once
    ASSERT_TRUE(recorder.waitFor([&] { return drained.load() == 1; }));
    e2->Flush();
    ASSERT_TRUE(recorder.waitFor([&] { return flushed.load() == 1; }));
    EXPECT_EQ(vcodec::VCODEC_STATE_IDLE, e2->getState());
    // The callbacks hold references to counters declared after e2, which go out of scope before it
    // does. Destroying the engine here happens while they still exist.
    e2->Destroy();
    EXPECT_EQ(vcodec::VCODEC_STATE_STOP, e2->getState());
}

TEST_F(LifecycleTest, StartFailuresRaiseInitDriverFailed) {
    struct Case {
        const char* what;
        std::function<void()> inject;
    };
    const Case cases[] = {
            {"input format refused",
             [] {
                 Driver::get().failRequest(VIDIOC_S_FMT, EINVAL, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE,
                                           1);
             }},
            {"no buffers granted", [] { Driver::get().setMaxBuffers(0); }},
    };
    for (const auto& c : cases) {
        Driver::get().reset();
        recorder.events.clear();
        ASSERT_TRUE(makeEngine()) << c.what;
        writeStartupConfig();
        // The fault goes in only after the engine has opened its node and been configured, so
        // Start is the step that meets it. The driver reset at the top of the loop removes the
        // previous case's fault.
        c.inject();
        engine->Start();
        EXPECT_EQ(vcodec::VCODEC_STATE_INIT, engine->getState()) << c.what;
        // Comparing the whole list also proves that a failed Start raises one event and not
        // several.
        ASSERT_EQ((std::vector<uint32_t>{3}), recorder.eventSubTypes()) << c.what;
        EXPECT_EQ("initDriver failed", recorder.events[0]->message);
        engine->Destroy();
        engine->Destroy();  // any number of times
        EXPECT_EQ(vcodec::VCODEC_STATE_STOP, engine->getState());
    }
}

// Flush must hand back each buffer the driver held, keep the stream usable and return to IDLE. The
// results are read without waits because this engine's Flush returns only when it is done.
TEST_F(LifecycleTest, FlushReturnsEverythingAndStreamsOnAgain) {
    ASSERT_TRUE(makeEngine());
    writeStartupConfig();
    engine->Start();
    enqueueHeld();
    const size_t outputsQueued = Driver::get().queued(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE).size();
    ASSERT_GT(outputsQueued, 0u);
    // Clearing the records makes the request counts below cover Flush alone: two STREAMOFF and two
    // STREAMON, one of each per queue.
    Driver::get().clearRecords();
    engine->Flush();
    EXPECT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());
    ASSERT_EQ(2u, recorder.inputs.size());
    EXPECT_EQ(1000u, recorder.inputs[0]->timestamp);
    EXPECT_EQ(outputsQueued, recorder.outputs.size());
    // Outputs returned by a flush must not carry the end-of-stream flag, because the stream goes
    // on. After Reset the same check is the other way round.
    for (const auto& b : recorder.outputs) EXPECT_EQ(0u, b->flags & vcodec::BUFFER_STATE_EOS);
    EXPECT_EQ(2u, Driver::get().requests(VIDIOC_STREAMOFF).size());
    EXPECT_EQ(2u, Driver::get().requests(VIDIOC_STREAMON).size());  // both streamed before
    // The engine goes on after a flush.
    Driver::get().holdOutput(false);
    engine->EnqueInputBuffer(recorder.picture(pictureSize(), 0x60, 3000));
    // Two inputs came back from the flush, so the third is the new picture.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.inputs.size() == 3; }));
    EXPECT_EQ(3000u, recorder.inputs[2]->timestamp);
}

TEST_F(LifecycleTest, ResetEndsTheStreamAndStartBeginsAgain) {
    ASSERT_TRUE(makeEngine());
    writeStartupConfig();
    engine->Start();
    enqueueHeld();
    Driver::get().clearRecords();
    engine->Reset();
    EXPECT_EQ(vcodec::VCODEC_STATE_INIT, engine->getState());
    EXPECT_EQ(2u, recorder.inputs.size());
    ASSERT_FALSE(recorder.outputs.empty());
    for (const auto& b : recorder.outputs) EXPECT_NE(0u, b->flags & vcodec::BUFFER_STATE_EOS);
    // Reset stops the queues and leaves them stopped; streaming begins again only through a later
    // Start.
    EXPECT_TRUE(Driver::get().requests(VIDIOC_STREAMON).empty());
    // Slot counts 0 on both queues.
    size_t freed = 0;
    for (const auto& r : Driver::get().requests(VIDIOC_REQBUFS)) freed += r.result == 0;
    EXPECT_GE(freed, 2u);
    Driver::get().holdOutput(false);
    Driver::get().clearRecords();
    // The configuration is not written again, so Start has to work from what was set before Reset.
    // It sets the driver up afresh: one format per queue, 2 in all, and one event subscription.
    engine->Start();
    EXPECT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());
    EXPECT_EQ(2u, Driver::get().requests(VIDIOC_S_FMT).size());
    EXPECT_EQ(1u, Driver::get().requests(VIDIOC_SUBSCRIBE_EVENT).size());
}

TEST_F(LifecycleTest, DestroyAndCallbacksAfterIt) {
    // Never opened: stays UNINIT.
    Driver::get().setNodes({});
    auto never = std::dynamic_pointer_cast<VCodecV4L2>(v4l2_getVCodec("c2.kyn.avc.encoder.v4l2"));
    never->Destroy();
    EXPECT_EQ(vcodec::VCODEC_STATE_UNINIT, never->getState());
    Driver::get().reset();

    ASSERT_TRUE(makeEngine());
    writeStartupConfig();
    engine->Start();
    engine->Schedule(true);
    engine->Schedule(false);
    // SetCallback after INIT keeps the installed one.
    std::atomic<int> other{0};
    // Only inputBufferReturned is set, as a detector: if the replacement were installed, the two
    // held pictures would raise other when Destroy returns them. They must reach the recorder
    // instead.
    auto replacement = std::make_shared<vcodec::Callback>();
    replacement->inputBufferReturned = [&](std::shared_ptr<vcodec::Buffer>) { ++other; };
    engine->SetCallback(replacement);
    enqueueHeld();
    std::vector<unsigned int> formats{V4L2_PIX_FMT_H264};
    // Asked here for contrast: the same call gives one entry while the device is open and an empty
    // list after Destroy.
    EXPECT_EQ(1u, caps->getSupportedProfileLevel(formats)->size());
    engine->Destroy();
    EXPECT_EQ(vcodec::VCODEC_STATE_STOP, engine->getState());
    EXPECT_EQ(0, other.load());
    EXPECT_EQ(2u, recorder.inputs.size());
    EXPECT_EQ(0, Driver::get().openContexts());
    // Capability functions and the output notification after Destroy do nothing harmful.
    auto lists = caps->getSupportedProfileLevel(formats);
    ASSERT_EQ(0u, lists->size());
    EXPECT_TRUE(caps->getSupportedInputType()->empty());
    // Unlike the lists above, this mapping still answers after Destroy.
    EXPECT_EQ(0x5004u, caps->mapProfileToC2(V4L2_PIX_FMT_H264, 4));
    engine->NotifyOutputBufferAvailable();
    engine->EnqueInputBuffer(recorder.picture(pictureSize(), 1, 1));  // refused post: no crash
    EXPECT_EQ(1, engine->Initialize(nullptr, config, caps));          // a destroyed engine stays so
    engine->Destroy();
}

// The block-available notification handed out with an output request holds the engine
// weakly: called after the engine is destroyed and freed, it does nothing.
TEST_F(LifecycleTest, LateOutputNotificationAfterTheEngineIsFreed) {
    ASSERT_TRUE(makeEngine());
    writeStartupConfig();
    engine->Start();
    // With no output budget the engine's request for a block is not met, and the recorder is left
    // holding the notification.
    recorder.setBudget(0);
    engine->EnqueInputBuffer(recorder.picture(pictureSize(), 0x40, 1000));
    std::function<void()> notify;
    ASSERT_TRUE(recorder.waitFor([&] { return static_cast<bool>(recorder.pendingNotify); }));
    {
        // The recorder's lock is needed because the notification is stored from outside this
        // thread. Swapping takes it out of the recorder, so the test decides when it is called.
        std::lock_guard<std::mutex> l(recorder.mLock);
        notify.swap(recorder.pendingNotify);
    }
    std::weak_ptr<VCodecV4L2> weak = engine;
    engine->Destroy();
    engine.reset();
    // Guards the test itself: if anything still owned the engine, notify would reach a live object
    // and the calls below would prove nothing.
    ASSERT_TRUE(weak.expired());
    notify();
    notify();
}

// "secure" in the codec name makes a secure engine: secure memory, and no cache
// maintenance of its buffers on either queue.
TEST_F(LifecycleTest, SecureInTheNameSelectsSecureMemory) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure" : "plain");
        // The previous pass's engine has to let go of its node before the driver is reset under
        // it. On the first pass there is none.
        if (engine) engine->Destroy();
        Driver::get().reset();
        ASSERT_TRUE(
                makeEngine(secure ? "c2.kyn.avc.encoder.secure.v4l2" : "c2.kyn.avc.encoder.v4l2"));
        EXPECT_EQ(secure ? vcodec::util::MEMORY_TYPE_DMA_SECURE : vcodec::util::MEMORY_TYPE_DMA,
                  vcodec::util::MemoryDevice::processType());
        writeStartupConfig();
        engine->Start();
        engine->EnqueInputBuffer(recorder.picture(pictureSize(), 0x40, 1000));
        ASSERT_TRUE(recorder.waitFor(
                [&] { return !Driver::get().queued(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE).empty(); }));
        const uint32_t noCache = V4L2_BUF_FLAG_NO_CACHE_CLEAN | V4L2_BUF_FLAG_NO_CACHE_INVALIDATE;
        for (uint32_t type :
             {V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE}) {
            // Masking with both flags makes the check strict each way: a secure buffer needs both
            // set, a plain one neither.
            for (const auto& b : Driver::get().queued(type))
                EXPECT_EQ(secure ? noCache : 0u, b.flags & noCache) << type;
        }
    }
}

TEST_F(LifecycleTest, CapabilitiesFromTheDriver) {
    FrameSizeAnswer discrete;
    discrete.pixelformat = V4L2_PIX_FMT_MPEG4;
    discrete.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    // The sizes are filled in although the type is discrete, so the maxWidth of 0 expected below
    // shows that they are ignored, not that they were absent.
    discrete.stepwise = {16, 1920, 2, 16, 1080, 2};
    discrete.profileMask = 0x3;
    discrete.levelWord = 2;
    Driver::get().setFrameSize(discrete);
    ASSERT_TRUE(makeEngine());
    std::vector<unsigned int> formats{V4L2_PIX_FMT_H264, V4L2_PIX_FMT_VP9, V4L2_PIX_FMT_MPEG4,
                                      V4L2_PIX_FMT_H265};
    auto list = caps->getSupportedProfileLevel(formats);
    // The list has one entry per requested format, in the order asked, even for a format the
    // driver does not know.
    ASSERT_EQ(4u, list->size());
    const auto& avc = *(*list)[0];
    EXPECT_EQ((std::vector<unsigned>{0x5000, 0x5001, 0x5002, 0x5004}), avc.profiles);
    EXPECT_EQ(16u, avc.levels.size());
    EXPECT_EQ(4096u, avc.maxWidth);
    EXPECT_EQ(64u, avc.minHeight);
    EXPECT_EQ(2u, avc.widthAlignment);
    const auto& vp9 = *(*list)[1];  // not enumerated by the driver
    EXPECT_TRUE(vp9.profiles.empty());
    EXPECT_EQ(0u, vp9.maxWidth);
    const auto& mp4 = *(*list)[2];  // discrete: lists, no sizes
    // The mask 0x3 has two bits set, giving two profiles; the level word 2 gives levels 0 to 2, so
    // three entries.
    EXPECT_EQ((std::vector<unsigned>{0x3009, 0x3014}), mp4.profiles);
    EXPECT_EQ(3u, mp4.levels.size());
    EXPECT_EQ(0u, mp4.maxWidth);
    const auto& hevc = *(*list)[3];
    // Levels 0 to 4 count once, making 5, and levels 5 to 8 count twice, making 8: 13 in all.
    EXPECT_EQ(13u, hevc.levels.size());  // levels 0 to 8; from level 5 on main and high tier
    EXPECT_EQ(6u, caps->getSupportedInputType()->size());
    EXPECT_EQ((std::vector<unsigned>{V4L2_PIX_FMT_H264, V4L2_PIX_FMT_H265, V4L2_PIX_FMT_MPEG4,
                                     V4L2_PIX_FMT_H263, V4L2_PIX_FMT_HEIF}),
              *caps->getSupportedOutputType());
    EXPECT_EQ(static_cast<unsigned>(V4L2_PIX_FMT_H264), caps->queryIndexFromMine("video/avc"));
    EXPECT_EQ(1u, caps->mapTransferToDriver(3));
}

}  // namespace
}  // namespace vcodec::v4l2::test
