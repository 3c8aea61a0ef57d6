// Buffers and their infos.
#include <C2Buffer.h>

#include <algorithm>

// The type follows from the block count alone: none gives INVALID, one gives LINEAR, two or more
// give LINEAR_CHUNKS. The graphic list stays empty.
C2BufferData::C2BufferData(const std::vector<C2ConstLinearBlock>& blocks)
    : mType(blocks.empty()       ? INVALID
            : blocks.size() == 1 ? LINEAR
                                 : LINEAR_CHUNKS),
      mLinearBlocks(blocks) {}

C2BufferData::C2BufferData(const std::vector<C2ConstGraphicBlock>& blocks)
    : mType(blocks.empty()       ? INVALID
            : blocks.size() == 1 ? GRAPHIC
                                 : GRAPHIC_CHUNKS),
      mGraphicBlocks(blocks) {}

C2Buffer::C2Buffer(const std::vector<C2ConstLinearBlock>& blocks) : mData(blocks) {}

C2Buffer::C2Buffer(const std::vector<C2ConstGraphicBlock>& blocks) : mData(blocks) {}

namespace {

// Infos are looked up by type: the index without its stream id.
bool IsOfType(const std::shared_ptr<C2Info>& info, C2Param::Type type) {
    return uint32_t(info->type()) == type.type();
}

// The make_shared route to the protected constructors.
class BlockBuffer : public C2Buffer {
public:
    explicit BlockBuffer(const std::vector<C2ConstLinearBlock>& blocks) : C2Buffer(blocks) {}
    explicit BlockBuffer(const std::vector<C2ConstGraphicBlock>& blocks) : C2Buffer(blocks) {}
};

}  // namespace

// Wraps the block in a one-element vector, so the data type comes out as LINEAR.
std::shared_ptr<C2Buffer> C2Buffer::CreateLinearBuffer(const C2ConstLinearBlock& block) {
    return std::make_shared<BlockBuffer>(std::vector<C2ConstLinearBlock>{block});
}

std::shared_ptr<C2Buffer> C2Buffer::CreateGraphicBuffer(const C2ConstGraphicBlock& block) {
    return std::make_shared<BlockBuffer>(std::vector<C2ConstGraphicBlock>{block});
}

// Replacement compares the full index, stream id included, while the lookups below ignore the
// stream. Infos of one type for streams 0 and 1 are therefore kept side by side. A null info is
// refused, which lets the other methods dereference entries unchecked.
c2_status_t C2Buffer::setInfo(const std::shared_ptr<C2Info>& info) {
    if (!info) return C2_BAD_VALUE;
    std::lock_guard<std::mutex> lock(mInfoLock);
    for (std::shared_ptr<C2Info>& existing : mInfos) {
        if (uint32_t(existing->index()) == uint32_t(info->index())) {
            // Overwriting in place keeps the entry's position, and position decides which info
            // getInfo finds first.
            existing = info;
            return C2_OK;
        }
    }
    mInfos.push_back(info);
    return C2_OK;
}

bool C2Buffer::hasInfo(C2Param::Type index) const { return getInfo(index) != nullptr; }

// Returns the earliest stored info of the type, whatever its stream, or null if there is none.
std::shared_ptr<const C2Info> C2Buffer::getInfo(C2Param::Type index) const {
    std::lock_guard<std::mutex> lock(mInfoLock);
    for (const std::shared_ptr<C2Info>& info : mInfos) {
        if (IsOfType(info, index)) return info;
    }
    return nullptr;
}

// Takes out one match per call. If a type is stored for two streams, a second call is needed to
// remove the other.
std::shared_ptr<C2Info> C2Buffer::removeInfo(C2Param::Type index) {
    std::lock_guard<std::mutex> lock(mInfoLock);
    auto it = std::find_if(
            mInfos.begin(), mInfos.end(),
            [index](const std::shared_ptr<C2Info>& info) { return IsOfType(info, index); });
    if (it == mInfos.end()) return nullptr;
    // Copied before the erase, which invalidates the iterator.
    std::shared_ptr<C2Info> removed = *it;
    mInfos.erase(it);
    return removed;
}

// The list is a snapshot taken under the lock, but its entries point to the same info objects the
// buffer holds.
const std::vector<std::shared_ptr<const C2Info>> C2Buffer::info() const {
    std::lock_guard<std::mutex> lock(mInfoLock);
    return std::vector<std::shared_ptr<const C2Info>>(mInfos.begin(), mInfos.end());
}
