/*
 * Lets a test drive C2KynComponent with scripted steps in place of a codec. The test passes a
 * FakeInterface to TestComponent, fills in the script members and then queues works. The overrides
 * run where the base class calls them and leave records, while RecordingListener collects the
 * finished works and errors. Component and listener each pair a mutex with a condition variable,
 * so the test thread can wait for a record with a time-out instead of sleeping. The script members
 * have no lock, which is why they must not change while a loop may read them.
 */
#pragma once

// Fixture pieces for component tests and benchmarks: an interface that answers the block-pool
// queries, a component whose hooks are scripted functions recording the thread they ran on,
// and a listener that records what it is told.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <C2Component.h>
#include <C2Config.h>
#include <C2KynComponent.h>

namespace android {
namespace test {

// Tunnels and the supported-parameter queries are answered with C2_OMITTED. What a test can vary
// are the answers of query_vb(), through the setters.
class FakeInterface : public C2ComponentInterface {
public:
    C2String getName() const override { return "c2.kyn.test.encoder"; }
    c2_node_id_t getId() const override { return 1; }

    c2_status_t query_vb(const std::vector<C2Param*>& stackParams,
                         const std::vector<C2Param::Index>& heapParamIndices,
                         c2_blocking_t mayBlock,
                         std::vector<std::unique_ptr<C2Param>>* const heapParams) const override;
    c2_status_t config_vb(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                          std::vector<std::unique_ptr<C2SettingResult>>* const failures) override;
    c2_status_t createTunnel_sm(c2_node_id_t) override { return C2_OMITTED; }
    c2_status_t releaseTunnel_sm(c2_node_id_t) override { return C2_OMITTED; }
    c2_status_t querySupportedParams_nb(
            std::vector<std::shared_ptr<C2ParamDescriptor>>* const) const override {
        return C2_OMITTED;
    }
    c2_status_t querySupportedValues_vb(std::vector<C2FieldSupportedValuesQuery>&,
                                        c2_blocking_t) const override {
        return C2_OMITTED;
    }

    void setGraphic(bool graphic);
    // 0 pool ids: the tuning is absent (C2_BAD_INDEX).
    void setPoolIds(std::vector<uint64_t> ids);
    void setQueryError(c2_status_t err);
    std::vector<uint32_t> configuredIndices() const;
    int queries() const;

private:
    // Mutable so that const members such as query_vb() and the getters can lock it.
    mutable std::mutex mLock;
    bool mGraphic = false;
    // Empty at first, so a fresh interface starts in the state where the pool tuning is absent.
    std::vector<uint64_t> mPoolIds;
    c2_status_t mQueryError = C2_OK;
    std::vector<uint32_t> mConfigured;
    // Mutable because query_vb() is const and still has to be counted.
    mutable int mQueries = 0;
};

// Works arrive as unique_ptr, so the listener owns each one until takeWorks() moves them to the
// test.
class RecordingListener : public C2Component::Listener {
public:
    void onWorkDone_nb(std::weak_ptr<C2Component> component,
                       std::list<std::unique_ptr<C2Work>> workItems) override;
    // Tripped settings are dropped: they leave no record and wake no waiter.
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component> component, uint32_t errorCode) override;

    // Waits until `count` works have been delivered; false on time-out.
    bool waitForWorks(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForErrors(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::vector<std::unique_ptr<C2Work>> takeWorks();
    std::vector<uint32_t> errors() const;
    size_t workCount() const;

    // With no lock held, the callback may itself call workCount() or takeWorks(); under the
    // non-recursive mLock that would deadlock. The member is unguarded, so assign it before works
    // can arrive.
    std::function<void()> onDelivered;  // called on the delivering thread, with no lock held

private:
    mutable std::mutex mLock;
    std::condition_variable mCond;
    std::vector<std::unique_ptr<C2Work>> mWorks;
    std::vector<uint32_t> mErrors;
};

// The lifecycle hooks defined inline record their bare name and do nothing else, except that
// onStop() also returns a scripted status.
class TestComponent : public C2KynComponent {
public:
    using Hook = std::function<void(const std::unique_ptr<C2Work>&,
                                    const std::shared_ptr<C2BlockPool>&)>;

    explicit TestComponent(const std::shared_ptr<C2ComponentInterface>& intf)
        : C2KynComponent(intf) {}
    // The loops must end while the members still exist: a hook running later would use mLock,
    // mCalls or a script after its destruction. The base destructor would be too late, because the
    // derived members are gone by then.
    ~TestComponent() override { stopHandler(); }

    // Scripts; read on the loops, set before the calls that trigger them.
    std::optional<std::vector<std::string>> workflow;  // unset: keep the default
    c2_status_t initResult = C2_OK;
    // onStop() records its call before it returns this, so a test of a failing stop still finds
    // "onStop" in the records.
    c2_status_t stopResult = C2_OK;
    Hook processHook;      // default: mark processed
    Hook preprocessHook;   // default: nothing
    Hook postprocessHook;  // default: mark processed
    Hook asyncS1Hook;      // default: nothing
    std::function<c2_status_t(uint32_t)> drainHook;
    std::function<std::shared_ptr<const C2Info>(const std::unique_ptr<C2Work>&)> preWorkDoneHook;

    // Records: "hook:frameIndex" in call order, and the thread of each call.
    std::vector<std::string> calls() const;
    std::thread::id threadOf(const std::string& call) const;
    std::vector<uint64_t> flushGenerations() const;
    std::vector<uint64_t> latestTimestamps() const;
    int postWorkDoneCount() const;
    // The string must match the record exactly: a work hook carries its frame index, as in
    // "process:3", but a lifecycle hook is just "onStop".
    bool waitForCall(const std::string& call,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

    using C2KynComponent::finish;
    using C2KynComponent::getOutputBlockPoolId;
    using C2KynComponent::onError;
    using C2KynComponent::postFinish;
    using C2KynComponent::sendSyncWork;
    using C2KynComponent::stopHandler;
    // A plain assignment with no lock, so call it before the loops start to use the profiler.
    void setProfiler(std::shared_ptr<c2kynprofiler::Profiler> profiler) { mProfiler = profiler; }

protected:
    void setLatestInputTimestamp(uint64_t timestamp) override;
    c2_status_t onInit(const Mutexed<ComponentData>::Locked& data) override;
    void onStart() override { record("onStart"); }
    c2_status_t onStop() override {
        record("onStop");
        return stopResult;
    }
    void onReset() override { record("onReset"); }
    void onRelease() override { record("onRelease"); }
    void onCancel() override { record("onCancel"); }
    // Only recorded. A preprocessHook that blocks on a gate is not woken by it; the test has to
    // open the gate itself.
    void interruptPreprocess() override { record("interruptPreprocess"); }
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

private:
    void record(const std::string& call);

    mutable std::mutex mLock;
    std::condition_variable mCond;
    std::vector<std::string> mCalls;
    // Keyed by the recorded string, so there is room for one thread per string: if "onStop" is
    // recorded twice, the map cannot hold both threads.
    std::map<std::string, std::thread::id> mThreads;
    std::vector<uint64_t> mFlushGenerations;
    std::vector<uint64_t> mTimestamps;
    int mPostWorkDone = 0;
};

// A work with one empty worklet, as a client queues it.
std::unique_ptr<C2Work> MakeWork(uint64_t frameIndex, uint64_t timestamp = 0, uint32_t flags = 0);
// Marks a work processed, with its output timestamp = the input's.
void MarkProcessed(const std::unique_ptr<C2Work>& work);

}  // namespace test
}  // namespace android
