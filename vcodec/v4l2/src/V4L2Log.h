// Log statements of the V4L2 engine's classes, all through their own vcodec::Logger.
#pragma once

#include <vcodec/Logger.h>

#define V4L2_LOG(level) mLogger.at(static_cast<vcodec::DEBUG_LEVEL>(level))
#define V4L2_SCOPE() VCODEC_SCOPE_LOG(mLogger)
#define V4L2_SET_TAG(text) mLogger.setTag(text)
