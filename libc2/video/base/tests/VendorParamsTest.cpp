/*
 * Pins the binary layout of the vendor's Codec2 parameters. The first test compares index, size
 * and field list of each parameter with a table of literals, and the second does the same for the
 * structures nested in them. The third allocates flexible parameters and checks that their size
 * follows the array length. Since the expected values are literals, a changed header makes a test
 * fail instead of moving both sides of the comparison.
 */
#include <C2KynConfig.h>
#include <C2KynConfigExt.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One expected field. The offset counts from the end of the 8-byte parameter header, so a first
// field can sit at 0. An extent of 0 marks the flexible array at the end of a parameter, and size
// is then that of one element: "batch-config" has extent 0, offset 8 and size 16.
struct FieldSpec {
    const char* name;
    uint32_t type;
    uint32_t extent;
    uint32_t offset;
    uint32_t size;
};

// Plain integers, so that basic types share a column with structure types such as 0x28001, which
// have no enumerator here.
constexpr uint32_t U32 = C2FieldDescriptor::UINT32;
constexpr uint32_t I32 = C2FieldDescriptor::INT32;
constexpr uint32_t U64 = C2FieldDescriptor::UINT64;
constexpr uint32_t BLOB = C2FieldDescriptor::BLOB;

// Pairs what the parameter type reports with what the table expects, so one loop can check types
// that are unrelated in C++.
struct ParamSpec {
    const char* name;
    uint32_t index;
    uint32_t expectedIndex;
    size_t size;  // of the parameter (header included); flexible: its fixed part
    size_t expectedSize;
    std::vector<C2FieldDescriptor> fields;
    std::vector<FieldSpec> expectedFields;
};

// The field specs are variadic because the preprocessor also splits arguments at commas inside
// braces; __VA_ARGS__ joins them again. sizeof(T) counts the header and, for a flexible type,
// leaves out the array.
#define PARAM(T, index, size, ...)                                                 \
    ParamSpec {                                                                    \
#T, T::PARAM_TYPE, index, sizeof(T), size, T::FieldList(), { __VA_ARGS__ } \
    }

// For parameters whose only field is the switch. They pass element 0 and not the vector, since
// PARAM puts its own braces around the list.
const std::vector<FieldSpec> kFeatureOn = {{"feature-on", U32, 1, 0, 4}};

