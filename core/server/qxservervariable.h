/* A Variable node (NodeClass 2): the Value with its status and timestamps,
 * DataType, ValueRank, ArrayDimensions, AccessLevel, UserAccessLevel,
 * MinimumSamplingInterval and Historizing; the access group whose bytes give
 * each user group its UserAccessLevel; the link to its VariableType.
 *
 * Every attribute change reaches the node's data-change monitored items
 * through dataChanged. The setters keep ValueRank and ArrayDimensions in
 * agreement: a rank above 0 has exactly that many dimensions, a rank of 0
 * or below none.
 *
 * Locking: setDataValue_API takes s_LifeTimeSemaphore across the item marks
 * and the store. The DataType and the shape (ValueRank with
 * ArrayDimensions, a QxNodeShape) are stored under the lifetime lock, which
 * their getters take to copy them: a reader gets a rank and dimensions of
 * the same change. setAttribute, setDataValueNoLock and the other setters
 * and getters take none of their own: their callers hold the lifetime lock
 * where they need it. */
#ifndef QXSERVERVARIABLE_H_
#define QXSERVERVARIABLE_H_

#include <atomic>
#include <mutex>
#include <vector>

#include "core/server/qxnodeshape.h"
#include "core/server/qxserverbasenode.h"
#include "core/types/datavaluestruct.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxServerCondition;

/* The value lock of a node's own value (a variable's or a variable type's):
 * one of a fixed set of leaf mutexes, picked by the node's address. A writer
 * of the value holds s_structAccessSync and then it; a copy of the node's own
 * value holds only it, so that Reads and samplings of different nodes do not
 * wait on one process-wide lock. */
std::mutex& QxValueLock(const void* node);

class OSTRIK_EXPORT QxServerVariable : public QxServerBaseNode {
public:
    static constexpr unsigned int cNodeClass = 2;
    // The SemanticChange bit of AccessLevel.
    static constexpr unsigned char cSemanticChange = 0x10;
    // A ValueRank below the lowest or above the highest is refused.
    static constexpr int cLowestValueRank = QxNodeShape::cLowestRank;
    static constexpr int cHighestValueRank = QxNodeShape::cHighestRank;

    // Class code 11 (or the given one), defaults of a new variable.
    QxServerVariable();
    explicit QxServerVariable(tagEnumApiClassType classType);
    QxServerVariable(void* twin, tagEnumApiClassType classType);
    ~QxServerVariable() override;

    tagEnumApiClassType getApiObjectType() const override { return m_classType; }
    // The variable's own code, not a subclass's (which answers its own and then asks this one).
    bool isOfType(tagEnumApiClassType type) const override { return type == m_classType; }
    unsigned int getNodeClass_API() const override { return cNodeClass; }

    // The node as a variable, null when it is not an object of this class (as dynamic_cast answers).
    static QxServerVariable* of(QxServerBaseNode* node) {
        return node != nullptr && node->isVariableObject() ? static_cast<QxServerVariable*>(node) : nullptr;
    }
    static const QxServerVariable* of(const QxServerBaseNode* node) {
        return node != nullptr && node->isVariableObject() ? static_cast<const QxServerVariable*>(node) : nullptr;
    }

    // ---- life cycle ----
    // Gives an empty value the default of its DataType.
    tagEnumStatusCode initDefault() override;
    void clear() override;

    // ---- attributes ----
    tagEnumStatusCode getAttribute_API(tagEnumAttributeId attributeId, DataValueStruct* out) override;
    bool hasAttribute_API(tagEnumAttributeId attributeId) override;
    tagEnumStatusCode setAttribute(tagEnumAttributeId attributeId, const DataValueStruct* value, bool flag) override;
    tagEnumStatusCode isAttributeWritable(tagEnumAttributeId attributeId, unsigned int mask) override;
    tagEnumStatusCode initializeAttributeValues(QxServerBaseNode* source) override;
    // Enters the address space with its members; BaseDataVariableType (i=63) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;

