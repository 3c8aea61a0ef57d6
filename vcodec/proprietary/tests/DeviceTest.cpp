// The library loader and device wrapper against the stand-in driver library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <vector>

#include <testsupport/LogCapture.h>
#include <vcodec/proprietary/DecoderItems.h>
#include <vcodec/proprietary/EncoderItems.h>
#include <vcodec/proprietary/ProprietaryDevice.h>

#include "DriverLibraryFixture.h"

namespace vcodec::proprietary {
namespace {

using test::DriverLibraryFixture;

// Matches whole entries of the library's call log. An encode entry carries a number after a colon,
// as in "eVeEngEncode:6", so a caller must pass that suffix too. The log is fetched afresh on each
// call.
size_t countCalls(vcengine::Control& library, const std::string& name) {
    auto calls = library.calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

// With no library to load, the open is expected to report the load failure and then stop at the
// first entry-point check. The object stays usable afterwards: Init refuses, while Deinit
// succeeds.
TEST(DeviceOpenTest, MissingLibraryFailsTheOpenWithTheFirstCheck) {
    kyn::test::DeviceRoot root;  // no library laid out
    kyn::test::LogCapture log;
    ProprietaryDevice device(VE_ENG_VIDEO_FORMAT_H264, true);
    EXPECT_FALSE(device.DeviceOpen());
    EXPECT_FALSE(device.hasHandle());
    EXPECT_TRUE(log.contains("[FATAL] dlopen failed "));
    EXPECT_TRUE(log.contains("[FATAL] nullptr != interfaces.querycapability_enc FALSE : "));
    EXPECT_FALSE(device.Init());
    EXPECT_TRUE(device.Deinit());  // nothing to de-initialise
}

// The incomplete library does load, so the failure comes from a single slot. Exactly one line for
// that slot is expected, it must name the symbol looked up, and the driver's create must not have
// been reached.
TEST(DeviceOpenTest, MissingEntryPointNamesItsSlot) {
    DriverLibraryFixture fixture(VCENGINE_INCOMPLETE_PATH);
    kyn::test::LogCapture log;
    ProprietaryDevice device(VE_ENG_VIDEO_FORMAT_H264, true);
    EXPECT_FALSE(device.DeviceOpen());
    auto lines = log.find("[FATAL] nullptr != interfaces.setParam_enc FALSE : ");
    // A fatal assertion, because the next line indexes the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("eVeEngSetParam"), std::string::npos);
    EXPECT_EQ(countCalls(fixture.library(), "eVeEngCreate"), 0u);
}

TEST(DeviceOpenTest, CreateWithoutHandleFails) {
    DriverLibraryFixture fixture;
    fixture.library().set("fail.create", 1);
    kyn::test::LogCapture log;
    ProprietaryDevice device(VE_ENG_VIDEO_FORMAT_H264, true);
    EXPECT_FALSE(device.DeviceOpen());
    EXPECT_TRUE(log.contains("[FATAL] driver create failed."));
}

// The device lives in an inner scope so that its destructor runs before the last check, while the
// fixture outside still answers for the library's instance count: 1 after the open, 0 after the
// scope ends.
TEST(DeviceOpenTest, OpenInitAndCloseReleaseTheInstance) {
    DriverLibraryFixture fixture;
    {
        ProprietaryDevice device(VE_ENG_VIDEO_FORMAT_H264, true);
        ASSERT_TRUE(device.DeviceOpen());
        EXPECT_EQ(fixture.library().get("instances"), 1);
        ASSERT_TRUE(device.Init());
        // The worker registers its thread with the driver.
        EXPECT_EQ(fixture.library().params(0, VE_ENG_SET_TYPE_THREAD_ID).size(), 1u);
        // Makes the driver refuse from here on, so the second Init shows that a driver error
        // reaches the caller even after an earlier Init succeeded.
        fixture.library().set("fail.init", 5);
        EXPECT_FALSE(device.Init());
    }
    EXPECT_EQ(fixture.library().get("instances"), 0);  // the destructor closes
}

// Checks the record returned by the query and the one the device keeps. After a good reply both
// hold the H263 limits; after a failed one both read zero, so limits from an earlier query cannot
// be mistaken for current ones.
TEST(DeviceCapabilityTest, ReplyFillsTheKeptRecordAndAFailureZeroesIt) {
    DriverLibraryFixture fixture;
    ProprietaryDevice device(VE_ENG_VIDEO_FORMAT_H263, true);
    ASSERT_TRUE(device.DeviceOpen());
    auto capability = device.getFrameSizeEnum(VE_ENG_VIDEO_FORMAT_H263);
    EXPECT_EQ(capability->videoFormat, 4u);
    EXPECT_EQ(capability->maxWidth, 1408u);
    EXPECT_EQ(capability->minHeight, 96u);
    EXPECT_EQ(capability->widthAlign, 16u);
    EXPECT_EQ(capability->profileMask, 0x2u);
    EXPECT_EQ(capability->outputFormat, 0u);
    EXPECT_EQ(capability->outputFormatQuery, 0u);
    EXPECT_EQ(device.GetCapability()->maxHeight, 1152u);

    fixture.library().set("fail.query", 1);
    capability = device.getFrameSizeEnum(VE_ENG_VIDEO_FORMAT_H263);
    EXPECT_EQ(capability->maxWidth, 0u);
    EXPECT_EQ(device.GetCapability()->videoFormat, 0u);
}

// Two sessions share one library in hybrid mode. Each then queries the other kind of format, which
// replaces its kept capability record, yet the hybrid answer must stay tied to the format given at
// construction.
TEST(DeviceCapabilityTest, HybridModeFollowsTheSessionsFormatNotTheLastQuery) {
    DriverLibraryFixture fixture;
    fixture.library().set("hybrid", 1);
    ProprietaryDevice h263(VE_ENG_VIDEO_FORMAT_H263, true);
    ProprietaryDevice avc(VE_ENG_VIDEO_FORMAT_H264, true);
    ASSERT_TRUE(h263.DeviceOpen());
    ASSERT_TRUE(avc.DeviceOpen());
    EXPECT_TRUE(h263.isHybridCodec());  // before any query
    EXPECT_FALSE(avc.isHybridCodec());
    h263.getFrameSizeEnum(VE_ENG_VIDEO_FORMAT_H264);  // the interface asks about other formats too
    avc.getFrameSizeEnum(VE_ENG_VIDEO_FORMAT_MPEG4);
    EXPECT_TRUE(h263.isHybridCodec());
    EXPECT_FALSE(avc.isHybridCodec());
    // A failed query zeroes the kept record, so the answer that follows cannot have come from
    // there.
    fixture.library().set("fail.query", 1);
    h263.getFrameSizeEnum(VE_ENG_VIDEO_FORMAT_H263);
    EXPECT_TRUE(h263.isHybridCodec());
    fixture.library().set("hybrid", 0);
    EXPECT_FALSE(h263.isHybridCodec());  // the library is asked anew every time
}

// Neither device is opened, so these lists must come without a driver handle. The comparison is
// exact: order counts, and so does the repeated 5 in the encoder's list.
TEST(DeviceCapabilityTest, FixedFormatLists) {
    DriverLibraryFixture fixture;
    ProprietaryDevice encoder(VE_ENG_VIDEO_FORMAT_H264, true);
    ProprietaryDevice decoder(VD_ENG_VIDEO_FORMAT_H264, false);
    EXPECT_EQ(*encoder.getFormatEnum(true, true), (std::vector<uint64_t>{3, 5, 1, 4, 5, 11}));
    EXPECT_EQ(*encoder.getFormatEnum(false, false), std::vector<uint64_t>{});
    EXPECT_EQ(*decoder.getFormatEnum(false, true), (std::vector<uint64_t>{5, 4, 2}));
}

// The getter must report what the library accepted, not what was asked for. While the library
// refuses this one parameter type the flag stays false; once the refusal is lifted, the same call
// turns it on.
TEST(DeviceParamTest, PrependHeaderFlagFollowsTheLibrary) {
    DriverLibraryFixture fixture;
    ProprietaryDevice device(VE_ENG_VIDEO_FORMAT_H264, true);
    ASSERT_TRUE(device.DeviceOpen());
    fixture.library().set("refuse.set", VE_ENG_SET_TYPE_PREPEND_HEADER);
    device.setPrependHeaderToIdr(true);
    EXPECT_FALSE(device.getPrependHeaderToIdr());
    fixture.library().set("refuse.set", 0);
    device.setPrependHeaderToIdr(true);
    EXPECT_TRUE(device.getPrependHeaderToIdr());
    EXPECT_EQ(fixture.library().get("prepend"), 1);
}

// Pushes more entries than the library keeps: 10000 parameter sets and 5000 queries against a
// limit of 4096 for each log. Long runs therefore cannot grow the records without end.
TEST(DeviceParamTest, TheLibrarysRecordsStayBoundedOverALongRun) {
    DriverLibraryFixture fixture;
    ProprietaryDevice device(VE_ENG_VIDEO_FORMAT_H264, true);
    ASSERT_TRUE(device.DeviceOpen());
    // The memory comes from an array new, so the pointer needs an array deleter; the default one
    // for this pointer type would use plain delete.
    auto value = std::shared_ptr<uint8_t>(new uint8_t[8](), std::default_delete<uint8_t[]>());
    for (uint32_t i = 0; i < 10000; ++i) {
        // The loop index goes into the first four bytes of the payload, which lets the check below
        // tell which write an entry came from.
        std::memcpy(value.get(), &i, sizeof(i));
        device.SetParam(VE_ENG_SET_TYPE_OPERATING_RATE, value);
    }
    auto params = fixture.library().params();
    EXPECT_LE(params.size(), 4096u);
    ASSERT_FALSE(params.empty());
    uint32_t newest = 0;
    std::memcpy(&newest, params.back().bytes.data(), sizeof(newest));
    EXPECT_EQ(newest, 9999u);  // the oldest go first
    for (int i = 0; i < 5000; ++i) device.getFrameSizeEnum(VE_ENG_VIDEO_FORMAT_H264);
    EXPECT_LE(fixture.library().calls().size(), 4096u);
}

// Encoding through the device with plain memory as picture and bitstream buffers.
class DeviceEncodeTest : public ::testing::Test {
protected:
    static constexpr uint32_t kWidth = 176, kHeight = 144;

    // Brings a device to the point where it can encode. The order is open, capability query, Init,
    // then the encoder parameters. A failing assertion returns from this helper only, and the
    // calling test goes on.
    void open(uint32_t format) {
        device = std::make_unique<ProprietaryDevice>(format, true);
        ASSERT_TRUE(device->DeviceOpen());
        device->getFrameSizeEnum(format);
        ASSERT_TRUE(device->Init());
        auto params =
                std::shared_ptr<uint8_t>(new uint8_t[256](), std::default_delete<uint8_t[]>());
        // The structure is laid over a zeroed 256-byte block, so fields not set below are zero.
        auto* full = reinterpret_cast<EncoderParam::VE_ENG_PARAM_ENC_FULL_T*>(params.get());
        full->param.pixelFormat = 3;
        full->param.pictureWidth = full->param.bufferWidth = kWidth;
        full->param.pictureHeight = full->param.bufferHeight = kHeight;
        full->param.frameRate = 30;
        // The parameters reach their second part through a pointer, here into the same block, so
        // one shared pointer keeps both parts alive.
        full->param.extra = &full->extra;
        full->extra.bitrate = 300000;
        ASSERT_TRUE(device->SetParam(VE_ENG_SET_TYPE_PARAM_ENC, params));
    }

    // Builds an input record. Without a picture, the address and size stay as the device handed
    // them out, which is how the tests submit a bare end of stream.
    std::shared_ptr<InputBufferTypeEnc> frame(uint64_t timestamp, bool withPicture = true,
                                              bool eos = false) {
        auto record = device->queryInputBuffer();
        if (withPicture) {
            // One picture takes 176 * 144 * 3 / 2 = 38016 bytes. The fill value depends on how
            // many pictures came before: 0 for the first, 7 for the second, 14 for the third.
            pictures.emplace_back(kWidth * kHeight * 3 / 2, uint8_t(pictures.size() * 7));
            record->va = reinterpret_cast<uint64_t>(pictures.back().data());
            record->size = pictures.back().size();
        }
        // The record holds the time as two 32-bit halves: 0x123456789 becomes high 0x1 and low
        // 0x23456789.
        record->timestampHigh = uint32_t(timestamp >> 32);
        record->timestampLow = uint32_t(timestamp);
        record->flags = eos ? uint32_t(VE_ENG_FRM_FLAG_EOS) : 0u;
        return record;
    }
    // Builds an output record over fresh memory of the given capacity, 1 MiB by default. The
    // record holds only raw addresses; the bytes belong to the outputs list.
    std::shared_ptr<OutputBufferTypeEnc> bitstream(size_t capacity = 1 << 20) {
        outputs.emplace_back(capacity);
        auto record = device->queryOutputBuffer();
        record->va = record->writeVa = reinterpret_cast<uint64_t>(outputs.back().data());
        record->size = capacity;
        return record;
    }
    static uint64_t timestampOf(const OutputBufferTypeEnc& bs) {
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        return (uint64_t(bs.timestampHigh) << 32) | bs.timestampLow;
    }

    // Declared before the device, so destroyed after it: the library's controls still exist when
    // the device closes.
    DriverLibraryFixture fixture;
    std::unique_ptr<ProprietaryDevice> device;
    // Entries are only ever added to these two lists, so the raw addresses stored in the records
    // stay valid for the whole test body.
    std::list<std::vector<uint8_t>> pictures;
    std::list<std::vector<uint8_t>> outputs;
};

TEST_F(DeviceEncodeTest, HeaderThenFramesWithTheirScriptedAnswers) {
    open(VE_ENG_VIDEO_FORMAT_H264);
    kyn::test::LogCapture log;
    auto header = bitstream();
    // The timestamp needs more than 32 bits, so the check below fails if either half is lost on
    // the way to the header.
    ASSERT_TRUE(device->InitHeader(frame(0x123456789ull), header));
    EXPECT_GT(header->filledSize, 0u);
    EXPECT_EQ(header->flags, uint32_t(VE_ENG_BS_FLAG_SEQUENCE_HEADER));
    EXPECT_EQ(timestampOf(*header), 0x123456789ull);

    // Each row sets at most one knob in the library and gives the result expected from the next
    // encode. A null knob leaves the library as it is.
    struct Case {
        const char* what;
        const char* knob;
        int64_t value;
        int result;
        bool hasBytes;
    } cases[] = {
            {"plain frame", nullptr, 0, ProprietaryDevice::kFilled, true},
            {"no bitstream this call", "message.once", 3, ProprietaryDevice::kNotFilled, false},
            {"partial frame", "message.once", 4, ProprietaryDevice::kEncodeFailed, false},
            {"library failure", "fail.encode", 7, ProprietaryDevice::kEncodeFailed, false},
            {"no result record", "null_result.once", 1, ProprietaryDevice::kEncodeFailed, false},
            {"claims more than the capacity", "overfill.once", 1, ProprietaryDevice::kFilled, true},
    };
    uint64_t timestamp = 1000;
    for (const auto& c : cases) {
        // This knob stays set until changed, so it is cleared each round; otherwise the rows after
        // "library failure" would fail too.
        fixture.library().set("fail.encode", 0);
        if (c.knob) fixture.library().set(c.knob, c.value);
        auto output = bitstream(64 * 1024);
        EXPECT_EQ(device->EnqueBuffer(frame(timestamp), output), c.result) << c.what;
        EXPECT_EQ(output->filledSize > 0, c.hasBytes) << c.what;
        // Matters most for the overfill row: the library claims more than the 65536 bytes given,
        // and the device must cut the size down yet still report a filled buffer.
        EXPECT_LE(output->filledSize, output->size) << c.what;
        EXPECT_EQ(timestampOf(*output), timestamp) << c.what;  // stamped in every case
        timestamp += 1000;
    }
    EXPECT_TRUE(
            log.contains("[FATAL] Unsupport partial frame. Please enlarge bitstream buffer size."));
    EXPECT_TRUE(log.contains("clamped to capacity"));
}

// With no input delay there is nothing left to drain, so the device answers by itself: an empty
// output with only the end flag, and time 0 rather than the 5000 passed in.
TEST_F(DeviceEncodeTest, EndOfStreamWithoutPictureMakesNoEncodeCall) {
    open(VE_ENG_VIDEO_FORMAT_H264);
    const size_t before = fixture.library().calls().size();
    auto output = bitstream();
    EXPECT_EQ(device->EnqueBuffer(frame(5000, false, true), output), ProprietaryDevice::kFilled);
    EXPECT_EQ(output->flags, uint32_t(VE_ENG_BS_FLAG_EOS));
    EXPECT_EQ(timestampOf(*output), 0u);
    EXPECT_EQ(output->filledSize, 0u);
    EXPECT_EQ(fixture.library().calls().size(), before);
}

// With a delay of 2, the pictures at 100, 200 and 300 give one unit, for 100, on the third call.
// The end is then submitted repeatedly until the device stops answering kDraining. A bare end
// gives 200, 300 and an empty end record; an end with picture 400 gives 200, 300 and 400.
TEST_F(DeviceEncodeTest, WithAnInputDelayUnitsKeepTheirPicturesTimeAndTheEndDrainsTheLibrary) {
    struct Case {
        const char* what;
        bool endHasPicture;
    } cases[] = {{"end of stream without picture", false}, {"end of stream with picture", true}};
    for (const auto& c : cases) {
        fixture.library().reset();
        fixture.library().set("input_delay", 2);
        open(VE_ENG_VIDEO_FORMAT_H264);
        ASSERT_EQ(device->getInputDelay(), 2);
        std::vector<uint64_t> stamped;  // timestamps of the outputs that carry a unit
        auto record = [&](const std::shared_ptr<OutputBufferTypeEnc>& output) {
            if (output->filledSize > 0) stamped.push_back(timestampOf(*output));
        };
        for (uint64_t ts : {100, 200, 300}) {
            auto output = bitstream();
            device->EnqueBuffer(frame(ts), output);
            record(output);
        }
        EXPECT_EQ(stamped, std::vector<uint64_t>{100}) << c.what;  // the unit of the first picture

        auto end = c.endHasPicture ? frame(400, true, true) : frame(0, false, true);
        std::vector<int> results;
        std::shared_ptr<OutputBufferTypeEnc> output;
        // The limit of 6 is above the 3 calls expected, so a device that never finishes draining
        // fails the checks instead of hanging the test.
        for (int call = 0; call < 6; ++call) {
            output = bitstream();
            // The same end record goes in each time, with a new output buffer for each unit.
            results.push_back(device->EnqueBuffer(end, output));
            record(output);
            if (results.back() != ProprietaryDevice::kDraining) break;
            EXPECT_EQ(output->flags & VE_ENG_BS_FLAG_EOS, 0u) << c.what << " call " << call;
        }
        EXPECT_EQ(results.back(), ProprietaryDevice::kFilled) << c.what;
        EXPECT_NE(output->flags & VE_ENG_BS_FLAG_EOS, 0u) << c.what;
        if (c.endHasPicture) {
            // Its own unit is the last and carries the end.
            EXPECT_EQ(stamped, (std::vector<uint64_t>{100, 200, 300, 400})) << c.what;
            EXPECT_EQ(results.size(), 3u) << c.what;
            // Three calls but two final encodes: the first call encodes picture 400 itself, and
            // the other two fetch the units still held back.
            EXPECT_EQ(countCalls(fixture.library(), "eVeEngEncode:6"), 2u) << c.what;
        } else {
            EXPECT_EQ(stamped, (std::vector<uint64_t>{100, 200, 300})) << c.what;
            EXPECT_EQ(results.size(), 3u) << c.what;  // two units, then the end record
            EXPECT_EQ(output->filledSize, 0u) << c.what;
            EXPECT_EQ(timestampOf(*output), 0u) << c.what;
        }
        // Closes this round's device before the next round resets the library.
        device.reset();
    }
}

// One picture is still held back when the final encode fails. The caller gets the error, but the
// output must carry the end flag all the same, so that a client waiting for the end is not left
// waiting.
TEST_F(DeviceEncodeTest, AFailingDrainStillEndsTheStream) {
    fixture.library().set("input_delay", 1);
    open(VE_ENG_VIDEO_FORMAT_H264);
    device->EnqueBuffer(frame(100), bitstream());
    fixture.library().set("fail.final", 5);
    auto output = bitstream();
    EXPECT_EQ(device->EnqueBuffer(frame(0, false, true), output), ProprietaryDevice::kEncodeFailed);
    EXPECT_EQ(output->flags, uint32_t(VE_ENG_BS_FLAG_EOS));
    EXPECT_EQ(output->filledSize, 0u);
}

// In hybrid mode each output belongs to the picture submitted one call earlier. Inputs 100, 200
// and 300 give nothing, then 100, then 200; the unit for 300 needs one more call with the same end
// record.
TEST_F(DeviceEncodeTest, HybridCodecLagsOneFrameAndFinishesWithAFinalEncode) {
    fixture.library().set("hybrid", 1);
    open(VE_ENG_VIDEO_FORMAT_H263);
    ASSERT_TRUE(device->isHybridCodec());
    EXPECT_EQ(device->getInputDelay(), 1);

    auto first = bitstream();
    // Nothing was submitted before this picture, so there is no unit to return and no time to
    // stamp.
    EXPECT_EQ(device->EnqueBuffer(frame(100), first), ProprietaryDevice::kNotFilled);
    EXPECT_EQ(timestampOf(*first), 0u);
    auto second = bitstream();
    EXPECT_EQ(device->EnqueBuffer(frame(200), second), ProprietaryDevice::kFilled);
    EXPECT_EQ(timestampOf(*second), 100u);  // the frame submitted before
    EXPECT_NE(second->flags & VE_ENG_BS_FLAG_KEY_FRAME, 0u);

    // End of stream with a picture: its output loses the flag and the device keeps the frame.
    auto last = frame(300, true, true);
    auto third = bitstream();
    EXPECT_EQ(device->EnqueBuffer(last, third), ProprietaryDevice::kFilled);
    EXPECT_EQ(timestampOf(*third), 200u);
    EXPECT_EQ(third->flags & VE_ENG_BS_FLAG_EOS, 0u);
    EXPECT_TRUE(device->isHybridCodecMeetEOS1());

    // The re-submission runs the final encode with the kept frame.
    auto final = bitstream();
    EXPECT_EQ(device->EnqueBuffer(last, final), ProprietaryDevice::kFilled);
    EXPECT_EQ(fixture.library().calls().back(), "eVeEngEncode:6");
    EXPECT_GT(final->filledSize, 0u);
    EXPECT_EQ(timestampOf(*final), 300u);
    EXPECT_NE(final->flags & VE_ENG_BS_FLAG_EOS, 0u);
    // The final encode clears the pending end, so it is not run a second time.
    EXPECT_FALSE(device->isHybridCodecMeetEOS1());
}

// A bare end takes two calls in hybrid mode. The first runs the final encode and returns the unit
// held back, without the end flag; the second returns an empty record that carries it.
TEST_F(DeviceEncodeTest, HybridEndOfStreamWithoutPictureThenTheEndRecord) {
    fixture.library().set("hybrid", 1);
    open(VE_ENG_VIDEO_FORMAT_MPEG4);
    device->EnqueBuffer(frame(100), bitstream());
    auto eos = frame(0, false, true);
    auto flushOut = bitstream();
    EXPECT_EQ(device->EnqueBuffer(eos, flushOut), ProprietaryDevice::kFilled);
    EXPECT_EQ(fixture.library().calls().back(), "eVeEngEncode:6");
    EXPECT_GT(flushOut->filledSize, 0u);
    EXPECT_EQ(flushOut->flags & VE_ENG_BS_FLAG_EOS, 0u);
    EXPECT_TRUE(device->isHybridCodecMeetEOS0());
    auto endRecord = bitstream();
    EXPECT_EQ(device->EnqueBuffer(eos, endRecord), ProprietaryDevice::kFilled);
    EXPECT_EQ(endRecord->flags, uint32_t(VE_ENG_BS_FLAG_EOS));
    EXPECT_EQ(endRecord->filledSize, 0u);
}

// Stops a session between its flagged picture and the final encode, then starts another on the
// same device. No pending end, kept frame or old timestamp may carry over.
TEST_F(DeviceEncodeTest, ReinitialisationForgetsThePendingHybridEnd) {
    fixture.library().set("hybrid", 1);
    open(VE_ENG_VIDEO_FORMAT_H263);
    device->EnqueBuffer(frame(100), bitstream());
    device->EnqueBuffer(frame(200, true, true), bitstream());
    ASSERT_TRUE(device->isHybridCodecMeetEOS1());
    ASSERT_TRUE(device->Deinit());
    ASSERT_TRUE(device->Init());
    EXPECT_FALSE(device->isHybridCodecMeetEOS1());
    // A new session: its first frame is encoded as a frame, and lags behind no old timestamp.
    auto params = fixture.library().params(0, VE_ENG_SET_TYPE_PARAM_ENC);
    ASSERT_FALSE(params.empty());
    auto again = std::shared_ptr<uint8_t>(new uint8_t[256](), std::default_delete<uint8_t[]>());
    std::memcpy(again.get(), params.back().bytes.data(), 224);
    auto* full = reinterpret_cast<EncoderParam::VE_ENG_PARAM_ENC_FULL_T*>(again.get());
    // The copy above overwrote the whole front of the block, so the pointer is set again to the
    // second part of this block and not left to whatever was recorded.
    full->param.extra = &full->extra;
    device->SetParam(VE_ENG_SET_TYPE_PARAM_ENC, again);
    auto output = bitstream();
    device->EnqueBuffer(frame(900), output);
    // The suffix tells the two encodes apart: a pending end left over from the old session would
    // have led to the final one, logged with 6.
    EXPECT_EQ(fixture.library().calls().back(), "eVeEngEncode:4");
    // Time 0 marks the first call of a hybrid session; a leftover from the old one would show here
    // as 200.
    EXPECT_EQ(timestampOf(*output), 0u);
}

}  // namespace
}  // namespace vcodec::proprietary
