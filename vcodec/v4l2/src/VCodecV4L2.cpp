// Lifecycle of the V4L2 engine: the public operations, the state steps and the
// capability functions.
#include <vcodec/v4l2/VCodecV4L2.h>

#include <vcodec/v4l2/ColorAspectV4L2.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcodec/v4l2/ProfileLevelV4L2.h>

#include <vcodec/Log.h>
#include <vcodec/StateGate.h>
#include <vcodec/util/ThreadCheck.h>

namespace vcodec::v4l2 {

using vcodec::VCODEC_STATE_EXEC;
using vcodec::VCODEC_STATE_FLUSH;
using vcodec::VCODEC_STATE_IDLE;
using vcodec::VCODEC_STATE_INIT;
using vcodec::VCODEC_STATE_STOP;
using vcodec::VCODEC_STATE_UNINIT;

namespace {
// The engine's state changes; no other exists.
const vcodec::StateGate<vcodec::VCodecState> kStateGate(
        {
                {VCODEC_STATE_UNINIT, VCODEC_STATE_INIT},  // device opened
                {VCODEC_STATE_INIT, VCODEC_STATE_IDLE},    // driver started
                {VCODEC_STATE_IDLE, VCODEC_STATE_EXEC},    // buffers queued
                {VCODEC_STATE_EXEC, VCODEC_STATE_IDLE},    // every buffer back
                {VCODEC_STATE_IDLE, VCODEC_STATE_FLUSH},
                {VCODEC_STATE_EXEC, VCODEC_STATE_FLUSH},
                {VCODEC_STATE_FLUSH, VCODEC_STATE_IDLE},  // flush done
                {VCODEC_STATE_IDLE, VCODEC_STATE_INIT},   // reset
                {VCODEC_STATE_INIT, VCODEC_STATE_STOP},   // destroyed
        },
        vcodec::toString);
}  // namespace

// The callback, capability and config objects exist from here on, so the code can test members of
// mCallback without checking the pointer, even before a callback is set.
VCodecV4L2::VCodecV4L2(bool encoder, bool isSecure, std::string codecName)
    : isEncoder(encoder), secure(isSecure), mName(std::move(codecName)) {
    vcodec::LoggerConfig::instance().reset();
    mLogger.setTag("VCodecV4L2");
    mCallback = std::make_shared<vcodec::Callback>();
    mCapabilities = std::make_shared<vcodec::Capabilities>();
    mConfig = std::make_shared<vcodec::Config>();
    memoryDevice = std::make_shared<vcodec::util::MemoryDevice>(secure);
    mInitialized = false;
}

// The owner calls Destroy first; nothing here touches the driver or the threads.
VCodecV4L2::~VCodecV4L2() = default;

// Runs synchronously or not, depending on the callback. With initializeDone set, 0 just means the
// task was posted, and the callback brings the result; otherwise the call waits and returns 1 on
// failure. The capabilities handed out are filled by doInitialize, so in the first case they are
// usable once the callback has arrived.
int VCodecV4L2::Initialize(std::shared_ptr<vcodec::Callback> cb,
                           std::shared_ptr<vcodec::Config>& config,
                           std::shared_ptr<vcodec::Capabilities>& caps) {
    VLOG_SCOPE();
    processTasklet.useLog(mLogger);
    // The tasklets must run before SetCallback, which posts a task and waits for it. The callback
    // in turn must be in place before the next test, which reads it to choose the mode.
    processTasklet.start();
    pollTasklet.start();
    processTasklet.setName("VcodecProcess");
    pollTasklet.setName("VcodecPoll");
    caps = mCapabilities;
    config = mConfig;
    VLOGD << "Set callback" << std::endl;
    SetCallback(cb);
    if (mCallback->initializeDone) {
        processTasklet.post("doInitialize", &VCodecV4L2::doInitialize, this, true);
        return 0;
    }
    processTasklet.postAndWait("doInitialize", &VCodecV4L2::doInitialize, this, false);
    return mInitialized ? 0 : 1;
}

// Returns at once if startDone is set, else waits for doStart. In the waiting form a start in the
// wrong state raises no event.
void VCodecV4L2::Start() {
    VLOG_SCOPE();
    if (mCallback->startDone) {
        processTasklet.post("doStart", &VCodecV4L2::doStart, this, true);
    } else {
        processTasklet.postAndWait("doStart", &VCodecV4L2::doStart, this, false);
    }
}

void VCodecV4L2::EnqueInputBuffer(std::shared_ptr<vcodec::Buffer> buffer) {
    VLOG_SCOPE();
    processTasklet.post("doEnque@1", &VCodecV4L2::doEnque, this, buffer);
}

// Posted behind the input buffers already queued, so they are handled before the drain.
void VCodecV4L2::Drain() {
    VLOG_SCOPE();
    processTasklet.post("doDrain", &VCodecV4L2::doDrain, this, true);
}

// Works in two steps: the state changes ahead of waiting tasks, then the real flush takes its
// normal place in the queue. Enqueue tasks posted earlier run between the two.
void VCodecV4L2::Flush() {
    VLOG_SCOPE();
    // Urgent, so that enqueue tasks already queued find the state FLUSH.
    processTasklet.postUrgent("doFlushStart", &VCodecV4L2::doFlushStart, this, false);
    if (mCallback->flushDone) {
        processTasklet.post("doFlush", &VCodecV4L2::doFlush, this, true, false);
    } else {
        processTasklet.postAndWait("doFlush", &VCodecV4L2::doFlush, this, false, false);
    }
}

void VCodecV4L2::Reset() {
    VLOG_SCOPE();
    if (mCallback->resetDone) {
        processTasklet.post("doReset", &VCodecV4L2::doReset, this, true);
    } else {
        processTasklet.postAndWait("doReset", &VCodecV4L2::doReset, this, false);
    }
}

// doDestroy needs a running process tasklet, so it is posted and waited for before either tasklet
// stops.
void VCodecV4L2::Destroy() {
    VLOG_SCOPE();
    processTasklet.postAndWait("doDestroy", &VCodecV4L2::doDestroy, this);
    pollTasklet.stop(0);
    processTasklet.stop(0);
}

void VCodecV4L2::Schedule(bool realTime) {
    pollTasklet.schedule(realTime);
    processTasklet.schedule(realTime);
}

// Waits, so the callback is in force on return. From IDLE onward the call leaves the old callback
// in place.
void VCodecV4L2::SetCallback(std::shared_ptr<vcodec::Callback> cb) {
    VLOG_SCOPE();
    processTasklet.postUrgentAndWait("doSetCallback", &VCodecV4L2::doSetCallback, this, cb);
}

// The state changes in this class go through the table above, so a new kind of step also needs its
// pair there.
void VCodecV4L2::setState(vcodec::VCodecState s) { kStateGate.move(state, s, mLogger); }

// The steps named do... run on the process tasklet instead of the caller's thread. This is why
// they use the state, device and callback without a lock.
void VCodecV4L2::doSetCallback(std::shared_ptr<vcodec::Callback> cb) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    VLOGD << "state: " << vcodec::toString(getState()) << ", " << std::endl;
    const uint32_t s = state.load();
    if (s != VCODEC_STATE_UNINIT && s != VCODEC_STATE_INIT) return;
    // A copy: later changes to the caller's object do not reach the engine.
    mCallback = cb ? std::make_shared<vcodec::Callback>(*cb) : std::make_shared<vcodec::Callback>();
    VLOGD << "make shared callback done." << std::endl;
}

