/* Conversion of scalar values between native and wire byte order. The wire
 * order is little-endian, the native order of this platform, so each
 * function copies one value unchanged; Float and Double as bit patterns. A
 * null pointer gives BadInvalidArgument and nothing is written. */
#ifndef OPCUA_P_BINARY_H_
#define OPCUA_P_BINARY_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_P_BYTEORDER_DECLARE(xType)                                                                 \
    OPCUA_EXPORT OpcUa_StatusCode OpcUa_##xType##_P_NativeToWire(OpcUa_##xType* wire,                   \
                                                                 const OpcUa_##xType* native);          \
    OPCUA_EXPORT OpcUa_StatusCode OpcUa_##xType##_P_WireToNative(OpcUa_##xType* native,                 \
                                                                 const OpcUa_##xType* wire);

OPCUA_P_BYTEORDER_DECLARE(Boolean)
OPCUA_P_BYTEORDER_DECLARE(SByte)
OPCUA_P_BYTEORDER_DECLARE(Byte)
OPCUA_P_BYTEORDER_DECLARE(Int16)
OPCUA_P_BYTEORDER_DECLARE(UInt16)
OPCUA_P_BYTEORDER_DECLARE(Int32)
OPCUA_P_BYTEORDER_DECLARE(UInt32)
OPCUA_P_BYTEORDER_DECLARE(Float)
OPCUA_P_BYTEORDER_DECLARE(Int64)
OPCUA_P_BYTEORDER_DECLARE(UInt64)
OPCUA_P_BYTEORDER_DECLARE(Double)

#undef OPCUA_P_BYTEORDER_DECLARE

OPCUA_END_EXTERN_C

#endif
