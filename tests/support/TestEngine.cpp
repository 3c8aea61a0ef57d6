/*
 * A scripted engine for tests that runs without a driver. Public calls are recorded on the calling
 * thread and mostly posted to a worker, where the do functions note their step, act and fire the
 * client's callbacks. Outputs wait in mPendingOutputs until the client supplies a buffer, and
 * config values pushed to the driver are kept as bytes by the RecordingItems. mRecordLock guards
 * what tests read back and is released before any client callback runs, so a callback may query
 * the engine. Initialize must come first, because it starts the worker that the other calls wait
 * on.
 */
#include <testengine/TestEngine.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <vcodec/ConfigValueHelper.h>

namespace kyn::test {

namespace {

// Guards the three variables below, which link the test to engines created through the lookup
// functions.
std::mutex gRegistryLock;
TestEngine::Options gNextOptions;
// Weak, so the registry does not keep an engine alive after its client has let go of it.
std::weak_ptr<TestEngine> gLast;
std::vector<std::string> gLookups;

bool contains(const char* name, const char* word) { return std::strstr(name, word) != nullptr; }

std::shared_ptr<TestEngine> createEngine(const char* rawName, const char* word,
                                         TestEngine::Personality personality) {
    // strstr must not be given null, so a missing name is replaced first.
    const char* name = rawName ? rawName : "";
    // A name without the word yields no engine, and the prepared options stay in place for the
    // next match.
    if (!contains(name, word)) return nullptr;
    std::lock_guard<std::mutex> guard(gRegistryLock);
    // The role comes from the name alone: one containing both encoder and secure sets both flags.
    auto engine = std::make_shared<TestEngine>(name, personality, contains(name, "encoder"),
                                               contains(name, "secure"), gNextOptions);
    // Options serve one engine only; the next one gets the defaults unless setNextOptions is
    // called again.
    gNextOptions = TestEngine::Options();
    gLast = engine;
    // Stores the matched word, not the full name, and only for lookups that produced an engine.
    gLookups.push_back(word);
    return engine;
}

}  // namespace

// The driver record of one key: the value's bytes at offset 0.
class TestEngine::RecordingItem : public vcodec::ConfigValueHelper {
public:
    RecordingItem(TestEngine* engine, vcodec::ConfigValue* value)
        : ConfigValueHelper(static_cast<uint8_t*>(nullptr), value->size()),
          mEngine(engine),
          mClearOnApply(value->name() == vcodec::keys::kCodingRequestSyncFrame) {
        tagValues(value, 0);
    }
    // Stops listening while this class's setter and mEngine are still usable; once the base
    // destructor runs, the override is gone.
    ~RecordingItem() override { stopListening(); }

