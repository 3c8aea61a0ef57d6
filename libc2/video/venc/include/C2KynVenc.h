#pragma once

namespace android {

// The encoder component. Its parameter interface, the platform repository and the plug-in
// bases of its extension are nested in it; each is defined in a header of its own.
class C2KynVenc {
public:
    class PlatformRepo;  // C2KynVencPlatformRepo.h
    class IntfImpl;      // C2KynVencInterface.h
    class IntfInitImpl;  // C2KynVencInitInterface.h
    class PlatformIntf;  // C2KynVencPlatformIntf.h
    class FeatureBase;   // C2KynVencFeatureBase.h
    template <class Component>
    class PlatformBase;  // C2KynVencPlatformBase.h
    template <class Param>
    class PlatformExt;   // C2KynVencPlatformBase.h
};

}  // namespace android
