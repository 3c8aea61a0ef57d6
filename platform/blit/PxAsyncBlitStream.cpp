/*
 * Runs blit jobs for a stream on one worker thread and reports the end of each through a fence. A
 * job goes through createJob, setConfigBegin, the source and destination setters, setConfigEnd and
 * invalidate, which checks it and queues it. The worker then waits for the buffers' fences, maps
 * both buffers, converts the picture and signals the job's fence. Impl holds the jobs and the
 * queue under one lock shared by callers and worker. Calls and job states also go to BlitRecord,
 * which can force a call to fail.
 */
#include <PxAsyncBlitStream.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

// Has to be defined before log/log.h is included, since that header supplies a default tag when
// none is set.
#define LOG_TAG "PxAsyncBlitStream"
#include <log/log.h>

#include <android-base/unique_fd.h>
#include <kynblit/BlitRecord.h>
#include <kynsync/Fence.h>
#include <sync/sync.h>

#include "PictureConverter.h"

using android::base::unique_fd;
using kyn::blit::BlitCall;
using kyn::blit::BlitJob;
using kyn::blit::BlitRecord;
using kyn::blit::Picture;

namespace {

constexpr const char* kStream = "PxAsyncBlitStream";
// How long a job waits for the fence of a buffer it was given before it fails.
constexpr int kBufferFenceTimeoutMs = 3000;
// PlanesAt also handles at most three planes.
constexpr uint32_t kMaxPlanes = 3;

// Shared by all streams, because BlitRecord identifies a job by its id alone and equal ids would
// overwrite each other's state.
std::atomic<uint32_t> gNextJobId{1};

// What the setters gathered for one end of a job. The buffer and the configuration may arrive in
// either order, so each has its own flag and Validate asks for both. The descriptors are
// duplicates owned by the job.
struct Side {
    bool bufferSet = false;
    bool configSet = false;
    unique_fd fd;
    unique_fd fence;
    Picture picture;
    PxRect rect{};  // source crop or destination region
};

struct Job {
    uint32_t id = 0;
    // The job's end of the fence pair, used once to report success or failure.
    unique_fd signaller;
    Side src, dst;
    int rotation = 0;
};

void AddRect(std::vector<int64_t>* args, const PxRect& rect) {
    args->insert(args->end(),
                 {rect.x, rect.xSub, rect.y, rect.ySub, rect.w, rect.wSub, rect.h, rect.hSub});
}

// A copy of |fd| that stays usable after the caller closes its own; -1 stays -1.
bool DupOptional(int fd, unique_fd* out) {
    if (fd < 0) {
        out->reset();
        return true;
    }
    // Replaces and closes a descriptor from an earlier call for the same job. The close-on-exec
    // flag keeps the duplicate out of programs the process starts.
    out->reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return out->get() >= 0;
}

uint64_t FileSize(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) return static_cast<uint64_t>(st.st_size);
    // Some descriptors, such as dma-bufs, can report no size through fstat but do support seeking
    // to the end. A result of 0 makes Validate refuse the job.
    off_t end = lseek(fd, 0, SEEK_END);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

// Maps a side's buffer; null on failure.
uint8_t* Map(const Side& side, bool writable) {
    size_t length = kyn::blit::TotalSize(side.picture);
    // MAP_SHARED makes the written pixels reach the buffer itself; a private mapping would keep
    // them in this process.
    void* base = mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                      side.fd.get(), 0);
    return base == MAP_FAILED ? nullptr : static_cast<uint8_t*>(base);
}

std::string WaitFence(const unique_fd& fence) {
    // A missing fence means the buffer is ready. sync_wait leaves the reason in errno, which is
    // the timeout error if the time ran out.
    if (fence.get() < 0 || sync_wait(fence.get(), kBufferFenceTimeoutMs) == 0) return "";
    return std::string("buffer fence: ") + strerror(errno);
}

