// Drives a VCodec engine, held by the interface object, as a Codec2 encoder component. The
// constructor connects the engine's callbacks to this object, and the lifecycle hooks run the
// extension's hook of the same kind before they act on the engine. Works handed to the engine are
// tracked in mWorkStash, which stop, reset and flush empty before they touch the engine. The
// end-of-stream semaphore links a waiting pre-process step with the threads that release or
// interrupt it. LOG_TAG must come before the log headers, which otherwise supply their own
// default.
#define LOG_TAG "C2KynVenc"

#include "C2KynVenc.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <array>
#include <vector>

#include <C2KynBufferManager.h>
#include <C2KynReflectedParamUpdater.h>
#include <SimpleC2Interface.h>
#include <cutils/properties.h>
#include <cutils/trace.h>
#include <devpath/DevicePath.h>
#include <hwbinder/IPCThreadState.h>
#include <C2KynLog.h>
#include <log/log.h>
#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/EventInfo.h>
#include <vcodec/VCodec.h>

#include "C2KynVencExtImpl.h"
#include "C2KynVencExtIntfImpl.h"
#include "C2KynVencInterface.h"
#include "C2KynVencLog.h"
#include "C2KynVencPlatformBase.h"
#include "C2KynVencTrace.h"

namespace android {
namespace {

constexpr uint32_t kDrainChain = 0x10000;  // C2Component::DRAIN_CHAIN
constexpr uint32_t kNoDrain = C2KynComponent::WorkQueue::kNoDrain;

// An unset property, or one that is not a number, reads as 0 and so as off; any other number than
// 0 turns the switch on.
bool PropertyIsSet(const char* key) { return property_get_int32(key, 0) != 0; }

// "<prefix>_<local time to the millisecond>_0x<object>.<extension>".
void BuildFilename(char dst[256], const char* prefix, const char* extension, const void* object) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    char stamp[32] = {};
    if (strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%S", &local) == 0) {
        ALOGE("Error in strftime at %s line: %d", __func__, __LINE__);
    }
    char withMs[48] = {};
    // The padding matters: 45678 microseconds give 45 and must print as "045", since ".45" would
    // read as 450 ms.
    snprintf(withMs, sizeof(withMs), "%s.%03ld", stamp, static_cast<long>(now.tv_usec / 1000));
    // The address tells apart two components created within the same millisecond.
    if (snprintf(dst, 256, "%s_%s_0x%lX.%s", prefix, withMs, (unsigned long)object, extension) <
        0) {
        ALOGE("Error in snprintf at %s line: %d", __func__, __LINE__);
    }
}

}  // namespace

