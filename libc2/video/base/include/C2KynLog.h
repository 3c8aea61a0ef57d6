// Log lines of the component framework. Every line starts with "[0x%lX] " and the address of
// the object that writes it; KLOGD lines are written only when the object's mLogLevel is at
// least |level|, KLOGD_ANY lines at every level. Used inside member functions; the including
// file defines LOG_TAG first.
#pragma once

#include <log/log.h>

#define KLOGE(fmt, ...) ALOGE("[0x%lX] " fmt, (unsigned long)this, ##__VA_ARGS__)
#define KLOGW(fmt, ...) ALOGW("[0x%lX] " fmt, (unsigned long)this, ##__VA_ARGS__)
#define KLOGD_ANY(fmt, ...) ALOGD("[0x%lX] " fmt, (unsigned long)this, ##__VA_ARGS__)
#define KLOGD(level, fmt, ...)                                                               \
    do {                                                                                     \
        if (mLogLevel >= (level)) ALOGD("[0x%lX] " fmt, (unsigned long)this, ##__VA_ARGS__); \
    } while (0)
