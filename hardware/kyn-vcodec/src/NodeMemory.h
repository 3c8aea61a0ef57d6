// Access to the memory behind a buffer plane: a dma-buf (or memfd) descriptor.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace kyn::vcodec_driver {

// A shared mapping of a descriptor, released with the object.
class Mapping {
public:
    Mapping(int fd, size_t size, int prot) : mSize(size) {
        if (fd >= 0 && size > 0) {
            void* p = mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) mData = static_cast<uint8_t*>(p);
        }
    }
    ~Mapping() {
        if (mData) munmap(mData, mSize);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    uint8_t* data() const { return mData; }

private:
    uint8_t* mData = nullptr;
    size_t mSize;
};

// The size of the memory behind |fd|, 0 when there is none.
inline size_t fileSize(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
    return static_cast<size_t>(st.st_size);
}

inline bool validFd(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

}  // namespace kyn::vcodec_driver
