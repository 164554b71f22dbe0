#include "core/server/qxservervariable.h"

#include <string.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxservermonitoreditem.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

#if defined(__LP64__)
/* Every node of a server is a variable or an object, most of them variables:
 * the record stays within the size it had when the rank and the dimensions
 * were two fields (the shape took the rank's place and its padding). */
static_assert(sizeof(QxServerVariable) <= sizeof(QxServerBaseNode) + 128, "a variable's record grew");
#endif

std::mutex& QxValueLock(const void* node) {
    static std::mutex locks[64];
    return locks[(reinterpret_cast<std::uintptr_t>(node) / 64) % 64];
}

namespace {
constexpr unsigned int cValue = 13;
constexpr unsigned int cDataType = 14;
constexpr unsigned int cValueRank = 15;
constexpr unsigned int cArrayDimensions = 16;
constexpr unsigned int cAccessLevel = 17;
constexpr unsigned int cUserAccessLevel = 18;
constexpr unsigned int cMinimumSamplingInterval = 19;
constexpr unsigned int cHistorizing = 20;
constexpr unsigned int cBaseDataType = 24;
constexpr unsigned int cVariableTypeClass = 16;
// CurrentWrite, HistoryWrite, StatusWrite and TimestampWrite.
constexpr unsigned char cAccessWriteBits = 0x6A;

tagEnumAttributeId Attribute(unsigned int id) { return static_cast<tagEnumAttributeId>(id); }

NodeIdStruct Ns0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

// The built-in (or known structure) type id that holds values of the DataType; 0 when none.
unsigned short EncodeableType(const NodeIdStruct& dataType) {
    const unsigned int type = QxServerDataType::getEncodeableType(&dataType);
    return type > 0xFFFF ? 0 : static_cast<unsigned short>(type);
}

/* A deep copy of a data value under the struct access lock: for a source
 * that may be any variable's value (a caller's record). */
tagEnumStatusCode CopyDataValue(DataValueStruct& target, const DataValueStruct& source) {
    if (&target == &source) return QxStatus(OpcUa_Good);
    NaltoUtil::SyncLock guard(s_structAccessSync);
    return target.set(source);
}

bool IsScalarText(const ValueStruct& v) {
    return v.getArrayType() == ValueStruct::ArrayTypeScalar && v.getDataType() == ValueStruct::DataTypeLocalizedText;
}

std::mutex& ValueLock(const QxServerVariable* variable) { return QxValueLock(variable); }

// A deep copy of the variable's own value under its value lock.
tagEnumStatusCode CopyOwnValue(const QxServerVariable* variable, DataValueStruct& target,
                               const DataValueStruct& value) {
    if (&target == &value) return QxStatus(OpcUa_Good);
    std::lock_guard<std::mutex> guard(ValueLock(variable));
    return target.set(value);
}

bool IsScalarOf(const ValueStruct& value, unsigned short type) {
    return value.getArrayType() == ValueStruct::ArrayTypeScalar && value.getDataType() == type;
}
}  // namespace

// ---------------------------------------------------------------- life cycle

QxServerVariable::QxServerVariable() : QxServerVariable(ApiClassType_ServerVariable) {}

QxServerVariable::QxServerVariable(tagEnumApiClassType classType)
    : QxServerBaseNode(cNodeClass), m_classType(classType), m_writeCount(0), m_semanticChangeCount(0) {
    m_variableObject = true;
    init();
}

QxServerVariable::QxServerVariable(void* twin, tagEnumApiClassType classType)
    : QxServerBaseNode(twin), m_classType(classType), m_writeCount(0), m_semanticChangeCount(0) {
    m_nodeClass = cNodeClass;
    m_variableObject = true;
    init();
}

QxServerVariable::~QxServerVariable() { m_rare.reset(); }

void QxServerVariable::init() {
    m_accessGroupKey = 0;
    m_accessLevel = 1;
    m_historizing = false;
    m_dataType.setNumeric_API(0, cBaseDataType);
    m_minimumSamplingInterval = -1.0;
    m_value.m_mergeTexts = 1;
    m_value.clear();
    m_value.m_value.clear();
    m_value.m_statusCode = QxStatus(OpcUa_Good);
    m_shape = QxNodeShape();
    m_dataValueChangeCallback = false;
    m_rare.reset();
}

