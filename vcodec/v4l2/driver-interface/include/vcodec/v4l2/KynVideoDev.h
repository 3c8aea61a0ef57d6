// What the kernel codec driver adds to the V4L2 interface: its private controls, events,
// buffer flags and pixel formats, and its conventions in standard records. The host's
// linux/videodev2.h lacks all of these.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>

// Driver names reported by VIDIOC_QUERYCAP.
#define KYN_VCODEC_ENC_DRIVER_NAME "kyn-vcodec-enc"
#define KYN_VCODEC_DEC_DRIVER_NAME "kyn-vcodec-dec"

// Private controls, all in the codec control class (V4L2_CTRL_CLASS_CODEC).
#define V4L2_CID_KYN_BASE (V4L2_CTRL_CLASS_CODEC | 0x2000)
#define V4L2_CID_KYN_VDEC_THUMBNAIL_MODE (V4L2_CID_KYN_BASE + 0x02)
#define V4L2_CID_KYN_VDEC_FRAME_SIZE (V4L2_CID_KYN_BASE + 0x03)
#define V4L2_CID_KYN_COLOR_DESC (V4L2_CID_KYN_BASE + 0x07)  // compound, DRV_COLORDESC_T
#define V4L2_CID_KYN_VDEC_WAIT_KEY_FRAME (V4L2_CID_KYN_BASE + 0x09)
#define V4L2_CID_KYN_SECURE_MODE_2 (V4L2_CID_KYN_BASE + 0x0b)
#define V4L2_CID_KYN_VDEC_OPERATING_RATE (V4L2_CID_KYN_BASE + 0x10)
#define V4L2_CID_KYN_SECURE_MODE (V4L2_CID_KYN_BASE + 0x11)
#define V4L2_CID_KYN_VDEC_SW_BUF_LEVEL (V4L2_CID_KYN_BASE + 0x12)
#define V4L2_CID_KYN_VENC_SCENARIO (V4L2_CID_KYN_BASE + 0x14)
#define V4L2_CID_KYN_VENC_OPERATING_RATE (V4L2_CID_KYN_BASE + 0x18)
#define V4L2_CID_KYN_VENC_TILE_LAYOUT (V4L2_CID_KYN_BASE + 0x1b)
#define V4L2_CID_KYN_VENC_RESOLUTION_CHANGE (V4L2_CID_KYN_BASE + 0x1c)  // compound, read
#define V4L2_CID_KYN_VENC_MAX_WIDTH (V4L2_CID_KYN_BASE + 0x1d)
#define V4L2_CID_KYN_VENC_MAX_HEIGHT (V4L2_CID_KYN_BASE + 0x1e)
#define V4L2_CID_KYN_VENC_QUALITY_I (V4L2_CID_KYN_BASE + 0x1f)
#define V4L2_CID_KYN_VENC_QUALITY_P (V4L2_CID_KYN_BASE + 0x20)
#define V4L2_CID_KYN_VENC_QUALITY_B (V4L2_CID_KYN_BASE + 0x21)
#define V4L2_CID_KYN_VENC_TEMPORAL_LAYER (V4L2_CID_KYN_BASE + 0x22)  // compound
#define V4L2_CID_KYN_VENC_MAX_QP (V4L2_CID_KYN_BASE + 0x24)
#define V4L2_CID_KYN_VENC_MIN_QP (V4L2_CID_KYN_BASE + 0x25)
#define V4L2_CID_KYN_VENC_IP_QP_DELTA (V4L2_CID_KYN_BASE + 0x26)
#define V4L2_CID_KYN_VENC_QP_CTRL_MODE (V4L2_CID_KYN_BASE + 0x27)
#define V4L2_CID_KYN_VENC_FRAME_QP (V4L2_CID_KYN_BASE + 0x28)
#define V4L2_CID_KYN_VENC_MAX_REF_COUNT (V4L2_CID_KYN_BASE + 0x29)
#define V4L2_CID_KYN_VENC_REFP_TYPE1 (V4L2_CID_KYN_BASE + 0x2a)
#define V4L2_CID_KYN_VENC_REFP_TYPE0 (V4L2_CID_KYN_BASE + 0x2c)
#define V4L2_CID_KYN_VENC_HIGH_QUALITY (V4L2_CID_KYN_BASE + 0x2d)
#define V4L2_CID_KYN_VENC_DUMMY_NAL (V4L2_CID_KYN_BASE + 0x2f)
#define V4L2_CID_KYN_VDEC_REAL_TIME_PRIORITY (V4L2_CID_KYN_BASE + 0x30)

// Payload sizes of the compound controls.
#define KYN_COLOR_DESC_SIZE 68
#define KYN_TEMPORAL_LAYER_SIZE 8
#define KYN_RESOLUTION_CHANGE_SIZE 16

// Values of V4L2_CID_KYN_VENC_SCENARIO.
#define KYN_VENC_SCENARIO_WFD 1
#define KYN_VENC_SCENARIO_SMVR 3
#define KYN_VENC_SCENARIO_VILTE 5
#define KYN_VENC_SCENARIO_WECHAT 6
#define KYN_VENC_SCENARIO_HDR 8

// Private events, subscribed one by one and signalled by POLLPRI.
#define V4L2_EVENT_KYN_VDEC_ERROR (V4L2_EVENT_PRIVATE_START + 0x2001)
#define V4L2_EVENT_KYN_VDEC_NOHEADER (V4L2_EVENT_PRIVATE_START + 0x2002)
#define V4L2_EVENT_KYN_VENC_ERROR (V4L2_EVENT_PRIVATE_START + 0x2003)

