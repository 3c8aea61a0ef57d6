/*
 * Turns coded units back into pictures so that tests can compare them with the input. The units
 * are regrouped into packets, with stream headers either passed apart or joined to the picture
 * that follows, and the shared stream decoder does the rest.
 */
#include <testsupport/StreamDecode.h>

#include "StreamCheck.h"

namespace kyn::enccore::test {
namespace {

kyn::test::StreamCodec streamCodec(Codec codec) {
    switch (codec) {
        case Codec::kH264: return kyn::test::StreamCodec::kH264;
        case Codec::kHevc: return kyn::test::StreamCodec::kHevc;
        case Codec::kMpeg4: return kyn::test::StreamCodec::kMpeg4;
        case Codec::kH263: return kyn::test::StreamCodec::kH263;
    }
    return kyn::test::StreamCodec::kH264;
}

}  // namespace

std::vector<Planar> decode(Codec codec, const std::vector<CodedUnit>& units, bool asExtradata) {
    std::vector<uint8_t> headers;
    size_t first = 0;
    // Just a leading header unit is taken out of band; without one, the whole stream goes in band.
    if (asExtradata && !units.empty() && units[0].unit.kind == UnitKind::kCodecConfig) {
        headers = units[0].bytes;
        first = 1;
    }
    // In band, headers lead the next picture as they do in a stream written to a file.
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> pending;
    for (size_t i = first; i < units.size(); ++i) {
        pending.insert(pending.end(), units[i].bytes.begin(), units[i].bytes.end());
        if (units[i].unit.kind == UnitKind::kCodecConfig) continue;
        // Units of config, A, B become the packets config+A and B. Headers with no picture after
        // them are never pushed.
        packets.push_back(std::move(pending));
        // A moved-from vector has an unspecified value, so it is cleared before it is filled
        // again.
        pending.clear();
    }
    std::vector<Planar> pictures;
    for (auto& decoded : kyn::test::decodeStream(streamCodec(codec), headers, packets)) {
        Planar picture;
        picture.width = decoded.width;
        picture.height = decoded.height;
        picture.y = std::move(decoded.y);
        picture.u = std::move(decoded.u);
        picture.v = std::move(decoded.v);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

}  // namespace kyn::enccore::test
