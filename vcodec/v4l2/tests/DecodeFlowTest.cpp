// The decoder engine on a stand-in decoder node: clips coded by the encoder engine decoded
// back, the source change of a new picture size, flush, reset, end of stream, and driver
// failures, each with every buffer handed back.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include <kynvcodec/StandInDecoder.h>
#include <vcodec/v4l2/VCodecV4L2Dec.h>

#include "EngineFixture.h"

namespace vcodec::v4l2::test {
namespace {

using Driver = kyn::vcodec_driver::Driver;
// The queue on which the decoder hands out pictures, used to pick its formats and failures from
// the driver's.
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

// Makes a one-plane buffer on an anonymous memory file. The Dma length is the capacity while the
// plane length is only the bytes written, so an empty pool buffer starts at 0. The descriptor also
// goes into fds, whose owner closes it.
std::shared_ptr<vcodec::Buffer> memoryBuffer(const std::vector<uint8_t>& bytes, size_t capacity,
                                             std::vector<int>* fds) {
    const int fd = memfd_create("dec", MFD_CLOEXEC);
    EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(capacity)));
    if (!bytes.empty()) {
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), 0));
    }
    fds->push_back(fd);
    auto b = std::make_shared<vcodec::Buffer>();
    vcodec::Plane plane;
    plane.memory = std::make_shared<vcodec::Dma>(fd, static_cast<int64_t>(capacity));
    plane.length = static_cast<uint32_t>(bytes.size());
    b->planes.push_back(plane);
    return b;
}

// Returns an empty vector both for a buffer without data and for a failed or short read, so a
// caller sees either as no picture.
std::vector<uint8_t> readBuffer(const vcodec::Buffer& b) {
    if (b.planes.empty() || b.planes[0].length == 0) return {};
    std::vector<uint8_t> out(b.planes[0].length);
    const int fd = static_cast<vcodec::Dma*>(b.planes[0].memory.get())->fd;
    if (pread(fd, out.data(), out.size(), b.planes[0].offset) != static_cast<ssize_t>(out.size()))
        return {};
    return out;
}

