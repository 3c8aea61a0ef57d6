// The performance client library loaded by name, as its clients load it, with its entry points and
// those of its record resolved: for tests that check what the library was asked.
#pragma once

#include <dlfcn.h>

#include <vector>

#include "BoostRecord.h"

namespace kyn::boost {

class BoostLibrary {
public:
    // Loads the library and clears its record.
    BoostLibrary() : mLibrary(dlopen("libkynboost_client_vendor.so", RTLD_NOW)) {
        if (!mLibrary) return;
        acquire = resolve<decltype(&boost_lock_acq)>("boost_lock_acq");
        release = resolve<decltype(&boost_lock_rel)>("boost_lock_rel");
        heldCount = resolve<decltype(&kynboost_held_count)>("kynboost_held_count");
        request = resolve<decltype(&kynboost_request)>("kynboost_request");
        setRefusal = resolve<decltype(&kynboost_set_refusal)>("kynboost_set_refusal");
        callCount = resolve<decltype(&kynboost_call_count)>("kynboost_call_count");
        reset = resolve<decltype(&kynboost_reset)>("kynboost_reset");
        if (reset) reset();
    }
    ~BoostLibrary() {
        if (mLibrary) dlclose(mLibrary);
    }
    BoostLibrary(const BoostLibrary&) = delete;
    BoostLibrary& operator=(const BoostLibrary&) = delete;

    // The library is loaded and has every entry point.
    bool loaded() const {
        return mLibrary && acquire && release && heldCount && request && setRefusal && callCount &&
               reset;
    }
    // The request list of the held lock |handle|, at most |capacity| ints; empty when not held.
    std::vector<int> requests(int handle, size_t capacity) const {
        std::vector<int> list(capacity, 0);
        const int n = request(handle, list.data(), static_cast<int>(list.size()));
        list.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return list;
    }

    decltype(&boost_lock_acq) acquire = nullptr;
    decltype(&boost_lock_rel) release = nullptr;
    decltype(&kynboost_held_count) heldCount = nullptr;
    decltype(&kynboost_request) request = nullptr;
    decltype(&kynboost_set_refusal) setRefusal = nullptr;
    decltype(&kynboost_call_count) callCount = nullptr;
    decltype(&kynboost_reset) reset = nullptr;

private:
    template <typename F>
    F resolve(const char* name) {
        return reinterpret_cast<F>(dlsym(mLibrary, name));
    }

    void* mLibrary;
};

}  // namespace kyn::boost
