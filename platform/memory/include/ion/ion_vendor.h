// The maker's ion extension: one control call with a command-specific record.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Command 1: device-address query (80-byte record); command 0: heap control (secure address,
// cache maintenance). Returns 0 on success.
int ion_vendor_ioctl(int fd, unsigned int cmd, void* record);

#ifdef __cplusplus
}
#endif
