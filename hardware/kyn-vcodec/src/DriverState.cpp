#include "DriverState.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

#include <vcodec/v4l2/KynVideoDev.h>

#include "NodeContext.h"
#include "NodeList.h"

namespace kyn::vcodec_driver {

DriverState& DriverState::get() {
    // Never destroyed: calls may arrive from static destructors of other objects.
    static DriverState* state = [] {
        auto* s = new DriverState();
        s->setDefaults();
        return s;
    }();
    return *state;
}

void DriverState::setDefaults() {
    nodes = nodesFromEnvironment();
    hideUnlisted = true;
    rawFormats = {V4L2_PIX_FMT_NV12,   V4L2_PIX_FMT_NV21,  V4L2_PIX_FMT_YUV420,
                  V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_RGB32, V4L2_PIX_FMT_ARGB32};
    // KYN_VCODEC_STANDARD=1 loads the driver with only the standard V4L2 interface, for
    // clients written to it alone: the standard coded formats (HEVC under its standard
    // code), and no profile and level words in the frame sizes' reserved fields.
    const char* standard = getenv("KYN_VCODEC_STANDARD");
    standardOnly = standard && strcmp(standard, "1") == 0;
    if (standardOnly) {
        codedFormats = {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_HEVC, V4L2_PIX_FMT_MPEG4,
                        V4L2_PIX_FMT_H263};
    } else {
        codedFormats = {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_H265, V4L2_PIX_FMT_MPEG4, V4L2_PIX_FMT_H263,
                        V4L2_PIX_FMT_HEIF};
    }
    frameSizes.clear();
    auto add = [this](uint32_t fourcc, uint32_t mask, uint32_t levelWord) {
        FrameSizeAnswer a;
        a.pixelformat = fourcc;
        a.stepwise = {64, 4096, 2, 64, 2176, 2};
        a.profileMask = mask;
        a.levelWord = levelWord;
        frameSizes[fourcc] = a;
    };
    add(V4L2_PIX_FMT_H264, 0x17, 15);  // up to level 5.1
    add(V4L2_PIX_FMT_H265, 0x1,
        8 | (2u << vcodec::v4l2::kFrameSizeTierShift));  // main, both tiers to 5.1
    add(V4L2_PIX_FMT_HEVC, 0x1, 8 | (2u << vcodec::v4l2::kFrameSizeTierShift));
    add(V4L2_PIX_FMT_MPEG4, 0x3, 7);
    add(V4L2_PIX_FMT_H263, 0x1, 7);
    add(V4L2_PIX_FMT_HEIF, 0x1, 0);
    minInputBuffers = 0;
    minOutputBuffers = 0;
    maxBuffers = 32;
    planes = 1;
    for (auto& v : resolutionChange) v = 0;
    requestFaults.clear();
    pollFailures = 0;
    pollErrno = 0;
    pollTimeOuts = 0;
    pollCalls = 0;
    holdOutput = false;
    answerAlterations.clear();
    clearRecords();
}

void DriverState::clearRecords() {
    openAttempts.clear();
    requests.clear();
    controls.clear();
    queued.clear();
    produced.clear();
    formatsSet.clear();
    encodedSettings.clear();
}

void DriverState::schedule(int fd) {
    wantsRun.insert(fd);
    if (workerProcess != getpid()) {
        workerProcess = getpid();
        // One thread for all nodes, as one codec engine serves every context; it lives as
        // long as the process, like the state it works on.
        std::thread([this] {
            std::unique_lock<std::recursive_mutex> l(lock);
            for (;;) {
                workReady.wait(l, [this] { return !wantsRun.empty(); });
                const std::set<int> fds = std::move(wantsRun);
                wantsRun.clear();
                for (int fd : fds) {
                    auto ctx = context(fd);
                    if (ctx) ctx->run();
                }
                // The nodes' waiters are woken with the lock let go, as DriverLock does.
                PendingWakes wakes = std::move(pendingWakes);
                pendingWakes = {};
                l.unlock();
                wakes.deliver(*this);
                l.lock();
            }
        }).detach();
    }
    pendingWakes.work = true;
}

int DriverState::takeFault(unsigned long request, uint32_t key) {
    for (auto it = requestFaults.begin(); it != requestFaults.end(); ++it) {
        if (it->request != request || (it->key >= 0 && static_cast<uint32_t>(it->key) != key))
            continue;
        const int err = it->err;
        if (it->times > 0 && --it->times == 0) requestFaults.erase(it);
        return err;
    }
    return 0;
}

const NodeSpec* DriverState::spec(int node) const {
    for (const auto& n : nodes)
        if (n.index == node) return &n;
    return nullptr;
}

std::shared_ptr<NodeContext> DriverState::context(int fd) {
    auto it = contexts.find(fd);
    return it == contexts.end() ? nullptr : it->second;
}

}  // namespace kyn::vcodec_driver
