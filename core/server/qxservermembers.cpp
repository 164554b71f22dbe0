/*
 * Reads and writes the values of typed nodes' member variables along two narrow paths. A getter
 * passes its member to read, which copies the data value and lets only the expected scalar type
 * through; a setter packs its argument into a variant for write, which stamps and stores it.
 * readStatus and writeStatus skip the type check and work on the whole data value. These paths
 * test the member for null, so the result of a failed look-up can be handed straight in.
 */
#include "core/server/qxservermembers.h"

#include <string>

#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "opcua_statuscodes.h"

namespace QxMembers {

namespace {
// BadInvalidState stands for a member that is missing or holds the wrong kind of value,
// BadInvalidArgument for a null pointer from the caller.
tagEnumStatusCode InvalidState() { return QxStatus(OpcUa_BadInvalidState); }
tagEnumStatusCode InvalidArgument() { return QxStatus(OpcUa_BadInvalidArgument); }
}  // namespace

KwCmnPointer<QxServerVariable> findVariable(const QxServerBaseNode& owner, const char* name) {
    if (name == nullptr) return KwCmnPointer<QxServerVariable>();
    KwCmnPointer<QxServerBaseNode> child = owner.getVariable(std::string(name));
    // The cast turns a missing child and a node of another class alike into null; child keeps the
    // node referenced until the new pointer exists.
    return KwCmnPointer<QxServerVariable>(dynamic_cast<QxServerVariable*>(child.get()));
}

tagEnumStatusCode stamped(const ValueStruct& value, DataValueStruct& written) {
    const tagEnumStatusCode status = written.m_value.set(value, false);
    if (QxStatusIsBad(status)) return status;
    written.m_statusCode = QxStatus(OpcUa_Good);
    // The clock is read once and copied, since two readings could differ.
    written.m_sourceTimestamp = DateTimeStruct::utcNow();
    written.m_serverTimestamp = written.m_sourceTimestamp;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode write(QxServerVariable* member, const ValueStruct& value) {
    if (member == nullptr) return InvalidState();
    DataValueStruct written;
    const tagEnumStatusCode status = stamped(value, written);
    return QxStatusIsBad(status) ? status : member->setDataValue_API(&written);
}

tagEnumStatusCode writeStatus(QxServerVariable* member, tagEnumStatusCode status) {
    if (member == nullptr) return InvalidState();
    // setDataValue_API takes a complete data value, so the current one is copied and only its
    // status replaced; a failed copy writes nothing.
    DataValueStruct current;
    const tagEnumStatusCode copied = member->getValue(&current);
    if (QxStatusIsBad(copied)) return copied;
    current.m_statusCode = status;
    return member->setDataValue_API(&current);
}

bool readStatus(const QxServerVariable* member, tagEnumStatusCode& status) {
    if (member == nullptr) return false;
    DataValueStruct current;
    if (QxStatusIsBad(member->getValue(&current))) return false;
    // A Bad status stored in the member still counts as a successful read, which is why success is
    // reported by a separate bool.
    status = current.m_statusCode;
    return true;
}

tagEnumStatusCode read(const QxServerVariable* member, unsigned short dataType, ValueStruct& out) {
    if (member == nullptr) return InvalidState();
    DataValueStruct current;
    const tagEnumStatusCode status = member->getValue(&current);
    if (QxStatusIsBad(status)) return status;
    // The stored status code is not looked at, so a value marked Bad still reads. For getUInt32, a
    // scalar UInt32 passes, while a UInt32 array or a scalar Double answers BadInvalidState.
    if (current.m_value.getArrayType() != ValueStruct::ArrayTypeScalar || current.m_value.getDataType() != dataType)
        return InvalidState();
    // Swapping with the local copy hands the value over without copying it again.
    out.swap(current.m_value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode getBoolean(const QxServerVariable* member, bool* out) {
    // Tested before the member: with both pointers null the answer is BadInvalidArgument, not
    // BadInvalidState.
    if (out == nullptr) return InvalidArgument();
    ValueStruct value;
    const tagEnumStatusCode status = read(member, ValueStruct::DataTypeBoolean, value);
    if (QxStatusIsBad(status)) return status;
    *out = value.getBoolean();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode setBoolean(QxServerVariable* member, bool value) {
    ValueStruct written;
    written.setBoolean(value);
    return write(member, written);
}

tagEnumStatusCode getUInt32(const QxServerVariable* member, unsigned int* out) {
    if (out == nullptr) return InvalidArgument();
    ValueStruct value;
    const tagEnumStatusCode status = read(member, ValueStruct::DataTypeUInt32, value);
    if (QxStatusIsBad(status)) return status;
    *out = value.getUInt32();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode setUInt32(QxServerVariable* member, unsigned int value) {
    ValueStruct written;
    written.setUInt32(value);
    return write(member, written);
}

tagEnumStatusCode getDateTime(const QxServerVariable* member, DateTimeStruct* out) {
    if (out == nullptr) return InvalidArgument();
    ValueStruct value;
    const tagEnumStatusCode status = read(member, ValueStruct::DataTypeDateTime, value);
    if (QxStatusIsBad(status)) return status;
    // The cast from the untyped record relies on read having matched the data type, so the
    // constant passed there and the class named here must change together.
    const DateTimeStruct* time = static_cast<const DateTimeStruct*>(value.getScalarRecord());
    if (time == nullptr) return InvalidState();
    *out = *time;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode setDateTime(QxServerVariable* member, const DateTimeStruct* value) {
    if (value == nullptr) return InvalidArgument();
    ValueStruct written;
    const tagEnumStatusCode status = written.setDateTime(*value);
    return QxStatusIsBad(status) ? status : write(member, written);
}

tagEnumStatusCode getText(const QxServerVariable* member, LocalizedTextStruct* out) {
    if (out == nullptr) return InvalidArgument();
    ValueStruct value;
    const tagEnumStatusCode status = read(member, ValueStruct::DataTypeLocalizedText, value);
    if (QxStatusIsBad(status)) return status;
    const LocalizedTextStruct* text = static_cast<const LocalizedTextStruct*>(value.getScalarRecord());
    if (text == nullptr) return InvalidState();
    // Copying a text can fail, so the copy's own status is the answer rather than a fixed Good.
    return out->set(*text, false);
}

tagEnumStatusCode setText(QxServerVariable* member, const LocalizedTextStruct* value) {
    if (value == nullptr) return InvalidArgument();
    ValueStruct written;
    const tagEnumStatusCode status = written.setLocalizedText(*value, false);
    return QxStatusIsBad(status) ? status : write(member, written);
}

tagEnumStatusCode getQualifiedName(const QxServerVariable* member, QualifiedNameStruct* out) {
    if (out == nullptr) return InvalidArgument();
    ValueStruct value;
    const tagEnumStatusCode status = read(member, ValueStruct::DataTypeQualifiedName, value);
    if (QxStatusIsBad(status)) return status;
    const QualifiedNameStruct* name = static_cast<const QualifiedNameStruct*>(value.getScalarRecord());
    if (name == nullptr) return InvalidState();
    return out->set(*name);
}

tagEnumStatusCode setQualifiedName(QxServerVariable* member, const QualifiedNameStruct* value) {
    if (value == nullptr) return InvalidArgument();
    ValueStruct written;
    const tagEnumStatusCode status = written.setQualifiedName(*value);
    return QxStatusIsBad(status) ? status : write(member, written);
}

tagEnumStatusCode getVariant(const QxServerVariable* member, ValueStruct* out) {
    if (out == nullptr) return InvalidArgument();
    ValueStruct value;
    const tagEnumStatusCode status = read(member, ValueStruct::DataTypeBaseDataType, value);
    if (QxStatusIsBad(status)) return status;
    out->swap(value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode setVariant(QxServerVariable* member, const ValueStruct* value) {
    if (value == nullptr) return InvalidArgument();
    // The variant keeps its own type: a Double goes to write as a Double, and getVariant refuses
    // such a value because it accepts only a scalar marked BaseDataType.
    return write(member, *value);
}

}  // namespace QxMembers
