// The closed codec driver library "libvcengine.so": its entry points, the records exchanged with it
// and its parameter types. The library is C; records are laid out byte for byte as it expects, so
// every size and every offset the engine uses is checked at compile time below. Shared by the
// engine and the host stand-in of the library.
#pragma once

#include <cstddef>
#include <cstdint>

// 64-bit opaque handle of one driver instance; 0 means none.
typedef uint64_t VE_ENG_HANDLE_T;
typedef uint64_t VD_ENG_HANDLE_T;

// ---- encoder video formats, parameter types and encode options ----
enum __VE_ENG_VIDEO_FORMAT_T : uint32_t {
    VE_ENG_VIDEO_FORMAT_MPEG4 = 1,
    VE_ENG_VIDEO_FORMAT_H263 = 4,
    VE_ENG_VIDEO_FORMAT_H264 = 5,
    VE_ENG_VIDEO_FORMAT_HEVC = 11,
};

enum __VE_ENG_SET_TYPE_T : uint32_t {
    VE_ENG_SET_TYPE_PARAM_ENC = 0x06,
    VE_ENG_SET_TYPE_THREAD_ID = 0x09,
    VE_ENG_SET_TYPE_FORCE_INTRA = 0x0b,
    VE_ENG_SET_TYPE_ADJUST_BITRATE = 0x11,
    VE_ENG_SET_TYPE_WFD_MODE = 0x13,
    VE_ENG_SET_TYPE_RECORD_SIZE = 0x14,
    VE_ENG_SET_TYPE_VILTE_MODE = 0x19,
    VE_ENG_SET_TYPE_PREPEND_HEADER = 0x1a,
    VE_ENG_SET_TYPE_IDR_PERIOD = 0x22,
    VE_ENG_SET_TYPE_OPERATING_RATE = 0x23,
    VE_ENG_SET_TYPE_COLOR_DESC = 0x27,
};

enum __VE_ENG_GET_TYPE_T : uint32_t {
    VE_ENG_GET_TYPE_HYBRID_CODEC = 16,
    VE_ENG_GET_TYPE_INPUT_DELAY = 30,
    VE_ENG_GET_TYPE_IDR_PERIOD = 0x22,
};

enum __VE_ENG_ENCODE_OPTION_T : uint32_t {
    VE_ENG_ENCODE_SEQUENCE_HEADER = 1,
    VE_ENG_ENCODE_FRAME = 4,
    VE_ENG_ENCODE_FINAL = 6,
};

// Message codes of an encode result.
enum __VE_ENG_DONE_MESSAGE_T : uint32_t {
    VE_ENG_MESSAGE_NO_BITSTREAM = 3,
    VE_ENG_MESSAGE_PARTIAL_FRAME = 4,
};

// Input flags of a frame record and output flags of a bitstream record.
enum : uint32_t {
    VE_ENG_FRM_FLAG_EOS = 0x4,
    VE_ENG_BS_FLAG_KEY_FRAME = 0x2,
    VE_ENG_BS_FLAG_EOS = 0x4,
    VE_ENG_BS_FLAG_SEQUENCE_HEADER = 0x8,
};

// ---- decoder video formats and parameter types ----
enum _VD_ENG_VIDEO_FORMAT_T : uint32_t {
    VD_ENG_VIDEO_FORMAT_MPEG2 = 0x20,
    VD_ENG_VIDEO_FORMAT_MPEG4 = 0x40,
    VD_ENG_VIDEO_FORMAT_H263 = 0x80,
    VD_ENG_VIDEO_FORMAT_H264 = 0x100,
    VD_ENG_VIDEO_FORMAT_HEVC = 0x200,
    VD_ENG_VIDEO_FORMAT_VC1 = 0x2000,
    VD_ENG_VIDEO_FORMAT_VP8 = 0x40000,
    VD_ENG_VIDEO_FORMAT_VP9 = 0x200000,
    VD_ENG_VIDEO_FORMAT_H264_SEC = 0x10000000,
    VD_ENG_VIDEO_FORMAT_HEVC_SEC = 0x20000000,
    VD_ENG_VIDEO_FORMAT_VP9_SEC = 0x40000000,
};

