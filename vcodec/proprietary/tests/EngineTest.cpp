// The encoder engine end to end on the stand-in driver library: memfd pictures in, bitstreams
// out, decoded again to check pictures, timestamps and flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>
#include <vcodec/EventInfo.h>
#include <vcodec/VCodec.h>
#include <vcodec/VCodecStore.h>
#include <vcodec/proprietary/VCodecProprietaryEnc.h>

#include "DriverLibraryFixture.h"
#include "KeyColumnCheck.h"
#include "StreamDecoder.h"

// The HEVC codec library keeps a few per-encoder allocations past its close at small sizes; they
// are its own, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace vcodec::proprietary {
namespace {

using test::Client;
using test::DriverLibraryFixture;
using test::MemfdBuffer;
using test::subTypeOf;
using namespace std::chrono_literals;

constexpr uint32_t kFilled = BUFFER_STATE_FILLED;
constexpr uint32_t kEos = BUFFER_STATE_EOS;
constexpr uint32_t kConfig = BUFFER_STATE_CODEC_CONFIG;
constexpr uint32_t kKey = BUFFER_STATE_KEY_FRAME;

class EngineTest : public ::testing::Test {
protected:
    void create(const char* name) {
        engine = proprietary_getVCodec(name);
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->Initialize(nullptr, config, capabilities), 0);
        // Set after Initialize, which installs an empty callback of its own and would replace this
        // one.
        engine->SetCallback(client.callback());
    }
    void configure(uint32_t width, uint32_t height) {
        mWidth = width;
        mHeight = height;
        // Size and crop are equal, so the whole picture is coded. The sync interval of 10 is what
        // the clip test relies on when it expects key frames at pictures 0 and 10.
        const std::pair<const char*, uint32_t> values[] = {
                {"raw.pixel-format", 3},     {"raw.size.width", width},
                {"raw.size.height", height}, {"raw.crop.width", width},
                {"raw.crop.height", height}, {"coded.frame-rate", 30},
                {"coded.bitrate", 400000},   {"coding.sync-frame-interval", 10}};
        for (const auto& value : values) config->setValue<uint32_t>(value.first, value.second);
    }
    void start(const char* name, uint32_t width = 176, uint32_t height = 144) {
        create(name);
        configure(width, height);
        engine->Start();
    }
    // Queues picture |index| with |timestamp| (and |flags|).
    void enqueue(uint32_t index, uint64_t timestamp, uint32_t flags = 0) {
        // Room for the luma plane plus half as much chroma: 176 x 144 gives 25344 + 12672 = 38016
        // bytes. Each picture has a memfd of its own, kept in mInputs, so its memory is still
        // there while the engine holds the input.
        mInputs.push_back(std::make_unique<MemfdBuffer>(size_t(mWidth) * mHeight * 3 / 2));
        auto picture = test::makePicture(mWidth, mHeight, index);
        mInputs.back()->write(picture);
        mInputs.back()->buffer->timestamp = timestamp;
        mInputs.back()->buffer->flags = flags;
        // Only luma is kept, as that is what the PSNR checks compare. The timestamp is the key, so
        // a test that reuses one replaces the earlier source picture.
        mSources[timestamp] =
                std::vector<uint8_t>(picture.begin(), picture.begin() + size_t(mWidth) * mHeight);
        engine->EnqueInputBuffer(mInputs.back()->buffer);
    }
    // An end marker without planes or picture. It is an input like the others and comes back too,
    // which is why tests that use it expect one input more than they queued pictures.
    void enqueueEndOfStream() {
        auto eos = std::make_shared<Buffer>();
        eos->flags = kEos;
        engine->EnqueInputBuffer(eos);
    }
    // An unchecked cast, valid only while engine was made from an encoder name; a decoder name
    // yields a different class.
    VCodecProprietaryEnc& enc() { return static_cast<VCodecProprietaryEnc&>(*engine); }
    void TearDown() override {
        // Tests that release the engine themselves leave the pointer null. One that was merely
        // destroyed is destroyed again here, which the engine has to accept.
        if (engine) engine->Destroy();
    }

    // Members are destroyed in reverse order, so the engine goes before the client its callbacks
    // point into and before the driver library. Keep the engine declared after these two.
    DriverLibraryFixture fixture;
    Client client;
    std::shared_ptr<VCodecImpl> engine;
    std::shared_ptr<Config> config;
    std::shared_ptr<Capabilities> capabilities;
    std::vector<std::unique_ptr<MemfdBuffer>> mInputs;
    std::map<uint64_t, std::vector<uint8_t>> mSources;  // timestamp -> source luma
    uint32_t mWidth = 176, mHeight = 144;
};