// Each step builds on earlier ones: the platform interface is fetched under the interface's lock,
// the extension object is made from it, and the buffer object from the extension.
C2KynVenc::C2KynVenc(const std::shared_ptr<C2Component::Traits>& traits, c2_node_id_t id,
                     const std::shared_ptr<IntfImpl>& intf)
    : C2KynComponent(std::make_shared<SimpleC2Interface<IntfImpl>>(traits->name.c_str(), id, intf)),
      mIntf(intf) {
    mParamUpdater = std::make_shared<ReflectedParamUpdater>();
    mLogLevel = c2kynvenc::EnableMoreLog("1");
    mWorkStash.mLogLevel = mLogLevel;
    mSystrace = PropertyIsSet("vendor.kyn.c2.venc.systrace");
    c2kynvenc::ScopedTrace trace(mSystrace, "C2KynVenc");
    KLOGD(1, "%s: name=%s, kind=%d, domain=%d, mediaType=%s", "C2KynVenc", traits->name.c_str(),
          (int)traits->kind, (int)traits->domain, traits->mediaType.c_str());

    // The calling ids belong to the binder call the current thread is serving, so they are read
    // now and kept for the whitelist check in onInit().
    hardware::IPCThreadState* caller = hardware::IPCThreadState::self();
    mCallingUid = static_cast<uint32_t>(caller->getCallingUid());
    mCallingPid = static_cast<uint32_t>(caller->getCallingPid());
    KLOGD(1, "Client: mCallingUid %u, mCallingPid %u", mCallingUid, mCallingPid);

    {
        std::unique_lock<std::mutex> lock = mIntf->lock();
        mPlatformIntf = mIntf->mPlatformIntf;
        // A callback object that already exists is kept, and just its functions are replaced
        // below, so an engine that holds it sees the new targets.
        if (!mIntf->mCallback) mIntf->mCallback = vcodec::CallbackFactory::createCallback();
        // The engine is destroyed in onRelease, before this object goes, so no callback can
        // reach a destroyed component.
        mIntf->mCallback->inputBufferReturned = [this](std::shared_ptr<vcodec::Buffer> buffer) {
            NotifyInputBufferReady(std::move(buffer));
        };
        mIntf->mCallback->outputBufferReady = [this](std::shared_ptr<vcodec::Buffer> buffer) {
            NotifyOutputBufferReady(std::move(buffer));
        };
        mIntf->mCallback->getAvailableOutputBuffer = [this](std::function<void()> notify,
                                                            uint32_t size, int& err) {
            return GetAvailableOutputBuffer(std::move(notify), size, err);
        };
        mIntf->mCallback->notifyEvent = [this](std::shared_ptr<vcodec::EventInfo> event) {
            NotifyEvent(std::move(event));
        };
        // The engine can already be initialised through the interface before this component
        // exists, and then it has to be given the callback here. The acquire load keeps the read
        // of mVCodec from moving ahead of the flag.
        if (mIntf->mCodecInitialized.load(std::memory_order_acquire) && mIntf->mVCodec) {
            mIntf->mVCodec->SetCallback(mIntf->mCallback);
        }
    }

    // Null when the platform interface is of another type.
    auto extIntf = std::dynamic_pointer_cast<c2kynvenc::ExtIntfImpl>(mPlatformIntf);
    mPlatformExtImpl = std::make_shared<c2kynvenc::ExtImpl>(std::make_shared<c2kynvenc::ExtParam>(),
                                                            extIntf, traits);
    KLOGD(2, "mPlatformExtImpl created.");
    // Receives a bare pointer, so mPlatformExtImpl must stay in place as long as mBufferimpl may
    // use it.
    mBufferimpl = vcodec::BufferFactory::createBufferImpl(mPlatformExtImpl.get());
    KLOGD(2, "mBufferimpl created.");

    mDumpInput = PropertyIsSet("vendor.kyn.c2.venc.dump.input");
    mDumpInputCc = PropertyIsSet("vendor.kyn.c2.venc.dump.input.cc");
    mDumpOutput = PropertyIsSet("vendor.kyn.c2.venc.dump.output");
    mProfilingLevel = property_get_int32("vendor.kyn.c2.venc.profiling", 0);

    // Built once, even with dumping off, so the names stay the same for the component's whole
    // life.
    BuildFilename(mDumpInputName, "/data/vendor/vcodec/venc_input", "yuv", this);
    BuildFilename(mDumpInputCcName, "/data/vendor/vcodec/venc_input_cc", "yuv", this);
    BuildFilename(mDumpOutputName, "/data/vendor/vcodec/venc_output", "bs", this);
    BuildFilename(mProfilingName, "/data/vendor/vcodec/venc_profiling", "dat", this);

    // At level 0 mProfiler stays null, and later Write() calls are handed that null pointer.
    if (mProfilingLevel != 0) {
        mProfiler = std::make_shared<c2kynprofiler::Profiler>(kyn::DevicePath(mProfilingName),
                                                              mProfilingLevel);
        c2kynprofiler::Write(
                mProfiler, "C2KynVenc",
                std::array<c2kynprofiler::Item, 2>{
                        {{"kind", (uint32_t)traits->kind}, {"domain", (uint32_t)traits->domain}}});
    }

    std::vector<std::shared_ptr<C2ParamDescriptor>> params;
    mIntf->querySupportedParams(&params);
    KLOGD(1, "Supported params %zu", params.size());
    mParamUpdater->clear();
    mParamUpdater->addParamDesc(mIntf->getReflector(), params);
    mParamUpdater->addStandardParam<C2StreamInitDataInfo::output>(C2_PARAMKEY_INIT_DATA);
    mTimestampWindow = 4;
}

