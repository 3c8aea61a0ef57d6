// One open simulated node: a V4L2 memory-to-memory encoder context with its two queues.
// Every method runs under the driver state's lock.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EncodeSession.h"

namespace kyn::vcodec_driver {

struct DriverState;

class NodeContext {
public:
    NodeContext(DriverState& state, int fd, int node, std::string driver);
    ~NodeContext();

    int fd() const { return mFd; }
    int node() const { return mNode; }
    // Answers one ioctl; 0 or an errno.
    int ioctl(unsigned long request, void* arg);
    // POLLIN, POLLOUT, POLLPRI as the queues and events stand.
    short readiness() const;
    void raiseEvent(uint32_t type);
    // Runs work held back while output was held.
    void resume() { run(); }

private:
    struct Buf {
        enum class State { User, Queued, Done };
        State state = State::User;
        v4l2_buffer info{};
        v4l2_plane planes[VIDEO_MAX_PLANES]{};
    };
    struct Queue {
        uint32_t type = 0;
        v4l2_format format{};
        std::vector<Buf> bufs;
        bool streaming = false;
        std::deque<uint32_t> pending;  // queued, in order
        std::deque<uint32_t> done;     // finished, in order
    };

    Queue* queueFor(uint32_t type);
    uint32_t planesOf(const Queue& q) const;
    int setFormat(v4l2_format* f);
    int reqbufs(v4l2_requestbuffers* r);
    int querybuf(v4l2_buffer* b);
    int qbuf(v4l2_buffer* b);
    int dqbuf(v4l2_buffer* b);
    int streamon(uint32_t type);
    int streamoff(uint32_t type);
    int setControl(unsigned long request, uint32_t id, int32_t value);
    int extControls(unsigned long request, v4l2_ext_controls* c);
    int encoderCommand(v4l2_encoder_cmd* c);
    int dqevent(v4l2_event* e);
    void fillBuffer(const Queue& q, uint32_t index, v4l2_buffer* b) const;
    void wake();
    void run();
    void finishCapture(uint32_t index, const std::vector<uint8_t>& bytes, uint64_t ts, uint32_t flags);
    void finishInput(uint32_t index);
    bool encodeOne(uint32_t inputIndex, std::vector<uint8_t>* bytes, bool* key);
    void startSession();
    EncodeSettings settings() const;
    int32_t control(uint32_t id, int32_t fallback) const;

    DriverState& mState;
    int mFd;
    int mNode;
    std::string mDriver;
    Queue mInput;   // OUTPUT queue: raw pictures
    Queue mOutput;  // CAPTURE queue: bitstream
    std::map<uint32_t, int32_t> mControls;
    std::set<uint32_t> mSubscribed;
    std::deque<v4l2_event> mEvents;
    uint32_t mEventSequence = 0;
    v4l2_streamparm mParm{};
    v4l2_rect mSelection{};
    bool mHeaderSent = false;
    bool mStopPending = false;
    bool mForceKey = false;
    uint32_t mCaptureSequence = 0;
    std::unique_ptr<EncodeSession> mSession;
};

}  // namespace kyn::vcodec_driver