struct ClipCase {
    const char* name;
    // The format number handed to the stream decoder; it is the same number the engine reports
    // from getVideoFormat for that encoder name.
    uint32_t videoFormat;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class EngineClipTest : public EngineTest, public ::testing::WithParamInterface<ClipCase> {};

// Runs one clip per codec and checks the whole contract of a normal stream: the order, times and
// flags of the outputs, the decoded pictures, the return of the inputs and the state at the end.
TEST_P(EngineClipTest, EncodesAClipFromStartToEndOfStream) {
    const auto& param = GetParam();
    start(param.name);
    constexpr int kFrames = 12;
    const uint64_t base = 0x0000000123456789ull;  // crosses the 32-bit halves intact
    // Picture i is stamped base + i * 33333, so the last one, i = 11, lies 366663 above base.
    for (int i = 0; i < kFrames; ++i) enqueue(i, base + uint64_t(i) * 33333);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitForEos());
    // The end record can reach the client before the last inputs do, so their return is awaited
    // separately: 12 pictures and the end input make 13.
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == kFrames + 1; }));

    // Header first, stamped with the first picture's time; then one unit per picture; then the end.
    ASSERT_EQ(client.outputs.size(), size_t(kFrames + 2));
    EXPECT_EQ(client.outputs[0]->flags, kFilled | kConfig);
    EXPECT_EQ(client.outputs[0]->timestamp, base);
    std::vector<std::vector<uint8_t>> units;
    for (int i = 0; i < kFrames; ++i) {
        const auto& output = client.outputs[1 + i];
        EXPECT_EQ(output->timestamp, base + uint64_t(i) * 33333) << i;
        // The key bit is masked out and the rest compared exactly, so a stray end or config bit on
        // a picture fails as well. The key bit itself is checked next: of 12 pictures, 0 and 10
        // must carry it.
        EXPECT_EQ(output->flags & ~kKey, kFilled) << i;
        EXPECT_EQ((output->flags & kKey) != 0, i % 10 == 0) << i;
        EXPECT_NE(output->config, nullptr);
        units.push_back(client.bytesOf(output));
        EXPECT_FALSE(units.back().empty()) << i;
    }
    // The end is a record of its own with length 0, not a flag on the last picture's unit. Zero
    // differs from 0xFFFFFFFF, which would mean that data is still to come.
    EXPECT_EQ(client.outputs.back()->flags, kFilled | kEos);
    EXPECT_EQ(client.outputs.back()->planes[0].length, 0u);
    // Outputs of one dequeue pass share one snapshot holding every value.
    EXPECT_EQ(client.outputs[0]->config, client.outputs[1]->config);
    EXPECT_EQ(client.outputs[1]->config->values().size(), config->values().size());

    auto pictures = test::decodeStream(param.videoFormat, client.bytesOf(client.outputs[0]), units);
    ASSERT_EQ(pictures.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(pictures[i].width, 176);
        // Coding is lossy, so likeness is judged by a PSNR threshold and not by equal bytes. The
        // source is looked up by timestamp, which also catches pictures that come out in the wrong
        // order.
        EXPECT_GT(test::lumaPsnr(pictures[i].y, mSources[base + uint64_t(i) * 33333]), 26.0) << i;
    }
    // Inputs come back once their frame is done, marked as handled; the end-of-stream input too.
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(client.inputs[i]->flags, kFilled);
    EXPECT_EQ(client.inputs.back()->flags, kEos);
    engine->Start();  // a waiting no-op: the worker has finished the pass that returned the outputs
    EXPECT_EQ(enc().getState(), uint32_t(VCODEC_STATE_IDLE));
}

INSTANTIATE_TEST_SUITE_P(Codecs, EngineClipTest,
                         ::testing::Values(ClipCase{"c2.kyn.avc.encoder.proprietary", 5},
                                           ClipCase{"c2.kyn.hevc.encoder.proprietary", 11},
                                           ClipCase{"c2.kyn.mpeg4.encoder.proprietary", 1},
                                           ClipCase{"c2.kyn.h263.encoder.proprietary", 4}),
                         [](const auto& info) {
                             // Test names may not contain dots, so only the codec part is used.
                             // "c2.kyn." is 7 characters; in "c2.kyn.avc.encoder.proprietary" the
                             // next dot is at 10, so 3 characters from 7 give "avc".
                             std::string name = info.param.name;
                             return name.substr(7, name.find('.', 7) - 7);
                         });

// With the hybrid knob the library returns each picture one call late. The last one therefore
// comes out only through an additional encode at the end of the stream, and the end record has to
// wait for it.
TEST_F(EngineTest, HybridCodecOutputsLagOneFrameAndTheEndComesAfterTheFinalEncode) {
    fixture.library().set("hybrid", 1);
    create("c2.kyn.h263.encoder.proprietary");
    // Capabilities of another format asked last change nothing: the session's format decides.
    std::vector<unsigned int> formats{4, 5};
    // Format 5 is asked last while the session is H.263, format 4. If the engine took its format
    // from the latest query, the stream below would go wrong.
    capabilities->getSupportedProfileLevel(formats);
    configure(176, 144);
    engine->Start();
    constexpr int kFrames = 6;
    for (int i = 0; i < kFrames; ++i) enqueue(i, 1000 * (i + 1));
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitForEos());
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == kFrames + 1; }))
            << ::testing::PrintToString(client.order);

    // Header, the first picture's "nothing yet", pictures 0..4 each one call late, the final
    // encode with picture 5, then the end record.
    ASSERT_EQ(client.outputs.size(), size_t(kFrames + 3));
    EXPECT_EQ(client.outputs[0]->flags, kFilled | kConfig);
    EXPECT_EQ(client.outputs[1]->planes[0].length, 0xFFFFFFFFu);
    std::vector<std::vector<uint8_t>> units;
    for (int i = 0; i < kFrames; ++i) {
        // Index 0 is the header and index 1 the empty first result, so the unit of picture i sits
        // at 2 + i and must carry that picture's own time although it came a call later.
        const auto& output = client.outputs[2 + i];
        EXPECT_EQ(output->timestamp, uint64_t(1000 * (i + 1))) << i;
        // Not even the unit from the final encode is marked as the end; the separate record after
        // it does that.
        EXPECT_EQ(output->flags & kEos, 0u) << i;
        units.push_back(client.bytesOf(output));
    }
    EXPECT_EQ(client.outputs.back()->flags, kFilled | kEos);
    const auto calls = fixture.library().calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "eVeEngEncode:6"), 1);
    // The header output is left out on purpose: these units have to decode without it.
    auto pictures = test::decodeStream(4, {}, units);
    ASSERT_EQ(pictures.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_GT(test::lumaPsnr(pictures[i].y, mSources[1000 * (i + 1)]), 26.0) << i;
    }
}

