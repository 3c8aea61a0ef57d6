/*
 * Reads uncompressed pictures from a Y4M file in two stages. Open() reads and checks the header
 * line, then sizes mBuffer for one picture; each read() takes a frame line and exactly that many
 * sample bytes, and unpacks them into the caller's picture. The file position carries the state
 * between calls, so pictures come strictly in file order. A file that breaks off inside a picture
 * gives kShort, while malformed data or a failed read gives kError.
 */
#include "Y4mReader.h"

#include "RawYuvReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kyn::encode {
namespace {

constexpr size_t kMaxLine = 4096;
// The range message in parseHeader() spells this number out, so the two have to change together.
constexpr uint32_t kMaxSide = 16384;
constexpr char kMagic[] = "YUV4MPEG2";
// Has to stay an array: pictureCount() takes its sizeof, which a pointer would change.
constexpr char kFrame[] = "FRAME";

enum class Line { kOk, kEnd, kTooLong, kError };

// One line without its '\n'. kEnd only when nothing at all was left.
Line ReadLine(FILE* file, std::string* line) {
    // A last line without '\n' is still returned as kOk, so callers that care must ask feof(). The
    // newline is tested before the length, so a line of exactly kMaxLine bytes passes and one more
    // byte gives kTooLong.
    line->clear();
    for (;;) {
        const int c = fgetc(file);
        if (c == EOF) {
            if (ferror(file)) return Line::kError;
            return line->empty() ? Line::kEnd : Line::kOk;
        }
        if (c == '\n') return Line::kOk;
        if (line->size() >= kMaxLine) return Line::kTooLong;
        line->push_back(char(c));
    }
}

bool ParseNumber(const std::string& text, uint32_t* value) {
    // strtoull would accept leading blanks and signs, even "-1", so the first character must be a
    // digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(text.c_str(), &end, 10);
    // Rejects 64-bit overflow through errno, trailing text such as "25x" through end, and values
    // such as 4294967296 that do not fit 32 bits. The target is left untouched on failure.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    *value = uint32_t(v);
    return true;
}

// Whole names are compared, since a prefix test would let 420p10 through, whose samples are wider
// than 8 bits.
bool IsSupportedColourSpace(const std::string& name) {
    return name == "420" || name == "420jpeg" || name == "420paldv" || name == "420mpeg2";
}

}  // namespace

std::unique_ptr<Y4mReader> Y4mReader::Open(FILE* file, uint64_t fileSize, std::string* error) {
    // The reader owns the file from here on, so every failing return closes it through the
    // destructor.
    std::unique_ptr<Y4mReader> reader(new Y4mReader(file));
    reader->mFileSize = fileSize;
    std::string header;
    const Line line = ReadLine(file, &header);
    if (line == Line::kError) {
        *error = std::string("reading the Y4M header failed: ") + strerror(errno);
        return nullptr;
    }
    if (line == Line::kTooLong) {
        *error = "the Y4M header line is longer than " + std::to_string(kMaxLine) + " bytes";
        return nullptr;
    }
    if (!reader->parseHeader(header, error)) return nullptr;
    // The extra byte is the newline that ReadLine() dropped.
    reader->mHeaderBytes = header.size() + 1;
    // Allocated only after parseHeader() has limited both sides, so a header cannot ask for an
    // arbitrarily large buffer.
    reader->mBuffer.resize(RawYuvReader::PictureBytes(reader->mWidth, reader->mHeight));
    return reader;
}

