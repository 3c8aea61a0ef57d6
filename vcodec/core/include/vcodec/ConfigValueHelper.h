// A driver parameter record bound to configuration values by byte offset; the base of the engines'
// configuration items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <vcodec/ConfigValue.h>
#include <vcodec/Logger.h>

namespace vcodec {

class ConfigValueHelper : public LoggerInstance {
public:
    // Binds |record| (not owned) or, when null, a record of |size| bytes owned by the binding; a
    // size of 0 means 4. The record is zero-filled either way.
    template <typename T>
    ConfigValueHelper(T* record, size_t size) {
        init(static_cast<void*>(record), size);
    }
    ~ConfigValueHelper() override;
    ConfigValueHelper(const ConfigValueHelper&) = delete;
    ConfigValueHelper& operator=(const ConfigValueHelper&) = delete;

    // Binds |value|'s key to |offset| in the record (a second binding replaces the offset) and
    // becomes one of the value's listeners.
    template <typename T>
    void tagValues(ConfigValue* value, T offset) {
        static_assert(std::is_integral<T>::value, "offsets are integers");
        bindOffset(value, static_cast<uint64_t>(offset));
    }

    // Copies the value's bytes into the record at its offset (bound keys only).
    virtual void setter(ConfigValue& value);
    // Copies the record's bytes at the offset back into the value (bound keys only).
    virtual void getter(ConfigValue& value);
    // Ends the process when [offset, offset + length) does not lie inside the record.
    virtual void valueOverflowCheck(size_t offset, size_t length);

    uint8_t* data() const { return mStorage.get(); }
    size_t size() const { return mSize; }
    std::recursive_mutex& lock() { return mLock; }
    bool isBound(const std::string& key) const;
    // The offset of |key|, or -1 when it is not bound.
    int64_t offsetOf(const std::string& key) const;
    // The entry by which values list this binding; cleared when the binding dies.
    const std::shared_ptr<ConfigListenerLink>& listenerLink() const { return mLink; }

protected:
    // Stops being a listener of every bound value. Called by the destructor; an item whose
    // setter or getter is overridden may call it first in its own destructor.
    void stopListening();

    std::unordered_map<std::string, uint64_t> mOffsets;
    std::shared_ptr<uint8_t> mStorage;
    size_t mSize = 0;
    std::recursive_mutex mLock;

private:
    void init(void* record, size_t size);
    void bindOffset(ConfigValue* value, uint64_t offset);
    void logCopy(const char* what, ConfigValue& value, const void* dst, const void* src);

    std::shared_ptr<ConfigListenerLink> mLink;
};

// Reads back from the driver every item whose phase mask shares a bit with |mask|, in list order,
// each under its own lock. Items offer getPhase(), lock() and updateFromDriver().
template <typename ItemList>
void getFromDriver(ItemList& items, uint32_t mask) {
    for (auto& item : items) {
        if (item && (item->getPhase() & mask)) {
            std::lock_guard<std::recursive_mutex> guard(item->lock());
            item->updateFromDriver();
        }
    }
}

}  // namespace vcodec