C2KynVenc::~C2KynVenc() {
    // No loop may run a hook of this object while it is being destroyed.
    stopHandler();
    mWorkStash.printStash();
    // Called from a destructor, this runs the class's own onRelease(), never an override of a
    // derived class.
    onRelease();
    c2kynprofiler::Write(mProfiler, "~C2KynVenc");
    mProfiler.reset();
    ALOGD("[0x%lX] %s", (unsigned long)this, "~C2KynVenc");
}

void C2KynVenc::setLatestInputTimestamp(uint64_t timestamp) {
    // The local copy keeps the interface object alive for the length of the call. If it is not an
    // ExtIntfImpl, the timestamp is dropped.
    std::shared_ptr<PlatformIntf> keep = mPlatformIntf;
    if (auto ext = std::dynamic_pointer_cast<c2kynvenc::ExtIntfImpl>(keep)) {
        ext->setLatestTs(timestamp);
    }
}

c2_status_t C2KynVenc::onInit(const Mutexed<ComponentData>::Locked& data) {
    c2kynvenc::ScopedTrace trace(mSystrace, "onInit");
    // Set before mOnInit runs, so the extension, which gets the same data, can still replace the
    // workflow. There is no post-process step in it: output arrives through the engine's
    // outputBufferReady callback.
    data->setWorkflow({"preprocess", "process"});
    if (mPlatformExtImpl) {
        // Cannot move to the constructor: no shared_ptr owns the object there yet, and
        // shared_from_this() would throw.
        mPlatformExtImpl->setComponent(std::static_pointer_cast<C2KynVenc>(shared_from_this()));
        // The result only decides about the log line here; onInit() returns C2_OK either way.
        if (mPlatformExtImpl->handleWhitelist(mCallingUid, static_cast<int32_t>(mCallingPid)) ==
            C2_OK) {
            KLOGD(1, "%s: CallingUid %d found in WHITELIST", "onInit", (int)mCallingUid);
        }
        if (mPlatformExtImpl->mOnInit) {
            KLOGD(1, "mOnInit");
            mPlatformExtImpl->mOnInit(data);
        }
    }
    return C2_OK;
}

void C2KynVenc::onStart() {
    c2kynvenc::ScopedTrace trace(mSystrace, "onStart");
    {
        // No pre-process step of the stream before the last stop or reset is left.
        std::lock_guard<std::mutex> guard(mSyncEosSem.lock);
        // interruptPreprocess() leaves this flag set. If it stayed so, the old interruption would
        // carry over into the new stream.
        mSyncEosSem.interrupted = false;
    }
    if (mPlatformExtImpl && mPlatformExtImpl->mOnStart) {
        KLOGD(1, "mOnStart");
        mPlatformExtImpl->mOnStart();
    }
}

// Shared by stop, reset and flush. It forgets the stashed entries without finishing their works.
void C2KynVenc::clearInFlight() {
    {
        std::lock_guard<std::recursive_mutex> guard(mWorkStash.lock());
        mWorkStash.clear();
    }
    // An end of stream the engine never got must not end the next stream's first picture.
    mSawInputEOS = false;
    // A pre-process step may be waiting for an end of stream whose entry has just been dropped, so
    // it is released here.
    releaseSyncEos();
}

c2_status_t C2KynVenc::onStop() {
    c2kynvenc::ScopedTrace trace(mSystrace, "onStop");
    if (mPlatformExtImpl && mPlatformExtImpl->mOnStop) {
        KLOGD(1, "mOnStop");
        mPlatformExtImpl->mOnStop();
    }
    // Comes before resetEncoder(), so failStashedWorks() there finds only entries stashed in the
    // meantime.
    clearInFlight();
    resetEncoder();
    return C2_OK;
}

void C2KynVenc::onReset() {
    c2kynvenc::ScopedTrace trace(mSystrace, "onReset");
    if (mPlatformExtImpl && mPlatformExtImpl->mOnReset) {
        KLOGD(1, "mOnReset");
        mPlatformExtImpl->mOnReset();
    }
    clearInFlight();
    resetEncoder();
}

