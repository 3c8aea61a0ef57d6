/*
 * Copies configuration values between ConfigValue objects and a flat byte record, using a byte
 * offset registered for each value name. init() has to supply the record first; bindOffset() then
 * fills the name-to-offset map. setter() writes a value into the record and getter() refreshes a
 * value from it, both under the same recursive lock and after a range check. A value whose name
 * was not bound is skipped without an error.
 */
#include <vcodec/ConfigValueHelper.h>

#include <cstring>

#include <log/log.h>

namespace vcodec {

void ConfigValueHelper::init(void* record, size_t size) {
    // A size of zero becomes 4, so a record passed in with size zero must still hold 4 bytes,
    // because the memset below clears mSize bytes.
    mSize = size ? size : 4;
    if (record) {
        // The empty deleter leaves ownership with the caller, whose record must outlive every copy
        // made through this helper.
        mStorage = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(record), [](uint8_t*) {});
    } else {
        mStorage = std::shared_ptr<uint8_t>(new uint8_t[mSize], std::default_delete<uint8_t[]>());
    }
    // This also wipes a record passed in by the caller, so contents meant to survive must be
    // written after init().
    std::memset(mStorage.get(), 0, mSize);
    mLink = std::make_shared<ConfigListenerLink>(this);
}

ConfigValueHelper::~ConfigValueHelper() {
    // The link was built with a pointer to this helper, so it is detached before the members go
    // away.
    stopListening();
    mOffsets.clear();
}

void ConfigValueHelper::stopListening() {
    if (mLink) mLink->detach();
}

void ConfigValueHelper::bindOffset(ConfigValue* value, uint64_t offset) {
    if (!value) return;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Binding the same name again replaces its offset. The range is not checked here but on each
    // copy, when the value's size is used.
    mOffsets[value->name()] = offset;
    mLogger.at(DEBUG_LEVEL_DEBUG) << "Tag Value "
                                  << " offset: " << offset << " name: " << value->name()
                                  << std::endl;
    // The lock is still held during this call; because it is recursive, a call back into setter()
    // or getter() on the same thread does not deadlock.
    value->pushInfo(this);
}

bool ConfigValueHelper::isBound(const std::string& key) const { return mOffsets.count(key) != 0; }

// Returns -1 for an unbound name, since 0 is a valid offset.
int64_t ConfigValueHelper::offsetOf(const std::string& key) const {
    auto it = mOffsets.find(key);
    return it == mOffsets.end() ? -1 : static_cast<int64_t>(it->second);
}

void ConfigValueHelper::logCopy(const char* what, ConfigValue& value, const void* dst,
                                const void* src) {
    if (!mLogger.enabled(DEBUG_LEVEL_DEBUG)) return;
    mLogger.at(DEBUG_LEVEL_DEBUG) << "cv.name(): " << value.name() << ", " << what
                                  << "(void *)dst: " << std::hex << dst << ", "
                                  << "(void *)src: " << src << ", " << std::dec
                                  << "cv_size: " << value.size() << ", ";
    // Only four-byte values have their contents printed, as one unsigned word; other sizes show
    // just their length.
    if (value.size() == 4) {
        uint32_t word = 0;
        value.read(&word, sizeof(word));
        mLogger << word;
    }
    mLogger << std::endl;
}

void ConfigValueHelper::setter(ConfigValue& value) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    auto it = mOffsets.find(value.name());
    if (it == mOffsets.end()) return;
    valueOverflowCheck(it->second, value.size());
    uint8_t* dst = mStorage.get() + it->second;
    value.read(dst, value.size());
    logCopy("setter memcpy: ", value, dst, &value);
}

void ConfigValueHelper::getter(ConfigValue& value) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    auto it = mOffsets.find(value.name());
    if (it == mOffsets.end()) return;
    valueOverflowCheck(it->second, value.size());
    const uint8_t* src = mStorage.get() + it->second;
    value.refreshFrom(src, value.size());
    logCopy("getter memcpy: ", value, &value, src);
}

void ConfigValueHelper::valueOverflowCheck(size_t offset, size_t length) {
    // Testing the offset first keeps mSize - offset below from wrapping around. With mSize 16,
    // offset 16 is fatal even for a length of 0.
    if (offset >= mSize) {
        mLogger.at(DEBUG_LEVEL_ERROR)
                << "Offset defined is out of range. Please check ConfigValueHelper setting."
                << "offset: " << offset << ", "
                << "memory_size: " << mSize << ", " << std::endl;
        LOG_ALWAYS_FATAL(
                "Offset defined is out of range. Please check ConfigValueHelper setting. "
                "offset: %zu, memory_size: %zu",
                offset, mSize);
    }
    // Written as a subtraction because offset + length could overflow. With mSize 16 and offset
    // 12, a length of 4 passes and 5 is fatal.
    if (length > mSize - offset) {
        mLogger.at(DEBUG_LEVEL_ERROR)
                << "Config value length is overflowed. Please check ConfigValue data size."
                << "offset: " << offset << ", "
                << "memory_size: " << mSize << ", "
                << "length: " << length << std::endl;
        LOG_ALWAYS_FATAL(
                "Config value length is overflowed. Please check ConfigValue data size. "
                "offset: %zu, memory_size: %zu, length: %zu",
                offset, mSize, length);
    }
}

}  // namespace vcodec
