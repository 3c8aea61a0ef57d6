/*
 * Maps absolute device paths to a host directory. The root is one string, filled from the
 * environment on first use and replaceable by tests, and a single mutex guards both uses.
 */
#include <devpath/DevicePath.h>

#include <cstdlib>
#include <mutex>

namespace kyn {
namespace {

std::mutex gRootMutex;

// Callers must hold gRootMutex for as long as they use the reference.
std::string& rootLocked() {
    static std::string root = [] {
        const char* env = std::getenv(kDeviceRootEnv);
        std::string value = env ? env : "";
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        return value;
    }();
    return root;
}

}  // namespace

std::string DevicePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gRootMutex);
    const std::string& root = rootLocked();
    if (root.empty() || path.empty() || path.front() != '/') return path;
    return root + path;
}

void SetDeviceRootForTesting(const std::string& root) {
    std::lock_guard<std::mutex> lock(gRootMutex);
    std::string value = root;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    rootLocked() = value;
}

}  // namespace kyn