// Opens the device, fills the capability functions and moves from UNINIT to INIT. If the device
// does not open, the state stays UNINIT, so another attempt is possible.
void VCodecV4L2::doInitialize(bool notify) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    if (state.load() != VCODEC_STATE_UNINIT) {
        // A destroyed engine has no device any more: it is not initialised.
        if (state.load() == VCODEC_STATE_STOP) mInitialized = false;
        if (notify && mCallback->initializeDone) mCallback->initializeDone(false);
        return;
    }
    if (!device) {
        device = std::make_shared<V4L2Device>(
                isEncoder ? KYN_VCODEC_ENC_DRIVER_NAME : KYN_VCODEC_DEC_DRIVER_NAME, isEncoder,
                mName);
    }
    if (!device->DeviceOpen()) {
        mInitialized = false;
        if (notify && mCallback->initializeDone) mCallback->initializeDone(false);
        return;
    }
    {
        // Capability queries may come from other threads, so they get their own pointer to the
        // device, guarded by this lock.
        std::lock_guard<std::mutex> l(mCapabilityLock);
        mCapabilityDevice = device;
    }
    // Capability functions hold the engine weakly: after the engine goes they answer empty.
    std::weak_ptr<VCodecV4L2> weak = weak_from_this();
    vcodec::Capabilities::ProfileLevelFn profileLevel = [weak](std::vector<unsigned int>& fourccs) {
        auto self = weak.lock();
        return self ? self->getSupportedProfileLevel(fourccs)
                    : std::make_shared<
                              std::vector<std::shared_ptr<vcodec::SupportedProfileLevel>>>();
    };
    vcodec::Capabilities::TypeListFn inputTypes = [weak]() {
        auto self = weak.lock();
        return self ? self->getSupportedInputType() : std::make_shared<std::vector<unsigned int>>();
    };
    vcodec::Capabilities::TypeListFn outputTypes = [weak]() {
        auto self = weak.lock();
        return self ? self->getSupportedOutputType()
                    : std::make_shared<std::vector<unsigned int>>();
    };
    vcodec::Capabilities::MediaTypeFn mineType = queryMineTypeByIndex;
    vcodec::Capabilities::CodeFn formatType = queryFormatTypeByIndex;
    vcodec::Capabilities::IndexFromMediaTypeFn indexFromMine = queryIndexFromMine;
    vcodec::Capabilities::CodeFn indexFromFormat = queryIndexFromFormat;
    vcodec::Capabilities::FormatMapFn profileToV4L2 = [](unsigned f, unsigned v) {
        return ProfileLevel::get().mapProfileToV4L2(f, v);
    };
    vcodec::Capabilities::FormatMapFn levelToV4L2 = [](unsigned f, unsigned v) {
        return ProfileLevel::get().mapLevelToV4L2(f, v);
    };
    vcodec::Capabilities::FormatMapFn profileToC2 = [](unsigned f, unsigned v) {
        return ProfileLevel::get().mapProfileToC2(f, v);
    };
    vcodec::Capabilities::FormatMapFn levelToC2 = [](unsigned f, unsigned v) {
        return ProfileLevel::get().mapLevelToC2(f, v);
    };
    vcodec::Capabilities::CodeFn primariesToV4L2 = mapPrimariesToV4L2,
                                 primariesToC2 = mapPrimariesToC2;
    vcodec::Capabilities::CodeFn transferToV4L2 = mapTransferToV4L2, transferToC2 = mapTransferToC2;
    vcodec::Capabilities::CodeFn rangeToV4L2 = mapRangeToV4L2, rangeToC2 = mapRangeToC2;
    vcodec::Capabilities::CodeFn matrixToV4L2 = mapMatrixToV4L2, matrixToC2 = mapMatrixToC2;
    mCapabilities->set(profileLevel, inputTypes, outputTypes, mineType, formatType, indexFromMine,
                       indexFromFormat, profileToV4L2, levelToV4L2, profileToC2, levelToC2,
                       primariesToV4L2, primariesToC2, transferToV4L2, transferToC2, rangeToV4L2,
                       rangeToC2, matrixToV4L2, matrixToC2);
    v4l2Config = std::make_shared<V4L2Config>(isEncoder, mConfig, device);
    drainInfo = std::make_shared<DrainInfo>();
    // The state is INIT before the callback runs, so a Start issued from it finds the state it
    // needs.
    setState(VCODEC_STATE_INIT);
    mInitialized = true;
    if (notify && mCallback->initializeDone) mCallback->initializeDone(true);
}

