// The small value types: strings, buffers, the hex dump, tagged values, the mutex wrapper.
#include <string.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <media/stagefright/foundation/ABuffer.h>
#include <media/stagefright/foundation/AData.h>
#include <media/stagefright/foundation/AString.h>
#include <media/stagefright/foundation/MediaDefs.h>
#include <media/stagefright/foundation/Mutexed.h>
#include <media/stagefright/foundation/hexdump.h>

namespace android {
namespace {

// Each append extends the string built so far, and the checks after them read that one result.
TEST(AStringTest, BuildsAndSearches) {
    AString s(nullptr);
    EXPECT_TRUE(s.empty());
    s.setTo("video/avc");
    s.append(",");
    s.append(int32_t{-3});
    s.append(AString("0123456789"), 8, 5);  // only what exists is taken
    s.append(AString("xy"), 5, 1);          // offset past the end appends nothing
    // The pieces are "video/avc", ",", "-3" and "89": offset 8 of the ten digits leaves two
    // characters, although five were asked for.
    EXPECT_STREQ("video/avc,-389", s.c_str());
    EXPECT_TRUE(s.startsWith("video/"));
    EXPECT_TRUE(s.endsWith("89"));
    EXPECT_FALSE(s.endsWith("a much longer suffix"));
    EXPECT_EQ(6, s.find("avc"));
    // The match begins at 6, so a search from 7 misses it. Offset 100 lies past the 14 characters
    // and also answers -1.
    EXPECT_EQ(-1, s.find("avc", 7));
    EXPECT_EQ(-1, s.find("avc", 100));
    EXPECT_STREQ("w=1920 h=1080", AStringPrintf("w=%d h=%d", 1920, 1080).c_str());
    // The explicit length keeps the embedded NUL and the byte after it; measuring as a C string
    // would stop at 1.
    EXPECT_EQ(3u, AString("a\0b", 3).size());
}

TEST(ABufferTest, RangeStaysInsideTheCapacity) {
    sp<ABuffer> buffer = new ABuffer(16);
    EXPECT_EQ(16u, buffer->size());
    EXPECT_EQ(0, buffer->data()[15]);
    // 4 + 12 ends exactly at the capacity of 16, the largest range that fits from offset 4.
    ASSERT_TRUE(buffer->setRange(4, 12));
    EXPECT_EQ(buffer->base() + 4, buffer->data());
    struct Case {
        size_t offset, size;
    };
    // 17 lies past the end even with no bytes, 4 + 13 is one too many, and 1 + SIZE_MAX wraps to
    // 0, which would slip through a check on the plain sum. A refused range must leave the earlier
    // one in place.
    for (Case bad : {Case{17, 0}, Case{4, 13}, Case{1, SIZE_MAX}}) {
        EXPECT_FALSE(buffer->setRange(bad.offset, bad.size)) << bad.offset << "+" << bad.size;
        EXPECT_EQ(4u, buffer->offset());
        EXPECT_EQ(12u, buffer->size());
    }
    const char text[] = "abc";
    sp<ABuffer> copy = ABuffer::CreateAsCopy(text, 3);
    EXPECT_EQ(0, memcmp(copy->data(), "abc", 3));
    EXPECT_EQ(3u, copy->size());
}

TEST(HexdumpTest, SixteenBytesPerLineWithIndentAndText) {
    uint8_t bytes[18];
    for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<uint8_t>('A' + i);
    // Takes the place of 'B': an unprintable byte shows as a dot in the text column.
    bytes[1] = 0x01;
    AString out;
    hexdump(bytes, sizeof(bytes), 2, &out);
    EXPECT_EQ(
            "  00000000:  41 01 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  A.CDEFGHIJKLMNOP\n"
            "  00000010:  51 52                                             QR\n",
            out.str());
    AString none;
    // Null data gives no output even with a non-zero size.
    hexdump(nullptr, 5, 0, &none);
    EXPECT_TRUE(none.empty());
}

TEST(ADataTest, HoldsOneValueOfTheListedTypes) {
    AData<int32_t, int64_t, AString>::Basic value;
    EXPECT_FALSE(value.used());
    int32_t i32 = 9;
    // A failed find leaves the caller's variable alone, so the 9 survives.
    EXPECT_FALSE(value.find(&i32));
    EXPECT_EQ(9, i32);
    EXPECT_TRUE(value.set(int64_t{5}));
    EXPECT_FALSE(value.find(&i32)) << "an int64 is not an int32";
    int64_t i64 = 0;
    EXPECT_TRUE(value.find(&i64));
    EXPECT_EQ(5, i64);
    value.set(AString("x"));
    EXPECT_TRUE(value.contains<AString>());
    EXPECT_TRUE(value.clear());
    // clear tells whether there was a value to drop, so the second call answers false.
    EXPECT_FALSE(value.clear());
}

TEST(MutexedTest, LockedViewSerialisesAccess) {
    struct Counter {
        int value = 0;
    };
    Mutexed<Counter> counter;
    auto bump = [&] {
        for (int i = 0; i < 10000; ++i) {
            // The lock is held for one increment and released at the end of the iteration, so the
            // two threads can interleave. Without exclusion, increments could be lost and the
            // total fall short of 2 * 10000.
            Mutexed<Counter>::Locked locked(counter);
            const Mutexed<Counter>::Locked& view = locked;  // a const view still writes
            ++view->value;
        }
    };
    std::thread a(bump), b(bump);
    a.join();
    b.join();
    Mutexed<Counter>::Locked locked(counter);
    EXPECT_EQ(20000, locked->value);
    locked.unlock();
    EXPECT_FALSE(locked.isLocked());
    // The death test runs the access in a child process, so the abort does not end this one.
    EXPECT_DEATH((void)locked->value, "reached while unlocked");
}

TEST(MediaDefsTest, MediaTypeNames) {
    EXPECT_STREQ("video/avc", MEDIA_MIMETYPE_VIDEO_AVC);
    EXPECT_STREQ("video/hevc", MEDIA_MIMETYPE_VIDEO_HEVC);
    EXPECT_STREQ("video/mp4v-es", MEDIA_MIMETYPE_VIDEO_MPEG4);
    EXPECT_STREQ("video/3gpp", MEDIA_MIMETYPE_VIDEO_H263);
    EXPECT_STREQ("image/vnd.android.heic", MEDIA_MIMETYPE_IMAGE_ANDROID_HEIC);
}

}  // namespace
}  // namespace android
