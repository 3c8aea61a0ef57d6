#pragma once

// Feature "kyn.ext.venc.qpmap". Per-block QP maps: each picture gets the newest map not newer than
// itself, named in its metadata directory.

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>

#include <vcodec/util/Memory.h>

#include "C2KynVencFeatureBase.h"

namespace android {
namespace c2kynfeature {

class QpmapImpl : public C2KynVenc::FeatureBase {
public:
    using Maps = std::map<uint64_t, std::shared_ptr<vcodec::util::Memory>>;

    ~QpmapImpl() override;

    c2_status_t onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& data) override;
    // Takes the maps the client sent since the last work; a newer map for a timestamp already
    // held replaces the older one.
    void preprocess(const std::unique_ptr<C2Work>& work,
                    const std::shared_ptr<C2BlockPool>& pool) override;
    void process(const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& pool,
                 const std::shared_ptr<vcodec::Buffer>& buffer) override;
    // Forgets the maps no later picture can use: those older than the newest map at or before the
    // finished work, unless a codec buffer still holds them; every map at end of stream.
    void postprocess(const std::unique_ptr<C2Work>& work,
                     const std::shared_ptr<C2BlockPool>& pool) override;

    // Bytes a map must have for a picture of |width| x |height| in blocks of |blockSize|: one
    // per block, rounded up to 64.
    static uint32_t ExpectedMapSize(uint32_t width, uint32_t height, uint32_t blockSize);

    // The timestamps of the maps held (for the tests).
    Maps maps();

private:
    std::recursive_mutex mLock;
    Maps mMaps;
    uint32_t mBlockSize = 0;
};

}  // namespace c2kynfeature
}  // namespace android
