/* The numbers of the standard nodes, reference types, attributes, browse
 * directions and node classes that the address space code names. The shared
 * enumeration types are only declared ahead (their values are plain
 * unsigned numbers), so these constants carry the values. */
#ifndef ADDRESSSPACEIDS_H_
#define ADDRESSSPACEIDS_H_

#include "core/server/addressspaceenums.h"

namespace QxIds {
// Reference types of namespace 0.
constexpr unsigned int References = 31;
// Reference types form a hierarchy of their own, which the order of the numbers does not express.
constexpr unsigned int NonHierarchicalReferences = 32;
constexpr unsigned int HierarchicalReferences = 33;
constexpr unsigned int HasChild = 34;
constexpr unsigned int Organizes = 35;
constexpr unsigned int HasEventSource = 36;
constexpr unsigned int HasModellingRule = 37;
constexpr unsigned int HasEncoding = 38;
constexpr unsigned int HasDescription = 39;
constexpr unsigned int HasTypeDefinition = 40;
constexpr unsigned int GeneratesEvent = 41;
// The jump from 41 belongs to the standard numbering, so the constants must not be renumbered to
// close it.
constexpr unsigned int Aggregates = 44;
constexpr unsigned int HasSubtype = 45;
constexpr unsigned int HasProperty = 46;
constexpr unsigned int HasComponent = 47;
constexpr unsigned int HasNotifier = 48;
constexpr unsigned int HasOrderedComponent = 49;
constexpr unsigned int HasCondition = 9006;
// Standard nodes.
constexpr unsigned int BaseObjectType = 58;
// These identify nodes in namespace 0 only; the same number in another namespace is a different
// node, so a comparison has to check the namespace too.
constexpr unsigned int FolderType = 61;
constexpr unsigned int BaseDataVariableType = 63;
constexpr unsigned int PropertyType = 68;
constexpr unsigned int RootFolder = 84;
constexpr unsigned int ObjectsFolder = 85;
constexpr unsigned int ServerObject = 2253;
// Each of these three condition types derives from the one before it, but the numbers do not show
// that: a range check cannot tell whether a type is a kind of ConditionType.
constexpr unsigned int ConditionType = 2782;
constexpr unsigned int AcknowledgeableConditionType = 2881;
constexpr unsigned int AlarmConditionType = 2915;
}  // namespace QxIds

namespace QxAttributeId {
// The enumeration has no enumerators here, so each value is cast; its fixed unsigned int base
// makes the cast valid in a constant.
constexpr tagEnumAttributeId NodeId = static_cast<tagEnumAttributeId>(1);
constexpr tagEnumAttributeId NodeClass = static_cast<tagEnumAttributeId>(2);
constexpr tagEnumAttributeId BrowseName = static_cast<tagEnumAttributeId>(3);
constexpr tagEnumAttributeId DisplayName = static_cast<tagEnumAttributeId>(4);
constexpr tagEnumAttributeId Description = static_cast<tagEnumAttributeId>(5);
constexpr tagEnumAttributeId WriteMask = static_cast<tagEnumAttributeId>(6);
constexpr tagEnumAttributeId UserWriteMask = static_cast<tagEnumAttributeId>(7);
constexpr tagEnumAttributeId IsAbstract = static_cast<tagEnumAttributeId>(8);
constexpr tagEnumAttributeId Symmetric = static_cast<tagEnumAttributeId>(9);
constexpr tagEnumAttributeId InverseName = static_cast<tagEnumAttributeId>(10);
constexpr tagEnumAttributeId UserExecutable = static_cast<tagEnumAttributeId>(22);
}  // namespace QxAttributeId

namespace QxBrowseDirection {
// Directions are compared for equality, not tested as bits: Both & Inverse is 2 & 1 = 0, and
// Forward has no bit at all.
constexpr tagEnumBrowseDirection Forward = static_cast<tagEnumBrowseDirection>(0);
constexpr tagEnumBrowseDirection Inverse = static_cast<tagEnumBrowseDirection>(1);
constexpr tagEnumBrowseDirection Both = static_cast<tagEnumBrowseDirection>(2);
}  // namespace QxBrowseDirection

namespace QxNodeClass {
constexpr unsigned int Unspecified = 0;
// From here on each class is one bit, so several fit in a mask: Object | Variable is 3.
constexpr unsigned int Object = 1;
constexpr unsigned int Variable = 2;
constexpr unsigned int Method = 4;
constexpr unsigned int ObjectType = 8;
constexpr unsigned int VariableType = 16;
constexpr unsigned int ReferenceType = 32;
constexpr unsigned int DataType = 64;
constexpr unsigned int View = 128;
// ObjectType, VariableType, ReferenceType or DataType.
inline bool isType(unsigned int nodeClass) {
    // Whole values are compared, so nodeClass has to be a single class: ObjectType gives true, the
    // mask ObjectType | VariableType (24) gives false.
    return nodeClass == ObjectType || nodeClass == VariableType || nodeClass == ReferenceType ||
           nodeClass == DataType;
}
}  // namespace QxNodeClass

#endif
