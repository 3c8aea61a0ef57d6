/*
 * Pins the numeric indices and memory layout of the standard parameters, so that a change in a
 * parameter definition fails a test before it reaches stored or transmitted data. Both tests are
 * driven by tables: one compares each PARAM_TYPE with a literal index, the other looks up entries
 * in FieldList() and compares name, type and offset. The second test then checks total sizes, for
 * fixed structures and for parameters allocated with a flexible count. No state is shared between
 * the tests, and no component or pool is needed.
 */
#include <C2Config.h>

#include <gtest/gtest.h>

namespace {

// Full indices as devices and clients see them: a wrong kind, direction, stream or flexible bit
// in a template shows here.
TEST(C2ConfigTest, StandardParametersHaveTheirFullIndices) {
    // The name serves only as a label in failure messages; nothing looks a parameter up by it.
    struct Case {
        const char* name;
        uint32_t index;
        uint32_t expected;
    };
    // Related rows show what single bits do. Input and output picture size are 0xC2001800 and
    // 0xD2001800, so only the direction differs. The delay tunings 0x4000080E and 0x4002080E
    // differ only in the request bit. The expected values are written as literals on purpose:
    // computing them from the same templates would hide a mistake in those templates.
    const Case cases[] = {
            {"input.buffers.usage", C2StreamUsageTuning::input::PARAM_TYPE, 0x4200081C},
            {"component.attributes", C2ComponentAttributesDescriptor::PARAM_TYPE, 0xA0000806},
            {"raw.size", C2StreamPictureSizeInfo::input::PARAM_TYPE, 0xC2001800},
            {"output size", C2StreamPictureSizeInfo::output::PARAM_TYPE, 0xD2001800},
            {"raw.crop", C2StreamCropRectInfo::input::PARAM_TYPE, 0xC2001801},
            {"raw.pixel-format", C2StreamPixelFormatInfo::input::PARAM_TYPE, 0xC2001802},
            {"rotation", C2StreamRotationInfo::input::PARAM_TYPE, 0xC2001803},
            {"coding.gop", C2StreamGopTuning::output::PARAM_TYPE, 0x52012004},
            {"input.delay", C2PortActualDelayTuning::input::PARAM_TYPE, 0x4000080E},
            {"algo.delay", C2ActualPipelineDelayTuning::PARAM_TYPE, 0x6000080E},
            {"coded.frame-rate", C2StreamFrameRateInfo::output::PARAM_TYPE, 0xD2002000},
            {"coded.bitrate", C2StreamBitrateInfo::output::PARAM_TYPE, 0xD2001000},
            {"coding.intra-refresh", C2StreamIntraRefreshTuning::output::PARAM_TYPE, 0x5200200A},
            {"coded.pl", C2StreamProfileLevelInfo::output::PARAM_TYPE, 0xD2000808},
            {"coding.request-sync-frame", C2StreamRequestSyncFrameTuning::output::PARAM_TYPE,
             0x52002006},
            {"coding.sync-frame-interval", C2StreamSyncFrameIntervalTuning::output::PARAM_TYPE,
             0x52002005},
            {"algo.bitrate-mode", C2StreamBitrateModeTuning::output::PARAM_TYPE, 0x52001001},
            {"algo.quality", C2StreamQualityTuning::output::PARAM_TYPE, 0x52001002},
            {"input.time-stretch", C2ComponentTimeStretchTuning::PARAM_TYPE, 0x60000807},
            {"algo.rate", C2OperatingRateTuning::PARAM_TYPE, 0x60000823},
            {"algo.priority", C2RealTimePriorityTuning::PARAM_TYPE, 0x60000824},
            {"algo.secure-mode", C2SecureModeTuning::PARAM_TYPE, 0x60000825},
            {"raw.color", C2StreamColorAspectsInfo::input::PARAM_TYPE, 0xC2001809},
            {"coded.vui.color", C2StreamColorAspectsInfo::output::PARAM_TYPE, 0xD2001809},
            {"output.buffers.prepend-header", C2PrependHeaderModeSetting::PARAM_TYPE, 0xA0001004},
            {"coded.tile-layout", C2StreamTileLayoutInfo::input::PARAM_TYPE, 0xC2002800},
            {"coding.temporal-layering", C2StreamTemporalLayeringTuning::output::PARAM_TYPE,
             0x52012007},
            {"coding.qp", C2StreamPictureQuantizationTuning::output::PARAM_TYPE, 0x52011812},
            {"picture type", C2StreamPictureTypeInfo::output::PARAM_TYPE, 0xD2001810},
            {"coded.init-data", C2StreamInitDataInfo::output::PARAM_TYPE, 0xD2010809},
            {"output.buffers.pool-ids", C2PortBlockPoolsTuning::output::PARAM_TYPE, 0x5001081A},
            {"output.media-type", C2PortMediaTypeSetting::output::PARAM_TYPE, 0x9001080C},
            {"requested delay", C2PortRequestedDelayTuning::input::PARAM_TYPE, 0x4002080E},
            {"output.buffers.type", C2StreamBufferTypeSetting::output::PARAM_TYPE, 0x9200081B},
            {"output.buffers.max-size", C2StreamMaxBufferSizeInfo::output::PARAM_TYPE, 0xD200081E},
            {"component.kind", C2ComponentKindSetting::PARAM_TYPE, 0xA0000804},
            {"component.domain", C2ComponentDomainSetting::PARAM_TYPE, 0xA0000805},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists all the wrong indices. The
    // actual index is printed in hex to match the table.
    for (const Case& c : cases) {
        EXPECT_EQ(c.index, c.expected) << c.name << std::hex << " got 0x" << c.index;
    }
    // Asks the index class itself about the bit that sets the requested delay apart from the
    // actual one in the table.
    EXPECT_TRUE(C2Param::CoreIndex(C2PortRequestedDelayTuning::input::PARAM_TYPE).isRequest());
}

TEST(C2ConfigTest, StructuresLayOutTheirFieldsAsDescribed) {
    // The field at position `at` in the list must have this name, type and byte offset. A
    // reordered or inserted field therefore fails even if the total size stays the same.
    struct Field {
        std::vector<C2FieldDescriptor> list;
        size_t at;
        const char* name;
        uint32_t type;
        uint32_t offset;
    };
    // Offsets are in bytes and leave out the parameter header: the first field of a whole
    // parameter is at 0, although the sizes below count 8 header bytes. In the tile layout,
    // "order" is at 16 and takes 4 bytes, which gives the 20 bytes checked below. A nested
    // structure such as "tile" has the structure flag combined with its own index as its type.
    const Field fields[] = {
            {C2RectStruct::FieldList(), 2, "left", C2FieldDescriptor::UINT32, 8},
            {C2ColorAspectsStruct::FieldList(), 3, "matrix", C2FieldDescriptor::UINT32, 12},
            {C2IntraRefreshStruct::FieldList(), 1, "period", C2FieldDescriptor::FLOAT, 4},
            {C2GopLayerStruct::FieldList(), 0, "type", C2FieldDescriptor::UINT32, 0},
            {C2PictureQuantizationStruct::FieldList(), 1, "min", C2FieldDescriptor::INT32, 4},
            {C2TileLayoutStruct::FieldList(), 0, "tile",
             C2FieldDescriptor::STRUCT_FLAG | kParamIndexPictureSize, 0},
            {C2TileLayoutStruct::FieldList(), 3, "order", C2FieldDescriptor::UINT32, 16},
            {C2StreamSyncFrameIntervalTuning::output::FieldList(), 0, "value",
             C2FieldDescriptor::INT64, 0},
            {C2StreamUsageTuning::input::FieldList(), 0, "value", C2FieldDescriptor::UINT64, 0},
            {C2ComponentAttributesDescriptor::FieldList(), 0, "value", C2FieldDescriptor::UINT64,
             0},
            {C2StreamRequestSyncFrameTuning::output::FieldList(), 0, "value",
             C2FieldDescriptor::UINT32, 0},
            {C2StreamTemporalLayeringTuning::output::FieldList(), 2, "bitrate-ratios",
             C2FieldDescriptor::FLOAT, 8},
            {C2StreamInitDataInfo::output::FieldList(), 0, "value", C2FieldDescriptor::BLOB, 0},
    };
    for (const Field& f : fields) {
        // The position is checked before it is used, and ASSERT ends the test here, since indexing
        // past the end of the vector would be undefined.
        ASSERT_LT(f.at, f.list.size()) << f.name;
        const C2FieldDescriptor& d = f.list[f.at];
        EXPECT_EQ(d.name(), f.name);
        EXPECT_EQ(d.type(), f.type) << f.name;
        EXPECT_EQ(d.offset(), f.offset) << f.name;
    }
    // The first term is the parameter header, the second the payload. For color aspects, "matrix"
    // at offset 12 plus its 4 bytes gives 16. Padding slipped in by a changed field type would
    // show here.
    EXPECT_EQ(sizeof(C2StreamColorAspectsInfo::input), 8u + 16u);
    EXPECT_EQ(sizeof(C2StreamTileLayoutInfo::input), 8u + 20u);
    EXPECT_EQ(sizeof(C2StreamProfileLevelInfo::output), 8u + 8u);
    EXPECT_EQ(sizeof(C2ComponentAttributesDescriptor), 8u + 8u);

    // The first argument is the flexible count, then come the stream and the two layer counts. The
    // size is 8 for the header, 8 for the counts and 3 * 4 for the floats, 28 in all. This agrees
    // with "bitrate-ratios" starting at offset 8 in the table.
    std::unique_ptr<C2StreamTemporalLayeringTuning::output> layering =
            C2StreamTemporalLayeringTuning::output::AllocUnique(3, 0u, 3u, 1u);
    EXPECT_EQ(layering->size(), 8u + 8u + 3u * 4u);
    EXPECT_EQ(layering->m.layerCount, 3u);
    EXPECT_EQ(layering->m.bLayerCount, 1u);

    // The payload is raw bytes, so the count is a byte count: 8 + 16 = 24 in total. flexCount()
    // must give back the 16 without the header.
    std::unique_ptr<C2StreamInitDataInfo::output> csd =
            C2StreamInitDataInfo::output::AllocUnique(16, 0u);
    EXPECT_EQ(csd->size(), 8u + 16u);
    EXPECT_EQ(csd->flexCount(), 16u);

    // The count includes the terminating zero, 9 + 1 = 10 characters here. Without it the string
    // comparison below could run past the value. This parameter belongs to a port and has no
    // stream argument.
    std::unique_ptr<C2PortMediaTypeSetting::output> mime =
            C2PortMediaTypeSetting::output::AllocUnique(strlen("video/avc") + 1, "video/avc");
    EXPECT_STREQ(mime->m.value, "video/avc");
}

}  // namespace