// Private buffer flags. FRAME_INFO lies inside the standard timestamp-type field; this
// driver uses that bit as a flag of its own.
#define V4L2_BUF_FLAG_FRAME_INFO 0x00008000
#define V4L2_BUF_FLAG_CODECCONFIG 0x00200000
#define V4L2_BUF_FLAG_NO_OUTPUT 0x02000000
#define V4L2_BUF_FLAG_EXTRA_META 0x04000000  // request_fd carries a metadata descriptor

// Coded formats of the driver that the host header names differently or lacks.
#define V4L2_PIX_FMT_H265 v4l2_fourcc('H', '2', '6', '5')
#define V4L2_PIX_FMT_AV1_KYN v4l2_fourcc('A', 'V', '1', '0')
#define V4L2_PIX_FMT_WVC1 v4l2_fourcc('W', 'V', 'C', '1')
#define V4L2_PIX_FMT_HEIF v4l2_fourcc('H', 'E', 'I', 'F')
#define V4L2_PIX_FMT_VP8_FRAME v4l2_fourcc('V', 'P', '8', 'F')

// Private pixel formats (block and compressed layouts).
#define V4L2_PIX_FMT_P010S v4l2_fourcc('P', '0', '1', 'S')
#define V4L2_PIX_FMT_KN21CS v4l2_fourcc('M', '2', 'C', 'S')
#define V4L2_PIX_FMT_KN21S v4l2_fourcc('M', '2', '1', 'S')
#define V4L2_PIX_FMT_KN21S10R v4l2_fourcc('K', 'N', 'S', 'R')
#define V4L2_PIX_FMT_KN21S10T v4l2_fourcc('K', 'N', 'S', 'T')
#define V4L2_PIX_FMT_KN21CS10R v4l2_fourcc('M', 'C', 'S', 'R')
#define V4L2_PIX_FMT_KN21CS10T v4l2_fourcc('M', 'C', 'S', 'T')
#define V4L2_PIX_FMT_KN21S10RJ v4l2_fourcc('M', 'J', 'S', 'R')
#define V4L2_PIX_FMT_KN21S10TJ v4l2_fourcc('M', 'J', 'S', 'T')
#define V4L2_PIX_FMT_KN21CS10RJ v4l2_fourcc('J', 'C', 'S', 'R')
#define V4L2_PIX_FMT_KN21CS10TJ v4l2_fourcc('J', 'C', 'S', 'T')
#define V4L2_PIX_FMT_RGBA8888_AFBC v4l2_fourcc('M', 'C', 'R', '8')
#define V4L2_PIX_FMT_NV12_AFBC v4l2_fourcc('M', 'C', 'N', '8')

namespace vcodec::v4l2 {

// VIDIOC_ENUM_FRAMESIZES answers carry the profile bit mask in reserved[0] and, in
// reserved[1], the highest level in the low 12 bits and the number of tiers above them.
constexpr uint32_t kFrameSizeLevelMask = 0xFFF;
constexpr uint32_t kFrameSizeTierShift = 12;

// Payload of V4L2_CID_KYN_COLOR_DESC.
struct DRV_COLORDESC_T {
    uint32_t u4ColorPrimaries;
    uint32_t u4TransformCharacter;
    uint32_t u4MatrixCoeffs;
    uint32_t u4DisplayPrimariesX[3];
    uint32_t u4DisplayPrimariesY[3];
    uint32_t u4WhitePointX;
    uint32_t u4WhitePointY;
    uint32_t u4MaxDisplayMasteringLuminance;
    uint32_t u4MinDisplayMasteringLuminance;
    uint32_t u4MaxContentLightLevel;
    uint32_t u4MaxPicAverageLightLevel;
    uint32_t u4Reserved;
    uint32_t u4FullRange;
};
static_assert(sizeof(DRV_COLORDESC_T) == KYN_COLOR_DESC_SIZE, "driver record size");

struct DRV_FRAMESIZE_T {
    uint32_t frame_width;
    uint32_t frame_height;
};
static_assert(sizeof(DRV_FRAMESIZE_T) == 8, "driver record size");

struct DRV_TILELAYOUT_T {
    uint32_t tileWidth;
    uint32_t tileHeight;
    uint32_t columns;
    uint32_t rows;
    uint32_t order;
};
static_assert(sizeof(DRV_TILELAYOUT_T) == 20, "driver record size");

// Payload of V4L2_CID_KYN_VENC_TEMPORAL_LAYER.
struct DRV_TEMPORALlAYERING_T {
    uint32_t layerCount;
    uint32_t bLayerCount;
};
static_assert(sizeof(DRV_TEMPORALlAYERING_T) == KYN_TEMPORAL_LAYER_SIZE, "driver record size");

// Bytes 4 to 19 are the payload of V4L2_CID_KYN_VENC_RESOLUTION_CHANGE; isVilteOn stays local.
struct DRV_VILTE_RESOLUTION_T {
    uint32_t isVilteOn;
    uint32_t width;
    uint32_t height;
    uint32_t framerate;
    uint32_t resolutionchange;
};
static_assert(sizeof(DRV_VILTE_RESOLUTION_T) == 4 + KYN_RESOLUTION_CHANGE_SIZE,
              "driver record size");

}  // namespace vcodec::v4l2
