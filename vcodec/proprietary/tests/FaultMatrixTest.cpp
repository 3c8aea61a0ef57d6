// The encoder engine under driver-library faults: every entry point the engine calls fails once,
// or for good, at the start, in the middle or at the end of a stream. Whatever the library
// answers, the engine goes on or raises its fatal event in bounded time, every buffer comes back
// by the next flush, and a reset and a new start encode again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include <vcodec/EventInfo.h>
#include <vcodec/proprietary/VCodecProprietaryEnc.h>

#include "DriverLibraryFixture.h"
#include "StreamDecoder.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace vcodec::proprietary {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::DriverLibraryFixture;
using test::MemfdBuffer;

enum class Outcome {
    kGoesOn,       // no fatal event; the stream ends
    kOpenFails,    // Initialize reports the failure
    kInitError,    // "initDriver failed", sub-type 3
    kEncodeError,  // "EncodeError", sub-type 2
};
enum Phase { kStart, kMid, kEnd, kPhases };
const char* const kPhaseNames[kPhases] = {"start", "mid", "end"};

struct EntryPoint {
    const char* name;
    const char* knob;  // the stand-in's failure of that entry point
    Outcome once[kPhases];
    Outcome forGood[kPhases];
};

constexpr Outcome G = Outcome::kGoesOn, O = Outcome::kOpenFails, I = Outcome::kInitError,
                  E = Outcome::kEncodeError;

// What each failure leads to. Create is called only by Initialize, init only by a start, deinit
// only by a reset, release only by Destroy, and the final encode only at the end of the stream. A
// failed get reads as "no"; of the sets only the full encoder parameters at the start matter (the
// first set, the thread id, does not).
const EntryPoint kEntryPoints[] = {
        {"query_capability", "fail.query", {G, G, G}, {G, G, G}},
        {"create", "fail.create", {O, G, G}, {O, G, G}},
        {"release", "fail.release", {G, G, G}, {G, G, G}},
        {"init", "fail.init", {I, G, G}, {I, G, G}},
        {"deinit", "fail.deinit", {G, G, G}, {G, G, G}},
        {"encode_header", "fail.header", {E, G, G}, {E, G, G}},
        {"encode_frame", "fail.encode", {E, E, G}, {E, E, G}},
        {"encode_final", "fail.final", {E, E, E}, {E, E, E}},
        {"get_param", "fail.get", {G, G, G}, {G, G, G}},
        {"set_param", "fail.set", {G, G, G}, {I, G, G}},
};

// Both kinds of session that hold pictures back: a library with an input delay of one picture
// (the end drains it), and a hybrid codec (output one picture late, a final encode at the end).
struct Session {
    const char* name;
    const char* codecName;
    uint32_t videoFormat;
    const char* knob;
};
const Session kSessions[] = {
        {"delayed", "c2.kyn.avc.encoder.proprietary", VE_ENG_VIDEO_FORMAT_H264, "input_delay"},
        {"hybrid", "c2.kyn.h263.encoder.proprietary", VE_ENG_VIDEO_FORMAT_H263, "hybrid"},
};

struct FaultCase {
    const EntryPoint* entry;
    bool forGood;
    Phase phase;
    const Session* session;
    Outcome expected() const { return (forGood ? entry->forGood : entry->once)[phase]; }
    std::string name() const {
        return std::string(entry->name) + (forGood ? "_for_good_" : "_once_") + kPhaseNames[phase] +
               "_" + session->name;
    }
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name(); }

std::vector<FaultCase> allCases() {
    std::vector<FaultCase> cases;
    for (const auto& session : kSessions) {
        for (const auto& entry : kEntryPoints) {
            for (bool forGood : {false, true}) {
                for (int phase = 0; phase < kPhases; ++phase) {
                    cases.push_back({&entry, forGood, Phase(phase), &session});
                }
            }
        }
    }
    return cases;
}

constexpr uint32_t kWidth = 176, kHeight = 144;
constexpr int kFrames = 6;
constexpr auto kWait = 10s;

