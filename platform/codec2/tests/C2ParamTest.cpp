/*
 * Checks how Codec2 parameters are identified, laid out, allocated, copied and compared. Small
 * sample structs describe their fields through the library macros, and typedefs wrap them as
 * global, port or stream parameters with chosen indices. The tests then compare packed index bits,
 * field descriptors and byte sizes with hand-computed literals, and pass raw bytes and base
 * pointers through the checked casts. Each test builds its own objects, so they can run in any
 * order.
 */
#include <C2Component.h>
#include <C2Param.h>
#include <C2ParamDef.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The describe macros build the constant's name from their argument, so TestPair needs
// kParamIndexTestPair to exist before the struct is defined.
enum : uint32_t {
    kParamIndexTestPair = 0x8001,
    kParamIndexTestNested = 0x8005,
    kParamIndexTestBlob = 0xA012,
};

struct C2TestPairStruct {
    uint32_t width;
    uint32_t height;

    C2TestPairStruct() : width(0), height(0) {}
    C2TestPairStruct(uint32_t w, uint32_t h) : width(w), height(h) {}

    DEFINE_AND_DESCRIBE_C2STRUCT(TestPair)
    C2FIELD(width, "width")
    C2FIELD(height, "height")
};

// A sub-structure, padding before a 64-bit field and an enumeration.
enum test_mode_t : int32_t { MODE_A = -1, MODE_B = 7 };
struct C2TestNestedStruct {
    // Layout on common ABIs: size takes bytes 0 to 7, mode 8 to 11, then four bytes of padding
    // align timestamp to 16, and ratio starts at 24. Reordering the fields breaks the offsets
    // asserted below.
    C2TestPairStruct size;
    // The fixed int32_t underlying type is what makes the descriptor report this enumeration as
    // INT32.
    test_mode_t mode;
    uint64_t timestamp;
    float ratio[3];

    C2TestNestedStruct() : size(), mode(MODE_A), timestamp(0), ratio{0, 0, 0} {}

    DEFINE_AND_DESCRIBE_C2STRUCT(TestNested)
    C2FIELD(size, "size")
    C2FIELD(mode, "mode")
    C2FIELD(timestamp, "timestamp")
    C2FIELD(ratio, "ratio")
};

// A flexible structure: a fixed part and a byte array.
struct C2TestBlobStruct {
    uint32_t on;
    int32_t level;
    // Contributes nothing to sizeof, so storage for the elements has to come from the AllocUnique
    // and AllocShared calls that take a count.
    uint8_t data[];

    // The leading size_t receives the element count and is ignored here; the remaining arguments
    // are what callers pass after the count and stream.
    C2TestBlobStruct(size_t, uint32_t on_ = 0, int32_t level_ = 0) : on(on_), level(level_) {}

    DEFINE_AND_DESCRIBE_FLEX_C2STRUCT(TestBlob, data)
    C2FIELD(on, "on")
    C2FIELD(level, "level")
    C2FIELD(data, "data")
};

// The third template argument gives the parameter its own core index, so one struct can back the
// global, port and stream forms without their types colliding.
typedef C2GlobalParam<C2Info, C2TestPairStruct, 0xA003> C2TestPairInfo;
typedef C2PortParam<C2Setting, C2TestPairStruct, 0xA004> C2PortTestPairSetting;
typedef C2StreamParam<C2Tuning, C2TestPairStruct, 0xA005> C2StreamTestPairTuning;
typedef C2StreamParam<C2Tuning, C2TestBlobStruct, kParamIndexTestBlob> C2StreamTestBlobTuning;
typedef C2GlobalParam<C2Info, C2TestBlobStruct, kParamIndexTestBlob, void> C2TestBlobInfo;
// The flexible part is an array of whole pair structs, so its element size is 8 bytes rather than
// 1.
typedef C2StreamParam<C2Tuning, C2SimpleArrayStruct<C2TestPairStruct>, 0x2004>
        C2StreamTestArrayTuning;
typedef C2GlobalParam<C2Setting, C2SimpleValueStruct<C2Component::attrib_t>, 0x0806>
        C2TestAttribSetting;
typedef C2PortParam<C2Tuning, C2SimpleValueStruct<uint32_t>, 0x080E> C2PortTestDelayTuning;

