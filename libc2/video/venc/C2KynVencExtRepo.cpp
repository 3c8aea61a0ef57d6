// Loads two XML files into tables of attributes keyed by entry name and derives the list of
// encoder components from the first. The constructor does all the parsing: for each element the
// XML parser calls a start callback and later end, which together keep mElementPath equal to the
// chain of open elements. An element is stored when that chain equals one fixed path.
#define LOG_TAG "C2KynVencExt"

#include "C2KynVencExtRepo.h"

#include <string.h>

#include <devpath/DevicePath.h>
#include <log/log.h>

namespace android {
namespace c2kynvenc {
namespace {

const std::vector<std::string>& CodecConfigPath() {
    static const std::vector<std::string> path{"MediaCodecs", "Encoders", "Video"};
    return path;
}

const std::vector<std::string>& WhitelistPath() {
    static const std::vector<std::string> path{"Whitelist", "Encoders", "App"};
    return path;
}

}  // namespace

ExtRepo::ExtRepo() {
    const unsigned long self = (unsigned long)this;
    const std::string configPath = kyn::DevicePath(kCodecConfigPath);
    mElementPath.clear();
    // A failed load is logged and construction goes on. The loop below then works on whatever
    // entries the callbacks had stored by then, perhaps none.
    if (createConfigFromXmlFile(configPath, this, startCodecConfig, end) != C2_OK) {
        ALOGE("[0x%lX] Cannot create config from %s", self, kCodecConfigPath);
    }
    for (const auto& [entry, attributes] : mCodecConfig) {
        if (mLogLevel >= 2) {
            ALOGD("[0x%lX] Properties[%s]", self, entry.c_str());
            for (const auto& [key, value] : *attributes) {
                ALOGD("[0x%lX]   %s=%s", self, key.c_str(), value.c_str());
            }
        }
        // An entry becomes a component when it has both attributes. One that lacks either stays in
        // mCodecConfig alone.
        auto type = attributes->find("type");
        auto driverIntf = attributes->find("driverIntf");
        if (type != attributes->end() && driverIntf != attributes->end()) {
            ComponentInfo info;
            info.type = type->second;
            info.driverIntf = driverIntf->second;
            mComponents[entry] = info;
        }
    }

    // A configuration file that broke off inside open elements must not hide the white-list.
    mElementPath.clear();
    const std::string whitelistPath = kyn::DevicePath(kWhitelistPath);
    // The white-list is optional, so a failed load is reported at log level 2 and above and
    // otherwise passes silently.
    if (createConfigFromXmlFile(whitelistPath, this, startWhitelist, end) != C2_OK &&
        mLogLevel >= 2) {
        ALOGD("[0x%lX] Cannot create whitelist from %s", self, kWhitelistPath);
    }
    if (mLogLevel >= 2) logTable(mWhitelist);
}

ExtRepo::~ExtRepo() = default;

void ExtRepo::logTable(const Table& table) const {
    const unsigned long self = (unsigned long)this;
    for (const auto& [entry, attributes] : table) {
        ALOGD("[0x%lX] Properties[%s]", self, entry.c_str());
        for (const auto& [key, value] : *attributes) {
            ALOGD("[0x%lX]   %s=%s", self, key.c_str(), value.c_str());
        }
    }
}

void ExtRepo::printSupportedComponents() const {
    if (mLogLevel < 2) return;
    const unsigned long self = (unsigned long)this;
    ALOGD("[0x%lX] List of the supported components:", self);
    for (const auto& [name, info] : mComponents) {
        ALOGD("[0x%lX]   %s: type %s, driverIntf %s", self, name.c_str(), info.type.c_str(),
              info.driverIntf.c_str());
    }
}

// Shared body of both start callbacks. The path must match in full, so a child of a Video element,
// with four names in its path, is ignored. The key attribute must also be written first: an
// element that puts another attribute before it is skipped.
void ExtRepo::startEntry(const XML_Char* name, const XML_Char** attrs,
                         const std::vector<std::string>& expectedPath, const char* keyAttribute,
                         Table& table) {
    // Pushed ahead of the checks that return, because end pops once for each element, stored or
    // not.
    mElementPath.emplace_back(name);
    if (mElementPath != expectedPath) return;
    if (attrs == nullptr || attrs[0] == nullptr || strcmp(attrs[0], keyAttribute) != 0) return;
    auto attributes = std::make_shared<Attributes>();
    for (const XML_Char** attr = attrs; attr[0] != nullptr && attr[1] != nullptr; attr += 2) {
        attributes->emplace(attr[0], attr[1]);  // a repeated name keeps its first value
    }
    table[attrs[1]] = attributes;  // a repeated entry replaces the earlier one as a whole
}

// The parser calls a plain function, so the repository comes back as userData, the pointer given
// to createConfigFromXmlFile.
void ExtRepo::startCodecConfig(void* userData, const XML_Char* name, const XML_Char** attrs) {
    auto* repo = static_cast<ExtRepo*>(userData);
    repo->startEntry(name, attrs, CodecConfigPath(), "name", repo->mCodecConfig);
}

void ExtRepo::startWhitelist(void* userData, const XML_Char* name, const XML_Char** attrs) {
    auto* repo = static_cast<ExtRepo*>(userData);
    repo->startEntry(name, attrs, WhitelistPath(), "uid", repo->mWhitelist);
}

void ExtRepo::end(void* userData, const XML_Char* /*name*/) {
    auto* repo = static_cast<ExtRepo*>(userData);
    // Calling pop_back on an empty vector is undefined.
    if (!repo->mElementPath.empty()) repo->mElementPath.pop_back();
}

}  // namespace c2kynvenc
}  // namespace android
