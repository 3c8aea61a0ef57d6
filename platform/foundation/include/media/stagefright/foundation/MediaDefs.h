// Media-type names of the platform. They are pointers so that a caller can tell a missing name.
#pragma once

namespace android {

extern const char* MEDIA_MIMETYPE_VIDEO_AVC;
extern const char* MEDIA_MIMETYPE_VIDEO_HEVC;
extern const char* MEDIA_MIMETYPE_VIDEO_MPEG4;
extern const char* MEDIA_MIMETYPE_VIDEO_H263;
extern const char* MEDIA_MIMETYPE_IMAGE_ANDROID_HEIC;

}  // namespace android
