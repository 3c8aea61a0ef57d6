// The configuration set of one V4L2 engine: creates the engine's configuration values,
// binds them to the driver items, and lets the items of a phase apply or read back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <vcodec/Config.h>
#include <vcodec/v4l2/V4L2ConfigHelper.h>
#include <vcodec/v4l2/V4L2Device.h>

namespace vcodec::v4l2 {

class V4L2Config : public vcodec::LoggerInstance {
public:
    V4L2Config(bool isEncoder, std::shared_ptr<vcodec::Config> config,
               std::shared_ptr<V4L2Device> device);
    ~V4L2Config() override;

    // Items whose phase shares a bit with |mask| apply themselves, in registration order;
    // an item's failure marks the set failed (|error| kConfigFailed).
    void setToDriver(uint32_t mask);
    void getFromDriver(uint32_t mask);
    // A new driver start begins without the failure of an earlier one.
    void clearError();

    const std::vector<std::shared_ptr<V4L2ConfigHelper>>& items() const { return helpers; }

    uint32_t error = kConfigOk;

private:
    void setupConfigCommon();
    void setupConfigEnc();
    void setupConfigDec();
    // Appends the item, gives it the device, and returns it.
    template <typename T>
    std::shared_ptr<T> add() {
        auto item = std::make_shared<T>();
        item->device = device;
        helpers.push_back(item);
        return item;
    }
    std::shared_ptr<vcodec::ConfigValue> create(const char* key, size_t size = 4);
    std::shared_ptr<vcodec::ConfigValue> create(std::initializer_list<const char*> path,
                                                size_t size = 4);

    std::shared_ptr<vcodec::Config> config;
    std::shared_ptr<V4L2Device> device;
    std::vector<std::shared_ptr<V4L2ConfigHelper>> helpers;
};

}  // namespace vcodec::v4l2
