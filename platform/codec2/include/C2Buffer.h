// Buffers, blocks, views and block pools. Every block lives in a memfd-backed allocation whose
// native handle carries the real descriptor, so a block can be handed to another component or a
// driver and mapped there.
#pragma once

#include <C2.h>
#include <C2BufferBase.h>
#include <C2Fence.h>
#include <C2Param.h>

#include <cutils/native_handle.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

typedef native_handle_t C2Handle;

class C2LinearAllocation;
class C2GraphicAllocation;
class C2MappedMemory;

// The outcome of a map(): the view (which may carry an error) and the fence after which it may be
// used. Mappings of this platform are usable at once; the fence is that of the block.
template <typename T>
class C2Acquirable {
public:
    C2Acquirable(c2_status_t error, C2Fence fence, T t)
        : mError(error), mFence(std::move(fence)), mT(std::move(t)) {}

    c2_status_t error() const { return mError; }
    c2_status_t wait(c2_nsecs_t timeoutNs) const { return mFence.wait(timeoutNs); }
    const C2Fence& fence() const { return mFence; }
    T get() const { return mT; }

private:
    c2_status_t mError;
    C2Fence mFence;
    T mT;
};

// A rectangle of pixels: size first, then position (C2Rect(w, h).at(left, top)).
struct C2Rect {
    uint32_t width;
    uint32_t height;
    uint32_t left;
    uint32_t top;

    constexpr C2Rect() : C2Rect(0, 0, 0, 0) {}
    constexpr C2Rect(uint32_t width_, uint32_t height_) : C2Rect(width_, height_, 0, 0) {}

    constexpr C2Rect at(uint32_t left_, uint32_t top_) const {
        return C2Rect(width, height, left_, top_);
    }
    constexpr bool isEmpty() const { return width == 0 || height == 0; }
    constexpr uint64_t right() const { return uint64_t(left) + width; }
    constexpr uint64_t bottom() const { return uint64_t(top) + height; }
    // True when |other| lies wholly inside this rectangle (an empty one lies anywhere).
    constexpr bool contains(const C2Rect& other) const {
        return other.isEmpty() || (other.left >= left && other.top >= top &&
                                   other.right() <= right() && other.bottom() <= bottom());
    }
    // The part of |other| that lies inside this rectangle (empty when they do not meet).
    C2Rect intersect(const C2Rect& other) const;

    constexpr bool operator==(const C2Rect& o) const {
        return width == o.width && height == o.height && left == o.left && top == o.top;
    }
    constexpr bool operator!=(const C2Rect& o) const { return !(*this == o); }

private:
    constexpr C2Rect(uint32_t width_, uint32_t height_, uint32_t left_, uint32_t top_)
        : width(width_), height(height_), left(left_), top(top_) {}
};

// ---------------------------------------------------------------------------------------------
// Linear memory

// A CPU view of a linear range for reading. A view that failed carries its error, no data and a
// capacity of 0. The mapping lives as long as any copy of the view.
class C2ReadView {
public:
    explicit C2ReadView(c2_status_t error) : mError(error) {}
    C2ReadView(std::shared_ptr<C2MappedMemory> mapping, const uint8_t* data, uint32_t capacity)
        : mMapping(std::move(mapping)), mData(data), mCapacity(capacity), mError(C2_OK) {}

    const uint8_t* data() const { return mData; }
    uint32_t capacity() const { return mCapacity; }
    c2_status_t error() const { return mError; }

private:
    std::shared_ptr<C2MappedMemory> mMapping;
    const uint8_t* mData = nullptr;
    uint32_t mCapacity = 0;
    c2_status_t mError;
};

// A CPU view of a linear range for writing; as C2ReadView otherwise.
class C2WriteView {
public:
    explicit C2WriteView(c2_status_t error) : mError(error) {}
    C2WriteView(std::shared_ptr<C2MappedMemory> mapping, uint8_t* data, uint32_t capacity)
        : mMapping(std::move(mapping)), mData(data), mCapacity(capacity), mError(C2_OK) {}

