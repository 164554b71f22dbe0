/* What a Variable does after one of its attributes changed: its ValueAsText
 * property, the application's value-change callback, the data-change items,
 * the conditions that watch it and the semantic change of a property. */
#include "core/server/qxservervariable.h"

#include <new>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/server/addressspaceenums.h"
#include "core/server/addressspaceids.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercondition.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/valuecasthelper.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// The numbers that the code below compares with: the attribute id that gets extra work in
// dataChanged, and two namespace 0 identifiers that updateValueAsTextProperty turns into NodeIds
// with Numeric0.
constexpr unsigned int cValue = 13;
constexpr unsigned int cEnumeration = 29;
constexpr unsigned int cMultiStateValueDiscreteType = 11238;

// The result is streamed into log records as a C string, so a null name has to become an empty
// text here.
const char* StatusText(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

NodeIdStruct Numeric0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

// An exact match in namespace 0, with no walk up the type hierarchy: a subtype of the reference
// type does not match. The identifier type is tested before the numeric member is read, because a
// NodeId may hold another kind of identifier.
bool IsExactly(const NodeIdStruct* id, unsigned int number) {
    return id != nullptr && id->m_namespaceIndex == 0 && id->m_identifierType == NodeIdStruct::IdentifierNumeric &&
           id->m_identifier.numeric == number;
}

// Only casts that are implicit or no change at all count. A value that needs an explicit cast is
// refused, and the text lookups answer BadInvalidState for it.
bool CastsTo(unsigned short target, const ValueStruct& value) {
    const tagEnumValueCastType kind = ValueCastHelper::canCast_API(target, value.getDataType());
    return kind == EnumValueCastType_Implicit || kind == EnumValueCastType_Identity;
}

// The value of a child variable, or false when there is none.
bool ReadChild(QxServerBaseNode* parent, const char* name, DataValueStruct& out, tagEnumStatusCode& status) {
    // The return value says whether the child variable exists, status whether its value could be
    // read; status is left untouched when the answer is false. A child that is no variable counts
    // as missing. The smart pointer holds the child while its value is copied.
    KwCmnPointer<QxServerBaseNode> child = parent->getVariable(std::string(name));
    QxServerVariable* variable = dynamic_cast<QxServerVariable*>(child.get());
    if (variable == nullptr) return false;
    status = variable->getValue(&out);
    return true;
}

// The element of EnumStrings at the value's index (status S otherwise).
tagEnumStatusCode EnumStringsText(const DataValueStruct& strings, tagEnumStatusCode read, const ValueStruct& value,
                                  LocalizedTextStruct& text) {
    // A failed read of the property becomes the status of the lookup, and with it the status shown
    // beside the empty text.
    if (QxStatusIsBad(read)) return read;
    const ValueStruct& array = strings.m_value;
    // Must come before the elements are cast below: getElements gives an untyped pointer, and only
    // these two tests establish that LocalizedText records lie behind it.
    if (array.getArrayType() != ValueStruct::ArrayTypeArray || array.getDataType() != ValueStruct::DataTypeLocalizedText)
        return QxStatus(OpcUa_BadInvalidState);
    if (!CastsTo(ValueStruct::DataTypeInt32, value)) return QxStatus(OpcUa_BadInvalidState);
    ValueStruct number;
    const tagEnumStatusCode cast = ValueCastHelper::cast_API(ValueStruct::DataTypeInt32, number, value);
    if (QxStatusIsBad(cast)) return cast;
    const int index = number.getInt32();
    const LocalizedTextStruct* elements = static_cast<const LocalizedTextStruct*>(array.getElements());
    // The value is a zero-based index. With the strings Off and On, 1 gives On, while 2 and -1
    // give BadOutOfRange. A null element pointer ends here too, before it is indexed.
    if (index < 0 || index >= array.getArrayLength() || elements == nullptr) return QxStatus(OpcUa_BadOutOfRange);
    return text.set(elements[index], false);
}

// The DisplayName of the first EnumValues element whose Value equals the value.
tagEnumStatusCode EnumValuesText(bool present, const DataValueStruct& values, tagEnumStatusCode read,
                                 const ValueStruct& value, LocalizedTextStruct& text) {
    // Without an EnumValues child there is nothing to look up; that is told apart from a child
    // whose read failed, which passes on its own status.
    if (!present) return QxStatus(OpcUa_BadInvalidState);
    if (QxStatusIsBad(read)) return read;
    const ValueStruct& array = values.m_value;
    if (array.getArrayType() != ValueStruct::ArrayTypeArray || array.getDataType() != ValueStruct::DataTypeEnumValueType)
        return QxStatus(OpcUa_BadInvalidState);
    // Compared as Int64 here, not as the Int32 index of EnumStringsText, because the elements are
    // matched by their Value.
    if (!CastsTo(ValueStruct::DataTypeInt64, value)) return QxStatus(OpcUa_BadInvalidState);
    ValueStruct number;
    const tagEnumStatusCode cast = ValueCastHelper::cast_API(ValueStruct::DataTypeInt64, number, value);
    if (QxStatusIsBad(cast)) return cast;
    const EnumValueTypeStruct* elements = static_cast<const EnumValueTypeStruct*>(array.getElements());
    // A search by Value, not by position, so gaps in the numbering are fine. With elements of
    // Value 1, 5 and 10, a 5 finds the second one, and a 2 finds none and ends in BadOutOfRange.
    // Of two elements with an equal Value the first wins.
    for (int i = 0; elements != nullptr && i < array.getArrayLength(); ++i)
        if (elements[i].m_value == number.getInt64()) return text.set(elements[i].m_displayName, false);
    return QxStatus(OpcUa_BadOutOfRange);
}

}  // namespace