// A smooth moving picture, NV12.
std::vector<uint8_t> sourcePicture(uint32_t w, uint32_t h, int n) {
    // Luma takes w * h bytes and the interleaved chroma half as many: 96x64 gives 6144 + 3072 =
    // 9216.
    std::vector<uint8_t> p(w * h * 3 / 2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p[y * w + x] = static_cast<uint8_t>(32 + (x + 2 * y + 3 * n) % 160);
    // Each step covers one Cb and Cr pair. Chroma is the same in each picture; only the luma above
    // depends on n, which is what tells neighbouring pictures apart.
    for (uint32_t i = 0; i < w * h / 2; i += 2) {
        p[w * h + i] = static_cast<uint8_t>(110 + (i / 2) % 30);
        p[w * h + i + 1] = static_cast<uint8_t>(140 - (i / 4) % 20);
    }
    return p;
}

// Different sizes or empty input give 0, which fails the 30 dB limit used below. Equal pictures
// give 99, because the formula would divide by zero.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

struct Unit {
    std::vector<uint8_t> bytes;
    uint64_t timestamp = 0;
    uint32_t flags = 0;
};

// What encode returns: the source pictures to compare with and the coded units to send. The
// headers are a unit of their own, so 8 pictures come with 9 units.
struct Clip {
    uint32_t width = 0, height = 0;
    std::map<uint64_t, std::vector<uint8_t>> pictures;  // by timestamp
    std::vector<Unit> units;                            // headers first
};

// A decoder's client: a pool of picture buffers, each with its own identifier, lent to the
// engine and taken back when they return.
class DecoderClient {
public:
    // The buffers are never enlarged, so capacity must fit the largest picture of the test: 128x96
    // in NV12 needs 18432 bytes.
    explicit DecoderClient(size_t pool, size_t capacity) {
        for (size_t i = 0; i < pool; ++i) {
            auto b = memoryBuffer({}, capacity, &mFds);
            b->clientId = 1000 + i;
            mFree.push_back(b);
        }
        mPool = pool;
    }
    // The list also holds the descriptors made by input(), so input memory stays open as long as
    // the client lives.
    ~DecoderClient() {
        for (int fd : mFds) ::close(fd);
    }

    // The lambdas run while the test thread reads the same lists, so they take lock, and those
    // that add to a list wake waitFor through cond.
    std::shared_ptr<vcodec::Callback> callback() {
        auto cb = std::make_shared<vcodec::Callback>();
        cb->inputBufferReturned = [this](std::shared_ptr<vcodec::Buffer> b) {
            std::lock_guard<std::mutex> l(lock);
            inputs.push_back(b);
            cond.notify_all();
        };
        cb->outputBufferReady = [this](std::shared_ptr<vcodec::Buffer> b) {
            // The pending request is moved out under the lock but called after its release. It may
            // ask for a buffer at once, and getAvailableOutputBuffer takes the same mutex, which
            // is not recursive.
            std::function<void()> notify;
            {
                std::lock_guard<std::mutex> l(lock);
                // Buffers handed back by a flush lack FILLED; they refill the pool but are not
                // recorded as pictures. The bytes are copied here because the buffer may be lent
                // again as soon as the lock is free.
                if (b->flags & vcodec::BUFFER_STATE_FILLED) {
                    Picture p{b->timestamp, b->flags, readBuffer(*b), b->config};
                    pictures.push_back(std::move(p));
                }
                // Puts the buffer back as it was when new; a stale FILLED flag would make a later
                // flush look like a picture.
                b->planes[0].length = 0;
                b->flags = 0;
                mFree.push_back(b);
                notify.swap(mNotify);
                cond.notify_all();
            }
            if (notify) notify();
        };
        cb->getAvailableOutputBuffer = [this](std::function<void()> notify, uint32_t, int&) {
            std::lock_guard<std::mutex> l(lock);
            // A null result means none can be lent now. The callback is kept so that the engine
            // can be told when a buffer returns or the pause ends; a later request replaces an
            // earlier one.
            if (mFree.empty() || mPaused) {
                mNotify = notify;
                return std::shared_ptr<vcodec::Buffer>();
            }
            auto b = mFree.front();
            mFree.erase(mFree.begin());
            return b;
        };
        cb->notifyEvent = [this](std::shared_ptr<vcodec::EventInfo> e) {
            std::lock_guard<std::mutex> l(lock);
            events.push_back(e);
            cond.notify_all();
        };
        return cb;
    }

    std::shared_ptr<vcodec::Buffer> input(const Unit& u) {
        std::lock_guard<std::mutex> l(lock);
        // The capacity is at least 1, so that a unit without bytes still gets memory of non-zero
        // size.
        auto b = memoryBuffer(u.bytes, std::max<size_t>(u.bytes.size(), 1), &mFds);
        b->timestamp = u.timestamp;
        b->flags = u.flags;
        return b;
    }

    // The predicate runs with lock held. It may read the lists, ended() and allBack() directly,
    // but calling eventMessages() from it would lock the same mutex twice. Returns false if the
    // condition is still unmet after ms milliseconds.
    template <typename Pred>
    bool waitFor(Pred pred, int ms = 10000) {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::milliseconds(ms), pred);
    }
    // While paused no buffer is lent, so that the test can see every buffer back.
    void pause(bool paused) {
        std::function<void()> notify;
        {
            std::lock_guard<std::mutex> l(lock);
            mPaused = paused;
            // Ending the pause has to wake a request refused meanwhile, since no buffer may be on
            // its way back to do it.
            if (!paused) notify.swap(mNotify);
        }
        if (notify) notify();
    }
    // Takes no lock, for use inside waitFor. The list is not cleared between streams, so the EOS
    // of an earlier stream still counts until a further picture arrives.
    bool ended() { return !pictures.empty() && (pictures.back().flags & vcodec::BUFFER_STATE_EOS); }
    // Takes no lock either. It stays true only while paused, because otherwise the engine may
    // borrow a buffer again at once.
    bool allBack() { return mFree.size() == mPool; }
    std::vector<std::string> eventMessages() {
        std::lock_guard<std::mutex> l(lock);
        std::vector<std::string> out;
        for (auto& e : events) out.push_back(e->message);
        return out;
    }

    struct Picture {
        uint64_t timestamp;
        uint32_t flags;
        std::vector<uint8_t> bytes;
        std::shared_ptr<vcodec::Config> snapshot;
    };
    std::mutex lock;
    std::condition_variable cond;
    std::vector<Picture> pictures;
    std::vector<std::shared_ptr<vcodec::Buffer>> inputs;
    std::vector<std::shared_ptr<vcodec::EventInfo>> events;

private:
    std::vector<std::shared_ptr<vcodec::Buffer>> mFree;
    std::function<void()> mNotify;
    std::vector<int> mFds;
    size_t mPool = 0;
    bool mPaused = false;
};

