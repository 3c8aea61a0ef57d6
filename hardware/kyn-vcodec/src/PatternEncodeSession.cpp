// A placeholder encoder: a fixed header and one small access unit per picture that
// carries the picture number and a checksum of its first plane. Key frames follow the
// GOP size and forced requests.
#include "EncodeSession.h"

namespace kyn::vcodec_driver {
namespace {

class PatternEncodeSession : public EncodeSession {
public:
    explicit PatternEncodeSession(const EncodeSettings& settings) : mSettings(settings) {}

    std::vector<uint8_t> header() override { return {0, 0, 0, 1, 'K', 'Y', 'N', 'H'}; }

    bool encode(const Picture& picture, bool forceKeyFrame, Packet* out) override {
        const bool key = forceKeyFrame || mCount == 0 ||
                         (mSettings.gop > 0 && mCount % static_cast<uint64_t>(mSettings.gop) == 0);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < picture.planeSize[0]; ++i) sum = sum * 31 + picture.plane[0][i];
        out->bytes = {0, 0, 0, 1, static_cast<uint8_t>(key ? 'I' : 'P')};
        for (int shift = 0; shift < 64; shift += 8) out->bytes.push_back(static_cast<uint8_t>(mCount >> shift));
        for (int shift = 0; shift < 32; shift += 8) out->bytes.push_back(static_cast<uint8_t>(sum >> shift));
        out->keyFrame = key;
        ++mCount;
        return true;
    }

private:
    EncodeSettings mSettings;
    uint64_t mCount = 0;
};

}  // namespace

std::unique_ptr<EncodeSession> makeEncodeSession(const EncodeSettings& settings) {
    return std::make_unique<PatternEncodeSession>(settings);
}

}  // namespace kyn::vcodec_driver