std::string Run(Job* job) {
    // The fences are waited for in turn, each with its own timeout, so a job can spend up to 6000
    // ms here. Nothing is mapped until both have signalled.
    std::string error = WaitFence(job->src.fence);
    if (error.empty()) error = WaitFence(job->dst.fence);
    if (!error.empty()) return error;
    uint8_t* src = Map(job->src, false);
    uint8_t* dst = Map(job->dst, true);
    if (src == nullptr || dst == nullptr) {
        error = std::string("mapping a buffer failed: ") + strerror(errno);
    } else {
        job->src.picture.base = src;
        job->dst.picture.base = dst;
        error = kyn::blit::ConvertPicture(job->src.picture, job->dst.picture, job->rotation);
    }
    // Each mapping is released on its own, since one may have succeeded where the other failed.
    if (src != nullptr) munmap(src, kyn::blit::TotalSize(job->src.picture));
    if (dst != nullptr) munmap(dst, kyn::blit::TotalSize(job->dst.picture));
    return error;
}

// Why the job cannot run, or empty.
std::string Validate(Job* job) {
    if (!job->src.bufferSet || !job->src.configSet || !job->dst.bufferSet || !job->dst.configSet) {
        return "source or destination not configured";
    }
    for (Side* side : {&job->src, &job->dst}) {
        // More than a check: it stores the resolved rectangle in the picture, which ConvertPicture
        // reads later.
        std::string error = kyn::blit::CheckPicture(&side->picture, side->rect);
        if (!error.empty()) return (side == &job->src ? "source: " : "destination: ") + error;
        // Touching a mapped page beyond the end of a file raises SIGBUS, so a short buffer has to
        // be refused before the worker maps it.
        if (FileSize(side->fd.get()) < kyn::blit::TotalSize(side->picture)) {
            return side == &job->src ? "source buffer smaller than its planes"
                                     : "destination buffer smaller than its planes";
        }
    }
    return "";
}

}  // namespace

struct PxAsyncBlitStream::Impl {
    std::mutex lock;
    std::map<uint32_t, Job> jobs;         // created, not started
    std::optional<uint32_t> configuring;  // between setConfigBegin and setConfigEnd
    std::optional<uint32_t> configured;   // ended, waiting for invalidate

    std::condition_variable queueChanged;
    std::deque<Job> queue;  // started, run in order by the worker
    bool ending = false;
    // Declared last so that the lock, the condition variable and the queue exist before the thread
    // starts using them.
    std::thread worker;

    Impl() : worker([this] { work(); }) {}

    ~Impl() {
        {
            // Set under the lock so the worker cannot test the flag, miss the change and then
            // sleep through the notification.
            std::lock_guard<std::mutex> guard(lock);
            ending = true;
        }
        queueChanged.notify_all();
        // Waits for jobs already queued, because the worker leaves only once the queue is empty.
        // Destroying a stream can therefore take as long as its remaining jobs.
        worker.join();
        // Jobs never started: closing their signallers fails their fences.
    }

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> guard(lock);
                queueChanged.wait(guard, [this] { return ending || !queue.empty(); });
                // Tests the queue and not |ending|, so jobs started before the destructor still
                // run.
                if (queue.empty()) return;
                // Moved into a local so that Run works without the lock and callers can configure
                // further jobs meanwhile.
                job = std::move(queue.front());
                queue.pop_front();
            }
            std::string error = Run(&job);
            if (!error.empty()) ALOGE("job %u failed: %s", job.id, error.c_str());
            // Recorded before the fence is signalled, so whoever wakes on the fence already finds
            // the final state.
            BlitRecord::setJob({job.id,
                                error.empty() ? BlitJob::State::kDone : BlitJob::State::kFailed,
                                error});
            kyn::sync::SignalFence(job.signaller.get(), !error.empty());
        }
    }

    // The job being configured, or null.
    Job* current() {
        // The caller must hold |lock|, and keep it while using the returned pointer, because
        // invalidate can remove the job from the map.
        if (!configuring) return nullptr;
        auto it = jobs.find(*configuring);
        return it == jobs.end() ? nullptr : &it->second;
    }
};

