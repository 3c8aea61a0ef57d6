/*
 * Writes profiling records through a shared Profiler into a fresh temporary directory, then reads
 * the bytes back and checks them at fixed offsets. A record is a 44-byte head (4-byte header with
 * the item count in its low half, 8-byte time, 32-byte name) followed by 20 bytes per item
 * (16-byte key, 4-byte value). The tests that check contents release the profiler before reading,
 * because records may still sit in its stream buffer.
 */
#include <C2KynProfiler.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace android {
namespace c2kynprofiler {
namespace {

// Assembles a little-endian word without a bounds check, so callers verify the file size first.
// The top byte is cast before shifting because 0x80 or more, promoted to int, would not fit after
// a shift by 24.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed: mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/kyn-profiler-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        mFile = mDir + "/venc_profiling.dat";
    }
    void TearDown() override {
        // The file goes first because rmdir removes only an empty directory.
        unlink(mFile.c_str());
        rmdir(mDir.c_str());
    }
    std::vector<uint8_t> readFile() const {
        std::ifstream in(mFile, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::string mDir;
    std::string mFile;
};

TEST_F(ProfilerTest, RecordBytes) {
    {
        auto profiler = std::make_shared<Profiler>(mFile, 1);
        Write<2>(profiler, "queue_nb", {{{"frameIndex", 7}, {"frameTime", 0x11223344}}});
        Write<3>(profiler, "queue_nb", {{{"frameIndex", 8}, {"frameTime", 5}, {"flags", 4}}});
        Write<1>(profiler, "fetchLinearBlock", {{{"status", 22}}});
        Write(profiler, "start");
    }
    std::vector<uint8_t> b = readFile();
    // Sizes are 44 + 20 * n for 2, 3, 1 and 0 items, so the records start at 0, 84, 188 and 252.
    // ASSERT ends the test on a mismatch, before the fixed offsets below could index past the end.
    ASSERT_EQ(b.size(), 84u + 104u + 64u + 44u);

    // First record: two items, no status bit, name padded with NUL bytes only.
    EXPECT_EQ(U32(b, 0), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[12])), "queue_nb");
    for (size_t i = 12 + 8; i < 44; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[44])), "frameIndex");
    for (size_t i = 44 + 10; i < 60; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(U32(b, 60), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[64])), "frameTime");
    EXPECT_EQ(U32(b, 80), 0x11223344u);
    uint64_t time = U32(b, 4) | (static_cast<uint64_t>(U32(b, 8)) << 32);
    // The bound is 1.6 billion seconds in microseconds, so a microsecond count since boot would be
    // far too small to pass.
    EXPECT_GT(time, 1600000000ull * 1000000ull);

    // Second: three items ending with "flags" sets bit 16.
    EXPECT_EQ(U32(b, 84), 0x10003u);
    // The third key lies 44 + 2 * 20 = 84 bytes into the record, and its value 16 bytes later, at
    // 100.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[84 + 84])), "flags");
    EXPECT_EQ(U32(b, 84 + 100), 4u);
    // Third: one "status" item.
    EXPECT_EQ(U32(b, 188), 0x10001u);
    EXPECT_EQ(U32(b, 188 + 60), 22u);
    // Fourth: no items.
    EXPECT_EQ(U32(b, 252), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[252 + 12])), "start");
}

TEST_F(ProfilerTest, LongNamesAreCutToTheirField) {
    {
        auto profiler = std::make_shared<Profiler>(mFile, 1);
        Write<1>(profiler, "an-event-name-longer-than-32-bytes!!", {{{"a-key-longer-than-16", 1}}});
    }
    std::vector<uint8_t> b = readFile();
    ASSERT_EQ(b.size(), 64u);
    // A name that fills its field leaves no room for a NUL, so the string is built with an
    // explicit length; reading to a terminator would run into the key.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[12]), 32),
              std::string("an-event-name-longer-than-32-bytes!!").substr(0, 32));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[44]), 16), "a-key-longer-tha");
    EXPECT_EQ(U32(b, 60), 1u);
}

TEST_F(ProfilerTest, NegativeLevelWritesNothingAndBadPathIsHarmless) {
    {
        auto profiler = std::make_shared<Profiler>(mFile, -1);
        Write(profiler, "start");
    }
    // A file that was never created also reads as empty, so this holds whether or not the profiler
    // opened it.
    EXPECT_TRUE(readFile().empty());

    // Nothing is asserted from here on: the test passes if writing to an unopenable path and to a
    // null profiler simply returns.
    auto broken = std::make_shared<Profiler>(mDir + "/no/such/dir/file.dat", 1);
    Write(broken, "start");
    std::shared_ptr<Profiler> none;
    Write(none, "start");
}

// The stream buffer holds records until it is full: records of a short life must still reach
// the file, and records from many threads must land whole.
TEST_F(ProfilerTest, ConcurrentWritersLeaveWholeRecords) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 500;
    {
        auto profiler = std::make_shared<Profiler>(mFile, 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([profiler, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    if (i % 2) {
                        Write<1>(profiler, "drain_nb", {{{"drainMode", static_cast<uint32_t>(t)}}});
                    } else {
                        Write<3>(profiler, "queue_nb",
                                 {{{"frameIndex", 1}, {"frameTime", 2}, {"flags", 3}}});
                    }
                }
            });
        }
        // Joining inside the block means no writer is still running when the profiler is released
        // and the file is read.
        for (auto& th : threads) th.join();
    }
    std::vector<uint8_t> b = readFile();
    // Each thread writes 250 records of 64 bytes and 250 of 104, which makes 252000 bytes for six
    // threads.
    ASSERT_EQ(b.size(), static_cast<size_t>(kThreads) * (kPerThread / 2) * (64 + 104));
    size_t at = 0;
    int records = 0;
    while (at < b.size()) {
        uint32_t header = U32(b, at);
        uint32_t n = header & 0xFFFF;
        ASSERT_TRUE(n == 1 || n == 3) << "at " << at;
        std::string name(reinterpret_cast<const char*>(&b[at + 12]));
        ASSERT_EQ(name, n == 1 ? "drain_nb" : "queue_nb");
        // The next header is found from this record's own count, 64 or 104 bytes on, so a torn or
        // interleaved record would make a later count or name check fail.
        at += 44 + 20 * n;
        ++records;
    }
    EXPECT_EQ(records, kThreads * kPerThread);
}

}  // namespace
}  // namespace c2kynprofiler
}  // namespace android
