#include <C2KynComponentStore.h>

#include <util/C2InterfaceHelper.h>

namespace android {
namespace {

// The store of the host build: it lists no components of its own (the component libraries' own
// factories are driven directly) and owns the shared parameter reflector.
class C2KynComponentStore : public C2ComponentStore {
public:
    C2KynComponentStore() : mReflector(std::make_shared<C2ReflectorHelper>()) {}

    C2String getName() const override { return "android.componentStore.kyn"; }

    c2_status_t createComponent(C2String name,
                                std::shared_ptr<C2Component>* const component) override {
        (void)name, (void)component;
        return C2_NOT_FOUND;
    }

    c2_status_t createInterface(C2String name,
                                std::shared_ptr<C2ComponentInterface>* const interface) override {
        (void)name, (void)interface;
        return C2_NOT_FOUND;
    }

    std::vector<std::shared_ptr<const C2Component::Traits>> listComponents() override { return {}; }

    std::shared_ptr<C2ParamReflector> getParamReflector() const override { return mReflector; }

private:
    const std::shared_ptr<C2ReflectorHelper> mReflector;
};

}  // namespace

std::shared_ptr<C2ComponentStore> GetCodec2KynComponentStore() {
    static const std::shared_ptr<C2ComponentStore> store = std::make_shared<C2KynComponentStore>();
    return store;
}

}  // namespace android