    void setter(vcodec::ConfigValue& value) override {
        // Held across the copy, the note and the clearing, so setDriverBytes, which takes the same
        // lock, cannot write in between. notePush then takes mRecordLock, so that lock must never
        // be held when taking an item's lock.
        std::lock_guard<std::recursive_mutex> guard(lock());
        ConfigValueHelper::setter(value);
        // Noted before the clearing below, so driverBytes still shows the request although the
        // record reads 0.
        mEngine->notePush(value.name(), data(), value.size());
        // A sync-frame request is applied at once and then reads back as 0.
        if (mClearOnApply) std::memset(data(), 0, size());
    }

private:
    TestEngine* mEngine;
    bool mClearOnApply;
};

void TestEngine::setNextOptions(Options options) {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    gNextOptions = std::move(options);
}

// Null when no engine has been made or the last one is already gone.
std::shared_ptr<TestEngine> TestEngine::last() {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    return gLast.lock();
}

std::vector<std::string> TestEngine::lookups() {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    return gLookups;
}

void TestEngine::clearLookups() {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    gLookups.clear();
}

TestEngine::TestEngine(std::string name, Personality personality, bool encoder, bool secure,
                       Options options)
    : mName(std::move(name)),
      mPersonality(personality),
      mEncoder(encoder),
      mSecure(secure),
      mOptions(std::move(options)) {
    mLogger.setTag("TestEngine");
}

TestEngine::~TestEngine() {
    // The worker must be gone before the items and records it uses.
    mProcess.stop(0);
}

// Calls are listed in the order clients make them, while step lists what the worker ran, so a test
// can compare the two.
void TestEngine::record(const char* call) {
    std::lock_guard<std::mutex> guard(mRecordLock);
    mCalls.push_back(call);
}

std::vector<std::string> TestEngine::calls() const {
    std::lock_guard<std::mutex> guard(mRecordLock);
    return mCalls;
}

std::vector<std::string> TestEngine::steps() const {
    std::lock_guard<std::mutex> guard(mRecordLock);
    return mSteps;
}

void TestEngine::step(const char* name) {
    std::lock_guard<std::mutex> guard(mRecordLock);
    mSteps.push_back(name);
}

// Parks the worker and returns only once it has stopped, so a test can queue work and look at the
// state before any of it runs. Must not be called on the worker, which would then wait for itself.
void TestEngine::holdWorker() {
    {
        // Both flags are set before the post; otherwise doHold could run first and its mHolding
        // would be wiped.
        std::lock_guard<std::mutex> guard(mRecordLock);
        mHeld = true;
        mHolding = false;
    }
    mProcess.postUrgent("doHold", &TestEngine::doHold, this);
    std::unique_lock<std::mutex> lock(mRecordLock);
    mHoldCondition.wait(lock, [this] { return mHolding; });
}

// Must come before anything that waits on the worker, such as sync or Destroy, or that call would
// never return.
void TestEngine::releaseWorker() {
    std::lock_guard<std::mutex> guard(mRecordLock);
    mHeld = false;
    mHoldCondition.notify_all();
}

void TestEngine::doHold() {
    std::unique_lock<std::mutex> lock(mRecordLock);
    mHolding = true;
    mHoldCondition.notify_all();
    // Waiting gives up mRecordLock, so the records stay readable while the worker is held.
    mHoldCondition.wait(lock, [this] { return !mHeld; });
}

// The list is a copy, but it points to the client's own buffers.
std::vector<std::shared_ptr<vcodec::Buffer>> TestEngine::enqueued() const {
    std::lock_guard<std::mutex> guard(mRecordLock);
    return mEnqueued;
}

// Gives the bytes of the last push, or nothing for a key never pushed. What setDriverBytes writes
// does not show here.
std::vector<uint8_t> TestEngine::driverBytes(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mRecordLock);
    auto it = mDriverBytes.find(key);
    return it == mDriverBytes.end() ? std::vector<uint8_t>() : it->second;
}

int TestEngine::pushCount(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mRecordLock);
    auto it = mPushCounts.find(key);
    return it == mPushCounts.end() ? 0 : it->second;
}

// Plays a driver that changes a value by itself: the record's bytes change, but no push is
// counted.
void TestEngine::setDriverBytes(const std::string& key, const void* bytes, size_t length) {
    for (auto& item : mItems) {
        if (!item->isBound(key)) continue;
        std::lock_guard<std::recursive_mutex> guard(item->lock());
        // Copies no more than the record holds: 8 bytes given to a 4-byte record write 4.
        std::memcpy(item->data(), bytes, std::min(length, item->size()));
    }
}

size_t TestEngine::pendingOutputs() const {
    std::lock_guard<std::mutex> guard(mRecordLock);
    return mPendingOutputs.size();
}

int TestEngine::emptyAnswers() const {
    std::lock_guard<std::mutex> guard(mRecordLock);
    return mEmptyAnswers;
}

// Called by RecordingItem on each push; keeps the newest bytes and counts every push, even of an
// unchanged value.
void TestEngine::notePush(const std::string& key, const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> guard(mRecordLock);
    mDriverBytes[key] = std::vector<uint8_t>(bytes, bytes + length);
    ++mPushCounts[key];
}

void TestEngine::registerKeys() {
    const uint32_t columns = mOptions.keyColumns;
    for (const auto& info : vcodec::configKeyTable()) {
        // A column mask of 0 registers the whole table.
        if (columns != 0 && !vcodec::configKeyRegisteredBy(info, columns)) continue;
        std::vector<std::shared_ptr<vcodec::ConfigValue>> values;
        if (info.fields.empty()) {
            values.push_back(vcodec::ConfigValueFactory::create(mConfig, info.key, info.bytes));
        } else {
            // A key with fields becomes one value per field, each with the key's size, so each
            // field gets its own record.
            for (const char* field : info.fields) {
                values.push_back(
                        vcodec::ConfigValueFactory::create(mConfig, {info.key, field}, info.bytes));
            }
        }
        for (auto& value : values) {
            // A key registered already (the second thumbnail row) keeps its first value.
            auto held = mConfig->find(value->name().c_str());
            if (held != value) continue;
            // The record takes a plain pointer; the check above has shown that the config holds
            // this value.
            mItems.push_back(std::make_unique<RecordingItem>(this, value.get()));
        }
    }
}

