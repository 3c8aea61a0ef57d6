/*
 * Checks how ReflectedParamUpdater turns Codec2 parameters into a dictionary keyed by parameter
 * and field name. Descriptions are registered first, either with addParamDesc and a reflector that
 * can resolve nested structures, or with addStandardParam, which gets none. getParams then reads
 * values out of the parameters passed to it, and the tests look at which keys exist, which of them
 * carry a value, and how the dictionary prints.
 */
#include <C2KynConfig.h>
#include <C2KynConfigExt.h>
#include <C2KynReflectedParamUpdater.h>

#include <string.h>

#include <map>

#include <gtest/gtest.h>

#include <media/stagefright/foundation/hexdump.h>
#include <testsupport/LogCapture.h>

enum : uint32_t { kParamIndexTestDict = 0xA0F0 };

// Fields the updater must skip or treat specially: a scalar array and a trailing string.
struct C2TestDictStruct {
    int32_t pair[2];
    uint32_t count;
    // A flexible array has no length of its own; the allocated size of the parameter decides how
    // many characters belong to it.
    char text[];

    explicit C2TestDictStruct(size_t = 0) : pair{0, 0}, count(0) {}

    DEFINE_AND_DESCRIBE_FLEX_C2STRUCT(TestDict, text)
    C2FIELD(pair, "pair")
    C2FIELD(count, "count")
    C2FIELD(text, "text")
};
// Both types share one structure and differ in the request flag of the index, so any difference in
// how they are treated comes from that flag alone.
typedef C2GlobalParam<C2Setting, C2TestDictStruct, kParamIndexTestDict> C2TestDictSetting;
typedef C2GlobalParam<C2Setting, C2TestDictStruct,
                      kParamIndexTestDict | C2Param::CoreIndex::IS_REQUEST_FLAG>
        C2TestDictRequest;

