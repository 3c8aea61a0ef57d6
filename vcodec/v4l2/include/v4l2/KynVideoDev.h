// The driver interface's old path, until the stand-in driver includes its new one.
#pragma once
#include "../../driver-interface/include/vcodec/v4l2/KynVideoDev.h"
