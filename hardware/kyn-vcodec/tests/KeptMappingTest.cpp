// The mapping a buffer slot keeps from one use to the next must follow the memory the
// descriptor names, never a stale one.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "../src/NodeMemory.h"

namespace kyn::vcodec_driver {
namespace {

int memfdWith(const char* text, size_t size) {
    const int fd = memfd_create("kept-mapping-test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    EXPECT_EQ(pwrite(fd, text, strlen(text), 0), static_cast<ssize_t>(strlen(text)));
    return fd;
}

TEST(KeptMappingTest, TheSameMemoryKeepsItsMappingAndShowsWhatItHoldsNow) {
    const int fd = memfdWith("first", 4096);
    KeptMapping kept;
    size_t size = 0;
    const uint8_t* first = kept.map(fd, PROT_READ, &size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(size, 4096u);
    ASSERT_EQ(pwrite(fd, "later", 5, 0), 5);
    const int again = dup(fd);  // another descriptor of the same memory, as a client may pass
    EXPECT_EQ(kept.map(again, PROT_READ, &size), first);
    EXPECT_EQ(memcmp(first, "later", 5), 0);
    close(again);
    close(fd);
}

TEST(KeptMappingTest, OtherMemoryUnderTheSameDescriptorNumberIsMappedAnew) {
    const int fd = memfdWith("first", 4096);
    KeptMapping kept;
    size_t size = 0;
    ASSERT_NE(kept.map(fd, PROT_READ, &size), nullptr);
    // The client closes its buffer and the number comes back for another one.
    const int other = memfdWith("other", 8192);
    ASSERT_EQ(dup2(other, fd), fd);
    close(other);
    const uint8_t* data = kept.map(fd, PROT_READ, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 8192u);
    EXPECT_EQ(memcmp(data, "other", 5), 0);
    close(fd);
}

TEST(KeptMappingTest, ResizedMemoryIsMappedAtItsNewSizeAndAClosedDescriptorGivesNone) {
    const int fd = memfdWith("first", 4096);
    KeptMapping kept;
    size_t size = 0;
    ASSERT_NE(kept.map(fd, PROT_READ, &size), nullptr);
    ASSERT_EQ(ftruncate(fd, 16384), 0);
    ASSERT_NE(kept.map(fd, PROT_READ | PROT_WRITE, &size), nullptr);
    EXPECT_EQ(size, 16384u);
    close(fd);
    EXPECT_EQ(kept.map(fd, PROT_READ, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace kyn::vcodec_driver
