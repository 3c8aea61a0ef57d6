// Codec2 components and their interfaces: the component with its listener, traits and flush and
// drain modes, the component interface, the store and the factory of a component library.
#ifndef KYN_PLATFORM_CODEC2_C2COMPONENT_H
#define KYN_PLATFORM_CODEC2_C2COMPONENT_H

#include <C2.h>
#include <C2Param.h>
#include <C2Work.h>

#include <functional>
#include <list>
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

    // Receives what a component reports; called on the component's threads, never with a lock
    // of the component held.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onWorkDone_nb(std::weak_ptr<C2Component> component,
                                   std::list<std::unique_ptr<C2Work>> workItems) = 0;
        virtual void onTripped_nb(std::weak_ptr<C2Component> component,
                                  std::vector<std::shared_ptr<C2SettingResult>> settingResult) = 0;
        virtual void onError_nb(std::weak_ptr<C2Component> component, uint32_t errorCode) = 0;
    };

    enum flush_mode_t : uint32_t {
        FLUSH_COMPONENT,
        FLUSH_CHAIN = (1 << 16),
    };

    enum drain_mode_t : uint32_t {
        DRAIN_COMPONENT_WITH_EOS,
        DRAIN_COMPONENT_NO_EOS = 1,
        DRAIN_CHAIN = (1 << 16),
    };

    typedef uint32_t rank_t;

    // What a store knows of a component before creating it.
    struct Traits {
        C2String name;
        domain_t domain = DOMAIN_OTHER;
        kind_t kind = KIND_OTHER;
        rank_t rank = 0;
        C2String mediaType;
        C2String owner;
        std::vector<C2StringLiteral> aliases;
    };

    virtual ~C2Component() = default;

    // Sets or clears (empty |listener|) the listener; C2_BAD_STATE while running.
    virtual c2_status_t setListener_vb(const std::shared_ptr<Listener>& listener,
                                       c2_blocking_t mayBlock) = 0;
    // Takes the works it accepts out of |items|.
    virtual c2_status_t queue_nb(std::list<std::unique_ptr<C2Work>>* const items) = 0;
    virtual c2_status_t announce_nb(const std::vector<C2WorkOutline>& items) = 0;
    // Returns the works not yet done through |flushedWork|.
    virtual c2_status_t flush_sm(flush_mode_t mode,
                                 std::list<std::unique_ptr<C2Work>>* const flushedWork) = 0;
    virtual c2_status_t drain_nb(drain_mode_t mode) = 0;
    virtual c2_status_t start() = 0;
    virtual c2_status_t stop() = 0;
    virtual c2_status_t reset() = 0;
    virtual c2_status_t release() = 0;
    virtual std::shared_ptr<C2ComponentInterface> intf() = 0;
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
    virtual c2_status_t config_vb(
            const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
            std::vector<std::unique_ptr<C2SettingResult>>* const failures) = 0;

    virtual c2_status_t createTunnel_sm(c2_node_id_t targetComponent) = 0;
    virtual c2_status_t releaseTunnel_sm(c2_node_id_t targetComponent) = 0;

    virtual c2_status_t querySupportedParams_nb(
            std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const = 0;

    virtual c2_status_t querySupportedValues_vb(std::vector<C2FieldSupportedValuesQuery>& fields,
                                                c2_blocking_t mayBlock) const = 0;
};

// Makes components and interfaces of the components it lists.
class C2ComponentStore {
public:
    virtual ~C2ComponentStore() = default;

    virtual C2String getName() const = 0;
    // C2_NOT_FOUND for a name the store does not list.
    virtual c2_status_t createComponent(C2String name,
                                        std::shared_ptr<C2Component>* const component) = 0;
    virtual c2_status_t createInterface(C2String name,
                                        std::shared_ptr<C2ComponentInterface>* const interface) = 0;
    virtual std::vector<std::shared_ptr<const C2Component::Traits>> listComponents() = 0;
    // The reflector that describes every parameter of the store's components.
    virtual std::shared_ptr<C2ParamReflector> getParamReflector() const = 0;
};

// What a component library hands a store: one factory per component it serves, made and
// destroyed through the library's exported create and destroy functions.
class C2ComponentFactory {
public:
    typedef std::function<void(::C2Component*)> ComponentDeleter;
    typedef std::function<void(::C2ComponentInterface*)> InterfaceDeleter;

    virtual ~C2ComponentFactory() = default;

    virtual c2_status_t createComponent(
            c2_node_id_t id, std::shared_ptr<C2Component>* const component,
            ComponentDeleter deleter = std::default_delete<C2Component>()) = 0;
    virtual c2_status_t createInterface(
            c2_node_id_t id, std::shared_ptr<C2ComponentInterface>* const interface,
            InterfaceDeleter deleter = std::default_delete<C2ComponentInterface>()) = 0;

    // The library's exported entry points.
    typedef ::C2ComponentFactory* (*CreateCodec2FactoryFunc)(void);
    typedef void (*DestroyCodec2FactoryFunc)(::C2ComponentFactory*);
};

#endif  // KYN_PLATFORM_CODEC2_C2COMPONENT_H
