/*
 * Keeps a handler's id and its looper under one lock, so that both change together.
 */
#include <media/stagefright/foundation/AHandler.h>

namespace android {

wp<ALooper> AHandler::getLooper() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLooper;
}

void AHandler::setID(ALooper::handler_id id, const wp<ALooper>& looper) {
    std::lock_guard<std::mutex> lock(mLock);
    mID = id;
    mLooper = looper;
}

}  // namespace android
