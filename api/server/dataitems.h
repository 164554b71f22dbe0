/* The data access items: Variable nodes of the data access model whose
 * standard properties (children found by browse name) describe and
 * constrain their value.
 *
 *  - DataItem: Definition and ValuePrecision;
 *  - AnalogItem: EURange, InstrumentRange, EngineeringUnits; a client write
 *    of the Value outside InstrumentRange is refused with BadOutOfRange;
 *  - DiscreteItem: the base of the three below;
 *  - TwoStateItem: TrueState and FalseState texts of a Boolean;
 *  - MultiStateItem: an unsigned index into its EnumStrings texts;
 *  - MultiStateValueItem: a number that one of its EnumValues entries has.
 *
 * Each follows the handle pattern of BaseNode (basenode.h); X() and create()
 * make the item without members, until init (null: the class's type) makes
 * them from the type. The constructors with arguments build a complete item
 * in one call; should one of their steps fail, the item is taken out of the
 * address space again (what the step results were is not handed back).
 *
 * The property setters only write a property that exists: an item without
 * it (for instance before init) answers BadInvalidState. */
#ifndef VELQUIN_SERVER_DATAITEMS_H_
#define VELQUIN_SERVER_DATAITEMS_H_

#include <string>

#include "variable.h"
#include "../values/enumvaluetype.h"
#include "../values/euinformation.h"
#include "../values/range.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class Value;

namespace Server {

class OSTRIK_EXPORT DataItem : public Variable {
public:
    DataItem();
    explicit DataItem(void* handle);
    explicit DataItem(bool);
    ~DataItem() override;
    static ObjectPointer<DataItem> create();
    // DataItem() with the three attributes; not initialised.
    static ObjectPointer<DataItem> create(const INodeId& nodeId, const ILocalizedText& displayName,
                                          const IQualifiedName& browseName);

    // Null: DataItemType.
    tagEnumStatusCode init(const INodeId* typeDefinitionId) override;
    // BrowseName and DisplayName (their statuses dropped), then the NodeId's status.
    tagEnumStatusCode setMandatoryAttributes(const INodeId& nodeId, const ILocalizedText& displayName,
                                             const IQualifiedName& browseName);
    tagEnumStatusCode setDefinition(std::string definition);
    tagEnumStatusCode setPrecision(double precision);
};

class OSTRIK_EXPORT DiscreteItem : public DataItem {
public:
    DiscreteItem();
    explicit DiscreteItem(void* handle);
    explicit DiscreteItem(bool);
    ~DiscreteItem() override;
    static ObjectPointer<DiscreteItem> create();
    static ObjectPointer<DiscreteItem> create(const INodeId& nodeId, const ILocalizedText& displayName,
                                              const IQualifiedName& browseName);
};

class OSTRIK_EXPORT TwoStateItem : public DiscreteItem {
public:
    TwoStateItem();
    explicit TwoStateItem(void* handle);
    // A Boolean item of TwoStateDiscreteType with its texts.
    TwoStateItem(const INodeId& nodeId, const ILocalizedText& displayName, const IQualifiedName& browseName,
                 const ILocalizedText& trueText, const ILocalizedText& falseText);
    ~TwoStateItem() override;
    static ObjectPointer<TwoStateItem> create();
    static ObjectPointer<TwoStateItem> create(const INodeId& nodeId, const ILocalizedText& displayName,
                                              const IQualifiedName& browseName, const ILocalizedText& trueText,
                                              const ILocalizedText& falseText);

    // Null: TwoStateDiscreteType.
    tagEnumStatusCode init(const INodeId* typeDefinitionId) override;
    tagEnumStatusCode setTrueText(const ILocalizedText& trueText);
    tagEnumStatusCode setFalseText(const ILocalizedText& falseText);
};

class OSTRIK_EXPORT MultiStateItem : public DiscreteItem {
public:
    MultiStateItem();
    explicit MultiStateItem(void* handle);
    /* A UInteger item of MultiStateDiscreteType, value 0xFFFFFFFF (no
     * state); enumStringsNodeId, when given, names its EnumStrings. */
    MultiStateItem(const INodeId& nodeId, const ILocalizedText& displayName, const IQualifiedName& browseName,
                   const INodeId* enumStringsNodeId);
    ~MultiStateItem() override;
    static ObjectPointer<MultiStateItem> create();
    static ObjectPointer<MultiStateItem> create(const INodeId& nodeId, const ILocalizedText& displayName,
                                                const IQualifiedName& browseName, const INodeId* enumStringsNodeId);