TEST_F(EngineTest, AFlushGivesBackEveryInputOfAHybridCodecAndTheNextStreamEnds) {
    fixture.library().set("hybrid", 1);
    start("c2.kyn.h263.encoder.proprietary");
    for (int i = 0; i < 3; ++i) enqueue(i, 1000 * (i + 1));
    // One header and one output per picture make 4. The first picture's output is empty, so the
    // units so far are those of pictures 0 and 1, and picture 2 is still inside the library when
    // the flush comes.
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 4; }));
    engine->Flush();
    // Flush waits here, as the callback has no flushDone, so the count can be checked at once.
    EXPECT_EQ(client.inputs.size(), 3u) << "the library's lagging picture is given back too";

    for (int i = 3; i < 5; ++i) enqueue(i, 1000 * (i + 1));
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitForEos()) << ::testing::PrintToString(client.order);
    // Three inputs from before the flush, two pictures after it and the end input make 6. The
    // second flush below must not hand back any of them twice.
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 6; }))
            << ::testing::PrintToString(client.order);
    engine->Flush();
    std::lock_guard<std::mutex> guard(client.mLock);
    EXPECT_EQ(client.inputs.size(), 6u);
    EXPECT_EQ(client.outputs.size(), size_t(client.outputRequests));
}

TEST_F(EngineTest, TwoEndOfStreamInputsWithoutPicturesBothComeBack) {
    start("c2.kyn.avc.encoder.proprietary");
    // With no output buffer the first end cannot send its end record and stays pending, so the
    // second arrives while the stream is already ending.
    client.setRefuseOutputs(true);
    enqueueEndOfStream();
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 1; }));  // the second, at once
    // Once a buffer is to be had, the pending end sends its record and the first end input
    // follows.
    client.allowOutputs();
    ASSERT_TRUE(client.waitForEos());
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 2; }));
}

// Every state change passes the engine's gate, which logs it as "FROM->TO".
TEST_F(EngineTest, EveryStateChangeOfALifeIsLogged) {
    kyn::test::ScopedProperty level("vendor.kyn.c2.enable.vcodec.log.VCodecProprietaryEnc", "4");
    // The logger configuration is one shared instance, so it is reset after the level is set and
    // again after the capture.
    LoggerConfig::instance().reset();
    std::vector<std::string> changes;
    {
        kyn::test::LogCapture log;
        start("c2.kyn.avc.encoder.proprietary");
        enqueue(0, 1000);
        // Waits until the picture is done. A flush that came sooner could drop it, and the
        // IDLE->EXEC and EXEC->IDLE steps would depend on timing.
        ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 1; }));
        engine->Flush();
        engine->Reset();
        engine->Destroy();
        for (const auto& line : log.find("->", "VCodec")) {
            // The search also finds other lines with an arrow in them; only those that begin with
            // the engine's own prefix are state changes.
            if (line.message.find("[VCodecProprietaryEnc] ") == 0) changes.push_back(line.message);
        }
    }
    LoggerConfig::instance().reset();
    // Start gives INIT->IDLE, the picture IDLE->EXEC->IDLE, and Flush one pair through FLUSH.
    // Reset flushes again and then goes to INIT. Destroy finds the engine in INIT already, so it
    // adds a single step and no further flush. A new or reordered transition has to be entered
    // here.
    const std::vector<std::string> expected = {
            "[VCodecProprietaryEnc] UNINIT->INIT", "[VCodecProprietaryEnc] INIT->IDLE",
            "[VCodecProprietaryEnc] IDLE->EXEC",   "[VCodecProprietaryEnc] EXEC->IDLE",
            "[VCodecProprietaryEnc] IDLE->FLUSH",  "[VCodecProprietaryEnc] FLUSH->IDLE",
            "[VCodecProprietaryEnc] IDLE->FLUSH",
            "[VCodecProprietaryEnc] FLUSH->IDLE",  // the reset flushes
            "[VCodecProprietaryEnc] IDLE->INIT",   "[VCodecProprietaryEnc] INIT->STOP"};
    EXPECT_EQ(changes, expected);
}

// The store each variant builds holds the engine's column of the key table, at the table's sizes.
TEST_F(EngineTest, EachVariantRegistersTheEnginesKeyColumn) {
    for (const char* name : {"c2.kyn.avc.encoder.proprietary", "c2.kyn.avc.decoder.proprietary"}) {
        SCOPED_TRACE(name);
        create(name);
        configure(176, 144);
        engine->Start();
        EXPECT_TRUE(vcodec::test::registersKeyColumn(*config, KEY_COLUMN_P));
        engine->Destroy();
        engine.reset();
        // The old store is dropped too, so the second variant is judged on the one its own
        // Initialize supplies.
        config.reset();
    }
}

