// One picture or bitstream buffer crossing the codec interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class C2Buffer;
class C2LinearBlock;
class C2GraphicBlock;

namespace vcodec {

class Config;
namespace util {
class Memory;
}

enum MemoryKind : uint32_t {
    MEMORY_KIND_DMA = 0,
};

// Plane memory descriptor.
class MemoryInfo {
public:
    explicit MemoryInfo(uint32_t type = MEMORY_KIND_DMA, int64_t length = 0)
        : mType(type), mLength(length) {}
    virtual ~MemoryInfo() = default;
    virtual int mtype() { return static_cast<int>(mType); }
    // -1 reads the length; any other value sets and returns it.
    virtual int64_t length(int len) {
        if (len != -1) mLength = len;
        return mLength;
    }

protected:
    uint32_t mType;
    int64_t mLength;
};

// A dma-buf plane memory; |fd| belongs to the Codec2 block, not to this object.
class Dma : public MemoryInfo {
public:
    explicit Dma(int dmaFd = -1, int64_t length = 0)
        : MemoryInfo(MEMORY_KIND_DMA, length), fd(dmaFd) {}
    int32_t fd;
};

struct Plane {
    std::shared_ptr<MemoryInfo> memory;
    uint32_t offset = 0;  // start of the data within the memory
    uint32_t length = 0;  // bytes used
};

class Buffer;

// Conversion and release functions bound to the component's converter object.
class BufferImpl {
public:
    std::function<void(std::shared_ptr<C2Buffer>, Buffer&)> convertBuffer;
    std::function<void(std::shared_ptr<C2LinearBlock>, Buffer&)> convertLinearBlock;
    std::function<void(std::shared_ptr<C2GraphicBlock>, Buffer&)> convertGraphicBlock;
    std::function<void(Buffer&)> freeBuffer;
    std::mutex lock;
    // Once set, dying Buffers no longer call freeBuffer (set before the owner goes away).
    bool released = false;
};

// State bits of Buffer::state.
enum BufferState : uint32_t {
    BUFFER_STATE_FILLED = 0x1,
    BUFFER_STATE_EOS = 0x2,
    BUFFER_STATE_CODEC_CONFIG = 0x4,
    BUFFER_STATE_KEY_FRAME = 0x8,
    BUFFER_STATE_NO_OUTPUT = 0x10,  // the driver's "no output" flag, carried through
};

class Buffer {
public:
    Buffer();
    Buffer(std::shared_ptr<C2Buffer> buffer, std::shared_ptr<BufferImpl> impl);
    Buffer(std::shared_ptr<C2LinearBlock> block, std::shared_ptr<BufferImpl> impl);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint64_t timestamp = 0;  // microseconds
    uint64_t sequence = 0;
    uint64_t capacity = 0;  // usable bytes of the block (the bytes of an input bitstream)
    uint64_t& size = capacity;
    uint32_t state = 0;  // BufferState bits
    uint32_t& flags = state;
    uint64_t drainGeneration = 0;
    uint32_t index = 0;  // the component's block id; engines keep their own slot numbers
    bool cacheSync = true;
    uint64_t clientId = 0;  // a decoder client's identifier, kept across lendings
    bool skipInvalidate = false;
    bool registered = false;
    std::vector<Plane> planes;
    std::shared_ptr<BufferImpl> impl;
    std::shared_ptr<Config> config;      // input: settings to push; output: a snapshot
    std::shared_ptr<Config> metaConfig;  // a store a decoder's client hands in to be filled
    std::shared_ptr<util::Memory> metadata;
    std::shared_ptr<C2Buffer> c2Buffer;
    std::shared_ptr<C2LinearBlock> c2LinearBlock;
    std::vector<std::shared_ptr<util::Memory>> heldMemories;
    uint32_t metadataSize = 0;
    std::shared_ptr<void> engineData;  // engine bookkeeping
};

class BufferFactory {
public:
    // An impl whose functions call the owner's converter members. The owner must set |released|
    // before it goes away.
    template <typename Owner>
    static std::shared_ptr<BufferImpl> createBufferImpl(Owner* owner) {
        auto impl = std::make_shared<BufferImpl>();
        impl->convertBuffer = [owner](std::shared_ptr<C2Buffer> buffer, Buffer& out) {
            owner->convertC2Buffer2Buffer(buffer, out);
        };
        impl->convertLinearBlock = [owner](std::shared_ptr<C2LinearBlock> block, Buffer& out) {
            owner->convertC2LinearBlock2Buffer(block, out);
        };
        impl->convertGraphicBlock = [owner](std::shared_ptr<C2GraphicBlock> block, Buffer& out) {
            owner->convertC2GraphicBlock2Buffer(block, out);
        };
        impl->freeBuffer = [owner](Buffer& buffer) { owner->freeBuffer(buffer); };
        return impl;
    }
};

}  // namespace vcodec