// Each test codes its clips with a real encoder engine, then feeds them to a decoder whose
// callbacks point into a DecoderClient.
class DecodeFlowTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Both nodes are needed: the encoder to make the clips and the decoder under test.
        Driver::get().setNodes({{0, "kyn-vcodec-enc"}, {1, "kyn-vcodec-dec"}});
    }
    void TearDown() override {
        // The engine goes first, as the clients it calls back are members of this fixture and are
        // destroyed after TearDown.
        if (decoder) decoder->Destroy();
        decoder.reset();
        EngineTest::TearDown();
    }

    // |count| pictures coded by the encoder engine, headers as their own first unit.
    Clip encode(const char* codec, uint32_t fourcc, uint32_t w, uint32_t h, int count,
                uint64_t firstTs) {
        Clip clip;
        clip.width = w;
        clip.height = h;
        Recorder rec;
        auto enc = std::dynamic_pointer_cast<VCodecV4L2>(v4l2_getVCodec(codec));
        std::shared_ptr<vcodec::Config> cfg;
        std::shared_ptr<vcodec::Capabilities> capabilities;
        EXPECT_EQ(0, enc->Initialize(nullptr, cfg, capabilities));
        enc->SetCallback(rec.callback());
        // writeStartupConfig is given only the size, so the fixture's config has to point to this
        // encoder beforehand.
        config = cfg;
        writeStartupConfig(w, h);
        cfg->setValue<uint32_t>("output.media-type", fourcc);
        // Keeps the headers out of the first picture, so they come as a separate unit; the count +
        // 1 check at the end relies on it.
        cfg->setValue<uint32_t>("output.buffers.prepend-header", 0);
        cfg->setValue<uint32_t>("coded.bitrate", 4000000);
        cfg->setValue<uint32_t>("coded.pl.profile", 0);
        cfg->setValue<uint32_t>("coded.pl.level", 0);
        enc->Start();
        for (int i = 0; i < count; ++i) {
            // Timestamps are microseconds at about 30 pictures a second and serve as keys of the
            // source pictures: with firstTs 1000000 the third picture gets 1066666.
            const uint64_t ts = firstTs + static_cast<uint64_t>(i) * 33333;
            auto p = rec.picture(pictureSize(w, h), 1, ts);
            clip.pictures[ts] = sourcePicture(w, h, i);
            // The known picture has to be in the buffer before it is queued, since the encoder may
            // read it from then on.
            EXPECT_EQ(static_cast<ssize_t>(clip.pictures[ts].size()),
                      pwrite(static_cast<vcodec::Dma*>(p->planes[0].memory.get())->fd,
                             clip.pictures[ts].data(), clip.pictures[ts].size(), 0));
            enc->EnqueInputBuffer(p);
        }
        auto eos = std::make_shared<vcodec::Buffer>();
        eos->flags = vcodec::BUFFER_STATE_EOS;
        enc->EnqueInputBuffer(eos);
        EXPECT_TRUE(rec.waitFor([&] {
            return !rec.outputs.empty() && (rec.outputs.back()->flags & vcodec::BUFFER_STATE_EOS);
        }));
        enc->Destroy();
        std::lock_guard<std::mutex> l(rec.mLock);
        // rec.bytes and rec.outputs run in parallel. An output without bytes, such as a bare
        // end-of-stream marker, is not a unit to send.
        for (size_t i = 0; i < rec.outputs.size(); ++i) {
            if (rec.bytes[i].empty()) continue;
            // Only the codec-config flag is kept. An EOS copied from the encoder would end the
            // decoder's stream too early, for instance between two clips sent one after the other.
            clip.units.push_back({rec.bytes[i], rec.outputs[i]->timestamp,
                                  rec.outputs[i]->flags & vcodec::BUFFER_STATE_CODEC_CONFIG});
        }
        EXPECT_EQ(static_cast<size_t>(count) + 1, clip.units.size());
        return clip;
    }

    // The client lives until the engine that calls it is gone.
    DecoderClient& makeClient(size_t pool, size_t capacity) {
        if (decoder) decoder->Destroy();
        // Earlier clients stay in the vector, and the unique_ptr keeps their addresses fixed when
        // it grows, so returned references remain valid for the whole test.
        clients.push_back(std::make_unique<DecoderClient>(pool, capacity));
        return *clients.back();
    }

    // A decoder engine started for |fourcc| pictures in NV12.
    void startDecoder(DecoderClient& client, uint32_t fourcc,
                      const char* name = "c2.kyn.avc.decoder.v4l2") {
        decoder = std::dynamic_pointer_cast<VCodecV4L2>(v4l2_getVCodec(name));
        // A failed ASSERT leaves only this helper; the calling test goes on after it.
        ASSERT_TRUE(decoder);
        ASSERT_EQ("VCodecV4L2Dec", decoder->name());
        ASSERT_EQ(0, decoder->Initialize(nullptr, decConfig, decCaps));
        // The callback must be in place before Start, since a running engine asks it for output
        // buffers.
        decoder->SetCallback(client.callback());
        decConfig->setValue<uint32_t>("input.media-type", fourcc);
        decConfig->setValue<uint32_t>("raw.pixel-format", V4L2_PIX_FMT_NV12);
        decConfig->setValue<uint32_t>("input.buffers.max-size", 256 * 1024);
        decoder->Start();
        ASSERT_EQ(vcodec::VCODEC_STATE_IDLE, decoder->getState());
    }
    void send(DecoderClient& client, const Clip& clip) {
        for (const auto& u : clip.units) decoder->EnqueInputBuffer(client.input(u));
    }
    void sendEnd(DecoderClient& client, uint64_t ts) {
        Unit eos;
        eos.flags = vcodec::BUFFER_STATE_EOS;
        eos.timestamp = ts;
        auto b = client.input(eos);
        // Without planes the buffer carries only the EOS flag and the timestamp;
        // transferBufferV4L2 gives such a buffer a length of 0.
        b->planes.clear();
        decoder->EnqueInputBuffer(b);
    }
    // Every picture of |clip| came out in order with its timestamp and matches its source.
    void expectPictures(DecoderClient& client, const Clip& clip, size_t from = 0) {
        std::lock_guard<std::mutex> l(client.lock);
        std::vector<DecoderClient::Picture> got;
        // Empty pictures and timestamps of other clips are passed over, so two clips in one stream
        // can be checked in turn. The from index leaves out an earlier run of the same clip, whose
        // timestamps are equal.
        for (size_t i = from; i < client.pictures.size(); ++i)
            if (!client.pictures[i].bytes.empty() &&
                clip.pictures.count(client.pictures[i].timestamp))
                got.push_back(client.pictures[i]);
        ASSERT_EQ(clip.pictures.size(), got.size());
        // The map is sorted by timestamp, so walking both lists in step also checks the output
        // order.
        auto source = clip.pictures.begin();
        for (const auto& p : got) {
            EXPECT_EQ(source->first, p.timestamp);
            // 30 dB allows for coding loss: it equals a mean squared error of about 65, far less
            // than a wrong or damaged picture would normally give.
            EXPECT_GT(psnr(source->second, p.bytes), 30.0) << "picture at " << p.timestamp;
            ++source;
        }
    }

    std::vector<std::unique_ptr<DecoderClient>> clients;
    std::shared_ptr<VCodecV4L2> decoder;
    std::shared_ptr<vcodec::Config> decConfig;
    std::shared_ptr<vcodec::Capabilities> decCaps;
};