// ---------------------------------------------------------------- attribute changes

void QxServerVariable::dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value) {
    if (static_cast<unsigned int>(attributeId) == cValue) {
        // Done before the callback and the items, so that both see a property that already fits
        // the new value. A failure is only logged: the change itself has happened and must still
        // be reported.
        const tagEnumStatusCode status = updateValueAsTextProperty();
        if (QxStatusIsBad(status))
            NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                      "Failed to update the ValueAsText property of the Variable '" << m_nodeId.toString()
                                                                                      << "': " << StatusText(status));
        if (m_dataValueChangeCallback) {
            // The pointer is fetched once into a local, so that the one tested is the one called.
            const QxSVariableOnDataValueChangedFunction callback =
                QxServerCallback(s_QxServerCallbacks.m_QxSVariableOnDataValueChanged);
            // The callback's signature takes a non-const value, hence the cast. It runs on the
            // thread of the change, with whatever locks the caller of dataChanged holds.
            if (callback != nullptr) callback(this, const_cast<DataValueStruct*>(&value));
        }
    }
    NALTO_LOG(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core,
              "Var: " << m_nodeId.toString() << " data changed ServerTime: " << value.m_serverTimestamp.toString());
    // Reached for every attribute, Value or not: the base class hands the change to the
    // data-change items.
    QxServerBaseNode::dataChanged(attributeId, value);
}

