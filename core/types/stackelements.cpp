/* Sizes, holding and initialisation of the stack's built-in records, shared by
 * the variant conversion and the typed field codec. */
#include "core/types/stackelements.h"

#include "opcua_types.h"

// The result is meant for element arithmetic and allocation: three elements of a 4-byte type need
// 12 bytes. The 0 for an unknown type makes StackArrayAlloc return null, so an unrecognised type
// yields no block.
size_t ValueStackElements::size(unsigned char stackType) {
    switch (stackType) {
    case OpcUaType_Boolean: return sizeof(OpcUa_Boolean);
    case OpcUaType_SByte: return sizeof(OpcUa_SByte);
    case OpcUaType_Byte: return sizeof(OpcUa_Byte);
    case OpcUaType_Int16: return sizeof(OpcUa_Int16);
    case OpcUaType_UInt16: return sizeof(OpcUa_UInt16);
    case OpcUaType_Int32: return sizeof(OpcUa_Int32);
    case OpcUaType_UInt32: return sizeof(OpcUa_UInt32);
    case OpcUaType_Int64: return sizeof(OpcUa_Int64);
    case OpcUaType_UInt64: return sizeof(OpcUa_UInt64);
    case OpcUaType_Float: return sizeof(OpcUa_Float);
    case OpcUaType_Double: return sizeof(OpcUa_Double);
    case OpcUaType_String: return sizeof(OpcUa_String);
    case OpcUaType_DateTime: return sizeof(OpcUa_DateTime);
    case OpcUaType_Guid: return sizeof(OpcUa_Guid);
    case OpcUaType_ByteString: return sizeof(OpcUa_ByteString);
    case OpcUaType_XmlElement: return sizeof(OpcUa_XmlElement);
    case OpcUaType_NodeId: return sizeof(OpcUa_NodeId);
    case OpcUaType_ExpandedNodeId: return sizeof(OpcUa_ExpandedNodeId);
    case OpcUaType_StatusCode: return sizeof(OpcUa_StatusCode);
    case OpcUaType_QualifiedName: return sizeof(OpcUa_QualifiedName);
    case OpcUaType_LocalizedText: return sizeof(OpcUa_LocalizedText);
    case OpcUaType_ExtensionObject: return sizeof(OpcUa_ExtensionObject);
    case OpcUaType_DataValue: return sizeof(OpcUa_DataValue);
    // A variant has an element size and an initialiser, but heldByPointer() does not list it as a
    // scalar held through a pointer.
    case OpcUaType_Variant: return sizeof(OpcUa_Variant);
    default: return 0;
    }
}

// Scalars of these stack types are held through a pointer to one record.
bool ValueStackElements::heldByPointer(unsigned char stackType) {
    switch (stackType) {
    case OpcUaType_Guid:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
        return true;
    // String, ByteString and XmlElement end up here although their records need initialising, so a
    // false answer does not mean a plain number. Unknown types also answer false; size() is what
    // tells them apart.
    default:
        return false;
    }
}

// element must point to at least size(stackType) writable bytes. Initialising overwrites without
// releasing, so use it on fresh memory, such as a block from StackArrayAlloc, and not on a record
// that still owns data.
void ValueStackElements::init(unsigned char stackType, void* element) {
    switch (stackType) {
    case OpcUaType_String: OpcUa_String_Initialize(static_cast<OpcUa_String*>(element)); break;
    case OpcUaType_ByteString:
    // XML elements go through the byte string initialiser, which relies on both having the same
    // record layout.
    case OpcUaType_XmlElement: OpcUa_ByteString_Initialize(static_cast<OpcUa_ByteString*>(element)); break;
    case OpcUaType_NodeId: OpcUa_NodeId_Initialize(static_cast<OpcUa_NodeId*>(element)); break;
    case OpcUaType_ExpandedNodeId: OpcUa_ExpandedNodeId_Initialize(static_cast<OpcUa_ExpandedNodeId*>(element)); break;
    case OpcUaType_QualifiedName: OpcUa_QualifiedName_Initialize(static_cast<OpcUa_QualifiedName*>(element)); break;
    case OpcUaType_LocalizedText: OpcUa_LocalizedText_Initialize(static_cast<OpcUa_LocalizedText*>(element)); break;
    case OpcUaType_ExtensionObject:
        OpcUa_ExtensionObject_Initialize(static_cast<OpcUa_ExtensionObject*>(element));
        break;
    case OpcUaType_DataValue: OpcUa_DataValue_Initialize(static_cast<OpcUa_DataValue*>(element)); break;
    case OpcUaType_Variant: OpcUa_Variant_Initialize(static_cast<OpcUa_Variant*>(element)); break;
    // Besides the numbers, Boolean, DateTime, Guid and StatusCode elements are left untouched
    // here. On uninitialised memory their bytes stay undefined until the caller writes a value.
    default: break;
    }
}

