// The codec engine on the kernel's V4L2 memory-to-memory codec device. Every state change
// and buffer pass runs as a named task on the process thread "VcodecProcess"; the poll
// thread "VcodecPoll" only waits on the device and posts work back. Results go out through
// the installed vcodec::Callback. The encoder and decoder variants are the objects made.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/Capabilities.h>
#include <vcodec/Config.h>
#include <vcodec/EventInfo.h>
#include <vcodec/Logger.h>
#include <vcodec/VCodecImpl.h>
#include <vcodec/VCodecState.h>
#include <vcodec/util/Memory.h>
#include <vcodec/util/Tasklet.h>
#include <vcodec/v4l2/DrainInfo.h>
#include <vcodec/v4l2/MemorySlots.h>
#include <vcodec/v4l2/V4L2Config.h>
#include <vcodec/v4l2/V4L2Device.h>

namespace vcodec::v4l2 {

// Results of the driver start and release.
enum DriverResult : int {
    kDriverOk = 0,
    kDriverFailed = 1,
};

class VCodecV4L2 : public vcodec::VCodecImpl,
                   public vcodec::LoggerInstance,
                   public std::enable_shared_from_this<VCodecV4L2> {
public:
    VCodecV4L2(bool isEncoder, bool secure, std::string name);
    ~VCodecV4L2() override;

    std::string name() override { return "VCodecV4L2"; }
    int Initialize(std::shared_ptr<vcodec::Callback> cb, std::shared_ptr<vcodec::Config>& config,
                   std::shared_ptr<vcodec::Capabilities>& caps) override;
    void Start() override;
    void EnqueInputBuffer(std::shared_ptr<vcodec::Buffer> buffer) override;
    void Drain() override;
    void Flush() override;
    void Reset() override;
    void Destroy() override;
    void Schedule(bool realTime) override;
    void SetPriority(int) override {}
    void SetCallback(std::shared_ptr<vcodec::Callback> cb) override;

    // Any thread: the component can serve an output request again.
    void NotifyOutputBufferAvailable();

    // Capability functions (caller's thread). After Destroy they answer empty lists.
    vcodec::SupportedProfilelevelRet getSupportedProfileLevel(std::vector<unsigned int>& fourccs);
    vcodec::SupportedTypeRet getSupportedInputType();
    vcodec::SupportedTypeRet getSupportedOutputType();

    vcodec::VCodecState getState() const { return static_cast<vcodec::VCodecState>(state.load()); }

protected:
    // kDriverOk, or kDriverFailed when the driver cannot take pictures.
    virtual int initDriver();
    virtual int deinitDriver();
    virtual int enqueBuffer(std::shared_ptr<vcodec::Buffer> buffer);
    virtual int pushInputBuffer();
    virtual int pushOutputBuffer();
    virtual int pullInputBuffer();
    virtual int pullOutputBuffer();
    virtual int dequeInputBuffer();
    virtual int dequeOutputBuffer();
    virtual int flushInputBuffer();
    virtual int flushOutputBuffer();
    virtual int pullEvent();
    virtual void stopPollThread();
    virtual void epiloguePushInputBuffer(std::shared_ptr<vcodec::Buffer> buffer,
                                         std::shared_ptr<v4l2_buffer> dbuf, bool queued);
    virtual void epiloguePushOutputBuffer(std::shared_ptr<vcodec::Buffer> buffer,
                                          std::shared_ptr<v4l2_buffer> dbuf, bool queued);
    virtual void epiloguePullInputBuffer(std::shared_ptr<v4l2_buffer>,
                                         std::shared_ptr<vcodec::Buffer>) {}
    virtual void epiloguePullOutputBuffer(std::shared_ptr<v4l2_buffer>,
                                          std::shared_ptr<vcodec::Buffer>) {}
    virtual void setCacheFlag(std::shared_ptr<vcodec::Buffer> buffer,
                              std::shared_ptr<v4l2_buffer> dbuf) = 0;
    virtual void transferBufferV4L2(std::shared_ptr<vcodec::Buffer> buffer,
                                    std::shared_ptr<v4l2_buffer> dbuf);
    virtual void transferBufferV4L2Rev(std::shared_ptr<v4l2_buffer> dbuf,
                                       std::shared_ptr<vcodec::Buffer> buffer);
    virtual void handlePushError(int ierr, int oerr);
    virtual void handlePullError(int ierr, int oerr);
    virtual void handlePollError(int errno_user);
    virtual void handleEvent(std::shared_ptr<v4l2_event>) {}
    // A work can no longer be answered (a refused buffer, a failed poll, a queue that does
    // not stream, a driver that cannot be dequeued): the fatal event, once per stream.
    virtual void reportStreamFailure(const char* what);

    // Tasks.
    void doInitialize(bool notify);
    void doStart(bool notify);
    void doEnque(std::shared_ptr<vcodec::Buffer> buffer);
    void doDrain(bool notify);
    void doFlushStart(bool notify);
    void doFlush(bool notify, bool resetting);
    void doReset(bool notify);
    void doDestroy();
    void doSetCallback(std::shared_ptr<vcodec::Callback> cb);
    void doPoll();
    void doDeque(bool writable, bool readable);
    void doEvent();
    void doSync() {}
    void doRepoll();
    // The driver answered poll |sequence| with its error state; |queued| is buffers_queued as
    // the poll began.
    void doPollError(uint64_t sequence, uint64_t queued);

    void notifyEvent(std::shared_ptr<vcodec::EventInfo> event);
    void returnInput(const std::shared_ptr<vcodec::Buffer>& buffer);
    void returnOutput(const std::shared_ptr<vcodec::Buffer>& buffer);
    std::string sizes();
    // Every state change goes through here: checked against the engine's transitions, logged.
    void setState(vcodec::VCodecState s);
    void postPoll(const char* name);
    // After an enqueue pass: every queue holding buffers streams, and no command was refused.
    void checkStreaming();
    // Marks the stream failed when a queue keeps failing its dequeues.
    void checkDequeueFailures(uint32_t retries);
    // The free picture slot for memory |identity|: the one it had last, else the first free one.
    int inputSlotFor(const MemorySlots::Identity& identity);

    std::atomic<uint32_t> state{vcodec::VCODEC_STATE_UNINIT};
    std::atomic<bool> have_do_deque{false};
    std::atomic<bool> have_do_enque{false};
    std::atomic<bool> have_do_poll{false};
    // Polls are numbered as the poll thread makes them, so that the process thread judges an
    // error state in the order the polls saw it, whenever its judgement runs.
    std::atomic<uint64_t> poll_sequence{0};
    std::atomic<uint64_t> last_good_poll{0};  // the last poll that found no error state
    uint64_t poll_error_kept = 0;  // a tolerated error state, on the process thread; 0: none
    // Buffers the driver took so far, counted on the process thread and read by the poll thread.
    std::atomic<uint64_t> buffers_queued{0};
    std::atomic<bool> poll_blocked{false};
    std::atomic<bool> have_event{false};
    std::atomic<bool> last_buffer_received{false};
    std::atomic<bool> stream_failed{false};  // the fatal event of this stream went out
    uint32_t outputBufferSize = 0;  // the bitstream buffer size the driver settled at start
    const bool isEncoder;
    const bool secure;
    const std::string mName;
    vcodec::util::Tasklet processTasklet;
    vcodec::util::Tasklet pollTasklet;
    std::shared_ptr<V4L2Device> device;
    std::vector<std::shared_ptr<vcodec::Buffer>> emptyThisBuffer;
    std::vector<std::shared_ptr<vcodec::Buffer>> emptyBufferDone;
    std::vector<std::shared_ptr<vcodec::Buffer>> fillBufferDone;
    std::map<int, std::shared_ptr<vcodec::Buffer>> inputBufferMap;
    std::map<int, std::shared_ptr<vcodec::Buffer>> outputBufferMap;
    // The picture slot each client memory had last, to queue it there again.
    MemorySlots inputSlots;
    std::shared_ptr<DrainInfo> drainInfo;
    std::shared_ptr<V4L2Config> v4l2Config;
    std::shared_ptr<vcodec::util::MemoryDevice> memoryDevice;

private:
    // The device the capability functions may ask, released by Destroy.
    std::shared_ptr<V4L2Device> capabilityDevice();
    std::mutex mCapabilityLock;
    std::shared_ptr<V4L2Device> mCapabilityDevice;
};

}  // namespace vcodec::v4l2

// The engine creation function the codec store calls for a V4L2 codec name.
std::shared_ptr<vcodec::VCodecImpl> v4l2_getVCodec(const char* name);
