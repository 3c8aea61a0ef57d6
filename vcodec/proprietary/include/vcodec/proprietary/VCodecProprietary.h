// The codec engine on the closed codec driver library. Every state change and buffer pass runs as
// a named task on one worker thread ("VcodecProcess"); the public operations post and, unless the
// client's matching completion slot is set, wait. The variants (encoder, decoder) supply the push
// and pull steps that convert between Buffers and the library's records.
//
// Threads: containers, flags and the device are touched on the worker only; |state| and the
// scheduling flags are atomic. Capability functions run on the caller's thread and take
// mDeviceLock.
#pragma once

#include <atomic>
#include <cstdint>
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
#include <vcodec/util/Tasklet.h>
#include <vcodec/proprietary/ProprietaryConfig.h>
#include <vcodec/proprietary/ProprietaryDevice.h>

namespace vcodec::proprietary {

class VCodecProprietary : public VCodecImpl,
                          public LoggerInstance,
                          public std::enable_shared_from_this<VCodecProprietary> {
public:
    VCodecProprietary(bool isEncoder, std::string name);
    ~VCodecProprietary() override;

    std::string name() override { return "VCodecProprietary"; }
    int Initialize(std::shared_ptr<Callback> callback, std::shared_ptr<Config>& config,
                   std::shared_ptr<Capabilities>& capabilities) override;
    void Start() override;
    void EnqueInputBuffer(std::shared_ptr<Buffer> buffer) override;
    // Ends the stream as an end-of-stream input without a picture does.
    void Drain() override;
    void Flush() override;
    void Reset() override;
    // May be called any number of times; later operations return at once.
    void Destroy() override;
    void SetPriority(int priority) override;
    void SetCallback(std::shared_ptr<Callback> callback) override;

    uint32_t getState() const { return state.load(); }
    uint64_t getVideoFormat() const { return videoFormat; }

    // Capability functions (any thread); after Destroy they answer empty lists.
    SupportedProfilelevelRet getSupportedProfileLevel(SupportedProfilelevelArg formats);
    SupportedTypeRet getSupportedInputType();
    SupportedTypeRet getSupportedOutputType();

    // What a push step answers instead of its count when the driver failed (the decoder
    // variant's): it could not start on the stream's header, or refused a bitstream.
    static constexpr int kPushInitFailed = static_cast<int>(0x80000001u);
    static constexpr int kPushDecodeFailed = static_cast<int>(0x80000002u);
    // What initDriver and deinitDriver answer when the driver failed (0: done).
    static constexpr int kDriverFailed = -1;

protected:
    virtual void updateFormatByName(std::string name);
    virtual int initDriver();
    virtual int deinitDriver();
    virtual int enqueBuffer(std::shared_ptr<Buffer> buffer);
    virtual int pushInputBuffer() { return 0; }
    virtual int pushOutputBuffer() { return 0; }
    virtual int pullInputBuffer() { return 0; }
    virtual int pullOutputBuffer() { return 0; }
    virtual int dequeInputBuffer();
    virtual int dequeOutputBuffer();
    virtual int flushInputBuffer();
    virtual int flushOutputBuffer();
    // Destroy waits here for an output the engine still owes the client (caller's thread).
    virtual void waitForOwedOutput() { std::lock_guard<std::mutex> wait(mDestroyLock); }

    // Worker steps.
    void doInitialize(bool async);
    void doStart(bool async);
    void doEnque(std::shared_ptr<Buffer> buffer);
    void doDeque(bool, bool);
    void doFlushStart();
    void doFlush(bool async, bool);
    void doReset(bool async);
    void doDestroy();
    void doSetCallback(std::shared_ptr<Callback> callback);
    // A hybrid codec's end of stream: the input at |key| is pushed once more (unless a flush of
    // another |generation| came in between).
    void doResubmit(uint64_t generation, uint64_t key, std::shared_ptr<Buffer> buffer);

    // Posts one "doEnque@2" unless one is pending (the retry when an output buffer frees up).
    void scheduleEnque();
    // A notification that schedules that retry and holds the engine only weakly.
    std::function<void()> enqueNotifier();

    void sendEvent(std::shared_ptr<EventInfo> event);
    void sendEvent(const char* message);
    // The end-of-stream input that Drain makes (never the client's).
    static bool isDrainMark(const Buffer& buffer);
    void returnInput(std::shared_ptr<Buffer> buffer);
    void giveBackOnce(std::shared_ptr<Buffer> buffer);
    void returnOutput(std::shared_ptr<Buffer> buffer);
    std::shared_ptr<Buffer> requestOutput(uint32_t size);
    // Every state change goes through here: checked against the engine's transitions, logged.
    void setState(VCodecState to);
    const char* stateName() const { return toString(static_cast<VCodecState>(state.load())); }

    std::atomic<uint32_t> state{VCODEC_STATE_UNINIT};
    bool isEncoder;
    bool headerDone = false;
    bool last_buffer_received = false;
    std::mutex mDestroyLock;
    uint64_t videoFormat = 0;
    std::atomic<bool> enqueScheduled{false};
    std::atomic<bool> dequeScheduled{false};
    util::Tasklet mTasklet;
    std::shared_ptr<ProprietaryDevice> device;
    std::vector<std::shared_ptr<Buffer>> emptyThisBuffer;
    std::map<uint64_t, std::shared_ptr<Buffer>> inputBufferMap;
    std::map<uint64_t, std::shared_ptr<Buffer>> outputBufferMap;
    std::vector<std::shared_ptr<Buffer>> emptyBufferDone;
    std::vector<std::shared_ptr<Buffer>> fillBufferDone;
    std::shared_ptr<ProprietaryConfig> proprietaryConfig;
    // The configuration the last outputs carried, and the store's change count it was copied at.
    std::shared_ptr<Config> outputSnapshot;
    uint64_t outputSnapshotChanges = 0;
    uint64_t flushGeneration = 0;  // counts flushes (resets flush too), on the worker
    bool resubmitPending = false;  // a "doEnque@4" is posted and has not run

    std::mutex mDeviceLock;  // the device pointer, for the capability functions
    std::atomic<bool> mDestroyed{false};
};

}  // namespace vcodec::proprietary

// The codec store's look-up: an engine for a codec name holding "proprietary", else null.
std::shared_ptr<vcodec::VCodecImpl> proprietary_getVCodec(const char* name);