TEST_F(EngineTest, CreationRuleByName) {
    // The expected result per name. The ending decides whether there is an engine, "encoder" in
    // the name decides the class, and the codec part decides the format. An encoder with the
    // unlisted codec "vp8" gets 5, as avc does, and the name with neither encoder nor decoder
    // makes a decoder. A null name yields no engine.
    struct Case {
        const char* name;
        bool engine;
        uint64_t format;
    } cases[] = {
            {"c2.x.avc.encoder.proprietary", true, 5},
            {"c2.x.hevc.encoder.proprietary", true, 11},
            {"c2.x.mpeg4.encoder.proprietary", true, 1},
            {"c2.x.h263.encoder.proprietary", true, 4},
            {"c2.x.vp8.encoder.proprietary", true, 5},
            {"c2.x.avc.encoder.v4l2", false, 0},
            {"c2.x.avc.decoder.proprietary", true, 0x100},
            {"c2.x.hevc.decoder.sec.proprietary", true, 0x20000000},
            {"c2.x.h263.proprietary", true, 0x80},
            {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        auto made = proprietary_getVCodec(c.name);
        ASSERT_EQ(made != nullptr, c.engine) << (c.name ? c.name : "null");
        if (!made) continue;
        // A checked cast to the base that both variants share, as the table mixes encoders and
        // decoders.
        auto* engine = dynamic_cast<VCodecProprietary*>(made.get());
        ASSERT_NE(engine, nullptr);
        const bool encoder = std::string(c.name).find("encoder") != std::string::npos;
        EXPECT_EQ(made->name(), encoder ? "VCodecProprietaryEnc" : "VCodecProprietaryDec")
                << c.name;
        EXPECT_EQ(engine->getVideoFormat(), c.format) << c.name;
    }
}

TEST_F(EngineTest, InputDelayHoldsInputsAndMarksEmptyOutputs) {
    fixture.library().set("input_delay", 2);
    start("c2.kyn.avc.encoder.proprietary");
    enqueue(0, 1000);
    enqueue(1, 2000);
    // The header and one output for each of the two pictures. Both pictures are still held in the
    // library, so no input may have come back.
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 3; }));
    EXPECT_TRUE(client.inputs.empty());
    // Nothing came out yet for the two pictures: "empty, keep the work".
    EXPECT_EQ(client.outputs[1]->planes[0].length, 0xFFFFFFFFu);
    EXPECT_EQ(client.outputs[2]->planes[0].length, 0xFFFFFFFFu);
    enqueue(2, 3000);
    // With a delay of 2 the third picture releases the first: picture 0's input comes back, and
    // the fourth output is the first one that has bytes.
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 1; }));
    EXPECT_EQ(client.inputs[0]->timestamp, 1000u);
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 4; }));
    EXPECT_GT(client.outputs[3]->planes[0].length, 0u);
    EXPECT_NE(client.outputs[3]->planes[0].length, 0xFFFFFFFFu);

    // A flush gives back every held input and the engine encodes again afterwards.
    engine->Flush();
    // Picture 0 was back before the flush; pictures 1 and 2 were still held, and the flush returns
    // them.
    EXPECT_EQ(client.inputs.size(), 3u);
    EXPECT_EQ(enc().getState(), uint32_t(VCODEC_STATE_IDLE));
    enqueue(3, 4000);
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 5; }));
}

// The three ways a client can end a stream: an end buffer of its own, the end flag on the last
// picture, or a call to Drain. Each must push out the pictures that the library still holds.
struct DelayedEndCase {
    const char* what;
    int64_t delay;
    enum { kEndInput, kEndOnLastPicture, kDrain } end;
};

void PrintTo(const DelayedEndCase& c, std::ostream* os) { *os << c.what; }

class EngineDelayedEndTest : public EngineTest,
                             public ::testing::WithParamInterface<DelayedEndCase> {};

TEST_P(EngineDelayedEndTest, TheEndOfStreamCodesTheHeldPicturesAndGivesEveryInputBack) {
    const auto& param = GetParam();
    fixture.library().set("input_delay", param.delay);
    start("c2.kyn.avc.encoder.proprietary");
    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; ++i) {
        const bool last = i == kFrames - 1 && param.end == DelayedEndCase::kEndOnLastPicture;
        enqueue(i, 1000 * (i + 1), last ? kEos : 0);
    }
    if (param.end == DelayedEndCase::kEndInput) enqueueEndOfStream();
    if (param.end == DelayedEndCase::kDrain) engine->Drain();
    ASSERT_TRUE(client.waitForEos()) << ::testing::PrintToString(client.order);
    // Only the separate end buffer is an additional input: 6 come back in that case and 5 in the
    // other two.
    const size_t inputs = param.end == DelayedEndCase::kEndInput ? kFrames + 1 : kFrames;
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == inputs; }))
            << ::testing::PrintToString(client.order);

    // Every picture is coded, and each unit carries the time of the picture it codes.
    std::lock_guard<std::mutex> guard(client.mLock);
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint64_t> times;
    for (size_t i = 1; i < client.outputs.size(); ++i) {
        const auto& output = client.outputs[i];
        // Skips outputs that carry no bytes, whether marked as "nothing yet" or plainly empty like
        // the end record. How many of those there are depends on the delay and the kind of end, so
        // units are collected by content and not by index.
        if (output->planes[0].length == 0xFFFFFFFFu || output->planes[0].length == 0) continue;
        units.push_back(client.bytesOfLocked(output));
        times.push_back(output->timestamp);
    }
    ASSERT_EQ(units.size(), size_t(kFrames)) << ::testing::PrintToString(client.order);
    auto pictures = test::decodeStream(5, client.bytesOfLocked(client.outputs[0]), units);
    ASSERT_EQ(pictures.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        // While pictures are held, a unit comes out during the call for a later picture. Its time
        // must be that of the picture it codes, not that of the input being handled.
        EXPECT_EQ(times[i], uint64_t(1000 * (i + 1))) << i;
        EXPECT_GT(test::lumaPsnr(pictures[i].y, mSources[times[i]]), 26.0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
        Ends, EngineDelayedEndTest,
        ::testing::Values(DelayedEndCase{"end input, delay 2", 2, DelayedEndCase::kEndInput},
                          DelayedEndCase{"end on the last picture, delay 2", 2,
                                         DelayedEndCase::kEndOnLastPicture},
                          DelayedEndCase{"drain, delay 1", 1, DelayedEndCase::kDrain}),
        [](const auto& info) {
            std::string name = info.param.what;
            for (auto& c : name) {
                // Test names take only letters, digits and underscores: "end input, delay 2"
                // becomes "end_input__delay_2". The cast matters because isalnum is undefined for
                // negative char values.
                if (!isalnum(static_cast<unsigned char>(c))) c = '_';
            }
            return name;
        });

TEST_F(EngineTest, WithoutInputDelayAnEmptyOutputStaysEmpty) {
    start("c2.kyn.avc.encoder.proprietary");
    // Makes one encode deliver nothing. As no input delay is set, the output must report length 0
    // and not the 0xFFFFFFFF that tells the client to keep the work.
    fixture.library().set("message.once", 3);
    enqueue(0, 1000);
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 2; }));
    EXPECT_EQ(client.outputs[1]->planes[0].length, 0u);
}

