#include "core/server/qxservervariabletype.h"

#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservervariable.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

#if defined(__LP64__)
// The shape took the place of the rank and the dimensions' pointer (the flag went into the base's last word).
static_assert(sizeof(QxServerVariableType) <= sizeof(QxServerBaseNode) + 88, "a variable type's record grew");
#endif

namespace {

const unsigned int cIsAbstract = 8, cValue = 13, cDataType = 14, cValueRank = 15, cArrayDimensions = 16;

// The dimensions of a value: none for a scalar, one for an array, the matrix's otherwise.
std::vector<unsigned int> ValueDimensions(const ValueStruct& value) {
    if (value.getArrayType() == ValueStruct::ArrayTypeArray)
        return std::vector<unsigned int>(1, static_cast<unsigned int>(value.getArrayLength()));
    const ValueStructMatrix* matrix = value.getMatrix();
    if (matrix == nullptr || matrix->dimensionLengths == nullptr) return std::vector<unsigned int>();
    return std::vector<unsigned int>(matrix->dimensionLengths, matrix->dimensionLengths + matrix->dimensionCount);
}

// Whether a value has a shape the rank allows (an empty value fits every rank).
bool FitsValueRank(const ValueStruct& value, int rank) {
    if (value.isNull()) return true;
    const size_t count = value.getArrayType() == ValueStruct::ArrayTypeScalar ? 0 : ValueDimensions(value).size();
    switch (rank) {
    case -3: return count <= 1;
    case -2: return true;
    case -1: return count == 0;
    case 0: return count >= 1;
    default: return rank > 0 && count == static_cast<unsigned int>(rank);
    }
}

// Whether a value's lengths stay within declared dimensions (0: any length).
bool FitsArrayDimensions(const ValueStruct& value, const unsigned int* declared) {
    if (value.isNull()) return true;
    const unsigned int count = declared != nullptr ? declared[0] : 0;
    const std::vector<unsigned int> lengths = ValueDimensions(value);
    if (value.getArrayType() == ValueStruct::ArrayTypeScalar) return count == 0;
    if (lengths.size() != count) return false;
    for (unsigned int i = 0; i < count; ++i)
        if (declared[i + 1] != 0 && lengths[i] > declared[i + 1]) return false;
    return true;
}

/* Whether a value can be of a data type, as far as the built-in types tell:
 * a built-in type other than Structure and BaseDataType needs a value of
 * exactly that type; other data types are not judged here. */
bool FitsDataType(const ValueStruct& value, const NodeIdStruct& dataType) {
    if (value.isNull() || dataType.m_namespaceIndex != 0 ||
        dataType.m_identifierType != NodeIdStruct::IdentifierNumeric)
        return true;
    const unsigned int id = dataType.m_identifier.numeric;
    if (id == 0 || id > 25 || id == 22 || id == 24) return true;
    return value.getDataType() == id;
}

}  // namespace

QxServerVariableType::QxServerVariableType() : QxServerBaseNode(cNodeClass) { init(); }

QxServerVariableType::QxServerVariableType(void* twin) : QxServerBaseNode(twin) {
    m_nodeClass = cNodeClass;
    init();
}

QxServerVariableType::~QxServerVariableType() {
    // The type map holds the address of m_nodeId: no entry may outlive the node.
    removeTypeDependencies();
}

void QxServerVariableType::init() {
    m_dataType.setNumeric_API(0, 24);
    m_isAbstract = false;
    m_value.m_mergeTexts = 1;
}

void QxServerVariableType::clear() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    m_shape.dropLengths();
    removeTypeDependencies();
    QxServerBaseNode::clear();
}

