// The decoder behind a decoder node: turns access units into pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kyn::vcodec_driver {

// One decoded picture, 8-bit 4:2:0 in three tightly packed planes (Y, U, V).
struct DecodedFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t timestampUs = 0;
    std::vector<uint8_t> y, u, v;
};

class DecodeSession {
public:
    enum class Result {
        kOk,
        kNoHeader,  // nothing decodable yet: the stream has not given its headers
        kError,     // the unit could not be decoded
    };
    virtual ~DecodeSession() = default;
    // Decodes one unit; |headers| marks a unit of stream headers only. The pictures it
    // completes are appended to |out| in display order.
    virtual Result decode(const uint8_t* data, size_t size, int64_t timestampUs, bool headers,
                          std::vector<DecodedFrame>* out) = 0;
    // End of stream: the pictures still held come out; the session then takes a new stream.
    virtual void drain(std::vector<DecodedFrame>* out) = 0;
    // A new position in the stream: pictures held are dropped, the headers stay known.
    virtual void flush() = 0;
};

// A session for the coded |fourcc|; null when the format cannot be decoded.
std::unique_ptr<DecodeSession> makeDecodeSession(uint32_t fourcc);

}  // namespace kyn::vcodec_driver
