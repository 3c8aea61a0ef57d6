/*
 * Checks that repeated calls yield one store and one parameter reflector, that the reflector can
 * be cast to the helper type, and that the store creates and lists no components.
 */
#include <C2KynComponentStore.h>

#include <util/C2InterfaceHelper.h>

#include <gtest/gtest.h>

namespace {

TEST(C2KynComponentStoreTest, OneStoreWithOneSharedReflector) {
    std::shared_ptr<C2ComponentStore> store = android::GetCodec2KynComponentStore();
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(store, android::GetCodec2KynComponentStore());
    std::shared_ptr<C2ParamReflector> reflector = store->getParamReflector();
    ASSERT_NE(nullptr, reflector);
    // Factories keep it as the helper type and describe their parameters with it.
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<C2ReflectorHelper>(reflector));
    EXPECT_EQ(reflector, android::GetCodec2KynComponentStore()->getParamReflector());

    std::shared_ptr<C2Component> component;
    std::shared_ptr<C2ComponentInterface> interface;
    EXPECT_EQ(C2_NOT_FOUND, store->createComponent("c2.kyn.avc.encoder", &component));
    EXPECT_EQ(C2_NOT_FOUND, store->createInterface("c2.kyn.avc.encoder", &interface));
    // The failed create must leave the caller's pointer empty, so no caller can mistake it for a
    // component.
    EXPECT_EQ(nullptr, component);
    EXPECT_TRUE(store->listComponents().empty());
}

}  // namespace