tagEnumStatusCode QxServerVariable::initDefault() {
    tagEnumStatusCode status;
    {
        /* The node is in the address space already: its DataType and rank are
         * read under the lock their setters store under, and the look for an
         * empty value and the store of the default are one hold of it, as
         * every value store holds it (a value set meanwhile stays). */
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        if (!m_value.m_value.isNull()) return QxStatus(OpcUa_Good);
        const unsigned short type = EncodeableType(m_dataType);
        if (type == 0) return QxStatus(OpcUa_Good);
        DataValueStruct defaultValue;
        status = defaultValue.m_value.init(
            type, m_shape.rank() >= 0 ? ValueStruct::ArrayTypeArray : ValueStruct::ArrayTypeScalar);
        if (!QxStatusIsBad(status)) {
            NaltoUtil::SyncLock guard(s_structAccessSync);
            std::lock_guard<std::mutex> valueGuard(ValueLock(this));
            status = m_value.set(defaultValue);
        }
    }
    if (QxStatusIsBad(status)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Error while initializing default value of variable " << m_nodeId.toString() << ": "
                                                                          << QxGetEnumStatusCodeString(status));
    }
    return status;
}

QxServerVariable::Rare* QxServerVariable::rare() {
    if (!m_rare) m_rare.reset(new (std::nothrow) Rare());
    return m_rare.get();
}

void QxServerVariable::clear() {
    /* Under the lifetime lock, as every other use of the block: the flat
     * interface's and the object interface's clear reach here from the
     * application's thread holding no lock, while a value write reads the
     * link and a HasCondition reference makes the block. The property goes
     * after the lock. */
    KwCmnPointer<QxServerVariable> unlinked;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        if (m_rare) unlinked = std::move(m_rare->valueAsText);
    }
    QxServerBaseNode::clear();
}

// ---------------------------------------------------------------- attributes

tagEnumStatusCode QxServerVariable::getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct& value = out->m_value;
    switch (static_cast<unsigned int>(attributeId)) {
    case cValue: return CopyOwnValue(this, *out, m_value);
    case cDataType: {
        // Copied under the lock its setter stores under: a String's text goes with a replaced NodeId.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        return value.setNodeId(m_dataType);
    }
    case cValueRank: value.setInt32(getValueRank_API()); break;
    case cArrayDimensions: {
        // Copied under the lock its setters store under: a set frees the lengths it replaces.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        if (m_shape.block() == nullptr) {
            value.clear();
            break;
        }
        return value.setUInt32Array(m_shape.lengths(), static_cast<int>(m_shape.dimensionCount()));
    }
    case cAccessLevel:
    case cUserAccessLevel: value.setUInt8(m_accessLevel); break;
    case cMinimumSamplingInterval: value.setDouble(m_minimumSamplingInterval); break;
    case cHistorizing: value.setBoolean(m_historizing); break;
    default: return QxServerBaseNode::getAttribute_API(attributeId, out);
    }
    return QxStatus(OpcUa_Good);
}

bool QxServerVariable::hasAttribute_API(tagEnumAttributeId attributeId) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id >= cValue && id <= cHistorizing) return true;
    return QxServerBaseNode::hasAttribute_API(attributeId);
}

tagEnumStatusCode QxServerVariable::isAttributeWritable(tagEnumAttributeId attributeId, unsigned int mask) {
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id == cValue) return QxStatus(OpcUa_Good);
    if (id == cUserAccessLevel) return QxStatus(OpcUa_BadNotWritable);
    return QxServerBaseNode::isAttributeWritable(attributeId, mask);
}

