// Codec2 components and their interfaces. This header holds the component interface and the
// component enumerations the parameters use; the component itself (listener, traits, flush and
// drain modes), the store and the factory are declared with the work and buffer types.
#ifndef KYN_PLATFORM_CODEC2_C2COMPONENT_H
#define KYN_PLATFORM_CODEC2_C2COMPONENT_H

#include <C2.h>
#include <C2Param.h>

#include <memory>
#include <vector>

class C2ComponentInterface;

class C2Component {
public:
    enum kind_t : uint32_t {
        KIND_OTHER,
        KIND_DECODER,
        KIND_ENCODER,
    };

    enum domain_t : uint32_t {
        DOMAIN_OTHER,
        DOMAIN_VIDEO,
        DOMAIN_AUDIO,
        DOMAIN_IMAGE,
    };

    enum attrib_t : uint64_t {
        ATTRIB_IS_TEMPORAL = 1u << 0,
    };

    // -- the component's calls, listener, traits and modes follow here --
};

// What a component (or a store) answers about its parameters.
class C2ComponentInterface {
public:
    virtual ~C2ComponentInterface() = default;

    virtual C2String getName() const = 0;
    virtual c2_node_id_t getId() const = 0;

    // Fills the stack parameters in place (a parameter it cannot answer is invalidated) and
    // appends heap copies of the parameters listed by index (nullptr for an unknown one).
    virtual c2_status_t query_vb(const std::vector<C2Param*>& stackParams,
                                 const std::vector<C2Param::Index>& heapParamIndices,
                                 c2_blocking_t mayBlock,
                                 std::vector<std::unique_ptr<C2Param>>* const heapParams) const = 0;

    // Applies the parameters; each one not applied as asked adds a setting result to failures.
    // The parameters are updated to the values in effect afterwards.
    virtual c2_status_t config_vb(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                                  std::vector<std::unique_ptr<C2SettingResult>>* const failures) = 0;

    virtual c2_status_t createTunnel_sm(c2_node_id_t targetComponent) = 0;
    virtual c2_status_t releaseTunnel_sm(c2_node_id_t targetComponent) = 0;

    virtual c2_status_t querySupportedParams_nb(
            std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const = 0;

    virtual c2_status_t querySupportedValues_vb(std::vector<C2FieldSupportedValuesQuery>& fields,
                                                c2_blocking_t mayBlock) const = 0;
};

#endif  // KYN_PLATFORM_CODEC2_C2COMPONENT_H
