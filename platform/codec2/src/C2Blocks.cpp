// Linear and graphic blocks and their views.
#include <C2BlockInternal.h>

#include <algorithm>

// Rectangles that merely touch give r == l or b == t and count as empty, which returns a default
// rectangle. For example, columns 0 to 100 and 60 to 160 give l = 60 and r = 100, so the result is
// 40 wide at left 60.
C2Rect C2Rect::intersect(const C2Rect& other) const {
    const uint64_t l = std::max(left, other.left);
    const uint64_t t = std::max(top, other.top);
    const uint64_t r = std::min(right(), other.right());
    const uint64_t b = std::min(bottom(), other.bottom());
    if (r <= l || b <= t) return C2Rect();
    return C2Rect(uint32_t(r - l), uint32_t(b - t)).at(uint32_t(l), uint32_t(t));
}

// ---------------------------------------------------------------------------------------------

C2Block1D::C2Block1D(std::shared_ptr<C2LinearAllocation> allocation, uint32_t offset, uint32_t size)
    : mAllocation(std::move(allocation)), mOffset(0), mSize(0) {
    // A range never reaches past its allocation.
    const uint32_t capacity = mAllocation ? mAllocation->capacity() : 0;
    // The offset is clamped first so that capacity - mOffset cannot wrap below zero. With a
    // capacity of 100, offset 80 and size 50 become 80 and 20, while offset 120 becomes 100 with
    // size 0.
    mOffset = std::min(offset, capacity);
    mSize = std::min(size, capacity - mOffset);
}

const C2Handle* C2Block1D::handle() const { return mAllocation ? mAllocation->handle() : nullptr; }

// Turns a range relative to this block into one relative to the allocation. With mOffset 16 and
// mSize 64, a request for offset 48 and size 100 gives 64 and 16. Clamping happens in size_t,
// before narrowing, so a huge request is cut to the block and not truncated to a small number.
void C2Block1D::clampRange(size_t offset, size_t size, uint32_t* outOffset,
                           uint32_t* outSize) const {
    const size_t start = std::min<size_t>(offset, mSize);
    const size_t length = std::min<size_t>(size, mSize - start);
    *outOffset = mOffset + uint32_t(start);
    *outSize = uint32_t(length);
}

// Failures travel inside the returned view as its error: C2_NO_INIT without an allocation,
// otherwise the code from map().
C2ReadView C2Block1D::mapRead() const {
    if (!mAllocation) return C2ReadView(C2_NO_INIT);
    std::shared_ptr<C2MappedMemory> mapping;
    c2_status_t err = mAllocation->map(false, &mapping);
    if (err != C2_OK) return C2ReadView(err);
    // Must be computed before the next line moves mapping away, since the moved-from pointer is
    // null. mOffset makes the view start at the block's first byte.
    const uint8_t* data = mapping->base() + mOffset;
    return C2ReadView(std::move(mapping), data, mSize);
}

C2WriteView C2Block1D::mapWrite() const {
    if (!mAllocation) return C2WriteView(C2_NO_INIT);
    std::shared_ptr<C2MappedMemory> mapping;
    c2_status_t err = mAllocation->map(true, &mapping);
    if (err != C2_OK) return C2WriteView(err);
    uint8_t* data = mapping->base() + mOffset;
    return C2WriteView(std::move(mapping), data, mSize);
}

C2Acquirable<C2WriteView> C2LinearBlock::map() {
    C2WriteView view = mapWrite();
    // Read ahead of the return because the order in which arguments are evaluated is unspecified,
    // and view is moved in the same call.
    const c2_status_t err = view.error();
    return C2Acquirable<C2WriteView>(err, C2Fence(), std::move(view));
}

// The result refers to the same allocation, so no bytes are copied. An out-of-range request yields
// a shorter or empty block, not an error.
C2ConstLinearBlock C2LinearBlock::share(size_t offset, size_t size, C2Fence fence) {
    uint32_t start, length;
    clampRange(offset, size, &start, &length);
    return C2ConstLinearBlock(mAllocation, start, length, std::move(fence));
}

// Passes the block's fence along with the view without waiting on it here.
C2Acquirable<C2ReadView> C2ConstLinearBlock::map() const {
    C2ReadView view = mapRead();
    const c2_status_t err = view.error();
    return C2Acquirable<C2ReadView>(err, mFence, std::move(view));
}

// The offset counts from this block's start, not the allocation's, so nested sub-blocks can narrow
// the range but not widen it. The fence carries over.
C2ConstLinearBlock C2ConstLinearBlock::subBlock(size_t offset, size_t size) const {
    uint32_t start, length;
    clampRange(offset, size, &start, &length);
    return C2ConstLinearBlock(mAllocation, start, length, mFence);
}

// ---------------------------------------------------------------------------------------------

