// Profile and level names of the command line and the Codec2 values they stand for.
#pragma once

#include "Options.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kyn::encode {

// The Codec2 profile (C2Config::profile_t) named |name| for |codec|, or nothing.
std::optional<uint32_t> ProfileValue(Codec codec, const std::string& name);
// The Codec2 level (C2Config::level_t) named |name| ("3.1", "4", "1b", "45") for |codec|.
std::optional<uint32_t> LevelValue(Codec codec, const std::string& name);

// The names accepted for |codec|, separated by blanks, for error messages.
std::string ProfileNames(Codec codec);
std::string LevelNames(Codec codec);

}  // namespace kyn::encode