    uint8_t* data() { return mData; }
    const uint8_t* data() const { return mData; }
    uint32_t capacity() const { return mCapacity; }
    uint32_t size() const { return mCapacity; }
    uint32_t offset() const { return 0; }
    c2_status_t error() const { return mError; }

private:
    std::shared_ptr<C2MappedMemory> mMapping;
    uint8_t* mData = nullptr;
    uint32_t mCapacity = 0;
    c2_status_t mError;
};

// A range [offset, offset + size) of a linear allocation.
class C2Block1D {
public:
    virtual ~C2Block1D() = default;

    // The allocation's native handle: data[0] is the descriptor, the two ints after it the low
    // and high halves of the allocation's length.
    const C2Handle* handle() const;
    uint32_t offset() const { return mOffset; }
    uint32_t size() const { return mSize; }

protected:
    C2Block1D(std::shared_ptr<C2LinearAllocation> allocation, uint32_t offset, uint32_t size);

    // A view of the range; protected memory and failed mappings give an error view.
    C2ReadView mapRead() const;
    C2WriteView mapWrite() const;
    // The range [offset, offset + size) of this range, clamped to it.
    void clampRange(size_t offset, size_t size, uint32_t* outOffset, uint32_t* outSize) const;

    std::shared_ptr<C2LinearAllocation> mAllocation;
    uint32_t mOffset;
    uint32_t mSize;
};

class C2ConstLinearBlock;

// A linear block the holder may write.
class C2LinearBlock : public C2Block1D {
public:
    C2LinearBlock(std::shared_ptr<C2LinearAllocation> allocation, uint32_t offset, uint32_t size)
        : C2Block1D(std::move(allocation), offset, size) {}

    C2Acquirable<C2WriteView> map();
    // A read-only block over [offset, offset + size) of this block (clamped to it) that becomes
    // usable when |fence| signals.
    C2ConstLinearBlock share(size_t offset, size_t size, C2Fence fence);
};

// A read-only linear block, guarded by a fence.
class C2ConstLinearBlock : public C2Block1D {
public:
    C2ConstLinearBlock(std::shared_ptr<C2LinearAllocation> allocation, uint32_t offset,
                       uint32_t size, C2Fence fence)
        : C2Block1D(std::move(allocation), offset, size), mFence(std::move(fence)) {}

    C2Acquirable<C2ReadView> map() const;
    // [offset, offset + size) of this block, clamped to it, with the same fence.
    C2ConstLinearBlock subBlock(size_t offset, size_t size) const;
    C2Fence fence() const { return mFence; }

private:
    C2Fence mFence;
};

// A linear block used as a ring; handed out by pools that support circular fetches.
class C2CircularBlock : public C2Block1D {
public:
    C2CircularBlock(std::shared_ptr<C2LinearAllocation> allocation, uint32_t offset, uint32_t size)
        : C2Block1D(std::move(allocation), offset, size) {}
};

// ---------------------------------------------------------------------------------------------
// Graphic memory

// Where one component of a picture lies in memory.
struct C2PlaneInfo {
    enum channel_t : uint32_t {
        CHANNEL_Y,
        CHANNEL_R,
        CHANNEL_G,
        CHANNEL_B,
        CHANNEL_A,
        CHANNEL_CR,
        CHANNEL_CB,
    };
    enum endianness_t : uint32_t {
        NATIVE,
        LITTLE_END,
        BIG_END,
    };

    channel_t channel;
    int32_t colInc;           // bytes from one sample to the next in a row
    int32_t rowInc;           // bytes from one row to the next
    uint32_t colSampling;     // horizontal subsampling
    uint32_t rowSampling;     // vertical subsampling
    uint32_t allocatedDepth;  // bits per sample in memory
    uint32_t bitDepth;        // significant bits
    uint32_t rightShift;
    endianness_t endianness;
    uint32_t rootIx;  // the plane whose memory holds this one
    uint32_t offset;  // bytes from the root plane's start to the first sample
};

