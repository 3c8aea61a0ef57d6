// Owns one file descriptor; closes it when the owner goes.
#pragma once

namespace vcodec::v4l2 {

class Fd {
public:
    explicit Fd(int fd) : mFd(fd < 0 ? -1 : fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return mFd; }
    int operator*() const { return mFd; }

private:
    int mFd;
};

}  // namespace vcodec::v4l2
