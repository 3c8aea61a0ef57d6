// The decoder engine on the stand-in driver library: clips coded by the encoder engine are decoded
// again and compared with their source; flush, reset, both kinds of end of stream, header
// failures and driver failures, each buffer coming back exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <vcodec/EventInfo.h>
#include <vcodec/proprietary/VCodecProprietaryDec.h>

#include "DriverLibraryFixture.h"
#include "StreamDecoder.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace vcodec::proprietary {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::DriverLibraryFixture;
using test::MemfdBuffer;

constexpr uint32_t kWidth = 176, kHeight = 144;
constexpr size_t kLuma = size_t(kWidth) * kHeight;
constexpr int kFrames = 12;  // key frames at 0 and 10
constexpr uint64_t kBase = 0x0000000123456789ull;
constexpr auto kWait = 10s;

uint64_t timestampOf(int index) { return kBase + uint64_t(index) * 33333; }

struct Clip {
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> units;  // unit i codes picture i
    std::vector<std::vector<uint8_t>> sources;
};

// Codes kFrames pictures with the encoder engine.
Clip encodeClip(const std::string& codec) {
    Clip clip;
    Client client;
    std::shared_ptr<Config> config;
    std::shared_ptr<Capabilities> capabilities;
    auto encoder = proprietary_getVCodec(("c2.kyn." + codec + ".encoder.proprietary").c_str());
    if (!encoder || encoder->Initialize(nullptr, config, capabilities) != 0) return clip;
    encoder->SetCallback(client.callback());
    const std::pair<const char*, uint32_t> values[] = {
            {"raw.pixel-format", 3},      {"raw.size.width", kWidth},
            {"raw.size.height", kHeight}, {"raw.crop.width", kWidth},
            {"raw.crop.height", kHeight}, {"coded.frame-rate", 30},
            {"coded.bitrate", 2000000},   {"coding.sync-frame-interval", 10}};
    for (const auto& value : values) config->setValue<uint32_t>(value.first, value.second);
    encoder->Start();
    std::vector<std::unique_ptr<MemfdBuffer>> inputs;
    for (int i = 0; i < kFrames; ++i) {
        auto picture = test::makePicture(kWidth, kHeight, i);
        inputs.push_back(std::make_unique<MemfdBuffer>(picture.size()));
        inputs.back()->write(picture);
        inputs.back()->buffer->timestamp = timestampOf(i);
        clip.sources.emplace_back(picture.begin(), picture.begin() + kLuma);
        encoder->EnqueInputBuffer(inputs.back()->buffer);
    }
    auto eos = std::make_shared<Buffer>();
    eos->flags = BUFFER_STATE_EOS;
    encoder->EnqueInputBuffer(eos);
    if (client.waitForEos() &&
        client.waitFor([&] { return client.inputs.size() == kFrames + 1; })) {
        clip.header = client.bytesOf(client.outputs[0]);
        for (int i = 0; i < kFrames; ++i)
            clip.units.push_back(client.bytesOf(client.outputs[1 + i]));
    }
    encoder->Destroy();
    return clip;
}

// A coded clip per codec, made once (on the library of the test that first asks).
const Clip& clipOf(const std::string& codec) {
    static std::map<std::string, Clip> clips;
    auto it = clips.find(codec);
    if (it == clips.end()) it = clips.emplace(codec, encodeClip(codec)).first;
    return it->second;
}

class DecoderTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (engine) engine->Destroy();
    }
    void create(const std::string& codec) {
        mCodec = codec;
        engine = proprietary_getVCodec(("c2.kyn." + codec + ".decoder.proprietary").c_str());
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->name(), "VCodecProprietaryDec");
        client.outputSize = kLuma * 3 / 2;
        ASSERT_EQ(engine->Initialize(nullptr, config, capabilities), 0);
        engine->SetCallback(client.callback());
    }
    void start(const std::string& codec) {
        create(codec);
        engine->Start();
    }
    const Clip& clip() { return clipOf(mCodec); }

    // Queues |bytes| as one bitstream input.
    void enqueue(const std::vector<uint8_t>& bytes, uint64_t timestamp, uint32_t flags = 0) {
        mInputs.push_back(std::make_unique<MemfdBuffer>(std::max<size_t>(bytes.size(), 1)));
        mInputs.back()->write(bytes);
        auto& buffer = mInputs.back()->buffer;
        buffer->size = bytes.size();
        buffer->timestamp = timestamp;
        buffer->flags = flags;
        engine->EnqueInputBuffer(buffer);
        ++mEnqueued;
    }
    void enqueueHeader() {
        if (!clip().header.empty()) enqueue(clip().header, 0, BUFFER_STATE_CODEC_CONFIG);
    }
    // Units [first, last); the last one flagged end of stream when asked.
    void enqueueUnits(int first, int last, bool eosOnLast = false) {
        for (int i = first; i < last; ++i) {
            enqueue(clip().units[i], timestampOf(i),
                    eosOnLast && i == last - 1 ? uint32_t(BUFFER_STATE_EOS) : 0u);
        }
    }
    void enqueueEndOfStream() {
        auto eos = std::make_shared<Buffer>();
        eos->flags = BUFFER_STATE_EOS;
        engine->EnqueInputBuffer(eos);
        ++mEnqueued;
    }

    // Predicates of waitFor run with the client's lock held; the others take it.
    // The decoded pictures delivered so far (flag 0x1 and a picture in them).
    std::vector<std::shared_ptr<Buffer>> pictures() {
        std::lock_guard<std::mutex> guard(client.mLock);
        return picturesHeld();
    }
    std::vector<std::shared_ptr<Buffer>> picturesHeld() {
        std::vector<std::shared_ptr<Buffer>> out;
        for (auto& output : client.outputs) {
            if ((output->flags & BUFFER_STATE_FILLED) && output->planes[0].length != 0)
                out.push_back(output);
        }
        return out;
    }
    // Every picture matches its source within the codec's loss, in order, from picture |first|.
    void expectPictures(int first, int count) {
        auto shown = pictures();
        ASSERT_EQ(shown.size(), size_t(count)) << ::testing::PrintToString(client.order);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(shown[i]->timestamp, timestampOf(first + i)) << i;
            auto bytes = client.bytesOf(shown[i]);
            ASSERT_GE(bytes.size(), kLuma);
            bytes.resize(kLuma);
            EXPECT_GT(test::lumaPsnr(bytes, clip().sources[first + i]), 30.0)
                    << mCodec << " picture " << first + i;
        }
    }
    bool ended() {
        return !client.outputs.empty() && (client.outputs.back()->flags & BUFFER_STATE_EOS);
    }
    bool allInputsBack() { return client.inputs.size() >= mEnqueued; }
    // Every input and every output buffer came back exactly once.
    void expectEverythingBackOnce() {
        std::lock_guard<std::mutex> guard(client.mLock);
        EXPECT_EQ(client.inputs.size(), mEnqueued) << ::testing::PrintToString(client.order);
        EXPECT_EQ(std::set<std::shared_ptr<Buffer>>(client.inputs.begin(), client.inputs.end())
                          .size(),
                  client.inputs.size());
        EXPECT_EQ(client.outputs.size(), size_t(client.outputRequests))
                << ::testing::PrintToString(client.order);
        EXPECT_EQ(std::set<std::shared_ptr<Buffer>>(client.outputs.begin(), client.outputs.end())
                          .size(),
                  client.outputs.size());
    }
    size_t eventsNamed(const char* message) {
        size_t count = 0;
        for (const auto& event : client.events) count += event->message == message;
        return count;
    }
    size_t fatalEvents() {
        std::lock_guard<std::mutex> guard(client.mLock);
        size_t count = 0;
        for (const auto& event : client.events) count += event->type == EVENT_TYPE_FATAL_ERROR;
        return count;
    }
    void clearRecords() {
        std::lock_guard<std::mutex> guard(client.mLock);
        client.inputs.clear();
        client.outputs.clear();
        client.events.clear();
        client.order.clear();
        client.outputRequests = 0;
        mEnqueued = 0;
    }

    DriverLibraryFixture fixture;
    Client client;
    std::shared_ptr<VCodecImpl> engine;
    std::shared_ptr<Config> config;
    std::shared_ptr<Capabilities> capabilities;
    std::vector<std::unique_ptr<MemfdBuffer>> mInputs;
    size_t mEnqueued = 0;
    std::string mCodec;
};

