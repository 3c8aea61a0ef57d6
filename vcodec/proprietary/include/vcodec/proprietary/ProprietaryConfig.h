// The engine's configuration set: creates the configuration values, the sixteen parameter items,
// binds the values into the items' records and visits the items by phase.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <vcodec/Config.h>
#include <vcodec/Logger.h>
#include <vcodec/proprietary/ProprietaryConfigHelper.h>
#include <vcodec/proprietary/ProprietaryDevice.h>

namespace vcodec::proprietary {

// Phase bits of the items.
enum : uint32_t {
    kPhaseDriverInit = 1,  // driver initialisation at start
    kPhasePerPass = 2,     // every enqueue and dequeue pass and every flush
    kPhaseSequence = 4,    // a decoder's sequence change or header read-back
};

class ProprietaryConfig : public LoggerInstance {
public:
    ProprietaryConfig(bool isEncoder, std::shared_ptr<Config> config,
                      std::shared_ptr<ProprietaryDevice> device);
    ~ProprietaryConfig() override;

    // Items whose phase shares a bit with |mask| apply their records, in registration order.
    void setToDriver(uint32_t mask);
    // Items whose phase shares a bit with |mask| read their records back.
    void getFromDriver(uint32_t mask);

    const std::vector<std::shared_ptr<ProprietaryConfigHelper>>& items() const { return helpers; }
    // An encoder session cannot run without its full parameters: whether the driver took them.
    bool encoderParamsAccepted() const;

private:
    std::shared_ptr<Config> config;
    std::shared_ptr<ProprietaryDevice> device;
    std::vector<std::shared_ptr<ProprietaryConfigHelper>> helpers;
};

}  // namespace vcodec::proprietary