TEST(C2ParamTest, IndexBitsOfEachTemplateForm) {
    struct Case {
        const char* name;
        uint32_t index;
        uint32_t expected;
    };
    // The literals are sums of bit fields. For 0x5200A005, 0x40000000 is tuning, 0x10000000
    // output, 0x02000000 per-stream and 0xA005 the core index. A global parameter carries
    // 0x20000000 and a flexible one 0x00010000, which is why the simple array gives 0x52012004.
    const Case cases[] = {
            {"global info", C2TestPairInfo::PARAM_TYPE, 0xE000A003},
            {"port setting input", C2PortTestPairSetting::input::PARAM_TYPE, 0x8000A004},
            {"port setting output", C2PortTestPairSetting::output::PARAM_TYPE, 0x9000A004},
            {"stream tuning input", C2StreamTestPairTuning::input::PARAM_TYPE, 0x4200A005},
            {"stream tuning output", C2StreamTestPairTuning::output::PARAM_TYPE, 0x5200A005},
            {"flexible stream input", C2StreamTestBlobTuning::input::PARAM_TYPE, 0x4201A012},
            {"flexible global info", C2TestBlobInfo::PARAM_TYPE, 0xE001A012},
            {"simple array output", C2StreamTestArrayTuning::output::PARAM_TYPE, 0x52012004},
            {"global setting", C2TestAttribSetting::PARAM_TYPE, 0xA0000806},
            {"port tuning input", C2PortTestDelayTuning::input::PARAM_TYPE, 0x4000080E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.index, c.expected) << c.name;
    }

    C2StreamTestPairTuning::output stream(3u, 640, 480);
    // The stream number sits from bit 20 up, so stream 3 adds 0x00300000 and index() is
    // 0x5230A005, while type() leaves the stream out.
    EXPECT_EQ(stream.index(), 0x5200A005u | (3u << 20));
    EXPECT_EQ(stream.type(), 0x5200A005u);
    EXPECT_EQ(stream.stream(), 3u);
    EXPECT_TRUE(stream.forStream());
    EXPECT_TRUE(stream.forOutput());
    EXPECT_EQ(stream.kind(), C2Param::TUNING);
    EXPECT_EQ(stream.coreIndex().coreIndex(), 0xA005u);
    EXPECT_TRUE(stream.isVendor());
    EXPECT_FALSE(stream.isFlexible());
    EXPECT_TRUE(stream.setStream(1));
    EXPECT_EQ(stream.stream(), 1u);
    // An id above the maximum would spill into neighbouring flag bits, so it has to be refused.
    EXPECT_FALSE(stream.setStream(C2Param::Type::MAX_STREAM_ID + 1));

    C2TestPairInfo global(1u, 2u);
    EXPECT_TRUE(global.isGlobal());
    // A global parameter has no direction, so setPort reports failure instead of changing the
    // index.
    EXPECT_FALSE(global.setPort(true));
    EXPECT_EQ(global.kind(), C2Param::INFO);
    C2PortTestPairSetting::input port;
    EXPECT_TRUE(port.forPort());
    EXPECT_TRUE(port.forInput());
    EXPECT_EQ(port.kind(), C2Param::SETTING);
}

