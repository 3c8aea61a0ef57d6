// A product source sees the platform's headers and libraries as on a device.
#define LOG_TAG "PlatformHeadersTest"

#include <android-base/logging.h>
#include <cutils/native_handle.h>
#include <cutils/properties.h>
#include <expat.h>
#include <log/log.h>
#include <system/graphics.h>
#include <utils/RefBase.h>

#include <gtest/gtest.h>

namespace {

// RefBase carries the strong and weak counts, so an empty type is enough for sp and wp.
struct Counted : android::RefBase {};

TEST(PlatformHeadersTest, ProductSourcesCompileAndLinkAgainstThePlatform) {
    android::sp<Counted> strong = new Counted;
    android::wp<Counted> weak = strong;
    EXPECT_NE(weak.promote(), nullptr);

    EXPECT_EQ(property_set("test.headers.key", "1"), 0);
    EXPECT_EQ(property_get_int32("test.headers.key", 0), 1);

    native_handle_t* handle = native_handle_create(1, 0);
    ASSERT_NE(handle, nullptr);
    // The handle has one descriptor slot and no ints. native_handle_delete frees the memory but
    // closes no descriptor, so -1 leaves nothing open.
    handle->data[0] = -1;
    native_handle_delete(handle);

    EXPECT_EQ(HAL_PIXEL_FORMAT_YV12, 0x32315659);
    CHECK(strong != nullptr);
    ALOGV("headers ok");

    XML_Parser parser = XML_ParserCreate(nullptr);
    ASSERT_NE(parser, nullptr);
    // 4 is the length of the text and 1 marks it as the last piece, so an unclosed element would
    // be an error here.
    EXPECT_EQ(XML_Parse(parser, "<a/>", 4, 1), XML_STATUS_OK);
    XML_ParserFree(parser);
}

}  // namespace
