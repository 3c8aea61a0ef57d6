// A device root holding the stand-in driver library at "/vendor/lib64/libvcengine.so", with the
// library's test controls, plus memfd-backed Buffers.
#pragma once

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/DeviceRoot.h>
#include <testsupport/EngineClient.h>
#include <vcengine/VcEngineControl.h>
#include <vcodec/Buffer.h>
#include <vcodec/EventInfo.h>

namespace vcodec::proprietary::test {

class DriverLibraryFixture {
public:
    explicit DriverLibraryFixture(const char* builtLibrary = VCENGINE_PATH) {
        mRoot.copyFile(builtLibrary, "/vendor/lib64/libvcengine.so");
        mControl =
                std::make_unique<vcengine::Control>(mRoot.hostPath("/vendor/lib64/libvcengine.so"));
        if (mControl->ok()) mControl->reset();
    }
    vcengine::Control& library() { return *mControl; }
    kyn::test::DeviceRoot& root() { return mRoot; }

private:
    kyn::test::DeviceRoot mRoot;
    std::unique_ptr<vcengine::Control> mControl;
};

// A memfd of |size| bytes, owned by the returned holder, as a Buffer with one dma-buf plane.
struct MemfdBuffer {
    int fd = -1;
    size_t size = 0;
    std::shared_ptr<Buffer> buffer;

    explicit MemfdBuffer(size_t bytes) : size(bytes) {
        fd = memfd_create("prop-test", MFD_CLOEXEC);
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            close(fd);
            fd = -1;
        }
        buffer = std::make_shared<Buffer>();
        Plane plane;
        plane.memory = std::make_shared<Dma>(fd, static_cast<int64_t>(bytes));
        buffer->planes.push_back(plane);
    }
    ~MemfdBuffer() {
        if (fd >= 0) close(fd);
    }
    MemfdBuffer(const MemfdBuffer&) = delete;
    MemfdBuffer& operator=(const MemfdBuffer&) = delete;

    void write(const std::vector<uint8_t>& bytes) {
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        std::memcpy(map, bytes.data(), std::min(size, bytes.size()));
        munmap(map, size);
    }
    std::vector<uint8_t> read(size_t length) const {
        std::vector<uint8_t> out(std::min(length, size));
        if (out.empty()) return out;
        void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        std::memcpy(out.data(), map, out.size());
        munmap(map, size);
        return out;
    }
};

// The engine's client, with output buffers for the library's largest pictures, each named by its
// number (the decoder lends them by that name).
struct Client : kyn::test::EngineClient {
    Client() {
        outputSize = 1 << 20;
        nameOutputs = true;
    }
};

// The sub-type of a fatal event (0 when it carries none).
inline uint32_t subTypeOf(const EventInfo& event) { return Client::subTypeOf(event); }

// Descriptors the process holds open (each import of a buffer holds one of its own).
inline size_t openDescriptors() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

}  // namespace vcodec::proprietary::test