void QxServerVariable::resetValueIfUnfit(bool checkDataType) {
    bool unfit;
    {
        // The node data in one look: another thread may set the data type meanwhile.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // Only a Good value that holds something can become unfit.
        if (!isGoodStatus(m_value.m_statusCode) || m_value.m_value.isNull()) return;
        if (checkDataType) {
            CheckedTypesMap checked;
            unfit = !checkDataTypeOfValue(static_cast<tagEnumDataTypeId>(EncodeableType(m_dataType)), m_dataType,
                                          m_value.m_value, checked);
        } else {
            const ValueStruct& v = m_value.m_value;
            unfit = QxStatusIsBad(v.checkValueRank(m_shape.rank())) &&
                    QxStatusIsBad(v.checkArrayDimensions(m_shape.dimensionCount(), m_shape.lengths()));
        }
    }
    if (!unfit) return;
    DataValueStruct empty;
    setDataValue_API(&empty);
}

tagEnumStatusCode QxServerVariable::setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value,
                                                 bool flag) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int id = static_cast<unsigned int>(attributeId);
    if (id < cValue || id > cHistorizing) return QxServerBaseNode::setAttribute(attributeId, value, flag);

    // A value without server timestamp is stamped now.
    DataValueStruct stamped;
    const DataValueStruct* record = value;
    if (value->m_serverTimestamp.isNull() && value->m_serverPicoseconds == 0) {
        tagEnumStatusCode copied = CopyDataValue(stamped, *value);
        if (QxStatusIsBad(copied)) return copied;
        stamped.m_serverTimestamp = DateTimeStruct::utcNow();
        stamped.m_serverPicoseconds = 0;
        record = &stamped;
    }
    const ValueStruct& v = record->m_value;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    switch (id) {
    case cValue: {
        /* The checks look at copies taken in one hold: setDataType may replace
         * the record (and free its text) meanwhile, a shape change the lengths. */
        NodeIdStruct dataType;
        QxNodeShape shape;
        {
            NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
            status = dataType.set(m_dataType);
            if (!QxStatusIsBad(status)) status = shape.copyFrom(m_shape);
        }
        if (QxStatusIsBad(status)) return status;
        return setValueAttributeWithChecks(KwCmnPointer<QxServerBaseNode>(this), record, flag, &dataType,
                                           shape.rank(), shape.block());
    }
    case cDataType: {
        if (!IsScalarOf(v, ValueStruct::DataTypeNodeId) || v.getScalarRecord() == nullptr)
            return QxStatus(OpcUa_BadTypeMismatch);
        status = setDataType(static_cast<const NodeIdStruct*>(v.getScalarRecord()), true);
        if (QxStatusIsBad(status)) return status;
        resetValueIfUnfit(true);
        break;
    }
    case cValueRank:
        if (!IsScalarOf(v, ValueStruct::DataTypeInt32)) return QxStatus(OpcUa_BadTypeMismatch);
        // The dimensions follow in the same hold (setValueRank_API), so the two cannot disagree after.
        status = setValueRank_API(v.getInt32());
        if (QxStatusIsBad(status)) return status;
        resetValueIfUnfit(false);
        break;
    case cArrayDimensions: {
        if (v.getArrayType() != ValueStruct::ArrayTypeArray || v.getDataType() != ValueStruct::DataTypeUInt32)
            return QxStatus(OpcUa_BadTypeMismatch);
        const int count = v.getArrayLength();
        status = setArrayDimensions_API(static_cast<unsigned int>(count < 0 ? 0 : count),
                                        static_cast<const unsigned int*>(v.getElements()));
        if (QxStatusIsBad(status)) return status;
        resetValueIfUnfit(false);
        break;
    }
    case cAccessLevel:
        if (!IsScalarOf(v, ValueStruct::DataTypeByte)) return QxStatus(OpcUa_BadTypeMismatch);
        m_accessLevel = static_cast<unsigned char>(v.getUInt32() & 0xFF);
        break;
    case cUserAccessLevel: return QxStatus(OpcUa_BadNotWritable);
    case cMinimumSamplingInterval:
        if (!IsScalarOf(v, ValueStruct::DataTypeDouble)) return QxStatus(OpcUa_BadTypeMismatch);
        m_minimumSamplingInterval = v.getDouble();
        break;
    default:  // Historizing
        if (!IsScalarOf(v, ValueStruct::DataTypeBoolean)) return QxStatus(OpcUa_BadTypeMismatch);
        m_historizing = v.getBoolean();
        break;
    }
    dataChanged(attributeId, *record);
    return status;
}

