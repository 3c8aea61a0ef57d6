#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <C2Component.h>
#include <C2Config.h>
#include <C2Param.h>
#include <C2Work.h>

#include "C2KynComponent.h"
#include "C2KynConfig.h"
#include "C2KynWorkStash.h"

namespace vcodec {
class Buffer;
class BufferImpl;
class Config;
class EventInfo;
}  // namespace vcodec

namespace android {

class C2KynBufferManager;
class ReflectedParamUpdater;

namespace c2kynvenc {
class ExtImpl;
}

// The picture size the engine is configured with: the input size rounded up to the engine's
// alignments.
constexpr uint32_t kParamIndexKynVencAlignedSize = 0xA013;
typedef C2StreamParam<C2Info, C2PictureSizeStruct, kParamIndexKynVencAlignedSize>::input
        C2StreamKynVencAlignedSizeInfo;

// The encoder component: drives one codec engine, reached through its parameter interface,
// on the event loops of the component base. Platform work (features, buffer conversion,
// dumps, the white-list) goes to its extension. Its parameter interface, the platform
// repository and the plug-in bases of its extension are nested in it; each is defined in a
// header of its own.
class C2KynVenc : public C2KynComponent {
public:
    class PlatformRepo;  // C2KynVencPlatformRepo.h
    class IntfImpl;      // C2KynVencInterface.h
    class IntfInitImpl;  // C2KynVencInitInterface.h
    class PlatformIntf;  // C2KynVencPlatformIntf.h
    class FeatureBase;   // C2KynVencFeatureBase.h
    template <class Component>
    class PlatformBase;  // C2KynVencPlatformBase.h
    template <class Param>
    class PlatformExt;  // C2KynVencPlatformBase.h

    // Builds the component on |intf|, whose codec is initialised; hands the engine this
    // component's callbacks and makes its extension.
    C2KynVenc(const std::shared_ptr<C2Component::Traits>& traits, c2_node_id_t id,
              const std::shared_ptr<IntfImpl>& intf);
    ~C2KynVenc() override;

    // The engine's start-up, run once per engine start from the first pre-processed work:
    // settles the pixel format and sizes, then writes the whole configuration and starts it.
    void tryInitEncoder(std::shared_ptr<C2Buffer> buffer);
    // Output block size in bytes for the current picture size and component.
    uint32_t getSuggestedOutputSize();

    // Engine callbacks, on the engine's worker thread.
    void NotifyInputBufferReady(std::shared_ptr<vcodec::Buffer> buffer);
    void NotifyOutputBufferReady(std::shared_ptr<vcodec::Buffer> buffer);
    std::shared_ptr<vcodec::Buffer> GetAvailableOutputBuffer(std::function<void()> notify,
                                                             uint32_t size, int& err);
    // Fatal initialisation and encoding errors reach the listener as C2_CORRUPTED.
    void NotifyEvent(std::shared_ptr<vcodec::EventInfo> event);

    // Input flag of the synchronous end-of-stream work a resolution change sends itself.
    static constexpr uint32_t kSyncEosFlag = 0x400;

protected:
    void setLatestInputTimestamp(uint64_t timestamp) override;
    c2_status_t onInit(const Mutexed<ComponentData>::Locked& data) override;
    void onStart() override;
    c2_status_t onStop() override;
    void onReset() override;
    void onRelease() override;
    void onCancel() override;
    void onFlush_sm(uint64_t generation) override;
    std::shared_ptr<const C2Info> preWorkDone(const std::unique_ptr<C2Work>& work) override;
    void postWorkDone(const std::shared_ptr<const C2Info>& info) override;
    void process(const std::unique_ptr<C2Work>& work,
                 const std::shared_ptr<C2BlockPool>& pool) override;
    void preprocess(const std::unique_ptr<C2Work>& work,
                    const std::shared_ptr<C2BlockPool>& pool) override;
    void postprocess(const std::unique_ptr<C2Work>& work,
                     const std::shared_ptr<C2BlockPool>& pool) override;
    void postprocessAsyncS1(const std::unique_ptr<C2Work>& work,
                            const std::shared_ptr<C2BlockPool>& pool) override;
    void postprocessAsyncS2(const std::unique_ptr<C2Work>& work,
                            const std::shared_ptr<C2BlockPool>& pool) override;
    c2_status_t drain(uint32_t drainMode, const std::shared_ptr<C2BlockPool>& pool) override;
    // Ends a resolution change's wait for the engine at once; cleared by the next start.
    void interruptPreprocess() override;

private:
    // Configuration store and codec of the interface; engine calls go through these.
    // Resets the engine; works still stashed then go back to the client with an error.
    c2_status_t resetEncoder();
    void failStashedWorks();
    c2_status_t releaseEncoder();
    c2_status_t drainInternal(uint32_t mode);
    // Empties the stash, forgets an end of stream not yet handed to the engine and releases a
    // pre-process step waiting for a synchronous work.
    void clearInFlight();
    void releaseSyncEos();
    // Waits, bounded, for releaseSyncEos() or interruptPreprocess(); false after the time-out.
    bool waitSyncEos();