tagEnumStatusCode QxServerVariable::updateValueAsTextProperty() {
    // setDataValueNoLock on the property needs this lock. That store reports a value change of the
    // property, which comes through this method again on the same thread, so the lock has to be
    // re-entrant. A property without a linked text of its own ends the chain at the null test
    // below.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    QxServerVariable* const valueAsTextProperty = valueAsText();
    // The exit for a variable without the property, taken before any type lookup or copy is made.
    if (valueAsTextProperty == nullptr) return QxStatus(OpcUa_Good);
    const ValueStruct& value = m_value.m_value;
    LocalizedTextStruct text;
    bool haveText = false;
    tagEnumStatusCode lookup = QxStatus(OpcUa_Good);
    const NodeIdStruct enumeration = Numeric0(cEnumeration);
    const NodeIdStruct multiState = Numeric0(cMultiStateValueDiscreteType);
    if (value.isNull()) {
        // A null value is no error: haveText stays false, and the property gets an empty text with
        // a Good status.
        lookup = QxStatus(OpcUa_Good);
    } else if (value.getArrayType() != ValueStruct::ArrayTypeScalar) {
        // The lookups translate one number, so an array or matrix has no text.
        lookup = QxStatus(OpcUa_BadInvalidState);
    } else if (isOfUAType(m_dataType, &enumeration, true)) {
        // The enumeration's texts hang on the DataType node, which is found through the root. When
        // there is no root or no such node, the lookup ends in BadInvalidState.
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
        KwCmnPointer<QxServerBaseNode> dataType = root.isNull() ? KwCmnPointer<QxServerBaseNode>() : root->getDataType(&m_dataType);
        if (dataType.isNull()) {
            lookup = QxStatus(OpcUa_BadInvalidState);
        } else {
            DataValueStruct property;
            tagEnumStatusCode read = QxStatus(OpcUa_Good);
            // EnumStrings goes first, and EnumValues is tried only when there is no EnumStrings
            // variable. An EnumStrings that exists but cannot be read, or has no entry for the
            // value, does not fall back to EnumValues.
            if (ReadChild(dataType.get(), "EnumStrings", property, read)) {
                lookup = EnumStringsText(property, read, value, text);
            } else {
                const bool present = ReadChild(dataType.get(), "EnumValues", property, read);
                lookup = EnumValuesText(present, property, read, value, text);
            }
            haveText = !QxStatusIsBad(lookup);
        }
    } else if (isInstanceOfUaType(&multiState, true)) {
        DataValueStruct property;
        tagEnumStatusCode read = QxStatus(OpcUa_Good);
        // For this VariableType the texts are a child of the variable itself, not of its DataType.
        const bool present = ReadChild(this, "EnumValues", property, read);
        lookup = EnumValuesText(present, property, read, value, text);
        haveText = !QxStatusIsBad(lookup);
    } else {
        lookup = QxStatus(OpcUa_BadInvalidState);
    }

    DataValueStruct shown;
    // Both stamps are the same instant, the time of the translation, not the stamps of the value
    // translated.
    shown.m_sourceTimestamp = DateTimeStruct::utcNow();
    shown.m_serverTimestamp = shown.m_sourceTimestamp;
    tagEnumStatusCode stored = QxStatus(OpcUa_BadInvalidState);
    if (haveText) {
        // A text that was found carries the status of the value it translates, so an Uncertain
        // value shows an Uncertain text.
        shown.m_statusCode = m_value.m_statusCode;
        stored = shown.m_value.setLocalizedText(text, false);
        if (!QxStatusIsBad(stored)) stored = valueAsTextProperty->setDataValueNoLock(&shown);
        if (!QxStatusIsBad(stored)) return stored;
        // When the text could not be stored, its failure becomes the status of the empty text
        // tried next.
        lookup = stored;
    }
    shown.m_statusCode = lookup;
    stored = shown.m_value.setLocalizedText(LocalizedTextStruct(), false);
    if (!QxStatusIsBad(stored)) stored = valueAsTextProperty->setDataValueNoLock(&shown);
    if (QxStatusIsBad(stored))
        NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  "Failed to update the ValueAsText property of the Variable '" << m_nodeId.toString()
                                                                                  << "': " << StatusText(stored));
    // The status of the store, not of the lookup. For a value of 7 with three EnumStrings the
    // property gets an empty text with BadOutOfRange, yet Good is returned once that is stored,
    // and dataChanged logs no failure.
    return stored;
}

void QxServerVariable::updateTextAsValueVariables(QxServerVariable* property) {
    if (property == nullptr) return;
    const QualifiedNameStruct& name = property->getBrowseName();
    // The null test has to precede the std::string, which must not be built from a null pointer.
    if (name.getNamespaceIndex() != 0 || name.getName() == nullptr || std::string(name.getName()) != "ValueAsText")
        return;
    bool linked = false;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        Rare* block = rare();
        if (block != nullptr) {
            // A later property of the same name replaces the one linked before.
            block->valueAsText = property;
            linked = true;
        }
    }
    if (!linked) {
        // The reference stays; the property is not kept up to date, and the record says so.
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "No memory to link the ValueAsText property "
                      << NaltoUtil::boundedEscapedText(property->getNodeId().toString(), 200) << " of the Variable '"
                      << NaltoUtil::boundedEscapedText(m_nodeId.toString(), 200)
                      << "': its text will not follow the value");
        return;
    }
    // Fills the text from the present value, as otherwise it would stay unset until the next
    // change of the value.
    updateValueAsTextProperty();
}

KwCmnPointer<QxServerVariable> QxServerVariable::getValueAsTextProperty() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The pointer that is returned takes its hold before the guard is released, so the property
    // cannot go away between the look and the hold.
    return KwCmnPointer<QxServerVariable>(valueAsText());
}

// ---------------------------------------------------------------- semantic changes

