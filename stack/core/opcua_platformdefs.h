/* The protocol stack's scalar types, the two fixed records every layer
 * passes (DateTime and Guid) and the status code tests.
 *
 * The stack is plain functions over records with unmangled names: every
 * declaration of a stack or platform function stands inside
 * OPCUA_BEGIN_EXTERN_C / OPCUA_END_EXTERN_C and exported ones carry
 * OPCUA_EXPORT. */
#ifndef OPCUA_PLATFORMDEFS_H_
#define OPCUA_PLATFORMDEFS_H_

#include <stddef.h>
#include <stdint.h>

#include "ostrik_export.h"
#include "opcua_statuscodes.h"

#define OPCUA_EXPORT OSTRIK_EXPORT
#define OPCUA_BEGIN_EXTERN_C OSTRIK_BEGIN_EXTERN_C
#define OPCUA_END_EXTERN_C OSTRIK_END_EXTERN_C

typedef void OpcUa_Void;
typedef void* OpcUa_Handle;
typedef uint8_t OpcUa_Boolean;
typedef int8_t OpcUa_SByte;
typedef uint8_t OpcUa_Byte;
typedef int16_t OpcUa_Int16;
typedef uint16_t OpcUa_UInt16;
typedef int32_t OpcUa_Int32;
typedef uint32_t OpcUa_UInt32;
typedef int64_t OpcUa_Int64;
typedef uint64_t OpcUa_UInt64;
typedef float OpcUa_Float;
typedef double OpcUa_Double;
typedef int OpcUa_Int;
typedef unsigned int OpcUa_UInt;
typedef char OpcUa_CharA;
typedef char* OpcUa_StringA;
typedef uint32_t OpcUa_StatusCode;

#define OpcUa_Null 0
#define OpcUa_True ((OpcUa_Boolean)1)
#define OpcUa_False ((OpcUa_Boolean)0)

/* In the stack a status is a failure when its top bit is set; Good and
 * Uncertain both count as success. */
#define OpcUa_IsBad(xCode) (((OpcUa_UInt32)(xCode) & 0x80000000U) != 0)
#define OpcUa_IsNotBad(xCode) (((OpcUa_UInt32)(xCode) & 0x80000000U) == 0)
#define OpcUa_IsGood(xCode) (((OpcUa_UInt32)(xCode) & 0xC0000000U) == 0)
#define OpcUa_IsNotGood(xCode) (((OpcUa_UInt32)(xCode) & 0xC0000000U) != 0)
#define OpcUa_IsUncertain(xCode) (((OpcUa_UInt32)(xCode) & 0x40000000U) != 0)
#define OpcUa_IsEqual(xCode, xExpected) (((OpcUa_UInt32)(xCode) & 0xFFFF0000U) == (OpcUa_UInt32)(xExpected))
/* A status as a layer hands it on: a failure whole, a success without its
 * info bits (a Good with flags set is still plain Good to the caller). */
#define OpcUa_MaskedStatus(xCode) \
    (OpcUa_IsBad(xCode) ? (OpcUa_StatusCode)(xCode) : ((OpcUa_StatusCode)(xCode) & 0xFFFF0000U))

/* 100-nanosecond intervals since 1601-01-01 UTC, low half first. */
typedef struct _OpcUa_DateTime
{
    OpcUa_UInt32 dwLowDateTime;
    OpcUa_UInt32 dwHighDateTime;
} OpcUa_DateTime;

typedef struct _OpcUa_Guid
{
    OpcUa_UInt32 Data1;
    OpcUa_UInt16 Data2;
    OpcUa_UInt16 Data3;
    OpcUa_Byte Data4[8];
} OpcUa_Guid;

#endif
