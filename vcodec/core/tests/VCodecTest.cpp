/*
 * Drives the vcodec::VCodec facade with a controllable TestEngine behind it and checks both what
 * the client receives and which calls and worker steps the engine records. A test sets the options
 * for the next engine, constructs a codec by component name, takes the engine from
 * TestEngine::last(), then calls the facade while Client collects buffers, events and completions.
 * Results may arrive from the engine's worker, so tests wait on Client's condition variable or
 * call sync() before looking at them. Whether an operation blocks depends on which completion
 * slots the callback fills, and several tests hold the worker to make that visible.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <testengine/TestEngine.h>
#include <testsupport/LogCapture.h>
#include <vcodec/ConfigKeys.h>
#include <vcodec/VCodec.h>

namespace {

using kyn::test::TestEngine;
using vcodec::Buffer;

// A component's side of the callbacks: records what comes back, hands out memfd-backed output
// buffers (or none, to exercise the notification).
class Client {
public:
    // The lambdas capture this without owning it, so the Client has to outlive each codec that
    // holds the callback. With withCompletions false the initialize, start, flush and reset slots
    // stay empty, which makes those operations synchronous; drainDone is filled either way.
    std::shared_ptr<vcodec::Callback> callback(bool withCompletions) {
        auto cb = vcodec::CallbackFactory::createCallback();
        cb->inputBufferReturned = [this](std::shared_ptr<Buffer> b) { add(mInputs, b); };
        cb->outputBufferReady = [this](std::shared_ptr<Buffer> b) { add(mOutputs, b); };
        cb->getAvailableOutputBuffer = [this](std::function<void()> notify, uint32_t size,
                                              int& err) { return giveOutput(notify, size, err); };
        cb->notifyEvent = [this](std::shared_ptr<vcodec::EventInfo> e) {
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(e);
            mCondition.notify_all();
        };
        if (withCompletions) {
            cb->initializeDone = [this](bool ok) {
                note(ok ? "initializeDone" : "initializeFailed");
            };
            cb->startDone = [this] { note("startDone"); };
            cb->flushDone = [this] { note("flushDone"); };
            cb->resetDone = [this] { note("resetDone"); };
        }
        cb->drainDone = [this] { note("drainDone"); };
        return cb;
    }

    // Turning buffers on also fires the notification kept by giveOutput. It is moved out under the
    // lock and called after unlocking, because it may lead straight back into giveOutput, which
    // takes the same non-recursive mutex. The swap leaves mNotify empty, so one stored
    // notification fires once.
    void setBuffersAvailable(bool available) {
        std::function<void()> notify;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mAvailable = available;
            if (available) notify.swap(mNotify);
        }
        if (notify) notify();
    }

    // The predicate runs with mMutex held, so it may read the lists directly but must not call a
    // method that locks. The result is false if the condition still fails after five seconds,
    // which turns a lost callback into a test failure instead of a hang.
    template <typename Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(5), [&] { return pred(); });
    }

    // The callbacks append to these lists under mMutex, in order of arrival, and the tests rely on
    // that order when they index or compare them.
    std::vector<std::shared_ptr<Buffer>> mInputs, mOutputs;
    std::vector<std::shared_ptr<vcodec::EventInfo>> mEvents;
    std::vector<std::string> mCompletions;
    std::mutex mMutex;

private:
    void add(std::vector<std::shared_ptr<Buffer>>& list, std::shared_ptr<Buffer> buffer) {
        std::lock_guard<std::mutex> lock(mMutex);
        list.push_back(buffer);
        mCondition.notify_all();
    }
    void note(const char* what) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCompletions.push_back(what);
        mCondition.notify_all();
    }
    // A null buffer with err 0 means that none is free now and that notify will be called later.
    // Only the latest notify is kept. Otherwise each request gets a fresh memfd of exactly the
    // requested size.
    std::shared_ptr<Buffer> giveOutput(std::function<void()> notify, uint32_t size, int& err) {
        std::lock_guard<std::mutex> lock(mMutex);
        err = 0;
        if (!mAvailable) {
            mNotify = notify;
            return nullptr;
        }
        auto buffer = std::make_shared<Buffer>();
        const int fd = memfd_create("out", MFD_CLOEXEC);
        EXPECT_EQ(ftruncate(fd, size), 0);
        mFds.push_back(fd);
        buffer->capacity = size;
        // The descriptor is already in the list, so indexes start at 1: the first buffer gets 1,
        // the second 2.
        buffer->index = static_cast<uint32_t>(mFds.size());
        buffer->planes.push_back(vcodec::Plane{std::make_shared<vcodec::Dma>(fd, size), 0, 0});
        return buffer;
    }

public:
    // Descriptors stay open until the Client goes, so a test can still read a payload after its
    // output was delivered.
    ~Client() {
        for (int fd : mFds) close(fd);
    }
    std::vector<int> mFds;

private:
    std::condition_variable mCondition;
    bool mAvailable = true;
    std::function<void()> mNotify;
};

// Makes an input without planes; the tests need only its timestamp and state flags.
std::shared_ptr<Buffer> input(uint64_t timestamp, uint32_t state = 0) {
    auto buffer = std::make_shared<Buffer>();
    buffer->timestamp = timestamp;
    buffer->state = state;
    return buffer;
}

class VCodecTest : public ::testing::Test {
protected:
    // The lookup record is static and shared by the tests, so it is emptied before each one.
    void SetUp() override { TestEngine::clearLookups(); }
    // Initialize fills these two through its reference parameters. Codecs are locals of the test
    // bodies and so are destroyed before mClient.
    std::shared_ptr<vcodec::Config> mConfig;
    std::shared_ptr<vcodec::Capabilities> mCapabilities;
    Client mClient;
};

TEST_F(VCodecTest, TheStoreAsksTheProprietaryEngineFirst) {
    struct Case {
        const char* name;
        const char* engine;
        bool encoder;
    };
    const Case cases[] = {
            {"c2.kyn.avc.encoder.proprietary", "proprietary", true},
            {"c2.kyn.avc.encoder.v4l2", "v4l2", true},
            {"c2.kyn.avc.decoder.v4l2", "v4l2", false},
            {"c2.kyn.avc.encoder.proprietary.v4l2", "proprietary", true},
    };
    for (const Case& c : cases) {
        TestEngine::clearLookups();
        vcodec::VCodec codec(c.name);
        // Comparing with a one-element list also proves that no second engine was looked up after
        // the match.
        ASSERT_EQ(TestEngine::lookups(), std::vector<std::string>{c.engine}) << c.name;
        EXPECT_EQ(TestEngine::last()->isEncoder(), c.encoder) << c.name;
    }
}

TEST_F(VCodecTest, AnEncoderIsDrivenFromInitializeToDestroy) {
    TestEngine::Options options;
    options.outputsForInput = [](const Buffer& in) {
        TestEngine::Output out;
        out.bytes = {0, 0, 0, 1, 0x65};
        out.state = vcodec::BUFFER_STATE_FILLED | vcodec::BUFFER_STATE_KEY_FRAME;
        out.timestamp = in.timestamp;
        return std::vector<TestEngine::Output>{out};
    };
    // Options have to be set before the codec is constructed, since they apply to the next engine
    // created.
    TestEngine::setNextOptions(options);
    vcodec::VCodec codec("c2.kyn.avc.encoder.v4l2");
    auto engine = TestEngine::last();

    // The parameter interface initialises with no callback: synchronous, and the facade keeps
    // the engine's store and capabilities.
    ASSERT_EQ(codec.Initialize(nullptr, mConfig, mCapabilities), 0);
    ASSERT_NE(mConfig, nullptr);
    EXPECT_EQ(codec.getConfig(), mConfig);
    EXPECT_EQ(codec.getCapabilities(), mCapabilities);
    EXPECT_EQ(mCapabilities->queryIndexFromMine("video/avc"), 5u);
    EXPECT_EQ(mCapabilities->queryIndexFromMine("video/none"), vcodec::kNoEntry);

    codec.SetCallback(mClient.callback(/*withCompletions=*/false));
    codec.Start();
    mConfig->setValue<uint32_t>("coded.bitrate", 2000000, false);
    EXPECT_EQ(engine->pushCount("coded.bitrate"), 0);  // waits for the next input

    codec.EnqueInputBuffer(input(33000));
    codec.EnqueInputBuffer(input(66000, vcodec::BUFFER_STATE_EOS));
    // Two inputs give one output each through outputsForInput, and the end of stream adds a third:
    // 2 + 1 = 3.
    ASSERT_TRUE(mClient.waitFor([&] { return mClient.mOutputs.size() == 3; }));
    // Still one push after two inputs: an unchanged value is not sent again.
    EXPECT_EQ(engine->pushCount("coded.bitrate"), 1);

    ASSERT_EQ(mClient.mInputs.size(), 2u);
    EXPECT_EQ(mClient.mInputs[0]->timestamp, 33000u);
    auto first = mClient.mOutputs[0];
    EXPECT_EQ(first->timestamp, 33000u);
    EXPECT_EQ(first->state, vcodec::BUFFER_STATE_FILLED | vcodec::BUFFER_STATE_KEY_FRAME);
    EXPECT_EQ(first->index, 1u);  // the client's block id is kept
    ASSERT_EQ(first->planes[0].length, 5u);
    uint8_t bytes[5] = {};
    ASSERT_EQ(
            pread(std::static_pointer_cast<vcodec::Dma>(first->planes[0].memory)->fd, bytes, 5, 0),
            5);
    EXPECT_EQ(bytes[4], 0x65);
    EXPECT_EQ(first->config, nullptr);  // the V4L2 encoder attaches no snapshot
    EXPECT_TRUE(mClient.mOutputs[2]->state & vcodec::BUFFER_STATE_EOS);

    codec.Flush();
    codec.Reset();
    codec.Schedule(true);
    codec.Destroy();
    codec.Destroy();  // any number of times
    // SetCallback appears twice although the test calls it once, because Initialize is followed by
    // one of its own, even for a null callback. Both Destroy calls reach the engine.
    EXPECT_EQ(engine->calls(),
              (std::vector<std::string>{"Initialize", "SetCallback", "SetCallback", "Start",
                                        "EnqueInputBuffer", "EnqueInputBuffer", "Flush", "Reset",
                                        "Schedule", "Destroy", "Destroy"}));
}