// Sets up the driver and moves from INIT to IDLE. On failure the state stays INIT and a fatal
// event is sent, whether or not notify is set. startDone follows in both cases, so it signals the
// end of the attempt and not its success.
void VCodecV4L2::doStart(bool notify) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    if (state.load() == VCODEC_STATE_INIT) {
        const int r = initDriver();
        // Both results count: the driver setup may succeed while the configuration has recorded an
        // error.
        if (v4l2Config->error != kConfigFailed && r == kDriverOk) {
            setState(VCODEC_STATE_IDLE);
            last_buffer_received = false;
            stream_failed = false;
            poll_error_kept = 0;
        } else {
            // A failed start keeps no driver buffers, so that the formats can be set again.
            deinitDriver();
            notifyEvent(vcodec::EventInfo::createFatalErrorInfo("initDriver failed",
                                                                vcodec::FATAL_ERROR_INIT));
        }
    } else if (notify) {
        notifyEvent(std::make_shared<vcodec::EventInfo>("Start in wrong state",
                                                        vcodec::EVENT_TYPE_FATAL_ERROR));
    }
    if (notify && mCallback->startDone) mCallback->startDone();
}

// In IDLE no buffer is at the driver, so the drain is complete at once. In other states the
// generation number moves on and drainDone is not called from here.
void VCodecV4L2::doDrain(bool notify) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    if (state.load() != VCODEC_STATE_IDLE) {
        if (drainInfo) ++drainInfo->generation;
        return;
    }
    if (notify && mCallback->drainDone) mCallback->drainDone();
}

