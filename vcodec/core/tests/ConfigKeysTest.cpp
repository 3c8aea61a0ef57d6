/*
 * Pins the table of configuration keys and the stores built from it. Each table row gives a key,
 * its optional fields, a byte size and the set of engine columns that register it. The tests
 * compare rows with a written-out list, build a store for a column through storeOf, and check that
 * registersKeyColumn reports wrong stores. They also check how a store behaves for keys its column
 * lacks.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>

#include "KeyColumnCheck.h"

namespace {

using namespace vcodec;

// Column bits, combined with | in the expected rows below.
constexpr uint32_t S = KEY_COLUMN_V4L2_S, E = KEY_COLUMN_V4L2_E, D = KEY_COLUMN_V4L2_D,
                   P = KEY_COLUMN_P;

// One key may have several rows, so the columns are needed to tell them apart. The first row
// sharing at least one bit with the argument is returned, or null if there is none.
const ConfigKeyInfo* row(const std::string& key, uint32_t columns) {
    for (const auto& info : configKeyTable()) {
        if (key == info.key && (info.columns & columns)) return &info;
    }
    return nullptr;
}

// A store registered the way an engine of |columns| registers it.
std::shared_ptr<Config> storeOf(uint32_t columns) {
    auto config = std::make_shared<Config>();
    for (const auto& info : configKeyTable()) {
        if (!configKeyRegisteredBy(info, columns)) continue;
        // A key without fields becomes one value under its own name. A key with fields becomes one
        // value per field, each of the row's byte size: raw.size gives raw.size.width and a second
        // value of 4 bytes.
        if (info.fields.empty()) {
            ConfigValueFactory::create(config, info.key, info.bytes);
        } else {
            for (const char* field : info.fields) {
                ConfigValueFactory::create(config, {info.key, field}, info.bytes);
            }
        }
    }
    return config;
}

TEST(ConfigKeysTest, RowsMatchTheKeyVocabulary) {
    struct Expected {
        const char* key;
        size_t fields;
        uint32_t bytes;
        uint32_t columns;
    };
    // Columns are field count, bytes per value, and column bits. coding.gop has no fields but 12
    // bytes, as it holds three 32-bit words in a single value.
    const Expected expected[] = {
            {"raw.pixel-format", 0, 4, E | D | P},
            {"raw.size", 2, 4, E | D | P},
            {"raw.crop", 4, 4, E | D | P},
            {"output.media-type", 0, 4, E | P},
            {"input.media-type", 0, 4, D | P},
            {"coded.frame-rate", 0, 4, S | P},
            {"algo.priority", 0, 4, S},
            {"coded.pl", 2, 4, S | P},
            {"coded.vui.color", 4, 4, S | P},
            {"raw.hdr-static-info", 12, 4, S},
            {"coded.tile-layout", 5, 4, E},
            {"kyn.vdec.frame.size", 2, 4, D | P},
            {"coded.bitrate", 0, 4, E | P},
            {"algo.quality", 0, 4, E},
            {"coding.gop", 0, 12, E},
            {"coding.temporal-layering", 2, 4, E},
            {"kyn.venc.dynamic.refp.frame", 2, 4, E},
            {"input.buffers.pool-size", 0, 4, S},
            {"output.buffers.pool-size", 0, 4, S | P},
            {"output.buffers.max-size", 0, 4, E | D},
            {"kyn.ext.secure.mode", 0, 4, S},
            {"kyn.venc.vilte.adaptive.resolution", 5, 4, E},
            {"kyn.ext.wfd.mode", 0, 4, E | P},
            {"kyn.ext.vdec.sw.buf.total.count", 0, 4, P},
            {"kyn.vdec.thumbnail.mode", 0, 4, D},
            {"kyn.vdec.thumbnail.mode", 0, 1, P},
    };
    for (const Expected& e : expected) {
        // The lookup accepts any shared bit, so the columns are compared in full afterwards.
        // kyn.vdec.thumbnail.mode shows why the lookup needs them: D finds the 4-byte row, P the
        // 1-byte one.
        const ConfigKeyInfo* info = row(e.key, e.columns);
        ASSERT_NE(info, nullptr) << e.key;
        EXPECT_EQ(info->fields.size(), e.fields) << e.key;
        EXPECT_EQ(info->bytes, e.bytes) << e.key;
        EXPECT_EQ(info->columns, e.columns) << e.key;
    }
    // A set, because a key with two rows must count once. Adding or removing a key in the table
    // means changing this number as well.
    std::set<std::string> keys;
    for (const auto& info : configKeyTable()) keys.insert(info.key);
    EXPECT_EQ(keys.size(), 49u);
}

// The check the engines' tests run on the store each engine builds: it passes a store built from
// the column and names every kind of fault in one that is not.
TEST(ConfigKeysTest, ColumnCheckNamesMisspeltMissingAndMissizedKeys) {
    for (uint32_t columns : {E, D, P}) {
        EXPECT_TRUE(vcodec::test::registersKeyColumn(*storeOf(columns), columns)) << columns;
    }
    // A correctly built store must still fail when it is checked against a different column.
    EXPECT_FALSE(vcodec::test::registersKeyColumn(*storeOf(E), D));

    auto config = std::make_shared<Config>();
    for (const auto& entry : configKeyColumn(E)) {
        // Builds a store for E with known faults: two names left out here, coding.gop registered
        // with 4 bytes instead of 12, and two misspelt names added after the loop.
        if (entry.name == "coded.bitrate" || entry.name == "raw.crop.top") continue;
        const bool gop = entry.name == "coding.gop";
        ConfigValueFactory::create(config, entry.name.c_str(), gop ? 4 : entry.bytes);
    }
    ConfigValueFactory::create(config, "coded.bit-rate", 4);
    // The path form joins to raw.crop.topp, so a misspelt field is reported by its full name.
    ConfigValueFactory::create(config, {"raw.crop", "topp"}, 4);
    const auto result = vcodec::test::registersKeyColumn(*config, E);
    ASSERT_FALSE(result);
    const std::string text = result.message();
    // All five faults must appear in the one message, so the check may not stop at the first it
    // meets.
    for (const char* fault :
         {"not in the key table: coded.bit-rate", "not in the key table: raw.crop.topp",
          "not registered: coded.bitrate", "not registered: raw.crop.top",
          "coding.gop: 4 bytes, the table says 12"}) {
        EXPECT_NE(text.find(fault), std::string::npos) << fault << " in" << text;
    }
}

TEST(ConfigKeysTest, KeysWithDotsInTheirFieldsJoinWhole) {
    auto config = storeOf(E);
    // The field name itself contains a dot. Both spellings must lead to the same joined key, so a
    // lookup cannot rely on splitting the name at its dots.
    EXPECT_NE(config->find({"coded.tile-layout", "tile.width"}), nullptr);
    EXPECT_NE(config->find("coded.tile-layout.tile.width"), nullptr);
}

TEST(ConfigKeysTest, TheProprietaryColumnIgnoresKeysItLacks) {
    auto config = storeOf(P);
    const uint32_t words[3] = {1, 2, 3};
    // None of these four writes has a registered value to land in. They must neither fail nor
    // create one, as the find() calls below confirm.
    config->setValue<int32_t>("kyn.venc.max.qp", 30, false);
    config->setValueRaw("coding.gop", words, sizeof(words), false);
    config->setValue<uint32_t>({"coded.tile-layout", "columns"}, 4, false);
    config->setValue<uint32_t>({"raw.hdr-static-info", "maxCll"}, 1000, false);
    for (const char* key :
         {"kyn.venc.max.qp", "coding.gop", "coded.tile-layout.columns",
          "raw.hdr-static-info.maxCll", "kyn.venc.frame.level.qp", "kyn.ext.secure.mode"}) {
        EXPECT_EQ(config->find(key), nullptr) << key;
        // getValue still returns a non-null pointer for an unknown key, holding 0, so the result
        // can be dereferenced.
        EXPECT_EQ(*config->getValue<int32_t>(key, false), 0) << key;
    }
    // The upper half, 0x12345678, does not survive, and the 64-bit read gives 9.
    config->setValue<uint64_t>("kyn.ext.vdec.sw.buf.level.index", 0x1234567800000009ull, false);
    EXPECT_EQ(*config->getValue<uint64_t>("kyn.ext.vdec.sw.buf.level.index", false), 9u);
    // The P row has one byte for this key where the D row has four, so this store must have used
    // the P row.
    EXPECT_EQ(config->find("kyn.vdec.thumbnail.mode")->size(), 1u);
}

}  // namespace
