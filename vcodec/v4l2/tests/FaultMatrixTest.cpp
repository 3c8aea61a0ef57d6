// Every request the encoder engine makes of the driver, failed once and failed for good at
// the point of the stream where the engine makes it. Whatever the driver answers, the engine
// either goes on or raises its fatal event ("initDriver failed" at start, "EncodeError"
// later), gives every input and output back by the next flush or reset, and encodes again
// after a reset and a start. Every wait has a time-out: a silent stream fails the case.
#include <algorithm>
#include <ostream>
#include <set>
#include <tuple>

#include "EngineFixture.h"

namespace vcodec::v4l2::test {
namespace {

using kyn::vcodec_driver::NodeSpec;

constexpr uint32_t kIn = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kWidth = 64, kHeight = 64;
constexpr int kWaitMs = 3000;

// Requests that are no ioctl.
constexpr unsigned long kOpen = 0;
constexpr unsigned long kPoll = 1;

// Where in the life of the stream the request is failed.
enum class Point { Initialize, Start, Pictures, EndOfStream, Flush };

// What the engine may do about it.
enum Outcome : unsigned {
    kGoesOn = 1,     // the stream goes on as if nothing happened
    kEvent = 2,      // the fatal event
    kInitFails = 4,  // Initialize reports the failure; a later Initialize works
};
constexpr unsigned kEither = kGoesOn | kEvent;

struct Fault {
    const char* name;
    unsigned long request;
    int64_t key;  // as the driver keys the request (buffer type, control id); -1 any
    Point point;
    unsigned once;     // allowed outcomes when the request fails once
    unsigned forGood;  // ... when it fails from then on
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

const Fault kFaults[] = {
        {"OpenAtInitialize", kOpen, -1, Point::Initialize, kInitFails, kInitFails},
        {"QueryCapAtInitialize", VIDIOC_QUERYCAP, -1, Point::Initialize, kInitFails, kInitFails},
        {"EnumFormatsAtInitialize", VIDIOC_ENUM_FMT, -1, Point::Initialize, kGoesOn, kGoesOn},
        {"EnumFrameSizesAtInitialize", VIDIOC_ENUM_FRAMESIZES, -1, Point::Initialize, kGoesOn,
         kGoesOn},

        {"SubscribeAtStart", VIDIOC_SUBSCRIBE_EVENT, -1, Point::Start, kGoesOn, kGoesOn},
        // Controls the engine does not depend on; without them the driver may not be able to
        // encode, and says so with its own error event.
        {"SetControlAtStart", VIDIOC_S_CTRL, -1, Point::Start, kGoesOn, kEither},
        {"SetExtControlsAtStart", VIDIOC_S_EXT_CTRLS, -1, Point::Start, kGoesOn, kEither},
        {"SetParamAtStart", VIDIOC_S_PARM, -1, Point::Start, kGoesOn, kGoesOn},
        {"SetInputFormatAtStart", VIDIOC_S_FMT, kIn, Point::Start, kEvent, kEvent},
        {"SetOutputFormatAtStart", VIDIOC_S_FMT, kOut, Point::Start, kEvent, kEvent},
        {"SetSelectionAtStart", VIDIOC_S_SELECTION, -1, Point::Start, kGoesOn, kGoesOn},
        {"GetControlAtStart", VIDIOC_G_CTRL, -1, Point::Start, kGoesOn, kGoesOn},
        // Once: the first request of a queue frees its buffers, and the second asks again.
        {"RequestInputBuffersAtStart", VIDIOC_REQBUFS, kIn, Point::Start, kGoesOn, kEvent},
        {"RequestOutputBuffersAtStart", VIDIOC_REQBUFS, kOut, Point::Start, kGoesOn, kEvent},

        {"QueryInputBufferWithPictures", VIDIOC_QUERYBUF, kIn, Point::Pictures, kEvent, kEvent},
        {"QueryOutputBufferWithPictures", VIDIOC_QUERYBUF, kOut, Point::Pictures, kEvent, kEvent},
        {"QueueInputWithPictures", VIDIOC_QBUF, kIn, Point::Pictures, kEvent, kEvent},
        {"QueueOutputWithPictures", VIDIOC_QBUF, kOut, Point::Pictures, kEvent, kEvent},
        {"StreamOnInputWithPictures", VIDIOC_STREAMON, kIn, Point::Pictures, kGoesOn, kEvent},
        {"StreamOnOutputWithPictures", VIDIOC_STREAMON, kOut, Point::Pictures, kGoesOn, kEvent},
        {"DequeueInputWithPictures", VIDIOC_DQBUF, kIn, Point::Pictures, kGoesOn, kEvent},
        {"DequeueOutputWithPictures", VIDIOC_DQBUF, kOut, Point::Pictures, kGoesOn, kEvent},
        {"PollWithPictures", kPoll, -1, Point::Pictures, kEvent, kEvent},
        // The driver raises its error event; the engine cannot take it.
        {"DequeueEventWithPictures", VIDIOC_DQEVENT, -1, Point::Pictures, kEvent, kEvent},
        {"SetControlWithPictures", VIDIOC_S_CTRL, -1, Point::Pictures, kGoesOn, kGoesOn},
        {"SetExtControlsWithPictures", VIDIOC_S_EXT_CTRLS, -1, Point::Pictures, kGoesOn, kGoesOn},
        {"GetExtControlsWithPictures", VIDIOC_G_EXT_CTRLS, -1, Point::Pictures, kGoesOn, kGoesOn},
        {"GetParamWithPictures", VIDIOC_G_PARM, -1, Point::Pictures, kGoesOn, kGoesOn},

        {"StopCommandAtEndOfStream", VIDIOC_ENCODER_CMD, V4L2_ENC_CMD_STOP, Point::EndOfStream,
         kEvent, kEvent},
        {"DequeueLastOutputAtEndOfStream", VIDIOC_DQBUF, kOut, Point::EndOfStream, kGoesOn, kEvent},

        // The flush after the end of the stream, and the picture after it.
        {"StreamOffInputAtFlush", VIDIOC_STREAMOFF, kIn, Point::Flush, kEither, kEither},
        {"StreamOffOutputAtFlush", VIDIOC_STREAMOFF, kOut, Point::Flush, kEither, kEither},
        {"RequestInputBuffersAtFlush", VIDIOC_REQBUFS, kIn, Point::Flush, kGoesOn, kEvent},
        {"RequestOutputBuffersAtFlush", VIDIOC_REQBUFS, kOut, Point::Flush, kGoesOn, kEvent},
        {"StreamOnInputAtFlush", VIDIOC_STREAMON, kIn, Point::Flush, kGoesOn, kEvent},
        {"StreamOnOutputAtFlush", VIDIOC_STREAMON, kOut, Point::Flush, kGoesOn, kEvent},
};

class FaultMatrix : public EngineTest,
                    public ::testing::WithParamInterface<std::tuple<Fault, bool>> {
protected:
    const Fault& fault() const { return std::get<0>(GetParam()); }
    bool forGood() const { return std::get<1>(GetParam()); }

    void inject() {
        const Fault& f = fault();
        if (f.request == kOpen) {
            Driver::get().setNodes({{0, KYN_VCODEC_ENC_DRIVER_NAME, NodeSpec::Fault::OpenFails}});
        } else if (f.request == kPoll) {
            Driver::get().failPolls(forGood() ? 1 << 30 : 1);
        } else {
            Driver::get().failRequest(f.request, EIO, f.key, forGood() ? -1 : 1);
        }
        if (f.request == VIDIOC_DQEVENT) Driver::get().raiseEncoderError();
    }
    void injectAt(Point p) {
        if (fault().point == p) inject();
    }
    // The driver answers as it should again; open nodes stay open.
    static void lift() { Driver::get().reset(); }

    int initialize() {
        const int r = engine->Initialize(nullptr, config, caps);
        engine->SetCallback(recorder.callback());
        return r;
    }
    void writeConfig() {
        writeStartupConfig(kWidth, kHeight);
        // The dequeue passes then read the driver's resolution record.
        config->setValue<uint32_t>("kyn.venc.vilte.adaptive.resolution.enable", 1);
    }

    // Under the recorder's lock.
    bool fatal() const {
        return std::any_of(recorder.events.begin(), recorder.events.end(),
                           [](const auto& e) { return e->data.size() == 4; });
    }
    bool encoded(uint64_t timestamp) const {
        return std::any_of(recorder.outputs.begin(), recorder.outputs.end(), [&](const auto& b) {
            return b->timestamp == timestamp && b->planes[0].length > 0 &&
                   !(b->flags & vcodec::BUFFER_STATE_CODEC_CONFIG);
        });
    }
    // An end-of-stream output among those from |from| on.
    bool ended(size_t from) const {
        return std::any_of(recorder.outputs.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                              from, recorder.outputs.size())),
                           recorder.outputs.end(),
                           [](const auto& b) { return b->flags & vcodec::BUFFER_STATE_EOS; });
    }
    bool noEvent() {
        std::lock_guard<std::mutex> l(recorder.mLock);
        return !fatal();
    }

