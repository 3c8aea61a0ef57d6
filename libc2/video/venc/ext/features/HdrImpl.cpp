// Carries HDR information from the camera buffer's metadata to the encoder by two routes. Static
// colour and mastering values go into the codec configuration, and a per-picture record for the
// driver goes into the input buffer's metadata. onInit() switches HDR mode on and reserves room
// for that record, preprocess() fails works whose HDR10+ counts are too large, and process()
// queries the metadata again and fills the record. A picture without a usable HDR10+ record gets a
// default one.
#define LOG_TAG "C2KynVencFeature"

#include "features/HdrImpl.h"

#include <inttypes.h>
#include <string.h>

#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <grmeta/grmeta.h>
#include <vcodec/Buffer.h>
#include <vcodec/ConfigKeys.h>

#include "C2KynVencFeatureMetadata.h"
#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {
namespace {

constexpr uint32_t kStaticWords = GRMETA_HDR_INFO_SIZE / 4;      // 15
constexpr uint32_t kDynamicWords = GRMETA_HDR10P_INFO_SIZE / 4;  // 56
constexpr uint32_t kMaxDistribution = 10;
constexpr uint32_t kMaxAnchors = 15;

// Words of the dynamic record.
enum : uint32_t {
    kCountryCode = 0,
    kApplicationId = 3,
    kApplicationVersion = 4,
    kTargetedMaxLuminance = 6,
    kActualPeakFlag = 7,
    kMaxScl = 8,  // 8-10
    kAverageMaxRgb = 11,
    kDistributionCount = 12,
    kDistributionIndex = 13,   // 13-22
    kDistributionValues = 23,  // 23-32
    kKneePoint = 34,           // 34, with 36 and 37
    kToneMappingFlag = 35,
    kAnchorCount = 38,
    kAnchors = 39,          // 39-53
    kColorSaturation = 54,  // 54-55
};

// Transfer characteristics of HDR10 (PQ) and HLG streams.
bool IsHdrTransfer(uint32_t transfer) { return transfer == 14 || transfer == 16 || transfer == 18; }

// Offsets into the driver's record are in bytes, whereas the source record is indexed in 32-bit
// words. Copying the bytes puts no alignment demand on the destination.
void Put(uint8_t* record, uint32_t offset, uint32_t value) { memcpy(record + offset, &value, 4); }

bool IsHdr10Plus(const uint32_t* w) {
    // All four words must match: the country code, the two provider code words and the application
    // identifier. A zeroed record therefore never passes, which process() relies on after a failed
    // query.
    return w[kCountryCode] == 0xB5 && w[1] == 0x3C && w[2] == 0x01 && w[3] == 0x04;
}

// The counts of an HDR10+ record fit the arrays of the record and of the driver's record.
bool CountsFit(const uint32_t* w) {
    // The limits keep neighbouring fields of the driver's record apart. Ten indices fill bytes
    // 20-59 and ten values bytes 60-99, just before the application version at 100. Fifteen
    // anchors fill bytes 124-183, just before the colour saturation at 184. The anchor count
    // matters only with a tone mapping flag of 1, because FillHdr10Plus() copies anchors in no
    // other case.
    return w[kDistributionCount] <= kMaxDistribution &&
           (w[kToneMappingFlag] != 1 || w[kAnchorCount] <= kMaxAnchors);
}

void FillDefault(uint8_t* record) {
    // Writes 64 to the three maxima, the average and the first nine distribution values. The other
    // bytes keep what they held when the record was handed in.
    for (uint32_t offset : {0u, 4u, 8u, 12u}) Put(record, offset, 64);
    for (uint32_t i = 0; i < 9; ++i) Put(record, 60 + 4 * i, 64);
}

// Callers must have checked the record with CountsFit(), since both counts are used here as loop
// bounds without another test.
void FillHdr10Plus(uint8_t* record, const uint32_t* w) {
    Put(record, 0, w[kMaxScl]);
    Put(record, 4, w[kMaxScl + 1]);
    Put(record, 8, w[kMaxScl + 2]);
    Put(record, 12, w[kAverageMaxRgb]);
    Put(record, 100, w[kApplicationVersion]);
    Put(record, 192, w[kApplicationId]);
    Put(record, 196, w[kTargetedMaxLuminance]);
    Put(record, 200, w[kActualPeakFlag]);
    const uint32_t n = w[kDistributionCount];
    Put(record, 16, n);
    for (uint32_t i = 0; i < n; ++i) {
        Put(record, 20 + 4 * i, w[kDistributionIndex + i]);
        Put(record, 60 + 4 * i, w[kDistributionValues + i]);
    }
    // Without tone mapping, bytes 104-191 are left as they were. The fields at 192 and beyond are
    // already written above, so this return does not skip them.
    if (w[kToneMappingFlag] != 1) return;
    Put(record, 104, w[kKneePoint]);
    Put(record, 108, w[kToneMappingFlag]);
    // The flag sits between the knee point words in the source, so the second and third of them
    // are words 36 and 37.
    Put(record, 112, w[kKneePoint + 2]);
    Put(record, 116, w[kKneePoint + 3]);
    const uint32_t m = w[kAnchorCount];
    Put(record, 120, m);
    for (uint32_t j = 0; j < m; ++j) Put(record, 124 + 4 * j, w[kAnchors + j]);
    Put(record, 184, w[kColorSaturation]);
    Put(record, 188, w[kColorSaturation + 1]);
}

}  // namespace

