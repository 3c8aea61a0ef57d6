// Pictures through the encoder engine on the stand-in node: end to end with decoding,
// flush and reset mid-stream, run-time changes, output starvation, injected failures, and
// the Buffer <-> V4L2 buffer transfer rules.
#include <algorithm>
#include <map>
#include <cmath>
#include <set>
#include <thread>

#include <memorystandin/MemoryStandIn.h>
#include <vcodec/VCodec.h>
#include <vcodec/util/Memory.h>

#include "DecodeCheck.h"
#include "EngineFixture.h"

namespace vcodec::v4l2::test {
namespace {

constexpr uint32_t kWidth = 128, kHeight = 64;
constexpr uint32_t kIn = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

class EncodeFlowTest : public EngineTest {
protected:
    void start(bool prepend = true) {
        ASSERT_TRUE(makeEngine());
        writeStartupConfig(kWidth, kHeight);
        config->setValue<uint32_t>("output.buffers.prepend-header", prepend ? 1 : 0);
        engine->Start();
        ASSERT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());
    }
    std::shared_ptr<vcodec::Buffer> picture(uint8_t fill, uint64_t ts) {
        return recorder.picture(pictureSize(kWidth, kHeight), fill, ts);
    }
    static std::shared_ptr<vcodec::Buffer> endOfStream(uint64_t ts) {
        auto b = std::make_shared<vcodec::Buffer>();
        b->flags = vcodec::BUFFER_STATE_EOS;
        b->timestamp = ts;
        return b;
    }
    bool waitOutputs(size_t n) {
        return recorder.waitFor([&] { return recorder.outputs.size() >= n; });
    }
    bool everyBufferBack(size_t inputsSent) {
        return recorder.waitFor([&] {
            return recorder.inputs.size() == inputsSent &&
                   recorder.outputs.size() == static_cast<size_t>(recorder.handed);
        });
    }
};

TEST_F(EncodeFlowTest, StoreEncodesAClipEndToEnd) {
    struct Mode {
        bool prepend;
        bool dummyNal;
    };
    for (const Mode mode : {Mode{false, false}, Mode{true, true}}) {
        SCOPED_TRACE(mode.prepend ? "headers prepended, dummy NAL tail"
                                  : "headers as their own output");
        Driver::get().reset();
        Recorder rec;
        vcodec::VCodec codec("c2.kyn.avc.encoder.v4l2");
        std::shared_ptr<vcodec::Config> cfg;
        std::shared_ptr<vcodec::Capabilities> capabilities;
        ASSERT_EQ(0, codec.Initialize(nullptr, cfg, capabilities));
        ASSERT_EQ("VCodecV4L2Enc", codec.getEngine()->name());
        codec.SetCallback(rec.callback());
        config = cfg;
        writeStartupConfig(kWidth, kHeight);
        cfg->setValue<uint32_t>("output.buffers.prepend-header", mode.prepend ? 1 : 0);
        cfg->setValue<uint32_t>("kyn.ext.dummynal.mode", mode.dummyNal ? 1 : 0);
        codec.Start();

        const uint8_t fills[] = {40, 70, 100, 130, 160, 190, 220, 90};
        std::vector<uint64_t> sent;
        std::map<vcodec::Buffer*, uint64_t> sentBy;
        for (size_t i = 0; i < std::size(fills); ++i) {
            const uint64_t ts = 5000000000ull + i * 33333;  // beyond 32 bits of microseconds
            sent.push_back(ts);
            auto p = rec.picture(pictureSize(kWidth, kHeight), fills[i], ts);
            sentBy[p.get()] = ts;
            codec.EnqueInputBuffer(p);
        }
        auto eos = endOfStream(sent.back() + 33333);
        sentBy[eos.get()] = eos->timestamp;
        codec.EnqueInputBuffer(eos);
        ASSERT_TRUE(rec.waitFor([&] {
            return !rec.outputs.empty() && (rec.outputs.back()->flags & vcodec::BUFFER_STATE_EOS);
        }));
        ASSERT_TRUE(rec.waitFor([&] { return rec.inputs.size() == std::size(fills) + 1; }));
        // Every input back once, with its own timestamp (the end of stream comes back at once).
        for (const auto& in : rec.inputs) {
            ASSERT_EQ(1u, sentBy.count(in.get()));
            EXPECT_EQ(sentBy[in.get()], in->timestamp);
            sentBy.erase(in.get());
        }

        // Checked on copies: the engine may still call back while the test looks.
        std::vector<std::shared_ptr<vcodec::Buffer>> outputs;
        std::vector<std::vector<uint8_t>> bytesOf;
        {
            std::lock_guard<std::mutex> l(rec.mLock);
            outputs = rec.outputs;
            bytesOf = rec.bytes;
        }
        size_t first = 0;
        std::vector<uint8_t> csd;
        if (!mode.prepend) {
            ASSERT_TRUE(outputs[0]->flags & vcodec::BUFFER_STATE_CODEC_CONFIG);
            EXPECT_EQ(sent[0], outputs[0]->timestamp);
            csd = bytesOf[0];
            first = 1;
        }
        ASSERT_EQ(first + std::size(fills) + 1, outputs.size());
        std::vector<std::vector<uint8_t>> units;
        for (size_t i = 0; i < std::size(fills); ++i) {
            const auto& out = outputs[first + i];
            EXPECT_EQ(sent[i], out->timestamp) << i;
            EXPECT_EQ(i == 0, (out->flags & vcodec::BUFFER_STATE_KEY_FRAME) != 0) << i;
            EXPECT_EQ(0u, out->flags & vcodec::BUFFER_STATE_CODEC_CONFIG) << i;
            const auto& bytes = bytesOf[first + i];
            if (mode.dummyNal) {
                ASSERT_GE(bytes.size(), 6u);
                EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0x0C, 0x80}),
                          std::vector<uint8_t>(bytes.end() - 6, bytes.end()));
            }
            units.push_back(bytes);
        }
        const auto& last = outputs.back();
        EXPECT_EQ(vcodec::BUFFER_STATE_FILLED | vcodec::BUFFER_STATE_EOS, last->flags);
        EXPECT_EQ(0u, last->timestamp);
        EXPECT_EQ(0u, last->planes[0].length);

        const auto pictures = decodeH264(csd, units);
        ASSERT_EQ(std::size(fills), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(kWidth, pictures[i].width);
            EXPECT_NEAR(fills[i], meanLuma(pictures[i]), 8.0) << i;
        }
        // The end of stream without a picture went out as the stop command.
        EXPECT_EQ(1u, Driver::get().requests(VIDIOC_ENCODER_CMD).size());
        codec.Destroy();
    }
}