tagEnumStatusCode QxServerVariableType::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    switch (static_cast<unsigned int>(attributeId)) {
    case cIsAbstract:
        out->clear();
        out->m_value.setBoolean(getIsAbstract_API());
        return QxStatus(OpcUa_Good);
    case cValue: {
        // As a variable's own value: the setter swaps it under the value lock.
        std::lock_guard<std::mutex> guard(QxValueLock(this));
        out->set(m_value);
        return QxStatus(OpcUa_Good);
    }
    case cDataType: {
        out->clear();
        // Copied under the lock its setter stores under: a String's text goes with a replaced NodeId.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        return out->m_value.setNodeId(m_dataType);
    }
    case cValueRank:
        out->clear();
        out->m_value.setInt32(getValueRank_API());
        return QxStatus(OpcUa_Good);
    case cArrayDimensions: {
        out->clear();
        // Copied under the lock its setters store under: a set frees the lengths it replaces.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        if (m_shape.block() == nullptr) return QxStatus(OpcUa_Good);
        return out->m_value.setUInt32Array(m_shape.lengths(), static_cast<int>(m_shape.dimensionCount()));
    }
    default: return QxServerBaseNode::getAttribute_API(attributeId, out);
    }
}

bool QxServerVariableType::hasAttribute_API(tagEnumAttributeId attributeId) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id == cIsAbstract || (id >= cValue && id <= cArrayDimensions)) return true;
    return QxServerBaseNode::hasAttribute_API(attributeId);
}

void QxServerVariableType::resetValueAfterShapeChange() {
    {
        // The value is stored under the lifetime lock: looked at in one hold of it.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        if (QxStatusIsBad(m_value.m_statusCode) || static_cast<unsigned int>(m_value.m_statusCode) != 0) return;
        if (FitsValueRank(m_value.m_value, m_shape.rank()) || FitsArrayDimensions(m_value.m_value, m_shape.block()))
            return;
    }
    DataValueStruct empty;
    setDataValue_API(&empty);
}

tagEnumStatusCode QxServerVariableType::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value,
                                                     bool flag) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id != cIsAbstract && (id < cValue || id > cArrayDimensions))
        return QxServerBaseNode::setAttribute(attributeId, value, flag);
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    DataValueStruct stamped;
    const DataValueStruct* record = value;
    if (value->m_serverTimestamp.isNull() && value->m_serverPicoseconds == 0) {
        stamped.set(*value);
        stamped.m_serverTimestamp = DateTimeStruct::utcNow();
        record = &stamped;
    }
    const ValueStruct& v = record->m_value;
    const bool scalar = v.getArrayType() == ValueStruct::ArrayTypeScalar;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    switch (id) {
    case cIsAbstract:
        if (!scalar || v.getDataType() != ValueStruct::DataTypeBoolean) return QxStatus(OpcUa_BadTypeMismatch);
        m_isAbstract = v.getBoolean();
        break;
    case cValue: return setDataValue_API(record);
    case cDataType: {
        if (!scalar || v.getDataType() != ValueStruct::DataTypeNodeId || v.getScalarRecord() == nullptr)
            return QxStatus(OpcUa_BadTypeMismatch);
        status = setDataType_API(static_cast<const NodeIdStruct*>(v.getScalarRecord()), true);
        if (QxStatusIsBad(status)) return status;
        bool unfit;
        {
            // Both are stored under the lifetime lock: another thread may set either meanwhile.
            NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
            unfit = static_cast<unsigned int>(m_value.m_statusCode) == 0 && !FitsDataType(m_value.m_value, m_dataType);
        }
        if (unfit) {
            DataValueStruct empty;
            setDataValue_API(&empty);
        }
        break;
    }
    case cValueRank:
        if (!scalar || v.getDataType() != ValueStruct::DataTypeInt32) return QxStatus(OpcUa_BadTypeMismatch);
        // The dimensions follow in the same hold (setValueRank_API), so the two cannot disagree after.
        status = setValueRank_API(v.getInt32());
        if (QxStatusIsBad(status)) return status;
        resetValueAfterShapeChange();
        break;
    default: {  // ArrayDimensions
        if (v.getArrayType() != ValueStruct::ArrayTypeArray || v.getDataType() != ValueStruct::DataTypeUInt32)
            return QxStatus(OpcUa_BadTypeMismatch);
        const int length = v.getArrayLength();
        std::vector<unsigned int> lengths;
        if (length > 0) {
            const unsigned int* elements = static_cast<const unsigned int*>(v.getElements());
            if (elements == nullptr) return QxStatus(OpcUa_BadTypeMismatch);
            lengths.assign(elements, elements + length);
        }
        status = setArrayDimensions_API(static_cast<unsigned int>(lengths.size()),
                                        lengths.empty() ? nullptr : lengths.data());
        if (QxStatusIsBad(status)) return status;
        resetValueAfterShapeChange();
        break;
    }
    }
    dataChanged(attributeId, *record);
    return status;
}