    // Finishing works (C2KynVencBuffers.cpp), from the engine's thread.
    // Finishes the pending work |frameIndex| (a new one for |isDummy|) with |buffer|'s output.
    void finishWork(uint64_t frameIndex, std::shared_ptr<vcodec::Buffer> buffer, bool isDummy);
    // Finishes the pending work |frameIndex| without output.
    void finishEmptyWork(uint64_t frameIndex);
    // Fills the synchronous end-of-stream work.
    void setSyncEos(const std::unique_ptr<C2Work>& work);
    // Lets the client's input go when |entry| is the last of its work; the caller holds the
    // stash's lock.
    void releaseInput_l(WorkStash::Entry& entry);
    // Gives the output block |index| back to the buffer manager unused.
    void handBack(uint32_t index);
    // Byte size of output blocks: the engine's, once it started, else the suggested one.
    uint32_t outputBlockSize();

    // Pre-processing steps (C2KynVencPreprocess.cpp).
    // At the first work after a stop or reset: what the last stream told of its source goes.
    void forgetLastSource();
    // Carries out a pending adaptive-resolution change.
    void changeResolution(const std::unique_ptr<C2Work>& work);
    // Attaches to |picture| what the colour conversion needs; the conversion's info.
    std::shared_ptr<C2KynColorConvertConfigInfo> attachPictureInfos(
            const std::shared_ptr<C2Buffer>& picture, uint64_t timestamp);

    // Processing steps (C2KynVencProcess.cpp).
    void makeBufferManager(const std::shared_ptr<C2BlockPool>& pool,
                           const std::shared_ptr<C2Buffer>& picture);
    // Pushes the run-time settings into the engine's store.
    void writeRuntimeConfig();
    // The input frame rate measured over the last timestamps, or -1.
    int32_t adjustFramerate(uint64_t timestamp);
    // Writes |fps| as the engine's frame rate when it is plausible and differs.
    void correctFramerate(int32_t fps);
    void dumpConvertedInput(const std::shared_ptr<C2Buffer>& picture);
    std::shared_ptr<vcodec::Buffer> makeInputBuffer(const std::shared_ptr<C2Buffer>& picture);
    // C2_BAD_VALUE for a picture smaller than the frame the engine reads from it.
    c2_status_t checkPictureSize(const vcodec::Buffer& buffer);

    // Start-up steps (C2KynVencStartup.cpp).
    c2_status_t initEncoder();
    void setSrcFrameInfo();
    // |format|, or another the engine takes when it would misread |format| at |width| x
    // |height| as the platform and the converter lay it out.
    uint32_t readableDriverFormat(uint32_t format, uint32_t width, uint32_t height);
    // The caller holds the interface's lock.
    void updateVuiParams(const std::shared_ptr<vcodec::Config>& config);
    uint32_t getSuggestedOutputSize_l();
    // The sync-frame interval in pictures; the caller holds the interface's lock.
    uint32_t syncFrameInterval_l();
    // |width| x |height| rounded up to the engine's alignments.
    C2PictureSizeStruct alignedSize(uint32_t width, uint32_t height) const;
    // Width alignment of the engine's pictures: the larger of the component's and the engine's.
    uint32_t widthAlignment() const;

    int mLogLevel;
    bool mSystrace = false;
    uint32_t mCallingUid = 0;
    uint32_t mCallingPid = 0;
    std::shared_ptr<PlatformIntf> mPlatformIntf;
    std::shared_ptr<c2kynvenc::ExtImpl> mPlatformExtImpl;
    std::shared_ptr<IntfImpl> mIntf;
    // Written by the pre-process loop and by the engine's thread.
    std::atomic<uint32_t> mOutputBufferSize{0xC00000};
    std::shared_ptr<vcodec::BufferImpl> mBufferimpl;
    std::shared_ptr<C2KynBufferManager> mBufferManager;
    std::mutex mBufferManagerLock;
    struct SyncEosSem {
        std::mutex lock;
        std::condition_variable condition;
        bool signalled = false;
        bool waiting = false;
        bool interrupted = false;  // by a stop, reset or release, until the next start
    } mSyncEosSem;
    C2Rect mSrcFrameCrop{0, 0};
    // Written on the main loop, cleared by the start-up on the pre-process loop.
    std::atomic<bool> mSawInputEOS{false};
    std::atomic<bool> mSawInput{false};
    WorkStash mWorkStash;
    char mDumpInputName[256] = {};
    char mDumpInputCcName[256] = {};
    char mDumpOutputName[256] = {};
    char mProfilingName[256] = {};
    std::shared_ptr<ReflectedParamUpdater> mParamUpdater;
    bool mDumpInput = false;
    bool mDumpInputCc = false;
    bool mDumpOutput = false;
    int mProfilingLevel = 0;
    // Set on the pre-process loop, cleared on the main loop.
    std::atomic<bool> mEncoderInited{false};
    C2StreamKynVencAlignedSizeInfo mAlignedSize;
    std::deque<uint64_t> mTimestamps;
    uint32_t mTimestampWindow = 4;
};

}  // namespace android