TEST_F(EncodeFlowTest, FlushAndResetMidStreamReturnEveryBuffer) {
    start(false);
    size_t sent = 0;
    for (; sent < 12; ++sent)
        engine->EnqueInputBuffer(picture(static_cast<uint8_t>(20 + sent * 10), sent * 1000));
    ASSERT_TRUE(waitOutputs(4));
    // A dequeue pass running as the flush is asked may post one more enqueue pass, which
    // runs after the flush and asks for fresh output buffers; none are given now, so what
    // the flush returned is all the engine ever had.
    recorder.setBudget(0);
    engine->Flush();
    EXPECT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());
    ASSERT_TRUE(everyBufferBack(sent));
    std::set<vcodec::Buffer*> unique;
    for (auto& b : recorder.inputs) unique.insert(b.get());
    EXPECT_EQ(sent, unique.size());  // each input once

    recorder.setBudget(1 << 20);
    for (int i = 0; i < 6; ++i, ++sent) engine->EnqueInputBuffer(picture(80, 100000 + sent * 1000));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.inputs.size() > 12; }));
    engine->Reset();
    EXPECT_EQ(vcodec::VCODEC_STATE_INIT, engine->getState());
    ASSERT_TRUE(everyBufferBack(sent));

    // A new stream after the reset: headers again, and pictures that decode.
    const size_t before = recorder.outputs.size();
    engine->Start();
    for (int i = 0; i < 3; ++i, ++sent) engine->EnqueInputBuffer(picture(200, 900000 + i * 1000));
    engine->EnqueInputBuffer(endOfStream(0));
    ++sent;
    ASSERT_TRUE(recorder.waitFor([&] {
        return recorder.outputs.size() > before &&
               (recorder.outputs.back()->flags & vcodec::BUFFER_STATE_EOS);
    }));
    std::lock_guard<std::mutex> l(recorder.mLock);
    ASSERT_TRUE(recorder.outputs[before]->flags & vcodec::BUFFER_STATE_CODEC_CONFIG);
    std::vector<std::vector<uint8_t>> units(recorder.bytes.begin() + before + 1,
                                            recorder.bytes.end() - 1);
    const auto pictures = decodeH264(recorder.bytes[before], units);
    ASSERT_EQ(3u, pictures.size());
    EXPECT_NEAR(200, meanLuma(pictures[2]), 8.0);
}