// The planes of a picture.
struct C2PlanarLayout {
    enum type_t : uint32_t {
        TYPE_UNKNOWN = 0,
        TYPE_YUV = 0x100,
        TYPE_YUVA,
        TYPE_RGB,
        TYPE_RGBA,
    };
    enum plane_index_t : uint32_t {
        PLANE_Y = 0,
        PLANE_U = 1,
        PLANE_V = 2,
        PLANE_R = 0,
        PLANE_G = 1,
        PLANE_B = 2,
        PLANE_A = 3,
        MAX_NUM_PLANES = 4,
    };

    type_t type;
    uint32_t numPlanes;
    uint32_t rootPlanes;
    C2PlaneInfo planes[MAX_NUM_PLANES];
};

// A CPU view of a picture: one pointer per plane, at the crop's top-left sample.
class C2GraphicView {
public:
    explicit C2GraphicView(c2_status_t error);
    C2GraphicView(std::shared_ptr<C2MappedMemory> mapping, const C2PlanarLayout& layout,
                  uint8_t* const planes[C2PlanarLayout::MAX_NUM_PLANES], const C2Rect& crop);

    const uint8_t* const* data() const { return mConstPlanes; }
    uint8_t* const* data() { return mPlanes; }
    const C2PlanarLayout layout() const { return mLayout; }
    uint32_t width() const { return mCrop.width; }
    uint32_t height() const { return mCrop.height; }
    const C2Rect crop() const { return mCrop; }
    c2_status_t error() const { return mError; }

private:
    std::shared_ptr<C2MappedMemory> mMapping;
    C2PlanarLayout mLayout;
    uint8_t* mPlanes[C2PlanarLayout::MAX_NUM_PLANES];
    const uint8_t* mConstPlanes[C2PlanarLayout::MAX_NUM_PLANES];
    C2Rect mCrop;
    c2_status_t mError;
};

// A crop of a graphic allocation.
class C2Block2D {
public:
    virtual ~C2Block2D() = default;

    // The allocation's native handle (one descriptor and the picture's description).
    const C2Handle* handle() const;
    uint32_t width() const { return mCrop.width; }
    uint32_t height() const { return mCrop.height; }
    const C2Rect crop() const { return mCrop; }

protected:
    C2Block2D(std::shared_ptr<C2GraphicAllocation> allocation, const C2Rect& crop);

    C2GraphicView mapView(bool writable) const;

    std::shared_ptr<C2GraphicAllocation> mAllocation;
    C2Rect mCrop;
};

class C2ConstGraphicBlock;

// A picture block the holder may write.
class C2GraphicBlock : public C2Block2D {
public:
    C2GraphicBlock(std::shared_ptr<C2GraphicAllocation> allocation, const C2Rect& crop)
        : C2Block2D(std::move(allocation), crop) {}

    C2Acquirable<C2GraphicView> map();
    // A read-only block over |crop| (clamped to the picture) usable when |fence| signals.
    C2ConstGraphicBlock share(const C2Rect& crop, C2Fence fence);
};

// A read-only picture block, guarded by a fence.
class C2ConstGraphicBlock : public C2Block2D {
public:
    C2ConstGraphicBlock(std::shared_ptr<C2GraphicAllocation> allocation, const C2Rect& crop,
                        C2Fence fence)
        : C2Block2D(std::move(allocation), crop), mFence(std::move(fence)) {}

    C2Acquirable<const C2GraphicView> map() const;
    // The part of |crop| that lies inside this block's crop, with the same fence.
    C2ConstGraphicBlock subBlock(const C2Rect& crop) const;
    C2Fence fence() const { return mFence; }

private:
    C2Fence mFence;
};

// ---------------------------------------------------------------------------------------------
// Buffers