// Used when the options bring no capabilities. The lookup functions capture the tables by value,
// because they are called after this function has returned.
std::shared_ptr<vcodec::Capabilities> TestEngine::defaultCapabilities() const {
    auto caps = std::make_shared<vcodec::Capabilities>();
    const std::vector<std::pair<std::string, unsigned>> mediaTypes = {
            {"video/mp4v-es", 1}, {"video/3gpp", 4}, {"video/avc", 5}, {"video/hevc", 11}};
    const std::vector<std::pair<unsigned, unsigned>> pixelFormats = {
            {3, 0x23}, {5, 0x32315659}, {6, 0x1000}, {7, 0x11}};
    caps->getSupportedProfileLevel = [](std::vector<unsigned int>& formats) {
        auto out = std::make_shared<std::vector<std::shared_ptr<vcodec::SupportedProfileLevel>>>();
        // One record per requested format, in the same order and all alike, so three formats give
        // three equal records.
        for (size_t i = 0; i < formats.size(); ++i) {
            auto record = std::make_shared<vcodec::SupportedProfileLevel>();
            record->profiles = {1};
            record->levels = {1};
            record->minWidth = 64;
            record->minHeight = 64;
            record->maxWidth = 4096;
            record->maxHeight = 2176;
            record->widthAlignment = 16;
            record->heightAlignment = 16;
            out->push_back(record);
        }
        return out;
    };
    caps->getSupportedInputType = [] {
        // Both codes also appear in pixelFormats; 6 and 7 can be looked up too, but are not
        // offered as input.
        return std::make_shared<std::vector<unsigned int>>(std::vector<unsigned int>{3, 5});
    };
    caps->getSupportedOutputType = [] {
        // These are the codes of the four media types above, so each one offered can be turned
        // back into a name.
        return std::make_shared<std::vector<unsigned int>>(std::vector<unsigned int>{1, 4, 5, 11});
    };
    caps->queryMineTypeByIndex = [mediaTypes](unsigned int code) {
        for (auto& entry : mediaTypes) {
            if (entry.second == code) return entry.first;
        }
        return std::string();
    };
    // The return type is deduced, so the found code and kNoEntry must have the same type.
    caps->queryIndexFromMine = [mediaTypes](std::string type) {
        for (auto& entry : mediaTypes) {
            if (entry.first == type) return entry.second;
        }
        return vcodec::kNoEntry;
    };
    caps->queryFormatTypeByIndex = [pixelFormats](unsigned int code) {
        for (auto& entry : pixelFormats) {
            if (entry.first == code) return entry.second;
        }
        return vcodec::kNoEntry;
    };
    caps->queryIndexFromFormat = [pixelFormats](unsigned int format) {
        for (auto& entry : pixelFormats) {
            if (entry.second == format) return entry.first;
        }
        return vcodec::kNoEntry;
    };
    // Mappings return the value they are given, so a test sees the same number on both sides;
    // same2 ignores its first argument.
    auto same2 = [](unsigned int, unsigned int value) { return value; };
    auto same = [](unsigned int value) { return value; };
    caps->mapProfileToDriver = same2;
    caps->mapLevelToDriver = same2;
    caps->mapProfileToC2 = same2;
    caps->mapLevelToC2 = same2;
    caps->mapPrimariesToDriver = same;
    caps->mapPrimariesToC2 = same;
    caps->mapTransferToDriver = same;
    caps->mapTransferToC2 = same;
    caps->mapRangeToDriver = same;
    caps->mapRangeToC2 = same;
    caps->mapMatrixToDriver = same;
    caps->mapMatrixToC2 = same;
    return caps;
}

