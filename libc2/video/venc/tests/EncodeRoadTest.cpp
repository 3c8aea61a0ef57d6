// The encode road of the component on the test engine: which outputs finish which works, works
// without a picture and the end of stream, batches of sub-frames, the run-time settings the
// engine receives, failed pre-processing and the adaptive-resolution change.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <C2Component.h>
#include <C2Config.h>
#include <C2KynConfig.h>
#include <kynblit/BlitRecord.h>
#include <testengine/TestEngine.h>
#include <testsupport/LogCapture.h>
#include <vcodec/Buffer.h>
#include <vcodec/ConfigKeys.h>

#include "C2KynVencFactory.h"
#include "ComponentListener.h"
#include "InterfaceFixture.h"

namespace android::test {
namespace {

using kyn::test::TestEngine;
using Script = std::function<std::vector<TestEngine::Output>(const vcodec::Buffer&)>;

// Both sides are multiples of 16 (11 x 16 and 9 x 16) and even, so the 4:2:0 chroma planes are
// exactly half as wide and high.
constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kFilled = vcodec::BUFFER_STATE_FILLED;
constexpr uint32_t kEos = vcodec::BUFFER_STATE_EOS;
constexpr uint32_t kCsd = vcodec::BUFFER_STATE_CODEC_CONFIG;
constexpr uint32_t kKey = vcodec::BUFFER_STATE_KEY_FRAME;
// The end-of-stream flag as a client's work carries it; kEos is the same fact as an engine buffer
// carries it. The tests check that the component translates one into the other.
constexpr uint32_t kEosFlag = C2FrameData::FLAG_END_OF_STREAM;

TestEngine::Output Output(std::vector<uint8_t> bytes, uint32_t state, uint64_t timestamp) {
    TestEngine::Output output;
    output.bytes = std::move(bytes);
    output.state = state;
    output.timestamp = timestamp;
    return output;
}

// As the real engines answer: one coded unit per picture, marked as the end of stream when its
// input was; an end of stream without a picture ends with an empty output at timestamp 0.
std::vector<TestEngine::Output> Coded(const vcodec::Buffer& input) {
    const bool eos = (input.state & kEos) != 0;
    if (!input.c2Buffer) {
        // Without a picture and without the end of stream there is nothing to answer.
        if (!eos) return {};
        // The timestamp is 0 and not that of the request, so the component cannot find the waiting
        // work by timestamp and has to go by the end-of-stream state.
        return {Output({}, kFilled | kEos, 0)};
    }
    // The last byte is the low byte of the timestamp, so the outputs of different pictures can
    // differ: 33333 is 0x8235 and gives 0x35.
    return {Output({0, 0, 0, 1, 0x65, static_cast<uint8_t>(input.timestamp)},
                   kFilled | (eos ? kEos : 0u), input.timestamp)};
}

// The pictures and end-of-stream requests the engine was given.
std::vector<std::shared_ptr<vcodec::Buffer>> Given(TestEngine& engine) {
    std::vector<std::shared_ptr<vcodec::Buffer>> given;
    for (const auto& buffer : engine.enqueued()) {
        // The engine's list can hold null entries, which are neither pictures nor end-of-stream
        // requests. The list covers the engine's whole life, so the tests compare totals.
        if (buffer) given.push_back(buffer);
    }
    return given;
}

const C2StreamInitDataInfo::output* InitData(const C2Work& work) {
    for (const std::unique_ptr<C2Param>& update : work.worklets.front()->output.configUpdate) {
        // The update list can hold parameters of several kinds, so the type index is compared
        // before the cast. The pointer returned belongs to the work and is valid only as long as
        // the work is.
        if (update && update->index() == C2StreamInitDataInfo::output::PARAM_TYPE) {
            return static_cast<const C2StreamInitDataInfo::output*>(update.get());
        }
    }
    return nullptr;
}

// Needs a work with at least one worklet, which MakeWork provides; the reference lives as long as
// the work.
const C2FrameData& Out(const std::unique_ptr<C2Work>& work) {
    return work->worklets.front()->output;
}

class EncodeRoadTest : public ::testing::Test, public InterfaceFixture {
protected:
    void SetUp() override {
        writeConfig(VideoEntry("c2.kyn.avc.encoder", kAvc, "v4l2"));
        root().writeFile(c2kynvenc::ExtRepo::kWhitelistPath,
                         "<Whitelist><Encoders></Encoders></Whitelist>");
        // The record is reached through static functions and so outlives a test. Clearing it keeps
        // a failure armed by one test, as in FailedConversionFailsOnlyItsWork, from hitting the
        // next.
        kyn::blit::BlitRecord::clear();
    }
    void TearDown() override { releaseComponent(); }
    // Released at once, so that its instance is free for the next one.
    void releaseComponent() {
        // Lets the method be called more than once: the tests call it after each case and TearDown
        // calls it again, also when a case ended early.
        if (!mComponent) return;
        // The results are ignored on purpose, since a test may already have stopped or released
        // the component by itself.
        mComponent->stop();
        mComponent->release();
        mComponent.reset();
    }

    // A started component of 176x144 YV12 pictures at 30 frames a second, whose engine answers
    // with |script|; further settings in |params| before the start.
    void make(Script script = Coded, std::vector<C2Param*> params = {}) {
        mFactory = std::make_unique<C2KynVencFactory>(kAvc, false, false, nullptr);
        TestEngine::Options options;
        options.capabilities = FullCapabilities(EngineRecord());
        // The scripts answer the end of stream themselves, as Coded does, and some tests need it
        // left unanswered.
        options.eosOutput = false;
        options.outputsForInput = std::move(script);
        TestEngine::setNextOptions(options);
        ASSERT_EQ(C2_OK, mFactory->createComponent(3, &mComponent));
        mEngine = TestEngine::last();
        ASSERT_EQ(C2_OK, mComponent->setListener_vb(mListener, C2_MAY_BLOCK));
        C2StreamPictureSizeInfo::input size(0u, kWidth, kHeight);
        C2StreamFrameRateInfo::output rate(0u, 30.f);
        // The list takes pointers to local parameters, so configure() has to run before this
        // method returns. The size and rate come after the caller's own parameters.
        params.push_back(&size);
        params.push_back(&rate);
        configure(params);
        ASSERT_EQ(C2_OK, mComponent->start());
    }
    // Works before the start and while the component runs; the tests of run-time settings rely on
    // the second.
    void configure(const std::vector<C2Param*>& params) {
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        ASSERT_EQ(C2_OK, mComponent->intf()->config_vb(params, C2_MAY_BLOCK, &failures));
        ASSERT_TRUE(failures.empty());
    }
    void queue(std::unique_ptr<C2Work> work) {
        std::list<std::unique_ptr<C2Work>> items;
        items.push_back(std::move(work));
        ASSERT_EQ(C2_OK, mComponent->queue_nb(&items));
    }
    // The works done so far, once there are |count| (fewer after the time-out).
    std::vector<std::unique_ptr<C2Work>> done(size_t count) {
        // A time-out is reported but does not end the test, and takeWorks may return fewer or more
        // than asked for. Callers therefore assert the size before they index the result.
        EXPECT_TRUE(mListener->waitForWorks(count)) << "waiting for " << count << " works";
        return mListener->takeWorks();
    }
    std::vector<std::unique_ptr<C2Work>> queueAndWait(std::unique_ptr<C2Work> work,
                                                      size_t count = 1) {
        queue(std::move(work));
        return done(count);
    }
    std::shared_ptr<C2KynVenc::IntfImpl> impl() {
        return std::static_pointer_cast<InterfaceFixture::Interface>(mComponent->intf())->getImpl();
    }
    // The caller picks the type the entry was stored with; the entry must exist, since the result
    // is dereferenced unchecked.
    template <typename T>
    T store(const char* key) {
        return *impl()->mConfig->getValue<T>(key);
    }

