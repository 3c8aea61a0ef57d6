#pragma once

#include <string>
#include <vector>

#include "C2KynVencPlatformRepo.h"

namespace android {
namespace c2kynvenc {

// The platform repository of this product: reads "/vendor/etc/kyn_platform_codecs_config.xml"
// (MediaCodecs/Encoders/Video elements keyed by "name") and
// "/vendor/etc/kyn_platform_codecs_whitelist.xml" (Whitelist/Encoders/App elements keyed by "uid").
class ExtRepo : public C2KynVenc::PlatformRepo {
public:
    static constexpr const char* kCodecConfigPath = "/vendor/etc/kyn_platform_codecs_config.xml";
    static constexpr const char* kWhitelistPath = "/vendor/etc/kyn_platform_codecs_whitelist.xml";

    ExtRepo();
    ~ExtRepo() override;

    void printSupportedComponents() const override;

    static void startCodecConfig(void* userData, const XML_Char* name, const XML_Char** attrs);
    static void startWhitelist(void* userData, const XML_Char* name, const XML_Char** attrs);
    static void end(void* userData, const XML_Char* name);

private:
    // Stores the element's attributes under its first attribute's value when the element sits at
    // |expectedPath| and its first attribute is |keyAttribute|.
    void startEntry(const XML_Char* name, const XML_Char** attrs,
                    const std::vector<std::string>& expectedPath, const char* keyAttribute,
                    Table& table);
    void logTable(const Table& table) const;

    std::vector<std::string> mElementPath;  // open elements, outermost first
};

}  // namespace c2kynvenc
}  // namespace android
