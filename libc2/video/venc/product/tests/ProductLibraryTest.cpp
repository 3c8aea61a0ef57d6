// The product library as the vendor component store reaches it: loaded by name, its factories
// looked up by their unmangled names.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <C2Component.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedProperty.h>

#include "ProductFixture.h"

namespace {

const std::set<std::string> kCreateFunctions = {
        "CreateCodec2AvcFactory",     "CreateCodec2AvcSecFactory", "CreateCodec2HevcFactory",
        "CreateCodec2HevcSecFactory", "CreateCodec2Mpeg4Factory",  "CreateCodec2H263Factory",
        "CreateCodec2HeifFactory",
};

// Names of the symbols the library defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const char* library) {
    std::set<std::string> names;
    std::string command = std::string("nm -D --defined-only ") + library;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        size_t blank = text.rfind(' ');
        names.insert(blank == std::string::npos ? text : text.substr(blank + 1));
    }
    EXPECT_EQ(0, pclose(pipe)) << command;
    return names;
}

TEST(ProductLibraryTest, ExportsExactlyTheFactoryFunctions) {
    std::set<std::string> expected = kCreateFunctions;
    for (const std::string& create : kCreateFunctions)
        expected.insert(kyn::test::DestroyTwin(create));
    expected.insert({"CreateCodec2InitFactory", "CreateCodec2Factory", "DestroyCodec2Factory"});
    EXPECT_EQ(expected, DefinedDynamicSymbols(KYN_PRODUCT_LIBRARY));
}

// Like the component store, the program loads the library once and never unloads it.
using ProductLibraryCallTest = kyn::test::ProductTest;

using CreateFunc = C2ComponentFactory::CreateCodec2FactoryFunc;
using DestroyFunc = C2ComponentFactory::DestroyCodec2FactoryFunc;

TEST_F(ProductLibraryCallTest, EveryFactoryServesItsMediaTypeFromThePlatformFiles) {
    // The sample files put AVC, HEVC and HEIF on the kernel driver, which this program does not
    // have, so their interfaces are refused; MPEG-4 and H.263 run on the driver library.
    // Secure video is switched off, so the secure factories serve nothing.
    struct Case {
        const char* create;
        c2_status_t status;
    } cases[] = {
            {"CreateCodec2AvcFactory", C2_NOT_FOUND},  {"CreateCodec2AvcSecFactory", C2_NOT_FOUND},
            {"CreateCodec2HevcFactory", C2_NOT_FOUND}, {"CreateCodec2HevcSecFactory", C2_NOT_FOUND},
            {"CreateCodec2HeifFactory", C2_NOT_FOUND}, {"CreateCodec2Mpeg4Factory", C2_OK},
            {"CreateCodec2H263Factory", C2_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.create);
        C2ComponentFactory* factory = lookUp<CreateFunc>(c.create)();
        ASSERT_NE(nullptr, factory);
        std::shared_ptr<C2ComponentInterface> intf;
        EXPECT_EQ(c.status, factory->createInterface(7, &intf));
        EXPECT_EQ(c.status == C2_OK, intf != nullptr);
        if (intf) {
            EXPECT_EQ(7u, intf->getId());
            EXPECT_NE(std::string::npos, intf->getName().find(".encoder"));
        }
        intf.reset();
        lookUp<DestroyFunc>(kyn::test::DestroyTwin(c.create))(factory);
    }
}

TEST_F(ProductLibraryCallTest, CatchAllFunctionsOnlyLog) {
    kyn::test::LogCapture log;
    EXPECT_EQ(nullptr, lookUp<CreateFunc>("CreateCodec2Factory")());
    EXPECT_TRUE(log.contains("in CreateCodec2Factory, We should never be here.", "C2KynVenc"));
    lookUp<DestroyFunc>("DestroyCodec2Factory")(nullptr);
    EXPECT_TRUE(log.contains("in DestroyCodec2Factory", "C2KynVenc"));
    lookUp<DestroyFunc>("DestroyCodec2AvcFactory")(nullptr);
}

// What the CPU-boost function was told; global, as the library keeps the function as long as it
// stays loaded.
std::vector<uint32_t> gBoostTotals;

TEST_F(ProductLibraryCallTest, InitFactoryInterfacesAreUncounted) {
    using CpuBoost = std::function<uint32_t(bool, uint32_t, std::string, std::string)>;
    using CreateInit = C2ComponentFactory* (*)(std::string, bool, CpuBoost);
    gBoostTotals.clear();
    C2ComponentFactory* factory = lookUp<CreateInit>("CreateCodec2InitFactory")(
            "video/mp4v-es", false, [](bool, uint32_t total, std::string, std::string) {
                gBoostTotals.push_back(total);
                return 0u;
            });
    ASSERT_NE(nullptr, factory);
    // More than the component's limit of 4, and not one counted.
    std::vector<std::shared_ptr<C2ComponentInterface>> interfaces(6);
    for (auto& intf : interfaces) EXPECT_EQ(C2_OK, factory->createInterface(1, &intf));
    EXPECT_TRUE(gBoostTotals.empty());
    interfaces.clear();
    delete factory;  // the init factory has no destruction function
}

}  // namespace
