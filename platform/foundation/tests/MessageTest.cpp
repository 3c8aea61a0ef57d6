// Message items: every kind round-trips, kinds never mix, names are replaced in place.
#include <gtest/gtest.h>

#include <media/stagefright/foundation/ABuffer.h>
#include <media/stagefright/foundation/AMessage.h>

namespace android {
namespace {

// Fills messages with named items and reads them back, with no looper running. An item is looked
// up by name and then by its exact stored type, so a find never converts between kinds. The
// remaining tests check replacement, copying, the debug text, and posting without a target.
class Payload : public RefBase {};

TEST(MessageTest, EveryKindRoundTripsAndOtherKindsAreNotFound) {
    sp<AMessage> msg = new AMessage();
    sp<RefBase> object = new Payload();
    sp<ABuffer> buffer = new ABuffer(4);
    sp<AMessage> inner = new AMessage();
    int marker = 0;
    msg->setInt32("i32", -7);
    // Too large for 32 bits, so a value narrowed on the way would not compare equal.
    msg->setInt64("i64", 1LL << 40);
    msg->setSize("size", 99);
    msg->setFloat("float", 1.5f);
    msg->setDouble("double", 2.25);
    msg->setPointer("ptr", &marker);
    // The explicit length cuts the text, so only "hello" is stored.
    msg->setString("str", "hello world", 5);
    msg->setObject("obj", object);
    msg->setBuffer("buf", buffer);
    msg->setMessage("msg", inner);
    msg->setRect("rect", 1, 2, 3, 4);
    // The rectangle is one item despite its four numbers, so eleven set calls make eleven entries.
    EXPECT_EQ(11u, msg->countEntries());

    int32_t i32 = 0;
    int64_t i64 = 0;
    size_t size = 0;
    float f = 0;
    double d = 0;
    void* ptr = nullptr;
    AString str;
    sp<RefBase> foundObject;
    sp<ABuffer> foundBuffer;
    sp<AMessage> foundMessage;
    int32_t l = 0, t = 0, r = 0, b = 0;
    ASSERT_TRUE(msg->findInt32("i32", &i32));
    ASSERT_TRUE(msg->findInt64("i64", &i64));
    ASSERT_TRUE(msg->findSize("size", &size));
    ASSERT_TRUE(msg->findFloat("float", &f));
    ASSERT_TRUE(msg->findDouble("double", &d));
    ASSERT_TRUE(msg->findPointer("ptr", &ptr));
    ASSERT_TRUE(msg->findString("str", &str));
    ASSERT_TRUE(msg->findObject("obj", &foundObject));
    ASSERT_TRUE(msg->findBuffer("buf", &foundBuffer));
    ASSERT_TRUE(msg->findMessage("msg", &foundMessage));
    ASSERT_TRUE(msg->findRect("rect", &l, &t, &r, &b));
    EXPECT_EQ(-7, i32);
    EXPECT_EQ(1LL << 40, i64);
    EXPECT_EQ(99u, size);
    EXPECT_EQ(1.5f, f);
    EXPECT_EQ(2.25, d);
    EXPECT_EQ(&marker, ptr);
    EXPECT_STREQ("hello", str.c_str());
    // Pointer comparison: the message shares the objects and does not clone them.
    EXPECT_EQ(object, foundObject);
    EXPECT_EQ(buffer, foundBuffer);
    EXPECT_EQ(inner, foundMessage);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), (std::vector<int32_t>{l, t, r, b}));

    // A name of another kind, or an absent name, is not found and leaves the output alone.
    i32 = 5;
    EXPECT_FALSE(msg->findInt32("i64", &i32));
    EXPECT_FALSE(msg->findInt32("missing", &i32));
    EXPECT_EQ(5, i32);
    EXPECT_FALSE(msg->findInt64("i32", &i64));
    // ABuffer derives from RefBase, but the two references are separate alternatives of the item's
    // variant, and the match is on the exact one.
    EXPECT_FALSE(msg->findObject("buf", &foundObject)) << "a buffer is not a plain object";
    EXPECT_FALSE(msg->findString("ptr", &str));
}

TEST(MessageTest, SettingANameAgainReplacesItInPlace) {
    sp<AMessage> msg = new AMessage(0x70726f63 /* 'proc' */, nullptr);
    msg->setInt32("a", 1);
    msg->setInt32("b", 2);
    // Changes both value and kind but keeps the item's position, so "a" still prints before "b"
    // and the count stays at two.
    msg->setString("a", "now a string");
    EXPECT_EQ(2u, msg->countEntries());
    int32_t value = 0;
    EXPECT_FALSE(msg->findInt32("a", &value));
    EXPECT_TRUE(msg->contains("a"));
    // A code whose bytes spell text prints as characters, while the small codes in the next test
    // print as numbers.
    EXPECT_EQ(
            "AMessage(what = 'proc', target = 0) = {\n"
            "  string a = \"now a string\"\n"
            "  int32_t b = 2\n"
            "}",
            msg->debugString().str());

    sp<AMessage> copy = msg->dup();
    // Writes to the copy's own item list, so the original still answers 2.
    copy->setInt32("b", 3);
    ASSERT_TRUE(msg->findInt32("b", &value));
    EXPECT_EQ(2, value) << "a copy does not share its items";
    EXPECT_EQ(msg->what(), copy->what());
}

TEST(MessageTest, DebugStringIndentsNestedMessages) {
    sp<AMessage> inner = new AMessage(3, nullptr);
    inner->setInt64("ts", 10);
    sp<AMessage> outer = new AMessage(2, nullptr);
    outer->setMessage("inner", inner);
    // The nested message starts on its item's line; its own items and closing brace move in by two
    // more spaces.
    EXPECT_EQ(
            "AMessage(what = 2, target = 0) = {\n"
            "  AMessage inner = AMessage(what = 3, target = 0) = {\n"
            "    int64_t ts = 10\n"
            "  }\n"
            "}",
            outer->debugString().str());
}

TEST(MessageTest, PostWithoutARegisteredTargetFails) {
    sp<AMessage> msg = new AMessage(1, nullptr);
    EXPECT_EQ(-ENOENT, msg->post());
    sp<AMessage> reply;
    // A failed post returns at once instead of waiting for an answer that nobody could send, and
    // the reply stays null.
    EXPECT_EQ(-ENOENT, msg->postAndAwaitResponse(&reply));
    EXPECT_EQ(nullptr, reply);
}

}  // namespace
}  // namespace android
