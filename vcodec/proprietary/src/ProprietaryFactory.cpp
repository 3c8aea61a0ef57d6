// The codec store's look-up of this engine.
#include <memory>
#include <string>

#include <vcodec/VCodecStore.h>
#include <vcodec/proprietary/VCodecProprietaryDec.h>
#include <vcodec/proprietary/VCodecProprietaryEnc.h>

// A null name is treated as empty and so finds no engine. Any matching name without "encoder" in
// it becomes a decoder, so "proprietary.avc" gives one and "proprietary.avc.encoder" does not.
std::shared_ptr<vcodec::VCodecImpl> proprietary_getVCodec(const char* name) {
    const std::string codecName = name ? name : "";
    if (codecName.find("proprietary") == std::string::npos) return nullptr;
    if (codecName.find("encoder") != std::string::npos) {
        return std::make_shared<vcodec::proprietary::VCodecProprietaryEnc>(true, codecName);
    }
    return std::make_shared<vcodec::proprietary::VCodecProprietaryDec>(false, codecName);
}