TEST_F(EngineTest, ResetReturnsEverythingAndANewStartAtAnotherSizeSendsANewHeader) {
    start("c2.kyn.avc.encoder.proprietary");
    enqueue(0, 1000);
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 2; }));
    client.setRefuseOutputs(true);  // the next pictures wait for output buffers
    enqueue(1, 2000);
    enqueue(2, 3000);
    ASSERT_TRUE(client.waitFor([&] { return client.outputRequests >= 4; }));
    // Reset waits for the worker, so the inputs can be counted without a wait: picture 0, which
    // was done, and the two that stood waiting for output buffers.
    engine->Reset();
    EXPECT_EQ(client.inputs.size(), 3u);
    EXPECT_EQ(enc().getState(), uint32_t(VCODEC_STATE_INIT));

    // The notifications stored before the reset are left uncalled; the new session has to run
    // without them.
    client.setRefuseOutputs(false);
    // The size changes between Reset and Start, so the new session takes it up when it starts.
    configure(352, 288);
    engine->Start();
    EXPECT_EQ(enc().getState(), uint32_t(VCODEC_STATE_IDLE));
    for (int i = 0; i < 4; ++i) enqueue(10 + i, 10000 + i * 1000);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitForEos());
    // Leaves out the first session's header and picture. What remains is the new header, four
    // pictures and the end record, 6 in all.
    std::vector<std::shared_ptr<Buffer>> session(client.outputs.begin() + 2, client.outputs.end());
    ASSERT_EQ(session.size(), 6u);
    EXPECT_EQ(session[0]->flags, kFilled | kConfig);
    std::vector<std::vector<uint8_t>> units;
    for (int i = 1; i <= 4; ++i) units.push_back(client.bytesOf(session[i]));
    auto pictures = test::decodeStream(5, client.bytesOf(session[0]), units);
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_EQ(pictures[0].width, 352);
    // Picture 3 of this session was queued at 10000 + 3 * 1000 = 13000. The last picture is
    // compared because it builds on those before it.
    EXPECT_GT(test::lumaPsnr(pictures[3].y, mSources[13000]), 26.0);
}

// A client keeps the sequence header only with the work of the picture after it. A flush before
// any picture came back drops that work: the next picture brings a new header, and the stream
// after the flush decodes with it. A flush once pictures came back asks for none.
TEST_F(EngineTest, AFlushBeforeAnyPictureCameBackSendsTheSequenceHeaderAgain) {
    start("c2.kyn.avc.encoder.proprietary");
    client.setBudget(1);  // the header gets a buffer, the picture waits for one
    enqueue(0, 1000);
    ASSERT_TRUE(client.waitFor(
            [&] { return client.outputs.size() == 1 && client.outputRequests == 2; }));
    EXPECT_EQ(client.outputs[0]->flags, kFilled | kConfig);
    // Drops the waiting picture and hands its input back, while the header is already with the
    // client.
    engine->Flush();
    EXPECT_EQ(client.inputs.size(), 1u);

    client.allowOutputs();
    enqueue(1, 2000);
    enqueue(2, 3000);
    // The new header carries the time of picture 2000, so waiting for 3000 at the back ensures
    // that the header and both pictures have arrived.
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.back()->timestamp == 3000; }));
    ASSERT_EQ(client.outputs.size(), 4u) << ::testing::PrintToString(client.order);
    ASSERT_EQ(client.outputs[1]->flags, kFilled | kConfig);
    EXPECT_EQ(client.outputs[1]->timestamp, 2000u);
    // Decoded with the second header alone, which shows that it fits the stream after the flush.
    auto pictures = test::decodeStream(
            5, client.bytesOf(client.outputs[1]),
            {client.bytesOf(client.outputs[2]), client.bytesOf(client.outputs[3])});
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_GT(test::lumaPsnr(pictures[0].y, mSources[2000]), 26.0);

    // Pictures have come back by now, so this flush must not bring another header: the next output
    // is the picture itself.
    engine->Flush();
    enqueue(3, 4000);
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 5; }));
    EXPECT_EQ(client.outputs[4]->flags & kConfig, 0u);
    EXPECT_EQ(client.outputs[4]->timestamp, 4000u);
}

TEST_F(EngineTest, AResetWhoseDriverDeinitFailsStillEndsReadyToStart) {
    start("c2.kyn.avc.encoder.proprietary");
    enqueue(0, 1000);
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 2; }));
    // Makes the driver's shutdown fail. Reset must still reach INIT and raise no event, or the
    // client could not start again.
    fixture.library().set("fail.deinit", 9);
    engine->Reset();
    EXPECT_EQ(enc().getState(), uint32_t(VCODEC_STATE_INIT));
    EXPECT_TRUE(client.events.empty());
    // Cleared so that the new start and the final Destroy meet a working driver.
    fixture.library().set("fail.deinit", 0);
    engine->Start();
    EXPECT_EQ(enc().getState(), uint32_t(VCODEC_STATE_IDLE));
    enqueue(1, 2000);
    // Two outputs from each session: a header and a picture.
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 4; }));
    EXPECT_EQ(client.outputs[2]->flags, kFilled | kConfig);  // a new session starts with its header
}

TEST_F(EngineTest, OutputBuffersThatFreeUpLaterFinishTheStream) {
    start("c2.kyn.avc.encoder.proprietary");
    client.setRefuseOutputs(true);
    enqueue(0, 1000);
    enqueue(1, 2000);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitFor([&] { return client.outputRequests >= 3; }));
    EXPECT_TRUE(client.outputs.empty());
    client.allowOutputs();  // no further input: the notification alone must bring the outputs
    ASSERT_TRUE(client.waitForEos());
    // The header, two pictures and the end record; the refused attempts must not leave additional
    // outputs behind.
    EXPECT_EQ(client.outputs.size(), 4u);
}

