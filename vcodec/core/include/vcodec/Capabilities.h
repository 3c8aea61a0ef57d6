// What an engine supports, and its translations between platform and driver values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vcodec {

// Values are those of the platform's C2Config::profile_t and C2Config::level_t.
enum profile_t : uint32_t {};
// With no enumerators but a fixed underlying type, this can hold any 32-bit value; plain integers
// need a static_cast to get in.
enum level_t : uint32_t {};

// The answer of a translation that has no entry for its argument.
inline constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

// The two lists are separate vectors, so nothing here pairs a profile with a level at the same
// index. Sizes stay 0 until filled in.
struct SupportedProfileLevel {
    std::vector<unsigned int> profiles;
    std::vector<unsigned int> levels;
    uint32_t minWidth = 0;
    uint32_t minHeight = 0;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    // Rule out 0, the default, before dividing or rounding by either alignment.
    uint32_t widthAlignment = 0;
    uint32_t heightAlignment = 0;
};

using SupportedTypeRet = std::shared_ptr<std::vector<unsigned int>>;
using SupportedProfilelevelRet =
        std::shared_ptr<std::vector<std::shared_ptr<SupportedProfileLevel>>>;
using SupportedProfilelevelArg = std::vector<unsigned int>&;

// Each slot starts empty, and calling an empty std::function throws std::bad_function_call, so
// set() has to run first. Whatever the stored functions capture by pointer or reference must
// outlive this object.
class Capabilities {
public:
    using ProfileLevelFn = std::function<SupportedProfilelevelRet(SupportedProfilelevelArg)>;
    using TypeListFn = std::function<SupportedTypeRet()>;
    using MediaTypeFn = std::function<std::string(unsigned int)>;
    using CodeFn = std::function<unsigned int(unsigned int)>;
    using IndexFromMediaTypeFn = std::function<unsigned int(std::string)>;
    using FormatMapFn = std::function<unsigned int(unsigned int, unsigned int)>;

    // Stores copies of the nineteen functions, in member order.
    void set(ProfileLevelFn& supportedProfileLevel, TypeListFn& supportedInputType,
             TypeListFn& supportedOutputType, MediaTypeFn& mineTypeByIndex,
             CodeFn& formatTypeByIndex, IndexFromMediaTypeFn& indexFromMine,
             CodeFn& indexFromFormat, FormatMapFn& profileToDriver, FormatMapFn& levelToDriver,
             FormatMapFn& profileToC2, FormatMapFn& levelToC2, CodeFn& primariesToDriver,
             CodeFn& primariesToC2, CodeFn& transferToDriver, CodeFn& transferToC2,
             CodeFn& rangeToDriver, CodeFn& rangeToC2, CodeFn& matrixToDriver, CodeFn& matrixToC2);

    // The argument is a non-const reference, so the callee is able to alter the caller's list.
    ProfileLevelFn getSupportedProfileLevel;
    TypeListFn getSupportedInputType;
    TypeListFn getSupportedOutputType;
    MediaTypeFn queryMineTypeByIndex;
    CodeFn queryFormatTypeByIndex;
    IndexFromMediaTypeFn queryIndexFromMine;
    CodeFn queryIndexFromFormat;
    // These four share one type: swapping two of them in a set() call still compiles and mixes up
    // the translations.
    FormatMapFn mapProfileToDriver;
    FormatMapFn mapLevelToDriver;
    FormatMapFn mapProfileToC2;
    FormatMapFn mapLevelToC2;
    // Compare a result with kNoEntry before using it: stored as int32_t, 0xFFFFFFFF reads as -1.
    CodeFn mapPrimariesToDriver;
    CodeFn mapPrimariesToC2;
    CodeFn mapTransferToDriver;
    CodeFn mapTransferToC2;
    CodeFn mapRangeToDriver;
    CodeFn mapRangeToC2;
    CodeFn mapMatrixToDriver;
    CodeFn mapMatrixToC2;
};

}  // namespace vcodec