c2_status_t HdrImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    std::shared_ptr<vcodec::VCodec> codec = mIntf ? mIntf->getVCodec_l().lock() : nullptr;
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    if (config) {
        config->setValue<int>(vcodec::keys::kHdrMode, 1);
    } else {
        KLOGE("HdrImpl::onInit: no codec configuration");
    }
    if (c2kynvenc::ExtIntfImpl* ext = ExtOf(mIntf)) {
        // The record is written inline into the input's metadata, so the metadata buffer must be
        // requested and its total size raised here, before pictures arrive.
        ext->mMetaBufferFlag = true;
        ext->appendMetaBufferTotalSize(kDriverRecordSize);
    }
    return C2_OK;
}

void HdrImpl::preprocess(const std::unique_ptr<C2Work>& work,
                         const std::shared_ptr<C2BlockPool>& /*pool*/) {
    // Checked before the work reaches the process stage, which encodes only works that have not
    // failed. Failed queries are reported when the picture is processed.
    const C2Handle* handle = FirstInputGraphicHandle(work);
    if (handle == nullptr) return;
    uint32_t hdr[kStaticWords] = {};
    // With a transfer other than HDR10 or HLG the dynamic record is not used later either, so
    // there is nothing to check.
    if (grmeta_query(handle, GRMETA_GET_HDR_INFO, hdr) != 0 || !IsHdrTransfer(hdr[1])) return;
    uint32_t dynamic[kDynamicWords] = {};
    if (grmeta_query(handle, GRMETA_GET_HDR10P_INFO, dynamic) != 0) return;
    // Counts are judged only in a record identified as HDR10+, as another record's words need not
    // be counts.
    if (IsHdr10Plus(dynamic) && !CountsFit(dynamic)) {
        KLOGE("[HDR] HDR10+ record with %u distribution entries and %u anchors, work #%" PRIu64
              " failed",
              dynamic[kDistributionCount], dynamic[kAnchorCount],
              work->input.ordinal.frameIndex.peeku());
        work->result = C2_CORRUPTED;
    }
}