class DecoderRoundTrip : public DecoderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DecoderRoundTrip, DecodesWhatTheEncoderCoded) {
    ASSERT_EQ(clipOf(GetParam()).units.size(), size_t(kFrames));
    start(GetParam());
    enqueueHeader();
    enqueueUnits(0, kFrames);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitFor([&] { return ended(); }, kWait))
            << ::testing::PrintToString(client.order);
    ASSERT_TRUE(client.waitFor([&] { return allInputsBack(); }, kWait));
    expectPictures(0, kFrames);
    {
        std::lock_guard<std::mutex> guard(client.mLock);
        // The empty end-of-stream output comes last, after every picture.
        EXPECT_EQ(client.outputs.back()->flags, BUFFER_STATE_FILLED | BUFFER_STATE_EOS);
        EXPECT_EQ(client.outputs.back()->timestamp, 0u);
        EXPECT_EQ(client.outputs.back()->planes[0].length, 0u);
        // The format is announced before the first picture.
        ASSERT_FALSE(client.order.empty());
        const auto announced =
                std::find(client.order.begin(), client.order.end(), "event:Output format changed");
        const auto firstOut =
                std::find_if(client.order.begin(), client.order.end(),
                             [](const std::string& s) { return s.rfind("out:", 0) == 0; });
        EXPECT_LT(announced, firstOut);
        for (const auto& event : client.events)
            EXPECT_EQ(event->type, uint32_t(EVENT_TYPE_OUTPUT_FORMAT_CHANGED));
    }
    EXPECT_EQ(*config->getValue<uint32_t>("raw.size.width", false), kWidth);
    EXPECT_EQ(*config->getValue<uint32_t>("raw.size.height", false), kHeight);
    engine->Flush();
    expectEverythingBackOnce();
}

INSTANTIATE_TEST_SUITE_P(ProprietaryDecoder, DecoderRoundTrip,
                         ::testing::Values("avc", "hevc", "mpeg4", "h263"),
                         [](const auto& info) { return std::string(info.param); });

// The end of the stream carried by the last picture marks that picture; no empty output follows.
TEST_F(DecoderTest, EndOfStreamWithTheLastPictureMarksIt) {
    start("avc");
    enqueueHeader();
    enqueueUnits(0, 4, true);
    ASSERT_TRUE(client.waitFor([&] { return ended(); }, kWait))
            << ::testing::PrintToString(client.order);
    ASSERT_TRUE(client.waitFor([&] { return allInputsBack(); }, kWait));
    expectPictures(0, 4);
    EXPECT_EQ(pictures().back()->flags, BUFFER_STATE_FILLED | BUFFER_STATE_EOS);
    // After the end, inputs come back undecoded until a flush.
    enqueue(clip().units[4], timestampOf(4));
    ASSERT_TRUE(client.waitFor([&] { return allInputsBack(); }, kWait));
    EXPECT_EQ(pictures().size(), 4u);
    engine->Flush();
    expectEverythingBackOnce();
}

// With no free buffer for the empty end-of-stream output, it comes once the client says one is
// free; a Destroy meanwhile waits for it.
TEST_F(DecoderTest, EndOfStreamWaitsForAFreeBuffer) {
    start("avc");
    enqueueHeader();
    enqueueUnits(0, 3);
    ASSERT_TRUE(client.waitFor([&] { return picturesHeld().size() == 3; }, kWait));
    client.setRefuseOutputs(true);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitFor([&] { return !client.notifies.empty(); }, kWait));
    {
        std::lock_guard<std::mutex> guard(client.mLock);
        EXPECT_FALSE(ended());
    }
    std::thread freeing([&] {
        std::this_thread::sleep_for(50ms);
        client.allowOutputs();
    });
    engine->Destroy();
    freeing.join();
    std::lock_guard<std::mutex> guard(client.mLock);
    EXPECT_TRUE(ended());
    engine.reset();
}

