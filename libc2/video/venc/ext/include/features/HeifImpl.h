#pragma once

// Feature "kyn.ext.venc.heif". HEIF tiles: the tile layout handed to the engine, and each coded
// image described as one piece per tile, from the table of tile sizes the driver puts in the
// last bytes of the output.

#include <stdint.h>

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class HeifImpl : public C2KynVenc::FeatureBase {
public:
    static constexpr uint32_t kTileTableSize = 4096;
    static constexpr uint32_t kMaxTiles = kTileTableSize / 8;

    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
    // An output too short for its tile table, more tiles than the table holds, or tiles that
    // run past the coded bytes fail the work; nothing is attached then.
    void postprocess(const std::unique_ptr<C2Work>& work,
                     const std::shared_ptr<C2BlockPool>& pool) override;
};

}  // namespace c2kynfeature
}  // namespace android