    DataValueStruct* getDataValueHandle_API() { return &m_value; }
    /* The record itself, not a copy: setDataType replaces its identifier (a
     * String's text is freed) under the lifetime lock, so a reader that may
     * meet a concurrent set holds that lock while it looks. */
    NodeIdStruct* getDataTypeHandle_API() { return &m_dataType; }
    const NodeIdStruct* getVariableTypeHandle_API() const { return getTypeAddress(); }
    // Each of these three reads the shape in a hold of the lifetime lock of its own.
    int getValueRank_API() const;
    /* A copy of the dimension lengths (the installed allocator's memory,
     * the caller frees it); 0 and null when there are none. BadOutOfMemory. */
    tagEnumStatusCode getArrayDimensions_API(unsigned int* count, unsigned int** dims) const;
    unsigned int getArrayDimensionCount() const;
    /* ValueRank and ArrayDimensions copied in one hold of the lifetime lock,
     * so that they agree: for a reader that needs both. BadOutOfMemory
     * leaves out as it was. */
    tagEnumStatusCode getShape(QxNodeShape& out) const;
    unsigned char getAccessLevel_API() const { return m_accessLevel; }
    unsigned short getAccessGroupKey_API() const { return m_accessGroupKey; }
    double getMinimumSamplingInterval_API() const { return m_minimumSamplingInterval; }
    bool getIsHistorizing_API() const { return m_historizing; }
    bool getDataValueChangeCallback() const { return m_dataValueChangeCallback; }
    // A deep copy of the data value.
    tagEnumStatusCode getValue(DataValueStruct* out) const;
    DataValueStruct getDataValue() const;
    // How many values setDataValue_API was given.
    unsigned long long getWriteCount() const { return m_writeCount.load(); }

    /* BadInvalidArgument for null; with check, BadDataTypeIdUnknown when no
     * DataType node has the NodeId. Reports nothing to monitored items. */
    tagEnumStatusCode setDataType(const NodeIdStruct* dataType, bool check);
    tagEnumStatusCode setDataType(tagEnumNumericNodeId id);
    // setDataType, then the report of DataType.
    tagEnumStatusCode setDataType_API(const NodeIdStruct* dataType, bool check);
    /* BadInvalidArgument below -3 or above 1024; the dimensions follow the
     * rank (QxNodeShape::setRank) in the same hold of the lifetime lock.
     * BadOutOfMemory leaves both as they were. */
    tagEnumStatusCode setValueRank_API(int valueRank);
    /* The rank follows the number of dimensions (QxNodeShape::setLengths).
     * BadInvalidArgument for a count with null lengths or a count above
     * 1024; BadOutOfMemory. */
    tagEnumStatusCode setArrayDimensions_API(unsigned int count, const unsigned int* dims);
    /* AccessLevel, Historizing and MinimumSamplingInterval are atomics: a
     * set may meet a Read or an item's sample on a service thread. Each set
     * reports the value it stored. */
    tagEnumStatusCode setAccessLevel_API(unsigned char level);
    /* Adds bits to AccessLevel in one step (a set between a read and a
     * write of its own would be lost); reports only when the level changed. */
    tagEnumStatusCode addAccessLevelBits_API(unsigned char bits);
    tagEnumStatusCode setIsHistorizing_API(bool historizing);
    tagEnumStatusCode setMinimumSamplingInterval_API(double interval);
    // The low 16 bits; the items re-evaluate their user rights.
    tagEnumStatusCode setAccessGroupKey_API(unsigned int key);
    /* AccessLevel without an access group; otherwise the group's byte for
     * the user group with the top bit cleared, 0 when there is none. */
    unsigned char getUserAccessLevel_API(unsigned int userGroupIndex);
    /* True for a variable whose write affects every client (the diagnostics
     * switch): without an access group granting it, no user may write it,
     * whatever its AccessLevel. */
    virtual bool writeNeedsGrant() const { return false; }
    void setDataValueChangeCallback_API(bool on) { m_dataValueChangeCallback = on; }

