// The process-wide state of the stand-in driver: node layout, answers, faults, records
// and the open contexts. One mutex guards all of it but the descriptor sets, which have their own.
#pragma once

#include <linux/videodev2.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <kynvcodec/StandInDriver.h>

#include "DescriptorSet.h"
#include "DriverLock.h"

namespace kyn::vcodec_driver {

class MediaDevice;
class NodeContext;

struct RequestFault {
    unsigned long request;
    int err;
    int64_t key;
    int times;
};

struct DriverState {
    std::recursive_mutex lock;  // taken through DriverLock
    // Wake-ups raised under |lock|, delivered once it is let go (see DriverLock).
    PendingWakes pendingWakes;
    // Signalled whenever a node's queues or events change, for calls that block.
    std::condition_variable_any changed;
    // The driver's thread codes the pictures of the contexts that asked for it.
    std::condition_variable_any workReady;
    std::set<int> wantsRun;  // by descriptor
    int workerProcess = 0;   // the process the thread was started in; a forked child starts its own
    void schedule(int fd);

    std::vector<NodeSpec> nodes;
    bool hideUnlisted = true;

    std::vector<uint32_t> rawFormats;
    std::vector<uint32_t> codedFormats;
    std::map<uint32_t, FrameSizeAnswer> frameSizes;
    int minInputBuffers = 0;
    int minOutputBuffers = 0;
    uint32_t maxBuffers = 32;
    uint32_t planes = 1;
    uint32_t resolutionChange[4] = {};  // width, height, frame rate, change
    // Only the standard interface (KYN_VCODEC_STANDARD=1): no private coded formats, and
    // ENUM_FRAMESIZES leaves its reserved words zero instead of carrying the profile mask
    // and level word the engine reads.
    bool standardOnly = false;

    std::vector<RequestFault> requestFaults;
    int pollFailures = 0;
    int pollErrno = 0;
    int pollTimeOuts = 0;
    int pollCalls = 0;
    bool holdOutput = false;
    std::map<unsigned long, std::function<void(void*)>> answerAlterations;

    // Records, each bounded: the oldest entries go when one is full, so that long runs
    // (outside clients, benchmarks) keep a steady size.
    static constexpr size_t kRecordLimit = 4096;
    std::deque<int> openAttempts;
    std::deque<Request> requests;
    std::deque<Control> controls;
    std::deque<QueuedBuffer> queued;
    std::deque<ProducedBuffer> produced;
    std::deque<v4l2_format> formatsSet;
    std::deque<EncodeSettings> encodedSettings;

    std::map<int, std::shared_ptr<NodeContext>> contexts;       // by descriptor
    std::map<int, std::shared_ptr<MediaDevice>> mediaContexts;  // open media devices, by descriptor
    // The keys of the two maps, changed with them under |lock| and read without it.
    DescriptorSet nodeFds;
    DescriptorSet mediaFds;
    bool isOurs(int fd) const { return nodeFds.contains(fd) || mediaFds.contains(fd); }

    static DriverState& get();
    template <typename T>
    static void record(std::deque<T>& list, T entry) {
        if (list.size() >= kRecordLimit) list.pop_front();
        list.push_back(std::move(entry));
    }
    void recordControl(Control c) { record(controls, std::move(c)); }
    void recordQueued(QueuedBuffer b) { record(queued, std::move(b)); }
    void recordProduced(ProducedBuffer b) { record(produced, std::move(b)); }
    void recordEncoded(const EncodeSettings& s) { record(encodedSettings, s); }
    void clearRecords();
    void setDefaults();
    // Consumes a matching injected fault; 0 when the request goes on.
    int takeFault(unsigned long request, uint32_t key);
    std::shared_ptr<NodeContext> context(int fd);
    // The node spec of /dev/video|node|, if it is listed.
    const NodeSpec* spec(int node) const;
};

}  // namespace kyn::vcodec_driver
