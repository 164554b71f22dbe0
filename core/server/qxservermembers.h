/* The member variables that typed nodes (events, conditions, state machines
 * and their variables) keep their state in. A typed node holds no link to
 * its members: every access finds the member again below the node by its
 * browse name, so a member that the application removed or replaced is
 * simply missing, never dangling.
 *
 * A member counts only when it is a variable that answers isOfType with the
 * class code the owner expects; a value counts only when it is a scalar of
 * exactly the built-in type the owner expects (a subtype's id does not).
 *
 * Locking: the look-up holds the lifetime lock while it searches; reads and
 * writes lock as QxServerVariable does. Nothing is held between two calls. */
#ifndef QXSERVERMEMBERS_H_
#define QXSERVERMEMBERS_H_

#include "core/server/qxservervariable.h"
#include "core/types/valuestruct.h"

class DateTimeStruct;
class LocalizedTextStruct;
class QualifiedNameStruct;

namespace QxMembers {

// The variable below owner of that browse name (one path element), or null.
KwCmnPointer<QxServerVariable> findVariable(const QxServerBaseNode& owner, const char* name);

// The same, kept only when it answers isOfType(classCode) and is a T.
template <class T>
KwCmnPointer<T> find(const QxServerBaseNode& owner, const char* name, tagEnumApiClassType classCode) {
    KwCmnPointer<QxServerVariable> found = findVariable(owner, name);
    if (found.isNull() || !found->isOfType(classCode)) return KwCmnPointer<T>();
    return KwCmnPointer<T>(dynamic_cast<T*>(found.get()));
}

// The node with one reference added for the caller (the flat interface's form), or null.
template <class T>
T* handed(const KwCmnPointer<T>& node) {
    if (node.isNull()) return nullptr;
    node->addRef();
    return node.get();
}

/* A copy of the value with status Good and source and server timestamps
 * one and the same now. */
tagEnumStatusCode stamped(const ValueStruct& value, DataValueStruct& written);
// Writes stamped(value) into the member; BadInvalidState for a null member, else the write's status.
tagEnumStatusCode write(QxServerVariable* member, const ValueStruct& value);
/* Rewrites the member's data value with another status, its value and both
 * timestamps kept; BadInvalidState for a null member. */
tagEnumStatusCode writeStatus(QxServerVariable* member, tagEnumStatusCode status);
// The status of the member's data value; false for a null member or a failed copy.
bool readStatus(const QxServerVariable* member, tagEnumStatusCode& status);
/* The member's value when it is a scalar of exactly that built-in type;
 * BadInvalidState for a null member or another value. */
tagEnumStatusCode read(const QxServerVariable* member, unsigned short dataType, ValueStruct& out);

/* Typed reads and writes. A getter leaves its out-parameter unchanged on any
 * failure and answers BadInvalidArgument for a null one; a setter answers
 * BadInvalidArgument for a null value. */
tagEnumStatusCode getBoolean(const QxServerVariable* member, bool* out);
tagEnumStatusCode setBoolean(QxServerVariable* member, bool value);
tagEnumStatusCode getUInt32(const QxServerVariable* member, unsigned int* out);
tagEnumStatusCode setUInt32(QxServerVariable* member, unsigned int value);
tagEnumStatusCode getDateTime(const QxServerVariable* member, DateTimeStruct* out);
tagEnumStatusCode setDateTime(QxServerVariable* member, const DateTimeStruct* value);
tagEnumStatusCode getText(const QxServerVariable* member, LocalizedTextStruct* out);
tagEnumStatusCode setText(QxServerVariable* member, const LocalizedTextStruct* value);
tagEnumStatusCode getQualifiedName(const QxServerVariable* member, QualifiedNameStruct* out);
tagEnumStatusCode setQualifiedName(QxServerVariable* member, const QualifiedNameStruct* value);
// The whole variant, which must be marked BaseDataType (24); the setter stores any variant.
tagEnumStatusCode getVariant(const QxServerVariable* member, ValueStruct* out);
tagEnumStatusCode setVariant(QxServerVariable* member, const ValueStruct* value);

}  // namespace QxMembers

#endif