// The client keeps the notification for as long as it likes, so calling it must be harmless both
// when the engine is destroyed but still allocated and when it has been freed.
TEST_F(EngineTest, ALateBlockAvailableNotificationAfterTheEngineIsGoneDoesNothing) {
    start("c2.kyn.avc.encoder.proprietary");
    client.setRefuseOutputs(true);
    enqueue(0, 1000);
    ASSERT_TRUE(client.waitFor([&] { return !client.notifies.empty(); }));
    std::vector<std::function<void()>> late;
    {
        std::lock_guard<std::mutex> guard(client.mLock);
        // Copied and not swapped out, under the lock that guards the list. Outputs stay refused,
        // so nothing but the stored calls is being tested.
        late = client.notifies;
    }
    engine->Destroy();
    for (auto& notify : late) notify();  // destroyed, still alive
    engine.reset();                      // freed
    for (auto& notify : late) notify();
    EXPECT_TRUE(client.outputs.empty());
}

TEST_F(EngineTest, SecureInTheNameHandsTheLibraryNoCpuAddresses) {
    struct Case {
        const char* name;
        bool secure;
    } cases[] = {{"c2.kyn.avc.encoder.proprietary", false},
                 {"c2.kyn.avc.encoder.secure.proprietary", true}};
    for (const auto& c : cases) {
        // Clears the library's counters, as the expected numbers below are per case.
        fixture.library().reset();
        client.inputs.clear();
        // Without this the end record of the previous case would satisfy waitForEos before the new
        // stream had produced anything.
        client.outputs.clear();
        start(c.name);
        enqueue(0, 1000);
        enqueue(1, 2000);
        engine->Drain();
        ASSERT_TRUE(client.waitForEos()) << c.name;
        ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 2; })) << c.name;
        // The library read the pictures and wrote the units without a CPU mapping of the engine's.
        EXPECT_EQ(fixture.library().get("unmapped.frames"), c.secure ? 2 : 0) << c.name;
        // Three bitstreams for two pictures, because the header is written to a buffer as well.
        // The end record has no bytes and does not count.
        EXPECT_EQ(fixture.library().get("unmapped.bitstreams"), c.secure ? 3 : 0) << c.name;
        ASSERT_EQ(client.outputs.size(), 4u) << c.name;
        auto pictures = test::decodeStream(
                5, client.bytesOf(client.outputs[0]),
                {client.bytesOf(client.outputs[1]), client.bytesOf(client.outputs[2])});
        ASSERT_EQ(pictures.size(), 2u) << c.name;
        EXPECT_GT(test::lumaPsnr(pictures[1].y, mSources[2000]), 26.0) << c.name;
        engine->Destroy();
        engine.reset();
    }
}

TEST_F(EngineTest, DrainEndsTheStreamWithoutHandingBackAnInputOfItsOwn) {
    start("c2.kyn.avc.encoder.proprietary");
    enqueue(0, 1000);
    enqueue(1, 2000);
    engine->Drain();
    ASSERT_TRUE(client.waitForEos());
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 2; }));
    // The absence of a callback cannot be waited for, so a surplus input gets a short time to show
    // up before the count is checked again.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(client.inputs.size(), 2u);
}

TEST_F(EngineTest, AfterTheEndInputsComeBackUnencodedUntilAFlush) {
    start("c2.kyn.avc.encoder.proprietary");
    enqueue(0, 1000);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitForEos());
    // Three at this point: the header, the picture and the end record.
    const size_t outputs = client.outputs.size();
    enqueue(1, 2000);
    // Picture 0, the end input and the late picture 1. The last comes back without an output, as
    // the stream has ended.
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 3; }));
    EXPECT_EQ(client.outputs.size(), outputs);
    engine->Flush();
    enqueue(2, 3000);
    // The flush lifts the end state, so the next picture is coded again and adds one output.
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == outputs + 1; }));
    EXPECT_EQ(client.outputs.back()->timestamp, 3000u);
}

TEST_F(EngineTest, LifecycleInWrongStates) {
    create("c2.kyn.avc.encoder.proprietary");
    // Before Start: the event first, then the same buffer back.
    enqueue(0, 1000);
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 1; }));
    ASSERT_EQ(client.order.size(), 2u);
    EXPECT_EQ(client.order[0], "event:Enque in wrong state");
    EXPECT_EQ(client.order[1], "in:1000");
    EXPECT_EQ(client.inputs[0], mInputs[0]->buffer);

    // A drain before the start has nothing to end and no buffer of the client's: no event.
    engine->Drain();
    // A waiting flush in INIT does nothing and says nothing (and runs after the drain).
    engine->Flush();
    EXPECT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.inputs.size(), 1u);
    // A second Initialize does not reopen the library.
    const auto creates = fixture.library().calls();
    // Separate variables, so the second call cannot replace the config that the fixture fills
    // afterwards.
    std::shared_ptr<Config> c;
    std::shared_ptr<Capabilities> caps;
    EXPECT_EQ(engine->Initialize(nullptr, c, caps), 0);
    EXPECT_EQ(fixture.library().calls().size(), creates.size());
    engine->SetCallback(client.callback());  // that Initialize installed its own (empty) callback

    configure(176, 144);
    engine->Start();
    engine->Start();  // waiting form in IDLE: nothing
    EXPECT_EQ(client.events.size(), 1u);
    // The callback cannot be replaced once started.
    auto other = std::make_shared<Callback>();
    // This callback is empty. If the engine took it, the outputs awaited below would not reach the
    // client.
    engine->SetCallback(other);
    enqueue(1, 2000);
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 2; }));
}

