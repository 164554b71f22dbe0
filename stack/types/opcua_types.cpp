#include "opcua_types.h"

namespace {

/* The type records join this list as their types are built. */
OpcUa_EncodeableType* s_KnownEncodeableTypes[] = {
    OpcUa_Null,
};

} // namespace

OpcUa_EncodeableType** OpcUa_KnownEncodeableTypes = s_KnownEncodeableTypes;
