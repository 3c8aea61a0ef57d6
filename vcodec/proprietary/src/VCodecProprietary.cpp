/*
 * Runs a video encoder or decoder on one worker: the public operations post tasks to mTasklet, and
 * the do... steps carry them out and move the state along. An input waits in emptyThisBuffer, is
 * tracked in inputBufferMap while in flight, and leaves through emptyBufferDone to the client's
 * callback; outputs go from outputBufferMap through fillBufferDone. doEnque sets settings and
 * pushes buffers, then posts doDeque, which pulls results and posts doEnque again while inputs
 * wait. A client calls Initialize, then Start, then queues inputs; Flush and Reset give back what
 * is held, and Destroy is final.
 */
#include <vcodec/proprietary/VCodecProprietary.h>

#include <algorithm>
#include <functional>

#include <vcodec/Log.h>
#include <vcodec/StateGate.h>
#include <vcodec/util/ThreadCheck.h>
#include <vcodec/proprietary/ColorAspectProprietary.h>
#include <vcodec/proprietary/ProfileLevelProprietary.h>

namespace vcodec::proprietary {
namespace {
// Marks the end-of-stream input a drain makes.
char kDrainMark;

// The engine's state changes; no other exists.
const StateGate<VCodecState> kStateGate(
        {
                {VCODEC_STATE_UNINIT, VCODEC_STATE_INIT},  // library opened
                {VCODEC_STATE_INIT, VCODEC_STATE_IDLE},    // driver started
                {VCODEC_STATE_IDLE, VCODEC_STATE_EXEC},    // buffers with the driver
                {VCODEC_STATE_EXEC, VCODEC_STATE_IDLE},    // every buffer back
                {VCODEC_STATE_IDLE, VCODEC_STATE_FLUSH},
                {VCODEC_STATE_EXEC, VCODEC_STATE_FLUSH},
                {VCODEC_STATE_FLUSH, VCODEC_STATE_IDLE},  // flush done
                {VCODEC_STATE_IDLE, VCODEC_STATE_INIT},   // reset
                {VCODEC_STATE_INIT, VCODEC_STATE_STOP},   // destroyed
        },
        toString);
}  // namespace

// The state changes in this file all pass through here, so a new transition needs its row in
// kStateGate as well.
void VCodecProprietary::setState(VCodecState to) { kStateGate.move(state, to, mLogger); }

// The configuration and capabilities exist from here on, so Initialize can hand them out before
// the worker has filled them. updateFormatByName reads isEncoder, which the initializer list has
// set by then.
VCodecProprietary::VCodecProprietary(bool isEncoder_, std::string name) : isEncoder(isEncoder_) {
    mLogger.setTag("VCodecProprietary");
    mCapabilities = std::make_shared<Capabilities>();
    mConfig = std::make_shared<Config>();
    updateFormatByName(name);
}

// Queued tasks carry a plain this pointer, so the tasklet is stopped ahead of the members' own
// destruction.
VCodecProprietary::~VCodecProprietary() { mTasklet.stop(0); }

// ---- public operations ----

int VCodecProprietary::Initialize(std::shared_ptr<Callback> callback,
                                  std::shared_ptr<Config>& config,
                                  std::shared_ptr<Capabilities>& capabilities) {
    // Destroy is final: an engine that went through it cannot be brought up again.
    if (mDestroyed) return 1;
    mTasklet.logger() = mLogger;
    mTasklet.start();
    mTasklet.setName("VcodecProcess");
    // The caller shares these objects with the engine. In the asynchronous form the capabilities
    // get their functions later, when doInitialize runs, so the client has to wait for
    // initializeDone before using them.
    config = mConfig;
    capabilities = mCapabilities;
    VLOGD << "Set callback" << std::endl;
    // This waits for the worker, so the tasklet must already run, and mCallback is in place before
    // doInitialize needs it.
    SetCallback(callback);
    // Here 0 means just that the task was posted; the outcome comes through initializeDone.
    if (callback && callback->initializeDone) {
        mTasklet.post("doInitialize", &VCodecProprietary::doInitialize, this, true);
        return 0;
    }
    mTasklet.postAndWait("doInitialize", &VCodecProprietary::doInitialize, this, false);
    // A repeated call on an initialized engine leaves mInitialized as it was, so it returns 0 too.
    return mInitialized ? 0 : 1;
}

// Whether the client supplied startDone decides the form: with it the call returns at once and the
// callback reports the end, without it the call blocks until the worker has finished. Flush and
// Reset choose in the same way.
void VCodecProprietary::Start() {
    if (mCallback && mCallback->startDone) {
        mTasklet.post("doStart", &VCodecProprietary::doStart, this, true);
    } else {
        mTasklet.postAndWait("doStart", &VCodecProprietary::doStart, this, false);
    }
}

void VCodecProprietary::EnqueInputBuffer(std::shared_ptr<Buffer> buffer) {
    // The number after the @ tells the sources of doEnque apart: 1 is a client input, 2 a retry, 3
    // a drain and 4 a resubmitted input.
    mTasklet.post("doEnque@1", &VCodecProprietary::doEnque, this, buffer);
}

// The end of stream travels as an ordinary input through the same queue, so it takes its place
// behind the inputs posted before it.
void VCodecProprietary::Drain() {
    auto eos = std::make_shared<Buffer>();
    eos->flags = BUFFER_STATE_EOS;
    // The mark is a static whose address is all that matters, so the deleter must do nothing.
    eos->engineData = std::shared_ptr<void>(&kDrainMark, [](void*) {});
    mTasklet.post("doEnque@3", &VCodecProprietary::doEnque, this, eos);
}

// Flushing takes two tasks. The urgent one enters the FLUSH state ahead of inputs still queued, so
// their doEnque hands them back instead of feeding them; doFlush then follows at its normal place
// and clears what the engine holds.
void VCodecProprietary::Flush() {
    mTasklet.postUrgent("doFlushStart", &VCodecProprietary::doFlushStart, this);
    if (mCallback && mCallback->flushDone) {
        mTasklet.post("doFlush", &VCodecProprietary::doFlush, this, true, false);
    } else {
        mTasklet.postAndWait("doFlush", &VCodecProprietary::doFlush, this, false, false);
    }
}

void VCodecProprietary::Reset() {
    if (mCallback && mCallback->resetDone) {
        mTasklet.post("doReset", &VCodecProprietary::doReset, this, true);
    } else {
        mTasklet.postAndWait("doReset", &VCodecProprietary::doReset, this, false);
    }
}

void VCodecProprietary::Destroy() {
    // This wait is on the caller's thread, while the worker is still free to run tasks. After a
    // completed stop nothing is owed, so it is skipped.
    if (state.load() != VCODEC_STATE_STOP) waitForOwedOutput();
    // The teardown is itself a worker task, so it has to finish before the tasklet is stopped.
    mTasklet.postAndWait("doDestroy", &VCodecProprietary::doDestroy, this);
    mTasklet.stop(0);
    mDestroyed = true;
}

void VCodecProprietary::SetPriority(int priority) { mTasklet.setPriority(priority); }

// On return the worker has dealt with the request, but doSetCallback ignores it once the engine
// has been started.
void VCodecProprietary::SetCallback(std::shared_ptr<Callback> callback) {
    mTasklet.postUrgentAndWait("doSetCallback", &VCodecProprietary::doSetCallback, this, callback);
}

// ---- worker steps ----

void VCodecProprietary::doInitialize(bool async) {
    // The worker steps use the buffer containers without a lock and rely on running on the
    // tasklet; each of them opens with this check.
    VCODEC_CHECK_ON(mTasklet);
    // A second initialization changes nothing, and its asynchronous form is reported as false.
    if (state.load() != VCODEC_STATE_UNINIT) {
        if (async && mCallback && mCallback->initializeDone) mCallback->initializeDone(false);
        return;
    }
    // If the device failed to open, the state is still UNINIT and the object is kept, so another
    // attempt reuses it. The lock is for the capability queries, which read the device from other
    // threads.
    if (!device) {
        std::lock_guard<std::mutex> guard(mDeviceLock);
        device = std::make_shared<ProprietaryDevice>(videoFormat, isEncoder);
    }
    if (!device->DeviceOpen()) {
        mInitialized = false;
        if (async && mCallback && mCallback->initializeDone) mCallback->initializeDone(false);
        return;
    }
    // Bound weakly: the component may keep the capabilities longer than the engine lives.
    std::weak_ptr<VCodecProprietary> weak = weak_from_this();
    // Copied by value, so the lambdas that need just the direction do not touch the engine and
    // keep working after it is gone.
    const bool encoder = isEncoder;
    // Once the engine is gone the caller gets an empty list rather than null, so it can loop over
    // the result without a check.
    Capabilities::ProfileLevelFn profileLevel = [weak](SupportedProfilelevelArg formats) {
        auto self = weak.lock();
        return self ? self->getSupportedProfileLevel(formats)
                    : std::make_shared<std::vector<std::shared_ptr<SupportedProfileLevel>>>();
    };
    Capabilities::TypeListFn inputTypes = [weak]() {
        auto self = weak.lock();
        return self ? self->getSupportedInputType() : std::make_shared<std::vector<unsigned int>>();
    };
    Capabilities::TypeListFn outputTypes = [weak]() {
        auto self = weak.lock();
        return self ? self->getSupportedOutputType()
                    : std::make_shared<std::vector<unsigned int>>();
    };
    Capabilities::MediaTypeFn mineTypeByIndex = [encoder](unsigned int f) {
        return queryMineTypeByIndex(encoder, f);
    };
    Capabilities::CodeFn formatTypeByIndex = [encoder](unsigned int f) {
        return queryFormatTypeByIndex(encoder, f);
    };
    Capabilities::IndexFromMediaTypeFn indexFromMine = [encoder](std::string m) {
        return queryIndexFromMine(encoder, m);
    };
    Capabilities::CodeFn indexFromFormat = [encoder](unsigned int f) {
        return queryIndexFromFormat(encoder, f);
    };
    // The four mapping lambdas below hold a reference to these tables, not a copy, so the object
    // behind get() has to outlive the capabilities.
    ProfileLevel& tables = ProfileLevel::get();
    Capabilities::FormatMapFn profileToDriver = [&tables, encoder](unsigned int f, unsigned int v) {
        return tables.mapProfileToProprietary(encoder, f, v);
    };
    Capabilities::FormatMapFn levelToDriver = [&tables, encoder](unsigned int f, unsigned int v) {
        return tables.mapLevelToProprietary(encoder, f, v);
    };
    Capabilities::FormatMapFn profileToC2 = [&tables, encoder](unsigned int f, unsigned int v) {
        return tables.mapProfileToC2(encoder, f, v);
    };
    Capabilities::FormatMapFn levelToC2 = [&tables, encoder](unsigned int f, unsigned int v) {
        return tables.mapLevelToC2(encoder, f, v);
    };
    Capabilities::CodeFn primariesToDriver = mapPrimariesToProprietary;
    Capabilities::CodeFn primariesToC2 = mapPrimariesToC2;
    Capabilities::CodeFn transferToDriver = mapTransferToProprietary;
    Capabilities::CodeFn transferToC2 = mapTransferToC2;
    Capabilities::CodeFn rangeToDriver = mapRangeToProprietary;
    Capabilities::CodeFn rangeToC2 = mapRangeToC2;
    Capabilities::CodeFn matrixToDriver = mapMatrixToProprietary;
    Capabilities::CodeFn matrixToC2 = mapMatrixToC2;
    // Many of these arguments have the same type, so two of them swapped would still compile. Keep
    // the order in step with the declaration of set().
    mCapabilities->set(profileLevel, inputTypes, outputTypes, mineTypeByIndex, formatTypeByIndex,
                       indexFromMine, indexFromFormat, profileToDriver, levelToDriver, profileToC2,
                       levelToC2, primariesToDriver, primariesToC2, transferToDriver, transferToC2,
                       rangeToDriver, rangeToC2, matrixToDriver, matrixToC2);

    // Built on the same mConfig the client received, so values set there are the ones passed to
    // the driver. The enqueue, dequeue and flush steps use it without a null check, relying on the
    // states that can exist only after this point.
    proprietaryConfig = std::make_shared<ProprietaryConfig>(isEncoder, mConfig, device);
    // The state and the flag are set before the callback, so a client that reacts to it finds the
    // engine ready for Start.
    setState(VCODEC_STATE_INIT);
    mInitialized = true;
    if (async && mCallback && mCallback->initializeDone) mCallback->initializeDone(true);
}

void VCodecProprietary::doStart(bool async) {
    VCODEC_CHECK_ON(mTasklet);
    if (state.load() == VCODEC_STATE_INIT) {
        if (initDriver() != 0) {
            // Nothing can be encoded on a driver that did not start; the client must know.
            sendEvent(EventInfo::createFatalErrorInfo("initDriver failed", FATAL_ERROR_INIT));
        }
        setState(VCODEC_STATE_IDLE);
        // Left set, this flag would make doEnque hand back each input of the new stream.
        last_buffer_received = false;
    } else if (async) {
        sendEvent("Start in wrong state");
    }
    // startDone tells that the step has run, not that it succeeded; errors have already gone out
    // as events by then.
    if (async && mCallback && mCallback->startDone) mCallback->startDone();
}

int VCodecProprietary::initDriver() {
    if (!device->Init()) {
        VLOGE << "Codec init driver failed." << std::endl;
        return kDriverFailed;
    }
    return 0;
}

int VCodecProprietary::deinitDriver() {
    if (!device->Deinit()) {
        VLOGE << "Codec deinit driver failed." << std::endl;
        return kDriverFailed;
    }
    return 0;
}

// Calling this twice does no harm, since in FLUSH it does nothing. In the states without a running
// driver it leaves the state alone, which doFlush then detects.
void VCodecProprietary::doFlushStart() {
    VCODEC_CHECK_ON(mTasklet);
    const uint32_t current = state.load();
    if (current == VCODEC_STATE_IDLE || current == VCODEC_STATE_EXEC) setState(VCODEC_STATE_FLUSH);
}

void VCodecProprietary::doFlush(bool async, bool) {
    VCODEC_CHECK_ON(mTasklet);
    // The urgent step may not have led here: doReset calls doFlush directly, and with two flushes
    // in a row the first one has already gone back to IDLE.
    if (state.load() != VCODEC_STATE_FLUSH) doFlushStart();
    if (state.load() != VCODEC_STATE_FLUSH) {
        // A flush refused for its state is answered by this event in place of flushDone; the
        // blocking form returns silently.
        if (async) sendEvent("Flush in wrong state");
        return;
    }
    // Cleared so that the first doEnque after the flush can post a new doDeque.
    dequeScheduled = false;
    // Makes a doResubmit that is still queued stale. Posted with generation 3, it finds 4 when it
    // runs and returns.
    ++flushGeneration;
    // The stale task returns before it clears this flag, so the flush has to do it, or no input
    // could be resubmitted again.
    resubmitPending = false;
    // The flush steps move the held buffers to the done lists, and the dequeue steps below give
    // them to the client. The driver's values are read in between, so the snapshot attached to the
    // outputs is taken after that read.
    const int inFlush = flushInputBuffer();
    const int outFlush = flushOutputBuffer();
    proprietaryConfig->getFromDriver(kPhasePerPass);
    const int inDeque = dequeInputBuffer();
    const int outDeque = dequeOutputBuffer();
    if (state.load() == VCODEC_STATE_FLUSH) setState(VCODEC_STATE_IDLE);
    VLOGD << "doFlush: "
          << "in_flush_result: " << inFlush << ", "
          << "out_flush_result: " << outFlush << ", "
          << "in_dq_result: " << inDeque << ", "
          << "out_dq_result: " << outDeque << ", " << std::endl;
    // Cleared this late because flushOutputBuffer above reads it to decide whether the outputs
    // carry the end-of-stream flag.
    last_buffer_received = false;
    if (async && mCallback && mCallback->flushDone) mCallback->flushDone();
}

void VCodecProprietary::doReset(bool async) {
    VCODEC_CHECK_ON(mTasklet);
    const uint32_t current = state.load();
    if (current == VCODEC_STATE_IDLE || current == VCODEC_STATE_EXEC ||
        current == VCODEC_STATE_FLUSH) {
        // Makes flushOutputBuffer mark the outputs it returns with end of stream; doFlush clears
        // the flag again.
        last_buffer_received = true;
        doFlush(false, false);
        // doFlush leaves the engine in IDLE, the one running state from which the table allows
        // INIT. A reset while buffers are in flight thus goes EXEC, FLUSH, IDLE, INIT.
        setState(VCODEC_STATE_INIT);
        // The driver is shut down but the device stays open, so Start can follow without another
        // Initialize.
        deinitDriver();
    }
    if (async && mCallback && mCallback->resetDone) mCallback->resetDone();
}

void VCodecProprietary::doDestroy() {
    VCODEC_CHECK_ON(mTasklet);
    // From UNINIT or STOP doReset changes no state, and the move to STOP below is then skipped as
    // well.
    if (state.load() != VCODEC_STATE_INIT) {
        VLOGI << "state: " << stateName() << ", " << std::endl;
        doReset(false);
    }
    if (state.load() == VCODEC_STATE_INIT) setState(VCODEC_STATE_STOP);
    // A capability query on another thread may be using the device. The lock lets it finish first,
    // and later queries see a null device and return empty lists.
    std::lock_guard<std::mutex> guard(mDeviceLock);
    if (device) device->DeviceClose();
    // The configuration was built with the device, so it is released before it.
    proprietaryConfig.reset();
    device.reset();
}

void VCodecProprietary::doSetCallback(std::shared_ptr<Callback> callback) {
    VCODEC_CHECK_ON(mTasklet);
    const uint32_t current = state.load();
    // After a start the callback is fixed and a new one is ignored without an event.
    if (current != VCODEC_STATE_UNINIT && current != VCODEC_STATE_INIT) return;
    // The engine keeps its own copy, so later changes to the client's object have no effect. A
    // null callback becomes one with no functions set, which is why each function is tested before
    // it is called.
    mCallback = callback ? std::make_shared<Callback>(*callback) : std::make_shared<Callback>();
    VLOGD << "make shared callback done" << std::endl;
}

// ---- buffer flow ----

void VCodecProprietary::doEnque(std::shared_ptr<Buffer> buffer) {
    VCODEC_CHECK_ON(mTasklet);
    // A null buffer is the retry posted by scheduleEnque. The flag is cleared ahead of the early
    // returns, as otherwise a retry that ended in one of them would block all later ones.
    if (!buffer) enqueScheduled = false;
    const uint32_t current = state.load();
    if (current == VCODEC_STATE_UNINIT || current == VCODEC_STATE_INIT ||
        current == VCODEC_STATE_STOP) {
        VLOGE << "Enque in wrong state: "
              << "state: " << stateName() << ", " << std::endl;
        // A drain before the start has nothing to end; the client gave no buffer to complain about.
        if (buffer && !isDrainMark(*buffer)) {
            sendEvent("Enque in wrong state");
            returnInput(buffer);
        }
        return;
    }
    // Inputs queued before a flush end up here. This is expected, so they go back without an
    // event.
    if (current == VCODEC_STATE_FLUSH) {
        VLOGD << "Enque in flush state:"
              << "state: " << stateName() << ", " << std::endl;
        if (buffer) returnInput(buffer);
        return;
    }
    // Once the stream has ended, through the decode error below for example, inputs go straight
    // back until a flush, reset or start clears the flag.
    if (last_buffer_received) {
        VLOGD << "Last buffer received" << std::endl;
        if (buffer) returnInput(buffer);
        return;
    }
    const int queued = enqueBuffer(buffer);
    // Settings go to the driver before the buffers, so they are in place when this input is
    // pushed.
    mConfig->push_all();
    proprietaryConfig->setToDriver(kPhasePerPass);
    // This runs for a null buffer too, which is how a retry moves the inputs still waiting in
    // emptyThisBuffer.
    const int inResult = pushInputBuffer();
    const int outResult = pushOutputBuffer();
    if (inResult == kPushDecodeFailed) {
        sendEvent(EventInfo::createFatalErrorInfo("decoder error", FATAL_ERROR_DECODE));
        last_buffer_received = true;
        giveBackOnce(buffer);
        return;
    }
    // Unlike a decode error this does not end the stream, so the next input gets another attempt.
    if (inResult == kPushInitFailed) {
        sendEvent(EventInfo::createFatalErrorInfo("init decoder error", FATAL_ERROR_DECODE));
        giveBackOnce(buffer);
        return;
    }
    // Just the two maps count here; inputs that wait in emptyThisBuffer do not put the engine into
    // EXEC.
    const bool inFlight = !inputBufferMap.empty() || !outputBufferMap.empty();
    if (inFlight) setState(VCODEC_STATE_EXEC);
    VLOGD << "doEnque: "
          << "in_q_result: " << queued << ", "
          << "in_result: " << inResult << ", "
          << "out_result: " << outResult << ", "
          << "last_buffer_received: " << (last_buffer_received ? 1 : 0) << ", "
          << "inputBufferMap.size(): " << inputBufferMap.size() << ", "
          << "outputBufferMap.size(): " << outputBufferMap.size() << ", " << std::endl;
    // The exchange keeps one doDeque posted at a time, however many inputs arrive. If the post is
    // refused the flag is taken back, or no dequeue would be posted before the next flush.
    if (inFlight && !dequeScheduled.exchange(true)) {
        if (!mTasklet.postUrgent("doDeque", &VCodecProprietary::doDeque, this, true, true)) {
            dequeScheduled = false;
        }
    }
}

// A buffer handed back on a push error leaves every container first, so no flush returns it again.
void VCodecProprietary::giveBackOnce(std::shared_ptr<Buffer> buffer) {
    if (!buffer) return;
    emptyThisBuffer.erase(std::remove(emptyThisBuffer.begin(), emptyThisBuffer.end(), buffer),
                          emptyThisBuffer.end());
    // The key is not known here, so the whole map is searched by pointer. erase() returns the next
    // valid iterator, so the loop advances by itself in the other case alone.
    for (auto it = inputBufferMap.begin(); it != inputBufferMap.end();) {
        it = it->second == buffer ? inputBufferMap.erase(it) : std::next(it);
    }
    returnInput(buffer);
}

int VCodecProprietary::enqueBuffer(std::shared_ptr<Buffer> buffer) {
    if (!buffer) return 0;
    emptyThisBuffer.push_back(buffer);
    return 1;
}

void VCodecProprietary::doDeque(bool, bool) {
    VCODEC_CHECK_ON(mTasklet);
    // Cleared first, so that a doEnque running after this task can post the next one.
    dequeScheduled = false;
    // Reached for instance when a flush ended the work between the post and this run.
    if (state.load() != VCODEC_STATE_EXEC) {
        VLOGW << "state: " << stateName() << ", "
              << " != "
              << "EXEC" << std::endl;
        return;
    }
    // Nothing more is pulled after the last buffer; what the maps still hold goes back with the
    // next flush or reset.
    if (last_buffer_received) {
        VLOGW << "last_buffer_received: " << last_buffer_received << ", " << std::endl;
        return;
    }
    const int pullIn = pullInputBuffer();
    const int pullOut = pullOutputBuffer();
    proprietaryConfig->getFromDriver(kPhasePerPass);
    const int dqIn = dequeInputBuffer();
    const int dqOut = dequeOutputBuffer();
    // With both maps empty no buffer is in flight, which is what separates IDLE from EXEC.
    if (inputBufferMap.empty() && outputBufferMap.empty()) setState(VCODEC_STATE_IDLE);
    VLOGD << "doDeque: "
          << "pull_in_result: " << pullIn << ", "
          << "pull_out_result: " << pullOut << ", "
          << "dq_in_result: " << dqIn << ", "
          << "dq_out_result: " << dqOut << ", "
          << "inputBufferMap.size(): " << inputBufferMap.size() << ", "
          << "outputBufferMap.size(): " << outputBufferMap.size() << ", "
          << "emptyThisBuffer.size(): " << emptyThisBuffer.size() << ", " << std::endl;
    // doDeque does not post itself again. The retry pushes the waiting inputs, and doEnque then
    // posts the next doDeque if anything is in flight.
    if (!emptyThisBuffer.empty()) scheduleEnque();
    // A hybrid codec that met either end of stream gets its first tracked input submitted again,
    // one at a time: resubmitPending holds back a second request until the first has run.
    if (!resubmitPending && device->isHybridCodec() &&
        (device->isHybridCodecMeetEOS0() || device->isHybridCodecMeetEOS1()) &&
        !inputBufferMap.empty()) {
        VLOGD << "doEnque@4" << std::endl;
        // The buffer stays in the map until the task runs, so that a flush in between gives it
        // back.
        auto first = inputBufferMap.begin();
        resubmitPending = true;
        mTasklet.post("doEnque@4", &VCodecProprietary::doResubmit, this, flushGeneration,
                      first->first, first->second);
    }
}

void VCodecProprietary::doResubmit(uint64_t generation, uint64_t key,
                                   std::shared_ptr<Buffer> buffer) {
    VCODEC_CHECK_ON(mTasklet);
    // The return comes before resubmitPending is touched, since after a flush that flag may
    // already belong to a newer request.
    if (generation != flushGeneration)
        return;  // a flush or reset gave it back and ended that stream
    resubmitPending = false;
    auto it = inputBufferMap.find(key);
    // The key may be gone or may stand for another buffer by now, so both key and pointer have to
    // match.
    if (it == inputBufferMap.end() || it->second != buffer) return;
    // doEnque puts the buffer into emptyThisBuffer. Were it still in the map, a flush would find
    // it in both places and return it twice.
    inputBufferMap.erase(it);
    doEnque(buffer);
}

// However many callers ask, one retry is queued until doEnque takes it up; a refused post clears
// the flag so the next caller can try.
void VCodecProprietary::scheduleEnque() {
    if (enqueScheduled.exchange(true)) return;
    if (!mTasklet.post("doEnque@2", &VCodecProprietary::doEnque, this, std::shared_ptr<Buffer>())) {
        enqueScheduled = false;
    }
}

// Goes out with each output request so that its receiver can have waiting inputs tried again. The
// weak pointer makes a call after the engine's end do nothing.
std::function<void()> VCodecProprietary::enqueNotifier() {
    std::weak_ptr<VCodecProprietary> weak = weak_from_this();
    return [weak]() {
        if (auto self = weak.lock()) self->scheduleEnque();
    };
}

int VCodecProprietary::dequeInputBuffer() {
    int count = 0;
    while (!emptyBufferDone.empty()) {
        VLOGD << "EBD:"
              << "emptyBufferDone.size(): " << emptyBufferDone.size() << ", "
              << "emptyBufferDone.empty(): " << emptyBufferDone.empty() << ", " << std::endl;
        if (count == 0) VLOGD << "first batch input buffer" << std::endl;
        auto buffer = emptyBufferDone.front();
        // The buffer leaves the list before the client's callback runs, so it is no longer held
        // here while client code has it.
        emptyBufferDone.erase(emptyBufferDone.begin());
        returnInput(buffer);
        ++count;
    }
    return count;
}

int VCodecProprietary::dequeOutputBuffer() {
    // Without outputs there is nothing to attach a snapshot to, so the refresh and the copy are
    // saved.
    if (fillBufferDone.empty()) return 0;
    // Values the component wrote and the driver has not seen yet are kept (refresh_all skips them).
    mConfig->refresh_all();
    // The outputs share one snapshot, copied again only when a value changed since the last.
    const uint64_t changes = mConfig->changeCount();
    // If the change count was 7 at the last copy and is still 7, the old snapshot is used again;
    // at 8 a new one is made.
    if (!outputSnapshot || changes != outputSnapshotChanges) {
        outputSnapshot = mConfig->dup(nullptr, false);
        outputSnapshotChanges = changes;
    }
    auto snapshot = outputSnapshot;
    snapshot->dump("");
    int count = 0;
    while (!fillBufferDone.empty()) {
        VLOGD << "FBD:"
              << "fillBufferDone.size(): " << fillBufferDone.size() << ", "
              << "fillBufferDone.empty(): " << fillBufferDone.empty() << ", " << std::endl;
        auto buffer = fillBufferDone.front();
        fillBufferDone.erase(fillBufferDone.begin());
        // The outputs point to one object, so a write through one of them would show in the
        // others.
        buffer->config = snapshot;
        returnOutput(buffer);
        ++count;
    }
    return count;
}

// Every input goes back, a hybrid codec's too: one kept past a flush or reset would never come
// back, and would meet the next session's inputs under its key. (The encoder variant keeps the
// memory the library may still read.)
int VCodecProprietary::flushInputBuffer() {
    // Inputs in flight go back ahead of those still waiting. With two in the map and three waiting
    // the result is 5, a drain's own buffer included, though returnInput will not pass that one
    // on.
    int moved = 0;
    for (auto& entry : inputBufferMap) {
        emptyBufferDone.push_back(entry.second);
        ++moved;
    }
    inputBufferMap.clear();
    for (auto& buffer : emptyThisBuffer) {
        emptyBufferDone.push_back(buffer);
        ++moved;
    }
    emptyThisBuffer.clear();
    return moved;
}

int VCodecProprietary::flushOutputBuffer() {
    int moved = 0;
    for (auto& entry : outputBufferMap) {
        // The flag is added to those the buffer already has. doReset raises last_buffer_received
        // for this purpose, while a flush in mid-stream leaves the outputs unmarked.
        if (last_buffer_received) entry.second->flags |= BUFFER_STATE_EOS;
        fillBufferDone.push_back(entry.second);
        ++moved;
    }
    outputBufferMap.clear();
    return moved;
}

// ---- helpers ----

void VCodecProprietary::sendEvent(std::shared_ptr<EventInfo> event) {
    if (mCallback && mCallback->notifyEvent) mCallback->notifyEvent(event);
}

// Text events go out as fatal errors, even one like "Flush in wrong state".
void VCodecProprietary::sendEvent(const char* message) {
    sendEvent(std::make_shared<EventInfo>(message, EVENT_TYPE_FATAL_ERROR));
}

bool VCodecProprietary::isDrainMark(const Buffer& buffer) {
    // Compares addresses, not contents, so a buffer without engineData or with other data is not
    // taken for a drain.
    return buffer.engineData.get() == &kDrainMark;
}

void VCodecProprietary::returnInput(std::shared_ptr<Buffer> buffer) {
    // The buffer is dereferenced here, so callers must sort out the null retry first.
    if (isDrainMark(*buffer)) return;  // the engine's own, the client never gave it
    if (mCallback && mCallback->inputBufferReturned) mCallback->inputBufferReturned(buffer);
}

void VCodecProprietary::returnOutput(std::shared_ptr<Buffer> buffer) {
    if (mCallback && mCallback->outputBufferReady) mCallback->outputBufferReady(buffer);
}

// Null means that no output is to be had now; the error code is not passed on.
std::shared_ptr<Buffer> VCodecProprietary::requestOutput(uint32_t size) {
    if (!mCallback || !mCallback->getAvailableOutputBuffer) return nullptr;
    int error = 0;
    return mCallback->getAvailableOutputBuffer(enqueNotifier(), size, error);
}

// ---- the driver format and capabilities ----

void VCodecProprietary::updateFormatByName(std::string name) {
    auto has = [&name](const char* text) { return name.find(text) != std::string::npos; };
    // The first match in the chain wins. An encoder name without a known codec falls back to
    // H.264, whereas a decoder name ends with format 0.
    if (isEncoder) {
        if (has("mpeg4"))
            videoFormat = VE_ENG_VIDEO_FORMAT_MPEG4;
        else if (has("h263"))
            videoFormat = VE_ENG_VIDEO_FORMAT_H263;
        else if (has("avc"))
            videoFormat = VE_ENG_VIDEO_FORMAT_H264;
        else if (has("hevc"))
            videoFormat = VE_ENG_VIDEO_FORMAT_HEVC;
        else
            videoFormat = VE_ENG_VIDEO_FORMAT_H264;
        return;
    }
    // Matters for HEVC, AVC and VP9 alone, so a name with "vp9" and "sec" gives
    // VD_ENG_VIDEO_FORMAT_VP9_SEC, while with "mpeg2" the "sec" has no effect.
    const bool sec = has("sec");
    if (has("hevc"))
        videoFormat = sec ? VD_ENG_VIDEO_FORMAT_HEVC_SEC : VD_ENG_VIDEO_FORMAT_HEVC;
    else if (has("avc"))
        videoFormat = sec ? VD_ENG_VIDEO_FORMAT_H264_SEC : VD_ENG_VIDEO_FORMAT_H264;
    else if (has("vp9"))
        videoFormat = sec ? VD_ENG_VIDEO_FORMAT_VP9_SEC : VD_ENG_VIDEO_FORMAT_VP9;
    else if (has("mpeg4"))
        videoFormat = VD_ENG_VIDEO_FORMAT_MPEG4;
    else if (has("mpeg2"))
        videoFormat = VD_ENG_VIDEO_FORMAT_MPEG2;
    else if (has("h263"))
        videoFormat = VD_ENG_VIDEO_FORMAT_H263;
    else if (has("vpx"))
        videoFormat = VD_ENG_VIDEO_FORMAT_VP8;
    else if (has("vc1"))
        videoFormat = VD_ENG_VIDEO_FORMAT_VC1;
    else
        videoFormat = 0;
}

SupportedProfilelevelRet VCodecProprietary::getSupportedProfileLevel(
        SupportedProfilelevelArg formats) {
    auto list = std::make_shared<std::vector<std::shared_ptr<SupportedProfileLevel>>>();
    std::lock_guard<std::mutex> guard(mDeviceLock);
    // Before initialization and after Destroy there is no device, and the list is empty.
    if (!device) return list;
    for (unsigned int format : formats) {
        VLOGD << std::hex << "*it: " << format << ", " << std::endl;
        auto record = std::make_shared<SupportedProfileLevel>();
        // One record is added per requested format, in the order asked, so callers can match them
        // by position.
        list->push_back(record);
        auto capability = device->getFrameSizeEnum(format);
        record->minWidth = capability->minWidth;
        record->minHeight = capability->minHeight;
        record->maxWidth = capability->maxWidth;
        record->maxHeight = capability->maxHeight;
        record->widthAlignment = capability->widthAlign;
        record->heightAlignment = capability->heightAlign;
        auto profiles = ProfileLevel::get().constructProfile(
                isEncoder, format, static_cast<uint32_t>(capability->profileMask));
        auto levels = ProfileLevel::get().constructLevel(
                isEncoder, format, static_cast<uint32_t>(capability->highestLevel));
        record->profiles.assign(profiles->begin(), profiles->end());
        record->levels.assign(levels->begin(), levels->end());
    }
    return list;
}

SupportedTypeRet VCodecProprietary::getSupportedInputType() {
    auto list = std::make_shared<std::vector<unsigned int>>();
    std::lock_guard<std::mutex> guard(mDeviceLock);
    if (!device) return list;
    // The two flags select the direction, here inputs; getSupportedOutputType passes them the
    // other way round.
    auto formats = device->getFormatEnum(true, false);
    // The driver's codes are 64 bits wide and the list keeps the lower 32 on the usual platforms.
    for (uint64_t code : *formats) list->push_back(static_cast<unsigned int>(code));
    return list;
}

SupportedTypeRet VCodecProprietary::getSupportedOutputType() {
    auto list = std::make_shared<std::vector<unsigned int>>();
    std::lock_guard<std::mutex> guard(mDeviceLock);
    if (!device) return list;
    auto formats = device->getFormatEnum(false, true);
    for (uint64_t code : *formats) list->push_back(static_cast<unsigned int>(code));
    return list;
}

}  // namespace vcodec::proprietary
