/*
 * Turns the encoder options into Codec2 parameters, sets them one at a time on a component's
 * interface and reads back what the component holds. SettingsFromOptions gathers the request;
 * ConfigureComponent works through it in a fixed order and stops at the first refusal, with the
 * reason in the caller's error string. Optional settings that were not asked for are not sent, so
 * the component's own values stand. The picture size must be kept exactly, while frame rate and
 * bitrate are only reported as the component holds them.
 */
#include "ComponentConfig.h"

#include "ProfileLevel.h"

#include <C2Config.h>

#include <memory>
#include <vector>

namespace kyn::encode {
namespace {

// Constant quality maps to BITRATE_IGNORE, the Codec2 mode in which the bitrate may be exceeded to
// reach the quality.
C2Config::bitrate_mode_t ModeValue(BitrateMode mode) {
    switch (mode) {
        case BitrateMode::kVariable: return C2Config::BITRATE_VARIABLE;
        case BitrateMode::kConstant: return C2Config::BITRATE_CONST;
        case BitrateMode::kConstantQuality: return C2Config::BITRATE_IGNORE;
    }
    return C2Config::BITRATE_VARIABLE;
}

std::string Failures(const std::vector<std::unique_ptr<C2SettingResult>>& failures) {
    return failures.empty() ? "" : " (" + std::to_string(failures.size()) + " field(s) refused)";
}

// Sets |param|; on refusal says so in |error| as "<key> <value>: <status>".
bool Set(C2ComponentInterface& intf, C2Param* param, const std::string& what, std::string* error) {
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    const c2_status_t status = intf.config_vb({param}, C2_MAY_BLOCK, &failures);
    // C2_OK alone is not enough: a field listed in |failures| counts as a refusal too, so a value
    // the component complained about does not pass as accepted.
    if (status != C2_OK || !failures.empty()) {
        *error = "the component refuses " + what + ": " + asString(status) + Failures(failures);
        return false;
    }
    return true;
}

bool Query(const C2ComponentInterface& intf, C2Param* param, const std::string& what,
           std::string* error) {
    const c2_status_t status = intf.query_vb({param}, {}, C2_MAY_BLOCK, nullptr);
    // A query invalidates a parameter it cannot fill, and an invalid parameter tests false.
    // Without this check its contents would be taken for the component's answer.
    if (status != C2_OK || !*param) {
        *error = "the component does not answer " + what + ": " + asString(status);
        return false;
    }
    return true;
}

// "; it takes widths 128 to 1920 in steps of 2 and heights ..." from the sizes the component
// says it supports; empty when it does not say.
std::string SupportedSizes(const C2ComponentInterface& intf) {
    // Only identifies the two fields for the queries; its own width and height are not used.
    C2StreamPictureSizeInfo::input size;
    std::vector<C2FieldSupportedValuesQuery> queries = {
            C2FieldSupportedValuesQuery::Possible(C2ParamField(&size, &C2PictureSizeStruct::width)),
            C2FieldSupportedValuesQuery::Possible(
                    C2ParamField(&size, &C2PictureSizeStruct::height)),
    };
    if (intf.querySupportedValues_vb(queries, C2_MAY_BLOCK) != C2_OK) return "";
    for (const C2FieldSupportedValuesQuery& query : queries) {
        // The call as a whole can succeed while a single field fails, so each status is checked.
        // The union member read below is valid only for the RANGE type; a list of values gives no
        // text.
        if (query.status != C2_OK || query.values.type != C2FieldSupportedValues::RANGE) return "";
    }
    auto range = [](const C2FieldSupportedValues::Range& r) {
        std::string text = std::to_string(r.min.u32) + " to " + std::to_string(r.max.u32);
        if (r.step.u32 > 1) text += " in steps of " + std::to_string(r.step.u32);
        return text;
    };
    const C2FieldSupportedValues::Range& widths = queries[0].values.range;
    const C2FieldSupportedValues::Range& heights = queries[1].values.range;
    if (widths.max.u32 == 0 || heights.max.u32 == 0) return "; it takes no picture size at all";
    return "; it takes widths " + range(widths) + " and heights " + range(heights);
}

}  // namespace

EncodeSettings SettingsFromOptions(const Options& options, uint32_t width, uint32_t height,
                                   Rate rate) {
    EncodeSettings settings;
    settings.width = width;
    settings.height = height;
    settings.rate = rate;
    settings.bitrate = options.bitrate;
    settings.mode = options.mode;
    settings.gop = options.gop;
    // An empty name leaves the optional unset, which later tells ConfigureComponent to keep the
    // component's own profile or level.
    if (!options.profile.empty()) settings.profile = ProfileValue(options.codec, options.profile);
    if (!options.level.empty()) settings.level = LevelValue(options.codec, options.level);
    settings.prependHeaders = options.prependHeaders;
    return settings;
}

// Computes gop * 1000000 * den / num, rounded up. For 10 pictures at 30/1 the exact value is
// 333333.33, so the result is 333334, which converts back to 10.00002 pictures and truncates to
// 10; 333333 would truncate to 9. The rate's numerator must not be zero.
int64_t SyncFrameIntervalUs(uint32_t gop, Rate rate) {
    if (gop == 0) return -1;
    const uint64_t numerator = uint64_t(gop) * 1000000ull * rate.den;
    return int64_t((numerator + rate.num - 1) / rate.num);
}

// |configured| is written only after the last step that can fail, so a false return leaves it
// untouched. Parameters accepted before a refusal stay set on the component.
bool ConfigureComponent(C2ComponentInterface& intf, const EncodeSettings& settings,
                        ConfiguredValues* configured, std::string* error) {
    const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);

