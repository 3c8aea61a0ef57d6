#pragma once

// The factory that the exported creation functions hand to the component store: one per media
// type and secure flag. It finds the component that serves them in the platform repository and
// counts live instances per component name in a registry shared by the whole process.

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include <C2Component.h>

#include "C2KynVenc.h"

class C2ReflectorHelper;

namespace android {

namespace c2kynvenc {
class ExtRepo;
}

class C2KynVencFactory : public C2ComponentFactory {
public:
    // Told the total number of live instances (first argument always true) and the
    // "cpu.boost.multiple.instances" cluster and frequency lists; its answer is not used.
    using CpuBoostFunction = std::function<uint32_t(bool, uint32_t, std::string, std::string)>;

    C2KynVencFactory(std::string mediaType, bool secure, bool initFactory,
                     CpuBoostFunction cpuBoost);
    ~C2KynVencFactory() override;

    // C2_NOT_FOUND when this factory serves no component or the component's codec cannot be
    // set up; C2_NO_MEMORY above the instance limits.
    c2_status_t createComponent(
            c2_node_id_t id, std::shared_ptr<C2Component>* component,
            ComponentDeleter deleter = std::default_delete<C2Component>()) override;
    c2_status_t createInterface(
            c2_node_id_t id, std::shared_ptr<C2ComponentInterface>* interface,
            InterfaceDeleter deleter = std::default_delete<C2ComponentInterface>()) override;

    // Live secure instances (components whose name contains "secure"); the caller holds the
    // registry's lock.
    static uint32_t getNumberOfSecureInstances();
    // Counts one more instance of |name| unless |limit| (0: none) is reached; tells the
    // CPU-boost function the new total.
    static bool increaseInstances(std::string name, uint32_t limit);
    // One instance of |name| fewer in the count held against the limits.
    static bool decreaseInstances(std::string name);
    // One instance of |name| fewer in the count the CPU-boost function is told.
    static bool decreaseInstancesForDebug(std::string name);

private:
    // Counts a new instance of the served component against the secure limit and the per-name
    // limit in one step; false (logged) when a limit is reached.
    bool countNewInstance();
    // The parameter interface of a new counted instance, or null (counts given back) when its
    // codec cannot be set up.
    std::shared_ptr<C2KynVenc::IntfImpl> makeCountedInterface();

    std::shared_ptr<C2ReflectorHelper> mReflector;
    std::shared_ptr<C2Component::Traits> mTraits;
    std::shared_ptr<c2kynvenc::ExtRepo> mRepo;
    std::string mDriverIntf;
    uint32_t mMaxConcurrentInstances = 10;
    uint32_t mMaxSecureInstances = 0;  // 0: no limit
    bool mSecure;
    bool mSystrace = false;
    bool mInitFactory;
};

}  // namespace android