// Runs a waiting engine call; a call that does not come back fails the test instead of hanging it.
void withinTime(const char* what, const std::function<void()>& call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(kWait) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return: the engine hangs";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    done.get();
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { scriptLibrary(); }
    void TearDown() override {
        if (engine) engine->Destroy();
    }

    void scriptLibrary() { fixture.library().set(GetParam().session->knob, 1); }
    void arm() {
        fixture.library().set(GetParam().entry->knob, 7);
        if (!GetParam().forGood)
            fixture.library().set((std::string(GetParam().entry->knob) + ".times").c_str(), 1);
    }
    void armAt(Phase phase) {
        if (GetParam().phase != phase) return;
        arm();
        // The interface may ask for capabilities at any time (at the start: after Initialize).
        if (!capabilities) return;
        std::vector<unsigned int> formats{GetParam().session->videoFormat};
        capabilities->getSupportedProfileLevel(formats);
    }
    VCodecProprietary& prop() { return static_cast<VCodecProprietary&>(*engine); }

    void enqueue(uint32_t index, uint64_t timestamp) {
        mInputs.push_back(std::make_unique<MemfdBuffer>(size_t(kWidth) * kHeight * 3 / 2));
        mInputs.back()->write(test::makePicture(kWidth, kHeight, index));
        mInputs.back()->buffer->timestamp = timestamp;
        engine->EnqueInputBuffer(mInputs.back()->buffer);
        ++mEnqueued;
    }
    void enqueueEndOfStream() {
        auto eos = std::make_shared<Buffer>();
        eos->flags = BUFFER_STATE_EOS;
        engine->EnqueInputBuffer(eos);
        ++mEnqueued;
    }
    void configure() {
        const std::pair<const char*, uint32_t> values[] = {
                {"raw.pixel-format", 3},      {"raw.size.width", kWidth},
                {"raw.size.height", kHeight}, {"raw.crop.width", kWidth},
                {"raw.crop.height", kHeight}, {"coded.frame-rate", 30},
                {"coded.bitrate", 300000},    {"coding.sync-frame-interval", 30}};
        for (const auto& value : values) config->setValue<uint32_t>(value.first, value.second);
    }
    size_t fatalEvents() {
        size_t count = 0;
        for (const auto& event : client.events)
            count += event->type == EVENT_TYPE_FATAL_ERROR && event->data.size() == 4;
        return count;
    }
    bool sawEvent(const char* message, uint32_t subType) {
        for (const auto& event : client.events) {
            if (event->message == message && test::subTypeOf(*event) == subType) return true;
        }
        return false;
    }
    bool ended() {
        return !client.outputs.empty() && (client.outputs.back()->flags & BUFFER_STATE_EOS);
    }

    DriverLibraryFixture fixture;
    Client client;
    std::shared_ptr<VCodecImpl> engine;
    std::shared_ptr<Config> config;
    std::shared_ptr<Capabilities> capabilities;
    std::vector<std::unique_ptr<MemfdBuffer>> mInputs;
    size_t mEnqueued = 0;
};

