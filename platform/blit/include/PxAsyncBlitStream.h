// Asynchronous blit jobs: each job converts, crops, rotates and scales one picture between two
// buffers given as descriptors with their plane sizes, and signals its fence when it is done.
//
// A job: createJob, setConfigBegin, the source and destination calls, setRotate (optional),
// setConfigEnd, then invalidate starts the job last configured. Every call answers 0 or a
// negative value; a call out of that order, or with bad values, answers -1 and changes nothing.
// A job that cannot run (an unsupported colour code, a buffer smaller than its planes) fails at
// invalidate, which then answers -1 and signals the fence with an error.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include <memory>

#include <PxDefs.h>

class PxAsyncBlitStream {
public:
    PxAsyncBlitStream();
    // Finishes the jobs already started; fences of jobs never started are signalled with an error.
    ~PxAsyncBlitStream();
    PxAsyncBlitStream(const PxAsyncBlitStream&) = delete;
    PxAsyncBlitStream& operator=(const PxAsyncBlitStream&) = delete;

    // A new job and its fence descriptor, which the caller owns and closes.
    int createJob(uint32_t& jobId, int& fence);
    int setConfigBegin(uint32_t jobId);
    // |fenceFd| (or -1) must signal before the buffer is read.
    int setSrcBuffer(int fd, uint32_t* planeSizes, uint32_t planeCount, int fenceFd);
    int setSrcConfig(int width, int height, int yPitch, int uvPitch, PX_COLOR_ENUM color,
                     PX_PROFILE_ENUM profile, PxInterlaceFormat interlace, PxSecure secure,
                     bool doFlush, uint32_t flags);
    int setSrcCrop(uint32_t port, PxRect crop);
    int setDstBuffer(uint32_t port, int fd, uint32_t* planeSizes, uint32_t planeCount, int fenceFd);
    int setDstConfig(uint32_t port, int width, int height, int yPitch, int uvPitch,
                     PX_COLOR_ENUM color, PX_PROFILE_ENUM profile, PxInterlaceFormat interlace,
                     PxRect* roi, PxSecure secure, bool doFlush, uint32_t flags, int reserved);
    // Clockwise rotation of the source crop into the destination: 0, 90, 180 or 270.
    int setRotate(uint32_t port, int degrees);
    int setConfigEnd();
    // Starts the job last configured; |deadline| (may be null) is when it should be done.
    int invalidate(timeval* deadline);

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};
