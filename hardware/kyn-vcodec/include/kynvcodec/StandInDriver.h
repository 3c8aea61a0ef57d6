// The stand-in kernel codec driver: simulated V4L2 memory-to-memory encoder nodes behind
// the real open/close/ioctl/poll calls of the process. Linked into a test program (or
// preloaded), it answers those calls for the nodes it simulates and passes all others on.
// This header is the test side: node layout, the record of what the nodes received, and
// failure injection. Everything here is thread-safe.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kyn::vcodec_driver {

struct NodeSpec {
    enum class Fault { None, OpenFails, QueryCapFails };
    int index = 0;  // /dev/video<index>
    std::string driver = "kyn-vcodec-enc";
    Fault fault = Fault::None;
};

// One ioctl as the driver received it. |key| is the buffer type for format, buffer,
// stream and selection requests, the control id for control requests, the event type
// for subscriptions, the command for encoder commands, 0 otherwise.
struct Request {
    unsigned long request = 0;
    uint32_t key = 0;
    int result = 0;  // 0 or the errno the driver answered
};

// A control value the driver was sent (S_CTRL, S_EXT_CTRLS; whether it took it is in the
// request's record) or read (G_EXT_CTRLS).
struct Control {
    unsigned long request = 0;
    uint32_t id = 0;
    int32_t value = 0;
    std::vector<uint8_t> payload;  // compound controls
};

// A buffer as it was queued (VIDIOC_QBUF).
struct QueuedBuffer {
    uint32_t type = 0;
    uint32_t index = 0;
    uint32_t flags = 0;
    uint32_t sequence = 0;
    uint64_t timestampUs = 0;
    uint32_t planes = 0;
    int fd[3] = {-1, -1, -1};
    uint32_t bytesused[3] = {};
    uint32_t length[3] = {};
    uint32_t dataOffset[3] = {};
    int32_t requestFd = -1;
    // The bytes of |requestFd| when EXTRA_META is set, the first kKeptMetadata at most.
    static constexpr size_t kKeptMetadata = 16 * 1024;
    std::vector<uint8_t> metadata;
};

// A buffer the driver produced, as it was dequeued.
struct ProducedBuffer {
    static constexpr size_t kKeptBytes = 256;
    uint64_t timestampUs = 0;
    uint32_t flags = 0;
    uint32_t size = 0;           // bytes used
    std::vector<uint8_t> bytes;  // an encoder's unit: its first kKeptBytes bytes at most
    std::thread::id codedBy;     // the driver's thread, not the caller's
};

// The frame size answer for one coded format (VIDIOC_ENUM_FRAMESIZES, index 0).
struct FrameSizeAnswer {
    uint32_t pixelformat = 0;
    uint32_t type = V4L2_FRMSIZE_TYPE_STEPWISE;
    v4l2_frmsize_stepwise stepwise{};
    uint32_t profileMask = 0;  // reserved[0]
    uint32_t levelWord = 0;    // reserved[1]: highest level | tiers << 12
};

// What reaches the encoding core from the controls, as the last picture saw it.
struct EncodeSettings {
    uint32_t coded = 0;  // fourcc
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelformat = 0;
    int32_t bitrate = 0;
    int32_t bitrateMode = 0;
    int32_t gop = 0;
    int32_t profile = -1;
    int32_t level = -1;
    int32_t minQp = 0;
    int32_t maxQp = 0;
    int32_t frameQp = -1;
    int32_t tier = 0;  // HEVC: 1 high tier
    bool prependHeader = false;
    uint32_t frameRate = 0;
};

class Driver {
public:
    static Driver& get();

    // Back to one encoder node at /dev/video0, default answers, no faults, empty records.
    void reset();
    void setNodes(const std::vector<NodeSpec>& nodes);
    // Unlisted /dev/videoN paths fail with ENOENT (default) or go to the real system.
    void setHideUnlistedNodes(bool hide);

    // Records.
    std::vector<int> openAttempts() const;  // node numbers, in order
    int openContexts() const;               // nodes open now
    std::vector<Request> requests() const;
    std::vector<Request> requests(unsigned long request) const;
    std::vector<Control> controls() const;
    std::vector<Control> controls(uint32_t id) const;
    std::vector<QueuedBuffer> queued(uint32_t type) const;
    std::vector<ProducedBuffer> produced() const;
    std::vector<v4l2_format> formatsSet(uint32_t type) const;  // S_FMT as sent
    std::vector<EncodeSettings> encodedSettings() const;       // one per encoded picture
    void clearRecords();

    // Answers.
    void setRawFormats(const std::vector<uint32_t>& fourccs);
    void setCodedFormats(const std::vector<uint32_t>& fourccs);
    void setFrameSize(const FrameSizeAnswer& answer);
    void setMinBuffers(int input, int output);  // V4L2_CID_MIN_BUFFERS_FOR_OUTPUT/CAPTURE
    void setMaxBuffers(uint32_t count);         // REQBUFS grants at most this many
    void setPlanes(uint32_t planes);            // planes per raw picture (1 to 3)
    void setResolutionChange(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t change);

    // Failure injection. |key| as in Request; -1 matches any key. |times| -1 is forever.
    void failRequest(unsigned long request, int err, int64_t key = -1, int times = -1);
    void failPolls(int times, int err = EIO);  // poll() on a node returns -1
    void timeOutPolls(int times);              // poll() on a node times out at once
    int pollCalls() const;                     // poll() calls on nodes so far
    void raiseEncoderError();                  // queued if subscribed; POLLPRI
    // Holds finished work back from the queues until released (to test waits).
    void holdOutput(bool hold);
    // Changes the answer to every successful |request| before the caller sees it, as a
    // misbehaving driver would; |alter| gets the request's record. nullptr stops it.
    void alterAnswers(unsigned long request, std::function<void(void* record)> alter);

private:
    Driver() = default;
};

}  // namespace kyn::vcodec_driver
