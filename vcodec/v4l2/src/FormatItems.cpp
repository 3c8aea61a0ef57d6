#include <vcodec/v4l2/FormatItems.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {
namespace {

// The item's record as the shared record the device's format calls take (not owning it).
std::shared_ptr<v4l2_format> asFormat(const std::shared_ptr<uint8_t>& storage, uint8_t* data) {
    return std::shared_ptr<v4l2_format>(storage, reinterpret_cast<v4l2_format*>(data));
}

// A driver may round a picture size to its coding block, at most 64 pixels; a larger
// change means it refused the size and would encode another one.
constexpr uint32_t kSizeAlignment = 64;

bool withinAlignment(uint32_t requested, uint32_t answered) {
    const uint32_t diff = requested > answered ? requested - answered : answered - requested;
    return diff < kSizeAlignment;
}

// The level-4 line of a format: |title|, then each field as |name|->fmt.pix_mp.<field>.
void logFormat(vcodec::Logger& logger, const char* title, const char* name,
               const v4l2_pix_format_mplane& pix) {
    logger.at(vcodec::DEBUG_LEVEL_DEBUG)
            << title << name << "->fmt.pix_mp.pixelformat: " << pix.pixelformat << ", " << name
            << "->fmt.pix_mp.width: " << pix.width << ", " << name
            << "->fmt.pix_mp.height: " << pix.height << ", " << name
            << "->fmt.pix_mp.num_planes: " << static_cast<unsigned>(pix.num_planes) << ", " << name
            << "->fmt.pix_mp.plane_fmt[0].sizeimage: " << pix.plane_fmt[0].sizeimage << ", "
            << std::endl;
}

}  // namespace

InputFormat::InputFormat() : V4L2ConfigHelper(sizeof(v4l2_format)) {
    mLogger.setTag("InputFormat");
    phase = PHASE_INIT;
}

void InputFormat::updateToDriver() {
    if (!device) return;
    auto format = asFormat(mStorage, data());
    format->type = device->inputBufferType;
    const v4l2_pix_format_mplane requested = format->fmt.pix_mp;
    if (!device->setInputFormat(format)) {
        VLOGE << "setInputFormat fail" << std::endl;
        error = kConfigFailed;
        return;
    }
    const auto& pix = format->fmt.pix_mp;
    if (pix.pixelformat != requested.pixelformat || !withinAlignment(requested.width, pix.width) ||
        !withinAlignment(requested.height, pix.height)) {
        VLOGE << "setInputFormat changed " << requested.pixelformat << " " << requested.width << "x"
              << requested.height << " to " << pix.pixelformat << " " << pix.width << "x"
              << pix.height << std::endl;
        error = kConfigFailed;
        return;
    }
    logFormat(mLogger, "updateToDriver ", "format_i", pix);
}

void InputFormat::updateFromDriver() {
    if (!device) return;
    VLOGD << "mem: " << static_cast<void*>(data()) << ", " << std::endl;
    auto format = asFormat(mStorage, data());
    format->type = device->inputBufferType;
    device->getInputFormat(format);
    const auto& pix = format->fmt.pix_mp;
    logFormat(mLogger, "updateFromDriver ", "format_i", pix);
}

OutputFormat::OutputFormat() : V4L2ConfigHelper(sizeof(v4l2_format)) {
    mLogger.setTag("OutputFormat");
    phase = PHASE_INIT | PHASE_SEQUENCE;
}

void OutputFormat::updateToDriver() {
    if (!device) return;
    auto format = asFormat(mStorage, data());
    format->type = device->outputBufferType;
    const uint32_t requested = format->fmt.pix_mp.pixelformat;
    // The driver's answer lands in the record: its buffer size is what bitstream buffers
    // are sized from.
    if (!device->setOutputFormat(format)) {
        VLOGE << "setOutputFormat fail" << std::endl;
        error = kConfigFailed;
        return;
    }
    const auto& pix = format->fmt.pix_mp;
    if (pix.pixelformat != requested) {
        VLOGE << "setOutputFormat changed " << requested << " to " << pix.pixelformat << std::endl;
        error = kConfigFailed;
        return;
    }
    logFormat(mLogger, "updateToDriver ", "mem", pix);
}

void OutputFormat::updateFromDriver() {
    if (!device) return;
    auto format = asFormat(mStorage, data());
    format->type = device->outputBufferType;
    device->getOutputFormat(format);
    const auto& pix = format->fmt.pix_mp;
    logFormat(mLogger, "updateFromDriver ", "format_o", pix);
}

}  // namespace vcodec::v4l2
