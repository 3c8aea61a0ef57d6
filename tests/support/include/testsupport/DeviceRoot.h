// A temporary directory laid out as a device root ("vendor/etc", "vendor/lib64",
// "data/vendor/vcodec"), made the process's device root while it lives.
#pragma once

#include <string>

namespace kyn::test {

class DeviceRoot {
public:
    DeviceRoot();
    // Removes the tree and turns the device-path resolution off again.
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot&) = delete;
    DeviceRoot& operator=(const DeviceRoot&) = delete;

    const std::string& root() const { return mRoot; }
    // The host path of the device path |devicePath| ("/vendor/etc/x.xml").
    std::string hostPath(const std::string& devicePath) const;
    // Writes |contents| at |devicePath|, making the folders on the way.
    void writeFile(const std::string& devicePath, const std::string& contents) const;
    // Copies the host file |source| to |devicePath|.
    void copyFile(const std::string& source, const std::string& devicePath) const;

private:
    std::string mRoot;
};

}  // namespace kyn::test
