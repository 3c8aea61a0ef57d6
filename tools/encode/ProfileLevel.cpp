/*
 * Translates the profile and level names a user types into Codec2 constants, and lists the names
 * on offer for a codec. One function picks the profile table for a codec and another the level
 * table; lookups search that table and listings join its names. Both uses share the same tables,
 * so the names listed are exactly the names accepted. The tables are built on first use and not
 * changed afterwards, so the references handed out stay good while the program runs.
 */
#include "ProfileLevel.h"

#include <C2Config.h>

#include <vector>

namespace kyn::encode {
namespace {

// One table row: the spelling accepted on the command line and the constant it maps to.
struct Name {
    const char* name;
    uint32_t value;
};

// A name has meaning only together with its codec: "main" is in both the AVC and the HEVC table
// with a different constant in each, and "baseline" is in both AVC and H.263. Inside this function
// an unqualified kAvc is the table, while the enumerator needs its Codec:: prefix.
const std::vector<Name>& Profiles(Codec codec) {
    static const std::vector<Name> kAvc = {
            {"baseline", C2Config::PROFILE_AVC_BASELINE},
            {"constrained-baseline", C2Config::PROFILE_AVC_CONSTRAINED_BASELINE},
            {"main", C2Config::PROFILE_AVC_MAIN},
            {"high", C2Config::PROFILE_AVC_HIGH},
            {"constrained-high", C2Config::PROFILE_AVC_CONSTRAINED_HIGH},
    };
    static const std::vector<Name> kHevc = {
            {"main", C2Config::PROFILE_HEVC_MAIN},
            {"main-still", C2Config::PROFILE_HEVC_MAIN_STILL},
    };
    static const std::vector<Name> kMpeg4 = {
            {"simple", C2Config::PROFILE_MP4V_SIMPLE},
            {"advanced-simple", C2Config::PROFILE_MP4V_ADVANCED_SIMPLE},
    };
    static const std::vector<Name> kH263 = {
            {"baseline", C2Config::PROFILE_H263_BASELINE},
    };
    // With no default case, a compiler that checks switches over enums can point here when a codec
    // is added. HEIF uses the HEVC names.
    switch (codec) {
        case Codec::kAvc: return kAvc;
        case Codec::kHevc:
        case Codec::kHeif: return kHevc;
        case Codec::kMpeg4: return kMpeg4;
        case Codec::kH263: return kH263;
    }
    // Reached only if the value is none of the enumerators; it gives the function a result on
    // every path.
    return kAvc;
}

// Levels are kept as text because some, such as "1b" or "4a", are not numbers. The spelling must
// therefore match exactly: AVC accepts "4" but not "4.0". The HEVC rows all map to main-tier
// constants.
const std::vector<Name>& Levels(Codec codec) {
    static const std::vector<Name> kAvc = {
            {"1", C2Config::LEVEL_AVC_1},     {"1b", C2Config::LEVEL_AVC_1B},
            {"1.1", C2Config::LEVEL_AVC_1_1}, {"1.2", C2Config::LEVEL_AVC_1_2},
            {"1.3", C2Config::LEVEL_AVC_1_3}, {"2", C2Config::LEVEL_AVC_2},
            {"2.1", C2Config::LEVEL_AVC_2_1}, {"2.2", C2Config::LEVEL_AVC_2_2},
            {"3", C2Config::LEVEL_AVC_3},     {"3.1", C2Config::LEVEL_AVC_3_1},
            {"3.2", C2Config::LEVEL_AVC_3_2}, {"4", C2Config::LEVEL_AVC_4},
            {"4.1", C2Config::LEVEL_AVC_4_1}, {"4.2", C2Config::LEVEL_AVC_4_2},
            {"5", C2Config::LEVEL_AVC_5},     {"5.1", C2Config::LEVEL_AVC_5_1},
            {"5.2", C2Config::LEVEL_AVC_5_2}, {"6", C2Config::LEVEL_AVC_6},
            {"6.1", C2Config::LEVEL_AVC_6_1}, {"6.2", C2Config::LEVEL_AVC_6_2},
    };
    static const std::vector<Name> kHevc = {
            {"1", C2Config::LEVEL_HEVC_MAIN_1},     {"2", C2Config::LEVEL_HEVC_MAIN_2},
            {"2.1", C2Config::LEVEL_HEVC_MAIN_2_1}, {"3", C2Config::LEVEL_HEVC_MAIN_3},
            {"3.1", C2Config::LEVEL_HEVC_MAIN_3_1}, {"4", C2Config::LEVEL_HEVC_MAIN_4},
            {"4.1", C2Config::LEVEL_HEVC_MAIN_4_1}, {"5", C2Config::LEVEL_HEVC_MAIN_5},
            {"5.1", C2Config::LEVEL_HEVC_MAIN_5_1}, {"5.2", C2Config::LEVEL_HEVC_MAIN_5_2},
            {"6", C2Config::LEVEL_HEVC_MAIN_6},     {"6.1", C2Config::LEVEL_HEVC_MAIN_6_1},
            {"6.2", C2Config::LEVEL_HEVC_MAIN_6_2},
    };
    static const std::vector<Name> kMpeg4 = {
            {"0", C2Config::LEVEL_MP4V_0}, {"0b", C2Config::LEVEL_MP4V_0B},
            {"1", C2Config::LEVEL_MP4V_1}, {"2", C2Config::LEVEL_MP4V_2},
            {"3", C2Config::LEVEL_MP4V_3}, {"3b", C2Config::LEVEL_MP4V_3B},
            {"4", C2Config::LEVEL_MP4V_4}, {"4a", C2Config::LEVEL_MP4V_4A},
            {"5", C2Config::LEVEL_MP4V_5}, {"6", C2Config::LEVEL_MP4V_6},
    };
    static const std::vector<Name> kH263 = {
            {"10", C2Config::LEVEL_H263_10}, {"20", C2Config::LEVEL_H263_20},
            {"30", C2Config::LEVEL_H263_30}, {"40", C2Config::LEVEL_H263_40},
            {"45", C2Config::LEVEL_H263_45}, {"50", C2Config::LEVEL_H263_50},
            {"60", C2Config::LEVEL_H263_60}, {"70", C2Config::LEVEL_H263_70},
    };
    switch (codec) {
        case Codec::kAvc: return kAvc;
        case Codec::kHevc:
        case Codec::kHeif: return kHevc;
        case Codec::kMpeg4: return kMpeg4;
        case Codec::kH263: return kH263;
    }
    return kAvc;
}

// Compares characters, case included, and returns the first match. An empty name matches no row
// and so looks the same as an unknown one; a caller for whom empty means "not set" has to test for
// that first.
std::optional<uint32_t> Find(const std::vector<Name>& names, const std::string& name) {
    for (const Name& entry : names) {
        if (name == entry.name) return entry.value;
    }
    return std::nullopt;
}

// Keeps table order and puts a blank before each name but the first, so MPEG-4 profiles come out
// as "simple advanced-simple". Testing for empty output finds the first name only because no table
// name is empty.
std::string Join(const std::vector<Name>& names) {
    std::string out;
    for (const Name& entry : names) {
        if (!out.empty()) out += ' ';
        out += entry.name;
    }
    return out;
}

}  // namespace

std::optional<uint32_t> ProfileValue(Codec codec, const std::string& name) {
    return Find(Profiles(codec), name);
}
std::optional<uint32_t> LevelValue(Codec codec, const std::string& name) {
    return Find(Levels(codec), name);
}
std::string ProfileNames(Codec codec) { return Join(Profiles(codec)); }
std::string LevelNames(Codec codec) { return Join(Levels(codec)); }

}  // namespace kyn::encode
