// Pictures through an encoder component of the product library, from queue_nb to the finished
// work at the listener, one picture in flight at a time, beside the encoding core alone coding
// the same pictures with the settings the engine's stand-in opened it with. The benchmark's time
// is the component's; the counters compare it with the core's.
#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <C2Component.h>
#include <C2Config.h>
#include <enccore/Encoder.h>
#include <kynvcodec/StandInDriver.h>
#include <testsupport/EncoderClient.h>
#include <testsupport/EngineBench.h>
#include <testsupport/ProductLibrary.h>
#include <testsupport/StreamDecode.h>
#include <vcodec/v4l2/KynVideoDev.h>
#include <vcengine/VcEngineControl.h>
#include <vcodec/proprietary/DriverLibrary.h>

namespace {

using kyn::test::bench::PictureSize;
using kyn::vcodec_driver::Driver;

constexpr int kDistinctPictures = 8;
constexpr uint64_t kFrameUs = 33333;
constexpr auto kPictureTimeout = std::chrono::seconds(20);

struct EngineCase {
    const char* name;
    const char* driverIntf;
};
const EngineCase kEngines[] = {{"V4l2", "v4l2"}, {"Proprietary", "proprietary"}};
const PictureSize kSizes[] = {{640, 360}, {1280, 720}};

kyn::test::ProductLibrary& Product() {
    return kyn::test::ProductLibrary::get({KYN_PRODUCT_LIBRARY, KYN_ETC_DIR, VCENGINE_PATH});
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    if (offset + sizeof(value) <= bytes.size())
        memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// The settings the kernel driver's stand-in opened its core with, from its record of them.
bool V4l2CoreSettings(kyn::enccore::Settings* s) {
    std::vector<kyn::vcodec_driver::EncodeSettings> seen = Driver::get().encodedSettings();
    if (seen.empty() || seen.back().coded != V4L2_PIX_FMT_H264) return false;
    const kyn::vcodec_driver::EncodeSettings& last = seen.back();
    s->codec = kyn::enccore::Codec::kH264;
    s->width = last.width;
    s->height = last.height;
    s->layout = last.pixelformat == V4L2_PIX_FMT_NV21     ? kyn::enccore::PixelLayout::kNV21
                : last.pixelformat == V4L2_PIX_FMT_YUV420 ? kyn::enccore::PixelLayout::kI420
                : last.pixelformat == V4L2_PIX_FMT_YVU420 ? kyn::enccore::PixelLayout::kYV12
                                                          : kyn::enccore::PixelLayout::kNV12;
    s->frameRateNum = last.frameRate > 0 ? last.frameRate : 30;
    s->rateControl = last.bitrateMode == V4L2_MPEG_VIDEO_BITRATE_MODE_CBR
                             ? kyn::enccore::RateControl::kConstant
                             : kyn::enccore::RateControl::kVariable;
    if (last.bitrate > 0) s->bitrate = static_cast<uint32_t>(last.bitrate);
    s->keyFramePeriod = last.gop > 0 ? static_cast<uint32_t>(last.gop) : 0;
    s->profile = last.profile == V4L2_MPEG_VIDEO_H264_PROFILE_HIGH   ? kyn::enccore::Profile::kHigh
                 : last.profile == V4L2_MPEG_VIDEO_H264_PROFILE_MAIN ? kyn::enccore::Profile::kMain
                 : last.profile >= 0 ? kyn::enccore::Profile::kBaseline
                                     : kyn::enccore::Profile::kDefault;
    static const uint32_t kLevels[] = {10, 10, 11, 12, 13, 20, 21, 22, 30, 31,
                                       32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
    s->level = last.level >= 0 && static_cast<size_t>(last.level) < std::size(kLevels)
                       ? kLevels[last.level]
                       : 0;
    // -1 is no bound for the driver, 0 for the core.
    s->minQp = std::max(last.minQp, 0);
    s->maxQp = std::max(last.maxQp, 0);
    s->prependHeaders = last.prependHeader;
    return true;
}

// The settings the driver library's stand-in opened its core with, from the encoder parameter
// record it was given and the run-time values it holds.
bool ProprietaryCoreSettings(vcengine::Control& library, kyn::enccore::Settings* s) {
    std::vector<vcengine::ParamCall> calls = library.params(0, VE_ENG_SET_TYPE_PARAM_ENC);
    if (calls.empty()) return false;
    const std::vector<uint8_t>& p = calls.back().bytes;
    s->codec = kyn::enccore::Codec::kH264;
    s->width = ReadU32(p, 12) ? ReadU32(p, 12) : ReadU32(p, 20);
    s->height = ReadU32(p, 16) ? ReadU32(p, 16) : ReadU32(p, 24);
    s->stride = ReadU32(p, 20);
    s->sliceHeight = ReadU32(p, 24);
    const uint32_t format = ReadU32(p, 0);
    s->layout = format == 5   ? kyn::enccore::PixelLayout::kYV12
                : format == 6 ? kyn::enccore::PixelLayout::kNV12
                : format == 7 ? kyn::enccore::PixelLayout::kNV21
                              : kyn::enccore::PixelLayout::kI420;
    s->frameRateNum = ReadU32(p, 36) ? ReadU32(p, 36) : 30;
    const uint32_t mode = ReadU32(p, 240);
    s->rateControl = mode == 1   ? kyn::enccore::RateControl::kConstant
                     : mode == 2 ? kyn::enccore::RateControl::kConstantQp
                                 : kyn::enccore::RateControl::kVariable;
    const int64_t bitrate = library.get("last.bitrate");
    s->bitrate = bitrate > 0 ? static_cast<uint32_t>(bitrate)
                             : (ReadU32(p, 228) ? ReadU32(p, 228) : 1000000);
    const int64_t period = library.get("last.idr_period");
    s->keyFramePeriod =
            period > 0 ? static_cast<uint32_t>(period) : (ReadU32(p, 224) ? ReadU32(p, 224) : 30);
    s->prependHeaders = library.get("prepend") != 0;
    return true;
}

// The niceness of the engine's worker thread ("VcodecProcess"), whose threads the stand-ins code
// on; the calling thread's own when there is none.
int EngineWorkerNice() {
    int nice = getpriority(PRIO_PROCESS, 0);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return nice;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "VcodecProcess") continue;
        errno = 0;
        const int found = getpriority(PRIO_PROCESS, static_cast<id_t>(atoi(entry->d_name)));
        if (errno == 0) nice = std::min(nice, found);
    }
    closedir(tasks);
    return nice;
}

// The bytes of |block| as the stand-in reads them when the component hands the client's memory on
// as it is: the memory read as a picture of the layout the stand-in was given, each plane moved to
// where the stand-in's row stride and slice height put it (the component copies into its own
// aligned buffer when the client's does not have the slice height the engine needs).
std::vector<uint8_t> BlockBytes(const std::shared_ptr<C2GraphicBlock>& block,
                                const kyn::enccore::Settings& s) {
    C2GraphicView view = block->map().get();
    const uint8_t* held = view.data()[C2PlanarLayout::PLANE_Y];
    const size_t heldStride =
            static_cast<size_t>(view.layout().planes[C2PlanarLayout::PLANE_Y].rowInc);
    const size_t heldSlice = block->height();
    const size_t stride = s.stride ? s.stride : s.width;
    const size_t slice = s.sliceHeight ? s.sliceHeight : s.height;
    const bool semiPlanar = s.layout == kyn::enccore::PixelLayout::kNV12 ||
                            s.layout == kyn::enccore::PixelLayout::kNV21;
    std::vector<uint8_t> bytes(stride * slice * 3 / 2, 0);
    // Rows of |rowBytes| from one layout into the other.
    auto copyPlane = [&](size_t from, size_t fromStride, size_t to, size_t toStride, size_t rows,
                         size_t rowBytes) {
        for (size_t r = 0; r < rows; ++r)
            memcpy(&bytes[to + r * toStride], held + from + r * fromStride, rowBytes);
    };
    const size_t width = std::min<size_t>(s.width, std::min(heldStride, stride));
    const size_t rows = std::min<size_t>(s.height, std::min(heldSlice, slice));
    copyPlane(0, heldStride, 0, stride, rows, width);
    if (semiPlanar) {
        copyPlane(heldStride * heldSlice, heldStride, stride * slice, stride, rows / 2, width);
    } else {
        for (size_t plane = 0; plane < 2; ++plane) {
            copyPlane(heldStride * heldSlice + plane * (heldStride / 2) * (heldSlice / 2),
                      heldStride / 2, stride * slice + plane * (stride / 2) * (slice / 2),
                      stride / 2, rows / 2, width / 2);
        }
    }
    return bytes;
}

// |picture| laid out as the stand-in reads its pictures when the component converts them into
// the engine's own buffers: the layout, row stride and slice height the stand-in was given.
std::vector<uint8_t> ConvertedBytes(const kyn::test::Yuv420& picture,
                                    const kyn::enccore::Settings& s) {
    const size_t w = picture.width, h = picture.height;
    const size_t stride = s.stride ? s.stride : w, slice = s.sliceHeight ? s.sliceHeight : h;
    std::vector<uint8_t> bytes(stride * slice * 3 / 2, 0);
    for (size_t y = 0; y < h; ++y) memcpy(&bytes[y * stride], &picture.y[y * w], w);
    uint8_t* chroma = bytes.data() + stride * slice;
    const size_t cw = w / 2, ch = h / 2;
    const bool semiPlanar = s.layout == kyn::enccore::PixelLayout::kNV12 ||
                            s.layout == kyn::enccore::PixelLayout::kNV21;
    const bool uFirst = s.layout == kyn::enccore::PixelLayout::kNV12 ||
                        s.layout == kyn::enccore::PixelLayout::kI420;
    const std::vector<uint8_t>& first = uFirst ? picture.u : picture.v;
    const std::vector<uint8_t>& second = uFirst ? picture.v : picture.u;
    for (size_t y = 0; y < ch; ++y) {
        for (size_t x = 0; x < cw; ++x) {
            if (semiPlanar) {
                chroma[y * stride + 2 * x] = first[y * cw + x];
                chroma[y * stride + 2 * x + 1] = second[y * cw + x];
            } else {
                chroma[y * (stride / 2) + x] = first[y * cw + x];
                chroma[(slice / 2) * (stride / 2) + y * (stride / 2) + x] = second[y * cw + x];
            }
        }
    }
    return bytes;
}

void BM_Component(benchmark::State& state, EngineCase engine, PictureSize size) {
    kyn::test::ProductLibrary& product = Product();
    if (product.handle() == nullptr) {
        state.SkipWithError(product.loadError().c_str());
        return;
    }
    Driver::get().reset();
    vcengine::Control library(product.root().hostPath(kyn::test::ProductLibrary::kEnginePath));
    if (!library.ok()) {
        state.SkipWithError("the driver library's controls are missing");
        return;
    }
    library.reset();
    product.setDriverInterface("c2.kyn.avc.encoder", engine.driverIntf);
    auto factory = std::make_unique<kyn::test::ScopedFactory>(product, "CreateCodec2AvcFactory");
    std::shared_ptr<C2Component> component;
    if (factory->get() == nullptr || (*factory)->createComponent(1, &component) != C2_OK) {
        state.SkipWithError("no component");
        return;
    }
    auto listener = std::make_shared<kyn::test::WorkCollector>();
    component->setListener_vb(listener, C2_MAY_BLOCK);
    C2StreamPictureSizeInfo::input pictureSize(0u, size.width, size.height);
    C2StreamBitrateInfo::output bitrate(0u, kyn::test::bench::bitrateAt(size));
    C2StreamFrameRateInfo::output frameRate(0u, 30.f);
    C2StreamSyncFrameIntervalTuning::output sync(0u, 1000000);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (component->intf()->config_vb({&pictureSize, &bitrate, &frameRate, &sync}, C2_MAY_BLOCK,
                                     &failures) != C2_OK ||
        component->start() != C2_OK) {
        state.SkipWithError("the component refused its stream");
        return;
    }

    kyn::test::MovingPictures pictures(size.width, size.height,
                                       kyn::test::MovingPictures::Texture::kNoisy);
    std::vector<std::shared_ptr<C2GraphicBlock>> blocks;
    for (int i = 0; i < kDistinctPictures; ++i) blocks.push_back(pictures.block(i));
    // One work in flight: from queue_nb to its finished work, and the size of its coded picture.
    auto throughComponent = [&](int64_t i) -> kyn::test::bench::Coded {
        kyn::test::bench::Coded coded;
        const double start = kyn::test::bench::nowUs();
        if (kyn::test::queueWork(
                    *component,
                    kyn::test::makeWork(i, i * kFrameUs, blocks[i % kDistinctPictures])) != C2_OK ||
            !listener->waitForWorks(1, kPictureTimeout)) {
            return coded;
        }
        const double arrived = listener->arrivalUs().front();
        std::vector<kyn::test::FinishedWork> done = kyn::test::readWorks(listener->take());
        if (done.size() != 1 || done[0].result != C2_OK || done[0].units.size() != 1) return coded;
        coded.us = arrived - start;
        coded.bytes = done[0].units[0].size();
        return coded;
    };
    // The first picture opens the stand-in's core, whose settings the core alone then takes;
    // both sides code it before the pairs start, so that they code the same stream.
    const kyn::test::bench::Coded first = throughComponent(0);
    if (first.us < 0) {
        state.SkipWithError("the first picture did not come back coded");
        return;
    }
    kyn::enccore::Settings settings;
    if (!(engine.driverIntf == std::string("v4l2") ? V4l2CoreSettings(&settings)
                                                   : ProprietaryCoreSettings(library, &settings))) {
        state.SkipWithError("the stand-in's settings are unknown");
        return;
    }
    // The stand-in read either the client's memory as it is or the component's conversion of
    // it; the core alone codes the bytes whose first picture codes to what the component's did.
    std::vector<std::vector<uint8_t>> asHeld, converted;
    for (int i = 0; i < kDistinctPictures; ++i) {
        asHeld.push_back(BlockBytes(blocks[i], settings));
        converted.push_back(ConvertedBytes(pictures.expected(i), settings));
    }
    // The stand-ins code on a thread of the engine's worker, which the engine raises; the core
    // alone codes at that priority too, or a loaded machine would favour the component.
    const int coderNice = EngineWorkerNice();
    std::unique_ptr<kyn::test::bench::CoreAlone> core;
    const std::vector<std::vector<uint8_t>>* packed = nullptr;
    auto coreAlone = [&](int64_t i) {
        const std::vector<uint8_t>& p = (*packed)[i % kDistinctPictures];
        const int own = getpriority(PRIO_PROCESS, 0);
        setpriority(PRIO_PROCESS, 0, coderNice);
        const kyn::test::bench::Coded coded = core->encode(p.data(), p.size(), i * kFrameUs);
        setpriority(PRIO_PROCESS, 0, own);
        return coded;
    };
    for (const auto* candidate : {&asHeld, &converted}) {
        core = std::make_unique<kyn::test::bench::CoreAlone>(settings);
        if (!core->ok()) {
            state.SkipWithError(core->error().c_str());
            return;
        }
        packed = candidate;
        if (coreAlone(0).bytes == first.bytes) break;
        packed = nullptr;
    }
    if (packed == nullptr) {
        state.SkipWithError("the first picture coded to another size by the core alone");
        return;
    }
    kyn::test::bench::runPaired(
            state, [&](int64_t i) { return coreAlone(i + 1); },
            [&](int64_t i) { return throughComponent(i + 1); });
    component->stop();
    component->release();
    component.reset();
    factory.reset();
    product.restoreConfig();
}

[[maybe_unused]] const bool kRegistered = [] {
    for (const EngineCase& engine : kEngines) {
        for (const PictureSize& size : kSizes) {
            const std::string name = std::string("BM_Component/") + engine.name + "/Avc/" +
                                     kyn::test::bench::sizeName(size);
            benchmark::RegisterBenchmark(name.c_str(), BM_Component, engine, size)
                    ->Iterations(kyn::test::bench::picturesAt(size))
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
