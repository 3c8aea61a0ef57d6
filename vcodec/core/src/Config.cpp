/*
 * Keeps shared ConfigValues by name and moves their bytes between callers and listeners. A write
 * with notify is pushed to the listeners at once; without it the value stays marked until
 * push_all. Refreshing asks the listeners for their bytes, but skips a value whose change is still
 * pending. The values lock themselves, while the map has no lock here, so registering must not
 * overlap with lookups or loops over it.
 */
#include <vcodec/Config.h>

#include <algorithm>

#include <vcodec/ConfigValueHelper.h>

namespace vcodec {

Config::Config() {
    mLogger.setTag("Config");
    mValues.max_load_factor(1.0f);
}

Config::~Config() = default;

bool Config::registerConfigValue(std::shared_ptr<ConfigValue> value) {
    VCODEC_SCOPE_LOG(mLogger);
    if (!value) return false;
    // emplace keeps the first entry of a name: a second value with the same name is refused with
    // false and the registered one stays.
    const bool inserted = mValues.emplace(value->name(), value).second;
    mLogger.at(DEBUG_LEVEL_DEBUG) << "Register " << value->name() << " success?" << inserted
                                  << std::endl;
    return inserted;
}

std::shared_ptr<ConfigValue> Config::lookup(const std::string& key) {
    auto it = mValues.find(key);
    if (it == mValues.end()) {
        mLogger.at(DEBUG_LEVEL_WARNING) << "Config Lookup Not Found: " << key << std::endl;
        return nullptr;
    }
    mLogger.at(DEBUG_LEVEL_DEBUG) << "Config Lookup: " << key << " Found" << std::endl;
    return it->second;
}

std::shared_ptr<ConfigValue> Config::find(std::initializer_list<const char*> path) {
    return lookup(ConfigValueFactory::appendName(path));
}

// A null key becomes the empty name, because building a std::string from null is undefined.
std::shared_ptr<ConfigValue> Config::find(const char* key) { return lookup(key ? key : ""); }

namespace {

// The setters run before the mark is cleared, and the getters after, because refreshFrom refuses
// bytes while the mark is set. If this write got generation 5 and another made it 6 during the
// setters, endPush(5) leaves the mark for the later write.
void writeValue(ConfigValue& value, const void* src, size_t length, bool notify) {
    const uint64_t generation = value.writeChanged(src, length);
    if (notify) {
        value.callSetters();
        value.endPush(generation);
        value.callGetters();
    }
}

// A write can land between the check and the getters; refreshFrom checks again under the value's
// own lock.
void readValue(ConfigValue& value, void* dst, size_t length, bool refresh) {
    // A write that is not pushed yet is never replaced by the driver's older bytes.
    if (refresh && !value.changed()) value.callGetters();
    // Copies no more than the value holds: reading 8 bytes from a 4-byte value leaves the last 4
    // of |dst| as they were.
    value.read(dst, length);
}

}  // namespace

void Config::setValueRaw(const char* key, const void* src, size_t length, bool notify) {
    // A write to an unknown key is dropped, with just the warning from lookup.
    if (auto value = find(key)) writeValue(*value, src, length, notify);
}

void Config::setValueRaw(std::initializer_list<const char*> path, const void* src, size_t length,
                         bool notify) {
    if (auto value = find(path)) writeValue(*value, src, length, notify);
}

void Config::getValueRaw(const char* key, void* dst, size_t length, bool refresh) {
    auto value = find(key);
    if (!value) {
        // An unknown key reads as zeros, which the caller cannot tell from a stored zero.
        std::memset(dst, 0, length);
        return;
    }
    readValue(*value, dst, length, refresh);
}

void Config::getValueRaw(std::initializer_list<const char*> path, void* dst, size_t length,
                         bool refresh) {
    auto value = find(path);
    if (!value) {
        std::memset(dst, 0, length);
        return;
    }
    readValue(*value, dst, length, refresh);
}

// Pushes the marked values in the map's order, which is unspecified, so setters must not rely on
// one key arriving before another. They must not register values in this Config either: an
// insertion can rehash the map under the loop. Unlike a notifying write, no getters follow.
void Config::push_all() {
    VCODEC_SCOPE_LOG(mLogger);
    for (auto& entry : mValues) {
        ConfigValue& value = *entry.second;
        uint64_t generation = 0;
        if (!value.beginPush(generation)) continue;
        value.callSetters();
        // A write that landed during the setters keeps the value marked for the next push.
        value.endPush(generation);
    }
}

void Config::refresh_all() {
    VCODEC_SCOPE_LOG(mLogger);
    for (auto& entry : mValues) {
        if (!entry.second->changed()) entry.second->callGetters();
    }
}

void Config::dump(const char* title) {
    if (!mLogger.enabled(DEBUG_LEVEL_DEBUG)) return;
    mLogger.at(DEBUG_LEVEL_DEBUG) << (title ? title : "");
    for (auto& entry : mValues) {
        // Shorter values are padded with zeros and longer ones show their first four bytes, lowest
        // first: 0x80, 0x07, 0, 0 prints 1920.
        uint8_t bytes[4] = {0, 0, 0, 0};
        entry.second->read(bytes, sizeof(bytes));
        const int32_t word = static_cast<int32_t>(
                static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
        mLogger << "{" << entry.first << "," << word << "}";
    }
    mLogger << std::endl;
}

// Adds copies to |dst|, or to a new Config when it is null. A name that |dst| already has keeps
// its old value there, yet still counts as copied. The marks of the source values stay set.
std::shared_ptr<Config> Config::dup(std::shared_ptr<Config> dst, bool changedOnly) {
    VCODEC_SCOPE_LOG(mLogger);
    if (!dst) dst = std::make_shared<Config>();
    dst->useLog(mLogger);
    size_t copied = 0;
    for (auto& entry : mValues) {
        if (changedOnly && !entry.second->changed()) continue;
        ConfigValueFactory::create(dst, entry.second);
        ++copied;
    }
    mLogger.at(DEBUG_LEVEL_DEBUG) << "dup: " << copied << " copied to "
                                  << static_cast<const void*>(dst.get()) << std::endl;
    return dst;
}

// Grows when a value is registered or its bytes really change, so comparing two results shows
// whether anything happened in between. Three values at versions 0, 2 and 1 give 3 + 3 = 6.
uint64_t Config::changeCount() const {
    uint64_t count = mValues.size();
    for (const auto& entry : mValues) count += entry.second->version();
    return count;
}

// The bytes go from this Config into |other|. Keys that only |other| has are left alone.
void Config::copyFrom(std::shared_ptr<Config> other) {
    VCODEC_SCOPE_LOG(mLogger);
    if (!other) return;
    for (auto& entry : mValues) {
        mLogger.at(DEBUG_LEVEL_DEBUG) << "Copied config: " << entry.first << std::endl;
        auto it = other->mValues.find(entry.first);
        if (it == other->mValues.end()) {
            mLogger.at(DEBUG_LEVEL_ERROR) << "Config not found: " << entry.first << std::endl;
            continue;
        }
        if (it->second == entry.second) continue;
        // The bytes are copied out first, so the two values' locks are never held together and
        // opposite copies cannot deadlock.
        const std::vector<uint8_t> bytes = entry.second->bytes();
        // A plain write does not mark the value, so push_all will not send it on this account.
        it->second->write(bytes.data(), bytes.size());
    }
    mLogger.at(DEBUG_LEVEL_DEBUG) << "copy_from: " << mValues.size() << " copied to "
                                  << static_cast<const void*>(other.get()) << std::endl;
}

}  // namespace vcodec
