/*
 * Checks the C property calls against the store they share with libbase: fallback to defaults,
 * cutting of long text, integer and boolean parsing, and visibility across threads. Values are set
 * either directly or through ScopedProperty, whose restoring of the old value has a test of its
 * own. The key test.props.unset is never set here, so it stands for a missing property throughout.
 */
#include <cutils/properties.h>

#include <android-base/properties.h>
#include <gtest/gtest.h>
#include <testsupport/ScopedProperty.h>

#include <string>
#include <thread>

namespace {

using kyn::test::ScopedProperty;

TEST(PropertiesTest, GetFallsBackToDefaultForUnsetAndEmptyValues) {
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("test.props.unset", value, "dflt"), 4);
    EXPECT_STREQ(value, "dflt");
    EXPECT_EQ(property_get("test.props.unset", value, nullptr), 0);
    EXPECT_STREQ(value, "");

    ScopedProperty empty("test.props.empty", "");
    EXPECT_EQ(property_get("test.props.empty", value, "x"), 1);
    EXPECT_STREQ(value, "x");
}

TEST(PropertiesTest, LongValuesAreCutAtValueMaxMinusOne) {
    const std::string longValue(200, 'v');
    // Set through libbase because property_set refuses 200 bytes, which would leave nothing to
    // cut.
    android::base::SetProperty("test.props.long", longValue);
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("test.props.long", value, ""), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), longValue.substr(0, PROPERTY_VALUE_MAX - 1));

    // A long default is cut the same way.
    EXPECT_EQ(property_get("test.props.unset", value, longValue.c_str()), PROPERTY_VALUE_MAX - 1);
    // property_set refuses what the platform could not store.
    EXPECT_LT(property_set("test.props.refused", longValue.c_str()), 0);
    // An empty key is refused before the value is looked at.
    EXPECT_LT(property_set("", "x"), 0);
}

TEST(PropertiesTest, IntegerParsing) {
    struct Case {
        const char* text;
        int64_t expected64;
        int32_t expected32;
    };
    // Both calls get -1 as default, so -1 in a row means the text was refused for that width.
    const Case cases[] = {
            {"42", 42, 42},
            {"-7", -7, -7},
            {"0x10", 16, 16},
            {"010", 8, 8},
            {"12abc", -1, -1},                 // not a whole number
            {"", -1, -1},                      // empty: default
            {"4294967296", 4294967296LL, -1},  // fits int64 only
            {"99999999999999999999", -1, -1},  // fits neither
            {" 5", 5, 5},                      // leading blanks are skipped as strtoll does
    };
    for (const Case& c : cases) {
        ScopedProperty prop("test.props.int", c.text);
        EXPECT_EQ(property_get_int64("test.props.int", -1), c.expected64) << "'" << c.text << "'";
        EXPECT_EQ(property_get_int32("test.props.int", -1), c.expected32) << "'" << c.text << "'";
    }
    EXPECT_EQ(property_get_int32("test.props.unset", 9), 9);
}

TEST(PropertiesTest, BoolParsing) {
    for (const char* yes : {"1", "true", "y", "yes", "on"}) {
        ScopedProperty prop("test.props.bool", yes);
        EXPECT_EQ(property_get_bool("test.props.bool", 0), 1) << yes;
    }
    for (const char* no : {"0", "false", "n", "no", "off"}) {
        ScopedProperty prop("test.props.bool", no);
        EXPECT_EQ(property_get_bool("test.props.bool", 1), 0) << no;
    }
    // Matching is exact, so a leading blank or capitals count as unknown. Trying both defaults
    // shows that the default itself comes back, not a fixed value.
    for (const char* other : {"", " on", "2", "TRUE"}) {
        ScopedProperty prop("test.props.bool", other);
        EXPECT_EQ(property_get_bool("test.props.bool", 1), 1) << other;
        EXPECT_EQ(property_get_bool("test.props.bool", 0), 0) << other;
    }
}

TEST(PropertiesTest, ValueSetInOnePlaceIsReadInAnother) {
    // join returns after the write is done, so the reads below cannot race with it.
    std::thread([] { property_set("test.props.shared", "from-thread"); }).join();
    char value[PROPERTY_VALUE_MAX];
    property_get("test.props.shared", value, "");
    EXPECT_STREQ(value, "from-thread");
    EXPECT_EQ(android::base::GetProperty("test.props.shared", ""), "from-thread");
}

TEST(PropertiesTest, ScopedPropertyRestoresTheOldValue) {
    property_set("test.props.scoped", "old");
    {
        // The inner block ends the guard's life before the last check, which must see the value
        // stored first.
        ScopedProperty prop("test.props.scoped", "new");
        EXPECT_EQ(android::base::GetProperty("test.props.scoped", ""), "new");
    }
    EXPECT_EQ(android::base::GetProperty("test.props.scoped", ""), "old");
}

}  // namespace