// A structure field's type is 0x20000 plus the core index checked in the next test: 0x8001 gives
// 0x28001. The three parameters with a field of extent 0 are also the ones whose index has 0x10000
// set. Sizes include padding: in C2KynColorConvertConfigInfo "pixel-format" ends at 52,
// "timestamp" starts at 56 for its alignment and ends at 64, and the header makes that 72.
TEST(VendorParamsTest, IndicesSizesAndFields) {
    const ParamSpec specs[] = {
            PARAM(C2KynVencInputBufferMetadataInfo, 0xE001A002, 16, {"batch-size", U32, 1, 0, 4},
                  {"batch-config", 0x28004, 0, 8, 16}),
            PARAM(C2KynVencOutputBufferMetadataInfo, 0xE001A003, 16, {"batch-size", U32, 1, 0, 4},
                  {"batch-config", 0x28004, 0, 8, 16}),
            PARAM(C2PortKynEncodedFrameInfoSetting, 0x9000A004, 12,
                  {"is-single-nal", U32, 1, 0, 4}),
            PARAM(C2KynColorConvertConfigInfo, 0xE000A006, 72, {"frame-size", 0x28001, 1, 0, 8},
                  {"crop-rect", 0x28002, 1, 8, 32}, {"rotation", 0x28003, 1, 40, 8},
                  {"pixel-format", U32, 1, 48, 4}, {"timestamp", U64, 1, 56, 8}),
            PARAM(C2PortKynBufferAllocParamSetting, 0x9000A008, 16, {"usage", U64, 1, 0, 8}),
            PARAM(C2KynIntfImplThizInfo, 0xE000A009, 16, {"value", U64, 1, 0, 8}),
            PARAM(C2KynVencForcePixelFormatInfo, 0xE000A00B, 12, {"value", U32, 1, 0, 4}),
            PARAM(C2StreamKynRotationInfo, 0xD200A00F, 16, {"flip", I32, 1, 0, 4},
                  {"value", I32, 1, 4, 4}),
            PARAM(C2StreamKynVencMaxInputReferenceCountTuning, 0x4200A010, 12,
                  {"value", U32, 1, 0, 4}),
            PARAM(C2StreamKynVencDynamicRefpTuning, 0x4200A011, 20, {"refp-type", U32, 1, 0, 4},
                  {"refp-value", U32, 1, 4, 4}, {"update", U32, 1, 8, 4}),
            PARAM(C2StreamKynVencQpdeltaTuning, 0x4200A014, 12, {"value", I32, 1, 0, 4}),
            PARAM(C2StreamKynVencDynamicQpTuning, 0x4200A015, 16, {"min", I32, 1, 0, 4},
                  {"max", I32, 1, 4, 4}),
            PARAM(C2StreamKynVencAdaptiveResolutionTuning, 0x4200A016, 20,
                  {"modified", U32, 1, 0, 4}, {"width", U32, 1, 4, 4}, {"height", U32, 1, 8, 4}),
            PARAM(C2StreamKynExtSvrTuning, 0x4200E009, 12, kFeatureOn[0]),
            PARAM(C2StreamKynExtVencVilteTuning, 0x4200E00A, 12, kFeatureOn[0]),
            PARAM(C2StreamKynExtSmvrTuning, 0x4200E00B, 12, kFeatureOn[0]),
            PARAM(C2StreamKynExtHfvrTuning, 0x4200E00C, 12, kFeatureOn[0]),
            PARAM(C2StreamKynExtWfdTuning, 0x4200E00D, 24, {"feature-on", U32, 1, 0, 4},
                  {"dummy-nal-enabled", U32, 1, 4, 4}, {"slice-count", U32, 1, 8, 4},
                  {"low-latency-enabled", U32, 1, 12, 4}),
            PARAM(C2StreamKynExtHeifEncTuning, 0x4200E00E, 12, kFeatureOn[0]),
            PARAM(C2StreamKynExtWechatTuning, 0x4200E010, 12, kFeatureOn[0]),
            PARAM(C2StreamKynExtHighqualityTuning, 0x4200E011, 12, kFeatureOn[0]),
            PARAM(C2StreamKynExtQpmapTuning, 0x4201E012, 20, {"feature-on", U32, 1, 0, 4},
                  {"mode", U32, 1, 4, 4}, {"frame-level-qp", I32, 1, 8, 4},
                  {"data", BLOB, 0, 12, 1}),
            PARAM(C2KynExtIntfImplThizInfo, 0xE000E013, 16, {"value", U64, 1, 0, 8}),
            PARAM(C2StreamKynExtFrameLevelQpTuning, 0x4200E014, 16, {"feature-on", U32, 1, 0, 4},
                  {"value", I32, 1, 4, 4}),
            PARAM(C2StreamKynExtHdrTuning, 0x4200E015, 12, kFeatureOn[0]),
    };
    for (const ParamSpec& p : specs) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.index, p.expectedIndex);
        EXPECT_EQ(p.size, p.expectedSize);
        // Must be an ASSERT: the loop below indexes both lists with one counter, and a shorter
        // list would be read past its end. A mismatch ends the test, so later rows are then not
        // checked.
        ASSERT_EQ(p.fields.size(), p.expectedFields.size());
        for (size_t i = 0; i < p.fields.size(); ++i) {
            const C2FieldDescriptor& got = p.fields[i];
            const FieldSpec& want = p.expectedFields[i];
            SCOPED_TRACE(want.name);
            // name() gives a string object, so this compares the text and not two pointers.
            EXPECT_EQ(got.name(), want.name);
            EXPECT_EQ(static_cast<uint32_t>(got.type()), want.type);
            EXPECT_EQ(got.extent(), want.extent);
            EXPECT_EQ(got.offset(), want.offset);
            EXPECT_EQ(got.size(), want.size);
        }
    }
}