bool Y4mReader::parseHeader(const std::string& header, std::string* error) {
    std::istringstream tokens(header);
    std::string token;
    if (!(tokens >> token) || token != kMagic) {
        *error = "not a Y4M file: the header does not start with YUV4MPEG2";
        return false;
    }
    bool hasWidth = false, hasHeight = false;
    // Tags may come in any order, and a repeated one overrides the earlier value. Extraction skips
    // blanks, so a token has at least its tag letter.
    while (tokens >> token) {
        const char tag = token[0];
        const std::string value = token.substr(1);
        switch (tag) {
            case 'W':
                hasWidth = ParseNumber(value, &mWidth);
                if (!hasWidth) {
                    *error = "Y4M header: bad width " + token;
                    return false;
                }
                break;
            case 'H':
                hasHeight = ParseNumber(value, &mHeight);
                if (!hasHeight) {
                    *error = "Y4M header: bad height " + token;
                    return false;
                }
                break;
            case 'F': {
                // The rate is a ratio such as 30000:1001; a zero on either side is refused.
                // Without this tag mRate keeps its default.
                const size_t colon = value.find(':');
                uint32_t num = 0, den = 0;
                if (colon == std::string::npos || !ParseNumber(value.substr(0, colon), &num) ||
                    !ParseNumber(value.substr(colon + 1), &den) || num == 0 || den == 0) {
                    *error = "Y4M header: bad frame rate " + token;
                    return false;
                }
                mRate = Rate{num, den};
                break;
            }
            case 'C':
                if (!IsSupportedColourSpace(value)) {
                    *error = "Y4M colour space " + value +
                             " is not supported (only 8-bit 4:2:0: 420, 420jpeg, 420paldv, "
                             "420mpeg2)";
                    return false;
                }
                break;
            default: break;  // interlacing, aspect ratio and extensions do not change the samples
        }
    }
    // Checked after the loop because a missing tag is known only once the whole line has been
    // seen.
    if (!hasWidth || !hasHeight) {
        *error = "Y4M header: no width (W) or height (H)";
        return false;
    }
    if (mWidth == 0 || mHeight == 0 || mWidth > kMaxSide || mHeight > kMaxSide) {
        *error = "Y4M header: picture size " + std::to_string(mWidth) + "x" +
                 std::to_string(mHeight) + " is outside 1 to 16384";
        return false;
    }
    return true;
}

Y4mReader::~Y4mReader() { fclose(mFile); }

// Gives no estimate if the file size does not exceed the header, where the unsigned subtraction
// would give zero or wrap.
std::optional<uint64_t> Y4mReader::pictureCount() const {
    // An estimate for the progress line: frame lines without parameters.
    if (mFileSize <= mHeaderBytes || mBuffer.empty()) return std::nullopt;
    // sizeof(kFrame) is 6, its terminating zero standing in for the newline. For 16x8 pictures, a
    // 23-byte header and 419 bytes in all, (419 - 23) / (192 + 6) gives 2.
    return (mFileSize - mHeaderBytes) / (mBuffer.size() + sizeof(kFrame));
}

PictureSource::Result Y4mReader::read(Picture* picture) {
    std::string line;
    switch (ReadLine(mFile, &line)) {
        // No bytes at all before the next frame line is the regular end of the clip.
        case Line::kEnd: return Result::kEnd;
        case Line::kError:
            mError = std::string("reading the input failed: ") + strerror(errno);
            return Result::kError;
        case Line::kTooLong:
        case Line::kOk: break;
    }
    // The word must end there or be followed by a blank and parameters, so "FRAME Ixyz" passes and
    // "FRAMES" does not.
    if (line.compare(0, strlen(kFrame), kFrame) != 0 ||
        (line.size() > strlen(kFrame) && line[strlen(kFrame)] != ' ')) {
        // A partial line such as "FRA" at the end of the file is a cut-off clip; the same mismatch
        // with more data behind it is a damaged one.
        if (feof(mFile)) {
            mError = "the input ends inside the header of picture " + std::to_string(mRead + 1);
            return Result::kShort;
        }
        mError = "Y4M picture " + std::to_string(mRead + 1) + ": no FRAME line where one belongs";
        return Result::kError;
    }
    const size_t got = fread(mBuffer.data(), 1, mBuffer.size(), mFile);
    if (got < mBuffer.size()) {
        if (ferror(mFile)) {
            mError = std::string("reading the input failed: ") + strerror(errno);
            return Result::kError;
        }
        mError = "the input ends inside picture " + std::to_string(mRead + 1) + ": " +
                 std::to_string(got) + " of " + std::to_string(mBuffer.size()) + " bytes";
        return Result::kShort;
    }
    *picture = Picture::Blank(mWidth, mHeight);
    // Y4M stores the planes one after another as Y, U and V, which is the I420 layout. mRead
    // counts only complete pictures, so mRead + 1 names the one being read in the messages above.
    UnpackPicture(mBuffer.data(), RawLayout::kI420, picture);
    ++mRead;
    return Result::kPicture;
}

}  // namespace kyn::encode