namespace {

// Records the call and answers a forced failure when a test asked for one.
std::optional<int> Begin(const char* name, const std::vector<int64_t>& args) {
    std::optional<int> forced = BlitRecord::takeFailure(name);
    // Recorded here because the caller returns at once and does not reach Finish. Each call thus
    // appears once in the record, and a forced failure leaves the stream's state untouched.
    if (forced) BlitRecord::addCall({kStream, name, args, *forced});
    return forced;
}

int Finish(const char* name, std::vector<int64_t> args, int result) {
    BlitRecord::addCall({kStream, name, std::move(args), result});
    return result;
}

bool ValidPlanes(const uint32_t* planeSizes, uint32_t planeCount) {
    return planeSizes != nullptr && planeCount >= 1 && planeCount <= kMaxPlanes;
}

void AddPlanes(std::vector<int64_t>* args, const uint32_t* planeSizes, uint32_t planeCount) {
    // The setters build their argument list before validating, so this check keeps a null array or
    // an excessive count from being read.
    if (!ValidPlanes(planeSizes, planeCount)) return;
    args->insert(args->end(), planeSizes, planeSizes + planeCount);
}

}  // namespace

PxAsyncBlitStream::PxAsyncBlitStream() : mImpl(std::make_unique<Impl>()) {
    BlitRecord::addCall({kStream, "construct", {}, 0});
}

// Defined here, where Impl is complete, because destroying the unique_ptr needs the full type.
PxAsyncBlitStream::~PxAsyncBlitStream() = default;

// On success the caller owns |fence| and must close it. If no fence can be made, or a failure is
// forced, both output arguments keep their old values.
int PxAsyncBlitStream::createJob(uint32_t& jobId, int& fence) {
    if (auto forced = Begin("createJob", {})) return *forced;
    kyn::sync::FencePair pair;
    if (!kyn::sync::CreateFence(&pair)) {
        ALOGE("createJob: no fence: %s", strerror(errno));
        return Finish("createJob", {}, -1);
    }
    Job job;
    job.id = gNextJobId++;
    job.signaller = std::move(pair.signaller);
    jobId = job.id;
    // Gives up ownership; without the release, |pair| would close the descriptor on return.
    fence = pair.fence.release();
    std::lock_guard<std::mutex> guard(mImpl->lock);
    mImpl->jobs.emplace(job.id, std::move(job));
    return Finish("createJob", {jobId, fence}, 0);
}

int PxAsyncBlitStream::setConfigBegin(uint32_t jobId) {
    std::vector<int64_t> args{jobId};
    if (auto forced = Begin("setConfigBegin", args)) return *forced;
    std::lock_guard<std::mutex> guard(mImpl->lock);
    // One job at a time can be configured on a stream. A job that was started is no longer in
    // |jobs|, so it cannot be opened again.
    if (mImpl->configuring || mImpl->jobs.count(jobId) == 0) {
        return Finish("setConfigBegin", args, -1);
    }
    mImpl->configuring = jobId;
    return Finish("setConfigBegin", args, 0);
}

int PxAsyncBlitStream::setSrcBuffer(int fd, uint32_t* planeSizes, uint32_t planeCount,
                                    int fenceFd) {
    std::vector<int64_t> args{fd, planeCount, fenceFd};
    AddPlanes(&args, planeSizes, planeCount);
    if (auto forced = Begin("setSrcBuffer", args)) return *forced;
    std::lock_guard<std::mutex> guard(mImpl->lock);
    Job* job = mImpl->current();
    // The order matters: the descriptors are duplicated only once the job and the arguments have
    // been accepted.
    if (job == nullptr || fd < 0 || !ValidPlanes(planeSizes, planeCount) ||
        !DupOptional(fd, &job->src.fd) || !DupOptional(fenceFd, &job->src.fence)) {
        return Finish("setSrcBuffer", args, -1);
    }
    // The sizes are copied, so the caller's array need not outlive the call.
    job->src.picture.planeSizes.assign(planeSizes, planeSizes + planeCount);
    job->src.bufferSet = true;
    return Finish("setSrcBuffer", args, 0);
}

