/*
 * Gives a test a throwaway directory tree that stands for the device's file system. The
 * constructor makes the tree and passes its root to SetDeviceRootForTesting, the file helpers
 * place content in it through hostPath, and the destructor removes it.
 */
#include <testsupport/DeviceRoot.h>

#include <devpath/DevicePath.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kyn::test {

DeviceRoot::DeviceRoot() {
    std::string pattern = (fs::temp_directory_path() / "kyn-device-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mRoot = pattern;
    for (const char* dir : {"vendor/etc", "vendor/lib64", "data/vendor/vcodec"}) {
        fs::create_directories(fs::path(mRoot) / dir);
    }
    SetDeviceRootForTesting(mRoot);
}

DeviceRoot::~DeviceRoot() {
    SetDeviceRootForTesting("");
    std::error_code ignored;
    // The error_code form reports file-system errors without throwing, which a destructor must not
    // do.
    fs::remove_all(mRoot, ignored);
}

// Joined as text because the path operator / would drop the root before an absolute path: "/tmp/r"
// and "/vendor/etc/a" give "/tmp/r/vendor/etc/a".
std::string DeviceRoot::hostPath(const std::string& devicePath) const { return mRoot + devicePath; }

void DeviceRoot::writeFile(const std::string& devicePath, const std::string& contents) const {
    const fs::path path = hostPath(devicePath);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void DeviceRoot::copyFile(const std::string& source, const std::string& devicePath) const {
    const fs::path path = hostPath(devicePath);
    fs::create_directories(path.parent_path());
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
}

}  // namespace kyn::test