// Acts in IDLE and EXEC; in other states it leaves the state alone, which doFlush uses to detect a
// flush in the wrong state.
void VCodecV4L2::doFlushStart(bool) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    const uint32_t old = state.load();
    // The state gate logs the change.
    if (old == VCODEC_STATE_IDLE || old == VCODEC_STATE_EXEC) setState(VCODEC_STATE_FLUSH);
}

// Takes both queues back from the driver and, unless a reset follows, starts them again. From
// UNINIT, INIT or STOP it gives up without calling flushDone, and reports an event if notify is
// set.
void VCodecV4L2::doFlush(bool notify, bool resetting) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    // doReset comes here directly, without the urgent first step, so the state change is made up
    // for now.
    if (state.load() != VCODEC_STATE_FLUSH) doFlushStart(false);
    if (state.load() != VCODEC_STATE_FLUSH) {
        if (notify)
            notifyEvent(std::make_shared<vcodec::EventInfo>("Flush in wrong state",
                                                            vcodec::EVENT_TYPE_FATAL_ERROR));
        return;
    }
    // Polling stops first, so that it does not run against queues that are being emptied.
    stopPollThread();
    have_do_deque = false;
    poll_error_kept = 0;  // an error state the last stream tolerated is not this one's
    // Read before the flush stops the queues, because it decides what is restarted. If only the
    // input was streaming, only the input starts again. A reset skips the restart, since its
    // buffers are released next.
    const auto streaming = device->getDeviceStreamStatus();
    const int inFlush = flushInputBuffer();
    const int outFlush = flushOutputBuffer();
    if (!resetting) {
        // A queue that did not stop keeps the buffers just handed back at the driver, which
        // may still write them; without slots nothing can be queued any more.
        const auto stopped = device->getDeviceStreamStatus();
        if (stopped.first || stopped.second) reportStreamFailure("a queue did not stop");
        device->DeviceStreamOn(streaming.first, streaming.second);
        if (device->getAvailableInputSlotSize() == 0 || device->getAvailableOutputSlotSize() == 0)
            reportStreamFailure("no buffers after the flush");
    }
    v4l2Config->getFromDriver(PHASE_RUNNING);
    device->DeviceQueryExtControls();
    const int inDq = dequeInputBuffer();
    const int outDq = dequeOutputBuffer();
    VLOGD << "in_flush_result: " << inFlush << ", "
          << "out_flush_result: " << outFlush << ", "
          << "in_dq_result: " << inDq << ", "
          << "out_dq_result: " << outDq << ", " << std::endl;
    if (state.load() == VCODEC_STATE_FLUSH) setState(VCODEC_STATE_IDLE);
    // Cleared after the outputs have been returned, so the value doReset sets beforehand holds
    // during the flush.
    last_buffer_received = false;
    if (notify && mCallback->flushDone) mCallback->flushDone();
}

// Brings a started engine back to INIT by way of FLUSH and IDLE, since the table has no direct
// step from EXEC. A second reset finds INIT, skips the flush and just clears the errors. resetDone
// is called whatever the state was.
void VCodecV4L2::doReset(bool notify) {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    const uint32_t s = state.load();
    if (s == VCODEC_STATE_IDLE || s == VCODEC_STATE_EXEC || s == VCODEC_STATE_FLUSH) {
        last_buffer_received = true;  // every output the flush returns ends the stream
        doFlush(false, true);
        // The driver is taken down only if the flush reached IDLE.
        if (state.load() == VCODEC_STATE_IDLE) {
            setState(VCODEC_STATE_INIT);
            deinitDriver();
        }
    }
    if (state.load() == VCODEC_STATE_INIT) {
        // A reset is a fresh beginning: a failed start or a driver error that blocked
        // polling must not follow into the next stream (the device drops a stop command
        // of the old one when its queues stream off).
        if (v4l2Config) v4l2Config->clearError();
        poll_blocked = false;
    }
    if (notify && mCallback->resetDone) mCallback->resetDone();
}