// A driver keeps a client's memory attached to the slot it came in while the same memory comes
// back there: rotating client buffers go back into the slots they had, known by their memory, not
// by the descriptor number they come with.
TEST_F(EncodeFlowTest, RotatingPicturesGoBackIntoTheSlotTheirMemoryHad) {
    start();
    std::vector<std::shared_ptr<vcodec::Buffer>> client;
    for (uint8_t fill : {40, 120, 200}) client.push_back(picture(fill, 0));
    auto inFd = [](const vcodec::Buffer& b) {
        return static_cast<const vcodec::Dma*>(b.planes[0].memory.get())->fd;
    };
    // Another descriptor of the third buffer's memory, as a client that dups its handles has.
    const int dupFd = dup(inFd(*client[2]));
    ASSERT_GE(dupFd, 0);
    std::map<int, int> memoryOf{
            {inFd(*client[0]), 0}, {inFd(*client[1]), 1}, {inFd(*client[2]), 2}, {dupFd, 2}};
    auto lend = [&](size_t which, uint64_t ts, bool viaDup) {
        auto b = std::make_shared<vcodec::Buffer>();
        b->planes = client[which]->planes;
        if (viaDup)
            b->planes[0].memory =
                    std::make_shared<vcodec::Dma>(dupFd, b->planes[0].memory->length(-1));
        b->timestamp = ts;
        return b;
    };
    // One picture in flight at a time: a queue that hands out its oldest free slot would give
    // each lending a slot the buffer never had.
    const size_t pictures = 12;
    for (size_t i = 0; i < pictures; ++i) {
        engine->EnqueInputBuffer(lend(i % 3, 1000 + i * 1000, i % 6 == 5));
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.inputs.size() == i + 1; }));
    }
    const auto queued = Driver::get().queued(kIn);
    ASSERT_EQ(pictures, queued.size());
    std::map<int, std::set<uint32_t>> slotsOf;
    for (const auto& q : queued) {
        ASSERT_EQ(1u, memoryOf.count(q.fd[0]));
        slotsOf[memoryOf[q.fd[0]]].insert(q.index);
    }
    for (const auto& [memory, slots] : slotsOf) EXPECT_EQ(1u, slots.size()) << "memory " << memory;

    // The slot of a memory is taken (the same memory lent twice at once): another free slot.
    Driver::get().holdOutput(true);
    engine->EnqueInputBuffer(lend(0, 100000, false));
    engine->EnqueInputBuffer(lend(0, 101000, false));
    ASSERT_TRUE(recorder.waitFor([&] { return Driver::get().queued(kIn).size() == pictures + 2; }));
    Driver::get().holdOutput(false);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.inputs.size() == pictures + 2; }));
    const auto both = Driver::get().queued(kIn);
    EXPECT_EQ(*slotsOf[0].begin(), both[pictures].index);
    EXPECT_NE(both[pictures].index, both[pictures + 1].index);
    close(dupFd);
}

TEST_F(EncodeFlowTest, RunTimeChangesReachTheNextPicture) {
    start();
    Driver::get().holdOutput(true);
    engine->EnqueInputBuffer(picture(50, 1000));
    ASSERT_TRUE(recorder.waitFor([&] { return Driver::get().queued(kIn).size() == 1; }));
    // Written without notification while the picture is in the driver; the dequeue pass
    // that follows refreshes the configuration before any enqueue pass pushes them.
    config->setValue<uint32_t>("coded.bitrate", 500000);
    config->setValue<int32_t>("kyn.venc.frame.level.qp", 30);
    Driver::get().holdOutput(false);
    ASSERT_TRUE(waitOutputs(1));
    EXPECT_EQ(500000u, *config->getValue<uint32_t>("coded.bitrate"));
    engine->EnqueInputBuffer(picture(60, 2000));
    ASSERT_TRUE(waitOutputs(2));
    // A sync-frame request, written with notification from the component's thread.
    config->setValue<uint32_t>("coding.request-sync-frame", 1, true);
    engine->EnqueInputBuffer(picture(70, 3000));
    ASSERT_TRUE(waitOutputs(3));
    config->setValue<int32_t>("kyn.venc.frame.level.qp",
                              30);  // unchanged value: nothing new is sent
    engine->EnqueInputBuffer(picture(80, 4000));
    ASSERT_TRUE(waitOutputs(4));

    const auto settings = Driver::get().encodedSettings();
    ASSERT_EQ(4u, settings.size());
    EXPECT_EQ(2000000, settings[0].bitrate);
    EXPECT_EQ(500000, settings[1].bitrate);
    EXPECT_EQ(-1, settings[0].frameQp);
    EXPECT_EQ(30, settings[1].frameQp);
    std::lock_guard<std::mutex> l(recorder.mLock);
    EXPECT_TRUE(recorder.outputs[2]->flags & vcodec::BUFFER_STATE_KEY_FRAME);
    EXPECT_FALSE(recorder.outputs[1]->flags & vcodec::BUFFER_STATE_KEY_FRAME);
    std::vector<int32_t> bitrates, qps;
    for (const auto& c : Driver::get().controls(V4L2_CID_MPEG_VIDEO_BITRATE))
        bitrates.push_back(c.value);
    for (const auto& c : Driver::get().controls(V4L2_CID_KYN_VENC_FRAME_QP)) qps.push_back(c.value);
    EXPECT_EQ((std::vector<int32_t>{2000000, 500000}), bitrates);
    EXPECT_EQ((std::vector<int32_t>{-1, 30, 30}), qps);  // the second 30 was a new write
}

TEST_F(EncodeFlowTest, OutputStarvationResumesOnNotify) {
    start();
    recorder.setBudget(0);
    engine->EnqueInputBuffer(picture(90, 1000));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.outputRequests >= 1; }));
    EXPECT_TRUE(recorder.outputs.empty());
    {
        std::lock_guard<std::mutex> l(recorder.mLock);
        ASSERT_TRUE(recorder.pendingNotify);  // the engine can be woken
    }
    recorder.release(2);
    recorder.release(0);  // a second notification before the engine runs does no harm
    ASSERT_TRUE(waitOutputs(1));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.inputs.size() == 1; }));
    EXPECT_EQ(1000u, recorder.outputs[0]->timestamp);
}

