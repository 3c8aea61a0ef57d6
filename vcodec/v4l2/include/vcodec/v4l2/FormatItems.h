// The formats of the device's two queues.
#pragma once

#include <vcodec/v4l2/V4L2ConfigHelper.h>

namespace vcodec::v4l2 {

// The formats of the two queues; the only items whose failure fails a start.
class InputFormat : public V4L2ConfigHelper {
public:
    InputFormat();
    void updateToDriver() override;
    void updateFromDriver() override;
};

class OutputFormat : public V4L2ConfigHelper {
public:
    OutputFormat();
    void updateToDriver() override;
    void updateFromDriver() override;
};

}  // namespace vcodec::v4l2
