/*
 * Checks how Memory obtains, maps, shares and releases buffers, through dma-buf heaps by default
 * and through ION once SetIonSupported is called. The kyn::memory layer below it records calls and
 * can be told to fail by name, so a test sets up that layer, builds a Memory and then inspects
 * both the object and the recorded calls. This state is shared by the whole process, which is why
 * the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <memorystandin/MemoryStandIn.h>
#include <vcodec/util/Memory.h>

#include <testsupport/LogCapture.h>

#include "memory/MemoryImpl.h"

namespace {

using vcodec::util::Memory;
using vcodec::util::MemoryDevice;
namespace standin = kyn::memory;

// Counts the entries of /proc/self/fd, leaving out the two dot entries. The descriptor that
// opendir itself uses is included, but it is there in each call, so two counts can still be
// compared.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// A new memfd has length 0, so ftruncate gives it its size before anyone maps it. The caller has
// to close the descriptor.
int newMemfd(size_t size) {
    int fd = memfd_create("caller", MFD_CLOEXEC);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    return fd;
}

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { standin::Reset(); }
    void TearDown() override { standin::Reset(); }
};

TEST_F(MemoryTest, DmaBufHeapAllocationIsMappedAndNamedByItsDescriptor) {
    // Size 0 yields an object without memory, and the allocator is not called at all.
    Memory empty(0, true, false, -1);
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_FALSE(empty.isAllocated());
    EXPECT_TRUE(standin::CallsNamed("BufferAllocator::Alloc").empty());

    Memory memory(4096, true, false, -1);
    EXPECT_EQ(memory.type(), vcodec::util::MEMORY_TYPE_DMA);
    ASSERT_NE(memory.get(), nullptr);
    // Without ION the CPU address is reported in place of a device address.
    EXPECT_EQ(memory.getMva(), reinterpret_cast<uint64_t>(memory.get()));
    EXPECT_EQ(memory.getHandle(), memory.getMemoryFd());
    EXPECT_EQ(memory.getSize(), 4096);
    auto allocs = standin::CallsNamed("BufferAllocator::Alloc");
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0].text, "kyn_mm");
    EXPECT_EQ(allocs[0].args, (std::vector<int64_t>{4096, 0, 1024}));
    std::memset(memory.get(), 0x5A, 4096);
    uint8_t byte = 0;
    // Reads byte 4095, the last of 4096, through the descriptor. This shows that the mapping
    // covers the full size and writes to the buffer itself, not to a private copy.
    ASSERT_EQ(pread(memory.getMemoryFd(), &byte, 1, 4095), 1);
    EXPECT_EQ(byte, 0x5A);
}

TEST_F(MemoryTest, ImportDuplicatesTheCallersDescriptor) {
    const int caller = newMemfd(8192);
    {
        Memory memory(8192, false, false, caller);
        ASSERT_TRUE(memory.isAllocated());
        // Memory works on a duplicate, so its destructor can close what it owns and leave the
        // caller's descriptor open.
        EXPECT_NE(memory.getMemoryFd(), caller);
        // The byte is read back through caller after the Memory is gone, which proves that both
        // descriptors refer to the same file.
        static_cast<uint8_t*>(memory.get())[100] = 7;
        EXPECT_TRUE(standin::CallsNamed("BufferAllocator::Alloc").empty());
    }
    EXPECT_NE(fcntl(caller, F_GETFD), -1);  // still the caller's
    uint8_t byte = 0;
    ASSERT_EQ(pread(caller, &byte, 1, 100), 1);
    EXPECT_EQ(byte, 7);
    close(caller);
}

TEST_F(MemoryTest, SecureMemoryWithoutIonIsNeverMapped) {
    kyn::test::LogCapture capture;
    Memory memory(4096, true, true, -1);
    EXPECT_EQ(memory.type(), vcodec::util::MEMORY_TYPE_DMA_SECURE);
    // Secure memory counts as allocated although get returns null, so code must ask isAllocated
    // and not take a null pointer for a failure.
    EXPECT_TRUE(memory.isAllocated());
    EXPECT_EQ(memory.get(), nullptr);
    EXPECT_EQ(memory.getMva(), 0u);
    EXPECT_EQ(memory.getSecMva(), 0u);
    EXPECT_GE(memory.getMemoryFd(), 0);
    auto allocs = standin::CallsNamed("BufferAllocator::Alloc");
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0].text, "kyn_svp_region");
    EXPECT_TRUE(capture.contains("[Memory] DMA_SECURE_MEMORY", "memory_c2"));
}

TEST_F(MemoryTest, FailuresLeaveTheMemoryUnallocatedAndLeakNothing) {
    // Taken outside the block, so that by the second count the destructors of all the objects
    // inside have run.
    const int before = openDescriptors();
    {
        kyn::test::LogCapture capture;
        standin::FailCall("BufferAllocator::Alloc");
        Memory failed(4096, true, false, -1);
        EXPECT_FALSE(failed.isAllocated());
        EXPECT_EQ(failed.get(), nullptr);
        EXPECT_TRUE(capture.contains("allocate allocator Alloc failed.", "memory_c2"));

        // ION stays on for the rest of this test, so the following objects take the ION path.
        standin::SetIonSupported(true);
        standin::FailCall("ion_map");
        Memory ion(4096, true, false, -1);
        EXPECT_FALSE(ion.isAllocated());
        EXPECT_TRUE(capture.contains("allocate ion_map failed.", "memory_c2"));

        standin::FailCall("ion_alloc_fd");
        Memory noFd(4096, true, false, -1);
        EXPECT_FALSE(noFd.isAllocated());
        EXPECT_TRUE(capture.contains("allocate ion_alloc_fd failed.", "memory_c2"));

        // In legacy mode an allocation takes two calls: ion_alloc gives a handle and ion_share
        // turns it into a descriptor. When the second fails, the handle from the first must be
        // freed, hence the count of 0 below.
        standin::SetIonLegacy(true);
        standin::FailCall("ion_share");
        Memory legacy(4096, true, false, -1);
        EXPECT_FALSE(legacy.isAllocated());
        EXPECT_EQ(standin::LiveIonHandles(), 0u);

        standin::FailCall("ion_alloc");
        Memory noHandle(4096, true, false, -1);
        EXPECT_FALSE(noHandle.isAllocated());
        EXPECT_TRUE(capture.contains("allocate ion_alloc failed.", "memory_c2"));

        const int caller = newMemfd(4096);
        // If the failed import kept a duplicate of caller, the final count would be one too high
        // even after the close.
        standin::FailCall("ion_import");
        Memory notImported(4096, true, false, caller);
        EXPECT_FALSE(notImported.isAllocated());
        EXPECT_TRUE(capture.contains("allocate ion_import failed.", "memory_c2"));
        close(caller);

        Memory ok(4096, true, false, -1);
        Memory secure(4096, true, true, -1);
        Memory dma(0, true, false, -1);
        // Buffers that were allocated normally are alive here. The higher count shows that the
        // counter notices them, which gives the equality after the block its meaning.
        EXPECT_GT(openDescriptors(), before);
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(standin::LiveIonHandles(), 0u);
}

TEST_F(MemoryTest, IonMemoryQueriesItsDeviceAddresses) {
    standin::SetIonSupported(true);
    auto device = std::make_shared<MemoryDevice>(false);
    EXPECT_EQ(device->type(), vcodec::util::MEMORY_TYPE_ION);
    EXPECT_EQ(device->getHandle(), device->ionDevice()->fd());

    Memory memory(4096, true, false, -1, device);
    ASSERT_NE(memory.get(), nullptr);
    EXPECT_NE(memory.getMva(), 0u);
    auto allocs = standin::CallsNamed("ion_alloc_fd");
    ASSERT_EQ(allocs.size(), 1u);
    // The first argument is the descriptor of the device passed in, so the allocation went through
    // that device, and the second is the size.
    EXPECT_EQ(allocs[0].args,
              (std::vector<int64_t>{device->ionDevice()->fd(), 4096, 1024, 1024, 1}));

    Memory secure(4096, false, true, -1, device);
    EXPECT_EQ(secure.type(), vcodec::util::MEMORY_TYPE_ION_SECURE);
    EXPECT_EQ(secure.get(), nullptr);
    // ION can give an address for secure memory, unlike the dma-buf case, where both address
    // queries return 0.
    EXPECT_NE(secure.getSecMva(), 0u);
}

TEST_F(MemoryTest, ADeviceAddressQueryGivesUpAfterTenAttempts) {
    standin::SetIonSupported(true);
    // With -1 the failure holds for each of the ten attempts.
    standin::FailCall("ion_vendor_ioctl", -1);
    kyn::test::LogCapture capture;
    Memory memory(4096, true, false, -1);
    EXPECT_NE(memory.get(), nullptr);  // still usable by the CPU
    auto queries = standin::CallsNamed("ion_vendor_ioctl");
    ASSERT_EQ(queries.size(), 10u);
    EXPECT_EQ(queries[0].args[1], 1);  // command
    EXPECT_EQ(queries[0].args[2], 8);  // device-address request
    EXPECT_EQ(capture.find("failed, retry", "memory_c2").size(), 10u);
    // FATAL is only a word in the message: construction goes on and the process survives.
    EXPECT_TRUE(capture.contains("[FATAL] Get Physical Address", "memory_c2"));
}

TEST_F(MemoryTest, FillAndDrainStayInsideBothBuffers) {
    Memory memory(64, true, false, -1);
    auto impl = memory.impl();
    uint8_t source[16];
    for (int i = 0; i < 16; ++i) source[i] = static_cast<uint8_t>(i + 1);
    // The arguments are the offset in the memory, the source, the length, the offset in the source
    // and the source size. 48 + 16 = 64 just fits, while 49 + 16 = 65 does not. In the third call
    // the source is too short, since 9 + 8 = 17 exceeds 16.
    EXPECT_TRUE(impl->fill(48, source, 16, 0, sizeof(source)));
    EXPECT_FALSE(impl->fill(49, source, 16, 0, sizeof(source)));  // past the memory
    EXPECT_FALSE(impl->fill(0, source, 8, 9, sizeof(source)));    // past the source
    EXPECT_FALSE(impl->fill(-1, source, 4, 0, sizeof(source)));
    uint8_t out[16] = {};
    // For drain the first offset belongs to the destination and the second to the memory. Offset 8
    // with length 16 needs 24 bytes of out, which has 16, so that call is refused.
    EXPECT_TRUE(impl->drain(0, out, 16, 48, sizeof(out)));
    EXPECT_EQ(std::memcmp(out, source, 16), 0);
    EXPECT_FALSE(impl->drain(8, out, 16, 0, sizeof(out)));  // past the destination
    EXPECT_FALSE(impl->drain(0, out, 17, 48, sizeof(out)));
    // One sync belongs to the successful fill and one to the successful drain, so refused calls
    // return before they touch the cache.
    EXPECT_EQ(standin::CallsNamed("BufferAllocator::CpuSyncStart").size(), 2u);
    EXPECT_TRUE(impl->cacheSync(vcodec::util::CACHE_SYNC_FOR_DEVICE));
}

TEST_F(MemoryTest, DmaBufsAreNamedAndARefusedNameIsLogged) {
    auto device = std::make_shared<MemoryDevice>(false);
    EXPECT_NE(device->getHandle(), 0);
    Memory memory(4096, true, false, -1, device);
    kyn::test::LogCapture capture;
    device->setBufferName(memory.getMemoryFd(), "c2venc-out");
    EXPECT_EQ(standin::BufferName(memory.getMemoryFd()), "c2venc-out");
    EXPECT_FALSE(capture.contains("DMA_BUF_SET_NAME failed"));

    // A descriptor that is no dma-buf refuses the name.
    const int other = newMemfd(16);
    device->setBufferName(other, "c2venc-in");
    EXPECT_TRUE(capture.contains("[Memory] DMA_BUF_SET_NAME failed for c2venc-in", "memory_c2"));
    close(other);
}

TEST_F(MemoryTest, AnIonDeviceThatCannotOpenEndsTheProcess) {
    standin::SetIonSupported(true);
    standin::FailCall("ion_open", -1);
    // The settings above are made first so that the child process has them when it builds the
    // device.
    EXPECT_DEATH({ MemoryDevice device(false); }, "ion_open failed.");
}

}  // namespace