TEST(C2ParamTest, StructSizesAndFieldOffsetsMatchTheirDescriptors) {
    // The first 8 bytes are the header shared by all parameters, the other 8 are width and height.
    EXPECT_EQ(sizeof(C2TestPairInfo), 8u + 8u);
    EXPECT_EQ(sizeof(C2StreamTestBlobTuning::input), 8u + 8u);

    std::vector<C2FieldDescriptor> pair = C2TestPairStruct::FieldList();
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[1].name(), "height");
    EXPECT_EQ(pair[1].type(), C2FieldDescriptor::UINT32);
    EXPECT_EQ(pair[1].offset(), offsetof(C2TestPairStruct, height));
    EXPECT_EQ(pair[1].size(), 4u);
    EXPECT_EQ(pair[1].extent(), 1u);

    std::vector<C2FieldDescriptor> nested = C2TestNestedStruct::FieldList();
    ASSERT_EQ(nested.size(), 4u);
    // A nested struct's type is a flag combined with the core index of the inner struct, which
    // lets a reader tell which struct it is.
    EXPECT_EQ(nested[0].type(), C2FieldDescriptor::STRUCT_FLAG | kParamIndexTestPair);
    EXPECT_EQ(nested[0].size(), sizeof(C2TestPairStruct));
    ASSERT_NE(nested[0].subFields(), nullptr);
    EXPECT_EQ(nested[0].subFields()().size(), 2u);
    EXPECT_EQ(nested[1].type(), C2FieldDescriptor::INT32);
    EXPECT_EQ(nested[2].type(), C2FieldDescriptor::UINT64);
    EXPECT_EQ(nested[2].offset(), 16u);
    EXPECT_EQ(nested[3].type(), C2FieldDescriptor::FLOAT);
    EXPECT_EQ(nested[3].extent(), 3u);
    EXPECT_EQ(nested[3].offset(), 24u);

    std::vector<C2FieldDescriptor> blob = C2StreamTestBlobTuning::input::FieldList();
    ASSERT_EQ(blob.size(), 3u);
    EXPECT_EQ(blob[2].type(), C2FieldDescriptor::BLOB);
    // An extent of 0 marks a flexible array whose length is known only per instance; size() then
    // gives one element.
    EXPECT_EQ(blob[2].extent(), 0u);
    // Offsets count from the start of the struct and not of the parameter: on and level fill 8
    // bytes, and the 8-byte header is not included.
    EXPECT_EQ(blob[2].offset(), 8u);
    EXPECT_EQ(blob[2].size(), 1u);

    std::vector<C2FieldDescriptor> array = C2StreamTestArrayTuning::output::FieldList();
    ASSERT_EQ(array.size(), 1u);
    EXPECT_EQ(array[0].name(), "values");
    EXPECT_EQ(array[0].extent(), 0u);
    EXPECT_EQ(array[0].type(), C2FieldDescriptor::STRUCT_FLAG | kParamIndexTestPair);
    EXPECT_EQ(array[0].size(), 8u);

    // The null pointer just selects the struct type for the constructor template; no object is
    // needed to describe it.
    C2StructDescriptor described(static_cast<C2TestNestedStruct*>(nullptr));
    EXPECT_EQ(described.coreIndex().coreIndex(), kParamIndexTestNested);
    EXPECT_EQ(described.numFields(), 4u);
}

// The total is header plus fixed part plus count times element size, with no rounding: five bytes
// of blob give 21, two pairs give 24. The last check asks for 2^30 pairs, 2^33 bytes, which is
// beyond a 32-bit size.
TEST(C2ParamTest, FlexibleParametersAreSizedByTheirElements) {
    // Arguments run count, stream, then the struct's own: no elements, stream 0, on 1 and level
    // -3.
    std::unique_ptr<C2StreamTestBlobTuning::input> empty =
            C2StreamTestBlobTuning::input::AllocUnique(0, 0u, 1u, -3);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size(), 8u + 8u);
    EXPECT_EQ(empty->flexCount(), 0u);
    EXPECT_EQ(empty->m.on, 1u);
    EXPECT_EQ(empty->m.level, -3);
    EXPECT_TRUE(empty->isFlexible());

    std::shared_ptr<C2StreamTestBlobTuning::input> map =
            C2StreamTestBlobTuning::input::AllocShared(5, 2u);
    EXPECT_EQ(map->size(), 8u + 8u + 5u);
    EXPECT_EQ(map->flexCount(), 5u);
    EXPECT_EQ(map->stream(), 2u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(map->m.data[i], 0) << "elements start zeroed";
        map->m.data[i] = static_cast<uint8_t>(i + 1);
    }

    // With a list of elements the count is taken from the list, so only the stream follows it.
    std::unique_ptr<C2StreamTestArrayTuning::output> layers =
            C2StreamTestArrayTuning::output::AllocUnique(
                    {C2TestPairStruct(1, 2), C2TestPairStruct(3, 4)}, 0u);
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->flexCount(), 2u);
    EXPECT_EQ(layers->m.values[1].width, 3u);
    EXPECT_EQ(layers->size(), 8u + 2u * 8u);

    // A count whose size does not fit the header is refused rather than wrapped.
    EXPECT_EQ(C2StreamTestArrayTuning::output::AllocUnique(size_t(1) << 30, 0u), nullptr);
}

