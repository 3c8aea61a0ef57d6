// The colour-conversion step on the blit stand-in and the debug dumps written into a device root.
#include <dirent.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <grmeta/grmeta.h>
#include <kynblit/BlitRecord.h>
#include <testsupport/LogCapture.h>

#include "ExtFixture.h"

namespace android::test {
namespace {

constexpr uint32_t kRgba = 0x1;
constexpr uint32_t kI420 = 0x32315669;
constexpr uint32_t kYv12 = 0x32315659;
constexpr uint32_t kNv12 = 0x1000;
constexpr char kDumpDir[] = "/data/vendor/vcodec/";

// Allocates a block of the given format and attaches |infos| to the buffer. It returns a value, so
// it can't use ASSERT macros: a failed fetch is recorded by EXPECT and returned as null. The
// format of the block and the format told by an attached info are independent, which the
// conversion cases rely on.
std::shared_ptr<C2Buffer> Picture(uint32_t w, uint32_t h, uint32_t format,
                                  std::vector<std::shared_ptr<C2Info>> infos = {}) {
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(CreateBasicGraphicBlockPool()->fetchGraphicBlock(w, h, format, C2MemoryUsage(5),
                                                               &block),
              C2_OK);
    if (!block) return nullptr;
    auto buffer = C2Buffer::CreateGraphicBuffer(block->share(C2Rect(w, h), C2Fence()));
    for (auto& info : infos) buffer->setInfo(info);
    return buffer;
}

// The handle belongs to the block, so it may be used only while |buffer| is alive. |buffer| must
// be non-null and hold a graphic block.
const native_handle_t* HandleOf(const std::shared_ptr<C2Buffer>& buffer) {
    return buffer->data().graphicBlocks().front().handle();
}

// The whole memory behind a picture, or |fill| repeated over it.
std::vector<uint8_t> Bytes(const std::shared_ptr<C2Buffer>& buffer,
                           const std::vector<uint8_t>* fill = nullptr) {
    // The mapping's length comes from the metadata, not from the memory itself. Call this before a
    // test overrides GRMETA_GET_ALLOC_SIZE, or the mapping follows the made-up size.
    int32_t fd = -1;
    uint32_t size = 0;
    grmeta_query(HandleOf(buffer), GRMETA_GET_ION_FD, &fd);
    grmeta_query(HandleOf(buffer), GRMETA_GET_ALLOC_SIZE, &size);
    // MAP_SHARED makes the fill below reach the memory that the extension reads; with a private
    // mapping the pattern would stay in this function.
    auto* map =
            static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    EXPECT_NE(map, MAP_FAILED);
    if (map == MAP_FAILED) return {};
    if (fill) {
        // The pattern restarts at its end without regard to rows: with {1, 2, 3, 4, 5}, byte 7
        // gets element 2, which is 3. |fill| must not be empty, since its size is the divisor.
        for (uint32_t i = 0; i < size; ++i) map[i] = (*fill)[i % fill->size()];
    }
    // Copied out while the mapping still exists, so the result is a snapshot that later writes to
    // the picture don't change.
    std::vector<uint8_t> bytes(map, map + size);
    munmap(map, size);
    return bytes;
}

// Describes the picture the encoder wants. Size and format are taken as given, so a caller asking
// for a rotation by 90 degrees swaps width and height itself, as 64x32 to 32x64.
std::shared_ptr<C2KynColorConvertConfigInfo> Destination(uint32_t w, uint32_t h, uint32_t format,
                                                         int32_t rotation = 0) {
    auto info = std::make_shared<C2KynColorConvertConfigInfo>();
    info->frameSize.width = w;
    info->frameSize.height = h;
    info->pixelFormat = format;
    info->rotation.value = rotation;
    info->timestamp = 33000;
    return info;
}

// Says what format the component is set to, on stream 0. It does not change the block it is
// attached to.
std::shared_ptr<C2Info> FormatInfo(uint32_t format) {
    return std::make_shared<C2StreamPixelFormatInfo::input>(0u, format);
}

// Counts recorded calls by the stream they were made on, each match adding 1. The record is shared
// by the whole process, so a count means something only after a clear().
size_t AsyncBlitCalls() {
    size_t n = 0;
    for (const auto& call : kyn::blit::BlitRecord::calls()) n += call.stream == "PxAsyncBlitStream";
    return n;
}

class ExtConvertDumpTest : public ::testing::Test, public ExtFixture {
protected:
    // Clears what an earlier test left in the shared blit record and lays out the configuration
    // files. Building the extension is left to the tests, because they choose between the plain
    // and the secure component.
    void SetUp() override {
        kyn::blit::BlitRecord::clear();
        writePlatformFiles();
    }