size_t countOf(const std::vector<std::string>& steps, const std::string& step) {
    return static_cast<size_t>(std::count(steps.begin(), steps.end(), step));
}

TEST_F(VCodecTest, EachOperationWaitsAsItsCompletionSlotSays) {
    vcodec::VCodec codec("c2.kyn.avc.encoder.v4l2");
    ASSERT_EQ(codec.Initialize(nullptr, mConfig, mCapabilities), 0);
    auto engine = TestEngine::last();
    // The step is already recorded when the call returns, which shows that the facade waited for
    // the worker.
    EXPECT_EQ(engine->steps().back(), "doInitialize");
    codec.Start();
    EXPECT_EQ(engine->steps().back(), "doStart");

    // With the worker held no queued step can run, so a call that waited for its step would block
    // here for good.
    engine->holdWorker();
    codec.EnqueInputBuffer(input(1));  // never waits
    codec.Drain();                     // never waits
    EXPECT_EQ(countOf(engine->steps(), "doEnque"), 0u);
    engine->releaseWorker();
    // Lets the queued steps finish before they are counted.
    engine->sync();
    EXPECT_EQ(countOf(engine->steps(), "doEnque"), 1u);
    EXPECT_EQ(countOf(engine->steps(), "doDrain"), 1u);

    codec.Flush();
    EXPECT_EQ(engine->steps().back(), "doFlush");
    codec.Reset();
    EXPECT_EQ(engine->steps().back(), "doReset");

    // With their completion slots set, Start, Flush and Reset return before the work is done.
    codec.SetCallback(mClient.callback(/*withCompletions=*/true));
    engine->holdWorker();
    codec.Start();
    codec.Flush();
    codec.Reset();
    // The one doStart is from the first Start; the second is still queued behind the held worker.
    EXPECT_EQ(countOf(engine->steps(), "doStart"), 1u);
    engine->releaseWorker();
    // Three completions, not four: this callback was set after Initialize, so initializeDone has
    // nothing to report.
    ASSERT_TRUE(mClient.waitFor([&] { return mClient.mCompletions.size() == 3; }));
    EXPECT_EQ(mClient.mCompletions,
              (std::vector<std::string>{"startDone", "flushDone", "resetDone"}));
    codec.Destroy();
    // Destroy has waited for its step even with the completion slots filled.
    EXPECT_EQ(engine->steps().back(), "doDestroy");
}