// Runs again from the destructor after a normal release, so every step, the extension's hook
// included, has to bear a second call. Resetting an empty pointer and setting released twice
// change nothing.
void C2KynVenc::onRelease() {
    c2kynvenc::ScopedTrace trace(mSystrace, "onRelease");
    if (mPlatformExtImpl && mPlatformExtImpl->mOnRelease) {
        KLOGD(1, "mOnRelease");
        mPlatformExtImpl->mOnRelease();
    }
    // The engine goes first, so that none of its callbacks can arrive once the buffer manager is
    // gone.
    releaseEncoder();
    {
        std::lock_guard<std::mutex> guard(mBufferManagerLock);
        mBufferManager.reset();
    }
    if (mBufferimpl) {
        // The buffer object is marked and not freed here; the flag is set under the object's own
        // lock, so others using that lock see it in a consistent state.
        std::lock_guard<std::mutex> guard(mBufferimpl->lock);
        mBufferimpl->released = true;
    }
    mIntf->decreaseInstanceOnRelease();
}

void C2KynVenc::onCancel() {
    c2kynvenc::ScopedTrace trace(mSystrace, "onCancel");
    if (mPlatformExtImpl && mPlatformExtImpl->mOnCancel) {
        KLOGD(1, "mOnCancel");
        mPlatformExtImpl->mOnCancel();
    }
}

void C2KynVenc::onFlush_sm(uint64_t generation) {
    (void)generation;
    c2kynvenc::ScopedTrace trace(mSystrace, "onFlush_sm");
    if (mPlatformExtImpl && mPlatformExtImpl->mOnFlush_sm) {
        KLOGD(1, "mOnFlush_sm");
        mPlatformExtImpl->mOnFlush_sm();
    }
    mWorkStash.printStash();
    clearInFlight();
    // Unlike stop and reset, a flush leaves mEncoderInited alone, so the engine goes on with its
    // current setup.
    mIntf->mVCodec->Flush();
    KLOGD(1, "VCodec flushed.");
}

std::shared_ptr<const C2Info> C2KynVenc::preWorkDone(const std::unique_ptr<C2Work>&) {
    return nullptr;
}

void C2KynVenc::postWorkDone(const std::shared_ptr<const C2Info>&) {}

void C2KynVenc::postprocessAsyncS1(const std::unique_ptr<C2Work>&,
                                   const std::shared_ptr<C2BlockPool>&) {}

void C2KynVenc::postprocessAsyncS2(const std::unique_ptr<C2Work>&,
                                   const std::shared_ptr<C2BlockPool>&) {}

// The extension's hook runs before the mode is checked, so it also sees the modes that
// drainInternal() turns down or ignores. Its result does not affect the returned status.
c2_status_t C2KynVenc::drain(uint32_t drainMode, const std::shared_ptr<C2BlockPool>& pool) {
    c2kynvenc::ScopedTrace trace(mSystrace, "drain");
    if (mPlatformExtImpl && mPlatformExtImpl->mDrain) {
        KLOGD(1, "mDrain");
        mPlatformExtImpl->mDrain(drainMode, pool);
    }
    return drainInternal(drainMode);
}

c2_status_t C2KynVenc::resetEncoder() {
    c2kynvenc::ScopedTrace trace(mSystrace, "resetEncoder");
    mIntf->mVCodec->Reset();
    KLOGD(1, "VCodec reset.");
    // The engine lost its setup in the reset, so the encoder must no longer count as initialised.
    mEncoderInited = false;
    // Only after the engine's reset: before it, the engine could still return a picture whose work
    // had already been failed.
    failStashedWorks();
    return C2_OK;
}

void C2KynVenc::failStashedWorks() {
    // The engine hands nothing back after its reset: a work whose picture it still held (a
    // resolution change that gave up waiting for the end of stream) would stay pending for good.
    std::vector<std::shared_ptr<WorkStash::Entry>> lost;
    {
        // Entries are taken out under the lock and finished after it is released, so finish() does
        // not run inside this locked section.
        std::lock_guard<std::recursive_mutex> guard(mWorkStash.lock());
        lost = mWorkStash.takeAll();
    }
    for (const std::shared_ptr<WorkStash::Entry>& entry : lost) {
        // A batch's earlier sub-frames have no work of their own: the last one's entry fails it.
        if (entry->dummy) continue;
        // Losing a synchronous end-of-stream entry is expected when the wait for it was given up,
        // so only real client works are logged as errors.
        if (!entry->syncEos) {
            KLOGE("work #%" PRIu64 " lost in the engine's reset", entry->frameIndex);
        }
        // The synchronous work is the component's own: its finish only releases it.
        finish(entry->frameIndex, [](const std::unique_ptr<C2Work>& work) {
            // The result and the processed count are set before the worklet check, so a work
            // without a usable worklet is still reported as failed.
            work->result = C2_CORRUPTED;
            work->workletsProcessed = 1;
            if (work->worklets.empty() || !work->worklets.front()) return;
            C2FrameData& out = work->worklets.front()->output;
            // Flags and buffers are cleared so that a failed work carries no half-written output,
            // and the ordinal is copied from the input so that the client can match the two.
            out.flags = static_cast<C2FrameData::flags_t>(0);
            out.buffers.clear();
            out.ordinal = work->input.ordinal;
        });
    }
}