TEST_F(EngineTest, NonWaitingFlushInTheWrongStateSendsAnEvent) {
    engine = proprietary_getVCodec("c2.kyn.avc.encoder.proprietary");
    ASSERT_EQ(engine->Initialize(nullptr, config, capabilities), 0);
    // With flushDone and startDone set, Flush and Start no longer wait but report through these
    // callbacks. create cannot be used here because it installs the waiting form.
    engine->SetCallback(client.callback(true));
    engine->Flush();
    ASSERT_TRUE(client.waitFor([&] { return client.events.size() == 1; }));
    EXPECT_EQ(client.events[0]->message, "Flush in wrong state");
    engine->Start();
    ASSERT_TRUE(client.waitFor(
            [&] { return !client.order.empty() && client.order.back() == "startDone"; }));
    engine->Start();  // not in INIT any more
    // Its completion comes after its event; read only once the worker is done with the client.
    ASSERT_TRUE(client.waitFor([&] {
        // A refused Start still reports startDone after its event, so the count reaches 2. A
        // refused Flush sends just its event, hence the expected 0 for flushDone below.
        return std::count(client.order.begin(), client.order.end(), "startDone") == 2;
    }));
    std::lock_guard<std::mutex> guard(client.mLock);
    ASSERT_EQ(client.events.size(), 2u);
    EXPECT_EQ(client.events[1]->message, "Start in wrong state");
    EXPECT_EQ(std::count(client.order.begin(), client.order.end(), "flushDone"), 0);
}

TEST_F(EngineTest, CapabilitiesFromTheDriverAndNoneAfterDestroy) {
    create("c2.kyn.avc.encoder.proprietary");
    std::vector<unsigned int> formats{5, 11};
    auto records = capabilities->getSupportedProfileLevel(formats);
    ASSERT_EQ(records->size(), 2u);
    // One record per format asked for, in the order asked, so index 0 is format 5.
    const auto& avc = *(*records)[0];
    EXPECT_EQ(avc.profiles, (std::vector<unsigned int>{0x5000, 0x5002, 0x5004}));
    EXPECT_EQ(avc.levels.size(), 16u);
    EXPECT_EQ(avc.levels.back(), 0x500Fu);
    EXPECT_EQ(avc.minWidth, 128u);
    EXPECT_EQ(avc.maxWidth, 1920u);
    EXPECT_EQ(avc.maxHeight, 1088u);
    EXPECT_EQ(avc.widthAlignment, 16u);
    EXPECT_EQ(*capabilities->getSupportedOutputType(), (std::vector<unsigned int>{1, 4, 5, 11}));
    EXPECT_EQ(*capabilities->getSupportedInputType(), (std::vector<unsigned int>{3, 5}));
    EXPECT_EQ(capabilities->queryIndexFromMine("video/avc"), 5u);
    // The driver's level 17 maps to 0x500F, the last entry of the levels list above.
    EXPECT_EQ(capabilities->mapLevelToC2(5, 17), 0x500Fu);

    engine->Destroy();
    engine->Destroy();  // again: harmless
    // After Destroy the queries still return a list, now empty, so callers can dereference the
    // result without a check.
    EXPECT_TRUE(capabilities->getSupportedProfileLevel(formats)->empty());
    EXPECT_TRUE(capabilities->getSupportedInputType()->empty());
    EXPECT_EQ(fixture.library().get("instances"), 0);
    std::shared_ptr<Config> c;
    std::shared_ptr<Capabilities> caps;
    // A destroyed engine cannot be opened again: Initialize reports 1, where a repeated call on a
    // live engine gave 0. The Start that follows must simply do nothing harmful.
    EXPECT_EQ(engine->Initialize(nullptr, c, caps), 1);
    engine->Start();
    engine.reset();
}

TEST_F(EngineTest, DestroyFromExecResetsFirst) {
    start("c2.kyn.avc.encoder.proprietary");
    // With a delay of 1 the library keeps the only picture, so the engine stays in EXEC and
    // Destroy has an input to give back.
    fixture.library().set("input_delay", 1);
    enqueue(0, 1000);
    // The header and the empty result for the held picture.
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() == 2; }));
    ASSERT_EQ(enc().getState(), uint32_t(VCODEC_STATE_EXEC));  // the driver holds the picture
    engine->Destroy();
    EXPECT_EQ(client.inputs.size(), 1u);
    EXPECT_EQ(enc().getState(), uint32_t(VCODEC_STATE_STOP));
}

// One driver failure: the library knob with its value, and the event message and sub-type the
// engine must raise for it.
struct FailureCase {
    const char* what;
    const char* knob;
    int64_t value;
    const char* message;
    uint32_t subType;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class EngineFailureTest : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EngineFailureTest, EachDriverFailureRaisesItsEvent) {
    const auto& param = GetParam();
    // Set before start, because one of the cases fails in the driver's own start and another at
    // the sequence header.
    fixture.library().set(param.knob, param.value);
    start("c2.kyn.avc.encoder.proprietary");
    enqueue(0, 1000);
    ASSERT_TRUE(client.waitFor([&] { return !client.events.empty(); }));
    // Only the first event is compared. It must name the root failure; later ones are not
    // restricted.
    EXPECT_EQ(client.events[0]->message, param.message) << param.what;
    EXPECT_EQ(client.events[0]->type, uint32_t(EVENT_TYPE_FATAL_ERROR));
    EXPECT_EQ(subTypeOf(*client.events[0]), param.subType) << param.what;
    // The input still comes back.
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 1; })) << param.what;
}

INSTANTIATE_TEST_SUITE_P(
        Failures, EngineFailureTest,
        ::testing::Values(
                FailureCase{"driver start", "fail.init", 3, "initDriver failed", FATAL_ERROR_INIT},
                FailureCase{"sequence header", "fail.header", 2, "EncodeError", FATAL_ERROR_ENCODE},
                FailureCase{"frame encode", "fail.encode", 2, "EncodeError", FATAL_ERROR_ENCODE},
                FailureCase{"partial frame", "message.once", 4, "EncodeError", FATAL_ERROR_ENCODE},
                FailureCase{"no result record", "null_result.once", 1, "EncodeError",
                            FATAL_ERROR_ENCODE}),
        [](const auto& info) {
            std::string name = info.param.what;
            for (auto& c : name) {
                // Only spaces are replaced here, as in "driver_start". A new case with other
                // punctuation in its text would need more.
                if (c == ' ') c = '_';
            }
            return name;
        });

