/*
 * Defines, through one macro, the pair of conversions between native and wire form for each listed
 * OPC UA scalar type; both directions are a plain byte copy.
 */
#include "opcua_p_binary.h"

#include <string.h>

// The Int32 0x01020304 goes on the wire as 04 03 02 01, which is how a little-endian host stores
// it. On another host the copy would send the bytes reversed, so the build stops here.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire order equals the native order only on little-endian hosts");

// Both functions take the destination first, so WireToNative can pass its arguments straight on. A
// null pointer on either side gives OpcUa_BadInvalidArgument and writes nothing.
#define OPCUA_P_BYTEORDER_DEFINE(xType)                                                                  \
    OpcUa_StatusCode OpcUa_##xType##_P_NativeToWire(OpcUa_##xType* wire, const OpcUa_##xType* native)   \
    {                                                                                                    \
        if (wire == OpcUa_Null || native == OpcUa_Null)                                                  \
        {                                                                                                \
            return OpcUa_BadInvalidArgument;                                                             \
        }                                                                                                \
        memcpy(wire, native, sizeof(OpcUa_##xType));                                                     \
        return OpcUa_Good;                                                                               \
    }                                                                                                    \
    OpcUa_StatusCode OpcUa_##xType##_P_WireToNative(OpcUa_##xType* native, const OpcUa_##xType* wire)   \
    {                                                                                                    \
        return OpcUa_##xType##_P_NativeToWire(native, wire);                                            \
    }

// The argument is pasted into the names: Boolean yields OpcUa_Boolean_P_NativeToWire and
// OpcUa_Boolean_P_WireToNative.
OPCUA_P_BYTEORDER_DEFINE(Boolean)
OPCUA_P_BYTEORDER_DEFINE(SByte)
OPCUA_P_BYTEORDER_DEFINE(Byte)
OPCUA_P_BYTEORDER_DEFINE(Int16)
OPCUA_P_BYTEORDER_DEFINE(UInt16)
OPCUA_P_BYTEORDER_DEFINE(Int32)
OPCUA_P_BYTEORDER_DEFINE(UInt32)
OPCUA_P_BYTEORDER_DEFINE(Float)
OPCUA_P_BYTEORDER_DEFINE(Int64)
OPCUA_P_BYTEORDER_DEFINE(UInt64)
OPCUA_P_BYTEORDER_DEFINE(Double)