    // Every file of the dump folder with its bytes.
    std::map<std::string, std::vector<uint8_t>> dumps() {
        std::map<std::string, std::vector<uint8_t>> files;
        const std::string dir = root().hostPath(kDumpDir);
        DIR* d = opendir(dir.c_str());
        // A folder that can't be opened counts as one without dumps, so a test can expect "nothing
        // written" whether or not the folder exists.
        if (d == nullptr) return files;
        while (dirent* entry = readdir(d)) {
            // Passes over "." and ".." and, with them, any other name that starts with a dot.
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(dir + "/" + entry->d_name, std::ios::binary);
            files[entry->d_name] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }
        closedir(d);
        return files;
    }
    void clearDumps() {
        // dumps() has finished reading and closed the folder before the first unlink, so no entry
        // is removed while the folder is being walked.
        for (const auto& file : dumps())
            unlink((root().hostPath(kDumpDir) + "/" + file.first).c_str());
    }
};

// A red RGBA picture that the encoder wants in I420 goes through the blitter; the copy becomes
// the work's second input and holds the right pixels.
TEST_F(ExtConvertDumpTest, PreprocessConvertsAPictureOnTheBlitter) {
    build();
    auto src = Picture(64, 32, kRgba, {FormatInfo(kRgba), Destination(64, 32, kI420)});
    ASSERT_NE(src, nullptr);
    // One RGBA pixel. Repeated over the whole allocation it makes each pixel red, because the
    // four-byte pattern stays in step with four-byte pixels.
    const std::vector<uint8_t> red = {255, 0, 0, 255};
    Bytes(src, &red);
    auto work = std::make_unique<C2Work>();
    work->input.buffers.push_back(src);
    mExt->mPreprocess(work, nullptr);
    ASSERT_EQ(work->result, C2_OK);
    // The source stays at index 0 and the converted copy is appended after it.
    ASSERT_EQ(work->input.buffers.size(), 2u);
    ASSERT_NE(work->input.buffers[1], src);

    const std::vector<uint8_t> out = Bytes(work->input.buffers[1]);
    // I420 needs a full luma plane and two quarter-size chroma planes: 2048 + 512 + 512 = 3072
    // bytes. The allocation may be larger.
    ASSERT_GE(out.size(), 64u * 32u * 3 / 2);
    // Pure red in limited-range BT.601 is about Y 81, U 90, V 240. The tolerance of 3 leaves room
    // for rounding in the conversion.
    auto near = [](int v, int want) { return v >= want - 3 && v <= want + 3; };
    for (size_t i = 0; i < 64 * 32; ++i) ASSERT_TRUE(near(out[i], 81)) << "Y " << i;
    // The planes are expected without gaps: U starts at 64 * 32 = 2048 and V 512 bytes later at
    // 2560. Row padding or swapped chroma planes would fail here.
    for (size_t i = 0; i < 32 * 16; ++i) {
        ASSERT_TRUE(near(out[64 * 32 + i], 90)) << "U " << i;
        ASSERT_TRUE(near(out[64 * 32 + 32 * 16 + i], 240)) << "V " << i;
    }

    // A blit that fails fails its work, which keeps its input; the next picture converts again.
    kyn::blit::BlitRecord::failCall("invalidate", -1, 1);
    // The injected failure has to be used up by the first picture, so the order of the two
    // expected results matters. The second pass shows that a failed blit leaves nothing behind
    // that blocks later work.
    for (c2_status_t expected : {C2_CORRUPTED, C2_OK}) {
        SCOPED_TRACE(expected);
        auto next = std::make_unique<C2Work>();
        next->input.buffers.push_back(
                Picture(64, 32, kRgba, {FormatInfo(kRgba), Destination(64, 32, kI420)}));
        mExt->mPreprocess(next, nullptr);
        EXPECT_EQ(next->result, expected);
        // Only a successful conversion appends a second buffer; after a failure the list holds
        // just the source.
        EXPECT_EQ(next->input.buffers.size(), expected == C2_OK ? 2u : 1u);
    }
}

TEST_F(ExtConvertDumpTest, ConversionDecision) {
    // |blockFormat| is what the memory is allocated as and |srcFormat| what the attached info
    // claims. |passedOn| is compared only for cases that end in C2_OK, while |blitted| is checked
    // for all of them. |width| stands last with a default so that rows needing 64 can leave it
    // out.
    struct Case {
        const char* name;
        const char* component;
        uint32_t blockFormat, srcFormat;
        std::shared_ptr<C2KynColorConvertConfigInfo> info;
        c2_status_t status;
        bool passedOn;  // dst is src
        bool blitted;
        uint32_t width = 64;
    };
    // For the two YV12 rows: at width 64 a chroma row is 32 bytes, already a multiple of 16, so
    // the picture passes as it is. At width 48 it is 24 bytes, which the platform pads to 32, so a
    // copy with tight rows is needed. The compressed row asks for 128x64 from a 64x32 source and
    // is still passed on.
    const Case cases[] = {
            {"format, size and rotation match", kPlainName, kNv12, kNv12,
             Destination(64, 32, kNv12), C2_OK, true, false},
            // The format info is the component's setting; the buffer says what it holds.
            {"an NV12 buffer set as YV12 is NV12", kPlainName, kNv12, kYv12,
             Destination(64, 32, kNv12), C2_OK, true, false},
            {"a YV12 buffer set as NV12 is YV12", kPlainName, kYv12, kNv12,
             Destination(64, 32, kNv12), C2_OK, false, true},
            // The platform pads YV12 chroma rows to 16 bytes; the engine reads half a luma row.
            {"YV12 whose chroma rows need no padding", kPlainName, kYv12, kYv12,
             Destination(64, 32, kYv12), C2_OK, true, false},
            {"YV12 whose chroma rows are padded", kPlainName, kYv12, kYv12,
             Destination(48, 32, kYv12), C2_OK, false, true, 48},
            {"a rotation needs a copy", kPlainName, kNv12, kNv12, Destination(32, 64, kNv12, 90),
             C2_OK, false, true},
            {"a compressed source is compared without its size", kPlainName, 0x80001000, 0x80001000,
             Destination(128, 64, 0x80001000), C2_OK, true, false},
            {"no conversion description", kPlainName, kNv12, kNv12, nullptr, C2_CORRUPTED, false,
             false},
            {"secure: never converted", kSecureName, kRgba, kRgba, Destination(64, 32, kI420),
             C2_OK, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.component);
        // Emptied for each case, so that a blit from the case before can't count for this one.
        kyn::blit::BlitRecord::clear();
        std::vector<std::shared_ptr<C2Info>> infos = {FormatInfo(c.srcFormat)};
        // Leaving the info off is how the "no conversion description" case is made; the format
        // info is still attached there.
        if (c.info) infos.push_back(c.info);
        auto src = Picture(c.width, 32, c.blockFormat, infos);
        ASSERT_NE(src, nullptr);
        kyn::test::LogCapture log;
        std::shared_ptr<C2Buffer> dst;
        EXPECT_EQ(mExt->doColorConvert(src, dst), c.status);
        if (c.status == C2_OK) {
            EXPECT_EQ(dst == src, c.passedOn);
        }
        // Holds for failed cases too: a missing description has to be noticed before anything is
        // sent to the blitter.
        EXPECT_EQ(AsyncBlitCalls() > 0, c.blitted);
    }
}

// The formats the engine may be started with: it reads tight rows, the map pads some.
TEST(InputLayoutTest, TheEngineReadsTheMapsLayoutWhereNothingIsPadded) {
    struct Case {
        uint32_t format, width;
        bool reads;
    } cases[] = {
            {kYv12, 176, false},  // chroma rows of 96 bytes, read as 88
            {kYv12, 352, true},  {kI420, 176, true},  {0x23, 176, true},  // flexible: I420
            {kNv12, 176, true},  {kNv12, 180, false},                     // rows of 192
            {kRgba, 176, true},                                           // the engine's own
    };
    // Works from format and size alone, so it needs neither the fixture nor an allocated picture.
    const c2kynvenc::InputLayout layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " at " + std::to_string(c.width));
        // Each answer depends on whether rounding rows to 16 bytes changes them. YV12 at 176 has
        // chroma rows of 88, rounded to 96, so the layouts differ; at 352 they are 176, which is
        // 11 times 16, and the layouts agree. NV12 at 180 is rounded to 192 for the same reason.
        EXPECT_EQ(layout.engineReadsMapLayout(c.format, c.width, 144), c.reads);
    }
}

