// Access to the parts of parameters, fields and descriptors that the framework reads and
// clients do not.
#ifndef KYN_PLATFORM_CODEC2_C2PARAMINTERNAL_H
#define KYN_PLATFORM_CODEC2_C2PARAMINTERNAL_H

#include <C2Param.h>

struct _C2ParamInspector {
    static uint32_t GetOffset(const C2FieldDescriptor& fd) { return fd.offset(); }
    static uint32_t GetSize(const C2FieldDescriptor& fd) { return fd.size(); }
    static uint32_t GetOffset(const C2ParamField& pf) { return pf.offset(); }
    static uint32_t GetSize(const C2ParamField& pf) { return pf.size(); }
    static uint32_t GetIndex(const C2ParamField& pf) { return pf.index(); }
    static C2ParamField CreateParamField(C2Param::Index index, uint32_t offset, uint32_t size) {
        return C2ParamField(index, offset, size);
    }
    static uint32_t GetAttrib(const C2ParamDescriptor& pd) { return pd.attrib(); }
};

#endif  // KYN_PLATFORM_CODEC2_C2PARAMINTERNAL_H