    std::unique_ptr<C2ComponentFactory> mFactory;
    std::shared_ptr<RecordingListener> mListener = std::make_shared<RecordingListener>();
    std::shared_ptr<C2Component> mComponent;
    // Not cleared by releaseComponent, so the calls of a finished component can still be read.
    std::shared_ptr<TestEngine> mEngine;
};

TEST_F(EncodeRoadTest, OutputsFinishTheWorksTheyBelongTo) {
    struct Answer {
        std::vector<uint8_t> bytes;
        uint32_t state;
        // An offset of 0 gives the output the picture's own timestamp, so it finds its work. An
        // offset of 1 turns 33333 into 33334, which belongs to no work.
        uint64_t timestampOffset;  // from the picture's
    };
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        std::vector<uint8_t> coded;  // the one output buffer; empty: none
        std::vector<uint8_t> init;   // codec configuration; empty: none
        bool syncFrame;
        const char* errorLog;
    } cases[] = {
            {"a coded unit", {{{1, 2, 3}, kFilled, 0}}, {1, 2, 3}, {}, false, nullptr},
            {"codec configuration, then the key frame",
             {{{9, 8}, kFilled | kCsd, 0}, {{1, 2, 3}, kFilled | kKey, 0}},
             {1, 2, 3},
             {9, 8},
             true,
             nullptr},
            {"an empty codec configuration is dropped",
             {{{}, kFilled | kCsd, 0}, {{1, 2, 3}, kFilled, 0}},
             {1, 2, 3},
             {},
             false,
             nullptr},
            {"an output that is not ready is handed back",
             {{{7}, 0, 0}, {{1, 2, 3}, kFilled, 0}},
             {1, 2, 3},
             {},
             false,
             nullptr},
            {"an output of no stashed work is handed back",
             {{{7}, kFilled, 1}, {{1, 2, 3}, kFilled, 0}},
             {1, 2, 3},
             {},
             false,
             "Unknown output workId: 33334"},
            {"an empty output finishes the work without output",
             {{{}, kFilled, 0}},
             {},
             {},
             false,
             nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyn::test::LogCapture log;
        // The script keeps its own copy of the answers, so it does not depend on the loop's
        // variables while the engine holds it.
        const std::vector<Answer> answers = c.answers;
        make([answers](const vcodec::Buffer& input) {
            std::vector<TestEngine::Output> outputs;
            for (const Answer& a : answers) {
                outputs.push_back(Output(a.bytes, a.state, input.timestamp + a.timestampOffset));
            }
            return outputs;
        });
        std::vector<std::unique_ptr<C2Work>> works =
                queueAndWait(PictureWork(1, kWidth, kHeight, 80));
        // However many outputs the engine gave, the client gets one work: codec configuration and
        // outputs handed back do not finish it.
        ASSERT_EQ(1u, works.size());
        const std::unique_ptr<C2Work>& work = works[0];
        EXPECT_EQ(C2_OK, work->result);
        EXPECT_EQ(1u, Out(work).ordinal.frameIndex.peeku());
        EXPECT_EQ(33333u, Out(work).ordinal.timestamp.peeku());
        EXPECT_TRUE(work->input.buffers.empty()) << "the client's picture was not let go";
        ASSERT_EQ(c.coded.empty() ? 0u : 1u, Out(work).buffers.size());
        if (!c.coded.empty()) {
            EXPECT_EQ(c.coded, Bytes(Out(work).buffers[0]));
            // A key frame is recognised by the picture-type info attached to the buffer, so its
            // absence on the other outputs is checked too.
            EXPECT_EQ(c.syncFrame,
                      Out(work).buffers[0]->hasInfo(C2StreamPictureTypeInfo::output::PARAM_TYPE));
        }
        const C2StreamInitDataInfo::output* init = InitData(*work);
        // Checks both directions: the configuration must be present when the case names one and
        // absent when it does not, including the empty one that is dropped.
        ASSERT_EQ(!c.init.empty(), init != nullptr);
        if (init) {
            EXPECT_EQ(c.init,
                      std::vector<uint8_t>(init->m.value, init->m.value + init->flexCount()));
        }
        if (c.errorLog) {
            EXPECT_TRUE(log.contains(c.errorLog, "C2KynVenc"));
        }
        releaseComponent();
    }
}

// Follows the same kind of work before and after the first picture, because the component treats
// it differently: at first it answers alone, later it has to keep the order with what the engine
// still holds.
TEST_F(EncodeRoadTest, WorksWithoutPictureAndTheEndOfStream) {
    make();
    // Before any picture a work without one goes back at once; the engine sees nothing.
    std::vector<std::unique_ptr<C2Work>> works = queueAndWait(MakeWork(0));
    ASSERT_EQ(1u, works.size());
    EXPECT_EQ(1u, works[0]->workletsProcessed);
    EXPECT_EQ(0u, Out(works[0]).ordinal.frameIndex.peeku());
    EXPECT_TRUE(Given(*mEngine).empty());
    const std::vector<std::string> calls = mEngine->calls();
    // The engine was started by the work even though it was given no input.
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "Start"));