int TestEngine::Initialize(std::shared_ptr<vcodec::Callback> callback,
                           std::shared_ptr<vcodec::Config>& config,
                           std::shared_ptr<vcodec::Capabilities>& capabilities) {
    record("Initialize");
    // The worker must run before SetCallback below, which waits for a task on it.
    mProcess.start();
    mProcess.setName("VcodecProcess");
    mConfig = std::make_shared<vcodec::Config>();
    registerKeys();
    mCapabilities = mOptions.capabilities ? mOptions.capabilities : defaultCapabilities();
    // Both outputs are filled before the result is known, so a failed start still leaves them set.
    config = mConfig;
    capabilities = mCapabilities;
    SetCallback(callback);
    // SetCallback has waited, so mCallback is the new one here. With initializeDone the call
    // returns 0 at once and the outcome arrives by callback; without it the call waits and returns
    // 0 or 1.
    if (mCallback && mCallback->initializeDone) {
        mProcess.post("doInitialize", &TestEngine::doInitialize, this);
        return 0;
    }
    mProcess.postAndWait("doInitialize", &TestEngine::doInitialize, this);
    return mInitialized ? 0 : 1;
}

void TestEngine::doInitialize() {
    step("doInitialize");
    mInitialized = mOptions.initializeResult == 0;
    if (mCallback && mCallback->initializeDone) mCallback->initializeDone(mInitialized);
}

void TestEngine::Start() {
    record("Start");
    // A client with startDone gets its answer by callback and is not blocked; any other client
    // waits here until doStart has run. Flush and Reset choose the same way.
    if (mCallback && mCallback->startDone) {
        mProcess.post("doStart", &TestEngine::doStart, this);
    } else {
        mProcess.postAndWait("doStart", &TestEngine::doStart, this);
    }
}

void TestEngine::doStart() {
    step("doStart");
    if (mOptions.failStart) {
        // Already on the worker, so doEvent is called directly. startDone is not called after this
        // failure.
        doEvent(vcodec::EventInfo::createFatalErrorInfo("initDriver failed",
                                                        vcodec::FATAL_ERROR_INIT));
        return;
    }
    // Values set before Start reach the driver records here, so a test can read them once the
    // start is done.
    mConfig->push_all();
    if (mCallback && mCallback->startDone) mCallback->startDone();
}

void TestEngine::EnqueInputBuffer(std::shared_ptr<vcodec::Buffer> buffer) {
    record("EnqueInputBuffer");
    mProcess.post("doEnque@1", &TestEngine::doEnque, this, buffer);
}

void TestEngine::doEnque(std::shared_ptr<vcodec::Buffer> buffer) {
    step("doEnque");
    // Pushes the engine's own config first and then the one the buffer carries, if any.
    mConfig->push_all();
    if (buffer && buffer->config) {
        buffer->config->dump("input config");
        buffer->config->push_all();
    }
    std::vector<Output> outputs;
    // Called without mRecordLock, so the test's function may read the engine's records.
    if (buffer && mOptions.outputsForInput) outputs = mOptions.outputsForInput(*buffer);
    {
        std::lock_guard<std::mutex> guard(mRecordLock);
        // A null buffer is listed too, which is why doDrain checks the last entry before using it.
        mEnqueued.push_back(buffer);
        for (auto& output : outputs) mPendingOutputs.push_back(output);
    }
    // The input goes back before any output made from it is delivered.
    if (buffer && mOptions.returnInputs && mCallback && mCallback->inputBufferReturned) {
        mCallback->inputBufferReturned(buffer);
    }
    // The end marker is queued behind the outputs of this same input, so it comes out last, with
    // the input's timestamp.
    if (buffer && (buffer->state & vcodec::BUFFER_STATE_EOS) && mOptions.eosOutput) {
        queueEos(buffer->timestamp);
    }
    doOutputs();
}

void TestEngine::queueEos(uint64_t timestamp) {
    Output eos;
    eos.state = vcodec::BUFFER_STATE_FILLED | vcodec::BUFFER_STATE_EOS;
    eos.timestamp = timestamp;
    std::lock_guard<std::mutex> guard(mRecordLock);
    mPendingOutputs.push_back(eos);
}

// Lets a test add an output from its own thread; delivery still happens on the worker.
void TestEngine::queueOutput(Output output) {
    {
        std::lock_guard<std::mutex> guard(mRecordLock);
        mPendingOutputs.push_back(std::move(output));
    }
    mProcess.post("doEnque@2", &TestEngine::doOutputs, this);
}

