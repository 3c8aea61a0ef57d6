#include <vcodec/v4l2/VCodecV4L2Enc.h>

#include <vcodec/ConfigKeys.h>
#include <vcodec/v4l2/KynVideoDev.h>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {
namespace {
constexpr int kStaleEventLimit = 64;
}  // namespace

VCodecV4L2Enc::VCodecV4L2Enc(bool encoder, bool isSecure, std::string codecName)
    : VCodecV4L2(encoder, isSecure, std::move(codecName)) {}

VCodecV4L2Enc::~VCodecV4L2Enc() = default;

int VCodecV4L2Enc::initDriver() {
    VLOG_SCOPE();
    // An event the last stream left with the driver (an error it could not take) does not
    // belong to this one.
    for (int i = 0; subscribed && i < kStaleEventLimit && device->DequeEvent(); ++i)
        VLOGW << "initDriver: event of the last stream dropped" << std::endl;
    subscribed = true;
    auto sub = std::make_shared<v4l2_event_subscription>();
    sub->type = V4L2_EVENT_KYN_VENC_ERROR;
    // Without the subscription encoding goes on; errors then show only as missing output.
    device->Ioctl<VIDIOC_SUBSCRIBE_EVENT, v4l2_event_subscription>(sub);
    enc_header_received = false;
    const int r = VCodecV4L2::initDriver();
    // H.263 has no stream headers: its first output is a picture like every other.
    auto coded = mConfig->getValue<uint32_t>(vcodec::keys::kOutputMediaType);
    codecHasHeaders = !coded || *coded != V4L2_PIX_FMT_H263;
    return r;
}

int VCodecV4L2Enc::flushOutputBuffer() {
    VLOGD << "Reset enc_header_received" << std::endl;
    enc_header_received = false;
    return VCodecV4L2::flushOutputBuffer();
}

void VCodecV4L2Enc::epiloguePushInputBuffer(std::shared_ptr<vcodec::Buffer> buffer,
                                            std::shared_ptr<v4l2_buffer> dbuf, bool queued) {
    if (!queued && buffer && (buffer->flags & vcodec::BUFFER_STATE_EOS)) {
        // The device sent the stop command in its place: stream on so that it goes out.
        VLOGD << "EOS buffer consider QBUF success" << std::endl;
        queued = true;
    }
    VCodecV4L2::epiloguePushInputBuffer(buffer, dbuf, queued);
}

void VCodecV4L2Enc::epiloguePullOutputBuffer(std::shared_ptr<v4l2_buffer>,
                                             std::shared_ptr<vcodec::Buffer> buffer) {
    if (device->getPrependHeaderToIdr()) enc_header_received = true;
    if (enc_header_received) return;
    // An empty end of stream (a stream without pictures) carries no headers.
    uint64_t used = 0;
    for (const auto& plane : buffer->planes) used += plane.length;
    if ((buffer->flags & vcodec::BUFFER_STATE_EOS) && used == 0) return;
    enc_header_received = true;
    // The driver's own mark stays; without headers the first output is a picture.
    if (!codecHasHeaders || (buffer->flags & vcodec::BUFFER_STATE_CODEC_CONFIG)) return;
    VLOGD << "CSD buffer" << std::endl;
    buffer->flags |= vcodec::BUFFER_STATE_CODEC_CONFIG;
}

void VCodecV4L2Enc::setCacheFlag(std::shared_ptr<vcodec::Buffer> buffer,
                                 std::shared_ptr<v4l2_buffer> dbuf) {
    if (memoryDevice && memoryDevice->type() == vcodec::util::MEMORY_TYPE_ION &&
        dbuf->type == device->outputBufferType)
        dbuf->flags |= V4L2_BUF_FLAG_NO_CACHE_CLEAN;
    if (secure) {
        dbuf->flags |= V4L2_BUF_FLAG_NO_CACHE_CLEAN | V4L2_BUF_FLAG_NO_CACHE_INVALIDATE;
        return;
    }
    if (!buffer->cacheSync) dbuf->flags |= V4L2_BUF_FLAG_NO_CACHE_CLEAN;
}

void VCodecV4L2Enc::handleEvent(std::shared_ptr<v4l2_event> event) {
    if (!event || event->type != V4L2_EVENT_KYN_VENC_ERROR) return;
    processTasklet.postUrgent("handleEncodeError", &VCodecV4L2Enc::handleEncodeError, this);
    poll_blocked = true;
}

void VCodecV4L2Enc::handleEncodeError() {
    VLOGD << "handleEncodeError" << std::endl;
    notifyEvent(vcodec::EventInfo::createFatalErrorInfo("EncodeError", vcodec::FATAL_ERROR_ENCODE));
}

}  // namespace vcodec::v4l2