TEST_F(DecodeFlowTest, ClipsOfTheEncoderDecodeBackInOrder) {
    struct Case {
        const char* encoder;
        const char* decoder;
        uint32_t fourcc;
    };
    for (const Case c :
         {Case{"c2.kyn.avc.encoder.v4l2", "c2.kyn.avc.decoder.v4l2", V4L2_PIX_FMT_H264},
          Case{"c2.kyn.hevc.encoder.v4l2", "c2.kyn.hevc.decoder.v4l2", V4L2_PIX_FMT_H265}}) {
        SCOPED_TRACE(c.decoder);
        // The first timestamp is above 2^32 (4294967296), so a cut to 32 bits anywhere between
        // input and output would show up as a wrong picture time.
        const Clip clip = encode(c.encoder, c.fourcc, 96, 64, 8, 5000000000ull);
        DecoderClient& client = makeClient(6, 96 * 64 * 3 / 2);
        startDecoder(client, c.fourcc, c.decoder);
        send(client, clip);
        // The end lies after the last picture, whose timestamp is 5000233331.
        sendEnd(client, 6000000000ull);
        ASSERT_TRUE(client.waitFor([&] { return client.ended(); }));
        expectPictures(client, clip);
        EXPECT_EQ(std::vector<std::string>{"Output format changed"}, client.eventMessages());
        // The settled format reached the configuration, and every picture carries a snapshot.
        EXPECT_EQ(96u, *decConfig->getValue<uint32_t>("raw.size.width"));
        EXPECT_EQ(64u, *decConfig->getValue<uint32_t>("raw.size.height"));
        EXPECT_EQ(96u, *decConfig->getValue<uint32_t>("raw.crop.width"));
        {
            std::lock_guard<std::mutex> l(client.lock);
            ASSERT_TRUE(client.pictures.front().snapshot);
            EXPECT_EQ(96u, *client.pictures.front().snapshot->getValue<uint32_t>("raw.size.width"));
        }
        // The capture buffers still queued come back with the flush.
        client.pause(true);
        // The pause comes before the flush, or returned buffers could be lent again before the
        // full pool is seen.
        decoder->Flush();
        // Ten inputs are due back: the headers, eight pictures and the end-of-stream buffer.
        ASSERT_TRUE(client.waitFor(
                [&] { return client.inputs.size() == clip.units.size() + 1 && client.allBack(); }));
        decoder->Destroy();
        decoder.reset();
        Driver::get().clearRecords();
    }
}

