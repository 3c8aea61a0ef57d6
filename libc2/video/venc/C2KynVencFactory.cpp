// Creates encoder components and interfaces for one media type and holds their number within
// configured limits. The constructor resolves the component name, driver interface and limits from
// the repository; if the name or driver interface cannot be resolved, mTraits ends up null and
// both create calls answer C2_NOT_FOUND. A create call that opens a codec first takes a count in
// the process-wide registry, then builds the interface, whose setup receives the hooks that give
// the count back. One non-recursive lock guards the registry.
#define LOG_TAG "C2KynVenc"

#include "C2KynVencFactory.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

#include <C2KynComponentStore.h>
#include <SimpleC2Interface.h>
#include <cutils/properties.h>
#include <cutils/trace.h>
#include <C2KynLog.h>
#include <log/log.h>
#include <util/C2InterfaceHelper.h>

#include "C2KynVenc.h"
#include "C2KynVencExtRepo.h"
#include "C2KynVencInitInterface.h"
#include "C2KynVencInterface.h"

namespace android {
namespace {

constexpr uint64_t kTraceTagVideo = 0x200;
constexpr const char* kSecureConfigEntry = "c2.kyn.encoder.secure";
constexpr const char* kCpuBoostEntry = "cpu.boost.multiple.instances";

// The registry of live instances, shared by every factory of the process. It is never destroyed,
// so that an interface that goes while the process exits still finds it.
struct Registry {
    std::mutex lock;
    std::map<std::string, uint32_t> instances;          // held against the limits
    // The two maps can differ: a count held against the limits may go back on release, while this
    // one goes back when the interface is destroyed or could not be built.
    std::map<std::string, uint32_t> instancesForDebug;  // told to the CPU-boost function
    C2KynVencFactory::CpuBoostFunction cpuBoost;
    std::string cpuBoostCluster;
    std::string cpuBoostMinFrequency;
};

Registry& GetRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

bool IsSecureName(const std::string& name) { return name.find("secure") != std::string::npos; }

// The caller holds the registry's lock.
void TellCpuBoost(Registry& registry) {
    if (!registry.cpuBoost) return;
    // The sum covers all names: two instances of one component and one of another are told as 3.
    // The function runs with the lock held, so it must not call back into the counting methods,
    // which would block on the same mutex.
    uint32_t total = 0;
    for (const auto& entry : registry.instancesForDebug) total += entry.second;
    registry.cpuBoost(true, total, registry.cpuBoostCluster, registry.cpuBoostMinFrequency);
}

// The caller holds the registry's lock.
bool IncreaseLocked(Registry& registry, const std::string& name, uint32_t limit) {
    uint32_t& count = registry.instances[name];
    // A limit of 0 means no limit. With a limit of 2, the calls that find 0 and 1 succeed and the
    // call that finds 2 is refused, before either count changes.
    if (limit != 0 && count >= limit) return false;
    ++count;
    ++registry.instancesForDebug[name];
    TellCpuBoost(registry);
    ALOGV("Number of instances increased to %u(%s)", count, name.c_str());
    return true;
}

// A whole decimal number; false for anything else.
bool ParseCount(const std::string& text, uint32_t* value) {
    // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge count, so the
    // first character has to be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long parsed = strtoul(text.c_str(), &end, 10);
    // "10" passes, "10x" fails because parsing stops at the x, and "4294967296" fails as too
    // large. On failure *value keeps what it held.
    if (errno != 0 || *end != '\0' || parsed > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// Closes the trace section it opened, on every return.
class TraceSection {
public:
    // The decision is kept in mOpen, so a tag switched on or off in the meantime cannot leave
    // begin and end unpaired.
    TraceSection(bool enabled, const char* name)
        : mOpen(enabled && atrace_is_tag_enabled(kTraceTagVideo)) {
        if (mOpen) atrace_begin(kTraceTagVideo, name);
    }
    ~TraceSection() {
        if (mOpen) atrace_end(kTraceTagVideo);
    }

private:
    bool mOpen;
};

}  // namespace

C2KynVencFactory::C2KynVencFactory(std::string mediaType, bool secure, bool initFactory,
                                   CpuBoostFunction cpuBoost)
    : mSecure(secure), mInitFactory(initFactory) {
    // The cast is unchecked: it relies on the store's reflector being a C2ReflectorHelper.
    mReflector = std::static_pointer_cast<C2ReflectorHelper>(
            GetCodec2KynComponentStore()->getParamReflector());
    mSystrace = property_get_int32("vendor.kyn.c2.venc.systrace", 0) != 0;

    mRepo = std::make_shared<c2kynvenc::ExtRepo>();
    mRepo->printSupportedComponents();

    Registry& registry = GetRegistry();
    if (cpuBoost) {
        std::lock_guard<std::mutex> guard(registry.lock);
        // The first factory that brings a function sets it for the whole process; functions from
        // later factories are ignored.
        if (!registry.cpuBoost) registry.cpuBoost = std::move(cpuBoost);
    }

    // Returning here leaves mTraits null, so the factory exists but creates nothing.
    if (secure && property_get_int32("ro.vendor.kyn_sec_video_path_support", 0) == 0) {
        KLOGD_ANY("Secure video not supported, media type: %s", mediaType.c_str());
        return;
    }
    std::string name;
    if (mRepo->getSupportedName(mediaType, name, secure) != C2_OK) {
        KLOGE("not supported media type: %s", mediaType.c_str());
        return;
    }
    auto traits = std::make_shared<C2Component::Traits>();
    traits->name = name;
    traits->domain = mediaType.find("image/") != std::string::npos ? C2Component::DOMAIN_IMAGE
                                                                   : C2Component::DOMAIN_VIDEO;
    traits->kind = C2Component::KIND_ENCODER;
    traits->rank = 0;
    traits->mediaType = mediaType;
    mTraits = traits;

    std::string value;
    // A limit that is absent or malformed falls back to 10 instances of this component name. A
    // configured 0 parses and lifts the limit.
    if (mRepo->getCodecConfig(name, "maxConcurrentInstances", value) != C2_OK ||
        !ParseCount(value, &mMaxConcurrentInstances)) {
        KLOGE("Failed to read property 'maxConcurrentInstances'");
        mMaxConcurrentInstances = 10;
    }
    // The secure limit is optional, so its absence is not logged. A malformed one becomes 0, which
    // countNewInstance takes as no secure limit.
    if (mRepo->getCodecConfig(kSecureConfigEntry, "maxConcurrentInstances", value) == C2_OK &&
        !ParseCount(value, &mMaxSecureInstances)) {
        KLOGE("Failed to read property 'maxConcurrentInstances' of %s", kSecureConfigEntry);
        mMaxSecureInstances = 0;
    }
    // The traits were already published above and have to be withdrawn, since the create calls
    // test nothing but mTraits.
    if (mRepo->getSupportedDriverInterface(mediaType, mDriverIntf, secure) != C2_OK) {
        KLOGE("Failed to get driver interface");
        mTraits.reset();
    }

    // The lock is not held while the repository is read, so two factories may both store the
    // values and the later write stands. The strings are written under the lock because
    // TellCpuBoost reads them under it.
    std::unique_lock<std::mutex> guard(registry.lock);
    const bool known = !registry.cpuBoostCluster.empty() && !registry.cpuBoostMinFrequency.empty();
    guard.unlock();
    if (!known) {
        std::string cluster, minFrequency;
        if (mRepo->getCodecConfig(kCpuBoostEntry, "cluster", cluster) == C2_OK &&
            mRepo->getCodecConfig(kCpuBoostEntry, "minFrequency", minFrequency) == C2_OK) {
            guard.lock();
            registry.cpuBoostCluster = cluster;
            registry.cpuBoostMinFrequency = minFrequency;
            guard.unlock();
            KLOGD_ANY("cpu.boost.multiple.instances: cluster = %s, minFrequency = %s",
                      cluster.c_str(), minFrequency.c_str());
        }
    }
}

C2KynVencFactory::~C2KynVencFactory() = default;

bool C2KynVencFactory::countNewInstance() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Checked and counted under one lock, so that concurrent creations cannot pass a limit.
    if (mMaxSecureInstances != 0 && (mSecure || IsSecureName(mTraits->name))) {
        const uint32_t secureInstances = getNumberOfSecureInstances();
        if (secureInstances >= mMaxSecureInstances) {
            KLOGD_ANY("Max number of secure instances reached to %u(%s)", secureInstances,
                      mTraits->name.c_str());
            return false;
        }
    }
    if (!IncreaseLocked(registry, mTraits->name, mMaxConcurrentInstances)) {
        KLOGD_ANY("Max number of instances reached to %u(%s)", registry.instances[mTraits->name],
                  mTraits->name.c_str());
        return false;
    }
    return true;
}

// Call it after countNewInstance returned true and without holding the registry's lock, because
// the decrease calls take that lock themselves.
std::shared_ptr<C2KynVenc::IntfImpl> C2KynVencFactory::makeCountedInterface() {
    auto intf = std::make_shared<C2KynVenc::IntfImpl>(mReflector, mTraits, mRepo, mDriverIntf);
    // The hooks are not installed yet, so the failed interface's destructor returns no count and
    // the counts go back exactly once.
    if (!intf->mCodecInitialized) {
        // Nothing was handed out: the counts just taken go back.
        decreaseInstances(mTraits->name);
        decreaseInstancesForDebug(mTraits->name);
        return nullptr;
    }
    // From here on the interface owns its counts and returns them through these two hooks.
    intf->setup(intf, decreaseInstances, decreaseInstancesForDebug);
    return intf;
}

c2_status_t C2KynVencFactory::createComponent(c2_node_id_t id,
                                              std::shared_ptr<C2Component>* component,
                                              ComponentDeleter deleter) {
    TraceSection trace(mSystrace, "createComponent");
    if (!mTraits) return C2_NOT_FOUND;
    // A reached limit is reported as C2_NO_MEMORY, while a codec that did not initialise gives
    // C2_NOT_FOUND below.
    if (!countNewInstance()) return C2_NO_MEMORY;
    std::shared_ptr<C2KynVenc::IntfImpl> intf = makeCountedInterface();
    if (!intf) return C2_NOT_FOUND;
    *component = std::shared_ptr<C2Component>(new C2KynVenc(mTraits, id, intf), deleter);
    return C2_OK;
}

c2_status_t C2KynVencFactory::createInterface(c2_node_id_t id,
                                              std::shared_ptr<C2ComponentInterface>* interface,
                                              InterfaceDeleter deleter) {
    TraceSection trace(mSystrace, "createInterface");
    if (!mTraits) return C2_NOT_FOUND;
    if (mInitFactory) {
        // Not counted: such an interface opens no codec.
        auto intf = std::make_shared<C2KynVenc::IntfInitImpl>(mReflector, mTraits);
        *interface = std::shared_ptr<C2ComponentInterface>(
                new SimpleC2Interface<C2KynVenc::IntfInitImpl>(mTraits->name.c_str(), id, intf),
                deleter);
        return C2_OK;
    }
    if (!countNewInstance()) return C2_NO_MEMORY;
    std::shared_ptr<C2KynVenc::IntfImpl> intf = makeCountedInterface();
    if (!intf) return C2_NOT_FOUND;
    *interface = std::shared_ptr<C2ComponentInterface>(
            new SimpleC2Interface<C2KynVenc::IntfImpl>(mTraits->name.c_str(), id, intf), deleter);
    return C2_OK;
}

uint32_t C2KynVencFactory::getNumberOfSecureInstances() {
    uint32_t total = 0;
    // Takes no lock: countNewInstance calls this with the lock held, and locking the same mutex
    // again would deadlock.
    for (const auto& entry : GetRegistry().instances) {
        if (IsSecureName(entry.first)) total += entry.second;
    }
    return total;
}

bool C2KynVencFactory::increaseInstances(std::string name, uint32_t limit) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return IncreaseLocked(registry, name, limit);
}

bool C2KynVencFactory::decreaseInstances(std::string name) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.instances.find(name);
    // Without the test for 0 the unsigned count would wrap to 4294967295, and later creations
    // under a limit would be refused.
    if (it == registry.instances.end() || it->second == 0) return false;
    --it->second;
    ALOGV("Number of instances decreased to %u(%s)", it->second, name.c_str());
    return true;
}

bool C2KynVencFactory::decreaseInstancesForDebug(std::string name) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.instancesForDebug.find(name);
    if (it == registry.instancesForDebug.end() || it->second == 0) return false;
    --it->second;
    // Told after the decrement, so that the function sees the lowered total.
    TellCpuBoost(registry);
    ALOGV("Number of instances for debug decreased to %u(%s)", it->second, name.c_str());
    return true;
}

}  // namespace android