tagEnumStatusCode QxServerVariableType::setIsAbstract_API(bool isAbstract) {
    m_isAbstract = isAbstract;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariableType::setDataValue_API(const DataValueStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    /* Stored and reported in one hold of the lifetime lock, under which the
     * type's own checks look at the value; the caller's record is read under
     * the struct access lock and the value changes under the value lock, which
     * a Read's copy takes alone (as with a variable's value). */
    NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
    tagEnumStatusCode status;
    {
        NaltoUtil::SyncLock records(s_structAccessSync);
        std::lock_guard<std::mutex> valueGuard(QxValueLock(this));
        status = m_value.set(*value);
    }
    if (QxStatusIsBad(status)) return status;
    dataChanged(static_cast<tagEnumAttributeId>(cValue), m_value);
    return status;
}

tagEnumStatusCode QxServerVariableType::setDataType_API(const NodeIdStruct* dataType, bool check) {
    if (dataType == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (check) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        if (root.isNull() || root->getDataType(dataType).isNull()) return QxStatus(OpcUa_BadDataTypeIdUnknown);
    }
    {
        /* Node data: stored under the lifetime lock, as its readers (a Read of
         * DataType, the type's value checks, the walks for a data type's users)
         * look at it under that lock. */
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        const tagEnumStatusCode status = m_dataType.set(*dataType);
        if (QxStatusIsBad(status)) return status;
        if (m_hasNodeVersion) {
            KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
            if (!root.isNull()) root->modelChanged(KwCmnPointer<QxServerBaseNode>(this), 16);
        }
    }
    // The data type this call set (another thread may be setting one meanwhile).
    ValueStruct reported;
    reported.setNodeId(*dataType);
    reportAttributeChange(static_cast<tagEnumAttributeId>(cDataType), reported);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariableType::setValueRank_API(int valueRank) { return changeValueRank(m_shape, valueRank); }

tagEnumStatusCode QxServerVariableType::setArrayDimensions_API(unsigned int count, unsigned int* dimensions) {
    return changeArrayDimensions(m_shape, count, dimensions);
}

int QxServerVariableType::getValueRank_API() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_shape.rank();
}

tagEnumStatusCode QxServerVariableType::getArrayDimensions_API(unsigned int* count, unsigned int** dimensions) const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_shape.copyLengths(count, dimensions);
}

unsigned int QxServerVariableType::getArrayDimensionCount() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_shape.dimensionCount();
}

tagEnumStatusCode QxServerVariableType::getShape(QxNodeShape& out) const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return out.copyFrom(m_shape);
}

tagEnumStatusCode QxServerVariableType::setNodeId(const NodeIdStruct& nodeId, bool allowStringIdInNamespace0) {
    return setTypeNodeId(nodeId, allowStringIdInNamespace0);
}

tagEnumStatusCode QxServerVariableType::remove_API(bool removeTree) { return removeTypeNode(removeTree); }

tagEnumStatusCode QxServerVariableType::addReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId,
                                                     bool allowExisting) {
    return addTypeReference(target, referenceTypeId, allowExisting, ApiClassType_ServerVariableType);
}

tagEnumStatusCode QxServerVariableType::removeReferenceTo(QxServerBaseNode* target, NodeIdStruct* referenceTypeId) {
    return removeTypeReferenceTo(target, referenceTypeId, ApiClassType_ServerVariableType);
}

KwCmnPointer<QxServerBaseNode> QxServerVariableType::getBaseType() const { return findBaseType(cNodeClass); }

QxServerBaseNode* QxServerVariableType::getBaseType_API() {
    KwCmnPointer<QxServerBaseNode> base = getBaseType();
    if (base.isNull()) return nullptr;
    base->addRef();
    return base.get();
}