tagEnumStatusCode QxServerVariable::setDataValueWithChangedSemantics_API(const DataValueStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Counted once the argument is known not to be null, whether or not the store then succeeds.
    ++m_writeCount;
    tagEnumStatusCode status;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        if ((m_accessLevel & cSemanticChange) == 0)
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "Variable " << m_nodeId.toString()
                                  << " reports semantic change without access level set to EnumAccessLevel_SemanticChange");
        // Marked before the store and in the same hold of the lock, so that the report of the new
        // value finds the items already marked and no other write gets in between.
        forEachDataChangeItem([](QxServerMonitoredItem* item) { item->dataSemanticsChanged(); });
        status = setDataValueNoLock(value);
    }
    // Outside the block above, since conditions are called without this method's lock. When defer
    // answers true, the end of the thread's outermost scope does the telling instead.
    if (!DeferredConditionNotices::defer(this)) notifyConditions();
    return status;
}

void QxServerVariable::reportSemanticChangeEvent() {
    // Counts the calls, including those that end below without a report.
    ++m_semanticChangeCount;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const NodeIdStruct propertyType = Numeric0(QxIds::PropertyType);
    // Instances of subtypes of PropertyType pass as well. Only a property has a parent whose
    // meaning it describes, so any other variable stops here.
    if (!isInstanceOfUaType(&propertyType, true)) {
        NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core,
                  "Did not report semantic change for variable " << m_nodeId.toString()
                                                                 << " since variable is not a property");
        return;
    }
    KwCmnPointer<QxServerBaseNode> parent(findPropertyParent());
    if (parent.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Could not report semantic change: Property " << m_nodeId.toString()
                                                                << " does not have a parent component.");
        return;
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    if (!root.isNull()) root->semanticChanged(parent);
}

// ---------------------------------------------------------------- conditions

