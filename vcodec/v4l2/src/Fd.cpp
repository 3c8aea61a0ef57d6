/*
 * Closes the owned descriptor on destruction; -1 means none.
 */
#include <vcodec/v4l2/Fd.h>

#include <unistd.h>

namespace vcodec::v4l2 {

Fd::~Fd() {
    if (mFd != -1) ::close(mFd);
    mFd = -1;
}

}  // namespace vcodec::v4l2