TEST(C2ParamTest, BlobsAreViewedAndCopiedOnlyWhenWhole) {
    C2StreamTestPairTuning::input size(0u, 320, 240);
    std::unique_ptr<C2Param> copy = C2Param::Copy(size);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*copy, size);
    EXPECT_EQ(C2StreamTestPairTuning::input::From(copy.get())->height, 240u);
    EXPECT_EQ(C2StreamTestPairTuning::output::From(copy.get()), nullptr) << "other direction";
    // The template without input or output accepts either direction, whereas the nested input and
    // output types check it.
    EXPECT_NE(C2StreamTestPairTuning::From(copy.get()), nullptr) << "no direction given";
    EXPECT_EQ(C2TestPairInfo::From(copy.get()), nullptr);

    uint8_t blob[32] = {};
    memcpy(blob, &size, sizeof(size));
    EXPECT_NE(C2Param::From(blob, sizeof(size)), nullptr);
    // The header declares 16 bytes and the caller offers 15, so the view is refused before a field
    // could be read past the end.
    EXPECT_EQ(C2Param::From(blob, sizeof(size) - 1), nullptr) << "declares more than it holds";
    EXPECT_EQ(C2Param::From(blob, 4), nullptr) << "shorter than a header";
    uint32_t tiny = 4;
    // Overwrites just the size at the front of the header, so the buffer is long enough but its
    // declared size of 4 cannot hold a header.
    memcpy(blob, &tiny, sizeof(tiny));
    EXPECT_EQ(C2Param::From(blob, sizeof(blob)), nullptr) << "size below the header";

    C2StreamTestPairTuning::input other(0u, 1, 1);
    EXPECT_TRUE(other.updateFrom(size));
    EXPECT_EQ(other.width, 320u);
    C2StreamTestPairTuning::output wrongDirection(0u, 5, 5);
    // The direction is part of the index, so input and output do not match, and the target has to
    // keep its old values on failure.
    EXPECT_FALSE(wrongDirection.updateFrom(size));
    EXPECT_EQ(wrongDirection.width, 5u);

    // An invalidated parameter tests false and cannot be copied, so callers can use it as a marker
    // for a rejected entry.
    other.invalidate();
    EXPECT_FALSE(other);
    EXPECT_EQ(C2Param::Copy(other), nullptr);

    std::shared_ptr<C2StreamTestBlobTuning::input> map =
            C2StreamTestBlobTuning::input::AllocShared(3, 0u);
    EXPECT_NE(C2StreamTestBlobTuning::input::From(static_cast<C2Param*>(map.get())), nullptr);
}

TEST(C2ParamTest, ValuesAndCountersKeepTheirTypes) {
    C2Value value(uint32_t(7));
    uint32_t u = 0;
    int32_t i = 0;
    EXPECT_TRUE(value.get(&u));
    EXPECT_EQ(u, 7u);
    EXPECT_FALSE(value.get(&i)) << "no conversion between types";
    EXPECT_EQ(C2Value().type(), C2Value::NO_INIT);
    EXPECT_EQ(C2Value(1.5f).type(), C2Value::FLOAT);

    c2_cntr32_t near = 0xFFFFFFF0u;
    // The sum 0x100000010 is cut to 32 bits, giving 0x10. Ordering looks at the wrapped distance
    // of 0x20 rather than at the raw values, so the smaller number counts as later.
    c2_cntr32_t wrapped = near + 0x20u;
    EXPECT_EQ(wrapped.peeku(), 0x10u);
    EXPECT_TRUE(wrapped > near) << "a counter that wrapped is still later";
    c2_cntr64_t stamp = 100;
    EXPECT_EQ((stamp * 3).peekull(), 300u);
    // peek() reads the counter as signed, so going one below zero shows as -1.
    EXPECT_EQ((stamp - 101).peek(), -1);

    EXPECT_STREQ(asString(C2_BAD_VALUE), "BAD_VALUE");
    // An unknown status yields the caller's fallback text.
    EXPECT_STREQ(asString(static_cast<c2_status_t>(12345), "?"), "?");
    EXPECT_EQ(C2_TIMED_OUT, 110);
    EXPECT_EQ(C2_OMITTED, 38);
    EXPECT_EQ(C2_CORRUPTED, 14);
}

}  // namespace