TEST_F(VCodecTest, CompletionSlotsMakeTheOperationsReturnAtOnce) {
    vcodec::VCodec codec("c2.kyn.hevc.encoder.proprietary");
    ASSERT_EQ(codec.Initialize(mClient.callback(/*withCompletions=*/true), mConfig, mCapabilities),
              0);
    codec.Start();
    codec.Flush();
    codec.Reset();
    codec.Drain();
    // Five completions: one for Initialize, whose callback was passed in this time, and one for
    // each of the four calls after it.
    ASSERT_TRUE(mClient.waitFor([&] { return mClient.mCompletions.size() == 5; }));
    EXPECT_EQ(mClient.mCompletions,
              (std::vector<std::string>{"initializeDone", "startDone", "flushDone", "resetDone",
                                        "drainDone"}));
    codec.Destroy();
}

// Covers two kinds of failure: Initialize returns its error code and leaves the facade without
// store or capabilities, while a failing Start returns nothing and can be seen only through
// notifyEvent.
TEST_F(VCodecTest, AFailedInitializeKeepsNothingAndFailuresArriveAsEvents) {
    TestEngine::Options options;
    options.initializeResult = 1;
    TestEngine::setNextOptions(options);
    vcodec::VCodec failing("c2.kyn.avc.encoder.v4l2");
    EXPECT_EQ(failing.Initialize(nullptr, mConfig, mCapabilities), 1);
    EXPECT_EQ(failing.getConfig(), nullptr);
    EXPECT_EQ(failing.getCapabilities(), nullptr);
    failing.Destroy();

    options.initializeResult = 0;
    options.failStart = true;
    TestEngine::setNextOptions(options);
    vcodec::VCodec codec("c2.kyn.avc.encoder.v4l2");
    ASSERT_EQ(codec.Initialize(mClient.callback(false), mConfig, mCapabilities), 0);
    codec.Start();
    TestEngine::last()->raiseEvent(
            vcodec::EventInfo::createFatalErrorInfo("EncodeError", vcodec::FATAL_ERROR_ENCODE));
    // The failed start reports first and the event raised by hand second, so the indexes below are
    // fixed.
    ASSERT_TRUE(mClient.waitFor([&] { return mClient.mEvents.size() == 2; }));
    EXPECT_EQ(mClient.mEvents[0]->message, "initDriver failed");
    EXPECT_EQ(mClient.mEvents[0]->data[0], 3);
    EXPECT_EQ(mClient.mEvents[1]->message, "EncodeError");
    codec.Destroy();
}

