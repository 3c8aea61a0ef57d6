// A component interface over an interface helper, and the base parameters every component has.
#ifndef KYN_PLATFORM_CODEC2_SIMPLEC2INTERFACE_H
#define KYN_PLATFORM_CODEC2_SIMPLEC2INTERFACE_H

#include <C2Component.h>
#include <C2Config.h>
#include <util/C2InterfaceHelper.h>

#include <memory>
#include <string>
#include <vector>

namespace android {

// Answers the component interface calls with impl, an interface helper (or a type derived
// from one).
template <typename T>
class SimpleC2Interface : public C2ComponentInterface {
public:
    SimpleC2Interface(const char* name, c2_node_id_t id, const std::shared_ptr<T>& impl)
        : mName(name != nullptr ? name : ""), mId(id), mImpl(impl) {}
    ~SimpleC2Interface() override = default;

    C2String getName() const override { return mName; }
    c2_node_id_t getId() const override { return mId; }

    c2_status_t query_vb(const std::vector<C2Param*>& stackParams,
                         const std::vector<C2Param::Index>& heapParamIndices,
                         c2_blocking_t mayBlock,
                         std::vector<std::unique_ptr<C2Param>>* const heapParams) const override {
        return mImpl->query(stackParams, heapParamIndices, mayBlock, heapParams);
    }
    c2_status_t config_vb(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                          std::vector<std::unique_ptr<C2SettingResult>>* const failures) override {
        return mImpl->config(params, mayBlock, failures);
    }
    c2_status_t createTunnel_sm(c2_node_id_t) override { return C2_OMITTED; }
    c2_status_t releaseTunnel_sm(c2_node_id_t) override { return C2_OMITTED; }
    c2_status_t querySupportedParams_nb(
            std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const override {
        return mImpl->querySupportedParams(params);
    }
    c2_status_t querySupportedValues_vb(std::vector<C2FieldSupportedValuesQuery>& fields,
                                        c2_blocking_t mayBlock) const override {
        return mImpl->querySupportedValues(fields, mayBlock);
    }

    const std::shared_ptr<T>& getImpl() const { return mImpl; }

private:
    C2String mName;
    c2_node_id_t mId;
    std::shared_ptr<T> mImpl;
};

template <>
class SimpleC2Interface<void> {
public:
    // The parameters every component has: name, aliases, kind, domain, media types and buffer
    // types (all constant), and the output block pools. The attribute, time-stretch and delay
    // members are declared here for the component to define (or for the no... helpers to make
    // constant).
    struct BaseParams : public C2InterfaceHelper {
        BaseParams(const std::shared_ptr<C2ReflectorHelper>& reflector, C2String name,
                   C2Component::kind_t kind, C2Component::domain_t domain, C2String mediaType,
                   std::vector<C2String> aliases = std::vector<C2String>());
        ~BaseParams() override = default;

        // No private buffers, and no references kept to input or output buffers.
        void noPrivateBuffers();
        void noInputReferences();
        void noOutputReferences();
        // No input or pipeline delay and no time stretch, as constants.
        void noInputLatency();
        void noPipelineLatency();
        void noTimeStretch();

        std::shared_ptr<C2ComponentNameSetting> mName;
        std::shared_ptr<C2ComponentAliasesSetting> mAliases;
        std::shared_ptr<C2ComponentKindSetting> mKind;
        std::shared_ptr<C2ComponentDomainSetting> mDomain;
        std::shared_ptr<C2PortMediaTypeSetting::input> mInputMediaType;
        std::shared_ptr<C2PortMediaTypeSetting::output> mOutputMediaType;
        std::shared_ptr<C2PortBlockPoolsTuning::output> mOutputPoolIds;
        std::shared_ptr<C2StreamBufferTypeSetting::input> mInputFormat;
        std::shared_ptr<C2StreamBufferTypeSetting::output> mOutputFormat;

        std::shared_ptr<C2ComponentAttributesDescriptor> mAttrib;
        std::shared_ptr<C2ComponentTimeStretchTuning> mTimeStretch;
        std::shared_ptr<C2PortActualDelayTuning::input> mActualInputDelay;
        std::shared_ptr<C2PortActualDelayTuning::output> mActualOutputDelay;
        std::shared_ptr<C2ActualPipelineDelayTuning> mActualPipelineDelay;
        std::shared_ptr<C2PortRequestedDelayTuning::input> mRequestedInputDelay;

        std::shared_ptr<C2StreamMaxReferenceCountTuning::input> mMaxInputReferenceCount;
        std::shared_ptr<C2StreamMaxReferenceAgeTuning::input> mMaxInputReferenceAge;
        std::shared_ptr<C2StreamMaxReferenceCountTuning::output> mMaxOutputReferenceCount;
        std::shared_ptr<C2StreamMaxReferenceAgeTuning::output> mMaxOutputReferenceAge;
    };
};

}  // namespace android

#endif  // KYN_PLATFORM_CODEC2_SIMPLEC2INTERFACE_H