int PxAsyncBlitStream::setSrcConfig(int width, int height, int yPitch, int uvPitch,
                                    PX_COLOR_ENUM color, PX_PROFILE_ENUM profile,
                                    PxInterlaceFormat interlace, PxSecure secure, bool doFlush,
                                    uint32_t flags) {
    // The interlace, secure, flush and flag arguments are recorded but not stored in the job, so
    // they do not affect the conversion.
    std::vector<int64_t> args{width,   height,    yPitch, uvPitch, color,
                              profile, interlace, secure, doFlush, flags};
    if (auto forced = Begin("setSrcConfig", args)) return *forced;
    std::lock_guard<std::mutex> guard(mImpl->lock);
    Job* job = mImpl->current();
    // A zero uvPitch passes because RGB pictures have no chroma plane. CheckPicture later compares
    // it with the row size for YUV formats.
    if (job == nullptr || width <= 0 || height <= 0 || yPitch <= 0 || uvPitch < 0) {
        return Finish("setSrcConfig", args, -1);
    }
    Picture& picture = job->src.picture;
    picture.width = width;
    picture.height = height;
    picture.yPitch = yPitch;
    picture.uvPitch = uvPitch;
    picture.color = color;
    picture.profile = profile;
    job->src.configSet = true;
    return Finish("setSrcConfig", args, 0);
}

int PxAsyncBlitStream::setSrcCrop(uint32_t port, PxRect crop) {
    std::vector<int64_t> args{port};
    AddRect(&args, crop);
    if (auto forced = Begin("setSrcCrop", args)) return *forced;
    std::lock_guard<std::mutex> guard(mImpl->lock);
    Job* job = mImpl->current();
    if (job == nullptr || port != 0) return Finish("setSrcCrop", args, -1);
    // Kept as given, and checked against the picture in invalidate, so the crop may be set before
    // the configuration. Without this call the rectangle stays all zero and covers the whole
    // picture.
    job->src.rect = crop;
    return Finish("setSrcCrop", args, 0);
}

int PxAsyncBlitStream::setDstBuffer(uint32_t port, int fd, uint32_t* planeSizes,
                                    uint32_t planeCount, int fenceFd) {
    std::vector<int64_t> args{port, fd, planeCount, fenceFd};
    AddPlanes(&args, planeSizes, planeCount);
    if (auto forced = Begin("setDstBuffer", args)) return *forced;
    std::lock_guard<std::mutex> guard(mImpl->lock);
    Job* job = mImpl->current();
    // Port 0 is the one destination accepted here and in the other setters that take a port.
    if (job == nullptr || port != 0 || fd < 0 || !ValidPlanes(planeSizes, planeCount) ||
        !DupOptional(fd, &job->dst.fd) || !DupOptional(fenceFd, &job->dst.fence)) {
        return Finish("setDstBuffer", args, -1);
    }
    job->dst.picture.planeSizes.assign(planeSizes, planeSizes + planeCount);
    job->dst.bufferSet = true;
    return Finish("setDstBuffer", args, 0);
}

