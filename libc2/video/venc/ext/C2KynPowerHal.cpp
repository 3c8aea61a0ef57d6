// Holds at most one CPU minimum-frequency lock through a performance library that is opened at run
// time. Text settings are split and parsed into cluster and frequency pairs, the pairs become a
// flat list of command and value integers, and the acquire call turns that list into a handle. The
// handle, where 0 means no lock, links enabling to disabling. The library is loaded on first need,
// and a failed load leaves the boost off. The destructor only closes the library, so a held lock
// has to be given back with disableCpuBoostMode first.
#define LOG_TAG "C2KynVencExt"

#include "C2KynPowerHal.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>

#include <C2KynLog.h>
#include <log/log.h>

namespace android {
namespace c2kynsysinfo {
namespace {

constexpr const char* kPerfLibrary = "libkynboost_client_vendor.so";
// Command of the performance service: minimum frequency of the cluster in bits 8 and up.
constexpr uint32_t kCmdMinFrequency = 0x400000;
// Used when no pair is supplied or none could be parsed; it becomes the request 0x400100, 300000.
constexpr PowerHal::CpuBoostParam kDefaultBoost = {1, 300000};

const char* DlError() {
    // dlerror clears the pending message as it returns it, so it is called once and the result
    // kept.
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

// Empty items are kept, so that positions in the two parallel lists still match: "1,,2" gives "1",
// "" and "2".
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // At the last item comma is npos, and the oversized count makes substr stop at the end of
        // the text.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// A whole decimal 32-bit integer, blanks around it allowed.
bool ParseDecimal(const std::string& item, int32_t* value) {
    const char* begin = item.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    long parsed = strtol(begin, &end, 10);
    // The explicit bounds matter where long has 64 bits: 3000000000 parses without ERANGE there
    // but does not fit.
    if (end == begin || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

PowerHal::PowerHal(const void* owner, int32_t ownerLogLevel)
    : mOwner(owner), mOwnerLogLevel(ownerLogLevel) {}

PowerHal::~PowerHal() {
    if (mLibrary != nullptr) {
        dlclose(mLibrary);
        mLibrary = nullptr;
    }
}

// Members are set only once both symbols are found, so a failure leaves no half-loaded state and a
// later call can try again.
int PowerHal::loadPerfApi() {
    if (mLibrary != nullptr && mBoostLockAcq != nullptr && mBoostLockRel != nullptr) return 0;
    void* library = dlopen(kPerfLibrary, RTLD_NOW);
    if (library == nullptr) {
        KLOGE("power hal: dlopen fail: %s\n", DlError());
        return -1;
    }
    void* acquire = dlsym(library, "boost_lock_acq");
    if (acquire == nullptr) {
        KLOGE("power hal: boostLockAcq error: %s\n", DlError());
        dlclose(library);
        return -1;
    }
    void* release = dlsym(library, "boost_lock_rel");
    if (release == nullptr) {
        KLOGE("power hal: boostLockRel error: %s\n", DlError());
        dlclose(library);
        return -1;
    }
    mLibrary = library;
    mBoostLockAcq = reinterpret_cast<BoostLockAcq>(acquire);
    mBoostLockRel = reinterpret_cast<BoostLockRel>(release);
    return 0;
}

void PowerHal::enableCpuBoostMode(const std::string& clusters, const std::string& minFrequencies) {
    std::vector<CpuBoostParam> params;
    if (!clusters.empty() && !minFrequencies.empty()) {
        const std::vector<std::string> clusterItems = Split(clusters);
        const std::vector<std::string> frequencyItems = Split(minFrequencies);
        // Surplus items of the longer list are ignored: three clusters with two frequencies give
        // two pairs.
        const size_t pairs = std::min(clusterItems.size(), frequencyItems.size());
        for (size_t i = 0; i < pairs; ++i) {
            CpuBoostParam param;
            if (!ParseDecimal(clusterItems[i], &param.cluster) ||
                !ParseDecimal(frequencyItems[i], &param.minFrequency)) {
                KLOGW("power hal: cpu boost item %zu (cluster '%s', frequency '%s') is not a "
                      "number, dropped\n",
                      i, clusterItems[i].c_str(), frequencyItems[i].c_str());
                continue;
            }
            params.push_back(param);
        }
    }
    enableCpuBoostMode(params);
}

// While a lock is held, new parameters are ignored; to change them, disable first and enable
// again.
void PowerHal::enableCpuBoostMode(const std::vector<CpuBoostParam>& params) {
    if (mCpuFreqLockHandle != 0) return;  // one lock at a time

    // Two integers per pair: cluster 2 at 1500000 becomes 0x400200, 1500000.
    std::vector<int> requests;
    for (const CpuBoostParam& param :
         params.empty() ? std::vector<CpuBoostParam>{kDefaultBoost} : params) {
        // Unsigned arithmetic: the bits the service reads, whatever the cluster number.
        requests.push_back(
                static_cast<int>(kCmdMinFrequency + (static_cast<uint32_t>(param.cluster) << 8)));
        requests.push_back(param.minFrequency);
    }

    if (mBoostLockAcq == nullptr || mBoostLockRel == nullptr) loadPerfApi();
    if (mBoostLockAcq == nullptr) return;

    int handle = mBoostLockAcq(mCpuFreqLockHandle, 0, requests.data(),
                               static_cast<int>(requests.size()));
    KLOGD_ANY("%s: boostLockAcq mCpuFreqLockHandle %d\n", "enableCpuBoostMode", handle);
    if (handle <= 0) {
        // 0 or an error: there is no lock to give back later.
        if (handle < 0) KLOGE("power hal: boostLockAcq refused: %d\n", handle);
        handle = 0;
    }
    mCpuFreqLockHandle = handle;
}

void PowerHal::disableCpuBoostMode() {
    if (mCpuFreqLockHandle == 0) return;

    if (mBoostLockAcq == nullptr || mBoostLockRel == nullptr) loadPerfApi();
    if (mBoostLockRel != nullptr) {
        mBoostLockRel(mCpuFreqLockHandle);
        KLOGD_ANY("%s: boostLockRel mCpuFreqLockHandle %d\n", "disableCpuBoostMode",
                  mCpuFreqLockHandle);
    }
    // Cleared even when the release function could not be loaded, so that a later enable is not
    // blocked by the old handle.
    mCpuFreqLockHandle = 0;
    if (mOwnerLogLevel >= 1) {
        ALOGD("[0x%lX] %s: CPU boost disabled.", (unsigned long)mOwner, "onRelease");
    }
}

}  // namespace c2kynsysinfo
}  // namespace android
