#include "core/application/ApiObject.h"

ApiObject::~ApiObject() = default;

bool ApiObject::isOfType(tagEnumApiClassType /*type*/) const { return false; }

long ApiObject::addCoreRef() { return addRef(); }

long ApiObject::releaseCoreRef() { return release(); }
