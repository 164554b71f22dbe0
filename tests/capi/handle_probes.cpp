#include "handle_probes.h"

#include "core/application/ApiObject.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace handle_probes {

namespace {

// A core object of no class a flat function works on: code 0, no class test passes.
class Foreign : public ApiObject {
public:
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_None; }
};

}  // namespace

void* makeForeign() {
    Foreign* foreign = new Foreign();
    foreign->addRef();
    return static_cast<ApiObject*>(foreign);
}

void dropForeign(void* handle) { static_cast<ApiObject*>(handle)->release(); }

void* freedAddress() {
    Foreign* foreign = new Foreign();
    void* address = static_cast<ApiObject*>(foreign);
    foreign->addRef();
    foreign->release();
    return address;
}

bool startStatics() { return Statics::init() == QxStatus(OpcUa_Good); }

void stopStatics() { Statics::uninit(); }

}  // namespace handle_probes