namespace android {
namespace {

// Describes the framework's structures by core index, like the store's reflector.
class TestReflector : public C2ParamReflector {
public:
    // The crop rectangle structure used by the colour conversion parameter is not registered here,
    // and NestedStructuresNeedAReflector depends on that gap.
    TestReflector() {
        add<C2KynFrameSizeStruct>();
        add<C2KynRotationStruct>();
        add<C2KynColorConvertConfigStruct>();
        add<C2KynExtWechatStruct>();
        add<C2KynVencDynamicRefpStruct>();
        mStructs[C2TestDictSetting::CORE_INDEX] = C2TestDictStruct::FieldList();
    }
    // Returns null for an index that was not registered, which is how a test provokes a structure
    // that cannot be described. A known index gets a new descriptor holding a copy of the stored
    // field list.
    std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex coreIndex) const override {
        auto it = mStructs.find(coreIndex.coreIndex());
        if (it == mStructs.end()) return nullptr;
        return std::make_unique<C2StructDescriptor>(coreIndex, it->second);
    }

private:
    template <typename S>
    void add() {
        mStructs[S::CORE_INDEX] = S::FieldList();
    }
    std::map<uint32_t, std::vector<C2FieldDescriptor>> mStructs;
};

std::shared_ptr<C2ParamDescriptor> Desc(uint32_t index, const char* name) {
    return std::make_shared<C2ParamDescriptor>(C2Param::Index(index),
                                               C2ParamDescriptor::IS_READ_ONLY, name);
}

// Looks up a 32-bit value, reporting a missing or unset entry as a test failure. EXPECT does not
// stop the function, so the explicit return keeps end() from being dereferenced. C2Value::get
// succeeds only for the stored type, hence the second try as int32_t; 0xDEAD remains if neither
// type matches.
uint32_t U32(const ReflectedParamUpdater::Dict& dict, const std::string& key) {
    auto it = dict.find(key);
    EXPECT_NE(it, dict.end()) << key;
    if (it == dict.end()) return 0xDEAD;
    C2Value value;
    EXPECT_TRUE(it->second.find(&value)) << key;
    uint32_t out = 0xDEAD;
    if (!value.get(&out)) {
        int32_t signedOut;
        if (value.get(&signedOut)) out = static_cast<uint32_t>(signedOut);
    }
    return out;
}

class ReflectedParamUpdaterTest : public ::testing::Test {
protected:
    std::shared_ptr<TestReflector> mReflector = std::make_shared<TestReflector>();
    ReflectedParamUpdater mUpdater;
};

TEST_F(ReflectedParamUpdaterTest, VendorKeysWithAndWithoutPrefix) {
    mUpdater.addParamDesc(mReflector,
                          {Desc(C2StreamKynExtWechatTuning::PARAM_TYPE, "kyn.ext.venc.wechat")});
    C2StreamKynExtWechatTuning wechat;
    wechat.featureOn = 1;
    // One field yields two entries, with and without the "vendor." prefix, because the description
    // came through addParamDesc.
    auto dict = mUpdater.getParams({&wechat});
    EXPECT_EQ(dict.size(), 2u);
    EXPECT_EQ(U32(dict, "vendor.kyn.ext.venc.wechat.feature-on"), 1u);
    EXPECT_EQ(U32(dict, "kyn.ext.venc.wechat.feature-on"), 1u);

    // The same parameter registered as a standard one yields only the prefixed key, although the
    // name passed in has no prefix.
    ReflectedParamUpdater standard;
    standard.addStandardParam<C2StreamKynExtWechatTuning>("kyn.ext.venc.wechat");
    dict = standard.getParams({&wechat});
    EXPECT_EQ(dict.size(), 1u);
    EXPECT_EQ(U32(dict, "vendor.kyn.ext.venc.wechat.feature-on"), 1u);
}

TEST_F(ReflectedParamUpdaterTest, NestedStructuresNeedAReflector) {
    // The capture has to exist before the descriptions are added, so that the message about the
    // crop rectangle is caught whichever later call logs it.
    kyn::test::LogCapture log;
    mUpdater.mLogLevel = 1;
    C2KynColorConvertConfigInfo cc;
    cc.frameSize.width = 1920;
    cc.cropRect.width = 640;
    cc.rotation.value = 90;
    cc.pixelFormat = 0x32315659;
    cc.timestamp = 33;

    // The crop rectangle's structure is not known to this reflector.
    mUpdater.addParamDesc(mReflector, {Desc(C2KynColorConvertConfigInfo::PARAM_TYPE, "kyn.cc")});
    auto dict = mUpdater.getParams({&cc});
    EXPECT_EQ(U32(dict, "vendor.kyn.cc.frame-size.width"), 1920u);
    EXPECT_EQ(U32(dict, "vendor.kyn.cc.rotation.value"), 90u);
    EXPECT_EQ(U32(dict, "vendor.kyn.cc.pixel-format"), 0x32315659u);
    // The width of 640 set above is dropped without failing the call; the fields that could be
    // described still arrive, and the log line is the only trace.
    EXPECT_EQ(dict.count("vendor.kyn.cc.crop-rect.width"), 0u);
    EXPECT_TRUE(log.contains("Could not describe structure of vendor.kyn.cc.crop-rect"));

    // Without a reflector no nested structure can be expanded, so frame size and rotation
    // disappear along with the crop rectangle.
    ReflectedParamUpdater standard;
    standard.addStandardParam<C2KynColorConvertConfigInfo>("kyn.cc");
    dict = standard.getParams({&cc});
    EXPECT_EQ(dict.size(), 2u);  // pixel-format and timestamp only
    EXPECT_EQ(dict.count("vendor.kyn.cc.timestamp"), 1u);
}

TEST_F(ReflectedParamUpdaterTest, ArraysStringsAndRequests) {
    mUpdater.addParamDesc(mReflector, {Desc(C2TestDictSetting::PARAM_TYPE, "test.dict"),
                                       Desc(C2TestDictRequest::PARAM_TYPE, "test.request")});
    // The argument reserves six characters for the flexible text member.
    auto param = C2TestDictSetting::AllocUnique(6);
    param->m.count = 3;
    // All six bytes are used: "hi", a NUL, then "xyz" with no terminator after it. A reader that
    // ignored the inner NUL would return more than "hi".
    memcpy(param->m.text, "hi\0xyz", 6);
    auto dict = mUpdater.getParams({param.get()});
    EXPECT_EQ(dict.count("vendor.test.dict.pair"), 0u);  // a scalar array is never a key
    EXPECT_EQ(U32(dict, "vendor.test.dict.count"), 3u);
    AString text;
    ASSERT_TRUE(dict["vendor.test.dict.text"].find(&text));
    EXPECT_STREQ(text.c_str(), "hi");  // up to the first NUL of the rest of the parameter
    for (const auto& entry : dict) EXPECT_EQ(entry.first.find("request"), std::string::npos);
    // A request parameter is not in the dictionary, so its values are never read.
    auto request = C2TestDictRequest::AllocUnique(0);
    request->m.count = 9;
    EXPECT_TRUE(mUpdater.getParams({request.get()}).empty());
}

TEST_F(ReflectedParamUpdaterTest, ShortMissingAndRepeatedParameters) {
    mUpdater.addParamDesc(
            mReflector,
            {Desc(C2StreamKynVencDynamicRefpTuning::PARAM_TYPE, "kyn.venc.dynamic.refp.frame"),
             Desc(C2StreamKynExtWechatTuning::PARAM_TYPE, "kyn.ext.venc.wechat")});
    // A parameter whose header claims 12 bytes: only its first field fits.
    alignas(8) uint8_t raw[sizeof(C2StreamKynVencDynamicRefpTuning)] = {};
    C2StreamKynVencDynamicRefpTuning full;
    full.refpType = 5;
    full.refpValue = 6;
    // The full parameter is copied into an aligned raw buffer so that its size word can be altered
    // while the index and field values stay intact.
    memcpy(raw, &full, sizeof(full));
    const uint32_t shortSize = 12;
    // The size is the first word of a parameter. Of the 12 bytes, 8 are the size and index header,
    // which leaves 4 for refpType; refpValue would start at byte 12, past the claimed end.
    memcpy(raw, &shortSize, 4);
    auto* shortParam = reinterpret_cast<C2Param*>(raw);

    // The null entry checks that gaps in the list are tolerated.
    auto dict = mUpdater.getParams({shortParam, nullptr});
    EXPECT_EQ(U32(dict, "vendor.kyn.venc.dynamic.refp.frame.refp-type"), 5u);
    ASSERT_EQ(dict.count("vendor.kyn.venc.dynamic.refp.frame.refp-value"), 1u);
    // A field beyond the claimed size keeps its key but holds no value, although the bytes with 6
    // are still in the buffer. A registered parameter that was not passed at all leaves no key, as
    // the next check shows.
    EXPECT_FALSE(dict["vendor.kyn.venc.dynamic.refp.frame.refp-value"].used());
    EXPECT_EQ(dict.count("kyn.ext.venc.wechat.feature-on"), 0u);  // no such parameter given
    EXPECT_NE(dict.debugString().find("unsupported vendor.kyn.venc.dynamic.refp.frame.update"),
              std::string::npos);

    // A later parameter of the same index wins.
    C2StreamKynVencDynamicRefpTuning later;
    later.refpType = 9;
    // Both carry the same index with refpType 5 and then 9; the result follows their order in the
    // list.
    dict = mUpdater.getParams({&full, &later});
    EXPECT_EQ(U32(dict, "kyn.venc.dynamic.refp.frame.refp-type"), 9u);
    // The "update" sub-key is the third word of the structure.
    later.update = 0x11;
    dict = mUpdater.getParams({&later});
    EXPECT_EQ(U32(dict, "kyn.venc.dynamic.refp.frame.update"), 0x11u);

    // Clearing drops the registered descriptions, so a parameter that was readable a moment ago
    // now yields nothing.
    mUpdater.clear();
    EXPECT_TRUE(mUpdater.getParams({&later}).empty());
}

TEST_F(ReflectedParamUpdaterTest, DebugString) {
    ReflectedParamUpdater::Dict dict;
    dict["a.i32"].set(C2Value(int32_t(-3)));
    dict["b.u32"].set(C2Value(uint32_t(7)));
    // A value of 2 to the power 40 shows that printing does not cut it to 32 bits.
    dict["c.u64"].set(C2Value(uint64_t(1) << 40));
    dict["d.cntr"].set(C2Value(c2_cntr32_t(5u)));
    dict["e.int"].set(int32_t(4));
    dict["f.long"].set(int64_t(-8));
    dict["g.text"].set(AString("hello"));
    // The two buffers sit on either side of the dump limit: 64 bytes are printed as a hex dump, 65
    // only as an address. The larger one is therefore left unfilled.
    sp<ABuffer> small = new ABuffer(64);
    for (size_t i = 0; i < 64; ++i) small->data()[i] = static_cast<uint8_t>(i);
    sp<ABuffer> big = new ABuffer(65);
    dict["h.small"].set(small);
    dict["i.big"].set(big);
    // Indexing alone creates an entry without a value, which prints as "unsupported".
    dict["j.none"];

    AString dump;
    // With the indent of 2 passed to debugString, entries start at column 4 and dump rows at
    // column 6, hence 2 + 4 here.
    hexdump(small->data(), 64, 2 + 4, &dump);
    char bigAddress[32];
    // The address differs from run to run, so the expected text is built from the live pointer.
    snprintf(bigAddress, sizeof(bigAddress), "%p", big.get());
    const std::string expected = std::string("Dict {\n") +
                                 "    c2::i32 a.i32 = -3\n"
                                 "    c2::u32 b.u32 = 7\n"
                                 "    c2::u64 c.u64 = 1099511627776\n"
                                 "    c2::c32 d.cntr = 5\n"
                                 "    int32_t e.int = 4\n"
                                 "    int64_t f.long = -8\n"
                                 "    string g.text = \"hello\"\n"
                                 "    Buffer h.small = {\n" +
                                 dump.c_str() +
                                 "    }\n"
                                 "    Buffer i.big = " +
                                 bigAddress +
                                 "\n"
                                 "    unsupported j.none\n"
                                 "  }";
    EXPECT_EQ(dict.debugString(2), expected);
}

TEST_F(ReflectedParamUpdaterTest, DebugParamsOnlyAboveLevelOne) {
    mUpdater.addStandardParam<C2StreamKynExtWechatTuning>("kyn.ext.venc.wechat");
    C2StreamKynExtWechatTuning wechat;
    mUpdater.mLogLevel = 1;
    // At level 1 the result is a null pointer, not an empty dictionary, so callers must check it
    // before use.
    EXPECT_EQ(mUpdater.getDebugParams({&wechat}), nullptr);
    mUpdater.mLogLevel = 2;
    auto dict = mUpdater.getDebugParams({&wechat});
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->size(), 1u);
}

}  // namespace
}  // namespace android