void TestEngine::notifyOutputBufferAvailable() {
    {
        std::lock_guard<std::mutex> guard(mRecordLock);
        // Only the first notification after a refused request posts work; repeated or unasked ones
        // do nothing.
        if (!mWaitingForNotify) return;
        mWaitingForNotify = false;
    }
    mProcess.post("doEnque@3", &TestEngine::doOutputs, this);
}

// Delivers pending outputs in order until none are left or the client has no buffer. Runs only on
// the worker, so two deliveries never overlap.
void TestEngine::doOutputs() {
    auto callback = mCallback;
    if (!callback || !callback->getAvailableOutputBuffer) return;
    while (true) {
        Output output;
        {
            std::lock_guard<std::mutex> guard(mRecordLock);
            if (mPendingOutputs.empty()) return;
            // The output is copied but stays queued until a buffer is there, so a refusal does not
            // lose it.
            output = mPendingOutputs.front();
        }
        // Left empty when the options ask for it, so a test can see how a client copes without a
        // notification function.
        std::function<void()> notify;
        if (!mOptions.emptyNotify) {
            // Held weakly: a late notification after Destroy does nothing.
            std::weak_ptr<TestEngine> weak = weak_from_this();
            notify = [weak] {
                if (auto engine = weak.lock()) engine->notifyOutputBufferAvailable();
            };
        }
        int err = 0;
        std::shared_ptr<vcodec::Buffer> buffer =
                callback->getAvailableOutputBuffer(notify, output.requestSize, err);
        if (!buffer) {
            std::lock_guard<std::mutex> guard(mRecordLock);
            ++mEmptyAnswers;
            // Waits for a notification only if one was handed out and the client reported no
            // error. Otherwise the output stays queued until another task calls doOutputs.
            mWaitingForNotify = static_cast<bool>(notify) && err == 0;
            mLogger.at(vcodec::DEBUG_LEVEL_INFO)
                    << "Try to get GetAvailableOutputBuffer fail" << std::endl;
            return;
        }
        {
            std::lock_guard<std::mutex> guard(mRecordLock);
            // The lock was released during the callback, so the queue is checked again before its
            // front is removed.
            if (!mPendingOutputs.empty()) mPendingOutputs.erase(mPendingOutputs.begin());
        }
        size_t length = output.bytes.size();
        // A capacity of 0 means no limit; otherwise 5000 bytes into a capacity of 4096 are cut to
        // 4096.
        if (buffer->capacity != 0) length = std::min<size_t>(length, buffer->capacity);
        if (!buffer->planes.empty()) {
            vcodec::Plane& plane = buffer->planes[0];
            auto dma = std::dynamic_pointer_cast<vcodec::Dma>(plane.memory);
            if (dma && dma->fd >= 0 && length > 0) {
                // pwrite leaves the descriptor's file position alone. A short or failed write sets
                // the length to 0, so the client is not told of bytes that are missing.
                if (pwrite(dma->fd, output.bytes.data(), length, plane.offset) !=
                    static_cast<ssize_t>(length)) {
                    length = 0;
                }
            }
            plane.length = static_cast<uint32_t>(length);
        }
        buffer->timestamp = output.timestamp;
        buffer->state = output.state;
        // Reads the driver's values back only when output metadata is on, and before the copy
        // below, so the copy contains them.
        if (mConfig->outputMetaData.load()) mConfig->refresh_all();
        // Only the proprietary personality attaches a copy of the config to each output.
        if (mPersonality == Personality::Proprietary) buffer->config = mConfig->dup(nullptr, false);
        if (callback->outputBufferReady) callback->outputBufferReady(buffer);
    }
}

void TestEngine::Drain() {
    record("Drain");
    mProcess.post("doDrain", &TestEngine::doDrain, this);
}

void TestEngine::doDrain() {
    step("doDrain");
    if (mOptions.eosOutput) {
        uint64_t timestamp = 0;
        {
            std::lock_guard<std::mutex> guard(mRecordLock);
            // The end marker takes the last input's timestamp, or 0 when there was none or it was
            // null.
            if (!mEnqueued.empty() && mEnqueued.back()) timestamp = mEnqueued.back()->timestamp;
        }
        queueEos(timestamp);
        doOutputs();
    }
    // Reported after the attempt to deliver the end marker, and also when the options turn that
    // marker off.
    if (mCallback && mCallback->drainDone) mCallback->drainDone();
}

