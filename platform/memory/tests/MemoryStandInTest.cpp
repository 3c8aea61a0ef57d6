// The failure injection of the memory stand-ins: each injectable call fails the way the real
// one does, as often as it was told, is recorded either way, and leaves nothing behind.
#include <gtest/gtest.h>

#include <ctype.h>
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <BufferAllocator/BufferAllocator.h>
#include <ion/ion.h>
#include <ion/ion_vendor.h>
#include <memorystandin/MemoryStandIn.h>

namespace {

namespace standin = kyn::memory;

constexpr size_t kSize = 4096;

int NewMemfd() {
    const int fd = memfd_create("caller", MFD_CLOEXEC);
    EXPECT_EQ(ftruncate(fd, kSize), 0);
    return fd;
}

// One call of the stand-in on a fresh device: its result (0 or a negative errno). Whatever the
// call made is released again, so a case can run any number of times.
struct Case {
    const char* name;
    int error;
    std::function<int(int device)> call;
};

int AllocFd(int device) {
    int fd = -1;
    const int ret = ion_alloc_fd(device, kSize, 1024, 1024, 1, &fd);
    if (ret == 0) close(fd);
    return ret;
}

int AllocHandle(int device) {
    ion_user_handle_t handle = 0;
    const int ret = ion_alloc(device, kSize, 1024, 1024, 1, &handle);
    if (ret == 0) ion_free(device, handle);
    return ret;
}

int MapBuffer(int device) {
    const int buffer = NewMemfd();
    unsigned char* address = nullptr;
    int mapFd = -1;
    const int ret =
            ion_map(device, buffer, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, 0, &address, &mapFd);
    if (ret == 0) {
        munmap(address, kSize);
        close(mapFd);
    }
    close(buffer);
    return ret;
}

// Runs |use| on a legacy handle that the case itself does not free.
int WithHandle(int device, const std::function<int(ion_user_handle_t)>& use) {
    standin::SetIonLegacy(true);
    const int buffer = NewMemfd();
    ion_user_handle_t handle = 0;
    EXPECT_EQ(ion_import(device, buffer, &handle), 0);
    close(buffer);
    return use(handle);
}

int ShareHandle(int device) {
    return WithHandle(device, [&](ion_user_handle_t handle) {
        int fd = -1;
        const int ret = ion_share(device, handle, &fd);
        if (ret == 0) close(fd);
        ion_free(device, handle);
        return ret;
    });
}

int FreeHandle(int device) {
    // Handles whose free was failed on purpose are freed by the next free that works.
    static std::vector<ion_user_handle_t> kept;
    return WithHandle(device, [&](ion_user_handle_t handle) {
        const int ret = ion_free(device, handle);
        if (ret != 0) {
            kept.push_back(handle);
            return ret;
        }
        for (ion_user_handle_t old : kept) ion_free(device, old);
        kept.clear();
        return ret;
    });
}

int ImportBuffer(int device) {
    const int buffer = NewMemfd();
    ion_user_handle_t handle = 0;
    const int ret = ion_import(device, buffer, &handle);
    if (ret == 0) ion_free(device, handle);
    close(buffer);
    return ret;
}

int AskDeviceAddress(int device) {
    uint8_t record[80] = {};
    const uint32_t command = 8;
    memcpy(record, &command, sizeof(command));
    return ion_vendor_ioctl(device, 1, record);
}

int SyncCache(int device) {
    uint8_t record[80] = {};
    return ion_vendor_ioctl(device, 0, record);
}

int HeapAlloc(int) {
    BufferAllocator allocator;
    const int fd = allocator.Alloc("kyn_mm", kSize, 0, 1024);
    if (fd < 0) return fd;
    close(fd);
    return 0;
}

int SyncStart(int) {
    BufferAllocator allocator;
    const int fd = NewMemfd();
    const int ret = allocator.CpuSyncStart(fd, kSyncWrite);
    close(fd);
    return ret;
}

int SyncEnd(int) {
    BufferAllocator allocator;
    const int fd = NewMemfd();
    const int ret = allocator.CpuSyncEnd(fd, kSyncRead);
    close(fd);
    return ret;
}

const Case kCases[] = {
        {"ion_alloc_fd", -ENOMEM, AllocFd},
        {"ion_alloc", -ENOMEM, AllocHandle},
        {"ion_map", -ENOMEM, MapBuffer},
        {"ion_share", -EINVAL, ShareHandle},
        {"ion_free", -EINVAL, FreeHandle},
        {"ion_import", -EINVAL, ImportBuffer},
        {"ion_vendor_ioctl", -EIO, AskDeviceAddress},
        {"ion_vendor_ioctl", -EIO, SyncCache},
        {"BufferAllocator::Alloc", -ENOMEM, HeapAlloc},
        {"BufferAllocator::CpuSyncStart", -EIO, SyncStart},
        {"BufferAllocator::CpuSyncEnd", -EIO, SyncEnd},
};

class MemoryStandInTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        standin::Reset();
        mDevice = ion_open();
        ASSERT_GE(mDevice, 0);
    }
    void TearDown() override {
        ion_close(mDevice);
        EXPECT_EQ(standin::LiveIonHandles(), 0u);
        standin::Reset();
    }
    int call() { return GetParam().call(mDevice); }

    int mDevice = -1;
};

TEST_P(MemoryStandInTest, FailsOnceWhenToldOnce) {
    const Case& c = GetParam();
    ASSERT_EQ(call(), 0);
    standin::FailCall(c.name);
    EXPECT_EQ(call(), c.error);
    EXPECT_EQ(call(), 0);
}

TEST_P(MemoryStandInTest, FailsForGoodUntilReset) {
    const Case& c = GetParam();
    standin::FailCall(c.name, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(), c.error) << "call " << i + 1;
    // The failing calls are recorded like the others.
    EXPECT_GE(standin::CallsNamed(c.name).size(), 3u);
    standin::Reset();
    EXPECT_EQ(call(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, MemoryStandInTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = std::to_string(info.index) + "_" + info.param.name;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// An ion device the stand-in is told not to open answers like a kernel without the driver.
TEST(MemoryStandInDeviceTest, AnIonDeviceThatFailsToOpen) {
    standin::Reset();
    standin::FailCall("ion_open");
    EXPECT_EQ(ion_open(), -ENODEV);
    const int device = ion_open();
    EXPECT_GE(device, 0);
    ion_close(device);
    standin::Reset();
}

}  // namespace
