// Builds encoder interfaces the way the factory does: a platform repository from files under a
// device root, the interface on the engine the repository names, set up and wrapped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <C2Component.h>
#include <SimpleC2Interface.h>
#include <util/C2InterfaceHelper.h>

#include <testengine/TestEngine.h>
#include <testsupport/DeviceRoot.h>

#include "C2KynVencExtRepo.h"
#include "C2KynVencInterface.h"

namespace android::test {

constexpr const char* kAvc = "video/avc";
constexpr const char* kHevc = "video/hevc";
constexpr const char* kMpeg4 = "video/mp4v-es";
constexpr const char* kH263 = "video/3gpp";

// Capabilities with the engine's input formats |inputs| (driver code to HAL format; a HAL format
// of kNoEntry is a code without one) and the profile/level record |record| for every format.
inline std::shared_ptr<vcodec::Capabilities> MakeCapabilities(
        std::vector<std::pair<unsigned, unsigned>> inputs, vcodec::SupportedProfileLevel record,
        bool noRecord = false) {
    auto caps = std::make_shared<vcodec::Capabilities>();
    caps->queryIndexFromMine = [](std::string type) {
        if (type == kAvc) return 5u;
        if (type == kHevc) return 11u;
        if (type == kMpeg4) return 1u;
        if (type == kH263) return 4u;
        return vcodec::kNoEntry;
    };
    caps->getSupportedInputType = [inputs] {
        auto codes = std::make_shared<std::vector<unsigned int>>();
        for (auto& entry : inputs) codes->push_back(entry.first);
        return codes;
    };
    caps->getSupportedOutputType = [] {
        return std::make_shared<std::vector<unsigned int>>(std::vector<unsigned int>{5});
    };
    caps->queryFormatTypeByIndex = [inputs](unsigned int code) {
        for (auto& entry : inputs) {
            if (entry.first == code) return entry.second;
        }
        return vcodec::kNoEntry;
    };
    caps->getSupportedProfileLevel = [record, noRecord](std::vector<unsigned int>& formats) {
        auto out = std::make_shared<std::vector<std::shared_ptr<vcodec::SupportedProfileLevel>>>();
        if (noRecord) return out;
        for (size_t i = 0; i < formats.size(); ++i) {
            out->push_back(std::make_shared<vcodec::SupportedProfileLevel>(record));
        }
        return out;
    };
    return caps;
}

inline vcodec::SupportedProfileLevel Record() {
    vcodec::SupportedProfileLevel record;
    record.profiles = {0x5000, 0x5004};
    record.levels = {0x5008, 0x500B};
    record.minWidth = 128;
    record.minHeight = 96;
    record.maxWidth = 1920;
    record.maxHeight = 1080;
    record.widthAlignment = 16;
    record.heightAlignment = 8;
    return record;
}

// Capabilities with every translation the start-up uses. Levels are translated to
// level + 0x10000, so that a level written as 0 is told apart from no level written.
inline std::shared_ptr<vcodec::Capabilities> FullCapabilities(
        vcodec::SupportedProfileLevel record) {
    auto caps = MakeCapabilities({{3, 0x23}, {5, 0x32315659}, {6, 0x1000}}, record);
    caps->queryIndexFromFormat = [](unsigned int format) {
        return format == 0x32315659 ? 5u
               : format == 0x23     ? 3u
               : format == 0x1000   ? 6u
                                    : vcodec::kNoEntry;
    };
    caps->mapProfileToDriver = [](unsigned int, unsigned int profile) { return profile; };
    caps->mapLevelToDriver = [](unsigned int, unsigned int level) { return level + 0x10000; };
    auto same = [](unsigned int value) { return value; };
    caps->mapRangeToDriver = same;
    caps->mapPrimariesToDriver = same;
    caps->mapTransferToDriver = same;
    caps->mapMatrixToDriver = [](unsigned int) { return vcodec::kNoEntry; };
    return caps;
}

inline vcodec::SupportedProfileLevel EngineRecord() {
    vcodec::SupportedProfileLevel record = Record();
    record.maxWidth = 4096;
    record.maxHeight = 2304;
    record.levels = {0x5008, 0x500B, 0x6107};
    record.profiles = {0x5004, 0x6001};
    record.heightAlignment = 16;
    return record;
}

inline std::shared_ptr<C2Component::Traits> MakeTraits(const std::string& name,
                                                       const std::string& mediaType) {
    auto traits = std::make_shared<C2Component::Traits>();
    traits->name = name;
    traits->kind = C2Component::KIND_ENCODER;
    traits->domain = mediaType.find("image/") != std::string::npos ? C2Component::DOMAIN_IMAGE
                                                                   : C2Component::DOMAIN_VIDEO;
    traits->mediaType = mediaType;
    return traits;
}

// A "Video" element of the codec configuration file.
inline std::string VideoEntry(const std::string& name, const std::string& type,
                              const std::string& driverIntf, const std::string& extra = "") {
    return "<Video name=\"" + name + "\" type=\"" + type + "\" driverIntf=\"" + driverIntf + "\" " +
           extra + "/>";
}

class InterfaceFixture {
public:
    using Interface = SimpleC2Interface<C2KynVenc::IntfImpl>;