c2_status_t C2KynVenc::releaseEncoder() {
    c2kynvenc::ScopedTrace trace(mSystrace, "releaseEncoder");
    // May run up to three times per codec (release, this destructor, the interface's); the
    // engine takes every call after the first as done already.
    mIntf->mVCodec->Destroy();
    KLOGD(1, "VCodec destroyed.");
    return C2_OK;
}

// Every mode other than these two reaches the engine. C2_OK then means that the drain was
// requested; Drain() gives no status that is looked at here.
c2_status_t C2KynVenc::drainInternal(uint32_t mode) {
    if (mode == kDrainChain) {
        KLOGW("DRAIN_CHAIN not supported");
        return C2_OMITTED;
    }
    if (mode == kNoDrain) {
        KLOGW("drain with NO_DRAIN: no-op");
        return C2_OK;
    }
    mIntf->mVCodec->Drain();
    KLOGD(1, "VCodec drained.");
    return C2_OK;
}

void C2KynVenc::interruptPreprocess() {
    std::lock_guard<std::mutex> guard(mSyncEosSem.lock);
    // Set under the lock, so a waiter that has checked the flag but is not yet asleep cannot miss
    // the wake-up. It stays set until the next onStart().
    mSyncEosSem.interrupted = true;
    mSyncEosSem.condition.notify_all();
}

void C2KynVenc::releaseSyncEos() {
    std::lock_guard<std::mutex> guard(mSyncEosSem.lock);
    // Remembered even when nobody waits yet, because a notification alone would be lost on a step
    // that starts waiting a moment later.
    mSyncEosSem.signalled = true;
    if (mSyncEosSem.waiting) mSyncEosSem.condition.notify_one();
}

// Only a fatal error with a known sub-type goes on to the client; a null event, another type or an
// unknown sub-type ends here.
void C2KynVenc::NotifyEvent(std::shared_ptr<vcodec::EventInfo> event) {
    c2kynvenc::ScopedTrace trace(mSystrace, "NotifyEvent");
    if (!event) return;
    KLOGD(2, "NotifyEvent: type %d", (int)event->type);
    if (event->type != vcodec::EVENT_TYPE_FATAL_ERROR) {
        KLOGD(1, "Event not handled: type %d", (int)event->type);
        return;
    }
    uint32_t subType = 0;
    // The payload is raw bytes, so it is copied and not read through a cast pointer. With any
    // other length subType stays 0, and the size is tested again below so that this 0 is not taken
    // for a received value. An empty payload is thus logged as "0 bytes, sub-type 0".
    if (event->data.size() == sizeof(subType))
        memcpy(&subType, event->data.data(), sizeof(subType));
    if (event->data.size() == sizeof(subType) && subType == vcodec::FATAL_ERROR_INIT) {
        KLOGE("FatalError(InitError) event, call back error to client");
    } else if (event->data.size() == sizeof(subType) && subType == vcodec::FATAL_ERROR_ENCODE) {
        KLOGE("FatalError(EncodeError) event, call back error to client");
    } else {
        // Not one the encoder reports; still never dropped in silence.
        KLOGE("FatalError event not reported to client: %zu bytes, sub-type %u, \"%s\"",
              event->data.size(), subType, event->message.c_str());
        return;
    }
    // Both known sub-types become the same error code for the client; only the log tells them
    // apart.
    onError(C2_CORRUPTED);
}

}  // namespace android
