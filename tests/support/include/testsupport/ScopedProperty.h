// Sets a system property for the life of a scope and restores the old value afterwards.
#pragma once

#include <string>

namespace kyn::test {

class ScopedProperty {
public:
    ScopedProperty(const std::string& key, const std::string& value);
    ~ScopedProperty();
    ScopedProperty(const ScopedProperty&) = delete;
    ScopedProperty& operator=(const ScopedProperty&) = delete;

private:
    std::string mKey;
    std::string mOldValue;
};

}  // namespace kyn::test