    /* Stores a data value under the lifetime lock, marking the items' data
     * semantics first when AccessLevel has the SemanticChange bit, then
     * notifies the conditions that watch the variable. BadInvalidArgument
     * for null. Virtual for the specialised variables. */
    virtual tagEnumStatusCode setDataValue_API(const DataValueStruct* value);
    /* The store for callers that hold the lifetime lock: a missing server
     * timestamp becomes now, the source timestamp stays as given; on
     * success the value change and a semantic change are reported. */
    tagEnumStatusCode setDataValueNoLock(const DataValueStruct* value);
    /* As setDataValue_API for a caller that holds the lifetime lock: the
     * conditions that the variable feeds are not told here; conditionsWait
     * says whether there are any, and the caller then calls
     * notifyConditions once it holds no lock (it calls the application). */
    tagEnumStatusCode setDataValueLeavingConditions(const DataValueStruct* value, bool& conditionsWait);
    /* As setDataValueLeavingConditions, but the variable takes the value's
     * content instead of a copy of it: a large value built with no lock held
     * goes in with a swap, and value is left holding the replaced content,
     * for the caller to release once it holds no lock. A LocalizedText over
     * a variable's LocalizedText that merges translations is copied. */
    tagEnumStatusCode takeDataValueLeavingConditions(DataValueStruct& value, bool& conditionsWait);

    // Replaces the HasTypeDefinition reference; an unknown type leaves none.
    tagEnumStatusCode setVariableType(const NodeIdStruct* typeId);
    tagEnumStatusCode setVariableType_API(const NodeIdStruct* typeId);

    // ---- types ----
    // The NodeId of the VariableType node of the first HasTypeDefinition, or null.
    const NodeIdStruct* getTypeAddress() const override;
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* out) const override;

    // ---- value changes ----
    /* After an attribute changed: for Value the ValueAsText property is
     * rewritten and the application's value-change callback runs when it is
     * switched on; then every attribute goes to the data-change items. */
    void dataChanged(tagEnumAttributeId attributeId, const DataValueStruct& value) override;
    /* Writes the text of the enumeration value into the linked ValueAsText
     * property (an empty text with the lookup's status when there is none).
     * Good without a property; else the status of the last store. */
    tagEnumStatusCode updateValueAsTextProperty();
    // Links a HasProperty target named ValueAsText (namespace 0) and fills it at once.
    void updateTextAsValueVariables(QxServerVariable* property);
    // The ValueAsText property linked, or null.
    KwCmnPointer<QxServerVariable> getValueAsTextProperty() const;
    /* A value write that declares a change of meaning: the items are marked
     * whatever AccessLevel says (an Error record without the SemanticChange
     * bit), the value is stored, the conditions are told. */
    tagEnumStatusCode setDataValueWithChangedSemantics_API(const DataValueStruct* value);
    /* Hands the parent of a property to the root's semantic change reporting;
     * a variable that is no property is only logged. */
    virtual void reportSemanticChangeEvent();
    // How often reportSemanticChangeEvent ran.
    unsigned long long getSemanticChangeCount() const { return m_semanticChangeCount.load(); }

    // ---- conditions ----
    /* Under the lifetime lock; BadInvalidArgument for null, BadNothingToDo
     * when a condition of equal NodeId is listed already. */
    tagEnumStatusCode addConditionToNotify(KwCmnPointer<QxServerCondition> condition);
    // BadNothingToDo when no condition of equal NodeId is listed.
    tagEnumStatusCode removeConditionToNotify(KwCmnPointer<QxServerCondition> condition);
    /* Tells each watching condition of the variable and its value. The list
     * and the value are copied under the lifetime lock and the conditions
     * are called without it, so that they may take their own locks. */
    void notifyConditions();
    size_t getConditionToNotifyCount() const;

    /* Declared by a caller before it takes the lifetime lock across a change
     * that must not be split (a read, merge and store of a value): while one
     * is alive on the thread, the conditions that a store would tell (they
     * call the application) wait until the outermost one ends, after the
     * lock. Each variable is told once then, of its value at that time. */
    class OSTRIK_EXPORT DeferredConditionNotices {
    public:
        DeferredConditionNotices();
        ~DeferredConditionNotices();
        DeferredConditionNotices(const DeferredConditionNotices&) = delete;
        DeferredConditionNotices& operator=(const DeferredConditionNotices&) = delete;
        /* Keeps the variable for the end of the thread's outermost scope;
         * false when the thread has none (or no room to keep it): the
         * caller tells the conditions itself. */
        static bool defer(QxServerVariable* variable);
    };

    // ---- reference hooks ----
    void onReferenceAdded(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId) override;
    void onRemoveReference(QxServerBaseNode* target, const NodeIdStruct* referenceTypeId) override;