enum _VD_ENG_SET_TYPE_T : uint32_t {
    VD_ENG_SET_TYPE_DECODE_MODE = 0x06,
    VD_ENG_SET_TYPE_THREAD_ID = 0x0f,
    VD_ENG_SET_TYPE_FRAME_SIZE = 0x13,
    VD_ENG_SET_TYPE_SET_WAIT_KEYFRAME = 0x16,
    VD_ENG_SET_TYPE_FRAME_BUFFER_CALLBACK = 0x17,
    VD_ENG_SET_TYPE_SET_OUTPUT_BUF_INDEX = 0x1d,
    VD_ENG_SET_TYPE_SET_TOTAL_OUTPUT_BUF_SIZE = 0x1e,
};

enum _VD_ENG_GET_TYPE_T : uint32_t {
    VD_ENG_GET_TYPE_DISPLAY_FRAME = 2,
    VD_ENG_GET_TYPE_FREE_FRAME = 3,
    VD_ENG_GET_TYPE_PICTURE_INFO = 4,
    VD_ENG_GET_TYPE_CROP_INFO = 7,
    VD_ENG_GET_TYPE_OUTPUT_FORMAT = 0x0f,
    VD_ENG_GET_TYPE_COLOR_DESC = 0x14,
    VD_ENG_GET_TYPE_FREE_INPUT_BUFFER = 21,
    VD_ENG_GET_TYPE_DPB_SIZE = 0x17,
};

enum : uint32_t { VD_ENG_DECODE_MODE_THUMBNAIL = 6 };

// ---- records ----

// One input picture (typedef InputBufferTypeEnc).
struct __VE_ENG_PARAM_FRM_BUF_T {
    uint64_t va;      // CPU address of the picture memory
    uint64_t mva;     // device address
    uint64_t size;    // bytes of picture memory; 0 for an input without picture
    uint64_t handle;  // memory handle
    uint8_t reserved0[48];
    uint32_t timestampHigh;
    uint32_t timestampLow;
    uint8_t reserved1[8];
    uint32_t secureVa;
    uint32_t reserved2;
    uint32_t handleLow;
    uint32_t reserved3;
    uint32_t memoryDeviceHandle;
    uint32_t flags;  // VE_ENG_FRM_FLAG_*
    uint8_t reserved4[40];
};

// One bitstream buffer (typedef OutputBufferTypeEnc).
struct __VE_ENG_PARAM_BS_BUF_T {
    uint64_t va;
    uint64_t mva;
    uint64_t size;  // capacity
    uint64_t handle;
    uint64_t reserved0;
    uint64_t writeVa;  // where the library writes
    uint64_t filledSize;
    uint32_t timestampHigh;
    uint32_t timestampLow;
    uint32_t secureVa;
    uint32_t reserved1;
    uint32_t handleLow;
    uint32_t reserved2;
    uint32_t memoryDeviceHandle;
    uint32_t flags;  // VE_ENG_BS_FLAG_*
};

// The answer of one encode call.
struct VE_ENG_DONE_RESULT_T {
    uint32_t message;  // __VE_ENG_DONE_MESSAGE_T, anything else: complete
    uint32_t reserved0;
    __VE_ENG_PARAM_BS_BUF_T* bitstream;  // the record that holds the result
    uint64_t reserved1;
    uint8_t keyFrame;
    uint8_t reserved2[7];
};

// Encoder capability request and reply (one record for both).
struct VE_ENG_QUERY_CAP_T {
    uint32_t videoFormat;
    uint32_t profileMask;
    uint32_t highestLevel;
    uint32_t reserved0;
    uint32_t maxWidth;
    uint32_t maxHeight;
    uint32_t minWidth;
    uint32_t minHeight;
    uint32_t reserved1[2];
    uint32_t widthAlign;
    uint32_t heightAlign;
};

