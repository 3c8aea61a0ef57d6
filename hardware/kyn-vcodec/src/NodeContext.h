// One open simulated node: a V4L2 memory-to-memory encoder context with its two queues,
// its controls and its events. Every method runs under the driver state's lock.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ControlTable.h"
#include "DriverLock.h"
#include "EncodeSession.h"
#include "NodeMemory.h"

namespace kyn::vcodec_driver {

struct DriverState;
class DecoderSide;
class ExporterSide;

class NodeContext {
public:
    NodeContext(DriverState& state, int fd, int node, std::string driver, bool blocking);
    ~NodeContext();

    int fd() const { return mFd; }
    int node() const { return mNode; }
    // The descriptor poll() waits on: written whenever the readiness may have changed.
    int wakeFd() const { return mWake->fd(); }
    // Answers one ioctl; 0 or an errno.
    int ioctl(unsigned long request, void* arg);
    // POLLIN, POLLOUT, POLLPRI and POLLERR as the queues and events stand, for the events
    // a poll asked for.
    short readiness(short requested) const;
    void raiseEvent(uint32_t type);
    // A decoder node's own event, queued when subscribed; nothing on an encoder node.
    void raiseDecoderEvent(uint32_t type);
    // Runs work held back while output was held.
    void resume() { schedule(); }
    // Codes what the queues allow; called on the driver's thread.
    void run();
    // For mmap() of the node: the memory behind the MMAP plane at |offset|, if |length|
    // fits it; -1 and |*err| otherwise.
    int mappable(uint64_t offset, size_t length, int* err) const;
    uint32_t priority() const { return mPriority; }

private:
    friend class DecoderSide;
    friend class ExporterSide;
    struct Buf {
        enum class State { User, Queued, Done };
        State state = State::User;
        v4l2_buffer info{};
        v4l2_plane planes[VIDEO_MAX_PLANES]{};
        int memory[VIDEO_MAX_PLANES] = {-1, -1, -1, -1, -1, -1, -1, -1};  // MMAP planes
        KeptMapping mapped[VIDEO_MAX_PLANES];  // what the driver codes from or into
    };
    struct Queue {
        uint32_t type = 0;
        uint32_t memory = 0;  // of the buffers allocated
        v4l2_format format{};
        std::vector<Buf> bufs;
        bool streaming = false;
        bool lastDequeued = false;     // capture: the LAST buffer went out
        std::deque<uint32_t> pending;  // queued, in order
        std::deque<uint32_t> done;     // finished, in order
    };

    Queue* queueFor(uint32_t type);
    uint32_t planesOf(const Queue& q) const;

    // Formats.
    int enumFormat(v4l2_fmtdesc* d) const;
    int enumFrameSizes(v4l2_frmsizeenum* f) const;
    int tryFormat(v4l2_format* f) const;
    int setFormat(v4l2_format* f);
    int streamParm(unsigned long request, v4l2_streamparm* p);
    int selection(unsigned long request, v4l2_selection* s);

    // Buffers.
    int reqbufs(v4l2_requestbuffers* r);
    int createBufs(v4l2_create_buffers* c);
    int allocate(Queue& q, uint32_t first, uint32_t count, uint32_t memory,
                 const v4l2_pix_format_mplane& format);
    void release(Queue& q);
    int querybuf(v4l2_buffer* b);
    int qbuf(v4l2_buffer* b);
    int dqbuf(v4l2_buffer* b);
    int expbuf(v4l2_exportbuffer* e);
    int streamon(uint32_t type);
    int streamoff(uint32_t type);
    void fillBuffer(const Queue& q, uint32_t index, v4l2_buffer* b) const;
    uint64_t planeOffset(const Queue& q, uint32_t index, uint32_t plane) const;

