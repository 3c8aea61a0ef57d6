// Decodes an elementary stream file with libavcodec, picture by picture in display order.
#pragma once

#include "Options.h"
#include "Picture.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace kyn::encode {

class StreamDecoder {
public:
    enum class Result { kPicture, kEnd, kError };

    // Opens |path| for decoding as |codec|; null with the reason in |error|.
    static std::unique_ptr<StreamDecoder> Open(Codec codec, const std::string& path,
                                               std::string* error);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // The next decoded picture. kError for a stream libavcodec cannot decode, or a picture
    // that is not 8-bit 4:2:0; error() says which.
    Result next(Picture* picture);
    const std::string& error() const { return mError; }

private:
    StreamDecoder() = default;
    bool feed();  // parses more of the file into packets for the decoder
    bool send(AVPacket* packet);
    bool receive();  // moves decoded frames into mPictures

    FILE* mFile = nullptr;
    AVCodecContext* mContext = nullptr;
    AVCodecParserContext* mParser = nullptr;
    AVFrame* mFrame = nullptr;
    AVPacket* mPacket = nullptr;
    bool mFileDone = false;
    bool mFlushed = false;
    std::deque<Picture> mPictures;
    std::string mError;
};

}  // namespace kyn::encode