TEST_F(EncodeFlowTest, FailuresRaiseFatalEvents) {
    struct Case {
        const char* what;
        std::function<void()> inject;
    };
    const Case cases[] = {
            {"refused input", [] { Driver::get().failRequest(VIDIOC_QBUF, EINVAL, kIn, 1); }},
            {"failed poll", [] { Driver::get().failPolls(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (engine) engine->Destroy();
        Driver::get().reset();
        recorder.events.clear();
        start();
        c.inject();
        engine->EnqueInputBuffer(picture(10, 1000));
        ASSERT_TRUE(recorder.waitFor([&] { return !recorder.events.empty(); }));
        EXPECT_EQ(2u, recorder.eventSubTypes()[0]);
        EXPECT_EQ("EncodeError", recorder.events[0]->message);
    }
}

TEST_F(EncodeFlowTest, EncoderErrorBlocksPollingUntilReset) {
    start();
    Driver::get().holdOutput(true);
    engine->EnqueInputBuffer(picture(10, 1000));
    ASSERT_TRUE(recorder.waitFor([&] { return Driver::get().queued(kIn).size() == 1; }));
    Driver::get().raiseEncoderError();
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.events.empty(); }));
    EXPECT_EQ((std::vector<uint32_t>{2}), recorder.eventSubTypes());
    EXPECT_EQ("EncodeError", recorder.events[0]->message);
    Driver::get().holdOutput(false);  // the driver finishes, but nobody polls any more
    EXPECT_FALSE(recorder.waitFor([&] { return !recorder.outputs.empty(); }, 300));
    engine->Reset();
    engine->Start();
    const size_t before = recorder.outputs.size();
    engine->EnqueInputBuffer(picture(20, 2000));
    ASSERT_TRUE(recorder.waitFor([&] {
        for (size_t i = before; i < recorder.outputs.size(); ++i)
            if (recorder.outputs[i]->timestamp == 2000 && recorder.outputs[i]->planes[0].length)
                return true;
        return false;
    }));
}

TEST_F(EncodeFlowTest, DequeuePassesReadTheDriverBack) {
    ASSERT_TRUE(makeEngine());
    writeStartupConfig(kWidth, kHeight);
    config->setValue<uint32_t>("kyn.venc.vilte.adaptive.resolution.enable", 1);
    Driver::get().setResolutionChange(640, 360, 30, 1);
    // The driver takes the header mode but refuses the prepend switch.
    Driver::get().failRequest(VIDIOC_S_CTRL, EINVAL, V4L2_CID_MPEG_VIDEO_PREPEND_SPSPPS_TO_IDR);
    engine->Start();
    EXPECT_EQ(0u, *config->getValue<uint32_t>(
                          "kyn.venc.vilte.adaptive.resolution.width"));  // nothing read at start
    engine->EnqueInputBuffer(picture(100, 1000));
    // Prepend refused: the first output is the codec configuration, then the picture.
    ASSERT_TRUE(waitOutputs(2));
    EXPECT_TRUE(recorder.outputs[0]->flags & vcodec::BUFFER_STATE_CODEC_CONFIG);
    EXPECT_EQ(640u, *config->getValue<uint32_t>("kyn.venc.vilte.adaptive.resolution.width"));
    EXPECT_EQ(360u, *config->getValue<uint32_t>("kyn.venc.vilte.adaptive.resolution.height"));
    EXPECT_EQ(1u,
              *config->getValue<uint32_t>("kyn.venc.vilte.adaptive.resolution.resolutionchange"));
    EXPECT_EQ(0u, *config->getValue<uint32_t>("output.buffers.prepend-header"));
    EXPECT_EQ(30u, *config->getValue<uint32_t>("coded.frame-rate"));  // the driver's time per frame
    EXPECT_FALSE(Driver::get().requests(VIDIOC_G_EXT_CTRLS).empty());
}

TEST_F(EncodeFlowTest, PollingGoesOnAfterATimeOut) {
    start();
    Driver::get().holdOutput(true);
    engine->EnqueInputBuffer(picture(100, 1000));
    // The driver stays silent past one whole poll (5 s); the engine must still collect
    // the picture once the driver finishes, without any new input to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5300));
    Driver::get().holdOutput(false);
    ASSERT_TRUE(recorder.waitFor(
            [&] { return recorder.inputs.size() == 1 && !recorder.outputs.empty(); }, 7000));
    EXPECT_EQ(1000u, recorder.outputs[0]->timestamp);
}

// Hands the engine's process thread an error state the driver answered to a poll.
class PollProbe : public VCodecV4L2Enc {
public:
    using VCodecV4L2Enc::VCodecV4L2Enc;
    // As if the poll |ahead| polls from now had found the driver in its error state, and
    // |queuedSince| buffers had been queued after that poll began.
    void judgeErrorState(uint64_t ahead, uint64_t queuedSince) {
        processTasklet.postAndWait("judgeErrorState", &PollProbe::judge, this, ahead, queuedSince);
    }

private:
    void judge(uint64_t ahead, uint64_t queuedSince) {
        doPollError(poll_sequence.load() + ahead, buffers_queued.load() - queuedSince);
    }
};