// The blocks a buffer carries.
class C2BufferData {
public:
    enum type_t : uint32_t {
        INVALID = 0,
        LINEAR = 1,
        LINEAR_CHUNKS = 2,
        GRAPHIC = 3,
        GRAPHIC_CHUNKS = 4,
    };

    explicit C2BufferData(const std::vector<C2ConstLinearBlock>& blocks);
    explicit C2BufferData(const std::vector<C2ConstGraphicBlock>& blocks);

    type_t type() const { return mType; }
    const std::vector<C2ConstLinearBlock> linearBlocks() const { return mLinearBlocks; }
    const std::vector<C2ConstGraphicBlock> graphicBlocks() const { return mGraphicBlocks; }

private:
    type_t mType;
    std::vector<C2ConstLinearBlock> mLinearBlocks;
    std::vector<C2ConstGraphicBlock> mGraphicBlocks;
};

// Data handed between components, with infos attached to it (at most one per index).
class C2Buffer {
public:
    virtual ~C2Buffer() = default;
    C2Buffer(const C2Buffer&) = delete;
    C2Buffer& operator=(const C2Buffer&) = delete;

    const C2BufferData data() const { return mData; }

    // Attaches |info|, replacing an info of the same index. C2_BAD_VALUE for an empty pointer.
    c2_status_t setInfo(const std::shared_ptr<C2Info>& info);
    bool hasInfo(C2Param::Type index) const;
    // The info of |index|, or empty.
    std::shared_ptr<const C2Info> getInfo(C2Param::Type index) const;
    // Detaches and returns the info of |index|, or empty.
    std::shared_ptr<C2Info> removeInfo(C2Param::Type index);
    // Every attached info, in the order attached.
    const std::vector<std::shared_ptr<const C2Info>> info() const;

    static std::shared_ptr<C2Buffer> CreateLinearBuffer(const C2ConstLinearBlock& block);
    static std::shared_ptr<C2Buffer> CreateGraphicBuffer(const C2ConstGraphicBlock& block);

protected:
    explicit C2Buffer(const std::vector<C2ConstLinearBlock>& blocks);
    explicit C2Buffer(const std::vector<C2ConstGraphicBlock>& blocks);

private:
    C2BufferData mData;
    mutable std::mutex mInfoLock;
    std::vector<std::shared_ptr<C2Info>> mInfos;
};

// ---------------------------------------------------------------------------------------------
// Pools

// Hands out blocks. Fetches a pool does not support answer C2_OMITTED.
class C2BlockPool {
public:
    enum local_id_t : uint64_t {
        BASIC_LINEAR = 0,
        BASIC_GRAPHIC = 1,
        PLATFORM_START = 0x10,
    };

    virtual ~C2BlockPool() = default;

    virtual local_id_t getLocalId() const = 0;
    virtual C2Allocator::id_t getAllocatorId() const = 0;

    virtual c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                         std::shared_ptr<C2LinearBlock>* block) {
        (void)capacity, (void)usage, (void)block;
        return C2_OMITTED;
    }
    virtual c2_status_t fetchCircularBlock(uint32_t capacity, C2MemoryUsage usage,
                                           std::shared_ptr<C2CircularBlock>* block) {
        (void)capacity, (void)usage, (void)block;
        return C2_OMITTED;
    }
    virtual c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                          C2MemoryUsage usage,
                                          std::shared_ptr<C2GraphicBlock>* block) {
        (void)width, (void)height, (void)format, (void)usage, (void)block;
        return C2_OMITTED;
    }
    // Fenced fetches: the block may be used once |fence| signals.
    virtual c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                         std::shared_ptr<C2LinearBlock>* block, C2Fence* fence) {
        (void)capacity, (void)usage, (void)block, (void)fence;
        return C2_OMITTED;
    }
    virtual c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                          C2MemoryUsage usage,
                                          std::shared_ptr<C2GraphicBlock>* block, C2Fence* fence) {
        (void)width, (void)height, (void)format, (void)usage, (void)block, (void)fence;
        return C2_OMITTED;
    }

protected:
    C2BlockPool() = default;
};