// Decoder capability request and reply (separate records).
struct VD_ENG_QUERY_CAP_REQ_T {
    uint32_t videoFormat;
    uint32_t reserved0[3];
    uint32_t width;
    uint32_t height;
    uint32_t reserved1[5];
};

struct VD_ENG_QUERY_CAP_T {
    uint32_t videoFormat;
    uint32_t profileMask;
    uint32_t highestLevel;
    uint32_t reserved0;
    uint32_t maxWidth;
    uint32_t maxHeight;
    uint32_t widthAlign;
    uint32_t heightAlign;
    uint32_t outputFormat;
    uint32_t outputFormatQuery;
    uint32_t reserved1;
};

// Input flags of a ring-buffer record: set by the engine, then by the library.
enum : uint32_t {
    VD_ENG_RINGBUF_FLAG_CODEC_CONFIG = 0x1,
    VD_ENG_RINGBUF_FLAG_EOS = 0x2,
    VD_ENG_RINGBUF_FLAG_CLIENT = 0x10,             // the client's flag 0x10, passed through
    VD_ENG_RINGBUF_FLAG_DRIVER_STATUS = 0x20,      // the library keeps the input for another push
    VD_ENG_RINGBUF_FLAG_RESOLUTION_CHANGE = 0x40,  // the stream's size changes at this input
};

// Frame-buffer status bits: the frame is not to be shown.
enum : uint32_t { VD_ENG_FRAMEBUF_STATUS_NOT_SHOWN = 0x2, VD_ENG_FRAMEBUF_STATUS_ERROR = 0x4 };

// One bitstream input of the decoder (typedef InputBufferTypeDec).
struct __VD_ENG_RINGBUF_T {
    uint64_t va;      // CPU address of the bitstream memory
    uint64_t mva;     // device address
    uint64_t size;    // bytes of bitstream
    uint64_t handle;  // memory handle of the import
    uint64_t reserved0;
    uint64_t start;  // start of data (the CPU address)
    uint64_t end;    // end of data
    uint64_t timestamp;
    uint32_t secureVa;
    uint32_t flags;  // VD_ENG_RINGBUF_FLAG_*
    uint32_t reserved1;
    uint32_t memoryDeviceHandle;
};

// One picture buffer lent to the decoder.
struct __VD_ENG_FRAMEBUF_T {
    uint64_t va;
    uint64_t mva;
    uint64_t size;
    uint64_t handle;
    uint8_t reserved0[72];
    uint64_t timestamp;  // 0 when lent; the frame's when given for display
    uint8_t reserved1[16];
    uint32_t status;  // VD_ENG_FRAMEBUF_STATUS_*
    uint8_t reserved2[16];
    uint32_t secureVa;
    uint8_t reserved3[24];
};
struct __VD_ENG_SEQINFO_T {
    uint32_t width;
    uint32_t height;
    uint32_t pictureWidth;
    uint32_t pictureHeight;
    uint8_t reserved[24];
};
struct VD_ENG_FRAMEBUF_CALLBACK_T {
    uint64_t context;
    int (*function)(unsigned long context, __VD_ENG_FRAMEBUF_T** out, uint32_t, char, void*);
};

// Full encoder parameters (set type 6); |extra| points at the extra record that follows them.
struct __VE_ENG_PARAM_ENC_EXTRA_T {
    uint32_t intraPeriod;
    uint32_t bitrate;
    uint32_t reserved0[2];
    uint32_t bitrateMode;
    uint32_t reserved1;
};
struct __VE_ENG_PARAM_ENC_T {
    uint32_t pixelFormat;
    uint32_t profile;
    uint32_t level;
    uint32_t pictureWidth;
    uint32_t pictureHeight;
    uint32_t bufferWidth;
    uint32_t bufferHeight;
    uint32_t pFrames;
    uint32_t reserved0;
    uint32_t frameRate;
    uint32_t reserved1[2];
    __VE_ENG_PARAM_ENC_EXTRA_T* extra;
    uint8_t reserved2[168];
};