TEST_P(FaultMatrix, TheEngineGoesOnOrReportsAndEverythingComesBack) {
    const FaultCase& param = GetParam();
    const Outcome expected = param.expected();
    engine = proprietary_getVCodec(param.session->codecName);
    ASSERT_NE(engine, nullptr);

    armAt(kStart);
    int opened = 1;
    withinTime("Initialize", [&] { opened = engine->Initialize(nullptr, config, capabilities); });
    if (expected == Outcome::kOpenFails) {
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(prop().getState(), uint32_t(VCODEC_STATE_UNINIT));
        if (param.forGood) {
            withinTime("Initialize",
                       [&] { opened = engine->Initialize(nullptr, config, capabilities); });
            EXPECT_EQ(opened, 1);
            fixture.library().reset();
            scriptLibrary();
        }
        // The same engine opens on a later attempt.
        withinTime("Initialize",
                   [&] { opened = engine->Initialize(nullptr, config, capabilities); });
    }
    ASSERT_EQ(opened, 0);
    engine->SetCallback(client.callback());
    std::vector<unsigned int> formats{param.session->videoFormat};
    capabilities->getSupportedProfileLevel(formats);
    configure();
    withinTime("Start", [&] { engine->Start(); });

    for (int i = 0; i < kFrames / 2; ++i) enqueue(i, 1000 * (i + 1));
    // Each picture takes one output (the first two the header's as well).
    ASSERT_TRUE(
            client.waitFor([&] { return client.outputs.size() >= size_t(kFrames / 2 + 1); }, kWait))
            << ::testing::PrintToString(client.order);
    armAt(kMid);
    for (int i = kFrames / 2; i < kFrames; ++i) enqueue(i, 1000 * (i + 1));
    ASSERT_TRUE(client.waitFor([&] { return client.outputs.size() >= size_t(kFrames + 1); }, kWait))
            << ::testing::PrintToString(client.order);
    armAt(kEnd);
    enqueueEndOfStream();

    switch (expected) {
        case Outcome::kGoesOn:
        case Outcome::kOpenFails:
            EXPECT_TRUE(client.waitFor([&] { return ended(); }, kWait))
                    << ::testing::PrintToString(client.order);
            break;
        case Outcome::kInitError:
            EXPECT_TRUE(client.waitFor(
                    [&] { return sawEvent("initDriver failed", FATAL_ERROR_INIT); }, kWait))
                    << ::testing::PrintToString(client.order);
            break;
        case Outcome::kEncodeError:
            EXPECT_TRUE(client.waitFor([&] { return sawEvent("EncodeError", FATAL_ERROR_ENCODE); },
                                       kWait))
                    << ::testing::PrintToString(client.order);
            break;
    }

    // The next flush gives every buffer back.
    withinTime("Flush", [&] { engine->Flush(); });
    {
        std::lock_guard<std::mutex> guard(client.mLock);
        EXPECT_EQ(client.inputs.size(), mEnqueued) << ::testing::PrintToString(client.order);
        EXPECT_EQ(client.outputs.size(), size_t(client.outputRequests))
                << ::testing::PrintToString(client.order);
        if (expected == Outcome::kGoesOn || expected == Outcome::kOpenFails) {
            EXPECT_EQ(fatalEvents(), 0u) << ::testing::PrintToString(client.order);
        }
        if (expected == Outcome::kEncodeError) {
            EXPECT_FALSE(sawEvent("initDriver failed", FATAL_ERROR_INIT));
        }
    }

    // A reset (with the fault still in place) and a new start encode again.
    withinTime("Reset", [&] { engine->Reset(); });
    EXPECT_EQ(prop().getState(), uint32_t(VCODEC_STATE_INIT));
    fixture.library().reset();
    scriptLibrary();
    withinTime("Start", [&] { engine->Start(); });
    size_t events, firstOutput;
    {
        std::lock_guard<std::mutex> guard(client.mLock);
        events = client.events.size();
        firstOutput = client.outputs.size();
        client.inputs.clear();
    }
    mEnqueued = 0;
    enqueue(20, 20000);
    enqueue(21, 21000);
    enqueueEndOfStream();
    ASSERT_TRUE(client.waitFor([&] { return ended() && client.inputs.size() == mEnqueued; }, kWait))
            << ::testing::PrintToString(client.order);
    {
        std::lock_guard<std::mutex> guard(client.mLock);
        EXPECT_EQ(client.events.size(), events);
        std::vector<std::vector<uint8_t>> units;
        for (size_t i = firstOutput + 1; i < client.outputs.size(); ++i) {
            auto bytes = client.bytesOfLocked(client.outputs[i]);
            if (!bytes.empty()) units.push_back(bytes);
        }
        auto header = client.bytesOfLocked(client.outputs[firstOutput]);
        EXPECT_EQ(test::decodeStream(param.session->videoFormat, header, units).size(), 2u);
    }

    // Destroy meets the fault too (the only place release and the last deinit are called).
    arm();
    withinTime("Destroy", [&] { engine->Destroy(); });
    EXPECT_EQ(prop().getState(), uint32_t(VCODEC_STATE_STOP));
    std::lock_guard<std::mutex> guard(client.mLock);
    EXPECT_EQ(client.outputs.size(), size_t(client.outputRequests));
}

INSTANTIATE_TEST_SUITE_P(ProprietaryEngine, FaultMatrix, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
}  // namespace vcodec::proprietary
