/*
 * Checks how ExtRepo turns two XML files, the codec configuration and the white-list, into tables
 * that are looked up by entry name, media type and uid text. A test that needs files writes them
 * below a device root first and then makes an ExtRepo, whose lookups answer from what was read.
 * Small helpers wrap bare entries in the elements the reader expects, while the tests on misplaced
 * or broken input write the outer elements themselves. The last tests hand the reader a path
 * directly and load the sample files.
 */
#include <string>

#include <gtest/gtest.h>

#include <testsupport/DeviceRoot.h>
#include <testsupport/LogCapture.h>

#include "C2KynVencExtRepo.h"

namespace android {
namespace {

using c2kynvenc::ExtRepo;
using kyn::test::DeviceRoot;

std::string Config(const std::string& encoders) {
    return "<?xml version=\"1.0\"?>\n<MediaCodecs><Encoders>" + encoders +
           "</Encoders></MediaCodecs>\n";
}

std::string Whitelist(const std::string& apps) {
    return "<Whitelist><Encoders>" + apps + "</Encoders></Whitelist>\n";
}

class ExtRepoTest : public ::testing::Test {
protected:
    void writeConfig(const std::string& text) { mRoot.writeFile(ExtRepo::kCodecConfigPath, text); }
    void writeWhitelist(const std::string& text) { mRoot.writeFile(ExtRepo::kWhitelistPath, text); }