    // Lays out a codec configuration file holding |entries| ("Video" elements).
    void writeConfig(const std::string& entries) {
        mRoot.writeFile(c2kynvenc::ExtRepo::kCodecConfigPath,
                        "<MediaCodecs><Encoders>" + entries + "</Encoders></MediaCodecs>");
    }

    std::shared_ptr<c2kynvenc::ExtRepo> repo() {
        if (!mRepo) mRepo = std::make_shared<c2kynvenc::ExtRepo>();
        return mRepo;
    }

    // The interface of |name| on the driver interface the repository gives it, not set up.
    std::shared_ptr<C2KynVenc::IntfImpl> make(const std::string& name,
                                              const std::string& mediaType) {
        std::string driverIntf;
        repo()->getCodecConfig(name, "driverIntf", driverIntf);
        return std::make_shared<C2KynVenc::IntfImpl>(mReflector, MakeTraits(name, mediaType),
                                                     repo(), driverIntf);
    }

    // The same, set up with no hooks and wrapped; null when the codec did not initialise.
    std::shared_ptr<Interface> wrap(const std::string& name, const std::string& mediaType) {
        std::shared_ptr<C2KynVenc::IntfImpl> impl = make(name, mediaType);
        if (!impl->mCodecInitialized.load()) return nullptr;
        impl->setup(impl, nullptr, nullptr);
        return std::make_shared<Interface>(name.c_str(), 1, impl);
    }

    // The same on an engine with |capabilities|.
    std::shared_ptr<Interface> wrapOn(std::shared_ptr<vcodec::Capabilities> capabilities,
                                      const std::string& name, const std::string& mediaType) {
        kyn::test::TestEngine::Options options;
        options.capabilities = std::move(capabilities);
        kyn::test::TestEngine::setNextOptions(options);
        return wrap(name, mediaType);
    }

    // Lays out the sample platform files and the stand-in driver library at |vcengine|.
    void layOutSamplePlatform(const std::string& etcDir, const std::string& vcengine) {
        mRoot.copyFile(etcDir + "/kyn_platform_codecs_config.xml",
                       c2kynvenc::ExtRepo::kCodecConfigPath);
        mRoot.copyFile(etcDir + "/kyn_platform_codecs_whitelist.xml",
                       c2kynvenc::ExtRepo::kWhitelistPath);
        mRoot.copyFile(vcengine, "/vendor/lib64/libvcengine.so");
    }

    kyn::test::DeviceRoot& root() { return mRoot; }
    const std::shared_ptr<C2ReflectorHelper>& reflector() const { return mReflector; }

private:
    kyn::test::DeviceRoot mRoot;
    std::shared_ptr<C2ReflectorHelper> mReflector = std::make_shared<C2ReflectorHelper>();
    std::shared_ptr<c2kynvenc::ExtRepo> mRepo;
};

// The supported values of one field of a parameter, as a client asks for them.
inline C2FieldSupportedValues SupportedValues(const C2ComponentInterface& intf,
                                              const C2ParamField& field) {
    std::vector<C2FieldSupportedValuesQuery> queries{C2FieldSupportedValuesQuery::Possible(field)};
    intf.querySupportedValues_vb(queries, C2_MAY_BLOCK);
    return queries[0].values;
}

// Configures |param| alone; the number of failures reported goes to |failures|.
template <typename T>
c2_status_t Configure(C2ComponentInterface& intf, T& param, size_t* failures = nullptr) {
    std::vector<std::unique_ptr<C2SettingResult>> results;
    c2_status_t status = intf.config_vb({&param}, C2_MAY_BLOCK, &results);
    if (failures != nullptr) *failures = results.size();
    return status;
}

// The current value of T.
template <typename T>
T Current(const C2ComponentInterface& intf) {
    T param;
    intf.query_vb({&param}, {}, C2_MAY_BLOCK, nullptr);
    return param;
}

// The current value of a flexible T.
template <typename T>
std::unique_ptr<T> CurrentFlex(const C2ComponentInterface& intf) {
    std::vector<std::unique_ptr<C2Param>> heap;
    intf.query_vb({}, {C2Param::Index(T::PARAM_TYPE)}, C2_MAY_BLOCK, &heap);
    if (heap.empty() || !heap[0]) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(heap[0].release()));
}

}  // namespace android::test
