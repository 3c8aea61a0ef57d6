/*
 * Runs one encode from picture source to written stream and turns each way it can end into an exit
 * code. Preparation opens the input, output, library and component; the encode loop queues
 * pictures while passing finished works to the writer; the finishing step stops the session,
 * closes the output and, on success, prints the summary. Finishing runs after a failed preparation
 * as well, so it must cope with members that were never set. If the component had to be abandoned,
 * the whole run object is deliberately kept alive.
 */
#include "EncodeRun.h"

#include "ComponentConfig.h"
#include "EncodeSession.h"
#include "EncoderLibrary.h"
#include "PictureSource.h"
#include "Progress.h"
#include "Psnr.h"
#include "StreamDecoder.h"
#include "StreamWriter.h"

#include <cutils/properties.h>

#include <chrono>
#include <limits>

namespace kyn::encode {
namespace {

// Works handed to the component and not yet back, as a client with a few input slots keeps.
constexpr uint64_t kMaxWorksInFlight = 4;

void Error(FILE* log, const std::string& message) {
    fprintf(log, "kyn-encode: error: %s\n", message.c_str());
}
void Note(FILE* log, const std::string& message) {
    fprintf(log, "kyn-encode: %s\n", message.c_str());
}

// Holds what the stages share. Members are filled in the order prepare reaches them, so a null
// pointer tells finish how far the run got.
class Run {
public:
    Run(const Options& options, FILE* log) : mOptions(options), mLog(log) {}
    ~Run() {
        // The session goes before the component and the factory, the factory last.
        mSession.reset();
        mComponent.reset();
        mFactory.reset();
    }

    RunResult run();

private:
    ExitCode prepare();
    ExitCode encode();
    ExitCode handle(EncodeSession::Event event, std::unique_ptr<C2Work> work);
    ExitCode finish(ExitCode code);
    ExitCode measurePsnr(PsnrResult* result);