TEST_F(DecodeFlowTest, ANewPictureSizeRenegotiatesTheCaptureSide) {
    const Clip small = encode("c2.kyn.avc.encoder.v4l2", V4L2_PIX_FMT_H264, 64, 64, 4, 1000000);
    const Clip large = encode("c2.kyn.avc.encoder.v4l2", V4L2_PIX_FMT_H264, 128, 96, 4, 2000000);
    DecoderClient& client = makeClient(6, 128 * 96 * 3 / 2);
    startDecoder(client, V4L2_PIX_FMT_H264);
    // Both clips are sent without a pause or an end between them, so the decoder meets the new
    // size in the middle of a running stream.
    send(client, small);
    send(client, large);
    sendEnd(client, 3000000);
    ASSERT_TRUE(client.waitFor([&] { return client.ended(); }));
    expectPictures(client, small);
    expectPictures(client, large);
    // One event for the first format and one for the change from 64x64 to 128x96.
    EXPECT_EQ((std::vector<std::string>{"Output format changed", "Output format changed"}),
              client.eventMessages());
    EXPECT_EQ(128u, *decConfig->getValue<uint32_t>("raw.size.width"));
    EXPECT_EQ(96u, *decConfig->getValue<uint32_t>("raw.size.height"));
    // The capture side was asked for its 32 slots again, after its buffers were released.
    std::vector<uint32_t> counts;
    for (const auto& f : Driver::get().formatsSet(kOut)) counts.push_back(f.fmt.pix_mp.width);
    EXPECT_EQ(128u, counts.back());
    client.pause(true);
    decoder->Flush();
    ASSERT_TRUE(client.waitFor([&] { return client.allBack(); }));
}

TEST_F(DecodeFlowTest, FlushAndResetMidStreamGiveEveryBufferBack) {
    const Clip clip = encode("c2.kyn.avc.encoder.v4l2", V4L2_PIX_FMT_H264, 64, 64, 6, 1000000);
    DecoderClient& client = makeClient(4, 64 * 64 * 3 / 2);
    startDecoder(client, V4L2_PIX_FMT_H264);
    for (const char* step : {"flush", "reset"}) {
        SCOPED_TRACE(step);
        const size_t before = client.pictures.size();
        // Sends the headers and three pictures but waits for only two, so the flush or reset can
        // meet work still in progress.
        for (size_t i = 0; i < 4; ++i) decoder->EnqueInputBuffer(client.input(clip.units[i]));
        ASSERT_TRUE(client.waitFor([&] { return client.pictures.size() >= before + 2; }));
        client.pause(true);
        if (std::string(step) == "flush") {
            decoder->Flush();
        } else {
            decoder->Reset();
            // A reset takes the engine back to INIT and it must be started again, whereas after a
            // flush it takes input at once.
            EXPECT_EQ(vcodec::VCODEC_STATE_INIT, decoder->getState());
            decoder->Start();
        }
        ASSERT_TRUE(client.waitFor([&] { return client.allBack(); }));
        // Lending starts again only after the whole pool was seen back; the replay below could not
        // produce output while paused.
        client.pause(false);
        // The stream plays again from its start, pictures and all.
        const size_t again = client.pictures.size();
        send(client, clip);
        sendEnd(client, 9000000);
        ASSERT_TRUE(client.waitFor([&] { return client.ended(); }));
        // Both rounds use the same timestamps, so again marks where this replay begins in the
        // list.
        expectPictures(client, clip, again);
        decoder->Flush();
    }
    // The size is 64x64 throughout, so neither the flush nor the reset may announce the format a
    // second time.
    EXPECT_EQ(std::vector<std::string>{"Output format changed"}, client.eventMessages());
}