TEST_F(DecoderTest, FlushAndResetMidStream) {
    start("avc");
    enqueueHeader();
    enqueueUnits(0, 5);
    ASSERT_TRUE(client.waitFor([&] { return picturesHeld().size() == 5; }, kWait));
    enqueueUnits(5, 7);
    engine->Flush();
    ASSERT_TRUE(client.waitFor([&] { return allInputsBack(); }, kWait));
    expectEverythingBackOnce();

    // After a flush decoding goes on from the next key frame.
    const size_t before = pictures().size();
    enqueueUnits(10, kFrames);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitFor([&] { return ended(); }, kWait))
            << ::testing::PrintToString(client.order);
    auto shown = pictures();
    ASSERT_EQ(shown.size(), before + 2);
    EXPECT_EQ(shown[before]->timestamp, timestampOf(10));
    EXPECT_EQ(shown[before + 1]->timestamp, timestampOf(11));

    // A reset mid-stream gives everything back; the next session starts with its header again.
    clearRecords();
    enqueueHeader();
    enqueueUnits(0, 3);
    ASSERT_TRUE(client.waitFor([&] { return picturesHeld().size() >= 1; }, kWait));
    engine->Reset();
    expectEverythingBackOnce();
    engine->Start();
    clearRecords();
    enqueueHeader();
    enqueueUnits(0, 4);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitFor([&] { return ended() && allInputsBack(); }, kWait))
            << ::testing::PrintToString(client.order);
    expectPictures(0, 4);
}

// A header the library cannot parse: the input comes back marked 0x10, 31 times; then the fatal
// event, and that input too comes back once.
TEST_F(DecoderTest, HeaderFailuresGiveInputsBackThenReport) {
    fixture.library().set("dec.fail.init", 7);
    start("avc");
    for (int i = 0; i < 32; ++i) enqueue(clip().header, 100 + i, BUFFER_STATE_CODEC_CONFIG);
    ASSERT_TRUE(client.waitFor([&] { return allInputsBack() && !client.events.empty(); }, kWait))
            << ::testing::PrintToString(client.order);
    {
        std::lock_guard<std::mutex> guard(client.mLock);
        for (int i = 0; i < 31; ++i) {
            EXPECT_EQ(client.inputs[i]->timestamp, 100u + i);
            EXPECT_TRUE(client.inputs[i]->flags & BUFFER_STATE_NO_OUTPUT) << i;
        }
        ASSERT_EQ(client.events.size(), 1u);
        EXPECT_EQ(client.events[0]->message, "init decoder error");
        EXPECT_EQ(test::subTypeOf(*client.events[0]), uint32_t(FATAL_ERROR_DECODE));
    }
    engine->Flush();
    expectEverythingBackOnce();
}

// ---- the driver library failing ----

enum class Outcome {
    kGoesOn,         // every picture decoded, no fatal event
    kOpenFails,      // Initialize reports it; a later one succeeds
    kHeaderRefused,  // no picture; every input back marked 0x10; no fatal event
    kDecodeError,    // "decoder error", sub-type 1
};

