// Translation between the driver's V4L2 codes (coded-format and pixel-format fourccs,
// profile and level values) and the Codec2 terms of the rest of the system. Built once
// when the library loads; read-only afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vcodec/Logger.h>

namespace vcodec::v4l2 {

constexpr uint32_t kInvalidValue = 0xFFFFFFFF;

class ProfileLevel : public vcodec::LoggerInstance {
public:
    using Table = std::map<uint32_t, const uint32_t>;
    using FormatTables = std::map<uint32_t, const Table*>;

    static ProfileLevel& get();
    static const ProfileLevel& cget() { return get(); }

    uint32_t mapProfileToC2(uint32_t fourcc, uint32_t profile);
    // |level| is a level key: below 0x1000 no tier, 0x1000 + l main tier, 0x2000 + l high tier.
    uint32_t mapLevelToC2(uint32_t fourcc, uint32_t level);
    uint32_t mapProfileToV4L2(uint32_t fourcc, uint32_t profile);
    // The tier is dropped: the level value alone.
    uint32_t mapLevelToV4L2(uint32_t fourcc, uint32_t level);
    // Bit i of |mask| stands for V4L2 profile i.
    std::shared_ptr<std::vector<uint32_t>> constructProfile(uint32_t fourcc, uint32_t mask);
    // Every level from 0 to |highest|, for each of |tiers| tiers (none when 0).
    std::shared_ptr<std::vector<uint32_t>> constructLevel(uint32_t fourcc, uint32_t highest,
                                                          uint32_t tiers);

private:
    ProfileLevel();
    uint32_t lookUp(const FormatTables& tables, uint32_t fourcc, uint32_t key, const char* what);

    Table mMpeg4Profiles, mMpeg4Levels, mH263Profiles, mH263Levels, mMpeg2Profiles, mMpeg2Levels;
    Table mAvcProfiles, mAvcLevels, mHevcProfiles, mHevcLevels, mVp8Profiles, mVp8Levels;
    Table mVp9Profiles, mVp9Levels, mAv1Profiles, mAv1Levels;
    std::shared_ptr<FormatTables> mProfileTables;
    std::shared_ptr<FormatTables> mLevelTables;
};

uint32_t queryIndexFromMine(std::string mime);
std::string queryMineTypeByIndex(uint32_t fourcc);
uint32_t queryIndexFromFormat(uint32_t halFormat);
uint32_t queryFormatTypeByIndex(uint32_t fourcc);

}  // namespace vcodec::v4l2
