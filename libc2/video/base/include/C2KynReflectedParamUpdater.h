#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <C2Param.h>
#include <media/stagefright/foundation/ABuffer.h>
#include <media/stagefright/foundation/AData.h>
#include <media/stagefright/foundation/AString.h>

namespace android {

// Flattens Codec2 parameters into a dictionary "<param name>.<field name>[.<sub field>...]" ->
// typed value, from the field descriptions of a parameter reflector. It never writes
// parameters.
class ReflectedParamUpdater {
public:
    using Value = AData<C2Value, int32_t, int64_t, AString, sp<ABuffer>>::Basic;

    class Dict : public std::map<std::string, Value> {
    public:
        std::string debugString(size_t indent = 0) const;
    };

    ReflectedParamUpdater();
    virtual ~ReflectedParamUpdater() = default;

    // Registers every describable parameter; vendor parameters with and without "vendor.".
    void addParamDesc(const std::shared_ptr<C2ParamReflector>& reflector,
                      const std::vector<std::shared_ptr<C2ParamDescriptor>>& descriptors);
    void addParamDesc(std::shared_ptr<C2ParamDescriptor> descriptor,
                      const C2StructDescriptor& structure,
                      const std::shared_ptr<C2ParamReflector>& reflector, bool markVendor = true);
    void addParamStructDesc(std::shared_ptr<C2ParamDescriptor> descriptor, std::string path,
                            size_t offset, const C2StructDescriptor& structure,
                            const std::shared_ptr<C2ParamReflector>& reflector);

    // Registers parameter type T under `name` without a reflector (nested structures of T are
    // then skipped).
    template <typename T>
    void addStandardParam(const std::string& name,
                          C2ParamDescriptor::attrib_t attrib = C2ParamDescriptor::IS_READ_ONLY) {
        auto descriptor =
                std::make_shared<C2ParamDescriptor>(C2Param::Index(T::PARAM_TYPE), attrib, name);
        C2StructDescriptor structure(C2Param::CoreIndex(T::CORE_INDEX), T::FieldList());
        addParamDesc(descriptor, structure, nullptr, true);
    }

    Dict getParams(const std::vector<C2Param*>& params) const;
    // The dictionary when this object's log level is above 1, else an empty pointer: callers
    // test the pointer.
    std::shared_ptr<Dict> getDebugParams(const std::vector<C2Param*>& params) const;
    // Forgets every key; the parameter names stay.
    void clear();

    int mLogLevel;

private:
    struct FieldDesc {
        std::shared_ptr<C2ParamDescriptor> paramDesc;
        std::unique_ptr<C2FieldDescriptor> fieldDesc;
        size_t offset;  // of the structure holding the field, within the parameter's structure
    };

    std::map<std::string, FieldDesc> mMap;
    std::map<uint32_t, std::string> mParamNames;
};

}  // namespace android
