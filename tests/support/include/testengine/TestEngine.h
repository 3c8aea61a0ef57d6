// A scriptable codec engine for the tests of the component side. It is reached through the codec
// store's normal look-up: this library defines both engine creation functions (a name holding
// "proprietary" or "v4l2" gets a TestEngine), so a test links it instead of the real engines.
//
// It registers every configuration key (or the columns chosen), binds each one to a recording
// driver record, records every call and every enqueued buffer, returns inputs through slot 2,
// returns scripted outputs (bytes, flags, timestamps) through slots 4 and 3, and raises chosen
// events. Operations follow the engines' wait rules: Initialize, Start, Flush and Reset wait
// unless their completion slot is set; EnqueInputBuffer and Drain never wait; Destroy and
// SetCallback always wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/Capabilities.h>
#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>
#include <vcodec/EventInfo.h>
#include <vcodec/VCodecImpl.h>
#include <vcodec/util/Tasklet.h>

namespace kyn::test {

class TestEngine : public vcodec::VCodecImpl,
                   public vcodec::LoggerInstance,
                   public std::enable_shared_from_this<TestEngine> {
public:
    enum class Personality { V4L2, Proprietary };

    struct Output {
        std::vector<uint8_t> bytes;  // written into plane 0 of the buffer slot 4 gave
        uint32_t state = vcodec::BUFFER_STATE_FILLED;
        uint64_t timestamp = 0;
        uint32_t requestSize = 4096;  // the size asked of slot 4
    };

    struct Options {
        int initializeResult = 0;  // non-zero: the driver initialisation fails
        bool failStart = false;    // Start raises "initDriver failed" (3)
        uint32_t keyColumns = 0;   // 0: every key; else ConfigKeyColumn bits
        bool returnInputs = true;  // hand every input back through slot 2
        bool eosOutput = true;     // an end-of-stream input or a drain ends with an EOS output
        bool emptyNotify = false;  // pass an empty notify to slot 4
        // Outputs made for each enqueued input (none by default).
        std::function<std::vector<Output>(const vcodec::Buffer& input)> outputsForInput;
        // Replaces the default capability tables.
        std::shared_ptr<vcodec::Capabilities> capabilities;
    };

    // The options the next engine made by a creation function takes (then back to defaults).
    static void setNextOptions(Options options);
    // The engine made last by a creation function, while it lives.
    static std::shared_ptr<TestEngine> last();
    // Which creation function answered, in call order: "proprietary" or "v4l2".
    static std::vector<std::string> lookups();
    static void clearLookups();

    TestEngine(std::string name, Personality personality, bool encoder, bool secure,
               Options options);
    ~TestEngine() override;

    std::string name() override { return mName; }
    int Initialize(std::shared_ptr<vcodec::Callback> callback,
                   std::shared_ptr<vcodec::Config>& config,
                   std::shared_ptr<vcodec::Capabilities>& capabilities) override;
    void Start() override;
    void EnqueInputBuffer(std::shared_ptr<vcodec::Buffer> buffer) override;
    void Drain() override;
    void Flush() override;
    void Reset() override;
    void Destroy() override;
    void Schedule(bool realtime) override;
    void SetPriority(int priority) override;
    void SetCallback(std::shared_ptr<vcodec::Callback> callback) override;

    // Script: an output returned on the worker thread as soon as slot 4 gives a buffer.
    void queueOutput(Output output);
    // Script: an event raised through slot 8 on the worker thread.
    void raiseEvent(std::shared_ptr<vcodec::EventInfo> event);
    // Waits until every task posted so far has run.
    void sync();
    // Blocks the worker thread until releaseWorker(), so a test can see which calls wait.
    void holdWorker();
    void releaseWorker();

    Personality personality() const { return mPersonality; }
    bool isEncoder() const { return mEncoder; }
    bool isSecure() const { return mSecure; }
    // Operation names in call order ("Initialize", "Start", "EnqueInputBuffer", ...).
    std::vector<std::string> calls() const;
    std::vector<std::shared_ptr<vcodec::Buffer>> enqueued() const;
    // Worker-side steps in the order they ran ("doInitialize", "doStart", "doEnque", ...).
    std::vector<std::string> steps() const;
    // The bytes last pushed to the driver record of |key| and how often a push reached it.
    std::vector<uint8_t> driverBytes(const std::string& key) const;
    int pushCount(const std::string& key) const;
    // Writes the driver record of |key| (what a refresh from the driver then reads).
    void setDriverBytes(const std::string& key, const void* bytes, size_t length);
    // Outputs waiting for a buffer from slot 4, and the requests slot 4 answered with null.
    size_t pendingOutputs() const;
    int emptyAnswers() const;

private:
    class RecordingItem;

    void record(const char* call);
    void registerKeys();
    std::shared_ptr<vcodec::Capabilities> defaultCapabilities() const;
    void notePush(const std::string& key, const uint8_t* bytes, size_t length);

    void doInitialize();
    void doStart();
    void doEnque(std::shared_ptr<vcodec::Buffer> buffer);
    void doOutputs();
    void doDrain();
    void doFlush();
    void doReset();
    void doDestroy();
    void doSetCallback(std::shared_ptr<vcodec::Callback> callback);
    void doEvent(std::shared_ptr<vcodec::EventInfo> event);
    void doNothing() {}
    void doHold();
    void step(const char* name);
    void queueEos(uint64_t timestamp);
    void notifyOutputBufferAvailable();

    const std::string mName;
    const Personality mPersonality;
    const bool mEncoder;
    const bool mSecure;
    const Options mOptions;
    vcodec::util::Tasklet mProcess;
    std::vector<std::unique_ptr<RecordingItem>> mItems;

    mutable std::mutex mRecordLock;
    std::vector<std::string> mCalls;
    std::vector<std::string> mSteps;
    std::condition_variable mHoldCondition;
    bool mHeld = false;
    bool mHolding = false;
    std::vector<std::shared_ptr<vcodec::Buffer>> mEnqueued;
    std::map<std::string, std::vector<uint8_t>> mDriverBytes;
    std::map<std::string, int> mPushCounts;
    std::vector<Output> mPendingOutputs;
    bool mWaitingForNotify = false;
    int mEmptyAnswers = 0;
    bool mDestroyed = false;
};

}  // namespace kyn::test