    // Null: MultiStateDiscreteType.
    tagEnumStatusCode init(const INodeId* typeDefinitionId) override;
    /* Appends text to EnumStrings (a value that is no LocalizedText array
     * counts as none) under the lifetime lock; the new state's index, or
     * 0xFFFFFFFF when there is no EnumStrings or the write failed. */
    unsigned int addState(const ILocalizedText& text);
    /* The value becomes the UInt32 state with the source time stamp now. No
     * EnumStrings: BadNodeIdUnknown; state not below its entries:
     * BadOutOfRange. */
    tagEnumStatusCode setState(unsigned int state);
    /* A client write: an index range (any attribute) BadIndexRangeNoData;
     * a Value that is not a scalar UInt32 BadTypeMismatch, or not below
     * the EnumStrings entries BadOutOfRange; a request already bad keeps
     * its status. The refusals complete the request and are answered; the
     * rest is stored as the Variable's write does. The check and the store
     * are one hold of the lifetime lock (a change of EnumStrings cannot come
     * between); the request completes after it. */
    tagEnumStatusCode handleWriteRequest(WriteTransaction* transaction, WriteRequest* request) override;
};

class OSTRIK_EXPORT MultiStateValueItem : public DiscreteItem {
public:
    MultiStateValueItem();
    explicit MultiStateValueItem(void* handle);
    /* An item of MultiStateValueDiscreteType and that data type; the
     * NodeIds, when given, name its EnumValues and ValueAsText. */
    MultiStateValueItem(const INodeId& nodeId, const ILocalizedText& displayName, const IQualifiedName& browseName,
                        const INodeId* dataType, const INodeId* enumValuesNodeId, const INodeId* valueAsTextNodeId);
    ~MultiStateValueItem() override;
    static ObjectPointer<MultiStateValueItem> create();
    static ObjectPointer<MultiStateValueItem> create(const INodeId& nodeId, const ILocalizedText& displayName,
                                                     const IQualifiedName& browseName, const INodeId* dataType,
                                                     const INodeId* enumValuesNodeId,
                                                     const INodeId* valueAsTextNodeId);

    /* Null: MultiStateValueDiscreteType. An EnumValues that the type left
     * without a value gets an empty list, so that addState can grow it. */
    tagEnumStatusCode init(const INodeId* typeDefinitionId) override;
    /* Appends entry to EnumValues. None: BadNodeIdUnknown; its value no
     * EnumValueType list: that read's status; an entry with the same Value
     * already: BadInvalidArgument, the list unchanged. */
    tagEnumStatusCode addState(const EnumValueType& entry);
    /* The value becomes value, in its own type, with the source time stamp
     * now, when an EnumValues entry has its number (cast to Int64). No
     * cast to Int64: BadInvalidArgument; no EnumValues: BadNodeIdUnknown;
     * no entry: BadOutOfRange. */
    tagEnumStatusCode setState(const Value& value);
    /* A client write. EnumValues missing: BadNodeIdUnknown (any attribute);
     * an index range: BadIndexRangeNoData; a Value that cannot be cast to
     * Int64: BadTypeMismatch; a number no entry has: BadOutOfRange. The
     * refusals complete the request and are answered; the rest goes to the
     * Variable's write, and the request's status before it is answered. A
     * Value's check and store are one hold of the lifetime lock (a change of
     * EnumValues cannot come between); the request completes after it. */
    tagEnumStatusCode handleWriteRequest(WriteTransaction* transaction, WriteRequest* request) override;
};

class OSTRIK_EXPORT AnalogItem : public DataItem {
public:
    AnalogItem();
    explicit AnalogItem(void* handle);
    /* An initialised item of AnalogItemType with the attributes, EURange
     * and, when given, its data type. */
    AnalogItem(const INodeId& nodeId, const NodeId* dataType, const ILocalizedText& displayName,
               const IQualifiedName& browseName, const IRange& euRange);
    ~AnalogItem() override;
    static ObjectPointer<AnalogItem> create();
    static ObjectPointer<AnalogItem> create(const INodeId& nodeId, const NodeId* dataType,
                                            const ILocalizedText& displayName, const IQualifiedName& browseName,
                                            const IRange& euRange);

    // Null: AnalogItemType.
    tagEnumStatusCode init(const INodeId* typeDefinitionId) override;
    tagEnumStatusCode setEURange(const IRange& eURange);
    tagEnumStatusCode setInstrumentRange(const IRange& instrumentRange);
    tagEnumStatusCode setEngineeringUnits(const IEUInformation& engineeringUnits);
    /* A client write of the Value that reads as a Double (itself or by an
     * implicit cast) outside InstrumentRange: BadOutOfRange, the request
     * completed. The bounds pass, and so does NaN; a value without such a
     * cast, an item without a Range in InstrumentRange and the other
     * attributes go unchecked to the Variable's write. */
    tagEnumStatusCode handleWriteRequest(WriteTransaction* transaction, WriteRequest* request) override;
};

}  // namespace Server
}  // namespace Velquin

#endif
