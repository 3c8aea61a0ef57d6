// Answers lookups about the platform's encoders from tables held in memory, and drives the expat
// parse of an XML file whose handlers the caller supplies. The lookups go through two helpers: one
// picks a component by media type and security, the other reads a key from a two-level attribute
// table. A miss comes back as C2_NOT_FOUND with the caller's output string unchanged, so a default
// placed there beforehand survives.
#define LOG_TAG "C2KynVenc"

#include "C2KynVencPlatformRepo.h"

#include <stdio.h>

#include <log/log.h>

#include "C2KynVencLog.h"

namespace android {
namespace {

constexpr int kChunkSize = 4096;

// An entry whose attribute map is a null pointer counts as absent, the same as an entry that is
// not in the table.
c2_status_t FindAttribute(const C2KynVenc::PlatformRepo::Table& table, const std::string& entry,
                          const std::string& key, std::string& value) {
    auto it = table.find(entry);
    if (it == table.end() || !it->second) return C2_NOT_FOUND;
    auto attr = it->second->find(key);
    if (attr == it->second->end()) return C2_NOT_FOUND;
    value = attr->second;
    return C2_OK;
}

}  // namespace

C2KynVenc::PlatformRepo::PlatformRepo() : mLogLevel(c2kynvenc::EnableMoreLog("1")) {}

C2KynVenc::PlatformRepo::~PlatformRepo() = default;

// The first match in the container's order wins. The returned pointer refers into mComponents, so
// it must not be kept across a change to that container.
const ComponentInfo* C2KynVenc::PlatformRepo::findComponent(const std::string& mediaType,
                                                            bool secure, std::string* name) const {
    for (const auto& [componentName, info] : mComponents) {
        // Security is told from the component's name alone, by a case-sensitive search for
        // "secure"; a secure component named otherwise would be offered for ordinary use.
        const bool isSecure = componentName.find("secure") != std::string::npos;
        if (info.type == mediaType && isSecure == secure) {
            if (name != nullptr) *name = componentName;
            return &info;
        }
    }
    return nullptr;
}

c2_status_t C2KynVenc::PlatformRepo::getSupportedDriverInterface(std::string mediaType,
                                                                 std::string& driverIntf,
                                                                 bool secure) {
    const ComponentInfo* info = findComponent(mediaType, secure, nullptr);
    if (info == nullptr) return C2_NOT_FOUND;
    driverIntf = info->driverIntf;
    return C2_OK;
}

c2_status_t C2KynVenc::PlatformRepo::getSupportedName(std::string mediaType, std::string& name,
                                                      bool secure) {
    return findComponent(mediaType, secure, &name) != nullptr ? C2_OK : C2_NOT_FOUND;
}

c2_status_t C2KynVenc::PlatformRepo::getCodecConfig(std::string codec, std::string key,
                                                    std::string& value) {
    return FindAttribute(mCodecConfig, codec, key, value);
}

c2_status_t C2KynVenc::PlatformRepo::getWhitelist(std::string uid, std::string key,
                                                  std::string& value) {
    return FindAttribute(mWhitelist, uid, key, value);
}

// What is parsed reaches the caller only through the two handlers and userData. On failure the
// elements handled before the error have already been delivered, so the caller may hold partial
// data.
c2_status_t C2KynVenc::PlatformRepo::createConfigFromXmlFile(std::string path, void* userData,
                                                             XML_StartElementHandler start,
                                                             XML_EndElementHandler end) {
    const unsigned long self = (unsigned long)this;
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        ALOGE("[0x%lX] Failed to open: %s", self, path.c_str());
        return C2_CORRUPTED;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        ALOGE("[0x%lX] Failed to create the XML parser.", self);
        if (fclose(file) != 0) ALOGE("[0x%lX] fclose failed.", self);
        return C2_CORRUPTED;
    }
    XML_SetUserData(parser, userData);
    XML_SetElementHandler(parser, start, end);
    if (mLogLevel >= 2) ALOGD("[0x%lX] Read platform config from: %s", self, path.c_str());

    c2_status_t status = C2_OK;
    for (;;) {
        // Reading straight into the parser's own buffer saves a copy. The buffer has to be
        // requested again before each read.
        void* buffer = XML_GetBuffer(parser, kChunkSize);
        if (buffer == nullptr) {
            ALOGE("[0x%lX] XML_GetBuffer failed.", self);
            status = C2_CORRUPTED;
            break;
        }
        const size_t length = fread(buffer, 1, kChunkSize, file);
        if (length == 0 && ferror(file)) {
            // A read error is not the end of the document.
            ALOGE("[0x%lX] Failed to read: %s", self, path.c_str());
            status = C2_CORRUPTED;
            break;
        }
        // The empty read is still passed on, marked as final, so that expat can report a document
        // that ends too early. A file of 5000 bytes takes three rounds: 4096, 904 and then 0
        // bytes.
        if (XML_ParseBuffer(parser, static_cast<int>(length), length == 0) != XML_STATUS_OK) {
            ALOGE("[0x%lX] XML_ParseBuffer failed.", self);
            status = C2_CORRUPTED;
            break;
        }
        if (length == 0) break;
    }
    // Each way out of the loop arrives here, so the parser and the file are released once whatever
    // the status.
    XML_ParserFree(parser);
    if (fclose(file) != 0) ALOGE("[0x%lX] fclose failed.", self);
    return status;
}

}  // namespace android
