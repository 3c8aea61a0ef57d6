// Writes raw bytes to a file that is truncated on opening, through a stream buffer of chosen size,
// and supplies a microsecond clock.
#define LOG_TAG "C2KynVenc"

#include "C2KynProfiler.h"

#include <stdint.h>
#include <sys/time.h>

#include <log/log.h>

#include "C2KynLog.h"

namespace android {
namespace c2kynprofiler {

// This is wall-clock time, so setting the system clock shifts it.
uint64_t NowUs() {
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

Profiler::Profiler(std::string fileName, int level, uint32_t bufferSize)
    : mLevel(level), mFileName(std::move(fileName)), mBufferSize(bufferSize) {
    mStream = std::make_shared<std::ofstream>();
    // The buffer goes in before the file is opened: a file buffer takes a user buffer only
    // while it has no file.
    if (mBufferSize > 0) {
        mBuffer = std::shared_ptr<char[]>(new char[mBufferSize]);
        mStream->rdbuf()->pubsetbuf(mBuffer.get(), mBufferSize);
    }
    mStream->open(mFileName, std::ios::out | std::ios::trunc | std::ios::binary);
    // A failed open is only logged; the stream stays in its failed state and later writes have no
    // effect.
    if (mStream->fail() || mStream->bad()) {
        KLOGE("Failed to open file: %s\n", mFileName.c_str());
    }
}

Profiler::~Profiler() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (!mFlushed) mStream->flush();
    mFlushed = true;
    // The stream is closed and released before mBuffer, because its file buffer works in that
    // memory.
    mStream->close();
    mStream.reset();
    mBuffer.reset();
}

void Profiler::write(const void* bytes, size_t size) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    mStream->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    mFlushed = false;
}

}  // namespace c2kynprofiler
}  // namespace android
