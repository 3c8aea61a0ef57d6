// One value of the configuration store: its key, its fixed-size bytes and the bindings that follow
// it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vcodec {

class Config;
class ConfigValueHelper;

// The link between a value and one binding. A binding clears it when it dies, so a value (or a
// snapshot copied from it) that outlives the binding never calls into a freed object.
class ConfigListenerLink {
public:
    explicit ConfigListenerLink(ConfigValueHelper* helper) : mHelper(helper) {}
    ConfigValueHelper* helper() const { return mHelper; }
    std::recursive_mutex& lock() { return mLock; }
    // Called by the binding's destructor; waits for a call in progress on another thread.
    void detach();

private:
    std::recursive_mutex mLock;
    ConfigValueHelper* mHelper;
};

class ConfigValue {
public:
    ConfigValue(const char* key, size_t size);
    ConfigValue(std::initializer_list<const char*> path, size_t size);
    // Same key, size and listeners; its own copy of the bytes; not changed.
    ConfigValue(ConfigValue& other);
    ConfigValue& operator=(const ConfigValue&) = delete;

    const std::string& name() const { return mKey; }
    size_t size() const { return mSize; }

    bool changed() const { return mChanged.load(); }
    void setChanged(bool changed) { mChanged.store(changed); }
    // A push to the bindings: beginPush() tells whether a write waits and which one;
    // endPush() clears the changed flag only when no write came in since. The flag stays set
    // while the setters run, so a refresh meanwhile leaves the value alone instead of putting
    // the driver's older bytes back in front of the push.
    bool beginPush(uint64_t& generation) const;
    void endPush(uint64_t generation);

    // Copies min(length, size) bytes in or out, whole, under the value's lock.
    void write(const void* src, size_t length);
    // A client write: copies like write() and sets the changed flag under the same lock, so a
    // refresh running meanwhile cannot slip in between and replace the new bytes. Returns the
    // write's generation (for endPush()).
    uint64_t writeChanged(const void* src, size_t length);
    void read(void* dst, size_t length) const;
    // A driver refresh: copies like write() unless a write is waiting to be pushed (changed set),
    // which it never overwrites. Returns whether it copied.
    bool refreshFrom(const void* src, size_t length);
    std::vector<uint8_t> bytes() const;
    // Grows whenever the bytes change (a write of the same bytes leaves it alone).
    uint64_t version() const { return mVersion.load(); }

    // Appends a binding (once); the entry does not own it.
    void pushInfo(ConfigValueHelper* helper);
    size_t listenerCount() const;
    // Calls setter()/getter() of every live listener, in binding order.
    void callSetters();
    void callGetters();

private:
    friend class ConfigValueHelper;
    // Copies under mLock, counting a change of the bytes.
    void copyIn(const void* src, size_t length);
    void addLink(const std::shared_ptr<ConfigListenerLink>& link);
    std::vector<std::shared_ptr<ConfigListenerLink>> links() const;

    std::string mKey;
    size_t mSize;
    std::shared_ptr<uint8_t[]> mValue;
    std::atomic<bool> mChanged{false};
    uint64_t mGeneration = 0;  // counts the client writes
    std::atomic<uint64_t> mVersion{0};
    mutable std::mutex mLock;  // guards mValue's bytes, mGeneration and the listener list
    std::vector<std::shared_ptr<ConfigListenerLink>> mListeners;
};

class ConfigValueFactory {
public:
    // "a", "b", "c" -> "a.b.c"; an empty list gives "".
    static std::string appendName(std::initializer_list<const char*> path);
    // A new zeroed value registered in |config|; returned even when the key was taken already.
    static std::shared_ptr<ConfigValue> create(std::shared_ptr<Config> config, const char* key,
                                               size_t size);
    static std::shared_ptr<ConfigValue> create(std::shared_ptr<Config> config,
                                               std::initializer_list<const char*> path,
                                               size_t size);
    // Registers a copy of |value| in |config|.
    static std::shared_ptr<ConfigValue> create(std::shared_ptr<Config> config,
                                               std::shared_ptr<ConfigValue> value);
};

}  // namespace vcodec