struct Fault {
    const char* name;
    const char* knob;
    int64_t value;
    int times;       // 0: for good
    bool midStream;  // armed once pictures are out (else before the start)
    Outcome outcome;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

const Fault kFaults[] = {
        {"query_for_good", "dec.fail.query", 7, 0, false, Outcome::kGoesOn},
        {"create_once", "dec.fail.create", 7, 1, false, Outcome::kOpenFails},
        {"init_for_good", "dec.fail.init", 7, 0, false, Outcome::kHeaderRefused},
        {"set_once", "dec.fail.set", 7, 1, false, Outcome::kGoesOn},  // the thread id
        {"set_for_good", "dec.fail.set", 7, 0, false,
         Outcome::kHeaderRefused},  // no frame-buffer callback
        {"get_once_mid", "dec.fail.get", 7, 1, true, Outcome::kGoesOn},
        {"get_for_good_mid", "dec.fail.get", 7, 0, true, Outcome::kGoesOn},
        {"decode_refused_start", "dec.fail.decode", 2, 0, false, Outcome::kDecodeError},
        {"decode_refused_once_mid", "dec.fail.decode", 2, 1, true, Outcome::kDecodeError},
        {"deinit_for_good", "dec.fail.deinit", 7, 0, false, Outcome::kGoesOn},
        {"release_for_good", "dec.fail.release", 7, 0, false, Outcome::kGoesOn},
};

class DecoderFaults : public DecoderTest, public ::testing::WithParamInterface<Fault> {
protected:
    void arm() {
        const Fault& fault = GetParam();
        fixture.library().set(fault.knob, fault.value);
        if (fault.times)
            fixture.library().set((std::string(fault.knob) + ".times").c_str(), fault.times);
    }
};

TEST_P(DecoderFaults, RaisesItsEventAndLosesNothing) {
    const Fault& fault = GetParam();
    mCodec = "avc";
    ASSERT_EQ(clip().units.size(), size_t(kFrames));
    if (!fault.midStream) arm();
    engine = proprietary_getVCodec("c2.kyn.avc.decoder.proprietary");
    client.outputSize = kLuma * 3 / 2;
    int opened = engine->Initialize(nullptr, config, capabilities);
    if (fault.outcome == Outcome::kOpenFails) {
        EXPECT_EQ(opened, 1);
        opened = engine->Initialize(nullptr, config, capabilities);
    }
    ASSERT_EQ(opened, 0);
    engine->SetCallback(client.callback());
    std::vector<unsigned int> formats{VD_ENG_VIDEO_FORMAT_H264};
    capabilities->getSupportedProfileLevel(formats);
    engine->Start();

    enqueueHeader();
    enqueueUnits(0, 4);
    if (fault.midStream) {
        ASSERT_TRUE(client.waitFor([&] { return picturesHeld().size() == 4; }, kWait));
        arm();
    }
    enqueueUnits(4, 8);
    enqueueEndOfStream();
    switch (fault.outcome) {
        case Outcome::kGoesOn:
        case Outcome::kOpenFails:
            if (std::string(fault.knob) == "dec.fail.get" && fault.times == 0) {
                // Nothing comes back from the library any more: the flush below takes it all.
                // The end-of-stream input comes back at once.
                ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() >= 6; }, kWait));
                break;
            }
            ASSERT_TRUE(client.waitFor([&] { return ended() && allInputsBack(); }, kWait))
                    << ::testing::PrintToString(client.order);
            expectPictures(0, 8);
            break;
        case Outcome::kHeaderRefused:
            ASSERT_TRUE(client.waitFor([&] { return allInputsBack(); }, kWait))
                    << ::testing::PrintToString(client.order);
            EXPECT_TRUE(pictures().empty());
            {
                std::lock_guard<std::mutex> guard(client.mLock);
                for (auto& input : client.inputs) {
                    if (!input->planes.empty()) {
                        EXPECT_TRUE(input->flags & BUFFER_STATE_NO_OUTPUT);
                    }
                }
            }
            break;
        case Outcome::kDecodeError:
            ASSERT_TRUE(client.waitFor([&] { return eventsNamed("decoder error") == 1; }, kWait))
                    << ::testing::PrintToString(client.order);
            {
                std::lock_guard<std::mutex> guard(client.mLock);
                for (const auto& event : client.events) {
                    if (event->message == "decoder error") {
                        EXPECT_EQ(test::subTypeOf(*event), uint32_t(FATAL_ERROR_DECODE));
                    }
                }
            }
            break;
    }
    if (fault.outcome != Outcome::kDecodeError) {
        EXPECT_EQ(fatalEvents(), 0u) << ::testing::PrintToString(client.order);
    }

    // The next flush gives every buffer back, each once.
    engine->Flush();
    expectEverythingBackOnce();

    // A reset and a new start decode again, once the library works.
    engine->Reset();
    fixture.library().reset();
    engine->Start();
    clearRecords();
    enqueueHeader();
    enqueueUnits(0, 3);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitFor([&] { return ended() && allInputsBack(); }, kWait))
            << ::testing::PrintToString(client.order);
    expectPictures(0, 3);

    arm();  // Destroy meets the fault too
    engine->Destroy();
    expectEverythingBackOnce();
    engine.reset();
}

INSTANTIATE_TEST_SUITE_P(ProprietaryDecoder, DecoderFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vcodec::proprietary
