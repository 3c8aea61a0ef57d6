// The key/value store shared by the encoder component and a codec engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>

#include <vcodec/ConfigValue.h>
#include <vcodec/Logger.h>

namespace vcodec {

class Config : public LoggerInstance {
public:
    using ValueMap = std::unordered_map<std::string, std::shared_ptr<ConfigValue>>;

    Config();
    ~Config() override;

    // Inserts |value| under its key unless the key is taken (the first registration stays).
    bool registerConfigValue(std::shared_ptr<ConfigValue> value);
    // Null when the key is not registered.
    std::shared_ptr<ConfigValue> find(std::initializer_list<const char*> path);
    std::shared_ptr<ConfigValue> find(const char* key);

    // Writes min(length, size) bytes and marks the value changed; with notify the listeners apply
    // it at once (setters, then getters) and the value ends unchanged. Unknown keys do nothing.
    void setValueRaw(const char* key, const void* src, size_t length, bool notify);
    void setValueRaw(std::initializer_list<const char*> path, const void* src, size_t length,
                     bool notify);
    // Reads min(size, length) bytes; unknown keys read as zeros. With refresh the listeners'
    // getters run first, except on a value whose write is not pushed yet.
    void getValueRaw(const char* key, void* dst, size_t length, bool refresh);
    void getValueRaw(std::initializer_list<const char*> path, void* dst, size_t length,
                     bool refresh);

    template <typename T>
    void setValue(const char* key, T value, bool notify = false) {
        setValueRaw(key, &value, sizeof(T), notify);
    }
    template <typename T>
    void setValue(std::initializer_list<const char*> path, T value, bool notify = false) {
        setValueRaw(path, &value, sizeof(T), notify);
    }
    // Never null: an unknown key gives a pointer to a zero T.
    template <typename T>
    std::shared_ptr<T> getValue(const char* key, bool refresh = false) {
        auto out = std::make_shared<T>();
        std::memset(static_cast<void*>(out.get()), 0, sizeof(T));
        getValueRaw(key, out.get(), sizeof(T), refresh);
        return out;
    }
    template <typename T>
    std::shared_ptr<T> getValue(std::initializer_list<const char*> path, bool refresh = false) {
        auto out = std::make_shared<T>();
        std::memset(static_cast<void*>(out.get()), 0, sizeof(T));
        getValueRaw(path, out.get(), sizeof(T), refresh);
        return out;
    }

    // Hands every changed value to its listeners' setters and clears the changed flags.
    void push_all();
    // Pulls every value from its listeners' getters, leaving alone the values whose write has not
    // been pushed yet (the engines' refresh after outputs come back).
    void refresh_all();
    // One level-4 line with the title and every value's first 4 bytes.
    void dump(const char* title);
    // Copies every value (only the changed ones with changedOnly) into |dst|, a new store when
    // null; the copies keep the listeners and are not changed.
    std::shared_ptr<Config> dup(std::shared_ptr<Config> dst, bool changedOnly);
    // Copies the bytes of every value of THIS store into the same key of |other|.
    void copyFrom(std::shared_ptr<Config> other);
    // Grows whenever a value is registered or the bytes of a value change: while it stays the
    // same, so does what dup() would copy.
    uint64_t changeCount() const;

    // The registered values; the engines walk them. Changes only while the engine registers.
    const ValueMap& values() const { return mValues; }

    // Read-back switch: while non-zero the V4L2 engine refreshes the store when outputs come back.
    std::atomic<uint32_t> outputMetaData{1};
    // Output count of a decoder's metadata configuration.
    std::atomic<uint32_t> outputCount{0};

private:
    std::shared_ptr<ConfigValue> lookup(const std::string& key);

    ValueMap mValues;
};

}  // namespace vcodec