    // Pictures through the engine, each at a new bitrate so that the passes send controls.
    void feed(std::initializer_list<uint64_t> timestamps) {
        for (uint64_t ts : timestamps) {
            config->setValue<uint32_t>("coded.bitrate", static_cast<uint32_t>(1000000 + ts));
            engine->EnqueInputBuffer(recorder.picture(pictureSize(kWidth, kHeight), 100, ts));
            ++sent;
        }
    }
    void endOfStream() {
        auto b = std::make_shared<vcodec::Buffer>();
        b->flags = vcodec::BUFFER_STATE_EOS;
        engine->EnqueInputBuffer(b);
        ++sent;
    }
    // The stream went on or the engine raised its event; false when it went silent.
    template <typename Pred>
    bool goesOnOrFails(Pred done) {
        return recorder.waitFor([&] { return fatal() || done(); }, kWaitMs);
    }

    void everyBufferBack(const char* after) {
        std::lock_guard<std::mutex> l(recorder.mLock);
        EXPECT_EQ(sent, recorder.inputs.size()) << after;
        EXPECT_EQ(static_cast<size_t>(recorder.handed), recorder.outputs.size()) << after;
        EXPECT_EQ(recorder.inputs.size(), std::set<std::shared_ptr<vcodec::Buffer>>(
                                                  recorder.inputs.begin(), recorder.inputs.end())
                                                  .size());
        EXPECT_EQ(recorder.outputs.size(), std::set<std::shared_ptr<vcodec::Buffer>>(
                                                   recorder.outputs.begin(), recorder.outputs.end())
                                                   .size());
    }

