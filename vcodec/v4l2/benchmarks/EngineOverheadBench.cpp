// Engine overhead per picture: the same 640x360 pictures encoded by the encoding core
// alone, and through the V4L2 engine on the stand-in node (which uses that core).
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>
#include <enccore/Encoder.h>
#include <kynvcodec/StandInDriver.h>
#include <v4l2/KynVideoDev.h>
#include <v4l2/VCodecV4L2Enc.h>

namespace {

constexpr uint32_t kWidth = 640, kHeight = 360;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;
constexpr int kPictures = 30;

// The pictures both runs encode: a moving gradient in NV12, each in its own memfd.
struct Pictures {
    Pictures() {
        for (int i = 0; i < kPictures; ++i) {
            const int fd = memfd_create("picture", MFD_CLOEXEC);
            if (ftruncate(fd, kPictureBytes) != 0) abort();
            auto* p = static_cast<uint8_t*>(mmap(nullptr, kPictureBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x) p[y * kWidth + x] = static_cast<uint8_t>(x + y + 4 * i);
            memset(p + kWidth * kHeight, 128, kPictureBytes - kWidth * kHeight);
            fds.push_back(fd);
            maps.push_back(p);
        }
    }
    std::vector<int> fds;
    std::vector<uint8_t*> maps;
};

Pictures& pictures() {
    static Pictures p;
    return p;
}

void BM_EncodingCoreAlone(benchmark::State& state) {
    kyn::enccore::Settings s;
    s.codec = kyn::enccore::Codec::kH264;
    s.width = kWidth;
    s.height = kHeight;
    s.layout = kyn::enccore::PixelLayout::kNV12;
    s.rateControl = kyn::enccore::RateControl::kConstant;
    s.bitrate = 2000000;
    s.keyFramePeriod = 30;
    s.profile = kyn::enccore::Profile::kHigh;
    s.level = 40;
    s.minQp = 10;
    s.maxQp = 51;
    std::string error;
    auto encoder = kyn::enccore::Encoder::create(s, &error);
    std::vector<uint8_t> out(1 << 20);
    int64_t i = 0;
    for (auto _ : state) {
        kyn::enccore::Picture p;
        p.planes[0] = {pictures().maps[i % kPictures], kPictureBytes};
        p.timestampUs = i * 33333;
        encoder->encode(p);
        kyn::enccore::Unit unit;
        while (encoder->hasUnit()) encoder->takeUnit({out.data(), out.size()}, &unit);
        ++i;
    }
}
BENCHMARK(BM_EncodingCoreAlone)->Unit(benchmark::kMillisecond);

// One picture per iteration: enqueued, and waited for until its bitstream comes back.
void BM_EngineOnStandInNode(benchmark::State& state) {
    kyn::vcodec_driver::Driver::get().reset();
    std::mutex lock;
    std::condition_variable cond;
    int outputsBack = 0;
    std::vector<int> outputFds;
    auto cb = std::make_shared<vcodec::Callback>();
    cb->inputBufferReturned = [](std::shared_ptr<vcodec::Buffer>) {};
    cb->outputBufferReady = [&](std::shared_ptr<vcodec::Buffer> b) {
        std::lock_guard<std::mutex> l(lock);
        if (!(b->flags & vcodec::BUFFER_STATE_CODEC_CONFIG)) ++outputsBack;
        cond.notify_all();
    };
    cb->getAvailableOutputBuffer = [&](std::function<void()>, uint32_t, int&) {
        const int fd = memfd_create("bitstream", MFD_CLOEXEC);
        if (ftruncate(fd, 1 << 20) != 0) abort();
        outputFds.push_back(fd);
        auto b = std::make_shared<vcodec::Buffer>();
        vcodec::Plane plane;
        plane.memory = std::make_shared<vcodec::Dma>(fd, 1 << 20);
        b->planes.push_back(plane);
        return b;
    };
    auto engine = v4l2_getVCodec("c2.kyn.avc.encoder.v4l2");
    std::shared_ptr<vcodec::Config> config;
    std::shared_ptr<vcodec::Capabilities> caps;
    engine->Initialize(nullptr, config, caps);
    engine->SetCallback(cb);
    auto set = [&](const char* key, uint32_t v) { config->setValue<uint32_t>(key, v); };
    set("raw.pixel-format", V4L2_PIX_FMT_NV12);
    set("raw.size.width", kWidth);
    set("raw.size.height", kHeight);
    set("coded.frame-rate", 30);
    set("coding.sync-frame-interval", 30);
    set("coded.bitrate", 2000000);
    set("algo.bitrate-mode", V4L2_MPEG_VIDEO_BITRATE_MODE_CBR);
    set("kyn.venc.max.qp", 51);
    set("kyn.venc.min.qp", 10);
    set("output.media-type", V4L2_PIX_FMT_H264);
    set("output.buffers.prepend-header", 1);
    set("coded.pl.profile", V4L2_MPEG_VIDEO_H264_PROFILE_HIGH);
    set("coded.pl.level", V4L2_MPEG_VIDEO_H264_LEVEL_4_0);
    engine->Start();
    int64_t i = 0;
    for (auto _ : state) {
        auto b = std::make_shared<vcodec::Buffer>();
        vcodec::Plane plane;
        plane.memory = std::make_shared<vcodec::Dma>(pictures().fds[i % kPictures], kPictureBytes);
        plane.length = kPictureBytes;
        b->planes.push_back(plane);
        b->timestamp = static_cast<uint64_t>(i) * 33333;
        engine->EnqueInputBuffer(b);
        std::unique_lock<std::mutex> l(lock);
        cond.wait(l, [&] { return outputsBack > i; });
        ++i;
    }
    engine->Destroy();
    for (int fd : outputFds) close(fd);
    kyn::vcodec_driver::Driver::get().reset();
}
BENCHMARK(BM_EngineOnStandInNode)->Unit(benchmark::kMillisecond);

}  // namespace