tagEnumStatusCode QxServerVariable::addConditionToNotify(KwCmnPointer<QxServerCondition> condition) {
    if (condition.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    Rare* block = rare();
    if (block == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // Compared by NodeId, not by address: a second object with an equal NodeId is refused as a
    // duplicate.
    for (const KwCmnPointer<QxServerCondition>& known : block->conditionsToNotify)
        if (known->getNodeId() == condition->getNodeId()) return QxStatus(OpcUa_BadNothingToDo);
    block->conditionsToNotify.push_back(condition);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerVariable::removeConditionToNotify(KwCmnPointer<QxServerCondition> condition) {
    if (condition.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    // Declared ahead of the guard on purpose: locals are destroyed in reverse order, so this last
    // hold may free the condition only after the lock is gone. Swapping the two lines would run
    // that release under the lock.
    KwCmnPointer<QxServerCondition> dropped;  // released after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The block is not made just to find it empty, as rare() would do.
    if (!m_rare) return QxStatus(OpcUa_BadNothingToDo);
    std::vector<KwCmnPointer<QxServerCondition>>& conditions = m_rare->conditionsToNotify;
    for (auto it = conditions.begin(); it != conditions.end(); ++it) {
        if ((*it)->getNodeId() != condition->getNodeId()) continue;
        dropped = *it;
        conditions.erase(it);
        return QxStatus(OpcUa_Good);
    }
    return QxStatus(OpcUa_BadNothingToDo);
}

size_t QxServerVariable::getConditionToNotifyCount() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_rare ? m_rare->conditionsToNotify.size() : 0;
}

void QxServerVariable::notifyConditions() {
    /* Other threads add and remove conditions meanwhile: the walk runs over
     * a copy that holds each condition, and over a copy of the value, taken
     * together under the lock. */
    std::vector<KwCmnPointer<QxServerCondition>> conditions;
    DataValueStruct value;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // Leaves before the value is copied, which matters for large values that nothing watches.
        if (!hasConditionsToNotify()) return;
        conditions = m_rare->conditionsToNotify;
        // Taken inside the lifetime lock, and in that order. A writer of the value holds this one
        // as well, so content, status and timestamps copied here belong to the same store.
        NaltoUtil::SyncLock access(s_structAccessSync);
        value.m_value.set(m_value.m_value, false);
        value.m_statusCode = m_value.m_statusCode;
        value.m_sourceTimestamp = m_value.m_sourceTimestamp;
        value.m_serverTimestamp = m_value.m_serverTimestamp;
        value.m_sourcePicoseconds = m_value.m_sourcePicoseconds;
        value.m_serverPicoseconds = m_value.m_serverPicoseconds;
    }
    // Since the walk uses the copy, a condition removed after the lock was released may still get
    // this one call, and all of them see the same value even if another write has come in.
    for (const KwCmnPointer<QxServerCondition>& condition : conditions) condition->onVariableChanged_Callback(this, &value);
}

namespace {

// The notices that wait for the end of the thread's outermost scope.
struct WaitingConditionNotices {
    // How many scopes are open on the thread, nested ones included.
    unsigned int depth = 0;
    // Holding pointers, so that a variable deleted before the scope ends still exists when its
    // conditions are told.
    std::vector<KwCmnPointer<QxServerVariable>> variables;
};
// One per thread: no lock is needed, and an open scope does not delay the notices of stores on
// other threads.
thread_local WaitingConditionNotices t_waitingNotices;

}  // namespace

QxServerVariable::DeferredConditionNotices::DeferredConditionNotices() { ++t_waitingNotices.depth; }

QxServerVariable::DeferredConditionNotices::~DeferredConditionNotices() {
    // Inner scopes only count down. With two nested scopes the inner end goes from 2 to 1 and
    // returns, the outer one reaches 0 and tells the conditions.
    if (--t_waitingNotices.depth != 0) return;
    // Told with no scope open: a store a condition makes meanwhile tells its own at once.
    std::vector<KwCmnPointer<QxServerVariable>> waiting;
    // The list is taken over before the walk: a condition may open a scope of its own and fill and
    // empty the thread's list, which must not disturb the vector being walked.
    waiting.swap(t_waitingNotices.variables);
    for (const KwCmnPointer<QxServerVariable>& variable : waiting) variable->notifyConditions();
}

bool QxServerVariable::DeferredConditionNotices::defer(QxServerVariable* variable) {
    if (variable == nullptr || t_waitingNotices.depth == 0) return false;
    std::vector<KwCmnPointer<QxServerVariable>>& waiting = t_waitingNotices.variables;
    // Three stores to one variable within a scope leave one entry, and the conditions later see
    // the value of the last.
    for (const KwCmnPointer<QxServerVariable>& listed : waiting)
        if (listed.get() == variable) return true;
    try {
        waiting.push_back(KwCmnPointer<QxServerVariable>(variable));
    } catch (const std::bad_alloc&) {
        // Out of memory is answered like a missing scope, so the notice is given at once by the
        // caller rather than lost.
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- reference hooks

void QxServerVariable::onReferenceAdded(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId) {
    if (target != nullptr && target->getNodeClass_API() == QxNodeClass::Variable &&
        IsExactly(referenceTypeId, QxIds::HasProperty))
        updateTextAsValueVariables(dynamic_cast<QxServerVariable*>(target));
    QxServerBaseNode::onReferenceAdded(target, referenceTypeId);
    if (target != nullptr && target->getNodeClass_API() == QxNodeClass::Object &&
        target->isOfType(ApiClassType_ServerCondition) && IsExactly(referenceTypeId, QxIds::HasCondition)) {
        // The cast is static, so it relies on the class test in the condition above.
        const tagEnumStatusCode status =
            addConditionToNotify(KwCmnPointer<QxServerCondition>(static_cast<QxServerCondition*>(target)));
        // BadNothingToDo is a Bad status too, so a condition that is already listed is logged
        // here.
        if (QxStatusIsBad(status))
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "addConditionToNotify failed for variable " << m_nodeId.toString() << " and condition: "
                                                                  << target->getNodeId().toString());
    }
}

void QxServerVariable::onRemoveReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId) {
    if (target != nullptr && IsExactly(referenceTypeId, QxIds::HasCondition) &&
        target->getNodeClass_API() == QxNodeClass::Object && target->isOfType(ApiClassType_ServerCondition)) {
        const tagEnumStatusCode status =
            removeConditionToNotify(KwCmnPointer<QxServerCondition>(static_cast<QxServerCondition*>(target)));
        // The top two bits of a status code are its severity: 00 is Good, 01 Uncertain, 10 Bad.
        // Anything but Good is logged, including a condition that was not listed.
        if ((static_cast<unsigned int>(status) & 0xC0000000u) != 0)
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "removeConditionToNotify failed for variable " << m_nodeId.toString() << " and condition: "
                                                                     << target->getNodeId().toString());
    }
    // The base class comes last, after the condition has left the list.
    QxServerBaseNode::onRemoveReference(target, referenceTypeId);
}