// Offsets here count from the start of the bare structure. The crop rectangle's first listed field
// is at 16, so its four fields end at 32, the size that puts "rotation" at 8 + 32 = 40 in the
// table above.
TEST(VendorParamsTest, SubStructures) {
    struct Case {
        const char* name;
        uint32_t coreIndex;
        std::vector<C2FieldDescriptor> fields;
        std::vector<FieldSpec> expected;
        size_t size;
    };
    const Case cases[] = {
            {"frame size",
             C2KynFrameSizeStruct::CORE_INDEX,
             C2KynFrameSizeStruct::FieldList(),
             {{"width", U32, 1, 0, 4}, {"height", U32, 1, 4, 4}},
             sizeof(C2KynFrameSizeStruct)},
            {"crop rect",
             C2KynCropRectStruct::CORE_INDEX,
             C2KynCropRectStruct::FieldList(),
             {{"width", U32, 1, 16, 4},
              {"height", U32, 1, 20, 4},
              {"left", U32, 1, 24, 4},
              {"top", U32, 1, 28, 4}},
             sizeof(C2KynCropRectStruct)},
            {"rotation",
             C2KynRotationStruct::CORE_INDEX,
             C2KynRotationStruct::FieldList(),
             {{"flip", I32, 1, 0, 4}, {"value", I32, 1, 4, 4}},
             sizeof(C2KynRotationStruct)},
            {"batch config",
             C2KynBatchConfigStruct::CORE_INDEX,
             C2KynBatchConfigStruct::FieldList(),
             {{"timestamp", U64, 1, 0, 8}, {"offset", U32, 1, 8, 4}, {"length", U32, 1, 12, 4}},
             sizeof(C2KynBatchConfigStruct)},
    };
    // Matched to the cases by position. A new case needs an entry in both arrays and a higher loop
    // bound.
    const uint32_t coreIndices[] = {0x8001, 0x8002, 0x8003, 0x8004};
    const size_t sizes[] = {8, 32, 8, 16};
    for (size_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(cases[c].name);
        EXPECT_EQ(cases[c].coreIndex, coreIndices[c]);
        EXPECT_EQ(cases[c].size, sizes[c]);
        ASSERT_EQ(cases[c].fields.size(), cases[c].expected.size());
        for (size_t i = 0; i < cases[c].fields.size(); ++i) {
            EXPECT_EQ(cases[c].fields[i].name(), cases[c].expected[i].name);
            EXPECT_EQ(static_cast<uint32_t>(cases[c].fields[i].type()), cases[c].expected[i].type);
            EXPECT_EQ(cases[c].fields[i].offset(), cases[c].expected[i].offset);
        }
    }
    // The 72 bytes of C2KynColorConvertConfigInfo less its 8-byte header.
    EXPECT_EQ(sizeof(C2KynColorConvertConfigStruct), 64u);
}

TEST(VendorParamsTest, FlexibleSizesFollowTheArray) {
    auto empty = C2StreamKynExtQpmapTuning::AllocUnique(0);
    // Header plus the three 4-byte fields before the array; an empty array is valid and adds
    // nothing.
    EXPECT_EQ(empty->size(), 8u + 12u);
    EXPECT_EQ(empty->flexCount(), 0u);
    auto map = C2StreamKynExtQpmapTuning::AllocUnique(100);
    EXPECT_EQ(map->size(), 8u + 12u + 100u);
    EXPECT_EQ(map->flexCount(), 100u);

    auto batch = C2KynVencInputBufferMetadataInfo::AllocUnique(3);
    // Each element takes 16 bytes, so three make 8 + 8 + 48 = 64.
    EXPECT_EQ(batch->size(), 8u + 8u + 3u * 16u);
    EXPECT_EQ(batch->flexCount(), 3u);
    // The test never sets batchSize: the allocation has already filled in the element count.
    EXPECT_EQ(batch->m.batchSize, 3u);
    batch->m.batchConfig[2].length = 9;
    // Two whole elements precede the third, and length is at 12 within it, which gives 60. The
    // field therefore fills the last 4 of the 64 allocated bytes.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&batch->m.batchConfig[2].length) -
                      reinterpret_cast<uint8_t*>(batch.get()),
              8 + 8 + 2 * 16 + 12);
}

}  // namespace