tagEnumStatusCode QxServerVariable::initializeAttributeValues(QxServerBaseNode* source) {
    if (source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (source->getNodeClass_API() != cNodeClass) return QxStatus(OpcUa_BadInvalidArgument);
    // Variable types follow with their node class.
    QxServerVariable* variable = dynamic_cast<QxServerVariable*>(source);
    if (variable == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    setDataValue_API(&variable->m_value);
    // The source's DataType and shape as they stood together (another thread may change them meanwhile).
    NodeIdStruct dataType;
    QxNodeShape shape;
    tagEnumStatusCode copied;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        copied = dataType.set(variable->m_dataType);
        if (!QxStatusIsBad(copied)) copied = shape.copyFrom(variable->m_shape);
    }
    if (!QxStatusIsBad(copied)) {
        setValueRank_API(shape.rank());
        setDataType_API(&dataType, true);
    }
    setAccessLevel_API(variable->m_accessLevel);
    NodeIdStruct typeId;
    if (!QxStatusIsBad(variable->getTypeDefinitionId(&typeId))) setVariableType_API(&typeId);
    if (!QxStatusIsBad(copied)) setArrayDimensions_API(shape.dimensionCount(), shape.lengths());
    return QxServerBaseNode::initializeAttributeValues(source);
}

// ---------------------------------------------------------------- accessors and setters

int QxServerVariable::getValueRank_API() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_shape.rank();
}

tagEnumStatusCode QxServerVariable::getArrayDimensions_API(unsigned int* count, unsigned int** dims) const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_shape.copyLengths(count, dims);
}

unsigned int QxServerVariable::getArrayDimensionCount() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_shape.dimensionCount();
}

tagEnumStatusCode QxServerVariable::getShape(QxNodeShape& out) const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return out.copyFrom(m_shape);
}

tagEnumStatusCode QxServerVariable::getValue(DataValueStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return CopyOwnValue(this, *out, m_value);
}

DataValueStruct QxServerVariable::getDataValue() const {
    DataValueStruct copy;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    CopyOwnValue(this, copy, m_value);
    return copy;
}

tagEnumStatusCode QxServerVariable::setDataType(const NodeIdStruct* dataType, bool check) {
    if (dataType == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (check) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        if (root.isNull() || root->getDataType(dataType).isNull()) return QxStatus(OpcUa_BadDataTypeIdUnknown);
    }
    /* Node data: stored under the lifetime lock, as its readers under that
     * lock (a value's checks, ValueAsText) look at it. */
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_hasNodeVersion) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        if (!root.isNull()) root->modelChanged(KwCmnPointer<QxServerBaseNode>(this), 16);
    }
    return m_dataType.set(*dataType);
}

tagEnumStatusCode QxServerVariable::setDataType(tagEnumNumericNodeId id) {
    NodeIdStruct dataType;
    const tagEnumStatusCode status = dataType.setNumeric_API(0, static_cast<unsigned int>(id));
    if (QxStatusIsBad(status)) return status;
    return setDataType(&dataType, true);
}

tagEnumStatusCode QxServerVariable::setDataType_API(const NodeIdStruct* dataType, bool check) {
    const tagEnumStatusCode status = setDataType(dataType, check);
    if (!QxStatusIsBad(status)) {
        // The data type this call set (another thread may be setting one meanwhile).
        ValueStruct value;
        if (!QxStatusIsBad(value.setNodeId(*dataType))) reportAttributeChange(Attribute(cDataType), value);
    }
    return status;
}

tagEnumStatusCode QxServerVariable::setValueRank_API(int valueRank) { return changeValueRank(m_shape, valueRank); }

tagEnumStatusCode QxServerVariable::setArrayDimensions_API(unsigned int count, const unsigned int* dims) {
    return changeArrayDimensions(m_shape, count, dims);
}