TEST_F(VCodecTest, AnEmptyAnswerWaitsForTheNotification) {
    vcodec::VCodec codec("c2.kyn.avc.encoder.v4l2");
    ASSERT_EQ(codec.Initialize(mClient.callback(false), mConfig, mCapabilities), 0);
    auto engine = TestEngine::last();
    // Has to come before the output is queued, or the engine would get a buffer at its first
    // request.
    mClient.setBuffersAvailable(false);
    TestEngine::Output out;
    out.bytes = {1, 2, 3};
    out.timestamp = 5;
    engine->queueOutput(out);
    engine->sync();
    // The engine asked once, got nothing and kept the output pending instead of dropping it.
    EXPECT_EQ(engine->emptyAnswers(), 1);
    EXPECT_EQ(engine->pendingOutputs(), 1u);
    EXPECT_TRUE(mClient.mOutputs.empty());
    // Calls the stored notification, after which the engine asks again and delivers the pending
    // output.
    mClient.setBuffersAvailable(true);
    ASSERT_TRUE(mClient.waitFor([&] { return mClient.mOutputs.size() == 1; }));
    EXPECT_EQ(mClient.mOutputs[0]->timestamp, 5u);
    codec.Destroy();
}

TEST_F(VCodecTest, ProprietaryOutputsCarryASnapshotDetachedFromLaterWrites) {
    TestEngine::Options options;
    options.keyColumns = vcodec::KEY_COLUMN_P;
    TestEngine::setNextOptions(options);
    vcodec::VCodec codec("c2.kyn.avc.encoder.proprietary");
    ASSERT_EQ(codec.Initialize(mClient.callback(false), mConfig, mCapabilities), 0);
    // This key is absent from the store built with the selected column.
    EXPECT_EQ(mConfig->find("kyn.venc.max.qp"), nullptr);
    mConfig->setValue<uint32_t>("coded.bitrate", 1000, false);
    codec.EnqueInputBuffer(input(1, vcodec::BUFFER_STATE_EOS));
    ASSERT_TRUE(mClient.waitFor([&] { return mClient.mOutputs.size() == 1; }));
    auto snapshot = mClient.mOutputs[0]->config;
    ASSERT_NE(snapshot, nullptr);
    // The live store moves from 1000 to 2000 after delivery; the snapshot must still read 1000.
    mConfig->setValue<uint32_t>("coded.bitrate", 2000, false);
    EXPECT_EQ(*snapshot->getValue<uint32_t>("coded.bitrate", false), 1000u);
    codec.Destroy();
    TestEngine::last().reset();
}

}  // namespace