    DeviceRoot mRoot;
};

TEST_F(ExtRepoTest, ComponentLookUpByMediaTypeAndSecureFlag) {
    // The file lists c2.b before c2.a, so getting c2.a shows that name order decides and not file
    // order. The secure entry has the same type as the plain one and differs in its name suffix;
    // its other driverIntf shows that both lookups settle on the same entry.
    writeConfig(Config(
            "<Video name=\"c2.b.avc.encoder\" type=\"video/avc\" driverIntf=\"proprietary\"/>"
            "<Video name=\"c2.a.avc.encoder\" type=\"video/avc\" driverIntf=\"v4l2\"/>"
            "<Video name=\"c2.a.avc.encoder.secure\" type=\"video/avc\" "
            "driverIntf=\"proprietary\"/>"
            "<Video name=\"c2.a.avcx.encoder\" type=\"video/avcx\" driverIntf=\"v4l2\"/>"));
    ExtRepo repo;
    struct Case {
        const char* mediaType;
        bool secure;
        c2_status_t status;
        const char* name;
        const char* driverIntf;
    } cases[] = {
            {"video/avc", false, C2_OK, "c2.a.avc.encoder", "v4l2"},  // first in name order
            {"video/avc", true, C2_OK, "c2.a.avc.encoder.secure", "proprietary"},
            {"video/avcx", false, C2_OK, "c2.a.avcx.encoder", "v4l2"},
            {"video/avcx", true, C2_NOT_FOUND, "untouched", "untouched"},
            {"video/av", false, C2_NOT_FOUND, "untouched", "untouched"},  // exact type only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mediaType) + (c.secure ? " secure" : ""));
        // Both outputs start with a marker, so the C2_NOT_FOUND rows also check that a failed
        // lookup leaves them alone.
        std::string name = "untouched", driverIntf = "untouched";
        EXPECT_EQ(repo.getSupportedName(c.mediaType, name, c.secure), c.status);
        EXPECT_EQ(repo.getSupportedDriverInterface(c.mediaType, driverIntf, c.secure), c.status);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(driverIntf, c.driverIntf);
    }
}

TEST_F(ExtRepoTest, OnlyEntriesAtTheirPlaceAndKeyedByTheirFirstAttributeAreRead) {
    // The five ignored entries each break one rule: top stands outside Encoders, decoder is under
    // Decoders, typefirst does not begin with name, audio is not a Video, and deeper sits inside
    // another Video. The bare Video element has no first attribute at all and must not upset the
    // reading of those after it.
    writeConfig(
            "<MediaCodecs>"
            "<Video name=\"top\" type=\"video/avc\" driverIntf=\"v4l2\"/>"
            "<Decoders><Video name=\"decoder\" type=\"video/avc\" driverIntf=\"v4l2\"/></Decoders>"
            "<Encoders>"
            "<Video type=\"video/avc\" name=\"typefirst\" driverIntf=\"v4l2\"/>"
            "<Video/>"
            "<Audio name=\"audio\" type=\"audio/aac\" driverIntf=\"v4l2\"/>"
            "<Video name=\"nested\"><Video name=\"deeper\" type=\"video/avc\" "
            "driverIntf=\"v4l2\"/></Video>"
            "<Video name=\"settings\" maxConcurrentInstances=\"3\"/>"
            "<Video name=\"twice\" type=\"video/hevc\" driverIntf=\"v4l2\" extra=\"1\"/>"
            "<Video name=\"twice\" type=\"video/hevc\" driverIntf=\"proprietary\"/>"
            "</Encoders></MediaCodecs>");
    ExtRepo repo;
    std::string value;
    for (const char* ignored : {"top", "decoder", "typefirst", "audio", "deeper"}) {
        EXPECT_EQ(repo.getCodecConfig(ignored, "name", value), C2_NOT_FOUND) << ignored;
    }
    EXPECT_EQ(repo.getCodecConfig("nested", "name", value), C2_OK);
    // A settings entry is no component.
    EXPECT_EQ(repo.getCodecConfig("settings", "maxConcurrentInstances", value), C2_OK);
    EXPECT_EQ(value, "3");
    // The only AVC candidates were ignored ones.
    EXPECT_EQ(repo.getSupportedName("video/avc", value, false), C2_NOT_FOUND);
    // A repeated entry replaces the earlier one as a whole.
    EXPECT_EQ(repo.getCodecConfig("twice", "driverIntf", value), C2_OK);
    EXPECT_EQ(value, "proprietary");
    // Replaced and not merged: extra was given by the first entry alone, so it is gone.
    EXPECT_EQ(repo.getCodecConfig("twice", "extra", value), C2_NOT_FOUND);
    EXPECT_EQ(repo.getSupportedDriverInterface("video/hevc", value, false), C2_OK);
    EXPECT_EQ(value, "proprietary");
}

TEST_F(ExtRepoTest, WhitelistIsKeyedByThePlainUidText) {
    writeConfig(Config(""));
    // Of the three, the first alone is reachable by its number. The second is stored under the
    // text 010124, which a lookup of 10124 does not match, and the third begins with name, so its
    // uid does not become a key.
    writeWhitelist(Whitelist(
            "<App uid=\"10123\" vendor.kyn.ext.venc.wechat.feature-on=\"0\"/>"
            "<App uid=\"010124\" vendor.kyn.ext.venc.wechat.feature-on=\"1\"/>"
            "<App name=\"10125\" uid=\"10125\" vendor.kyn.ext.venc.wechat.feature-on=\"1\"/>"));
    ExtRepo repo;
    std::string value;
    // C2_OK says that the uid has the key, not that the feature is on; the value 0 comes back as
    // text for the caller to judge.
    EXPECT_EQ(repo.getWhitelist("10123", "vendor.kyn.ext.venc.wechat.feature-on", value), C2_OK);
    EXPECT_EQ(value, "0");
    EXPECT_EQ(repo.getWhitelist("10124", "vendor.kyn.ext.venc.wechat.feature-on", value),
              C2_NOT_FOUND);
    EXPECT_EQ(repo.getWhitelist("10125", "vendor.kyn.ext.venc.wechat.feature-on", value),
              C2_NOT_FOUND);
    EXPECT_EQ(repo.getWhitelist("10123", "other", value), C2_NOT_FOUND);
}

TEST_F(ExtRepoTest, FileLongerThanOneChunkIsReadWhole) {
    std::string entries;
    // An entry is at least 71 bytes, so 200 of them pass 14000 bytes and the size check against 3
    // * 4096 = 12288 holds. Entries can then straddle chunk boundaries, and the lookups of the
    // first and the last show that neither the start nor the end is lost.
    for (int i = 0; i < 200; ++i) {
        entries += "<Video name=\"c2.kyn.n" + std::to_string(1000 + i) +
                   ".encoder\" type=\"video/n" + std::to_string(i) + "\" driverIntf=\"v4l2\"/>\n";
    }
    const std::string text = Config(entries);
    ASSERT_GT(text.size(), 3u * 4096u);
    writeConfig(text);
    ExtRepo repo;
    std::string name;
    EXPECT_EQ(repo.getSupportedName("video/n0", name, false), C2_OK);
    EXPECT_EQ(repo.getSupportedName("video/n199", name, false), C2_OK);
    EXPECT_EQ(name, "c2.kyn.n1199.encoder");
}

TEST_F(ExtRepoTest, MalformedConfigKeepsTheEntriesBeforeTheErrorAndStillReadsTheWhitelist) {
    // Breaks off inside open elements: the white-list read must not inherit them.
    writeConfig(
            "<MediaCodecs><Encoders>"
            "<Video name=\"good\" type=\"video/avc\" driverIntf=\"v4l2\"/>"
            "<Video name=\"bad\" type=\"video/hevc\" driverIntf=\"v4l2\"></Audio>"
            "<Video name=\"after\" type=\"video/3gpp\" driverIntf=\"v4l2\"/>");
    writeWhitelist(Whitelist("<App uid=\"1000\" key=\"v\"/>"));
    kyn::test::LogCapture log;
    ExtRepo repo;
    std::string value;
    EXPECT_EQ(repo.getSupportedName("video/avc", value, false), C2_OK);
    // This entry is well formed but follows the mismatched closing tag, where the parser gives up,
    // so it is not in the table.
    EXPECT_EQ(repo.getSupportedName("video/3gpp", value, false), C2_NOT_FOUND);
    EXPECT_EQ(repo.getWhitelist("1000", "key", value), C2_OK);
    EXPECT_TRUE(log.contains("XML_ParseBuffer failed.", "C2KynVenc"));
    EXPECT_TRUE(log.contains("Cannot create config from /vendor/etc/kyn_platform_codecs_config.xml",
                             "C2KynVencExt"));
}

TEST_F(ExtRepoTest, MissingFilesLeaveEmptyTables) {
    {
        // No configuration file: nothing is offered; the white-list is read all the same.
        writeWhitelist(Whitelist("<App uid=\"1000\" key=\"v\"/>"));
        kyn::test::LogCapture log;
        ExtRepo repo;
        std::string value;
        EXPECT_EQ(repo.getSupportedName("video/avc", value, false), C2_NOT_FOUND);
        EXPECT_EQ(repo.getCodecConfig("c2.kyn.encoder.secure", "maxConcurrentInstances", value),
                  C2_NOT_FOUND);
        EXPECT_EQ(repo.getWhitelist("1000", "key", value), C2_OK);
        EXPECT_TRUE(log.contains("Failed to open: "));
    }
    {
        // No white-list is ordinary.
        DeviceRoot other;
        // A fresh root is needed because mRoot already holds the white-list written in the block
        // before.
        other.writeFile(ExtRepo::kCodecConfigPath,
                        Config("<Video name=\"a\" type=\"video/avc\" driverIntf=\"v4l2\"/>"));
        ExtRepo repo;
        std::string value;
        EXPECT_EQ(repo.getSupportedName("video/avc", value, false), C2_OK);
        EXPECT_EQ(repo.getWhitelist("1000", "key", value), C2_NOT_FOUND);
    }
}

TEST_F(ExtRepoTest, FileThatCannotBeReadIsAFailure) {
    // A directory opens but does not read.
    ExtRepo repo;
    // The handlers are static functions, so the repo is passed along as a pointer. hostPath is
    // needed because this call takes a path as it is on the test machine. An unreadable path and
    // one that does not exist both give C2_CORRUPTED, unlike the C2_NOT_FOUND of a lookup.
    EXPECT_EQ(repo.createConfigFromXmlFile(mRoot.hostPath("/vendor/etc"), &repo,
                                           ExtRepo::startCodecConfig, ExtRepo::end),
              C2_CORRUPTED);
    EXPECT_EQ(repo.createConfigFromXmlFile(mRoot.hostPath("/vendor/etc/none.xml"), &repo,
                                           ExtRepo::startCodecConfig, ExtRepo::end),
              C2_CORRUPTED);
}

TEST_F(ExtRepoTest, SampleFilesOfferEveryServedMediaType) {
    mRoot.copyFile(std::string(KYN_ETC_DIR) + "/kyn_platform_codecs_config.xml",
                   ExtRepo::kCodecConfigPath);
    mRoot.copyFile(std::string(KYN_ETC_DIR) + "/kyn_platform_codecs_whitelist.xml",
                   ExtRepo::kWhitelistPath);
    ExtRepo repo;
    struct Case {
        const char* mediaType;
        bool secure;
    } cases[] = {{"video/avc", false},
                 {"video/avc", true},
                 {"video/hevc", false},
                 {"video/hevc", true},
                 {"video/mp4v-es", false},
                 {"video/3gpp", false},
                 {"image/vnd.android.heic", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mediaType) + (c.secure ? " secure" : ""));
        std::string name, driverIntf;
        ASSERT_EQ(repo.getSupportedName(c.mediaType, name, c.secure), C2_OK);
        ASSERT_EQ(repo.getSupportedDriverInterface(c.mediaType, driverIntf, c.secure), C2_OK);
        EXPECT_NE(name.find("encoder"), std::string::npos);
        // Either driver is accepted, so moving a codec to the other one in the sample file does
        // not break this test.
        EXPECT_TRUE(driverIntf == "v4l2" || driverIntf == "proprietary") << driverIntf;
    }
    std::string value;
    EXPECT_EQ(repo.getCodecConfig("c2.kyn.encoder.secure", "maxConcurrentInstances", value), C2_OK);
    // The CPU-boost function is called with a cluster and a frequency, so an entry has to give
    // both.
    for (const char* entry : {"cpu.boost.multiple.instances", "cpu.boost.wfd"}) {
        EXPECT_EQ(repo.getCodecConfig(entry, "cluster", value), C2_OK) << entry;
        EXPECT_EQ(repo.getCodecConfig(entry, "minFrequency", value), C2_OK) << entry;
    }
    EXPECT_EQ(repo.getWhitelist("10123", "vendor.kyn.ext.venc.wechat.feature-on", value), C2_OK);
}

}  // namespace
}  // namespace android
