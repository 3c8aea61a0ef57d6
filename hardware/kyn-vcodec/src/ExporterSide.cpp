/*
 * Answers the ioctls of a node that acts as a capture device, and leaves its buffer handling to
 * the node. Each request is either answered here, with 0 or an errno, or passed back by returning
 * false. Formats are kept in the node's output queue, but checked and listed by the node's own
 * code for raw pictures. As that code expects the picture queue's type, the type field is swapped
 * before each such call and put back afterwards.
 */
#include "ExporterSide.h"

#include <linux/version.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DriverState.h"
#include "NodeContext.h"

namespace kyn::vcodec_driver {
namespace {

constexpr uint32_t kCaptureType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kPictureType = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;  // as the node sizes pictures

// The buffer requests, each of which names its queue's type first.
bool bufferRequest(unsigned long request) {
    switch (request) {
        case VIDIOC_REQBUFS:
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF:
        case VIDIOC_EXPBUF:
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: return true;
        default: return false;
    }
}

// |arg| must not be null; ioctl() checks that first. The stream on and off requests pass a bare
// type instead of a struct, hence the default case.
uint32_t typeOf(unsigned long request, const void* arg) {
    switch (request) {
        case VIDIOC_REQBUFS: return static_cast<const v4l2_requestbuffers*>(arg)->type;
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF: return static_cast<const v4l2_buffer*>(arg)->type;
        case VIDIOC_EXPBUF: return static_cast<const v4l2_exportbuffer*>(arg)->type;
        default: return *static_cast<const uint32_t*>(arg);
    }
}

}  // namespace

// The node's input format must be filled in before this runs, as it is copied here.
ExporterSide::ExporterSide(NodeContext& node) : mNode(node) {
    // The capture queue holds pictures of the node's default picture format.
    v4l2_format f = mNode.mInput.format;
    f.type = kCaptureType;
    mNode.mOutput.format = f;
}

bool ExporterSide::ioctl(unsigned long request, void* arg, int* err) {
    // Priority requests go to the node; without this line they would end in ENOTTY below.
    if (request == VIDIOC_G_PRIORITY || request == VIDIOC_S_PRIORITY) return false;
    if (bufferRequest(request)) {
        if (!arg) {
            *err = EFAULT;
            return true;
        }
        // Only the capture queue exists on this device, so its requests go on to the node and any
        // other type gets EINVAL.
        if (typeOf(request, arg) == kCaptureType) return false;
        *err = EINVAL;
        return true;
    }
    *err = ENOTTY;
    // ENOTTY stands until a case below replaces it, so unknown requests, and non-buffer requests
    // with a null argument, report it.
    if (!arg) return true;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(arg);
            *cap = {};
            // The struct was zeroed and one byte is held back, so a long name is shortened but
            // still terminated.
            strncpy(reinterpret_cast<char*>(cap->driver), mNode.mDriver.c_str(),
                    sizeof(cap->driver) - 1);
            strncpy(reinterpret_cast<char*>(cap->card), "kyn-dmabuf", sizeof(cap->card) - 1);
            snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof(cap->bus_info),
                     "platform:kyn-dmabuf.%d", mNode.mNode);
            cap->version = LINUX_VERSION_CODE;
            cap->device_caps =
                    V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
            // V4L2 wants DEVICE_CAPS set in capabilities to tell clients that device_caps is
            // filled in.
            cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
            *err = 0;
            return true;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            if (d->type != kCaptureType) {
                *err = EINVAL;
                return true;
            }
            // Works on a copy, so the caller's struct keeps its contents when the index is past
            // the last format.
            v4l2_fmtdesc picture = *d;
            picture.type = kPictureType;
            *err = mNode.enumFormat(&picture);
            if (*err == 0) {
                *d = picture;
                d->type = kCaptureType;
            }
            return true;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: *err = format(request, static_cast<v4l2_format*>(arg)); return true;
        default: return true;
    }
}

int ExporterSide::format(unsigned long request, v4l2_format* f) {
    if (f->type != kCaptureType) return EINVAL;
    if (request == VIDIOC_G_FMT) {
        *f = mNode.mOutput.format;
        return 0;
    }
    // Buffers were sized for the current format, so it cannot change while any exist or the queue
    // streams. G_FMT and TRY_FMT stay allowed.
    if (request == VIDIOC_S_FMT && (mNode.mOutput.streaming || !mNode.mOutput.bufs.empty()))
        return EBUSY;
    f->type = kPictureType;
    const int err = mNode.tryFormat(f);
    // Restored even on failure, so the caller never sees the swapped type.
    f->type = kCaptureType;
    // Stores the format as tryFormat() left it, with the capture type back in place; TRY_FMT
    // stores nothing.
    if (err == 0 && request == VIDIOC_S_FMT) mNode.mOutput.format = *f;
    return err;
}

}  // namespace kyn::vcodec_driver
