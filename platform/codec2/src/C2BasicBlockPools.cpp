// The basic linear and graphic pools and the registry behind GetCodec2BlockPool.
#include <C2BlockInternal.h>
#include <C2PlatformSupport.h>

#include <map>
#include <mutex>

namespace android {
namespace {

// Holds no state of its own: a successful fetch makes a new allocation and wraps the whole of it
// in a block. On failure the error goes back as it came and *block is not assigned.
class BasicLinearBlockPool : public C2BlockPool {
public:
    local_id_t getLocalId() const override { return BASIC_LINEAR; }
    C2Allocator::id_t getAllocatorId() const override {
        return C2PlatformAllocatorStore::DEFAULT_LINEAR;
    }

    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block) override {
        std::shared_ptr<C2LinearAllocation> allocation;
        c2_status_t err = C2LinearAllocation::Create(capacity, usage, &allocation);
        if (err != C2_OK) return err;
        *block = _C2BlockFactory::CreateLinearBlock(std::move(allocation));
        return C2_OK;
    }

    // The memory exists by the time the inner call returns, so there is nothing to wait for and
    // the caller gets a default fence. A null fence is accepted, and on an error *fence keeps its
    // old value.
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block, C2Fence* fence) override {
        c2_status_t err = fetchLinearBlock(capacity, usage, block);
        if (err == C2_OK && fence) *fence = C2Fence();
        return err;
    }

    // Takes the same allocation route as fetchLinearBlock but builds the block directly, starting
    // at offset 0 and spanning the full capacity.
    c2_status_t fetchCircularBlock(uint32_t capacity, C2MemoryUsage usage,
                                   std::shared_ptr<C2CircularBlock>* block) override {
        std::shared_ptr<C2LinearAllocation> allocation;
        c2_status_t err = C2LinearAllocation::Create(capacity, usage, &allocation);
        if (err != C2_OK) return err;
        *block = std::make_shared<C2CircularBlock>(std::move(allocation), 0, capacity);
        return C2_OK;
    }
};

class BasicGraphicBlockPool : public C2BlockPool {
public:
    local_id_t getLocalId() const override { return BASIC_GRAPHIC; }
    C2Allocator::id_t getAllocatorId() const override {
        return C2PlatformAllocatorStore::DEFAULT_GRAPHIC;
    }

    c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                  C2MemoryUsage usage,
                                  std::shared_ptr<C2GraphicBlock>* block) override {
        std::shared_ptr<C2GraphicAllocation> allocation;
        c2_status_t err = C2GraphicAllocation::Create(width, height, format, usage, &allocation);
        if (err != C2_OK) return err;
        *block = _C2BlockFactory::CreateGraphicBlock(std::move(allocation));
        return C2_OK;
    }

    c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                  C2MemoryUsage usage, std::shared_ptr<C2GraphicBlock>* block,
                                  C2Fence* fence) override {
        c2_status_t err = fetchGraphicBlock(width, height, format, usage, block);
        if (err == C2_OK && fence) *fence = C2Fence();
        return err;
    }
};

// The lock guards the other four members. GetCodec2BlockPool consults them in a fixed order:
// statuses, then pools, then the two basic pools.
struct Registry {
    std::mutex lock;
    std::map<uint64_t, std::shared_ptr<C2BlockPool>> pools;
    // Never holds C2_OK, because the setter erases the entry for that value. A hit is therefore a
    // failure that can be returned without touching *pool.
    std::map<uint64_t, c2_status_t> statuses;
    // Filled on the first request and then kept, so callers asking for BASIC_LINEAR share one
    // pool.
    std::shared_ptr<C2BlockPool> basicLinear;
    std::shared_ptr<C2BlockPool> basicGraphic;
};

// C++ initialises a function-local static once even when several threads arrive together, so the
// first use needs no lock.
Registry& GetRegistry() {
    static Registry* registry = new Registry;  // never destroyed: used until the process ends
    return *registry;
}

}  // namespace

// Gives a new pool per call, unlike GetCodec2BlockPool, which hands out the shared one.
std::shared_ptr<C2BlockPool> CreateBasicLinearBlockPool() {
    return std::make_shared<BasicLinearBlockPool>();
}

std::shared_ptr<C2BlockPool> CreateBasicGraphicBlockPool() {
    return std::make_shared<BasicGraphicBlockPool>();
}

// *pool is written just when C2_OK is returned. For example, if BASIC_LINEAR has both a registered
// pool and a status of C2_TIMED_OUT, the status is returned and the registered pool is ignored.
c2_status_t GetCodec2BlockPool(C2BlockPool::local_id_t id,
                               std::shared_ptr<const C2Component> component,
                               std::shared_ptr<C2BlockPool>* pool) {
    (void)component;
    if (!pool) return C2_BAD_VALUE;
    Registry& registry = GetRegistry();
    // Held over the whole lookup so that two first requests cannot both see an empty basicLinear
    // and create two pools.
    std::lock_guard<std::mutex> lock(registry.lock);
    auto status = registry.statuses.find(id);
    if (status != registry.statuses.end()) return status->second;
    auto registered = registry.pools.find(id);
    if (registered != registry.pools.end()) {
        *pool = registered->second;
        return C2_OK;
    }
    if (id == C2BlockPool::BASIC_LINEAR) {
        if (!registry.basicLinear) registry.basicLinear = CreateBasicLinearBlockPool();
        *pool = registry.basicLinear;
        return C2_OK;
    }
    if (id == C2BlockPool::BASIC_GRAPHIC) {
        if (!registry.basicGraphic) registry.basicGraphic = CreateBasicGraphicBlockPool();
        *pool = registry.basicGraphic;
        return C2_OK;
    }
    return C2_NOT_FOUND;
}

// A registered pool hides the basic pool of the same id. Passing null removes the registration,
// after which a basic id resolves to its basic pool again.
void SetCodec2BlockPoolForTesting(C2BlockPool::local_id_t id, std::shared_ptr<C2BlockPool> pool) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    if (pool) {
        registry.pools[id] = std::move(pool);
    } else {
        registry.pools.erase(id);
    }
}

// A status other than C2_OK wins over a registered pool until it is set back to C2_OK or reset.
void SetCodec2BlockPoolStatusForTesting(C2BlockPool::local_id_t id, c2_status_t status) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    if (status == C2_OK) {
        registry.statuses.erase(id);
    } else {
        registry.statuses[id] = status;
    }
}

// Leaves basicLinear and basicGraphic alone, so a basic pool obtained before the reset is the same
// object as one obtained after it.
void ResetCodec2BlockPoolsForTesting() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    registry.pools.clear();
    registry.statuses.clear();
}

}  // namespace android
