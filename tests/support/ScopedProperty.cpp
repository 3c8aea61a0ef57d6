/*
 * Sets a system property for the object's lifetime and then writes back the value read beforehand,
 * so nested scopes on one key unwind in order.
 */
#include <testsupport/ScopedProperty.h>

#include <cutils/properties.h>

namespace kyn::test {

ScopedProperty::ScopedProperty(const std::string& key, const std::string& value) : mKey(key) {
    char old[PROPERTY_VALUE_MAX];
    property_get(key.c_str(), old, "");
    mOldValue = old;
    property_set(key.c_str(), value.c_str());
}

ScopedProperty::~ScopedProperty() { property_set(mKey.c_str(), mOldValue.c_str()); }

}  // namespace kyn::test
