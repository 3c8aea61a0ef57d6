// The elementary stream file: the coded data of each finished work, in the order the works come
// back (the coding order), with the stream headers the component hands out as initialisation data.
#pragma once

#include <C2Work.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kyn::encode {

struct StreamStats {
    uint64_t picturesOut = 0;  // coded pictures written
    uint64_t keyFrames = 0;
    uint64_t bytes = 0;        // all bytes written, headers included
    bool endOfStream = false;  // the end-of-stream work came back
    // The output is in memory the CPU may not read (a secure component's): it is counted, and
    // the file is left empty.
    bool protectedOutput = false;
};

class StreamWriter {
public:
    enum class Result { kOk, kWorkFailed, kWriteFailed };

    // Creates (or truncates) |path|; null with the reason in |error|. With |secure|, output the
    // CPU may not read is counted instead of being an error.
    static std::unique_ptr<StreamWriter> Create(const std::string& path, bool secure,
                                                std::string* error);
    ~StreamWriter();

    // Writes what |work| carries. kWorkFailed when the work came back with an error or without
    // output (named in |error|), kWriteFailed when the file cannot be written.
    Result consume(const C2Work& work, std::string* error);
    // Flushes and closes the file.
    bool close(std::string* error);

    const StreamStats& stats() const { return mStats; }

private:
    StreamWriter(FILE* file, std::string path, bool secure)
        : mFile(file), mPath(std::move(path)), mSecure(secure) {}
    bool write(const uint8_t* data, size_t size, std::string* error);

    FILE* mFile;
    std::string mPath;
    bool mSecure;
    StreamStats mStats;
};

}  // namespace kyn::encode