    const Options& mOptions;
    FILE* mLog;
    std::unique_ptr<PictureSource> mSource;
    // The picture prepare reads to prove the input usable; encode moves it out and queues it
    // first, so it is not lost.
    Picture mFirst;
    std::unique_ptr<StreamWriter> mWriter;
    std::unique_ptr<EncoderLibrary> mLibrary;
    std::shared_ptr<C2ComponentFactory> mFactory;
    std::shared_ptr<C2Component> mComponent;
    std::unique_ptr<EncodeSession> mSession;
    std::unique_ptr<Progress> mProgress;
    std::string mComponentName;
    uint64_t mPicturesIn = 0;
    uint64_t mInputUsage = 0;
    bool mAbandoned = false;
};

RunResult Run::run() {
    ExitCode code = prepare();
    if (code == kExitOk) code = encode();
    code = finish(code);
    return RunResult{code, mAbandoned};
}

// The first picture is read before the writer is created, so an input without a usable picture
// ends the run before there is an output to deal with.
ExitCode Run::prepare() {
    std::string error;
    mSource = OpenPictureSource(mOptions, &error);
    if (!mSource) {
        Error(mLog, error);
        return kExitBadInput;
    }
    switch (mSource->read(&mFirst)) {
        case PictureSource::Result::kPicture: break;
        case PictureSource::Result::kEnd:
            Error(mLog, "the input holds no picture");
            return kExitBadInput;
        // A cut-off first picture is an error, since nothing whole precedes it; encode treats a
        // later one as the end of the input.
        case PictureSource::Result::kShort:
        case PictureSource::Result::kError: Error(mLog, mSource->error()); return kExitBadInput;
    }
    mWriter = StreamWriter::Create(mOptions.output, mOptions.secure, &error);
    if (!mWriter) {
        Error(mLog, error);
        return kExitOutputError;
    }

    if (!UseBuildDeviceRoot(mOptions.engine, &error)) {
        Error(mLog, error);
        return kExitUnavailable;
    }
    mLibrary = EncoderLibrary::Open(
            mOptions.library.empty() ? DefaultLibraryPath() : mOptions.library, &error);
    if (!mLibrary) {
        Error(mLog, error);
        return kExitUnavailable;
    }
    if (mOptions.secure) {
        // This host plays a device with a secure video path, which its build announces.
        property_set("ro.vendor.kyn_sec_video_path_support", "1");
    }
    mFactory = mLibrary->createFactory(mOptions.codec, mOptions.secure, &error);
    if (!mFactory) {
        Error(mLog, error);
        return kExitUnavailable;
    }
    const c2_status_t status = mFactory->createComponent(1, &mComponent);
    // C2_OK with no component, or with one that has no interface, is also a failure, because the
    // interface is dereferenced right below.
    if (status != C2_OK || !mComponent || !mComponent->intf()) {
        Error(mLog, std::string("the ") + (mOptions.secure ? "secure " : "") +
                            CodecName(mOptions.codec) +
                            " factory makes no component: " + asString(status));
        // Leaves finish nothing to release, as it calls release() on a component that has no
        // session.
        mComponent.reset();
        return kExitUnavailable;
    }
    mComponentName = mComponent->intf()->getName();

    const EncodeSettings settings =
            SettingsFromOptions(mOptions, mSource->width(), mSource->height(), mSource->rate());
    ConfiguredValues configured;
    if (!ConfigureComponent(*mComponent->intf(), settings, &configured, &error)) {
        Error(mLog, mComponentName + ": " + error);
        return kExitRefused;
    }
    mInputUsage = configured.inputUsage;
    char line[160];
    snprintf(line, sizeof(line), "%ux%u at %.2f pictures/s, %u bit/s", configured.width,
             configured.height, configured.frameRate, configured.bitrate);
    Note(mLog, mComponentName + ": " + line);

    // From here on the session exists, so finish goes through stopAndRelease even when start
    // fails. The timeout is widened to 64 bits before it is multiplied into milliseconds.
    mSession = std::make_unique<EncodeSession>(
            mComponent, std::chrono::milliseconds(uint64_t(mOptions.timeoutSeconds) * 1000));
    if (!mSession->start(&error)) {
        Error(mLog, mComponentName + ": " + error);
        return kExitUnavailable;
    }
    return kExitOk;
}

// Reports one session event and maps it to an exit code; only a work the writer consumed gives
// kExitOk. It uses mProgress, so encode must create that before the first call.
ExitCode Run::handle(EncodeSession::Event event, std::unique_ptr<C2Work> work) {
    std::string error;
    switch (event) {
        case EncodeSession::Event::kWork:
            switch (mWriter->consume(*work, &error)) {
                case StreamWriter::Result::kOk:
                    mProgress->update(mWriter->stats().picturesOut);
                    return kExitOk;
                // A failed work is the component's fault and a failed write the output's, hence
                // the different exit codes and the component's name in the first message only.
                case StreamWriter::Result::kWorkFailed:
                    Error(mLog, mComponentName + ": " + error);
                    return kExitEncodeError;
                case StreamWriter::Result::kWriteFailed:
                    Error(mLog, error);
                    return kExitOutputError;
            }
            return kExitEncodeError;
        case EncodeSession::Event::kError:
            Error(mLog, mComponentName + ": " + mSession->error());
            return kExitEncodeError;
        case EncodeSession::Event::kTimeout:
            Error(mLog, mComponentName + " stalled: nothing came back for " +
                                std::to_string(mOptions.timeoutSeconds) + " s (" +
                                std::to_string(mWriter->stats().picturesOut) + " of " +
                                std::to_string(mPicturesIn) + " pictures coded)");
            return kExitStalled;
    }
    return kExitEncodeError;
}

ExitCode Run::encode() {
    const uint64_t limit = mOptions.frames.value_or(std::numeric_limits<uint64_t>::max());
    std::optional<uint64_t> total = mSource->pictureCount();
    // The progress total is the smaller of what the source holds and what was asked for: 100
    // pictures with 300 asked for give 100. With an unknown source length it is the limit itself.
    if (mOptions.frames) total = total ? std::min(*total, limit) : limit;
    mProgress = std::make_unique<Progress>(mLog, total);
    const Rate rate = mSource->rate();

    std::string error;
    Picture picture = std::move(mFirst);
    bool havePicture = true;
    while (havePicture && mPicturesIn < limit) {
        std::unique_ptr<C2Work> work;
        // Take back what is done; wait only while the component holds enough works already.
        for (;;) {
            // With 4 works in flight the wait blocks, and a timeout then goes to handle as a
            // stall. After one returns, 3 are in flight and the wait becomes a poll, whose timeout
            // only means that nothing else is done yet, so the next picture can be queued.
            const bool full = mSession->worksInFlight() >= kMaxWorksInFlight;
            const EncodeSession::Event event =
                    full ? mSession->waitForWork(&work)
                         : mSession->waitForWork(&work, std::chrono::milliseconds(0));
            if (!full && event == EncodeSession::Event::kTimeout) break;
            const ExitCode code = handle(event, std::move(work));
            if (code != kExitOk) return code;
        }
        // mPicturesIn counts from 0 and serves as both the picture's index and the source of its
        // timestamp, so it is raised only after the picture was queued.
        if (!mSession->queuePicture(picture, kInputPixelFormat, mInputUsage, mPicturesIn,
                                    rate.timestampUs(mPicturesIn), &error)) {
            Error(mLog, mComponentName + ": " + error);
            return kExitEncodeError;
        }
        ++mPicturesIn;
        // Leaves before another read, so that the end of the input or a damaged picture beyond the
        // limit causes no message or failure.
        if (mPicturesIn >= limit) break;
        switch (mSource->read(&picture)) {
            case PictureSource::Result::kPicture: break;
            case PictureSource::Result::kEnd:
                havePicture = false;
                if (mOptions.frames) {
                    Note(mLog, "the input ends after " + std::to_string(mPicturesIn) +
                                       " pictures (" + std::to_string(limit) + " asked for)");
                }
                break;
            // A truncated tail is tolerated: the loop ends normally and the pictures already
            // queued are still drained and written.
            case PictureSource::Result::kShort:
                havePicture = false;
                Note(mLog, "warning: " + mSource->error() + "; the " + std::to_string(mPicturesIn) +
                                   " whole pictures before it are encoded");
                break;
            case PictureSource::Result::kError: Error(mLog, mSource->error()); return kExitBadInput;
        }
    }

    // The end of stream takes the next free index: after 10 pictures, numbered 0 to 9, it is 10,
    // with the timestamp that an eleventh picture would have had.
    if (!mSession->queueEndOfStream(mPicturesIn, rate.timestampUs(mPicturesIn), &error)) {
        Error(mLog, mComponentName + ": " + error);
        return kExitEncodeError;
    }
    // Drains the works still out, the end of stream included. Each wait uses the session's own
    // timeout, so a component that keeps a work ends the run as stalled instead of hanging it.
    while (mSession->worksInFlight() > 0) {
        std::unique_ptr<C2Work> work;
        const EncodeSession::Event event = mSession->waitForWork(&work);
        const ExitCode code = handle(event, std::move(work));
        if (code != kExitOk) return code;
    }
    const uint64_t picturesOut = mWriter->stats().picturesOut;
    mProgress->finish(picturesOut);
    // Works can come back without error and still carry no coded picture; that is a failure,
    // whereas losing only some pictures is a warning below.
    if (picturesOut == 0) {
        Error(mLog, mComponentName + ": the " + std::to_string(mPicturesIn) +
                            " works came back done without a coded picture");
        return kExitEncodeError;
    }
    if (mWriter->stats().protectedOutput) {
        Note(mLog,
             "the secure component's output is in protected memory, which this program may "
             "not read: its pictures are counted, and " +
                     mOptions.output + " is left empty");
    }
    if (picturesOut < mPicturesIn) {
        Note(mLog, "warning: " + std::to_string(picturesOut) + " of " +
                           std::to_string(mPicturesIn) + " pictures came back coded");
    }
    if (!mWriter->stats().endOfStream) {
        Note(mLog, "warning: the end-of-stream work came back without the end-of-stream flag");
    }
    return kExitOk;
}

// Cleans up after success and failure alike. An error found here replaces only kExitOk, so the
// first cause of a failed run stays its exit code, apart from the abandoned case below.
ExitCode Run::finish(ExitCode code) {
    std::string error;
    if (mSession && !mSession->stopAndRelease(&error)) {
        Error(mLog, mComponentName + ": " + error);
        if (code == kExitOk) code = kExitEncodeError;
        mAbandoned = mSession->abandoned();
    } else if (!mSession && mComponent) {
        // The component was made but no session took it over, for example because its
        // configuration was refused, so it is released directly.
        mComponent->release();
    } else if (mSession && code == kExitOk && mSession->failed()) {
        Note(mLog,
             "warning: " + mComponentName + ": " + mSession->error() + " after its last work");
    }
    if (mAbandoned) {
        // An abandoned component counts as a stall, even over an encode error that is likely to
        // follow from it. Other codes, such as an output error, are kept. The result of closing
        // the writer is ignored, as the run has failed already.
        if (code == kExitOk || code == kExitEncodeError) code = kExitStalled;
        if (mWriter) mWriter->close(&error);
        return code;
    }
    // The output must be closed before measurePsnr opens it by name for decoding, so that the
    // decoder sees the complete stream.
    if (mWriter && !mWriter->close(&error)) {
        Error(mLog, error);
        if (code == kExitOk) code = kExitOutputError;
    }
    // Past this point both earlier stages succeeded, so the source, writer and progress used below
    // exist.
    if (code != kExitOk) return code;

    Summary summary;
    summary.component = mComponentName;
    summary.output = mOptions.output;
    summary.picturesIn = mPicturesIn;
    summary.stream = mWriter->stats();
    summary.rate = mSource->rate();
    summary.seconds = mProgress->seconds();
    if (mOptions.psnr && summary.stream.protectedOutput) {
        Note(mLog, "no PSNR: the output cannot be read back");
    } else if (mOptions.psnr) {
        PsnrResult psnr;
        code = measurePsnr(&psnr);
        if (code != kExitOk) return code;
        summary.psnr = psnr;
    }
    PrintSummary(mLog, summary);
    return kExitOk;
}

// Opens the input a second time, because the first source has been read already, and compares it
// with the decoded output over the mPicturesIn pictures that were queued. If the source does not
// open, the decoder is not tried and |error| keeps the source's message.
ExitCode Run::measurePsnr(PsnrResult* result) {
    std::string error;
    std::unique_ptr<PictureSource> source = OpenPictureSource(mOptions, &error);
    std::unique_ptr<StreamDecoder> decoder =
            source ? StreamDecoder::Open(mOptions.codec, mOptions.output, &error) : nullptr;
    if (!decoder || !MeasurePsnr(*source, *decoder, mPicturesIn, result, &error)) {
        Error(mLog, "PSNR: " + error);
        return kExitEncodeError;
    }
    if (result->pictures != mPicturesIn) {
        Note(mLog, "warning: the output decodes to " + std::to_string(result->pictures) +
                           " pictures, " + std::to_string(mPicturesIn) + " went in");
    }
    return kExitOk;
}

}  // namespace

RunResult RunEncode(const Options& options, FILE* log) {
    // Lives on the heap so that ownership can be given up: an abandoned run then skips its
    // destructor, which would otherwise reset the session, component and factory.
    auto run = std::make_unique<Run>(options, log);
    const RunResult result = run->run();
    // A component that never returned keeps its factory and library to the end of the process.
    if (result.componentAbandoned) run.release();
    return result;
}

}  // namespace kyn::encode