// A driver holding no buffer answers a poll with its error state. Two such answers in a row
// fail the stream only when the driver held the engine's buffers as it gave them: not when the
// buffers were queued after the polls, while their judgements waited on the process thread.
TEST_F(EncodeFlowTest, ErrorStatesFailTheStreamOnlyWhenTheDriverHeldTheBuffers) {
    struct Case {
        const char* what;
        uint64_t queuedSince;
        bool fails;
    };
    const Case cases[] = {
            {"buffers queued after the polls", 1, false},
            {"every buffer with the driver", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (engine) engine->Destroy();
        Driver::get().reset();
        recorder.events.clear();
        auto probe = std::make_shared<PollProbe>(true, false, "c2.kyn.avc.encoder.v4l2");
        engine = probe;
        ASSERT_EQ(0, probe->Initialize(nullptr, config, caps));
        probe->SetCallback(recorder.callback());
        writeStartupConfig(kWidth, kHeight);
        probe->Start();
        Driver::get().holdOutput(true);  // the picture and the bitstream buffers stay queued
        probe->EnqueInputBuffer(picture(100, 1000));
        ASSERT_TRUE(recorder.waitFor([&] {
            return Driver::get().queued(kIn).size() == 1 && !Driver::get().queued(kOut).empty();
        }));
        probe->judgeErrorState(1000, c.queuedSince);
        probe->judgeErrorState(1001, c.queuedSince);
        EXPECT_EQ(c.fails, recorder.waitFor([&] { return !recorder.events.empty(); },
                                            c.fails ? 20000 : 300));
        Driver::get().holdOutput(false);
    }
}

// The driver finishes the last picture between the dequeue pass's look at the input queue and
// its look at the bitstream queue, which then hands out the last buffer: the picture still
// comes back, though no dequeue pass follows the last buffer.
TEST_F(EncodeFlowTest, LastPictureComesBackWhenItsInputIsDoneAfterTheInputPass) {
    start();
    Driver::get().holdOutput(true);
    engine->EnqueInputBuffer(picture(100, 1000));
    engine->EnqueInputBuffer(endOfStream(2000));
    ASSERT_TRUE(recorder.waitFor([&] {
        return Driver::get().queued(kIn).size() == 1 &&
               !Driver::get().requests(VIDIOC_ENCODER_CMD).empty();
    }));
    // The input pass finds nothing yet, as when it ran just before the driver finished.
    Driver::get().failRequest(VIDIOC_DQBUF, EAGAIN, kIn, 1);
    Driver::get().holdOutput(false);
    ASSERT_TRUE(recorder.waitForEos());
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.inputs.size() == 2; }, 2000));
}