void HdrImpl::process(const std::unique_ptr<C2Work>& work,
                      const std::shared_ptr<C2BlockPool>& /*pool*/,
                      const std::shared_ptr<vcodec::Buffer>& buffer) {
    if (!work || work->input.buffers.empty() || !work->input.buffers[0]) return;
    // The update is reported once. If this work has no worklet to carry it, the flag stays 0 and a
    // later work reports it.
    if (mSingleNalReported == 0 && !work->worklets.empty() && work->worklets.front()) {
        auto info = std::make_unique<C2PortKynEncodedFrameInfoSetting>();
        info->isSingleNal = 0;
        work->worklets.front()->output.configUpdate.push_back(std::move(info));
        KLOGD(2, "[HDR] disable singelNAL\n");
        mSingleNalReported = 1;
    }
    const C2Handle* handle = FirstInputGraphicHandle(work);
    uint32_t hdr[kStaticWords] = {};
    uint32_t dynamic[kDynamicWords] = {};

    if (handle == nullptr || grmeta_query(handle, GRMETA_GET_HDR_INFO, hdr) != 0) {
        // The zeroed transfer value fails the HDR test below, so the dynamic query is skipped,
        // including when the handle is null, and the picture ends up with the default record.
        memset(hdr, 0, sizeof(hdr));
        KLOGE("[HDR] gm query GRMETA_GET_HDR_INFO failed");
    } else if (std::shared_ptr<vcodec::Config> config =
                       mIntf ? mIntf->getConfig_l().lock() : nullptr) {
        std::shared_ptr<vcodec::VCodec> codec = mIntf->getVCodec_l().lock();
        using vcodec::keys::kCodedVuiColor;
        using vcodec::keys::kRawHdrStaticInfo;
        config->setValue<unsigned int>({kCodedVuiColor, "primaries"}, hdr[0]);
        config->setValue<unsigned int>({kCodedVuiColor, "transfer"}, hdr[1]);
        config->setValue<unsigned int>({kCodedVuiColor, "matrix"}, hdr[2]);
        // The primaries are stored as green, blue, red, with the three x values in words 3-5 and
        // the three y values in words 6-8. Red x is therefore word 5 and red y word 8, and the
        // white point follows in words 9 and 10.
        config->setValue<unsigned int>({kRawHdrStaticInfo, "rx"}, hdr[5]);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "gx"}, hdr[3]);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "bx"}, hdr[4]);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "wx"}, hdr[9]);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "ry"}, hdr[8]);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "gy"}, hdr[6]);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "by"}, hdr[7]);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "wy"}, hdr[10]);
        // Only the maximum is scaled: a stored 1000 is configured as 10000000, while the minimum
        // is passed on as it is.
        config->setValue<unsigned int>({kRawHdrStaticInfo, "maxLuminance"}, hdr[11] * 10000);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "minLuminance"}, hdr[12]);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "maxCll"}, hdr[13]);
        config->setValue<unsigned int>({kRawHdrStaticInfo, "maxFall"}, hdr[14]);
        KLOGD(2, "[HDR] u4ColorPrimaries:%d u4TransformCharacter:%d u4MatrixCoeffs:%d", hdr[0],
              hdr[1], hdr[2]);
        KLOGD(2, "[HDR] (%d, %d, %d), (%d, %d, %d), (%d, %d), (%d, %d), (%d, %d)", hdr[3], hdr[4],
              hdr[5], hdr[6], hdr[7], hdr[8], hdr[9], hdr[10], hdr[11], hdr[12], hdr[13], hdr[14]);
    }

    bool hdr10Plus = false;
    if (IsHdrTransfer(hdr[1])) {
        if (grmeta_query(handle, GRMETA_GET_HDR10P_INFO, dynamic) != 0) {
            // Clears whatever the failed query may have written, so that the test below cannot
            // take it for HDR10+.
            memset(dynamic, 0, sizeof(dynamic));
            KLOGE("[HDR] gm query GRMETA_GET_HDR10P_INFO failed");
        } else {
            KLOGD(2,
                  "[HDR] country_code:0x%x terminal_provider_code:0x%x "
                  "terminal_provider_code:0x%x application_identifier:0x%x",
                  dynamic[0], dynamic[1], dynamic[2], dynamic[3]);
        }
        hdr10Plus = IsHdr10Plus(dynamic);
        if (hdr10Plus && !CountsFit(dynamic)) {
            // Pre-processing failed such a work; a record changed since gets the default one.
            KLOGE("[HDR] HDR10+ record with %u distribution entries and %u anchors not used",
                  dynamic[kDistributionCount], dynamic[kAnchorCount]);
            hdr10Plus = false;
        }
        if (hdr10Plus) {
            KLOGD(2, "[HDR] Switch to HDR10+ recording flow");
        } else {
            KLOGD(2, "[HDR] Switch to HLG/HDR10 recording flow");
        }
    }

    // The configuration is already updated by now, so a missing buffer costs the picture its
    // driver record but not its static values.
    if (!buffer) return;
    uint8_t* record =
            addInlineMetadataRecord(*buffer, METADATA_RECORD_HDR, kDriverRecordSize, this);
    if (record == nullptr) return;
    if (hdr10Plus) {
        KLOGD(2, "[HDR] averageMaxrgb:%d tone_mapping_flag:%d num_bezier_curve_anchors:%d",
              dynamic[kAverageMaxRgb], dynamic[kToneMappingFlag], dynamic[kAnchorCount]);
        KLOGD(2,
              "[HDR] application_identifier:%d targeted_system_display_maximum_luminance:%d "
              "targeted_system_display_actual_peak_luminance_flag:%d",
              dynamic[kApplicationId], dynamic[kTargetedMaxLuminance], dynamic[kActualPeakFlag]);
        FillHdr10Plus(record, dynamic);
    } else {
        FillDefault(record);
        KLOGE("[HDR] fill dummy metadata");
    }
}

}  // namespace c2kynfeature
}  // namespace android