tagEnumStatusCode QxServerVariable::setAccessLevel_API(unsigned char level) {
    m_accessLevel = level;
    ValueStruct value;
    value.setUInt8(level);
    reportAttributeChange(Attribute(cAccessLevel), value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariable::addAccessLevelBits_API(unsigned char bits) {
    // One step: a set of the level by another thread between a read and a write would be lost.
    const unsigned char before = m_accessLevel.fetch_or(bits);
    const unsigned char level = static_cast<unsigned char>(before | bits);
    if (level == before) return QxStatus(OpcUa_Good);
    ValueStruct value;
    value.setUInt8(level);
    reportAttributeChange(Attribute(cAccessLevel), value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariable::setIsHistorizing_API(bool historizing) {
    m_historizing = historizing;
    ValueStruct value;
    value.setBoolean(historizing);
    reportAttributeChange(Attribute(cHistorizing), value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariable::setMinimumSamplingInterval_API(double interval) {
    m_minimumSamplingInterval = interval;
    ValueStruct value;
    value.setDouble(interval);
    reportAttributeChange(Attribute(cMinimumSamplingInterval), value);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariable::setAccessGroupKey_API(unsigned int key) {
    m_accessGroupKey = static_cast<unsigned short>(key & 0xFFFF);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    forEachDataChangeItem([](QxServerMonitoredItem* item) {
        if (item->isDataChangedItem()) item->reEvaluateUserRights();
    });
    return QxStatus(OpcUa_Good);
}

unsigned char QxServerVariable::getUserAccessLevel_API(unsigned int userGroupIndex) {
    const unsigned short key = m_accessGroupKey;
    // Nobody was granted: a variable whose write affects every client is read-only to all.
    if (key == 0) {
        const unsigned char own = m_accessLevel;
        return writeNeedsGrant() ? static_cast<unsigned char>(own & ~cAccessWriteBits) : own;
    }
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    if (application.isNull()) return 0;
    unsigned char level = 0;
    const tagEnumStatusCode status = application->getUserAccessLevel_API(key, userGroupIndex, level);
    // No group under the key, or no byte for the user group: no access.
    if (!isGoodStatus(status)) return 0;
    // The top bit is a method's UserExecutable.
    return static_cast<unsigned char>(level & 0x7F);
}

// ---------------------------------------------------------------- value path

tagEnumStatusCode QxServerVariable::setDataValue_API(const DataValueStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ++m_writeCount;
    tagEnumStatusCode status;
    bool conditionsWait = false;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        if ((m_accessLevel & cSemanticChange) != 0)
            forEachDataChangeItem([](QxServerMonitoredItem* item) { item->dataSemanticsChanged(); });
        status = setDataValueNoLock(value);
        /* Looked at in the same hold: a variable with no condition (most)
         * takes the lock once. A condition added after the hold is not told of
         * this value, as when it came a moment after the notification. */
        conditionsWait = hasConditionsToNotify();
    }
    if (conditionsWait && !DeferredConditionNotices::defer(this)) notifyConditions();
    return status;
}

tagEnumStatusCode QxServerVariable::setDataValueLeavingConditions(const DataValueStruct* value, bool& conditionsWait) {
    conditionsWait = false;
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ++m_writeCount;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if ((m_accessLevel & cSemanticChange) != 0)
        forEachDataChangeItem([](QxServerMonitoredItem* item) { item->dataSemanticsChanged(); });
    const tagEnumStatusCode status = setDataValueNoLock(value);
    conditionsWait = hasConditionsToNotify();
    return status;
}

tagEnumStatusCode QxServerVariable::takeDataValueLeavingConditions(DataValueStruct& value, bool& conditionsWait) {
    conditionsWait = false;
    ++m_writeCount;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Translations merge into a copy of the held ones: that write copies as the others do.
    if (m_value.m_mergeTexts != 0 && IsScalarText(m_value.m_value) && IsScalarText(value.m_value))
        return setDataValueLeavingConditions(&value, conditionsWait);
    if ((m_accessLevel & cSemanticChange) != 0)
        forEachDataChangeItem([](QxServerMonitoredItem* item) { item->dataSemanticsChanged(); });
    {
        NaltoUtil::SyncLock structGuard(s_structAccessSync);
        swapInLocked(value);
    }
    valueStoredNoLock();
    conditionsWait = hasConditionsToNotify();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariable::setDataValueNoLock(const DataValueStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    /* The new value is copied aside and swapped in, so that a copy that
     * fails leaves the old value in place. A LocalizedText over a
     * LocalizedText merges into a copy of the held translations. */
    DataValueStruct fresh;
    fresh.m_mergeTexts = m_value.m_mergeTexts;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        /* The copies and the swap in one hold of the struct access lock (each
         * copy took it on its own before): the copy reads the caller's record
         * under it as before, and the value lock is taken for the swap only. */
        NaltoUtil::SyncLock guard(s_structAccessSync);
        if (m_value.m_mergeTexts != 0 && IsScalarText(m_value.m_value) && IsScalarText(value->m_value)) {
            status = fresh.m_value.set(m_value.m_value, false);
            if (QxStatusIsBad(status)) return status;
        }
        status = fresh.set(*value);
        if (QxStatusIsBad(status)) return status;
        swapInLocked(fresh);
    }
    valueStoredNoLock();
    return status;
}

void QxServerVariable::swapInLocked(DataValueStruct& fresh) {
    // Stamped before it goes in, so that a reader never sees the new value with the old stamp.
    if (fresh.m_serverTimestamp.isNull() && fresh.m_serverPicoseconds == 0) {
        fresh.m_serverTimestamp = DateTimeStruct::utcNow();
        fresh.m_serverPicoseconds = 0;
    }
    std::lock_guard<std::mutex> valueGuard(ValueLock(this));
    m_value.m_value.swap(fresh.m_value);
    m_value.m_statusCode = fresh.m_statusCode;
    m_value.m_sourceTimestamp = fresh.m_sourceTimestamp;
    m_value.m_serverTimestamp = fresh.m_serverTimestamp;
    m_value.m_sourcePicoseconds = fresh.m_sourcePicoseconds;
    m_value.m_serverPicoseconds = fresh.m_serverPicoseconds;
}

void QxServerVariable::valueStoredNoLock() {
    dataChanged(Attribute(cValue), m_value);
    if ((m_accessLevel & cSemanticChange) != 0) reportSemanticChangeEvent();
}

// ---------------------------------------------------------------- type definition

const NodeIdStruct* QxServerVariable::getTypeAddress() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    ServerReferenceFindData findData;
    const NodeIdStruct hasTypeDefinition = Ns0(QxIds::HasTypeDefinition);
    if (QxStatusIsBad(findFirstNode(QxBrowseDirection::Forward, &hasTypeDefinition, false, 0, &findData)))
        return nullptr;
    const QxServerBaseNode* target = findData.getTargetNode();
    if (target == nullptr || target->getNodeClass_API() != cVariableTypeClass) return nullptr;
    return target->getNodeIdAddress2();
}

tagEnumStatusCode QxServerVariable::getTypeDefinitionId(NodeIdStruct* out) const {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const NodeIdStruct* type = getTypeAddress();
    if (type == nullptr) return QxStatus(0x80000000u);
    return out->set(*type);
}

tagEnumStatusCode QxServerVariable::setVariableType(const NodeIdStruct* typeId) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    NodeIdStruct hasTypeDefinition = Ns0(QxIds::HasTypeDefinition);
    ServerReferenceFindData findData;
    if (!QxStatusIsBad(findFirstNode(QxBrowseDirection::Forward, &hasTypeDefinition, false, 0, &findData))) {
        KwCmnPointer<QxServerBaseNode> old(findData.getTargetNode());
        if (!old.isNull() && QxStatusIsBad(removeReferenceTo(old.get(), &hasTypeDefinition)))
            return QxStatus(OpcUa_Good);
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull() || typeId == nullptr) return QxStatus(OpcUa_Good);
    KwCmnPointer<QxServerBaseNode> type = root->getNodeInternal(typeId);
    if (!type.isNull()) addReference(type.get(), &hasTypeDefinition, false);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariable::setVariableType_API(const NodeIdStruct* typeId) {
    setVariableType(typeId);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariable::init_API(NodeIdStruct* typeId) {
    NodeIdStruct defaultType;
    defaultType.setNumeric_API(0, 63);
    return QxServerBaseNode::init_API(typeId != nullptr ? typeId : &defaultType);
}
