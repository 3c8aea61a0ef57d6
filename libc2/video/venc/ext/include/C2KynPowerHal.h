#pragma once

// The CPU-frequency floor: a client of the platform's performance service, reached through the
// performance client library, loaded on first need.

#include <stdint.h>

#include <string>
#include <vector>

namespace android {
namespace c2kynsysinfo {

class PowerHal {
public:
    struct CpuBoostParam {
        int32_t cluster;
        int32_t minFrequency;
    };

    // |owner| (the extension) and its log level go into the "CPU boost disabled." line; every
    // other line carries this object's address.
    explicit PowerHal(const void* owner = nullptr, int32_t ownerLogLevel = 0);
    // Unloads the library; a lock still held is not given back here.
    ~PowerHal();
    PowerHal(const PowerHal&) = delete;
    PowerHal& operator=(const PowerHal&) = delete;

    // 0 when the library and both entry points are loaded; -1 otherwise, with nothing loaded.
    int loadPerfApi();
    // Pairs the comma lists item by item, up to the shorter one; a pair with an item that is
    // not a decimal number is dropped with a log. Either text empty: the default floor.
    void enableCpuBoostMode(const std::string& clusters, const std::string& minFrequencies);
    // Takes the frequency lock unless one is held; an empty list asks for the default floor
    // (cluster 1 at 300000). An answer of 0 or below holds no lock.
    void enableCpuBoostMode(const std::vector<CpuBoostParam>& params);
    // Gives a held lock back; without one it does nothing.
    void disableCpuBoostMode();

    // The held lock, 0 when none.
    int32_t cpuFreqLockHandle() const { return mCpuFreqLockHandle; }

private:
    typedef int (*BoostLockAcq)(int handle, int duration, int* list, int count);
    typedef int (*BoostLockRel)(int handle);

    BoostLockAcq mBoostLockAcq = nullptr;
    BoostLockRel mBoostLockRel = nullptr;
    void* mLibrary = nullptr;
    int32_t mCpuFreqLockHandle = 0;
    const void* mOwner;
    int32_t mOwnerLogLevel;
};

}  // namespace c2kynsysinfo
}  // namespace android
