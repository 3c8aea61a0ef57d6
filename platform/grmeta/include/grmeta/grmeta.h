// The maker's buffer-metadata library: attributes of a graphic buffer, read from its handle.
#pragma once

#include <cutils/native_handle.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum GRMETA_ATTRIBUTE {
    GRMETA_GET_ION_FD = 1,               // int32: the buffer's descriptor
    GRMETA_GET_WIDTH = 10,               // uint32
    GRMETA_GET_HEIGHT = 11,              // uint32
    GRMETA_GET_STRIDE = 12,              // uint32, in pixels
    GRMETA_GET_ALLOC_SIZE = 14,          // uint32, bytes
    GRMETA_GET_FORMAT = 15,              // uint32: the allocated format without the compressed bit
    GRMETA_GET_ID = 50,                  // uint64: unique buffer id
    GRMETA_GET_IOCTL_ION_SF_INFO = 100,  // the 64-byte status record
    GRMETA_GET_SMVR_INFO = 101,          // the 272-byte batch record
    GRMETA_GET_HDR_INFO = 107,           // the 60-byte static HDR record
    GRMETA_GET_HDR10P_INFO = 108,        // the 224-byte HDR10+ record
};

// Sizes of the records, in bytes.
enum {
    GRMETA_SF_INFO_SIZE = 64,
    GRMETA_SMVR_INFO_SIZE = 272,
    GRMETA_HDR_INFO_SIZE = 60,
    GRMETA_HDR10P_INFO_SIZE = 224,
};

// In the status record: the byte whose bit 6 marks a compressed layout, and the word whose bits
// 25-30 hold half the width alignment and bits 13-18 half the height alignment.
enum {
    GRMETA_SF_INFO_FLAGS_BYTE = 58,
    GRMETA_SF_INFO_COMPRESSED_BIT = 1 << 6,
    GRMETA_SF_INFO_ALIGN_WORD = 60,
};

// Writes |attribute| of the buffer behind |handle| into |out|, which must have room for the
// attribute's value. 0 on success; non-zero (nothing written) for an unknown handle or attribute.
int grmeta_query(const native_handle_t* handle, int attribute, void* out);

#ifdef __cplusplus
}
#endif
