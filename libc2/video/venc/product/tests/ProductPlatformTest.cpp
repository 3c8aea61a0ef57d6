// The product library and the program that loads it share one copy of the platform, as in a
// process on a device: blocks the program allocates, the device root and the calling identity it
// sets are the ones the library sees, and the stand-in codec node of the program answers the
// library's V4L2 engine.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <C2Component.h>
#include <C2PlatformSupport.h>
#include <devpath/DevicePath.h>
#include <kynhwbinder/CallingIdentity.h>
#include <testsupport/DeviceRoot.h>

#include "ProductFixture.h"

namespace {

// The names a symbol listing of |command| shows with one of the type letters in |types|.
std::set<std::string> Symbols(const std::string& command, const std::string& types) {
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[4096];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && type.size() == 1 &&
            types.find(type[0]) != std::string::npos) {
            names.insert(name);
        }
    }
    EXPECT_EQ(0, pclose(pipe)) << command;
    return names;
}

TEST(ProductPlatformTest, ProductDefinesNothingOfThePlatformLibraries) {
    // Every symbol of the product's full table, also its local ones: a platform function it
    // carried a copy of would show here.
    const std::set<std::string> product =
            Symbols(std::string("nm --defined-only ") + KYN_PRODUCT_LIBRARY, "TtDdBbRr");
    ASSERT_FALSE(product.empty());
    std::istringstream libraries(KYN_PLATFORM_LIBRARIES);
    std::string library;
    while (std::getline(libraries, library, ':')) {
        SCOPED_TRACE(library);
        // What the library defines for good (not the inline and template code every user may
        // carry a copy of).
        const std::set<std::string> platform = Symbols("nm -D --defined-only " + library, "TDBR");
        ASSERT_FALSE(platform.empty());
        for (const std::string& name : platform) EXPECT_EQ(0u, product.count(name)) << name;
    }
}

// One load of each library for all tests, never unloaded, as the component store does. The
// device root is set through the program's own setter only, not the environment.
class ProductPlatformCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kyn::test::Product(kyn::test::ProductLibrary::Root::kSetterOnly);
        sProduct = kyn::test::Product().handle();
        sProbe = dlopen(KYN_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    }
    void SetUp() override {
        ASSERT_NE(nullptr, sProduct) << kyn::test::Product().loadError();
        ASSERT_NE(nullptr, sProbe) << dlerror();
    }

    template <typename F>
    static F lookUp(void* library, const char* name) {
        void* symbol = dlsym(library, name);
        EXPECT_NE(nullptr, symbol) << name;
        return reinterpret_cast<F>(symbol);
    }

    static void* sProduct;
    static void* sProbe;
};

void* ProductPlatformCallTest::sProduct = nullptr;
void* ProductPlatformCallTest::sProbe = nullptr;

TEST_F(ProductPlatformCallTest, FactoriesReadThePlatformFilesOfTheProgramsRootAndReachItsNode) {
    // The sample files put AVC, HEVC and HEIF on the kernel driver, whose stand-in this program
    // has; MPEG-4 runs on the driver library. Without the program's device root the library
    // finds no platform files and serves nothing.
    for (const char* create : {"CreateCodec2AvcFactory", "CreateCodec2HevcFactory",
                               "CreateCodec2HeifFactory", "CreateCodec2Mpeg4Factory"}) {
        SCOPED_TRACE(create);
        auto make = lookUp<C2ComponentFactory::CreateCodec2FactoryFunc>(sProduct, create);
        ASSERT_NE(nullptr, make);
        C2ComponentFactory* factory = make();
        ASSERT_NE(nullptr, factory);
        std::shared_ptr<C2ComponentInterface> intf;
        EXPECT_EQ(C2_OK, factory->createInterface(3, &intf));
        EXPECT_NE(nullptr, intf);
        intf.reset();
        const std::string destroy = "Destroy" + std::string(create).substr(6);
        lookUp<C2ComponentFactory::DestroyCodec2FactoryFunc>(sProduct, destroy.c_str())(factory);
    }
}

TEST_F(ProductPlatformCallTest, LoadedLibrarySeesTheProgramsBlocksAndCallingIdentity) {
    auto width = lookUp<int (*)(const native_handle_t*, uint32_t*)>(sProbe, "KynProbeGraphicWidth");
    auto callingUid = lookUp<uint32_t (*)()>(sProbe, "KynProbeCallingUid");
    ASSERT_NE(nullptr, width);
    ASSERT_NE(nullptr, callingUid);

    std::shared_ptr<C2GraphicBlock> block;
    ASSERT_EQ(C2_OK, android::CreateBasicGraphicBlockPool()->fetchGraphicBlock(
                             176, 144, 0x23, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    uint32_t seen = 0;
    EXPECT_EQ(C2_OK, width(block->handle(), &seen));
    EXPECT_EQ(176u, seen);

    {
        kyn::hwbinder::ScopedCallingIdentity caller(10123, 4242);
        EXPECT_EQ(10123u, callingUid());
    }
    EXPECT_EQ(static_cast<uint32_t>(getuid()), callingUid());
}

}  // namespace