// Resets a running engine first, because STOP can be entered from INIT alone. No pair in the table
// leaves STOP, so a destroyed engine cannot be initialised again. The device pointers are dropped
// whatever the state.
void VCodecV4L2::doDestroy() {
    VLOG_SCOPE();
    VCODEC_CHECK_ON(processTasklet);
    if (state.load() != VCODEC_STATE_INIT) doReset(false);
    if (state.load() == VCODEC_STATE_INIT) setState(VCODEC_STATE_STOP);
    {
        std::lock_guard<std::mutex> l(mCapabilityLock);
        mCapabilityDevice.reset();
    }
    device.reset();
    v4l2Config.reset();
}

void VCodecV4L2::notifyEvent(std::shared_ptr<vcodec::EventInfo> event) {
    if (mCallback && mCallback->notifyEvent) mCallback->notifyEvent(event);
}

// Returns a copy of the pointer, so a query under way keeps the device object alive even if
// doDestroy drops its own reference meanwhile.
std::shared_ptr<V4L2Device> VCodecV4L2::capabilityDevice() {
    std::lock_guard<std::mutex> l(mCapabilityLock);
    return mCapabilityDevice;
}

vcodec::SupportedProfilelevelRet VCodecV4L2::getSupportedProfileLevel(
        std::vector<unsigned int>& fourccs) {
    VLOG_SCOPE();
    auto list = std::make_shared<std::vector<std::shared_ptr<vcodec::SupportedProfileLevel>>>();
    auto dev = capabilityDevice();
    if (!dev) return list;
    for (unsigned int fourcc : fourccs) {
        VLOGD << std::hex << "*it: " << fourcc << ", " << std::endl;
        auto record = std::make_shared<vcodec::SupportedProfileLevel>();
        // Added before the driver is asked, so the result has one record per requested format, in
        // the same order. A format the driver refuses keeps a default record.
        list->push_back(record);
        auto answer = dev->getFrameSizeEnum(fourcc);
        if (!answer) continue;
        // Another kind of size answer leaves the size fields at their defaults, while the profiles
        // and levels below are still filled in.
        if (answer->type == V4L2_FRMSIZE_TYPE_STEPWISE) {
            record->minWidth = answer->stepwise.min_width;
            record->minHeight = answer->stepwise.min_height;
            record->maxWidth = answer->stepwise.max_width;
            record->maxHeight = answer->stepwise.max_height;
            record->widthAlignment = answer->stepwise.step_width;
            record->heightAlignment = answer->stepwise.step_height;
        }
        // The driver passes these in the reserved words of its answer: profiles in the first, and
        // in the second the levels under the mask with the tier above the shift.
        auto profiles = ProfileLevel::get().constructProfile(fourcc, answer->reserved[0]);
        auto levels = ProfileLevel::get().constructLevel(
                fourcc, answer->reserved[1] & kFrameSizeLevelMask,
                answer->reserved[1] >> kFrameSizeTierShift);
        record->profiles.assign(profiles->begin(), profiles->end());
        record->levels.assign(levels->begin(), levels->end());
    }
    return list;
}

// Lists the pixel formats in the order the driver enumerates them. Before initialisation and after
// Destroy there is no device, and the list is empty.
vcodec::SupportedTypeRet VCodecV4L2::getSupportedInputType() {
    auto list = std::make_shared<std::vector<unsigned int>>();
    if (auto dev = capabilityDevice()) {
        auto formats = dev->getFormatEnum(true, false);
        for (const auto& d : *formats) list->push_back(d->pixelformat);
    }
    return list;
}

vcodec::SupportedTypeRet VCodecV4L2::getSupportedOutputType() {
    auto list = std::make_shared<std::vector<unsigned int>>();
    if (auto dev = capabilityDevice()) {
        auto formats = dev->getFormatEnum(false, true);
        for (const auto& d : *formats) list->push_back(d->pixelformat);
    }
    return list;
}

}  // namespace vcodec::v4l2
