// The kept imports of client buffers: reused only for the same buffer after its use ended, and
// released when the descriptor names another buffer, when too many are kept and at a clear.
#include <unistd.h>

#include <gtest/gtest.h>

#include <vcodec/proprietary/ImportCache.h>

#include "DriverLibraryFixture.h"

namespace vcodec::proprietary {
namespace {

using test::MemfdBuffer;
using test::openDescriptors;

uint8_t firstByte(util::Memory& memory) { return *static_cast<uint8_t*>(memory.get()); }

class ImportCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<util::MemoryDevice> device = std::make_shared<util::MemoryDevice>(false);
    MemfdBuffer buffer{4096};
};

TEST_F(ImportCacheTest, ReusesAnImportOnlyAfterItsUseEnded) {
    ImportCache cache(false, device);
    auto first = cache.acquire(buffer.fd, 4096);
    ASSERT_NE(first, nullptr);
    // The same buffer in flight twice gets two imports (two handles for the driver).
    auto second = cache.acquire(buffer.fd, 4096);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->getHandle(), second->getHandle());

    cache.recycle(first);
    cache.recycle(second);
    EXPECT_EQ(cache.keptCount(), 2u);
    auto again = cache.acquire(buffer.fd, 4096);
    EXPECT_TRUE(again == first || again == second);
    EXPECT_EQ(cache.keptCount(), 1u);
    // What the client writes meanwhile is seen through the kept mapping.
    buffer.write({0x5A});
    EXPECT_EQ(firstByte(*again), 0x5A);
}

TEST_F(ImportCacheTest, ADescriptorThatNamesAnotherBufferIsImportedAfresh) {
    ImportCache cache(false, device);
    buffer.write({0x11});
    auto old = cache.acquire(buffer.fd, 4096);
    ASSERT_NE(old, nullptr);
    cache.recycle(old);
    const size_t keptOpen = openDescriptors();

    struct Case {
        const char* what;
        int64_t length;
        bool replaceFile;
        uint8_t expected;
    };
    const Case cases[] = {
            {"another length", 2048, false, 0x11},
            {"another file under the same number", 4096, true, 0x22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.replaceFile) {
            MemfdBuffer other(4096);
            other.write({0x22});
            ASSERT_EQ(dup2(other.fd, buffer.fd), buffer.fd);
        }
        old.reset();
        auto fresh = cache.acquire(buffer.fd, c.length);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(firstByte(*fresh), c.expected);
        EXPECT_EQ(fresh->getSize(), c.length);
        // The import kept for the old buffer is gone, not kept beside the new one.
        EXPECT_EQ(cache.keptCount(), 0u);
        EXPECT_EQ(openDescriptors(), keptOpen);
        cache.recycle(fresh);
        old = fresh;
    }
}

TEST_F(ImportCacheTest, ClearAndTheCapacityReleaseKeptImports) {
    const size_t before = openDescriptors();
    {
        ImportCache cache(false, device, 2);
        std::vector<std::unique_ptr<MemfdBuffer>> buffers;
        for (int i = 0; i < 3; ++i) {
            buffers.push_back(std::make_unique<MemfdBuffer>(4096));
            cache.recycle(cache.acquire(buffers.back()->fd, 4096));
        }
        // Three buffers and two kept imports (the oldest went).
        EXPECT_EQ(cache.keptCount(), 2u);
        EXPECT_EQ(openDescriptors(), before + 3 + 2);

        // An import in use at the clear is not kept when it comes back later.
        auto inUse = cache.acquire(buffers[0]->fd, 4096);
        ASSERT_NE(inUse, nullptr);
        cache.clear();
        EXPECT_EQ(cache.keptCount(), 0u);
        EXPECT_EQ(openDescriptors(), before + 3 + 1);
        cache.recycle(inUse);
        inUse.reset();
        EXPECT_EQ(cache.keptCount(), 0u);
        EXPECT_EQ(openDescriptors(), before + 3);

        // An import the cache never handed out is never kept.
        cache.recycle(std::make_shared<util::Memory>(4096, true, false, buffers[1]->fd, device));
        EXPECT_EQ(cache.keptCount(), 0u);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ImportCacheTest, AnUnusableDescriptorGivesNoImport) {
    ImportCache cache(false, device);
    EXPECT_EQ(cache.acquire(-1, 4096), nullptr);
    EXPECT_EQ(cache.acquire(buffer.fd, 0), nullptr);
    EXPECT_EQ(cache.keptCount(), 0u);
}

}  // namespace
}  // namespace vcodec::proprietary