TEST_F(EncodeFlowTest, FirstOutputIsCodecConfigurationOnlyWhenTheCodecHasHeaders) {
    struct Case {
        const char* what;
        uint32_t coded, width, height;
        bool prepend;
        int pictures;
        bool driverMarksFirst;
        std::vector<bool> config;  // per output, in order; the last one ends the stream
    };
    const Case cases[] = {
            {"H.264: headers first",
             V4L2_PIX_FMT_H264,
             kWidth,
             kHeight,
             false,
             2,
             false,
             {true, false, false, false}},
            {"H.263 has no headers",
             V4L2_PIX_FMT_H263,
             176,
             144,
             false,
             2,
             false,
             {false, false, false}},
            {"a stream without pictures",
             V4L2_PIX_FMT_H264,
             kWidth,
             kHeight,
             false,
             0,
             false,
             {false}},
            {"the driver's own mark stays",
             V4L2_PIX_FMT_H264,
             kWidth,
             kHeight,
             true,
             2,
             true,
             {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (engine) engine->Destroy();
        Driver::get().reset();
        {
            std::lock_guard<std::mutex> l(recorder.mLock);
            recorder.outputs.clear();
            recorder.bytes.clear();
        }
        ASSERT_TRUE(makeEngine());
        writeStartupConfig(c.width, c.height);
        config->setValue<uint32_t>("output.media-type", c.coded);
        config->setValue<uint32_t>("output.buffers.prepend-header", c.prepend ? 1 : 0);
        if (c.driverMarksFirst) {
            auto first = std::make_shared<bool>(true);
            Driver::get().alterAnswers(VIDIOC_DQBUF, [first](void* record) {
                auto* b = static_cast<v4l2_buffer*>(record);
                if (b->type != kOut || !*first) return;
                *first = false;
                b->flags |= V4L2_BUF_FLAG_CODECCONFIG;
            });
        }
        engine->Start();
        ASSERT_EQ(vcodec::VCODEC_STATE_IDLE, engine->getState());
        for (int i = 0; i < c.pictures; ++i)
            engine->EnqueInputBuffer(
                    recorder.picture(pictureSize(c.width, c.height), 100, 1000 * (i + 1)));
        engine->EnqueInputBuffer(endOfStream(0));
        ASSERT_TRUE(recorder.waitFor([&] {
            return !recorder.outputs.empty() &&
                   (recorder.outputs.back()->flags & vcodec::BUFFER_STATE_EOS);
        }));
        std::lock_guard<std::mutex> l(recorder.mLock);
        ASSERT_EQ(c.config.size(), recorder.outputs.size());
        for (size_t i = 0; i < c.config.size(); ++i)
            EXPECT_EQ(c.config[i],
                      (recorder.outputs[i]->flags & vcodec::BUFFER_STATE_CODEC_CONFIG) != 0)
                    << i;
        // The first picture is an output of its own, with its bytes.
        if (c.pictures > 0) {
            const size_t firstPicture = c.config.size() - 1 - c.pictures;
            EXPECT_EQ(1000u, recorder.outputs[firstPicture]->timestamp);
            EXPECT_FALSE(recorder.bytes[firstPicture].empty());
        }
    }
}

TEST_F(EncodeFlowTest, DriverAnswersOutsideTheRulesAreContained) {
    struct Case {
        const char* what;
        std::function<void(v4l2_buffer*)> alter;  // the first bitstream buffer's answer
    };
    const Case cases[] = {
            {"an index the engine never queued", [](v4l2_buffer* b) { b->index = 99; }},
            {"a payload past the buffer",
             [](v4l2_buffer* b) { b->m.planes[0].bytesused = 1u << 30; }},
            {"an offset past the buffer",
             [](v4l2_buffer* b) { b->m.planes[0].data_offset = 1u << 30; }},
            {"a descriptor of its own", [](v4l2_buffer* b) { b->m.planes[0].m.fd = 0; }},
            {"more planes than V4L2 allows",
             [](v4l2_buffer* b) {
                 for (uint32_t i = 1; i < VIDEO_MAX_PLANES; ++i) b->m.planes[i] = b->m.planes[0];
                 b->length = VIDEO_MAX_PLANES + 4;
             }},
            {"another queue's type", [](v4l2_buffer* b) { b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (engine) engine->Destroy();
        Driver::get().reset();
        {
            std::lock_guard<std::mutex> l(recorder.mLock);
            recorder.inputs.clear();
            recorder.outputs.clear();
            recorder.bytes.clear();
            recorder.handed = 0;
        }
        start();
        auto first = std::make_shared<bool>(true);
        Driver::get().alterAnswers(VIDIOC_DQBUF, [first, alter = c.alter](void* record) {
            auto* b = static_cast<v4l2_buffer*>(record);
            if (b->type != kOut || !*first) return;
            *first = false;
            alter(b);
        });
        for (int i = 0; i < 3; ++i)
            engine->EnqueInputBuffer(picture(static_cast<uint8_t>(60 + i * 40), 1000 * (i + 1)));
        engine->EnqueInputBuffer(endOfStream(0));
        ASSERT_TRUE(recorder.waitFor([&] {
            return !recorder.outputs.empty() &&
                   (recorder.outputs.back()->flags & vcodec::BUFFER_STATE_EOS);
        }));
        engine->Flush();
        ASSERT_TRUE(everyBufferBack(4));
        std::lock_guard<std::mutex> l(recorder.mLock);
        EXPECT_TRUE(recorder.events.empty());
        std::set<vcodec::Buffer*> unique;
        for (const auto& out : recorder.outputs) {
            unique.insert(out.get());
            auto* dma = static_cast<vcodec::Dma*>(out->planes[0].memory.get());
            EXPECT_GT(dma->fd, 2);
            EXPECT_EQ(static_cast<int64_t>(recorder.outputSize), dma->length(-1));
            EXPECT_LE(uint64_t{out->planes[0].offset} + out->planes[0].length, recorder.outputSize);
        }
        EXPECT_EQ(recorder.outputs.size(), unique.size());  // each once
    }
}

// Polls that find nothing go on while buffers are queued, and end with the flush, reset or
// destroy that stops them: no poll comes after it.
TEST_F(EncodeFlowTest, PollingEndsWithTheStepThatStopsIt) {
    const std::function<void(VCodecV4L2&)> steps[] = {
            [](VCodecV4L2& e) { e.Flush(); },
            [](VCodecV4L2& e) { e.Reset(); },
            [](VCodecV4L2& e) { e.Destroy(); },
    };
    for (const auto& step : steps) {
        if (engine) engine->Destroy();
        Driver::get().reset();
        start();
        Driver::get().holdOutput(true);
        Driver::get().timeOutPolls(1 << 30);  // every poll ends at once: the engine polls on
        engine->EnqueInputBuffer(picture(100, 1000));
        ASSERT_TRUE(recorder.waitFor([&] { return Driver::get().pollCalls() > 50; }));
        step(*engine);
        const int polls = Driver::get().pollCalls();
        EXPECT_FALSE(recorder.waitFor([&] { return Driver::get().pollCalls() != polls; }, 200));
    }
}

// Reaches the transfer steps of the engine.
class TransferProbe : public VCodecV4L2Enc {
public:
    using VCodecV4L2::transferBufferV4L2;
    using VCodecV4L2::transferBufferV4L2Rev;
    using VCodecV4L2Enc::VCodecV4L2Enc;
};

TEST_F(EncodeFlowTest, TransferRulesBothWays) {
    auto probe = std::make_shared<TransferProbe>(true, false, "c2.kyn.avc.encoder.v4l2");
    auto secureProbe =
            std::make_shared<TransferProbe>(true, true, "c2.kyn.avc.encoder.secure.v4l2");
    ASSERT_EQ(0, probe->Initialize(nullptr, config, caps));
    std::shared_ptr<vcodec::Config> c2;
    std::shared_ptr<vcodec::Capabilities> k2;
    Driver::get().setNodes({{0, "kyn-vcodec-enc"}, {1, "kyn-vcodec-enc"}});
    ASSERT_EQ(0, secureProbe->Initialize(nullptr, c2, k2));

    auto record = [](uint32_t type, uint32_t planes) {
        auto b = std::make_shared<v4l2_buffer>();
        static v4l2_plane array[2][VIDEO_MAX_PLANES];
        b->type = type;
        b->length = planes;
        b->m.planes = array[type == kIn ? 0 : 1];
        std::fill(b->m.planes, b->m.planes + VIDEO_MAX_PLANES, v4l2_plane{});
        return b;
    };
    auto buffer = [](size_t planes, uint32_t flags, uint64_t ts) {
        auto b = std::make_shared<vcodec::Buffer>();
        for (size_t i = 0; i < planes; ++i) {
            vcodec::Plane p;
            p.memory = std::make_shared<vcodec::Dma>(100 + static_cast<int>(i), 4096);
            p.offset = 16;
            p.length = 1000;
            b->planes.push_back(p);
        }
        b->flags = flags;
        b->timestamp = ts;
        return b;
    };

    struct To {
        uint32_t bufferFlags, recordFlags, type;
        bool cacheSync, secure;
        uint32_t expectFlags;
    };
    const To to[] = {
            {0, 0, kIn, true, false, 0},
            {vcodec::BUFFER_STATE_EOS, 0, kIn, true, false, V4L2_BUF_FLAG_LAST},
            {vcodec::BUFFER_STATE_CODEC_CONFIG, 0, kOut, true, false, V4L2_BUF_FLAG_CODECCONFIG},
            {0, V4L2_BUF_FLAG_LAST | V4L2_BUF_FLAG_CODECCONFIG | 0x4, kIn, true, false,
             0x4},  // stale marks cleared
            {0, 0, kIn, false, false, V4L2_BUF_FLAG_NO_CACHE_CLEAN},
            {0, 0, kOut, true, true,
             V4L2_BUF_FLAG_NO_CACHE_CLEAN | V4L2_BUF_FLAG_NO_CACHE_INVALIDATE},
            {vcodec::BUFFER_STATE_EOS, 0, kIn, false, true,
             V4L2_BUF_FLAG_LAST | V4L2_BUF_FLAG_NO_CACHE_CLEAN | V4L2_BUF_FLAG_NO_CACHE_INVALIDATE},
    };
    for (const auto& c : to) {
        auto b = buffer(1, c.bufferFlags, 1234567);
        b->cacheSync = c.cacheSync;
        auto r = record(c.type, 1);
        r->flags = c.recordFlags;
        (c.secure ? secureProbe : probe)->transferBufferV4L2(b, r);
        EXPECT_EQ(c.expectFlags, r->flags) << std::hex << c.bufferFlags << " " << c.recordFlags;
        EXPECT_EQ(1, r->timestamp.tv_sec);
        EXPECT_EQ(234567, r->timestamp.tv_usec);
        EXPECT_EQ(static_cast<uint32_t>(V4L2_MEMORY_DMABUF), r->memory);
        EXPECT_EQ(100, r->m.planes[0].m.fd);
        EXPECT_EQ(4096u, r->m.planes[0].length);
        EXPECT_EQ(1000u, r->m.planes[0].bytesused);
        EXPECT_EQ(16u, r->m.planes[0].data_offset);
        EXPECT_EQ(-1, r->request_fd);
    }
    // Plane counts: the smaller of the record's and the Buffer's.
    auto two = buffer(2, 0, 0);
    auto r3 = record(kIn, 3);
    probe->transferBufferV4L2(two, r3);
    EXPECT_EQ(2u, r3->length);
    EXPECT_EQ(0u, r3->m.planes[2].bytesused);
    auto r1 = record(kIn, 1);
    probe->transferBufferV4L2(two, r1);
    EXPECT_EQ(1u, r1->length);
    EXPECT_EQ(0, r1->m.planes[1].m.fd);
    // Metadata descriptor: on an encoder input only.
    auto meta = std::make_shared<vcodec::util::Memory>(64, true, false, -1);
    ASSERT_GE(meta->getMemoryFd(), 1);
    for (uint32_t type : {kIn, kOut}) {
        auto b = buffer(1, 0, 0);
        b->metadata = meta;
        auto r = record(type, 1);
        probe->transferBufferV4L2(b, r);
        EXPECT_EQ(type == kIn ? meta->getMemoryFd() : -1, r->request_fd);
        EXPECT_EQ(type == kIn ? static_cast<uint32_t>(V4L2_BUF_FLAG_EXTRA_META) : 0u,
                  r->flags & V4L2_BUF_FLAG_EXTRA_META);
    }

    struct Rev {
        uint32_t recordFlags;
        uint32_t expect;
    };
    const Rev rev[] = {
            {0, 0x1},
            {V4L2_BUF_FLAG_KEYFRAME, 0x9},
            {V4L2_BUF_FLAG_LAST, 0x3},
            {V4L2_BUF_FLAG_CODECCONFIG, 0x5},
            {V4L2_BUF_FLAG_NO_OUTPUT, 0x11},
            {V4L2_BUF_FLAG_KEYFRAME | V4L2_BUF_FLAG_NO_OUTPUT, 0x19},
            {V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE, 0x1},
    };
    for (const auto& c : rev) {
        auto b = buffer(1, vcodec::BUFFER_STATE_EOS | vcodec::BUFFER_STATE_CODEC_CONFIG,
                        0);  // replaced, not merged
        auto r = record(kOut, 1);
        r->flags = c.recordFlags;
        r->timestamp.tv_sec = 5000;  // 5e9 microseconds: past 32 bits
        r->timestamp.tv_usec = 7;
        r->sequence = 9;
        r->m.planes[0] = {};
        r->m.planes[0].bytesused = 77;
        r->m.planes[0].length = 8192;
        r->m.planes[0].data_offset = 3;
        r->m.planes[0].m.fd = 0;
        probe->transferBufferV4L2Rev(r, b);
        EXPECT_EQ(c.expect, b->flags) << std::hex << c.recordFlags;
        EXPECT_EQ(5000000007ull, b->timestamp);
        EXPECT_EQ(9u, b->sequence);
        EXPECT_EQ(77u, b->planes[0].length);
        EXPECT_EQ(3u, b->planes[0].offset);
        // The memory stays the component's: neither the driver's descriptor nor its length.
        auto* dma = static_cast<vcodec::Dma*>(b->planes[0].memory.get());
        EXPECT_EQ(100, dma->fd);
        EXPECT_EQ(4096, dma->length(-1));
    }
    auto b = buffer(1, 0, 0);
    auto r = record(kOut, 1);
    r->m.planes[0].m.fd = 37;
    probe->transferBufferV4L2Rev(r, b);
    EXPECT_EQ(100, static_cast<vcodec::Dma*>(b->planes[0].memory.get())->fd);
    // What the driver reports lies inside the component's 4096 bytes.
    struct Clamp {
        uint32_t bytesused, dataOffset;
        uint32_t length, offset;
    };
    const Clamp clamps[] = {
            {4096, 0, 4096, 0},  {5000, 0, 4096, 0},        {4000, 100, 3996, 100},
            {10, 4096, 0, 4096}, {10, 0xFFFFFFFF, 0, 4096}, {0xFFFFFFFF, 0xFFFFFFFF, 0, 4096},
    };
    for (const auto& c : clamps) {
        auto out = buffer(1, 0, 0);
        auto rec = record(kOut, 1);
        rec->m.planes[0].bytesused = c.bytesused;
        rec->m.planes[0].data_offset = c.dataOffset;
        rec->m.planes[0].length = 1 << 30;
        probe->transferBufferV4L2Rev(rec, out);
        EXPECT_EQ(c.length, out->planes[0].length) << c.bytesused << " at " << c.dataOffset;
        EXPECT_EQ(c.offset, out->planes[0].offset) << c.bytesused << " at " << c.dataOffset;
    }
    // Ion memory: bitstream buffers skip the cache clean; pictures keep theirs.
    kyn::memory::SetIonSupported(true);
    auto ionProbe = std::make_shared<TransferProbe>(true, false, "c2.kyn.avc.encoder.v4l2");
    kyn::memory::SetIonSupported(false);
    Driver::get().setNodes({{0, "kyn-vcodec-enc"}, {1, "kyn-vcodec-enc"}, {2, "kyn-vcodec-enc"}});
    std::shared_ptr<vcodec::Config> c3;
    std::shared_ptr<vcodec::Capabilities> k3;
    ASSERT_EQ(0, ionProbe->Initialize(nullptr, c3, k3));
    for (uint32_t type : {kIn, kOut}) {
        auto b = buffer(1, 0, 0);
        auto r = record(type, 1);
        ionProbe->transferBufferV4L2(b, r);
        EXPECT_EQ(type == kOut ? static_cast<uint32_t>(V4L2_BUF_FLAG_NO_CACHE_CLEAN) : 0u, r->flags)
                << type;
    }
    probe->Destroy();
    secureProbe->Destroy();
    ionProbe->Destroy();
}

TEST_F(EncodeFlowTest, InputMetadataReachesTheDriver) {
    start();
    auto meta = std::make_shared<vcodec::util::Memory>(64, true, false, -1);
    ASSERT_NE(nullptr, meta->get());
    memset(meta->get(), 0x5A, 64);
    auto p = picture(30, 1000);
    p->metadata = meta;
    engine->EnqueInputBuffer(p);
    ASSERT_TRUE(waitOutputs(1));
    const auto queued = Driver::get().queued(kIn);
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(meta->getMemoryFd(), queued[0].requestFd);
    EXPECT_TRUE(queued[0].flags & V4L2_BUF_FLAG_EXTRA_META);
    ASSERT_GE(queued[0].metadata.size(), 64u);
    EXPECT_EQ(0x5A, queued[0].metadata[63]);
}

}  // namespace
}  // namespace vcodec::v4l2::test