    ASSERT_EQ(1u, queueAndWait(PictureWork(1, kWidth, kHeight, 80)).size());
    // After pictures, an end of stream without one travels through the engine and comes back
    // once the engine ended the stream.
    works = queueAndWait(MakeWork(2, kEosFlag));
    ASSERT_EQ(1u, works.size());
    EXPECT_EQ(C2_OK, works[0]->result);
    // The engine's closing output has timestamp 0, yet the work comes back as frame 2 with its own
    // 66666 (2 x 33333), so these values come from the work and not from the output.
    EXPECT_EQ(2u, Out(works[0]).ordinal.frameIndex.peeku());
    EXPECT_EQ(66666u, Out(works[0]).ordinal.timestamp.peeku());
    EXPECT_TRUE(Out(works[0]).flags & kEosFlag);
    // The empty closing output may show up as no buffer or as a buffer without bytes; both are
    // accepted.
    EXPECT_TRUE(Out(works[0]).buffers.empty() || Bytes(Out(works[0]).buffers[0]).empty());
    std::vector<std::shared_ptr<vcodec::Buffer>> given = Given(*mEngine);
    ASSERT_EQ(2u, given.size());
    EXPECT_EQ(nullptr, given[1]->c2Buffer);
    // Compared for equality, so the request carries the end-of-stream state and no other.
    EXPECT_EQ(kEos, given[1]->state);
    EXPECT_EQ(66666u, given[1]->timestamp);
}

// An end of stream before any picture goes back at once; the next picture ends the stream with
// it, unless a flush, stop or reset came between.
TEST_F(EncodeRoadTest, EndOfStreamBeforeAnyPicture) {
    for (const char* between : {"nothing", "flush", "stop"}) {
        SCOPED_TRACE(between);
        make();
        // The work returns with its flag although the engine was never told; what remains is the
        // component's note that the stream has to end.
        std::vector<std::unique_ptr<C2Work>> works = queueAndWait(MakeWork(0, kEosFlag));
        ASSERT_EQ(1u, works.size());
        EXPECT_TRUE(Out(works[0]).flags & kEosFlag);
        if (std::string(between) == "flush") {
            std::list<std::unique_ptr<C2Work>> flushed;
            ASSERT_EQ(C2_OK, mComponent->flush_sm(C2Component::FLUSH_COMPONENT, &flushed));
        } else if (std::string(between) == "stop") {
            ASSERT_EQ(C2_OK, mComponent->stop());
            // A stopped component takes no works until it is started again, so the stop case needs
            // this before its picture.
            ASSERT_EQ(C2_OK, mComponent->start());
        }
        ASSERT_EQ(1u, queueAndWait(PictureWork(1, kWidth, kHeight, 80)).size());
        std::vector<std::shared_ptr<vcodec::Buffer>> given = Given(*mEngine);
        ASSERT_EQ(1u, given.size());
        // Only with nothing in between does the picture carry the end of stream. A flush or a stop
        // forgets the pending end, or it would cut short the new stream at its first picture.
        EXPECT_EQ(std::string(between) == "nothing", (given[0]->state & kEos) != 0);
        releaseComponent();
    }
}

// Pictures still with the engine when the client flushes, stops or resets: a flush hands them
// back, a stop or reset drops them; their late outputs finish nothing, and the next stream
// encodes.
TEST_F(EncodeRoadTest, FlushStopAndResetMidStream) {
    for (const char* how : {"flush", "stop", "reset"}) {
        SCOPED_TRACE(how);
        // Switched by the test while the engine may be running the script, hence atomic; shared,
        // so that the script's copy refers to the same flag.
        auto answer = std::make_shared<std::atomic<bool>>(false);
        make([answer](const vcodec::Buffer& input) {
            return *answer ? Coded(input) : std::vector<TestEngine::Output>();
        });
        for (uint64_t i = 0; i < 2; ++i) queue(PictureWork(i, kWidth, kHeight, 80));
        // The result is not used because the assertion below fails with the actual count. The wait
        // matters: without it the flush or stop could come before the pictures reach the engine,
        // and the late outputs would not be tested.
        Eventually([&] { return Given(*mEngine).size() >= 2; });
        ASSERT_EQ(2u, Given(*mEngine).size());
        std::list<std::unique_ptr<C2Work>> flushed;
        if (std::string(how) == "flush") {
            ASSERT_EQ(C2_OK, mComponent->flush_sm(C2Component::FLUSH_COMPONENT, &flushed));
            // A flush returns both works to the caller through this list, while after a stop or
            // reset the client gets nothing back for them.
            EXPECT_EQ(2u, flushed.size());
        } else {
            ASSERT_EQ(C2_OK, std::string(how) == "stop" ? mComponent->stop() : mComponent->reset());
            ASSERT_EQ(C2_OK, mComponent->start());
        }
        // A late output of a picture handed back finishes nothing.
        kyn::test::LogCapture log;
        // Timestamp 0 is that of the first picture, whose work is no longer stashed, so the output
        // must be logged as unknown and not be matched to anything.
        mEngine->queueOutput(Output({1, 2}, kFilled, 0));
        // Lets the late output go through before the next picture is queued, so the two cannot
        // mix.
        mEngine->sync();
        *answer = true;
        std::vector<std::unique_ptr<C2Work>> works =
                queueAndWait(PictureWork(2, kWidth, kHeight, 80));
        ASSERT_EQ(1u, works.size());
        // Only frame 2 comes back. If frames 0 or 1 were still stashed, they could turn up here in
        // its place.
        EXPECT_EQ(2u, Out(works[0]).ordinal.frameIndex.peeku());
        EXPECT_EQ(1u, Out(works[0]).buffers.size());
        EXPECT_TRUE(log.contains("Unknown output workId: 0", "C2KynVenc"));
        releaseComponent();
    }
}