private:
    // Under s_structAccessSync: fresh goes in (stamped now when it has no server stamp), the replaced content goes to fresh.
    void swapInLocked(DataValueStruct& fresh);
    // After a store: the value change and a semantic change reported.
    void valueStoredNoLock();

    void init();
    // Calls every item of the node's data-change list; the caller holds the lifetime lock.
    template <class Call>
    void forEachDataChangeItem(Call call);
    // Empties the value when it is Good and no longer fits.
    void resetValueIfUnfit(bool checkDataType);
    static bool isGoodStatus(tagEnumStatusCode status) {
        return (static_cast<unsigned int>(status) & 0xC0000000u) == 0;
    }

    /* What few variables have: the conditions fed by the value and the
     * linked ValueAsText property. Made on the first of them, under the
     * lifetime lock, and read under it; kept until the variable goes. */
    struct Rare {
        std::vector<KwCmnPointer<QxServerCondition>> conditionsToNotify;
        KwCmnPointer<QxServerVariable> valueAsText;
    };
    // The block, made when missing; null only when no memory. Under the lifetime lock.
    Rare* rare();
    // Whether a condition waits for the value's changes; under the lifetime lock.
    bool hasConditionsToNotify() const { return m_rare && !m_rare->conditionsToNotify.empty(); }
    // The linked ValueAsText property or null; under the lifetime lock.
    QxServerVariable* valueAsText() const { return m_rare ? m_rare->valueAsText.get() : nullptr; }

    /* Ordered so that the small fields fill the words after the base's and
     * no padding is left between the others: every node of a server is a
     * variable or an object, most of them variables. */
    // First: it takes the base's last free byte. Read by the writer of a value, a Write's thread too.
    std::atomic<bool> m_dataValueChangeCallback;
    /* The single-valued attributes that the application sets while service
     * threads read them (a Read, an item's sample, a Write's access check)
     * without a lock: atomics of their own size, so the layout stays. */
    std::atomic<unsigned short> m_accessGroupKey;
    std::atomic<unsigned char> m_accessLevel;
    std::atomic<bool> m_historizing;
    /* The code the variable was made with, whole: the flat interface takes
     * any 32-bit code and answers it back (QxBGetObjectType), and a byte
     * would turn 382 into 126, a data item's. */
    tagEnumApiClassType m_classType;
    // Under the lifetime lock: rank and dimensions change and are read together.
    QxNodeShape m_shape;
    NodeIdStruct m_dataType;
    std::atomic<double> m_minimumSamplingInterval;  // an atomic as AccessLevel
    DataValueStruct m_value;
    std::unique_ptr<Rare> m_rare;
    std::atomic<unsigned long long> m_writeCount;
    std::atomic<unsigned long long> m_semanticChangeCount;
};

template <class Call>
void QxServerVariable::forEachDataChangeItem(Call call) {
    // An item may take itself or its successor off the list: both are held.
    for (QxServerMonitoredItem* item = m_firstDataChangeItem; item != nullptr;) {
        KwCmnPointer<QxServerMonitoredItem> hold(item);
        KwCmnPointer<QxServerMonitoredItem> next(item->m_nextItem);
        call(item);
        if (item->m_listNode == this)
            item = item->m_nextItem;
        else
            item = !next.isNull() && next->m_listNode == this ? next.get() : nullptr;
    }
}

#endif