    // Controls.
    int queryControl(unsigned long request, void* arg) const;
    int getControl(v4l2_control* c);
    int setControl(v4l2_control* c);
    int extControls(unsigned long request, v4l2_ext_controls* c);
    int checkExtControl(unsigned long request, uint32_t which, v4l2_ext_control* ctrl,
                        const ControlInfo** info) const;
    int32_t controlValue(const ControlInfo& info) const;
    void storeControl(const ControlInfo& info, const v4l2_ext_control& ctrl);
    void recordControl(unsigned long request, const ControlInfo& info,
                       const v4l2_ext_control& ctrl);
    // Every value a client sends is recorded, accepted or not.
    void recordSent(unsigned long request, uint32_t id, int32_t value, const uint8_t* payload,
                    uint32_t size);
    int32_t control(uint32_t id, int32_t fallback) const;

    // Events and commands.
    int subscribe(const v4l2_event_subscription* s);
    int unsubscribe(const v4l2_event_subscription* s);
    void queueEvent(const v4l2_event& e);
    void controlChanged(const ControlInfo& info, int32_t value);
    int dqevent(v4l2_event* e);
    int encoderCommand(v4l2_encoder_cmd* c, bool apply);
    int priorityRequest(unsigned long request, uint32_t* prio);
    bool outranked() const;

    // Coding.
    // The node's readiness may have changed: its waiters look again once the lock is let go.
    void wake();
    // Hands the context to the driver's thread, which codes what it can later, as hardware
    // completes after the request that fed it.
    void schedule();
    // The bitstream buffer's memory from its data offset on, and the bytes it holds there;
    // null when it cannot be mapped.
    uint8_t* captureMemory(uint32_t index, size_t* room);
    // Copies |bytes| into the bitstream buffer, as far as it holds them; the bytes written.
    uint32_t writeCapture(uint32_t index, const std::vector<uint8_t>& bytes);
    // Hands the bitstream buffer back with |bytesused| bytes, the metadata of |source| (the
    // picture it codes; none for an empty last buffer) and |flags|.
    void finishCapture(uint32_t index, uint32_t bytesused, const Buf* source, uint32_t flags);
    void finishInput(uint32_t index);
    // Codes the picture of |inputIndex| into the bitstream buffer |captureIndex|; |*flags| gets
    // its frame flags (key frame, and error when the picture did not fit).
    bool encodeOne(uint32_t inputIndex, uint32_t captureIndex, uint32_t* bytesused,
                   uint32_t* flags);
    // Logs why the picture of |inputIndex| was not coded; false.
    bool codingFailed(uint32_t inputIndex, const char* format, ...) const
            __attribute__((format(printf, 3, 4)));
    void startSession();
    EncodeSettings settings() const;

    DriverState& mState;
    int mFd;
    int mNode;
    std::shared_ptr<WakeFd> mWake;
    bool mBlocking;  // DQBUF waits for a buffer
    std::string mDriver;
    Queue mInput;   // OUTPUT queue: raw pictures
    Queue mOutput;  // CAPTURE queue: bitstream
    std::map<uint32_t, int32_t> mControls;
    std::map<uint32_t, std::vector<uint8_t>> mPayloads;
    struct Subscription {
        uint32_t type;
        uint32_t id;
        uint32_t flags;
    };
    std::vector<Subscription> mSubscribed;
    std::deque<v4l2_event> mEvents;
    uint32_t mEventSequence = 0;
    uint32_t mPriority = V4L2_PRIORITY_DEFAULT;
    v4l2_fract mTimePerFrame{1, 30};
    v4l2_rect mCrop{};
    bool mHeaderSent = false;
    bool mStopPending = false;
    bool mForceKey = false;
    uint32_t mCaptureSequence = 0;
    uint32_t mOutputSequence = 0;
    std::unique_ptr<EncodeSession> mSession;
    std::unique_ptr<DecoderSide> mDecoder;    // a decoder node's own answers; null on an encoder
    std::unique_ptr<ExporterSide> mExporter;  // an exporter node's own answers
};

}  // namespace kyn::vcodec_driver