void TestEngine::Flush() {
    record("Flush");
    if (mCallback && mCallback->flushDone) {
        mProcess.post("doFlush", &TestEngine::doFlush, this);
    } else {
        mProcess.postAndWait("doFlush", &TestEngine::doFlush, this);
    }
}

void TestEngine::doFlush() {
    step("doFlush");
    {
        std::lock_guard<std::mutex> guard(mRecordLock);
        // Drops outputs not yet delivered. Clearing the wait flag too makes a notification from
        // before the flush do nothing. The list of inputs and the config are kept.
        mPendingOutputs.clear();
        mWaitingForNotify = false;
    }
    if (mCallback && mCallback->flushDone) mCallback->flushDone();
}

void TestEngine::Reset() {
    record("Reset");
    if (mCallback && mCallback->resetDone) {
        mProcess.post("doReset", &TestEngine::doReset, this);
    } else {
        mProcess.postAndWait("doReset", &TestEngine::doReset, this);
    }
}

void TestEngine::doReset() {
    step("doReset");
    {
        std::lock_guard<std::mutex> guard(mRecordLock);
        // Clears the same state as a flush; only the recorded step and the callback differ.
        mPendingOutputs.clear();
        mWaitingForNotify = false;
    }
    if (mCallback && mCallback->resetDone) mCallback->resetDone();
}

void TestEngine::Destroy() {
    record("Destroy");
    // Waits for doDestroy before stopping the worker, so it must not be called from a callback,
    // which runs on that worker.
    mProcess.postAndWait("doDestroy", &TestEngine::doDestroy, this);
    mProcess.stop(0);
}

void TestEngine::doDestroy() {
    step("doDestroy");
    std::lock_guard<std::mutex> guard(mRecordLock);
    mDestroyed = true;
    mPendingOutputs.clear();
}

void TestEngine::Schedule(bool realtime) {
    record("Schedule");
    mProcess.schedule(realtime);
}

void TestEngine::SetPriority(int priority) {
    record("SetPriority");
    mProcess.setPriority(priority);
}

void TestEngine::SetCallback(std::shared_ptr<vcodec::Callback> callback) {
    record("SetCallback");
    // Waits for the change, so the new callback is in force on return. Making it on the worker
    // keeps mCallback from changing in the middle of another task.
    mProcess.postUrgentAndWait("doSetCallback", &TestEngine::doSetCallback, this, callback);
}

void TestEngine::doSetCallback(std::shared_ptr<vcodec::Callback> callback) {
    step("doSetCallback");
    // The engine keeps its own copy; a later change to the caller's object does not reach it.
    mCallback = callback ? std::make_shared<vcodec::Callback>(*callback)
                         : std::make_shared<vcodec::Callback>();
    mLogger.at(vcodec::DEBUG_LEVEL_INFO) << "Set callback" << std::endl;
}

// Lets a test send an event as the engine would, from the worker.
void TestEngine::raiseEvent(std::shared_ptr<vcodec::EventInfo> event) {
    mProcess.post("doEvent", &TestEngine::doEvent, this, event);
}

void TestEngine::doEvent(std::shared_ptr<vcodec::EventInfo> event) {
    if (mCallback && mCallback->notifyEvent) mCallback->notifyEvent(event);
}

// Waits until an empty task has passed through the worker, a barrier after which a test can read
// its records. It adds nothing to calls or steps.
void TestEngine::sync() { mProcess.postAndWait("sync", &TestEngine::doNothing, this); }

}  // namespace kyn::test

// The engine lookup by name: a name containing the word gives a new TestEngine, any other gives
// null.
std::shared_ptr<vcodec::VCodecImpl> proprietary_getVCodec(const char* name) {
    return kyn::test::createEngine(name, "proprietary",
                                   kyn::test::TestEngine::Personality::Proprietary);
}

// Works in the same way; its engine differs in that outputs carry no config.
std::shared_ptr<vcodec::VCodecImpl> v4l2_getVCodec(const char* name) {
    return kyn::test::createEngine(name, "v4l2", kyn::test::TestEngine::Personality::V4L2);
}
