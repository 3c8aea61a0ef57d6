// Log statements of the codec side's classes, each written through the class's own
// vcodec::Logger (mLogger, from vcodec::LoggerInstance) at a named level:
//
//     VLOGE << "open failed: " << errno << std::endl;
//
// VLOGE errors, VLOGW warnings and failed look-ups, VLOGI information, VLOGD details (values,
// dumps); VLOG_SCOPE() traces the enclosing function (entry and exit, level 5 or systrace).
#pragma once

#include <vcodec/Logger.h>

#define VLOGE mLogger.at(vcodec::DEBUG_LEVEL_ERROR)
#define VLOGW mLogger.at(vcodec::DEBUG_LEVEL_WARNING)
#define VLOGI mLogger.at(vcodec::DEBUG_LEVEL_INFO)
#define VLOGD mLogger.at(vcodec::DEBUG_LEVEL_DEBUG)
#define VLOG_SCOPE() VCODEC_SCOPE_LOG(mLogger)