TEST_F(ExtConvertDumpTest, LinearDumpsNeverReadPastTheView) {
    build();
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(CreateBasicLinearBlockPool()->fetchLinearBlock(1000, C2MemoryUsage(5), &block),
              C2_OK);
    {
        // The inner scope ends the write mapping before the block is shared for reading.
        C2WriteView view = block->map().get();
        // Multiplying by the odd number 7 gives 256 different values before the pattern repeats,
        // so a dump starting at a wrong offset shows up. Byte 100, for example, is 700 mod 256 =
        // 188.
        for (uint32_t i = 0; i < view.capacity(); ++i) view.data()[i] = uint8_t(i * 7);
    }
    const C2ConstLinearBlock whole = block->share(0, 1000, C2Fence());
    const std::string path = std::string(kDumpDir) + "venc_output_test.bs";
    // |size| is what the caller asks for and |written| what may reach the file. 0xFFFFFFFF and
    // 5000 are both cut to the 1000 bytes of the view, while 100 is taken as asked.
    struct Case {
        uint32_t size;
        size_t written;
    } cases[] = {{0xFFFFFFFFu, 1000}, {100, 100}, {5000, 1000}};
    size_t total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        mExt->dumpLinearBuffer(whole, path, c.size);
        total += c.written;
        auto files = dumps();
        ASSERT_EQ(files.size(), 1u);
        const std::vector<uint8_t>& bytes = files["venc_output_test.bs"];
        // The file grows to 1000, then 1100, then 2100 bytes, so the cases depend on their order
        // and on the folder not being cleared between them.
        ASSERT_EQ(bytes.size(), total);  // appended
        // Looks only at the part just appended. In the second case that is bytes 1000 to 1099,
        // which must repeat the block from its start and not go on from where the last dump ended.
        for (size_t i = 0; i < c.written; ++i)
            ASSERT_EQ(bytes[total - c.written + i], uint8_t(i * 7));
    }
    struct stat st {};
    ASSERT_EQ(stat((root().hostPath(kDumpDir) + "/venc_output_test.bs").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ExtConvertDumpTest, GraphicDumpsOfEveryKind) {
    build();
    const std::string path = std::string(kDumpDir) + "venc_input_test.yuv";
    struct Case {
        const char* name;
        uint32_t format, w, h;
        std::map<std::string, size_t> files;  // name -> bytes; 0: the allocation size
    };
    // Plain YUV is 1920 * 1080 * 3 / 2 = 3110400 bytes. The compressed sizes are header plus data:
    // 1920x1088 has 8160 blocks of 16x16, whose 16-byte headers take 130560 bytes, rounded up to
    // 131072, and the data is 1920 * 1088 * 3 / 2 = 3133440. For 64x64, 256 header bytes become
    // 1024.
    const Case cases[] = {
            {"plain YUV",
             kYv12,
             1920,
             1080,
             {{"venc_input_test_W1920H1080_F0x32315659.yuv", 3110400}}},
            {"RGBA", kRgba, 64, 32, {{"venc_input_test_W64H32_F0x1.rgb", 64 * 32 * 4}}},
            {"compressed NV12",
             0x80001000,
             1920,
             1080,
             {{"venc_input_test_W1920H1080_F0x1000AFBC_0.nv12", 131072 + 3133440}}},
            {"second compressed one counts on",
             0x80001000,
             64,
             64,
             {{"venc_input_test_W64H64_F0x1000AFBC_1.nv12", 1024 + 64 * 64 * 3 / 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the files but not the extension's running number. The extension is built once,
        // before the loop, so the second compressed picture gets _1; reordering the cases would
        // change the expected names.
        clearDumps();
        auto picture = Picture(c.w, c.h, c.format);
        ASSERT_NE(picture, nullptr);
        uint32_t allocation = 0;
        grmeta_query(HandleOf(picture), GRMETA_GET_ALLOC_SIZE, &allocation);
        const std::vector<uint8_t> pattern = {1, 2, 3, 4, 5};
        // The pattern's period of 5 doesn't divide the power-of-two sizes that offsets tend to
        // have, so data taken from the wrong place would not match.
        const std::vector<uint8_t> bytes = Bytes(picture, &pattern);
        mExt->dumpGraphicBuffer(picture->data().graphicBlocks().front(), path, 0, c.w, c.h);
        auto files = dumps();
        ASSERT_EQ(files.size(), c.files.size());
        for (const auto& want : c.files) {
            ASSERT_EQ(files.count(want.first), 1u) << want.first;
            const std::vector<uint8_t>& got = files[want.first];
            // A dump is never longer than the allocation, even when the format's formula asks for
            // more.
            EXPECT_EQ(got.size(), std::min<size_t>(want.second, allocation));
            EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
        }
    }
}

// The compressed layout's size: its header and data, with room to spare in the buffer.
TEST_F(ExtConvertDumpTest, CompressedDumpCountsHeaderAndData) {
    build();
    // The RGBA allocation exceeds the 3264512 bytes expected below, so the result shows the
    // computed size and not the limit set by the allocation.
    auto picture = Picture(1920, 1080, kRgba);  // 8294400 bytes, said to hold compressed NV12
    kyn::grmeta::SetValue<uint32_t>(HandleOf(picture), GRMETA_GET_FORMAT, kNv12);
    uint8_t record[GRMETA_SF_INFO_SIZE] = {};
    record[GRMETA_SF_INFO_FLAGS_BYTE] = GRMETA_SF_INFO_COMPRESSED_BIT;
    // Changes only what the metadata says. The dump must take both the format and the compressed
    // flag from there, as the memory is still that of an RGBA picture.
    kyn::grmeta::SetRecord(HandleOf(picture), GRMETA_GET_IOCTL_ION_SF_INFO, record, sizeof(record));
    mExt->dumpGraphicBuffer(picture->data().graphicBlocks().front(),
                            std::string(kDumpDir) + "venc_input.yuv", 0, 1920, 1080);
    auto files = dumps();
    ASSERT_EQ(files.count("venc_input_W1920H1080_F0x1000AFBC_0.nv12"), 1u);
    EXPECT_EQ(files["venc_input_W1920H1080_F0x1000AFBC_0.nv12"].size(), 131072u + 3133440u);
}

TEST_F(ExtConvertDumpTest, BlockFormatDumpsUseAlignedSizesAndSplitTheirPlanes) {
    build();
    const std::string path = std::string(kDumpDir) + "venc_input_cc_test.yuv";
    // 8-bit blocks: the aligned size names the file and counts the bytes.
    auto block8 = Picture(100, 50, 0x7F000001);
    uint8_t record[GRMETA_SF_INFO_SIZE] = {};
    ASSERT_EQ(grmeta_query(HandleOf(block8), GRMETA_GET_IOCTL_ION_SF_INFO, record), 0);
    uint32_t word = 0;
    // Copied rather than read through a cast pointer, because a byte array need not be aligned for
    // a 32-bit word.
    memcpy(&word, record + GRMETA_SF_INFO_ALIGN_WORD, 4);
    // |half| is half of the alignment, and 0 means no alignment. With |half| 8 the alignment is
    // 16, so 100 becomes 115 / 16 * 16 = 112; with 16 it is 32, so 50 becomes 64.
    auto align = [](uint32_t x, uint32_t half) {
        return half ? (x + 2 * half - 1) / (2 * half) * (2 * half) : x;
    };
    // The word holds the two half alignments in six bits each, width from bit 25 and height from
    // bit 13. Reading them here keeps the expected name in step with whatever the allocator chose.
    const uint32_t W = align(100, (word >> 25) & 0x3F);
    const uint32_t H = align(50, (word >> 13) & 0x3F);
    // The plain 100x50 goes in; the aligned size must come from the metadata.
    mExt->dumpGraphicBuffer(block8->data().graphicBlocks().front(), path, 0, 100, 50);
    auto files = dumps();
    const std::string name = "venc_input_cc_test_W" + std::to_string(W) + "H" + std::to_string(H) +
                             "_F0x7F000001.yuv";
    ASSERT_EQ(files.count(name), 1u) << (files.empty() ? "" : files.begin()->first);
    uint32_t allocation = 0;
    grmeta_query(HandleOf(block8), GRMETA_GET_ALLOC_SIZE, &allocation);
    EXPECT_EQ(files[name].size(), std::min(W * H * 3 / 2, allocation));

    // 10-bit blocks with lengths: four files, luma and chroma data and their lengths.
    clearDumps();
    auto ufo = Picture(128, 64, 0x7F000006);
    mExt->dumpGraphicBuffer(ufo->data().graphicBlocks().front(), path, 0, 128, 64);
    files = dumps();
    ASSERT_EQ(files.size(), 4u);
    // The record still holds the 8-bit picture's data. Zeroing it keeps those alignments from
    // being used for this one.
    memset(record, 0, sizeof(record));
    grmeta_query(HandleOf(ufo), GRMETA_GET_IOCTL_ION_SF_INFO, record);
    memcpy(&word, record + GRMETA_SF_INFO_ALIGN_WORD, 4);
    const uint32_t uw = align(128, (word >> 25) & 0x3F);
    const uint32_t uh = align(64, (word >> 13) & 0x3F);
    // With no extra alignment p is 128 * 64 = 8192. Luma is 10240 bytes, rounded up to 12288;
    // chroma adds 5120 and ends at 17408, a multiple of 512 already. The luma lengths are 32
    // bytes, which become 192, and the chroma lengths start from 96 and become 224.
    const uint32_t p = uw * uh;
    const uint32_t luma = ((p * 5) / 4 + 0xFFF) & 0x7FFFF000u;
    const uint32_t chromaEnd = (luma + (p * 5) / 8 + 0x1FF) & 0xFFFFFE00u;
    const uint32_t lumaLengths = (((p + 0xFF) / 256) + 0xBF) & 0x01FFFFC0u;
    const uint32_t chromaLengths = (lumaLengths / 2 + 0x8F) & 0x01FFFFE0u;
    grmeta_query(HandleOf(ufo), GRMETA_GET_ALLOC_SIZE, &allocation);
    // Limits one part to what the allocation still holds. If the allocation were 17000, chroma
    // data from 12288 would shrink from 5120 to 4712 bytes, and lengths starting at 17408 would
    // give an empty file.
    auto cut = [&](uint64_t offset, uint64_t size) {
        return offset >= allocation ? 0 : std::min<uint64_t>(size, allocation - offset);
    };
    const std::string base = "venc_input_cc_test_W" + std::to_string(uw) + "H" +
                             std::to_string(uh) + "_F0x7F000006_0_";
    EXPECT_EQ(files[base + "Y.dat"].size(), cut(0, luma));
    EXPECT_EQ(files[base + "C.dat"].size(), cut(luma, chromaEnd - luma));
    EXPECT_EQ(files[base + "Y.len"].size(), cut(chromaEnd, lumaLengths));
    EXPECT_EQ(files[base + "C.len"].size(), cut(chromaEnd + lumaLengths, chromaLengths));
}

TEST_F(ExtConvertDumpTest, DumpsAndPrintsStayWithinTheAllocation) {
    build();
    auto picture = Picture(1920, 1080, kYv12);
    // Far below the 3110400 bytes the format and size call for, so the metadata's size must be
    // what ends the dump.
    kyn::grmeta::SetValue<uint32_t>(HandleOf(picture), GRMETA_GET_ALLOC_SIZE, 4096);
    mExt->dumpGraphicBuffer(picture->data().graphicBlocks().front(),
                            std::string(kDumpDir) + "small.yuv", 0, 1920, 1080);
    auto files = dumps();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second.size(), 4096u);

    // Metadata claiming more than the buffer holds: only what it holds is read.
    clearDumps();
    auto rgba = Picture(64, 64, kRgba);
    uint32_t real = 0;
    grmeta_query(HandleOf(rgba), GRMETA_GET_ALLOC_SIZE, &real);
    // Both the claimed allocation and the 128x128 passed below allow far more than the 64x64
    // picture has: 65536 bytes of pixels against 16384. Only the size of the real memory can stop
    // the read.
    kyn::grmeta::SetValue<uint32_t>(HandleOf(rgba), GRMETA_GET_ALLOC_SIZE, 4 * real);
    {
        kyn::test::LogCapture log;
        mExt->dumpGraphicBuffer(rgba->data().graphicBlocks().front(),
                                std::string(kDumpDir) + "big.rgb", 0, 128, 128);
        // The same number on both sides shows that the length was cut before the write, not that a
        // longer write came up short.
        EXPECT_TRUE(log.contains("fwrite ret " + std::to_string(real) + " to write " +
                                 std::to_string(real)));
        EXPECT_FALSE(log.contains("Error in fwrite"));
    }
    files = dumps();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second.size(), real);

    // The print of a compressed picture: three lines of its first bytes, as many as it holds.
    auto compressed = Picture(64, 64, 0x80001000);
    const std::vector<uint8_t> pattern = {0xA0, 0xA1, 0xA2};
    // Filled before the loop changes the allocation size, since the mapping takes its length from
    // that value.
    Bytes(compressed, &pattern);
    // The entry with 0 must come first, because a size set by a later entry stays in the metadata.
    // The counts fit lines of 16 bytes with partial lines left out: 40 bytes give two lines and 8
    // give none.
    struct Case {
        uint32_t allocation;  // 0: as allocated
        size_t lines;
    } cases[] = {{0, 3}, {40, 2}, {8, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allocation);
        if (c.allocation)
            kyn::grmeta::SetValue<uint32_t>(HandleOf(compressed), GRMETA_GET_ALLOC_SIZE,
                                            c.allocation);
        kyn::test::LogCapture log;
        mExt->printGraphicBuffer(compressed->data().graphicBlocks().front());
        const auto lines = log.find("printGraphicBuffer: data", "C2KynVencExt");
        ASSERT_EQ(lines.size(), c.lines);
        if (!lines.empty()) {
            // The fourth byte shows the three-byte pattern starting again, so the line holds
            // consecutive bytes from the start of the picture.
            EXPECT_NE(lines[0].message.find(" a0 a1 a2 a0 "), std::string::npos);
        }
    }
    kyn::test::LogCapture log;
    // An uncompressed picture prints no data lines at all.
    mExt->printGraphicBuffer(Picture(64, 64, kNv12)->data().graphicBlocks().front());
    EXPECT_TRUE(log.find("printGraphicBuffer: data").empty());
}

TEST_F(ExtConvertDumpTest, SecureComponentWritesAndPrintsNothing) {
    build(kSecureName);
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(CreateBasicLinearBlockPool()->fetchLinearBlock(1000, C2MemoryUsage(5), &block),
              C2_OK);
    const std::string dir = kDumpDir;
    kyn::test::LogCapture log;
    mExt->dumpLinearBuffer(block->share(0, 1000, C2Fence()), dir + "out.bs", 0xFFFFFFFFu);
    // One format for each way a dump is made: plain, compressed, and blocks with lengths. A check
    // missing from just one of these paths would leave a file behind.
    for (uint32_t format : {kYv12, 0x80001000u, 0x7F000006u}) {
        auto picture = Picture(64, 64, format);
        mExt->dumpGraphicBuffer(picture->data().graphicBlocks().front(), dir + "in.yuv", 0, 64, 64);
        mExt->printGraphicBuffer(picture->data().graphicBlocks().front());
    }
    EXPECT_TRUE(dumps().empty());
    EXPECT_TRUE(log.find("printGraphicBuffer: data").empty());
}

}  // namespace
}  // namespace android::test