typedef __VE_ENG_PARAM_FRM_BUF_T InputBufferTypeEnc;
typedef __VE_ENG_PARAM_BS_BUF_T OutputBufferTypeEnc;
typedef __VD_ENG_RINGBUF_T InputBufferTypeDec;
typedef __VD_ENG_FRAMEBUF_T OutputBufferTypeDec;

// ---- entry points (all answer 0 on success) ----
extern "C" {
typedef int (*eVeEngQueryCapability_t)(uint32_t type, void* request, void* reply);
typedef int (*eVeEngCreate_t)(VE_ENG_HANDLE_T* handle, uint32_t videoFormat);
typedef int (*eVeEngRelease_t)(VE_ENG_HANDLE_T handle, uint32_t videoFormat);
typedef int (*eVeEngInit_t)(VE_ENG_HANDLE_T handle);
typedef int (*eVeEngDeInit_t)(VE_ENG_HANDLE_T handle);
typedef int (*eVeEngEncode_t)(VE_ENG_HANDLE_T handle, uint32_t option,
                              __VE_ENG_PARAM_FRM_BUF_T* frame, __VE_ENG_PARAM_BS_BUF_T* bitstream,
                              VE_ENG_DONE_RESULT_T* result);
typedef int (*eVeEngGetParam_t)(VE_ENG_HANDLE_T handle, uint32_t type, void* in, void* out);
typedef int (*eVeEngSetParam_t)(VE_ENG_HANDLE_T handle, uint32_t type, void* in, void* out);

typedef int (*eVdEngQueryCapability_t)(uint32_t type, void* request, void* reply);
typedef int (*eVdEngCreate_t)(VD_ENG_HANDLE_T* handle, uint32_t videoFormat);
typedef int (*eVdEngRelease_t)(VD_ENG_HANDLE_T handle);
typedef int (*eVdEngInit_t)(VD_ENG_HANDLE_T handle, __VD_ENG_RINGBUF_T* ringBuffer,
                            __VD_ENG_SEQINFO_T* sequence);
typedef int (*eVdEngDeInit_t)(VD_ENG_HANDLE_T handle);
typedef int (*eVdEngDecodeEx_t)(VD_ENG_HANDLE_T handle, __VD_ENG_RINGBUF_T* ringBuffer,
                                uint32_t mode, void* reserved);
typedef int (*eVdEngGetParam_t)(VD_ENG_HANDLE_T handle, uint32_t type, void* in, void* out);
typedef int (*eVdEngSetParam_t)(VD_ENG_HANDLE_T handle, uint32_t type, void* in, void* out);
}

// ---- layout checks ----
static_assert(sizeof(__VE_ENG_PARAM_FRM_BUF_T) == 160, "frame record");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, va) == 0, "frame va");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, mva) == 8, "frame mva");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, size) == 16, "frame size");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, handle) == 24, "frame handle");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, timestampHigh) == 80, "frame ts high");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, timestampLow) == 84, "frame ts low");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, secureVa) == 96, "frame secure va");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, handleLow) == 104, "frame handle low");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, memoryDeviceHandle) == 112, "frame memory device");
static_assert(offsetof(__VE_ENG_PARAM_FRM_BUF_T, flags) == 116, "frame flags");

static_assert(sizeof(__VE_ENG_PARAM_BS_BUF_T) == 88, "bitstream record");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, size) == 16, "bitstream capacity");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, handle) == 24, "bitstream handle");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, writeVa) == 40, "bitstream write address");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, filledSize) == 48, "bitstream filled size");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, timestampHigh) == 56, "bitstream ts high");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, timestampLow) == 60, "bitstream ts low");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, secureVa) == 64, "bitstream secure va");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, handleLow) == 72, "bitstream handle low");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, memoryDeviceHandle) == 80,
              "bitstream memory device");
static_assert(offsetof(__VE_ENG_PARAM_BS_BUF_T, flags) == 84, "bitstream flags");

