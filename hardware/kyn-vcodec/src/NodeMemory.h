// Access to the memory behind a buffer plane: a dma-buf (or memfd) descriptor.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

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

// The mapping of a buffer plane's memory, kept from one use of the buffer to the next as a driver
// keeps a dma-buf attached while the same one comes back in the same slot. It is made again when
// the descriptor names other memory (another file, or the same file with another size) or needs
// an access the mapping lacks.
class KeptMapping {
public:
    // All of |fd|'s memory, mapped; null when there is none or it cannot be mapped. |*size| is
    // its bytes.
    uint8_t* map(int fd, int prot, size_t* size) {
        struct stat st {};
        *size = 0;
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
            mMapping.reset();
            return nullptr;
        }
        const size_t bytes = static_cast<size_t>(st.st_size);
        if (!mMapping || st.st_dev != mDev || st.st_ino != mIno || bytes != mSize ||
            (prot & ~mProt) != 0) {
            mMapping.reset();
            mMapping = std::make_shared<Mapping>(fd, bytes, prot);
            mDev = st.st_dev;
            mIno = st.st_ino;
            mSize = bytes;
            mProt = prot;
        }
        if (!mMapping->data()) {
            mMapping.reset();
            return nullptr;
        }
        *size = bytes;
        return mMapping->data();
    }

private:
    std::shared_ptr<Mapping> mMapping;
    dev_t mDev = 0;
    ino_t mIno = 0;
    size_t mSize = 0;
    int mProt = 0;
};

// The size of the memory behind |fd|, 0 when there is none.
inline size_t fileSize(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
    return static_cast<size_t>(st.st_size);
}

inline bool validFd(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

}  // namespace kyn::vcodec_driver
