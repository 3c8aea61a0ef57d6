// Enumeration helpers for parameter fields (C2EasyEnum lives with the parameter templates).
#ifndef KYN_PLATFORM_CODEC2_C2ENUM_H
#define KYN_PLATFORM_CODEC2_C2ENUM_H

#include <C2ParamDef.h>

#endif  // KYN_PLATFORM_CODEC2_C2ENUM_H