TEST_F(EngineTest, AnInputWithoutUsableMemoryComesBackWithAnEvent) {
    start("c2.kyn.avc.encoder.proprietary");
    auto broken = std::make_shared<Buffer>();
    Plane plane;
    // Minus one is no descriptor, so the memory cannot be imported and the picture is given up
    // before any encode call.
    plane.memory = std::make_shared<Dma>(-1, 4096);
    broken->planes.push_back(plane);
    broken->timestamp = 77;
    engine->EnqueInputBuffer(broken);
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 1; }));
    EXPECT_EQ(client.inputs[0], broken);
    // Checked without a further wait: the event has to be sent before the input is handed back.
    ASSERT_EQ(client.events.size(), 1u);
    EXPECT_EQ(subTypeOf(*client.events[0]), uint32_t(FATAL_ERROR_ENCODE));
    EXPECT_EQ(fixture.library().get("encodes"), 0);
}

TEST_F(EngineTest, AnOutputWithoutUsableMemoryComesBackEmptyWithAnEvent) {
    // Set before the start, so even the first output buffer the engine gets has memory it cannot
    // import.
    client.unusableOutputs = true;
    start("c2.kyn.avc.encoder.proprietary");
    enqueue(0, 1000);
    ASSERT_TRUE(client.waitFor([&] { return !client.outputs.empty(); }));
    // The client handed the buffer out with length 123, so 0 shows that the engine cleared it.
    // Otherwise the client would take stale bytes for data.
    EXPECT_EQ(client.outputs[0]->planes.at(0).length, 0u) << "no bytes of the driver's";
    ASSERT_FALSE(client.events.empty());
    EXPECT_EQ(subTypeOf(*client.events[0]), uint32_t(FATAL_ERROR_ENCODE));
    // Waits until the worker has let go of everything, so the counts below are final.
    engine->Flush();
    std::lock_guard<std::mutex> guard(client.mLock);
    EXPECT_EQ(client.inputs.size(), 1u);
    EXPECT_EQ(client.outputs.size(), size_t(client.outputRequests))
            << "every output asked for came back";
    EXPECT_EQ(fixture.library().get("encodes"), 0);
}

// The same engine reached through the public VCodec class, with little more than the picture size
// set. Pixel format, frame rate and bitrate keep the values the store starts with.
TEST(EngineFacadeTest, TheCodecStoreMakesThisEngineAndItEncodes) {
    DriverLibraryFixture fixture;
    Client client;
    VCodec codec("c2.kyn.avc.encoder.proprietary");
    ASSERT_NE(codec.getEngine(), nullptr);
    EXPECT_EQ(codec.getEngine()->name(), "VCodecProprietaryEnc");
    std::shared_ptr<Config> config;
    std::shared_ptr<Capabilities> capabilities;
    ASSERT_EQ(codec.Initialize(nullptr, config, capabilities), 0);
    codec.SetCallback(client.callback());
    for (const char* key : {"raw.size.width", "raw.crop.width"})
        config->setValue<uint32_t>(key, 176);
    for (const char* key : {"raw.size.height", "raw.crop.height"})
        config->setValue<uint32_t>(key, 144);
    codec.Start();
    MemfdBuffer picture(176 * 144 * 3 / 2);
    picture.write(test::makePicture(176, 144, 0));
    picture.buffer->timestamp = 42;
    codec.EnqueInputBuffer(picture.buffer);
    codec.Drain();
    ASSERT_TRUE(client.waitForEos());
    // The header, one picture and the end record that Drain asked for; the picture is at index 1.
    EXPECT_EQ(client.outputs.size(), 3u);
    EXPECT_EQ(client.outputs[1]->timestamp, 42u);
    // Done explicitly because picture is declared after codec and is therefore released first when
    // the test ends.
    codec.Destroy();
}

// Three ways the driver can fail to open. Each must make Initialize return 1 and leave the engine
// in UNINIT, from which Destroy still has to work.
TEST(EngineOpenTest, LibraryThatCannotBeOpenedLeavesTheEngineUninitialised) {
    struct Case {
        const char* what;
        const char* library;  // null: none laid out
        const char* knob;
    } cases[] = {{"missing library", nullptr, nullptr},
                 {"missing entry point", VCENGINE_INCOMPLETE_PATH, nullptr},
                 {"create refused", VCENGINE_PATH, "fail.create"}};
    for (const auto& c : cases) {
        // One of these two is set per case: a laid-out library or a device root without one. They
        // are declared before the engine, so the engine is released first at the end of each pass.
        std::unique_ptr<DriverLibraryFixture> fixture;
        std::unique_ptr<kyn::test::DeviceRoot> empty;
        if (c.library) {
            fixture = std::make_unique<DriverLibraryFixture>(c.library);
            if (c.knob) fixture->library().set(c.knob, 1);
        } else {
            empty = std::make_unique<kyn::test::DeviceRoot>();
        }
        auto engine = proprietary_getVCodec("c2.kyn.avc.encoder.proprietary");
        std::shared_ptr<Config> config;
        std::shared_ptr<Capabilities> capabilities;
        EXPECT_EQ(engine->Initialize(nullptr, config, capabilities), 1) << c.what;
        EXPECT_EQ(static_cast<VCodecProprietary&>(*engine).getState(),
                  uint32_t(VCODEC_STATE_UNINIT))
                << c.what;
        // A failed attempt must not count as done: the second call has to try again and fail in
        // the same way, not report success.
        EXPECT_EQ(engine->Initialize(nullptr, config, capabilities), 1)
                << c.what;  // retried, same device
        engine->Destroy();
    }
}

}  // namespace
}  // namespace vcodec::proprietary
