// Translation between the driver library's codes (video formats, profiles, levels, pixel formats)
// and the platform's values. Tables are built at load and read-only afterwards, so any thread may
// use them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vcodec/Logger.h>

namespace vcodec::proprietary {

inline constexpr uint32_t kInvalidValue = 0xFFFFFFFFu;

class ProfileLevel : public LoggerInstance {
public:
    using Table = std::map<uint32_t, uint32_t>;            // driver code -> platform value
    using FormatTable = std::map<uint32_t, const Table*>;  // video format -> table

    static ProfileLevel& get();

    uint32_t mapProfileToC2(bool isEncoder, uint32_t videoFormat, uint32_t driverProfile);
    uint32_t mapLevelToC2(bool isEncoder, uint32_t videoFormat, uint32_t driverLevel);
    uint32_t mapProfileToProprietary(bool isEncoder, uint32_t videoFormat, uint32_t profile);
    uint32_t mapLevelToProprietary(bool isEncoder, uint32_t videoFormat, uint32_t level);
    // The platform profiles of every set bit of |mask| (bit values as keys), ascending, duplicates
    // kept.
    std::shared_ptr<std::vector<uint32_t>> constructProfile(bool isEncoder, uint32_t videoFormat,
                                                            uint32_t mask);
    // The platform levels of the driver levels 0..|highest|, ascending driver order.
    std::shared_ptr<std::vector<uint32_t>> constructLevel(bool isEncoder, uint32_t videoFormat,
                                                          uint32_t highest);

    const uint32_t invalid = kInvalidValue;

private:
    ProfileLevel();
    const Table* tableOf(const std::shared_ptr<FormatTable>& formats, uint32_t videoFormat) const;
    uint32_t toC2(const std::shared_ptr<FormatTable>& formats, uint32_t videoFormat, uint32_t code,
                  const char* what);
    uint32_t toProprietary(const std::shared_ptr<FormatTable>& formats, uint32_t videoFormat,
                           uint32_t value) const;

    Table mEncMpeg4Profiles, mEncMpeg4Levels, mEncH263Profiles, mEncH263Levels, mEncAvcProfiles,
            mEncAvcLevels, mEncHevcProfiles, mEncHevcLevels;
    Table mDecMpeg4Profiles, mDecMpeg4Levels, mDecH263Profiles, mDecH263Levels, mDecMpeg2Profiles,
            mDecMpeg2Levels, mDecAvcProfiles, mDecAvcLevels, mDecHevcProfiles, mDecHevcLevels,
            mDecVp8Profiles, mDecVp8Levels, mDecVp9Profiles, mDecVp9Levels;
    std::shared_ptr<FormatTable> mEncProfiles, mEncLevels, mDecProfiles, mDecLevels;
};

// Media type <-> driver video format.
std::string queryMineTypeByIndex(bool isEncoder, uint32_t videoFormat);
uint32_t queryIndexFromMine(bool isEncoder, std::string mediaType);
// Driver pixel format <-> HAL pixel format.
uint32_t queryFormatTypeByIndex(bool isEncoder, uint32_t driverPixelFormat);
uint32_t queryIndexFromFormat(bool isEncoder, uint32_t halPixelFormat);

}  // namespace vcodec::proprietary
