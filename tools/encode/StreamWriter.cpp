/*
 * Turns finished Codec2 works into a stream file and keeps the totals for it. consume() takes one
 * work at a time, writing stream headers from the configuration updates before the coded buffers,
 * both through write(), which also counts the bytes. Once a secure block refuses to be mapped,
 * mStats.protectedOutput stays set: write() then only counts, and close() empties the file. The
 * caller has to call close() to learn of late write errors, because the destructor closes without
 * reporting.
 */
#include "StreamWriter.h"

#include <C2Config.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kyn::encode {
namespace {

// Frame indexes start at 0 while messages count from 1, so index 4 is named picture 5.
std::string WorkName(const C2Work& work) {
    return "the work of picture " + std::to_string(work.input.ordinal.frameIndex.peekull() + 1) +
           (work.input.flags & C2FrameData::FLAG_END_OF_STREAM ? " (end of stream)" : "");
}

// A buffer without picture type info counts as no key frame. The type is a bit mask, so the sync
// bit is tested rather than compared.
bool IsKeyFrame(const C2Buffer& buffer) {
    std::shared_ptr<const C2Info> info =
            buffer.getInfo(C2StreamPictureTypeInfo::output::PARAM_TYPE);
    const auto* type = C2StreamPictureTypeInfo::output::From(info.get());
    return type != nullptr && (type->value & C2Config::SYNC_FRAME) != 0;
}

}  // namespace

std::unique_ptr<StreamWriter> StreamWriter::Create(const std::string& path, bool secure,
                                                   std::string* error) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + path + ": " + strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<StreamWriter>(new StreamWriter(file, path, secure));
}

StreamWriter::~StreamWriter() {
    if (mFile != nullptr) fclose(mFile);
}

bool StreamWriter::write(const uint8_t* data, size_t size, std::string* error) {
    // For protected output the write is skipped but the size is still added below, so the byte
    // total covers data that is not in the file.
    if (size > 0 && !mStats.protectedOutput && fwrite(data, 1, size, mFile) != size) {
        *error = "cannot write " + mPath + ": " + strerror(errno);
        return false;
    }
    mStats.bytes += size;
    return true;
}

StreamWriter::Result StreamWriter::consume(const C2Work& work, std::string* error) {
    if (work.result != C2_OK) {
        *error = WorkName(work) + " came back with error " + asString(work.result) + " (" +
                 std::to_string(int(work.result)) + ")";
        return Result::kWorkFailed;
    }
    if (work.worklets.empty() || !work.worklets.front()) {
        *error = WorkName(work) + " came back without a worklet";
        return Result::kWorkFailed;
    }
    const C2FrameData& output = work.worklets.front()->output;
    for (const std::unique_ptr<C2Param>& param : output.configUpdate) {
        // From() gives null for a parameter of another type, so updates other than initialisation
        // data are passed over.
        const auto* headers = C2StreamInitDataInfo::output::From(param.get());
        if (headers != nullptr && !write(headers->m.value, headers->flexCount(), error)) {
            return Result::kWriteFailed;
        }
    }
    for (const std::shared_ptr<C2Buffer>& buffer : output.buffers) {
        if (!buffer) continue;
        uint64_t pictureBytes = 0;
        for (const C2ConstLinearBlock& block : buffer->data().linearBlocks()) {
            C2ReadView view = block.map().get();
            // A refused mapping is expected only for a secure component; otherwise it falls
            // through to the error below. The size comes from the block itself, as there is no
            // readable view to ask.
            if (view.error() == C2_REFUSED && mSecure) {
                mStats.protectedOutput = true;
                mStats.bytes += block.size();
                pictureBytes += block.size();
                continue;
            }
            if (view.error() != C2_OK) {
                *error = "cannot read the output of " + WorkName(work) + ": " +
                         asString(view.error());
                return Result::kWorkFailed;
            }
            if (!write(view.data(), view.capacity(), error)) return Result::kWriteFailed;
            pictureBytes += view.capacity();
        }
        // A buffer counts as one picture however many blocks it has. Empty buffers and codec
        // configuration are left out of the count, though configuration bytes are still written.
        if (pictureBytes > 0 && !(output.flags & C2FrameData::FLAG_CODEC_CONFIG)) {
            ++mStats.picturesOut;
            if (IsKeyFrame(*buffer)) ++mStats.keyFrames;
        }
    }
    if (output.flags & C2FrameData::FLAG_END_OF_STREAM) mStats.endOfStream = true;
    return Result::kOk;
}

bool StreamWriter::close(std::string* error) {
    // Cleared first so that the destructor cannot close the file again, and a second close()
    // simply succeeds.
    FILE* file = mFile;
    mFile = nullptr;
    // What was written before the output turned out to be protected is no stream of its own.
    if (file != nullptr && mStats.protectedOutput &&
        (fflush(file) != 0 || ftruncate(fileno(file), 0) != 0)) {
        *error = "cannot empty " + mPath + ": " + strerror(errno);
        fclose(file);
        return false;
    }
    // Buffered data may reach the disk only here, so a full disk can show up as a failing
    // fclose().
    if (file != nullptr && fclose(file) != 0) {
        *error = "cannot write " + mPath + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace kyn::encode
