/*
 * Implements a named value of fixed size whose bytes, change mark and listener list are guarded by
 * one lock. A pushing caller notes the generation, runs the setters, then ends the push with that
 * generation, so a write made meanwhile is not lost. Listeners are called on a snapshot of the
 * list without the value's lock, which lets them read or write the value they are given.
 */
#include <vcodec/ConfigValue.h>

#include <algorithm>
#include <cstring>

#include <vcodec/Config.h>
#include <vcodec/ConfigValueHelper.h>

namespace vcodec {

// Takes the lock that is held during callbacks, so once this returns no other thread is inside the
// helper through this link, and none will enter. The lock is recursive, so a helper can detach
// within its own callback.
void ConfigListenerLink::detach() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mHelper = nullptr;
}

// A size of 0 still allocates one byte, so the pointer is valid; the trailing () zeroes the bytes.
ConfigValue::ConfigValue(const char* key, size_t size)
    : mKey(key ? key : ""), mSize(size), mValue(new uint8_t[size ? size : 1]()) {}

ConfigValue::ConfigValue(std::initializer_list<const char*> path, size_t size)
    : mKey(ConfigValueFactory::appendName(path)),
      mSize(size),
      mValue(new uint8_t[size ? size : 1]()) {}

// The copy shares the listener links, so its setters reach the same helpers. The change mark,
// generation and version are not taken over.
ConfigValue::ConfigValue(ConfigValue& other)
    : mKey(other.mKey), mSize(other.mSize), mValue(new uint8_t[other.mSize ? other.mSize : 1]()) {
    std::lock_guard<std::mutex> guard(other.mLock);
    std::memcpy(mValue.get(), other.mValue.get(), mSize);
    mListeners = other.mListeners;
}

// The caller holds mLock. Excess bytes are ignored and a short write keeps the tail: for a 4-byte
// value, 8 bytes store the first 4, and 2 bytes replace the first 2. The version rises only if the
// bytes differ.
void ConfigValue::copyIn(const void* src, size_t length) {
    const size_t count = std::min(length, mSize);
    if (std::memcmp(mValue.get(), src, count) == 0) return;
    std::memcpy(mValue.get(), src, count);
    ++mVersion;
}

void ConfigValue::write(const void* src, size_t length) {
    std::lock_guard<std::mutex> guard(mLock);
    copyIn(src, length);
}

// Marks the value even when the bytes are equal, so repeating a request pushes it again.
uint64_t ConfigValue::writeChanged(const void* src, size_t length) {
    std::lock_guard<std::mutex> guard(mLock);
    copyIn(src, length);
    mChanged.store(true);
    return ++mGeneration;
}

bool ConfigValue::beginPush(uint64_t& generation) const {
    std::lock_guard<std::mutex> guard(mLock);
    generation = mGeneration;
    return mChanged.load();
}

void ConfigValue::endPush(uint64_t generation) {
    std::lock_guard<std::mutex> guard(mLock);
    // A push that began at generation 7 must not clear the mark of a write that made it 8.
    if (mGeneration == generation) mChanged.store(false);
}

void ConfigValue::read(void* dst, size_t length) const {
    std::lock_guard<std::mutex> guard(mLock);
    std::memcpy(dst, mValue.get(), std::min(length, mSize));
}

bool ConfigValue::refreshFrom(const void* src, size_t length) {
    std::lock_guard<std::mutex> guard(mLock);
    // Tested under the lock that writeChanged holds, so a pending write cannot be overwritten by
    // older bytes.
    if (mChanged.load()) return false;
    copyIn(src, length);
    return true;
}

std::vector<uint8_t> ConfigValue::bytes() const {
    std::lock_guard<std::mutex> guard(mLock);
    return std::vector<uint8_t>(mValue.get(), mValue.get() + mSize);
}

void ConfigValue::pushInfo(ConfigValueHelper* helper) {
    if (helper) addLink(helper->listenerLink());
}

void ConfigValue::addLink(const std::shared_ptr<ConfigListenerLink>& link) {
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& known : mListeners) {
        // A link is kept once, so its helper is called once per round.
        if (known == link) return;
    }
    mListeners.push_back(link);
}

std::vector<std::shared_ptr<ConfigListenerLink>> ConfigValue::links() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mListeners;
}

size_t ConfigValue::listenerCount() const {
    size_t live = 0;
    for (const auto& link : links()) {
        if (link->helper()) ++live;
    }
    return live;
}

// The link's lock is held through the call, which makes a detach on another thread wait until the
// setter has finished with the helper.
void ConfigValue::callSetters() {
    for (const auto& link : links()) {
        std::lock_guard<std::recursive_mutex> guard(link->lock());
        if (ConfigValueHelper* helper = link->helper()) helper->setter(*this);
    }
}

void ConfigValue::callGetters() {
    for (const auto& link : links()) {
        std::lock_guard<std::recursive_mutex> guard(link->lock());
        if (ConfigValueHelper* helper = link->helper()) helper->getter(*this);
    }
}

// A null component counts as empty but keeps its dot: "a", null, "b" gives "a..b". An empty path
// gives an empty name.
std::string ConfigValueFactory::appendName(std::initializer_list<const char*> path) {
    std::string key;
    for (const char* component : path) {
        key += component ? component : "";
        key += ".";
    }
    if (!key.empty()) key.pop_back();
    return key;
}

// The new value is returned even if |config| already has the name; lookups then still find the
// older one.
std::shared_ptr<ConfigValue> ConfigValueFactory::create(std::shared_ptr<Config> config,
                                                        const char* key, size_t size) {
    auto value = std::make_shared<ConfigValue>(key, size);
    if (config) config->registerConfigValue(value);
    return value;
}

std::shared_ptr<ConfigValue> ConfigValueFactory::create(std::shared_ptr<Config> config,
                                                        std::initializer_list<const char*> path,
                                                        size_t size) {
    auto value = std::make_shared<ConfigValue>(path, size);
    if (config) config->registerConfigValue(value);
    return value;
}

// Registers an independent copy, so later writes to either value do not reach the other.
std::shared_ptr<ConfigValue> ConfigValueFactory::create(std::shared_ptr<Config> config,
                                                        std::shared_ptr<ConfigValue> value) {
    if (!value) return nullptr;
    auto copy = std::make_shared<ConfigValue>(*value);
    if (config) config->registerConfigValue(copy);
    return copy;
}

}  // namespace vcodec