static_assert(sizeof(VE_ENG_DONE_RESULT_T) == 32, "encode result");
static_assert(offsetof(VE_ENG_DONE_RESULT_T, bitstream) == 8, "result record");
static_assert(offsetof(VE_ENG_DONE_RESULT_T, keyFrame) == 24, "result key frame");

static_assert(sizeof(VE_ENG_QUERY_CAP_T) == 48, "encoder capability");
static_assert(offsetof(VE_ENG_QUERY_CAP_T, profileMask) == 4, "cap profile");
static_assert(offsetof(VE_ENG_QUERY_CAP_T, highestLevel) == 8, "cap level");
static_assert(offsetof(VE_ENG_QUERY_CAP_T, maxWidth) == 16, "cap max width");
static_assert(offsetof(VE_ENG_QUERY_CAP_T, minWidth) == 24, "cap min width");
static_assert(offsetof(VE_ENG_QUERY_CAP_T, widthAlign) == 40, "cap alignment");
static_assert(sizeof(VD_ENG_QUERY_CAP_REQ_T) == 44, "decoder capability request");
static_assert(offsetof(VD_ENG_QUERY_CAP_REQ_T, width) == 16, "decoder request width");
static_assert(sizeof(VD_ENG_QUERY_CAP_T) == 44, "decoder capability reply");
static_assert(offsetof(VD_ENG_QUERY_CAP_T, widthAlign) == 24, "decoder reply alignment");
static_assert(offsetof(VD_ENG_QUERY_CAP_T, outputFormat) == 32, "decoder reply output format");

static_assert(sizeof(__VD_ENG_RINGBUF_T) == 80, "ring buffer");
static_assert(offsetof(__VD_ENG_RINGBUF_T, handle) == 24, "ring buffer handle");
static_assert(offsetof(__VD_ENG_RINGBUF_T, start) == 40, "ring buffer start");
static_assert(offsetof(__VD_ENG_RINGBUF_T, end) == 48, "ring buffer end");
static_assert(offsetof(__VD_ENG_RINGBUF_T, timestamp) == 56, "ring buffer timestamp");
static_assert(offsetof(__VD_ENG_RINGBUF_T, secureVa) == 64, "ring buffer secure va");
static_assert(offsetof(__VD_ENG_RINGBUF_T, flags) == 68, "ring buffer flags");
static_assert(offsetof(__VD_ENG_RINGBUF_T, memoryDeviceHandle) == 76, "ring buffer memory device");
static_assert(sizeof(__VD_ENG_FRAMEBUF_T) == 176, "frame buffer");
static_assert(offsetof(__VD_ENG_FRAMEBUF_T, handle) == 24, "frame buffer handle");
static_assert(offsetof(__VD_ENG_FRAMEBUF_T, timestamp) == 104, "frame buffer timestamp");
static_assert(offsetof(__VD_ENG_FRAMEBUF_T, status) == 128, "frame buffer status");
static_assert(offsetof(__VD_ENG_FRAMEBUF_T, secureVa) == 148, "frame buffer secure va");
static_assert(sizeof(__VD_ENG_SEQINFO_T) == 40, "sequence information");
static_assert(sizeof(VD_ENG_FRAMEBUF_CALLBACK_T) == 16, "frame-buffer callback");

static_assert(sizeof(__VE_ENG_PARAM_ENC_EXTRA_T) == 24, "extra encoder parameters");
static_assert(offsetof(__VE_ENG_PARAM_ENC_EXTRA_T, bitrate) == 4, "extra bitrate");
static_assert(offsetof(__VE_ENG_PARAM_ENC_EXTRA_T, bitrateMode) == 16, "extra bitrate mode");
static_assert(sizeof(__VE_ENG_PARAM_ENC_T) == 224, "encoder parameters");
static_assert(offsetof(__VE_ENG_PARAM_ENC_T, pFrames) == 28, "encoder P frames");
static_assert(offsetof(__VE_ENG_PARAM_ENC_T, frameRate) == 36, "encoder frame rate");
static_assert(offsetof(__VE_ENG_PARAM_ENC_T, extra) == 48, "encoder extra pointer");
