/*
 * Implements the bounds-checked copies between caller memory and a mapped buffer that the memory
 * kinds inherit. Both directions first make sure the buffer exists, then check both ranges, and
 * only then copy between the begin and end CPU access hooks, which a subclass may override.
 */
#include "MemoryImpl.h"

#include <cstring>

#include <log/log.h>

#define LOG_TAG_MEMORY "memory_c2"

namespace vcodec::util {

namespace {

// [start, start + length) inside [0, total).
bool inside(int64_t start, int64_t length, int64_t total) {
    // Comparing with total - start avoids a sum that could overflow. For total 100, start 90 and
    // length 20, 20 <= 10 fails; start 100 with length 0 passes.
    return start >= 0 && length >= 0 && start <= total && length <= total - start;
}

}  // namespace

bool MemoryImpl::ensureAllocated(const char* who) {
    if (mAllocated) return true;
    // Logged even if the allocation that follows succeeds.
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG_MEMORY, "[%s] size %u not allocated", who,
                        static_cast<unsigned>(mSize));
    return reallocate(mSize) && mAllocated;
}

bool MemoryImpl::fill(int offset, const void* src, int length, int srcOffset, size_t otherSize) {
    // A buffer can be allocated and still have no CPU mapping, so mVa is checked separately.
    if (!ensureAllocated("Memory") || !mVa || !src) return false;
    if (!inside(offset, length, mSize) ||
        !inside(srcOffset, length, static_cast<int64_t>(otherSize))) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG_MEMORY,
                            "[Memory] fill refused: offset %d length %d srcOffset %d size %d",
                            offset, length, srcOffset, mSize);
        return false;
    }
    // The hooks must bracket the copy, and both get the same sync direction: for the device here,
    // for the CPU in drain.
    beginCpuAccess(CACHE_SYNC_FOR_DEVICE);
    std::memcpy(static_cast<uint8_t*>(mVa) + offset, static_cast<const uint8_t*>(src) + srcOffset,
                static_cast<size_t>(length));
    endCpuAccess(CACHE_SYNC_FOR_DEVICE);
    return true;
}

bool MemoryImpl::drain(int offset, void* dst, int length, int memOffset, size_t otherSize) {
    if (!ensureAllocated("Memory") || !mVa || !dst) return false;
    // The roles swap compared with fill: memOffset is checked against the buffer, and offset
    // against the caller's memory.
    if (!inside(memOffset, length, mSize) ||
        !inside(offset, length, static_cast<int64_t>(otherSize))) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG_MEMORY,
                            "[Memory] drain refused: offset %d length %d memOffset %d size %d",
                            offset, length, memOffset, mSize);
        return false;
    }
    beginCpuAccess(CACHE_SYNC_FOR_CPU);
    std::memcpy(static_cast<uint8_t*>(dst) + offset, static_cast<const uint8_t*>(mVa) + memOffset,
                static_cast<size_t>(length));
    endCpuAccess(CACHE_SYNC_FOR_CPU);
    return true;
}

}  // namespace vcodec::util