    C2StreamPixelFormatInfo::input format(0u, kInputPixelFormat);
    if (!Set(intf, &format, std::string(C2_PARAMKEY_PIXEL_FORMAT) + " 0x23", error)) return false;

    C2StreamPictureSizeInfo::input pictureSize(0u, settings.width, settings.height);
    if (!Set(intf, &pictureSize, std::string(C2_PARAMKEY_PICTURE_SIZE) + " " + size, error)) {
        *error += SupportedSizes(intf);
        return false;
    }
    // An accepted size is still read back and compared, because the pictures queued later have
    // exactly the requested dimensions and a component that settled on another size could not be
    // fed them.
    C2StreamPictureSizeInfo::input keptSize;
    if (!Query(intf, &keptSize, C2_PARAMKEY_PICTURE_SIZE, error)) return false;
    if (keptSize.width != settings.width || keptSize.height != settings.height) {
        *error = "the component refuses the picture size " + size + ": it keeps " +
                 std::to_string(keptSize.width) + "x" + std::to_string(keptSize.height) +
                 SupportedSizes(intf);
        return false;
    }

    C2StreamFrameRateInfo::output frameRate(0u, float(settings.rate.value()));
    if (!Set(intf, &frameRate,
             std::string(C2_PARAMKEY_FRAME_RATE) + " " + std::to_string(settings.rate.value()),
             error)) {
        return false;
    }
    if (settings.bitrate) {
        C2StreamBitrateInfo::output bitrate(0u, *settings.bitrate);
        if (!Set(intf, &bitrate,
                 std::string(C2_PARAMKEY_BITRATE) + " " + std::to_string(*settings.bitrate),
                 error)) {
            return false;
        }
    }
    if (settings.mode) {
        C2StreamBitrateModeTuning::output mode(0u, ModeValue(*settings.mode));
        if (!Set(intf, &mode,
                 std::string(C2_PARAMKEY_BITRATE_MODE) + " " + std::to_string(uint32_t(mode.value)),
                 error)) {
            return false;
        }
    }
    // A present value of 0 differs from an absent one: 0 sends a negative interval, meaning no
    // further key frames, while an absent gop sends nothing. The interval is derived from the
    // requested rate, not from the one the component kept.
    if (settings.gop) {
        C2StreamSyncFrameIntervalTuning::output interval(
                0u, SyncFrameIntervalUs(*settings.gop, settings.rate));
        if (!Set(intf, &interval,
                 std::string(C2_PARAMKEY_SYNC_FRAME_INTERVAL) + " " +
                         std::to_string(interval.value) + " us",
                 error)) {
            return false;
        }
    }
    if (settings.profile || settings.level) {
        // Profile and level travel in one parameter, so the current pair is read first and only
        // the requested half replaced. Sending a fresh structure would overwrite the other half
        // with a value nobody asked for.
        C2StreamProfileLevelInfo::output profileLevel;
        if (!Query(intf, &profileLevel, C2_PARAMKEY_PROFILE_LEVEL, error)) return false;
        if (settings.profile) profileLevel.profile = C2Config::profile_t(*settings.profile);
        if (settings.level) profileLevel.level = C2Config::level_t(*settings.level);
        char what[64];
        snprintf(what, sizeof(what), "%s profile 0x%X level 0x%X", C2_PARAMKEY_PROFILE_LEVEL,
                 uint32_t(profileLevel.profile), uint32_t(profileLevel.level));
        if (!Set(intf, &profileLevel, what, error)) return false;
    }
    if (settings.prependHeaders) {
        C2PrependHeaderModeSetting prepend(C2Config::PREPEND_HEADER_TO_ALL_SYNC);
        if (!Set(intf, &prepend,
                 std::string(C2_PARAMKEY_PREPEND_HEADER_MODE) + " to all sync frames", error)) {
            return false;
        }
    }

    C2StreamFrameRateInfo::output keptRate;
    C2StreamBitrateInfo::output keptBitrate;
    if (!Query(intf, &keptRate, C2_PARAMKEY_FRAME_RATE, error) ||
        !Query(intf, &keptBitrate, C2_PARAMKEY_BITRATE, error)) {
        return false;
    }
    // Usage is optional: a component that does not answer is no error, and the caller's inputUsage
    // keeps the value it had, 0 by default.
    C2StreamUsageTuning::input usage;
    if (intf.query_vb({&usage}, {}, C2_MAY_BLOCK, nullptr) == C2_OK && usage) {
        configured->inputUsage = usage.value;
    }
    configured->width = keptSize.width;
    configured->height = keptSize.height;
    configured->frameRate = keptRate.value;
    configured->bitrate = keptBitrate.value;
    return true;
}

}  // namespace kyn::encode
