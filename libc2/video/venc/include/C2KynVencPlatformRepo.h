#pragma once

#include <map>
#include <memory>
#include <string>

#include <C2.h>
#include <expat.h>

#include "C2KynVenc.h"

namespace android {

// One component the platform offers.
struct ComponentInfo {
    virtual ~ComponentInfo() = default;

    std::string type;        // media type, e.g. "video/avc"
    std::string driverIntf;  // engine interface, "v4l2" or "proprietary"
};

// The platform's components, codec settings and white-listed clients, read once from XML files
// and answered from memory afterwards (read-only after construction, so shared without a lock).
class C2KynVenc::PlatformRepo {
public:
    using Attributes = std::map<std::string, std::string>;
    using Table = std::map<std::string, std::shared_ptr<Attributes>>;

    // The first component (in name order) of |mediaType| whose name contains "secure" exactly
    // when |secure|; C2_NOT_FOUND leaves the output untouched.
    virtual c2_status_t getSupportedDriverInterface(std::string mediaType, std::string& driverIntf,
                                                    bool secure);
    virtual c2_status_t getSupportedName(std::string mediaType, std::string& name, bool secure);
    // Attribute |key| of the codec configuration entry |codec|.
    virtual c2_status_t getCodecConfig(std::string codec, std::string key, std::string& value);
    // Attribute |key| of the white-list entry of |uid| (decimal text).
    virtual c2_status_t getWhitelist(std::string uid, std::string key, std::string& value);
    virtual void printSupportedComponents() const = 0;
    virtual ~PlatformRepo();

    // Parses |path| with expat, the handlers seeing |userData|. C2_CORRUPTED when the file cannot
    // be opened, read or parsed; what the handlers stored before a failure stays.
    c2_status_t createConfigFromXmlFile(std::string path, void* userData,
                                        XML_StartElementHandler start, XML_EndElementHandler end);

protected:
    PlatformRepo();

    const ComponentInfo* findComponent(const std::string& mediaType, bool secure,
                                       std::string* name) const;

    int mLogLevel;
    std::map<std::string, ComponentInfo> mComponents;
    Table mCodecConfig;
    Table mWhitelist;
};

}  // namespace android