TEST_F(DecodeFlowTest, EndOfStreamBeforeAnyPictureProducesNoOutput) {
    DecoderClient& client = makeClient(4, 64 * 64 * 3 / 2);
    startDecoder(client, V4L2_PIX_FMT_H264);
    sendEnd(client, 42);
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 1; }));
    // With no picture decoded there is no output to carry the end, so the returned input itself
    // tells the client, by both flags.
    EXPECT_EQ(vcodec::BUFFER_STATE_EOS | vcodec::BUFFER_STATE_NO_OUTPUT, client.inputs[0]->flags);
    // A unit without headers: the driver says so, and nothing else happens.
    const Clip clip = encode("c2.kyn.avc.encoder.v4l2", V4L2_PIX_FMT_H264, 64, 64, 3, 1000000);
    // Unit 0 holds the headers, so unit 2 is the second picture, sent to a decoder that has seen
    // no headers.
    decoder->EnqueInputBuffer(client.input(clip.units[2]));
    ASSERT_TRUE(client.waitFor([&] { return client.inputs.size() == 2; }));
    EXPECT_TRUE(client.eventMessages().empty());
    std::lock_guard<std::mutex> l(client.lock);
    // An output may still arrive, but it must not carry picture data.
    for (const auto& p : client.pictures) EXPECT_TRUE(p.bytes.empty());
}

TEST_F(DecodeFlowTest, DriverFailuresRaiseTheirEventAndLoseNothing) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        const char* event;
        uint32_t subType;
    };
    // A null event means the case checks only that the buffers come back. The count of 1000 keeps
    // a failure going for longer than the case is expected to need.
    const Case cases[] = {
            {"decoder error", [] { kyn::vcodec_driver::raiseDecoderError(); }, "DecodeError",
             vcodec::FATAL_ERROR_DECODE},
            {"poll fails", [] { Driver::get().failPolls(1000); }, "DecodeError",
             vcodec::FATAL_ERROR_DECODE},
            {"capture refused", [] { Driver::get().failRequest(VIDIOC_QBUF, EIO, kOut, 1000); },
             nullptr, 0},
    };
    const Clip clip = encode("c2.kyn.avc.encoder.v4l2", V4L2_PIX_FMT_H264, 64, 64, 6, 1000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderClient& client = makeClient(4, 64 * 64 * 3 / 2);
        startDecoder(client, V4L2_PIX_FMT_H264);
        // The failure is injected only after a picture has come out, so it strikes a running
        // stream. The format event is then events[0] and the failure events[1].
        for (size_t i = 0; i < 3; ++i) decoder->EnqueInputBuffer(client.input(clip.units[i]));
        ASSERT_TRUE(client.waitFor([&] { return !client.pictures.empty(); }));
        c.inject();
        // These units are queued after the failure, and they too have to be returned by the reset.
        for (size_t i = 3; i < clip.units.size(); ++i)
            decoder->EnqueInputBuffer(client.input(clip.units[i]));
        if (c.event) {
            ASSERT_TRUE(client.waitFor([&] { return client.events.size() >= 2; }));
            std::lock_guard<std::mutex> l(client.lock);
            EXPECT_EQ(c.event, client.events[1]->message);
            uint32_t sub = 0;
            // The size is checked before the memcpy, which reads the four bytes of the error code.
            ASSERT_EQ(4u, client.events[1]->data.size());
            memcpy(&sub, client.events[1]->data.data(), 4);
            EXPECT_EQ(c.subType, sub);
        }
        // Whatever failed, the reset hands back every input and every buffer lent.
        client.pause(true);
        decoder->Reset();
        // Seven inputs are due, the headers and six pictures, whether or not the driver ever took
        // them.
        ASSERT_TRUE(client.waitFor(
                [&] { return client.inputs.size() == clip.units.size() && client.allBack(); }));
        decoder->Destroy();
        decoder.reset();
        // Clears the injected failure so that the next case starts on a working driver; the nodes
        // are then set up again.
        Driver::get().reset();
        Driver::get().setNodes({{0, "kyn-vcodec-enc"}, {1, "kyn-vcodec-dec"}});
    }
}

}  // namespace
}  // namespace vcodec::v4l2::test