C2GraphicView::C2GraphicView(c2_status_t error) : mLayout{}, mCrop(), mError(error) {
    for (uint32_t i = 0; i < C2PlanarLayout::MAX_NUM_PLANES; ++i) {
        mPlanes[i] = nullptr;
        mConstPlanes[i] = nullptr;
    }
    mLayout.type = C2PlanarLayout::TYPE_UNKNOWN;
}

C2GraphicView::C2GraphicView(std::shared_ptr<C2MappedMemory> mapping, const C2PlanarLayout& layout,
                             uint8_t* const planes[C2PlanarLayout::MAX_NUM_PLANES],
                             const C2Rect& crop)
    : mMapping(std::move(mapping)), mLayout(layout), mCrop(crop), mError(C2_OK) {
    for (uint32_t i = 0; i < C2PlanarLayout::MAX_NUM_PLANES; ++i) {
        mPlanes[i] = planes[i];
        mConstPlanes[i] = planes[i];
    }
}

// The crop is cut to the image. A missing allocation counts as an empty image, so mCrop ends up
// empty too.
C2Block2D::C2Block2D(std::shared_ptr<C2GraphicAllocation> allocation, const C2Rect& crop)
    : mAllocation(std::move(allocation)) {
    const C2Rect whole =
            mAllocation ? C2Rect(mAllocation->info().width, mAllocation->info().height) : C2Rect();
    mCrop = whole.intersect(crop);
}

const C2Handle* C2Block2D::handle() const { return mAllocation ? mAllocation->handle() : nullptr; }

C2GraphicView C2Block2D::mapView(bool writable) const {
    if (!mAllocation) return C2GraphicView(C2_NO_INIT);
    std::shared_ptr<C2MappedMemory> mapping;
    c2_status_t err = mAllocation->map(writable, &mapping);
    if (err != C2_OK) return C2GraphicView(err);
    const C2GraphicAllocationInfo& info = mAllocation->info();
    uint8_t* planes[C2PlanarLayout::MAX_NUM_PLANES] = {};
    if (info.layout.numPlanes == 0) {
        // A layout the CPU cannot address sample by sample: the start of the memory.
        planes[0] = mapping->base();
    }
    for (uint32_t i = 0; i < info.layout.numPlanes; ++i) {
        const C2PlaneInfo& plane = info.layout.planes[i];
        // Points each plane at the sample covering the crop's top left corner. For crop left 10
        // and top 4, with sampling 2, colInc 2 and rowInc 64, the step is (4 / 2) * 64 + (10 / 2)
        // * 2 = 138 bytes past planeStart. The division rounds down, so left 11 lands on the same
        // chroma sample as left 10.
        const uint64_t offset = info.planeStart[i] +
                                uint64_t(mCrop.top / plane.rowSampling) * plane.rowInc +
                                uint64_t(mCrop.left / plane.colSampling) * plane.colInc;
        planes[i] = mapping->base() + offset;
    }
    return C2GraphicView(std::move(mapping), info.layout, planes, mCrop);
}

C2Acquirable<C2GraphicView> C2GraphicBlock::map() {
    C2GraphicView view = mapView(true);
    const c2_status_t err = view.error();
    return C2Acquirable<C2GraphicView>(err, C2Fence(), std::move(view));
}

// Here crop is in the image's coordinates, not relative to this block as in C2LinearBlock::share.
// If mCrop covers columns 100 to 300, asking for columns 0 to 150 gives columns 100 to 150.
C2ConstGraphicBlock C2GraphicBlock::share(const C2Rect& crop, C2Fence fence) {
    return C2ConstGraphicBlock(mAllocation, mCrop.intersect(crop), std::move(fence));
}

C2Acquirable<const C2GraphicView> C2ConstGraphicBlock::map() const {
    C2GraphicView view = mapView(false);
    const c2_status_t err = view.error();
    return C2Acquirable<const C2GraphicView>(err, mFence, std::move(view));
}

C2ConstGraphicBlock C2ConstGraphicBlock::subBlock(const C2Rect& crop) const {
    return C2ConstGraphicBlock(mAllocation, mCrop.intersect(crop), mFence);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<C2LinearBlock> _C2BlockFactory::CreateLinearBlock(
        std::shared_ptr<C2LinearAllocation> allocation) {
    if (!allocation) return nullptr;
    // Saved first because allocation is moved in the next statement; whole in CreateGraphicBlock
    // is built early for the same reason.
    const uint32_t capacity = allocation->capacity();
    return std::make_shared<C2LinearBlock>(std::move(allocation), 0, capacity);
}

std::shared_ptr<C2GraphicBlock> _C2BlockFactory::CreateGraphicBlock(
        std::shared_ptr<C2GraphicAllocation> allocation) {
    if (!allocation) return nullptr;
    const C2Rect whole(allocation->info().width, allocation->info().height);
    return std::make_shared<C2GraphicBlock>(std::move(allocation), whole);
}