    size_t sent = 0;  // inputs handed to the engine
};

TEST_P(FaultMatrix, GoesOnOrFailsAndGivesEveryBufferBack) {
    engine = std::dynamic_pointer_cast<VCodecV4L2>(v4l2_getVCodec("c2.kyn.avc.encoder.v4l2"));
    ASSERT_TRUE(engine);
    unsigned outcome = 0;

    injectAt(Point::Initialize);
    if (initialize() != 0) {
        outcome |= kInitFails;
        EXPECT_EQ(vcodec::VCODEC_STATE_UNINIT, engine->getState());
        if (forGood()) {
            EXPECT_EQ(1, initialize());
        }
        lift();
        ASSERT_EQ(0, initialize());
    }
    std::vector<unsigned int> coded{V4L2_PIX_FMT_H264};
    EXPECT_EQ(1u, caps->getSupportedProfileLevel(coded)->size());
    caps->getSupportedInputType();
    caps->getSupportedOutputType();
    writeConfig();

    injectAt(Point::Start);
    engine->Start();
    const bool started = engine->getState() == vcodec::VCODEC_STATE_IDLE;
    if (!started) {
        EXPECT_EQ(vcodec::VCODEC_STATE_INIT, engine->getState());
    }

    if (started) {
        injectAt(Point::Pictures);
        feed({1000, 2000, 3000});
        ASSERT_TRUE(goesOnOrFails([&] {
            return recorder.inputs.size() == sent && encoded(1000) && encoded(2000) &&
                   encoded(3000);
        })) << "silent with pictures";
    }
    if (started && noEvent()) {
        injectAt(Point::EndOfStream);
        endOfStream();
        ASSERT_TRUE(goesOnOrFails([&] { return recorder.inputs.size() == sent && ended(0); }))
                << "silent at the end";
    }
    if (started && noEvent()) {
        injectAt(Point::Flush);
        engine->Flush();
        feed({9000});
        ASSERT_TRUE(goesOnOrFails([&] { return recorder.inputs.size() == sent && encoded(9000); }))
                << "silent after the flush";
    }

    // Every buffer back by the next flush, each once, and nothing held after the reset. No
    // output buffers are given from now on: a pass posted before the flush may still ask.
    recorder.setBudget(0);
    engine->Flush();
    everyBufferBack("flush");
    engine->Reset();
    EXPECT_EQ(vcodec::VCODEC_STATE_INIT, engine->getState());
    everyBufferBack("reset");
    recorder.setBudget(1 << 20);
    size_t eventsBefore = 0, outputsBefore = 0;
    {
        std::lock_guard<std::mutex> l(recorder.mLock);
        if (fatal()) {
            outcome |= kEvent;
            // The fatal event names the failure of a start, or of the stream.
            for (const auto& e : recorder.events) {
                uint32_t sub = 0;
                ASSERT_EQ(4u, e->data.size()) << e->message;
                memcpy(&sub, e->data.data(), 4);
                EXPECT_EQ(started ? 2u : 3u, sub) << e->message;
                EXPECT_EQ(started ? "EncodeError" : "initDriver failed", e->message);
            }
        } else {
            EXPECT_TRUE(recorder.events.empty()) << recorder.events[0]->message;
            if (started) outcome |= kGoesOn;
        }
        eventsBefore = recorder.events.size();
        outputsBefore = recorder.outputs.size();
    }
    const unsigned allowed = forGood() ? fault().forGood : fault().once;
    EXPECT_NE(0u, outcome & allowed) << "outcome " << outcome << ", allowed " << allowed;
    if (allowed == kInitFails) {
        EXPECT_EQ(kInitFails | kGoesOn, outcome);
    }

    // The driver answers again: a start after the reset encodes.
    lift();
    engine->Start();
    ASSERT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());
    feed({20000, 21000});
    endOfStream();
    ASSERT_TRUE(recorder.waitFor(
            [&] { return ended(outputsBefore) && encoded(20000) && encoded(21000); }, kWaitMs))
            << "no stream after the reset";
    std::lock_guard<std::mutex> l(recorder.mLock);
    EXPECT_EQ(eventsBefore, recorder.events.size()) << recorder.events.back()->message;
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Fault, bool>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "ForGood" : "Once");
}

INSTANTIATE_TEST_SUITE_P(Requests, FaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::Bool()),
                         caseName);

}  // namespace
}  // namespace vcodec::v4l2::test