int PxAsyncBlitStream::setDstConfig(uint32_t port, int width, int height, int yPitch, int uvPitch,
                                    PX_COLOR_ENUM color, PX_PROFILE_ENUM profile,
                                    PxInterlaceFormat interlace, PxRect* roi, PxSecure secure,
                                    bool doFlush, uint32_t flags, int reserved) {
    std::vector<int64_t> args{port,    width,     height, yPitch,  uvPitch, color,
                              profile, interlace, secure, doFlush, flags,   reserved};
    // The record has 12 values without a region and 20 with one, as AddRect appends eight.
    if (roi != nullptr) AddRect(&args, *roi);
    if (auto forced = Begin("setDstConfig", args)) return *forced;
    std::lock_guard<std::mutex> guard(mImpl->lock);
    Job* job = mImpl->current();
    if (job == nullptr || port != 0 || width <= 0 || height <= 0 || yPitch <= 0 || uvPitch < 0) {
        return Finish("setDstConfig", args, -1);
    }
    Picture& picture = job->dst.picture;
    picture.width = width;
    picture.height = height;
    picture.yPitch = yPitch;
    picture.uvPitch = uvPitch;
    picture.color = color;
    picture.profile = profile;
    // A null region becomes a zero rectangle, which CheckPicture widens to the whole picture. It
    // also replaces a region set by an earlier call.
    job->dst.rect = roi != nullptr ? *roi : PxRect{};
    job->dst.configSet = true;
    return Finish("setDstConfig", args, 0);
}

int PxAsyncBlitStream::setRotate(uint32_t port, int degrees) {
    std::vector<int64_t> args{port, degrees};
    if (auto forced = Begin("setRotate", args)) return *forced;
    std::lock_guard<std::mutex> guard(mImpl->lock);
    Job* job = mImpl->current();
    // Limited to the values that Rotate can cast to a libyuv mode, so 45 or -90 is refused. A job
    // that skips this call keeps 0.
    if (job == nullptr || port != 0 ||
        (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270)) {
        return Finish("setRotate", args, -1);
    }
    job->rotation = degrees;
    return Finish("setRotate", args, 0);
}

int PxAsyncBlitStream::setConfigEnd() {
    if (auto forced = Begin("setConfigEnd", {})) return *forced;
    std::lock_guard<std::mutex> guard(mImpl->lock);
    if (mImpl->current() == nullptr) return Finish("setConfigEnd", {}, -1);
    // A stream remembers one ended job, so call invalidate before ending the configuration of
    // another; a second setConfigEnd replaces the id stored here.
    mImpl->configured = mImpl->configuring;
    mImpl->configuring.reset();
    return Finish("setConfigEnd", {}, 0);
}

int PxAsyncBlitStream::invalidate(timeval* deadline) {
    std::vector<int64_t> args;
    // The deadline is recorded and has no effect on when the job runs.
    if (deadline != nullptr) args = {deadline->tv_sec, deadline->tv_usec};
    if (auto forced = Begin("invalidate", args)) return *forced;
    std::unique_lock<std::mutex> guard(mImpl->lock);
    auto it = mImpl->configured ? mImpl->jobs.find(*mImpl->configured) : mImpl->jobs.end();
    if (it == mImpl->jobs.end()) return Finish("invalidate", args, -1);
    // Taken out of the map before validation, so a job that fails the check is used up too and
    // cannot be corrected and started again.
    Job job = std::move(it->second);
    mImpl->jobs.erase(it);
    mImpl->configured.reset();
    std::string error = Validate(&job);
    if (!error.empty()) {
        guard.unlock();
        ALOGE("job %u cannot run: %s", job.id, error.c_str());
        BlitRecord::setJob({job.id, BlitJob::State::kFailed, error});
        // The caller may already be waiting on the fence from createJob, so a refused job must
        // signal it with an error as well as return -1.
        kyn::sync::SignalFence(job.signaller.get(), true);
        return Finish("invalidate", args, -1);
    }
    // Recorded while the lock is held and before the job is queued. Otherwise the worker could
    // finish first and its final state would be overwritten by kRunning.
    BlitRecord::setJob({job.id, BlitJob::State::kRunning, ""});
    mImpl->queue.push_back(std::move(job));
    // Released before notifying, so the woken worker does not have to wait for this thread to give
    // up the lock.
    guard.unlock();
    mImpl->queueChanged.notify_all();
    return Finish("invalidate", args, 0);
}
