// The platform's allocators and block pools, as components reach them.
#pragma once

#include <C2Buffer.h>

#include <memory>

class C2Component;

namespace android {

// Ids of the platform's allocators.
class C2PlatformAllocatorStore {
public:
    enum : C2Allocator::id_t {
        ION = 16,
        DEFAULT_LINEAR = ION,
        GRALLOC = 17,
        DEFAULT_GRAPHIC = GRALLOC,
        BUFFERQUEUE = 18,
        BLOB = 19,
    };

    C2PlatformAllocatorStore() = delete;
};

// The pool with |id| for |component| (which may be empty): the basic linear pool
// (C2BlockPool::BASIC_LINEAR), the basic graphic pool (BASIC_GRAPHIC) or a pool registered under
// |id|. C2_NOT_FOUND for an unknown id; |pool| is left as it was on any failure.
c2_status_t GetCodec2BlockPool(C2BlockPool::local_id_t id,
                               std::shared_ptr<const C2Component> component,
                               std::shared_ptr<C2BlockPool>* pool);

// The basic pools: blocks of their own allocation each, never exhausted.
std::shared_ptr<C2BlockPool> CreateBasicLinearBlockPool();
std::shared_ptr<C2BlockPool> CreateBasicGraphicBlockPool();

// Host build only (tests and host tools): the pool registry behind GetCodec2BlockPool.
// Registers |pool| under |id|, replacing a basic pool or an earlier registration; an empty
// |pool| removes the registration.
void SetCodec2BlockPoolForTesting(C2BlockPool::local_id_t id, std::shared_ptr<C2BlockPool> pool);
// Makes GetCodec2BlockPool answer |status| for |id| (C2_OK: answer normally again).
void SetCodec2BlockPoolStatusForTesting(C2BlockPool::local_id_t id, c2_status_t status);
// Forgets every registration and status.
void ResetCodec2BlockPoolsForTesting();

}  // namespace android
