// The fixture of the product's test programs: the library loaded once by name from the paths the
// build gives the program, as the vendor component store loads it.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <testsupport/ProductLibrary.h>

namespace kyn::test {

inline ProductLibrary& Product(ProductLibrary::Root root = ProductLibrary::Root::kEnvironmentToo) {
    return ProductLibrary::get({KYN_PRODUCT_LIBRARY, KYN_ETC_DIR, VCENGINE_PATH}, root);
}

// Every test fails with the reason when the library did not load.
class ProductTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Product(); }
    void SetUp() override { ASSERT_NE(nullptr, Product().handle()) << Product().loadError(); }

    template <typename F>
    static F lookUp(const std::string& name) {
        void* symbol = Product().symbol(name);
        EXPECT_NE(nullptr, symbol) << name;
        return reinterpret_cast<F>(symbol);
    }
    static DeviceRoot& root() { return Product().root(); }
};

}  // namespace kyn::test
