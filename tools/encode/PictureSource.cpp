/*
 * Turns the command-line options into one picture source. With no input named it builds the test
 * pattern; otherwise it opens the file, looks at its first bytes and hands the open file to the
 * Y4M or the raw reader. Paths that stop before a reader gets the file close it here.
 */
#include "PictureSource.h"

#include "RawYuvReader.h"
#include "TestPattern.h"
#include "Y4mReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kyn::encode {
namespace {

constexpr uint32_t kPatternWidth = 352;
constexpr uint32_t kPatternHeight = 288;
constexpr uint32_t kPatternPictures = 30;

bool StartsWithY4mMagic(FILE* file) {
    char magic[9] = {};
    const size_t got = fread(magic, 1, sizeof(magic), file);
    // The reader must start at byte 0: without this, a raw file would lose the first nine bytes of
    // its first picture.
    rewind(file);
    return got == sizeof(magic) && memcmp(magic, "YUV4MPEG2", sizeof(magic)) == 0;
}

}  // namespace

std::unique_ptr<PictureSource> OpenPictureSource(const Options& options, std::string* error) {
    const Rate defaultRate = options.rate.value_or(Rate{});
    if (options.input.empty()) {
        // The frame limit is applied only to the pattern; file sources are opened without it.
        return std::make_unique<TestPattern>(options.width.value_or(kPatternWidth),
                                             options.height.value_or(kPatternHeight), defaultRate,
                                             options.frames.value_or(kPatternPictures));
    }
    FILE* file = fopen(options.input.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + options.input + ": " + strerror(errno);
        return nullptr;
    }
    struct stat st = {};
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        *error = "cannot read " + options.input + ": " +
                 (S_ISDIR(st.st_mode) ? std::string("it is a directory") : strerror(errno));
        fclose(file);
        return nullptr;
    }
    // A pipe or device has no meaningful st_size, so it gets 0, which the raw reader takes as an
    // unknown length.
    const uint64_t size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    if (StartsWithY4mMagic(file)) {
        if (options.width) {
            *error = options.input + " is a Y4M file, whose header gives the size: drop --size";
            fclose(file);
            return nullptr;
        }
        std::unique_ptr<Y4mReader> reader = Y4mReader::Open(file, size, error);
        if (reader == nullptr) {
            *error = options.input + ": " + *error;
            return nullptr;
        }
        // An explicit rate replaces the one the reader has from the file; without the option the
        // reader's own stays.
        if (options.rate) reader->setRate(*options.rate);
        return reader;
    }
    // Raw data carries no dimensions. Only the width is tested, though the height is read below
    // too, so the options must set both or neither.
    if (!options.width) {
        *error = options.input +
                 " is raw YUV (no Y4M header): give its picture size with --size WxH";
        fclose(file);
        return nullptr;
    }
    return std::make_unique<RawYuvReader>(file, size, *options.width, *options.height,
                                          options.rawLayout, defaultRate);
}

}  // namespace kyn::encode