// A picture that packs several sub-frames is handed to the engine once per sub-frame; each
// sub-frame but the last comes back as a work of its own.
TEST_F(EncodeRoadTest, BatchesOfSubFrames) {
    struct Element {
        uint64_t timestamp;
        uint32_t offset;
        uint32_t length;
    };
    struct Case {
        const char* name;
        std::vector<Element> elements;
        // Kept apart from the number of elements, so a case can claim more sub-frames than the
        // info has room for. With 5 claimed and 2 present, the component goes by the 2.
        uint32_t claimed;  // the batch size the info claims
        uint32_t flags;
        c2_status_t result;
        // Zero for the rejected batches. A 176x144 picture in 4:2:0 has 38016 bytes of samples, so
        // the offset of 1000000 lies far outside, and the first sub-frame, valid by itself, is
        // held back as well.
        size_t given;  // sub-frames the engine gets
    } cases[] = {
            {"three sub-frames",
             {{100, 0, 1000}, {200, 1000, 1000}, {300, 2000, 1000}},
             3,
             0,
             C2_OK,
             3},
            {"a size beyond what the info holds",
             {{100, 0, 1000}, {200, 1000, 1000}},
             5,
             0,
             C2_OK,
             2},
            {"the end of stream ends with the last sub-frame",
             {{100, 0, 1000}, {200, 1000, 1000}},
             2,
             kEosFlag,
             C2_OK,
             2},
            {"no sub-frame", {}, 0, 0, C2_BAD_VALUE, 0},
            {"a sub-frame past its buffer",
             {{100, 0, 1000}, {200, 1000000, 1000}},
             2,
             0,
             C2_BAD_VALUE,
             0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        std::unique_ptr<C2Work> work = PictureWork(1, kWidth, kHeight, 80, c.flags);
        // The info is allocated with room for the actual elements; batchSize is then written
        // separately and may disagree with it.
        auto info = C2KynVencInputBufferMetadataInfo::AllocShared(c.elements.size());
        info->m.batchSize = c.claimed;
        for (size_t i = 0; i < c.elements.size(); ++i) {
            info->m.batchConfig[i].timestamp = c.elements[i].timestamp;
            info->m.batchConfig[i].offset = c.elements[i].offset;
            info->m.batchConfig[i].length = c.elements[i].length;
        }
        work->input.buffers[0]->setInfo(info);
        // A batch of three gives three works, two made by the component and the client's own. A
        // rejected batch still returns the client's work, hence at least 1.
        const size_t expectedWorks = std::max<size_t>(c.given, 1);
        std::vector<std::unique_ptr<C2Work>> works = queueAndWait(std::move(work), expectedWorks);
        ASSERT_EQ(expectedWorks, works.size());

        std::vector<std::shared_ptr<vcodec::Buffer>> given = Given(*mEngine);
        ASSERT_EQ(c.given, given.size());
        for (size_t i = 0; i < c.given; ++i) {
            EXPECT_EQ(c.elements[i].timestamp, given[i]->timestamp);
            ASSERT_FALSE(given[i]->planes.empty());
            EXPECT_EQ(c.elements[i].offset, given[i]->planes[0].offset);
            // The end of stream goes with the last sub-frame only; on an earlier one it would end
            // the engine's stream before the rest was encoded.
            EXPECT_EQ(i + 1 == c.given && c.flags != 0, (given[i]->state & kEos) != 0);
        }
        // Sub-frames but the last: works made for them, in order, with their own timestamps.
        for (size_t i = 0; i + 1 < c.given; ++i) {
            // The extra works share the frame index of the client's work and are told apart by the
            // sub-frame's timestamp, which is also put in the custom ordinal.
            EXPECT_EQ(1u, Out(works[i]).ordinal.frameIndex.peeku());
            EXPECT_EQ(c.elements[i].timestamp, Out(works[i]).ordinal.timestamp.peeku());
            EXPECT_EQ(c.elements[i].timestamp, Out(works[i]).ordinal.customOrdinal.peeku());
            EXPECT_EQ(1u, Out(works[i]).buffers.size());
        }
        const std::unique_ptr<C2Work>& last = works.back();
        EXPECT_EQ(c.result, last->result);
        EXPECT_EQ(1u, Out(last).ordinal.frameIndex.peeku());
        // The client's work finishes last and keeps its own timestamp, 33333, not that of the last
        // sub-frame (300 in the first case).
        EXPECT_EQ(33333u, Out(last).ordinal.timestamp.peeku());
        EXPECT_TRUE(last->input.buffers.empty());
        EXPECT_EQ(c.flags != 0, (Out(last).flags & kEosFlag) != 0);
        releaseComponent();
    }
}

TEST_F(EncodeRoadTest, RunTimeSettingsReachTheEngineOnce) {
    using namespace vcodec::keys;
    make();
    // Brings the engine up first, so that the settings below reach a running engine and are not
    // part of its start-up.
    ASSERT_EQ(1u, queueAndWait(PictureWork(0, kWidth, kHeight, 80)).size());
    // Taken as a base because the start-up may have pushed this key already; only the increase is
    // checked.
    const int requestsBefore = mEngine->pushCount(kCodingRequestSyncFrame);

    C2StreamRequestSyncFrameTuning::output request(0u, C2_TRUE);
    C2StreamBitrateInfo::output bitrate(0u, 700000);
    C2StreamKynVencDynamicRefpTuning refp(0u);
    refp.refpType = 1;
    refp.refpValue = 0x15;
    refp.update = 1;
    configure({&request, &bitrate, &refp});
    // The assertions in configure() leave only that method, so the test has to ask whether they
    // failed before it goes on.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(1u, queueAndWait(PictureWork(1, kWidth, kHeight, 80)).size());
    EXPECT_EQ(requestsBefore + 1, mEngine->pushCount(kCodingRequestSyncFrame));
    // The value 1 as a 32-bit integer in little-endian bytes.
    EXPECT_EQ(std::vector<uint8_t>({1, 0, 0, 0}), mEngine->driverBytes(kCodingRequestSyncFrame));
    EXPECT_EQ(700000u, store<uint32_t>(kCodedBitrate));
    EXPECT_EQ(1u, *impl()->mConfig->getValue<uint32_t>({kVencDynamicRefpFrame, "refp-type"}));
    EXPECT_EQ(0x15u, *impl()->mConfig->getValue<uint32_t>({kVencDynamicRefpFrame, "refp-value"}));
    // The component clears the request and the update mark in the interface once they are applied;
    // if they stayed set, every later picture would ask for them again.
    EXPECT_EQ(C2_FALSE, Current<C2StreamRequestSyncFrameTuning::output>(*mComponent->intf()).value);
    EXPECT_EQ(0u, Current<C2StreamKynVencDynamicRefpTuning>(*mComponent->intf()).update);

    // Applied once: the next picture asks for nothing more.
    impl()->mConfig->setValue<uint32_t>({kVencDynamicRefpFrame, "refp-type"}, 0);
    // The store was set back to 0 by hand above. A component that applied the tuning a second time
    // would write 1 there again, so a value of 0 after this picture shows that it did not.
    ASSERT_EQ(1u, queueAndWait(PictureWork(2, kWidth, kHeight, 80)).size());
    EXPECT_EQ(requestsBefore + 1, mEngine->pushCount(kCodingRequestSyncFrame));
    EXPECT_EQ(0u, *impl()->mConfig->getValue<uint32_t>({kVencDynamicRefpFrame, "refp-type"}));
}

// The engine's frame rate follows the rate the pictures really come at, within 1 to 60.
TEST_F(EncodeRoadTest, FrameRateFollowsThePictures) {
    struct Case {
        const char* name;
        // 1,000,000 / 66667 is just under 15 and must be rounded to it. An interval of 10000 gives
        // 100, which is above 60, so the configured 30 stays.
        uint64_t interval;  // microseconds between pictures
        int32_t expected;
    } cases[] = {
            {"15 a second", 66667, 15},
            {"100 a second is not believed", 10000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        for (uint64_t i = 0; i < 4; ++i) {
            std::unique_ptr<C2Work> work = PictureWork(i, kWidth, kHeight, 80);
            // Replaces the timestamp MakeWork derived from the index, which would always look like
            // 30 frames a second.
            work->input.ordinal.timestamp = i * c.interval;
            ASSERT_EQ(1u, queueAndWait(std::move(work)).size());
        }
        EXPECT_EQ(c.expected, store<int32_t>(vcodec::keys::kCodedFrameRate));
        releaseComponent();
    }
}

class FailingFence : public C2Fence::Impl {
public:
    // Fails at once and with a definite error, so the test neither waits for a time-out nor
    // confuses the two.
    c2_status_t wait(c2_nsecs_t) override { return C2_CORRUPTED; }
    bool ready() const override { return false; }
    int dup() const override { return -1; }
};

// A picture whose producer's fence fails is never read: its work goes back with an error, the
// next picture encodes.
TEST_F(EncodeRoadTest, APictureWhoseFenceFailsIsNotEncoded) {
    make();
    std::shared_ptr<C2GraphicBlock> block;
    ASSERT_EQ(C2_OK,
              CreateBasicGraphicBlockPool()->fetchGraphicBlock(
                      kWidth, kHeight, kYv12, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    std::unique_ptr<C2Work> bad = MakeWork(0);
    // Built by hand because Picture() shares its block with an empty fence, which has nothing to
    // wait for.
    bad->input.buffers.push_back(C2Buffer::CreateGraphicBuffer(
            block->share(C2Rect(kWidth, kHeight), C2Fence(std::make_shared<FailingFence>()))));
    std::vector<std::unique_ptr<C2Work>> works = queueAndWait(std::move(bad));
    ASSERT_EQ(1u, works.size());
    // The work carries the same error the fence returned.
    EXPECT_EQ(C2_CORRUPTED, works[0]->result);
    EXPECT_TRUE(Out(works[0]).buffers.empty());
    works = queueAndWait(PictureWork(1, kWidth, kHeight, 80));
    ASSERT_EQ(1u, works.size());
    EXPECT_EQ(C2_OK, works[0]->result);
    EXPECT_EQ(1u, Out(works[0]).buffers.size());
    // One picture in total: the engine saw the second and was never handed the first.
    EXPECT_EQ(1u, Given(*mEngine).size());
}

// An output in a block the buffer manager does not know finishes its work without output.
TEST_F(EncodeRoadTest, OutputInAnUnknownBlockFinishesItsWorkWithoutIt) {
    // The engine never answers, so the work stays stashed until the test delivers an output of its
    // own.
    make([](const vcodec::Buffer&) { return std::vector<TestEngine::Output>(); });
    kyn::test::LogCapture log;
    queue(PictureWork(1, kWidth, kHeight, 80));
    // The output must not come before the picture has reached the engine, or there would be no
    // work for it to finish.
    Eventually([&] { return !Given(*mEngine).empty(); });
    ASSERT_EQ(1u, Given(*mEngine).size());

    auto output = std::make_shared<vcodec::Buffer>();
    output->index = 999;
    // The timestamp of frame 1, so the output does find its work; only its block, by index, is
    // unknown.
    output->timestamp = 33333;
    output->state = kFilled | kKey;
    output->planes.push_back(vcodec::Plane{nullptr, 0, 5});
    // Called on the component directly, past the engine, because the engine's own outputs use
    // blocks the buffer manager knows.
    std::static_pointer_cast<C2KynVenc>(mComponent)->NotifyOutputBufferReady(output);
    std::vector<std::unique_ptr<C2Work>> works = done(1);
    ASSERT_EQ(1u, works.size());
    EXPECT_EQ(1u, Out(works[0]).ordinal.frameIndex.peeku());
    EXPECT_TRUE(Out(works[0]).buffers.empty());
    EXPECT_TRUE(log.contains("block not found, index 999", "C2KynVenc"));
}

// A picture the extension failed to convert (here: rotate) goes back with the failure,
// unencoded; the next one encodes from its converted copy.
TEST_F(EncodeRoadTest, FailedConversionFailsOnlyItsWork) {
    C2StreamKynRotationInfo rotation(0u);
    rotation.value = 90;
    make(Coded, {&rotation});
    // Armed after the component is made and for one call, so the first picture's conversion fails
    // and the second one works.
    kyn::blit::BlitRecord::failCall("invalidate", -1, 1);
    std::vector<std::shared_ptr<C2Buffer>> pictures;
    for (uint64_t i = 0; i < 2; ++i) {
        std::unique_ptr<C2Work> work = PictureWork(i, kWidth, kHeight, 80);
        // Keeps a reference of the test's own, since the component empties the work's input and
        // the picture is still needed for the comparison below.
        pictures.push_back(work->input.buffers[0]);
        std::vector<std::unique_ptr<C2Work>> works = queueAndWait(std::move(work));
        ASSERT_EQ(1u, works.size());
        EXPECT_EQ(i == 0 ? C2_CORRUPTED : C2_OK, works[0]->result);
        EXPECT_EQ(i == 0 ? 0u : 1u, Out(works[0]).buffers.size());
        EXPECT_TRUE(works[0]->input.buffers.empty());
    }
    std::vector<std::shared_ptr<vcodec::Buffer>> given = Given(*mEngine);
    ASSERT_EQ(1u, given.size());
    // The timestamp of frame 1, which shows that the failed frame 0 never got to the engine.
    EXPECT_EQ(33333u, given[0]->timestamp);
    ASSERT_NE(nullptr, given[0]->c2Buffer);
    EXPECT_NE(pictures[1], given[0]->c2Buffer) << "the engine got the picture, not its copy";
    // Both carry what the conversion was told.
    std::shared_ptr<const C2KynColorConvertConfigInfo> original, copy;
    ASSERT_EQ(C2_OK, getBufferInfo(pictures[1], original));
    ASSERT_EQ(C2_OK, getBufferInfo(given[0]->c2Buffer, copy));
    EXPECT_EQ(90, copy->rotation.value);
    EXPECT_EQ(original->frameSize.width, copy->frameSize.width);
    // The picture is 176x144, so after a turn by 90 degrees the visible width is the former
    // height, 144.
    EXPECT_EQ(144u, copy->cropRect.width);
}

// An adaptive-resolution change ends the stream on the engine, waits for it to end, and starts
// the engine again at the new size; the work made for it never reaches the client. An engine
// that never ends the stream is reset after the wait: the works whose pictures it still held
// come back failed, each once.
TEST_F(EncodeRoadTest, AdaptiveResolutionChange) {
    struct Case {
        const char* name;
        uint64_t pictures;  // encoded before the change
        // These pictures are in the engine when the change comes, so an engine that never ends the
        // stream leaves their works to the component to fail.
        uint64_t held;      // then given to the engine, which never answers them
        bool engineEndsStream;
        bool flushBefore;  // a release of the wait left over from a flush
    } cases[] = {
            {"before any picture", 0, 0, true, false},
            {"after pictures", 2, 0, true, false},
            {"after a flush", 2, 0, true, true},
            {"an engine that never ends the stream", 2, 0, false, false},
            {"pictures left in an engine that never ends the stream", 1, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyn::test::LogCapture log;
        const bool ends = c.engineEndsStream;
        auto answering = std::make_shared<std::atomic<bool>>(true);
        make([ends, answering](const vcodec::Buffer& input) {
            // An end-of-stream request has no picture. Leaving it unanswered is how the script
            // plays an engine that never ends its stream.
            if (!input.c2Buffer && !ends) return std::vector<TestEngine::Output>();
            if (input.c2Buffer && !*answering) return std::vector<TestEngine::Output>();
            return Coded(input);
        });
        uint64_t index = 0;
        if (c.pictures == 0) {
            // A work without a picture starts the engine but gives it no input, so the change
            // meets a started engine with nothing to drain.
            ASSERT_EQ(1u, queueAndWait(MakeWork(index++)).size());
        }
        for (uint64_t i = 0; i < c.pictures; ++i) {
            ASSERT_EQ(1u, queueAndWait(PictureWork(index++, kWidth, kHeight, 80)).size());
        }
        const uint64_t firstHeld = index;
        *answering = false;
        for (uint64_t i = 0; i < c.held; ++i) queue(PictureWork(index++, kWidth, kHeight, 80));
        const size_t inEngine = static_cast<size_t>(c.pictures + c.held);
        // All pictures have to be in the engine before the change is configured; otherwise a held
        // one could still be taken up with the new size.
        Eventually([&] { return Given(*mEngine).size() >= inEngine; });
        ASSERT_EQ(inEngine, Given(*mEngine).size());
        *answering = true;  // for the pictures after the change
        if (c.flushBefore) {
            std::list<std::unique_ptr<C2Work>> flushed;
            // The pictures were all answered by now, so the flush has no work to hand back; what
            // it may leave behind is a wake-up that would end the later wait too early.
            ASSERT_EQ(C2_OK, mComponent->flush_sm(C2Component::FLUSH_COMPONENT, &flushed));
        }
        C2StreamKynVencAdaptiveResolutionTuning change(0u);
        change.modified = 1;
        change.width = 160;
        change.height = 128;
        configure({&change});
        // The picture keeps the old size of 176x144; it is the next one after the change and
        // triggers the switch to 160x128.
        queue(PictureWork(index, kWidth, kHeight, 80));
        // The component itself waits 3 s for an engine that never ends the stream.
        const size_t expected = static_cast<size_t>(c.held) + 1;
        EXPECT_TRUE(mListener->waitForWorks(expected));
        std::vector<std::unique_ptr<C2Work>> works = mListener->takeWorks();
        ASSERT_EQ(expected, works.size()) << "only the client's works come back";
        std::vector<uint64_t> failed;
        for (const std::unique_ptr<C2Work>& work : works) {
            const uint64_t frameIndex = work->input.ordinal.frameIndex.peeku();
            // Works are sorted out by index because the order in which the failed ones and the new
            // one arrive is not fixed.
            if (frameIndex == index) {
                EXPECT_EQ(C2_OK, work->result);
                EXPECT_EQ(index, Out(work).ordinal.frameIndex.peeku());
                EXPECT_EQ(1u, Out(work).buffers.size());
            } else {
                EXPECT_EQ(C2_CORRUPTED, work->result) << frameIndex;
                EXPECT_TRUE(Out(work).buffers.empty()) << frameIndex;
                failed.push_back(frameIndex);
            }
        }
        std::sort(failed.begin(), failed.end());
        std::vector<uint64_t> heldIndices;
        for (uint64_t i = 0; i < c.held; ++i) heldIndices.push_back(firstHeld + i);
        // Comparing sorted lists catches a missing work as well as one returned twice: {1, 2, 3}
        // in the last case.
        EXPECT_EQ(heldIndices, failed) << "every picture left in the engine comes back once";
        EXPECT_EQ(160u, store<uint32_t>("raw.size.width"));
        EXPECT_EQ(128u, store<uint32_t>("raw.size.height"));
        // The component clears the mark after the change, or the next picture would restart the
        // engine again.
        EXPECT_EQ(0u,
                  Current<C2StreamKynVencAdaptiveResolutionTuning>(*mComponent->intf()).modified);

        // With pictures in the engine, the end of stream reached it before it was reset.
        const std::vector<std::string> calls = mEngine->calls();
        const auto reset = std::find(calls.begin(), calls.end(), "Reset");
        ASSERT_NE(calls.end(), reset);
        // One start for the first stream and one after the change.
        EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "Start"));
        // Counts the inputs before the first reset and takes off the pictures, which leaves the
        // end-of-stream requests. In the last case 5 inputs less 4 pictures make 1; with no
        // picture there is no request and the result is 0.
        const size_t endsBeforeReset =
                std::count(calls.begin(), reset, std::string("EnqueInputBuffer")) - inEngine;
        EXPECT_EQ(inEngine == 0 ? 0u : 1u, endsBeforeReset);
        EXPECT_EQ(!c.engineEndsStream,
                  log.contains("no end of stream from the engine", "C2KynVenc"));
        // Gives late outputs time to arrive before the release, so that a second return of a work
        // would be seen below.
        mEngine->sync();
        releaseComponent();
        EXPECT_TRUE(mListener->takeWorks().empty()) << "no work comes back twice";
    }
}

// The component with each work's pre-processing held at its start until the test lets it go,
// and telling when a stop, reset or release interrupts its pre-processing.
class HeldPreprocessVenc : public C2KynVenc {
public:
    using C2KynVenc::C2KynVenc;

    // Has to be called before the work is queued, or the work may pass preprocess() before the
    // gate is closed.
    void hold() { setGo(false); }
    void letGo() { setGo(true); }
    bool waitForHeld() {
        return waitFor([this] { return mHeld; });
    }
    // True once |count| works have left pre-processing.
    bool waitForPreprocessed(int count) {
        return waitFor([this, count] { return mPreprocessed >= count; });
    }
    // True once interrupted, or once |engine| was reset or destroyed (without an interruption).
    bool waitForInterruptionOrTeardown(TestEngine& engine) {
        // Polls instead of waiting on mChanged, because the engine's calls do not signal it.
        // Accepting a teardown as well lets the test go on to its own checks when the component
        // tears down without interrupting.
        return Eventually([&] {
            {
                // The block ends the lock before the engine is asked for its calls, so the two
                // locks are never held together.
                std::lock_guard<std::mutex> guard(mLock);
                if (mInterrupted) return true;
            }
            const std::vector<std::string> calls = engine.calls();
            return std::count(calls.begin(), calls.end(), "Reset") +
                           std::count(calls.begin(), calls.end(), "Destroy") >
                   0;
        });
    }

protected:
    void preprocess(const std::unique_ptr<C2Work>& work,
                    const std::shared_ptr<C2BlockPool>& pool) override {
        {
            std::unique_lock<std::mutex> lock(mLock);
            if (!mGo) {
                // Stays true once set, so waitForHeld cannot miss a work that was held and let go
                // again.
                mHeld = true;
                mChanged.notify_all();
                // Waiting gives up mLock, so letGo() can take it. The time-out keeps a failed test
                // from blocking the component's thread for good.
                mChanged.wait_for(lock, kWaitTimeout, [this] { return mGo; });
            }
        }
        // Called without mLock: this may take long, and interruptPreprocess() needs the lock while
        // it runs.
        C2KynVenc::preprocess(work, pool);
        std::lock_guard<std::mutex> guard(mLock);
        // Counted after the base class returned, so waitForPreprocessed tells that the work has
        // really left this stage.
        ++mPreprocessed;
        mChanged.notify_all();
    }
    void interruptPreprocess() override {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mInterrupted = true;
        }
        // The flag is set first and the lock is released before the base class is called, so the
        // test hears of the interruption even if the base call takes time.
        C2KynVenc::interruptPreprocess();
    }

private:
    void setGo(bool go) {
        std::lock_guard<std::mutex> guard(mLock);
        mGo = go;
        mChanged.notify_all();
    }
    bool waitFor(const std::function<bool()>& done) {
        // The condition runs with mLock held, which is why the callers' lambdas read the members
        // directly.
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kWaitTimeout, done);
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    // Open by default, so the works of the end-of-stream case pass through without being held.
    bool mGo = true;
    bool mHeld = false;
    bool mInterrupted = false;
    int mPreprocessed = 0;
};

// A stop, reset or release while a work is in pre-processing waits for it (and ends at once a
// resolution change's wait for an engine that never ends the stream): the engine is reset or
// destroyed last, never started again behind the client's back. The work is dropped with the
// stream, and after a restart the next stream encodes.
TEST_F(EncodeRoadTest, StopResetAndReleaseWaitForPreProcessing) {
    for (const char* where : {"converting", "waiting for the end of stream"}) {
        for (const char* how : {"stop", "reset", "release"}) {
            SCOPED_TRACE(std::string(how) + " while " + where);
            const bool converting = std::string(where) == "converting";
            kyn::test::LogCapture log;
            // This test and OutputSplitIntoPieces need a subclass of the component, which the
            // factory cannot make, so they build the engine, interface and component by hand, in
            // that order.
            TestEngine::Options options;
            options.capabilities = FullCapabilities(EngineRecord());
            options.eosOutput = false;
            options.outputsForInput = [](const vcodec::Buffer& input) {
                // An end of stream never comes back.
                return input.c2Buffer ? Coded(input) : std::vector<TestEngine::Output>();
            };
            TestEngine::setNextOptions(options);
            std::shared_ptr<C2KynVenc::IntfImpl> intf =
                    InterfaceFixture::make("c2.kyn.avc.encoder", kAvc);
            ASSERT_TRUE(intf->mCodecInitialized.load());
            intf->setup(intf, nullptr, nullptr);
            std::shared_ptr<TestEngine> engine = TestEngine::last();
            ASSERT_NE(nullptr, engine);
            auto component = std::make_shared<HeldPreprocessVenc>(
                    MakeTraits("c2.kyn.avc.encoder", kAvc), 6, intf);
            // Stored in the fixture so that queue(), configure() and TearDown work on it. mEngine
            // is not set here, so the test uses its own engine variable.
            mComponent = component;
            ASSERT_EQ(C2_OK, component->setListener_vb(mListener, C2_MAY_BLOCK));
            C2StreamPictureSizeInfo::input size(0u, kWidth, kHeight);
            C2StreamFrameRateInfo::output rate(0u, 30.f);
            configure({&size, &rate});
            ASSERT_EQ(C2_OK, component->start());

            uint64_t index = 0;
            if (converting) {
                component->hold();
                queue(PictureWork(index++, kWidth, kHeight, 80));
                ASSERT_TRUE(component->waitForHeld());
            } else {
                // The change ends a stream only if the engine was given a picture, so one is
                // encoded first.
                ASSERT_EQ(1u, queueAndWait(PictureWork(index++, kWidth, kHeight, 80)).size());
                C2StreamKynVencAdaptiveResolutionTuning change(0u);
                change.modified = 1;
                change.width = 160;
                change.height = 128;
                configure({&change});
                queue(PictureWork(index++, kWidth, kHeight, 80));
                auto endOfStreamGiven = [&] {
                    for (const auto& buffer : Given(*engine)) {
                        if (!buffer->c2Buffer) return true;
                    }
                    return false;
                };
                // Once the request has reached the engine, which will not answer it, the component
                // is on its way into the wait that the call below must cut short.
                ASSERT_TRUE(Eventually(endOfStreamGiven));
            }

            // Runs on another thread because the call blocks until pre-processing is over, while
            // this thread still has to open the gate.
            auto done = std::async(std::launch::async, [&] {
                if (std::string(how) == "stop") return component->stop();
                if (std::string(how) == "reset") return component->reset();
                return component->release();
            });
            if (converting) {
                // The gate opens only after the call has made itself felt. Opened earlier, the
                // work could be through before the stop arrived, and the overlap would go
                // untested.
                EXPECT_TRUE(component->waitForInterruptionOrTeardown(*engine));
                component->letGo();
            }
            ASSERT_EQ(std::future_status::ready, done.wait_for(kWaitTimeout));
            EXPECT_EQ(C2_OK, done.get());
            // By now index is the number of works queued, 1 while converting and 2 in the other
            // case. A late restart of the engine would come from this stage, so the calls are read
            // after it has finished.
            ASSERT_TRUE(component->waitForPreprocessed(static_cast<int>(index)));
            const std::vector<std::string> calls = engine->calls();
            const char* last = std::string(how) == "release" ? "Destroy" : "Reset";
            // Searches from the end, which finds the last teardown.
            const auto teardown = std::find(calls.rbegin(), calls.rend(), last);
            ASSERT_NE(calls.rend(), teardown);
            // The range from the end back to that teardown holds the calls made after it. If no
            // "Start" is among them, find returns the end of the range, which is the teardown
            // itself.
            EXPECT_EQ(teardown, std::find(calls.rbegin(), teardown, "Start"))
                    << "the engine started again after the " << how;
            // The message belongs to a wait that ran out; its absence shows that the wait was
            // interrupted instead.
            EXPECT_FALSE(log.contains("no end of stream from the engine", "C2KynVenc"));
            EXPECT_TRUE(mListener->takeWorks().empty());

            // A released component cannot be started again, so only stop and reset go on to a new
            // stream.
            if (std::string(how) != "release") {
                ASSERT_EQ(C2_OK, component->start());
                std::vector<std::unique_ptr<C2Work>> works =
                        queueAndWait(PictureWork(index, kWidth, kHeight, 80));
                ASSERT_EQ(1u, works.size());
                EXPECT_EQ(index, Out(works[0]).ordinal.frameIndex.peeku());
                EXPECT_EQ(1u, Out(works[0]).buffers.size());
            }
            releaseComponent();
            EXPECT_TRUE(mListener->takeWorks().empty());
        }
    }
}

// The component with a post-process stage, as the features that rework outputs give it, and its
// post-process hook reachable.
class PostprocessingVenc : public C2KynVenc {
public:
    using C2KynVenc::C2KynVenc;
    using C2KynVenc::postprocess;

protected:
    // The base class runs first and the list of stages is set after it, so that this list, with
    // the third stage, is the one that stays.
    c2_status_t onInit(const Mutexed<ComponentData>::Locked& data) override {
        const c2_status_t status = C2KynVenc::onInit(data);
        data->setWorkflow({"preprocess", "process", "postprocess"});
        return status;
    }
};

// An output a feature described in pieces: the first stays with its work, every further one
// reaches the client as a work of its own, after it.
TEST_F(EncodeRoadTest, OutputSplitIntoPieces) {
    struct Case {
        const char* name;
        // Each piece is a timestamp, an offset and a length. The coded bytes equal their own
        // offsets, so {33333, 2, 3} must give 2, 3, 4.
        std::vector<C2KynBatchConfigStruct> pieces;
        bool keyFrame;
        // A first piece from 4 with length 8 would end at 12 in an output of 6 bytes: the output
        // then stays whole and the later piece is dropped, which leaves one work.
        size_t works;
        std::vector<std::vector<uint8_t>> outputs;  // of the works, in order
    } cases[] = {
            {"one piece", {{33333, 2, 3}}, false, 1, {{2, 3, 4}}},
            {"three pieces of a key frame",
             {{33333, 0, 2}, {40000, 2, 3}, {50000, 5, 1}},
             true,
             3,
             {{0, 1}, {2, 3, 4}, {5}}},
            {"no piece", {}, false, 1, {{0, 1, 2, 3, 4, 5}}},
            {"a first piece past the output keeps it whole",
             {{33333, 4, 8}, {40000, 0, 1}},
             false,
             1,
             {{0, 1, 2, 3, 4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine::Options options;
        options.capabilities = FullCapabilities(EngineRecord());
        TestEngine::setNextOptions(options);
        std::shared_ptr<C2KynVenc::IntfImpl> intf =
                InterfaceFixture::make("c2.kyn.avc.encoder", kAvc);
        ASSERT_TRUE(intf->mCodecInitialized.load());
        intf->setup(intf, nullptr, nullptr);
        auto component = std::make_shared<PostprocessingVenc>(
                MakeTraits("c2.kyn.avc.encoder", kAvc), 5, intf);
        ASSERT_EQ(C2_OK, component->setListener_vb(mListener, C2_MAY_BLOCK));
        // Started although the engine gets no input: the further pieces reach the listener through
        // the running component.
        ASSERT_EQ(C2_OK, component->start());

        std::unique_ptr<C2Work> work = MakeWork(1);
        std::shared_ptr<C2LinearBlock> block;
        ASSERT_EQ(C2_OK,
                  CreateBasicLinearBlockPool()->fetchLinearBlock(
                          6, C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                          &block));
        C2WriteView view = block->map().get();
        for (uint8_t i = 0; i < 6; ++i) view.data()[i] = i;
        std::shared_ptr<C2Buffer> coded =
                C2Buffer::CreateLinearBuffer(block->share(0, 6, C2Fence()));
        auto info = C2KynVencOutputBufferMetadataInfo::AllocShared(c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i) info->m.batchConfig[i] = c.pieces[i];
        coded->setInfo(info);
        if (c.keyFrame) {
            coded->setInfo(
                    std::make_shared<C2StreamPictureTypeInfo::output>(0u, C2Config::SYNC_FRAME));
        }
        // Fills in what the engine stage would have set, since the work is handed straight to the
        // last stage.
        work->worklets.front()->output.ordinal = work->input.ordinal;
        work->worklets.front()->output.buffers.push_back(coded);
        // When this returns, the test still owns the work with the first piece; the others went to
        // the listener.
        component->postprocess(work, nullptr);

        std::vector<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        if (c.works > 1) {
            // The listener gets the further pieces only, one fewer than the works expected, and
            // they are put behind the first to restore the order.
            std::vector<std::unique_ptr<C2Work>> extra = done(c.works - 1);
            for (auto& w : extra) works.push_back(std::move(w));
        }
        ASSERT_EQ(c.works, works.size());
        for (size_t i = 0; i < c.works; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(1u, Out(works[i]).buffers.size());
            EXPECT_EQ(c.outputs[i], Bytes(Out(works[i]).buffers[0]));
            EXPECT_EQ(1u, Out(works[i]).ordinal.frameIndex.peeku());
            // Only the first piece keeps the mark of a key frame, so the client does not count one
            // picture as several sync points.
            EXPECT_EQ(c.keyFrame && i == 0, Out(works[i]).buffers[0]->hasInfo(
                                                    C2StreamPictureTypeInfo::output::PARAM_TYPE));
            if (i > 0) {
                // A further piece takes its timestamp from the description, 40000 and 50000 in the
                // second case, while its frame index stays that of the original work.
                EXPECT_EQ(c.pieces[i].timestamp, Out(works[i]).ordinal.timestamp.peeku());
                EXPECT_EQ(c.pieces[i].timestamp, Out(works[i]).ordinal.customOrdinal.peeku());
                EXPECT_EQ(0u, static_cast<uint32_t>(Out(works[i]).flags));
            }
        }
        // Done by hand because this component was never stored in mComponent, so TearDown does not
        // know it.
        EXPECT_EQ(C2_OK, component->stop());
        EXPECT_EQ(C2_OK, component->release());
    }
}

}  // namespace
}  // namespace android::test
