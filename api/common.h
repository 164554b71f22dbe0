/* What every header of the object interface shares: the export mark, the
 * enumeration types of its signatures, and the storage of a value class's
 * record. Includes nothing beyond the export mark and the C++ standard
 * library, so that the installed headers need no header of the core. */
#ifndef VELQUIN_COMMON_H_
#define VELQUIN_COMMON_H_

#include <cstddef>

/* The export mark (installed next to this header; the library's own
 * sources find it among their utilities). */
#include "ostrik_export.h"

/* The enumerations of the signatures. Every one is a 32-bit unsigned
 * number, so any value passes unchanged: a status code is the flat
 * interface's QxStatusCode, an identifier the number the flat headers name
 * (ostrikua/types.h); the library defines the enumerators. */
enum tagEnumApiObjectCreation : unsigned int;
enum tagEnumApplicationType : unsigned int;
enum tagEnumAttributeId : unsigned int;
enum tagEnumBrowseDirection : unsigned int;
enum tagEnumContinuationPointType : unsigned int;
enum tagEnumCrlCheckOption : unsigned int;
enum tagEnumDataChangeTrigger : unsigned int;
enum tagEnumDataTypeDescriptionType : unsigned int;
enum tagEnumDataTypeId : unsigned int;
enum tagEnumDeadbandType : unsigned int;
enum tagEnumExceptionDeviationFormat : unsigned int;
enum tagEnumFilterOperand : unsigned int;
enum tagEnumFilterOperator : unsigned int;
enum tagEnumIdentifierType : unsigned int;
enum tagEnumInitialValueProvider : unsigned int;
enum tagEnumMessageSecurityMode : unsigned int;
enum tagEnumModelChangeStructureVerbMask : unsigned int;
enum tagEnumModelDesignerStatus : unsigned int;
enum tagEnumMonitoringMode : unsigned int;
enum tagEnumMonitoringState : unsigned int;
enum tagEnumNodeClass : unsigned int;
enum tagEnumNumericNodeId : unsigned int;
enum tagEnumObjectState : unsigned int;
enum tagEnumObjectTypeId : unsigned int;
enum tagEnumOpenRequest : unsigned int;
enum tagEnumRedundancySupport : unsigned int;
enum tagEnumReferenceTypeId : unsigned int;
enum tagEnumRequestState : unsigned int;
enum tagEnumSerializerType : unsigned int;
enum tagEnumServerState : unsigned int;
enum tagEnumServiceGroup : unsigned int;
enum tagEnumServiceType : unsigned int;
enum tagEnumStatusCode : unsigned int;
enum tagEnumTimeoutGroup : unsigned int;
enum tagEnumTimestampsToReturn : unsigned int;
enum tagEnumTraceLevel : unsigned int;
enum tagEnumUserTokenType : unsigned int;
enum tagEnumValueCastType : unsigned int;
enum tagEnumVariableTypeId : unsigned int;

namespace Velquin {

/* The storage of the record a value class owns: Size bytes aligned to
 * Align, those of the flat interface's record of the same layout (the
 * value class names it: Record<NodeIdStruct, sizeof(QxNodeId),
 * alignof(QxNodeId)>). The library makes the core's record Core in it on
 * construction and ends it on destruction; an application sees the size
 * alone. Not copyable: a value class copies through its record's set. */
template <class Core, std::size_t Size, std::size_t Align>
class OSTRIK_EXPORT Record {
public:
    Record();
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    Core* get() const { return reinterpret_cast<Core*>(const_cast<unsigned char*>(m_bytes)); }

private:
    alignas(Align) unsigned char m_bytes[Size];
};

}  // namespace Velquin

#endif
