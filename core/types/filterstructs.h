/* The filter records: the four filter operands, the holder of one operand
 * of any kind, content filter elements and content filters with their
 * results, the event filter with its result and the data change filter.
 * Attribute ids and enumerations compare as signed numbers, status codes
 * and indexes as unsigned ones. */
#ifndef FILTERSTRUCTS_H_
#define FILTERSTRUCTS_H_

#include <string>
#include <vector>

#include "diagnosticinfostruct.h"
#include "numericrangestruct.h"
#include "qualifiednamestruct.h"
#include "relativepathstruct.h"
#include "nodeidstruct.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "recordvalue.h"
#include "valuestruct.h"

// Handed to the conversions of the records that can hold a literal value, directly or inside an
// operand. Records without one, such as ElementOperandStruct or EventFilterResultStruct, have
// conversions that take no locales.
typedef std::vector<std::string> PreferredLocales;

// The operators pass the address of a reference on, so compare gets a real object from them and
// not a null pointer. T needs a const compare(const T*); <= and >= are not provided.
#define FILTER_RECORD_ORDER(T)                                                      \
    bool operator==(const T& other) const { return compare(&other) == 0; }         \
    bool operator!=(const T& other) const { return compare(&other) != 0; }         \
    bool operator<(const T& other) const { return compare(&other) < 0; }           \
    bool operator>(const T& other) const { return compare(&other) > 0; }
// One name for the copy support from recordvalue.h, shared by the filter records.
// FilterOperandStruct does without it and writes its copy constructor and assignment out.
#define FILTER_RECORD_VALUE(T) RECORD_COPIES_THROUGH_SET(T)

// Literal operand, holding one value. The value is a direct member and is destroyed with the
// record, so no destructor is declared here, unlike in the records that keep raw pointers.
class OSTRIK_EXPORT LiteralOperandStruct {
public:
    static constexpr unsigned int EncodingId = 597;
    LiteralOperandStruct() {}
    FILTER_RECORD_VALUE(LiteralOperandStruct)
    void clear() { m_value.clear(); }
    // The value's copy (merge flag off) and its status.
    tagEnumStatusCode set(const LiteralOperandStruct& other);
    // Both conversions answer Good whatever the value's conversion gave.
    tagEnumStatusCode set(const OpcUa_LiteralOperand& source);
    tagEnumStatusCode get(OpcUa_LiteralOperand& target, const PreferredLocales& locales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;
    int compare(const LiteralOperandStruct* other) const;
    FILTER_RECORD_ORDER(LiteralOperandStruct)

    ValueStruct m_value;
};

// Refers to another element of the same content filter by its position. It holds one plain number,
// so copying needs no allocation and no destructor is declared. The index compares unsigned:
// 0xFFFFFFFF sorts after 0, not before it as -1 would.
class OSTRIK_EXPORT ElementOperandStruct {
public:
    static constexpr unsigned int EncodingId = 594;
    ElementOperandStruct() : m_index(0) {}
    FILTER_RECORD_VALUE(ElementOperandStruct)
    void clear() { m_index = 0; }
    tagEnumStatusCode set(const ElementOperandStruct& other);
    tagEnumStatusCode set(const OpcUa_ElementOperand& source);
    tagEnumStatusCode get(OpcUa_ElementOperand& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    int compare(const ElementOperandStruct* other) const;
    FILTER_RECORD_ORDER(ElementOperandStruct)

    unsigned int m_index;
};

// Addresses an attribute by node, browse path and attribute id. The raw alias pointer sets it
// apart from the literal and element operands: it is the reason for the destructor, while the
// other members release what they hold themselves.
class OSTRIK_EXPORT AttributeOperandStruct {
public:
    static constexpr unsigned int EncodingId = 600;
    AttributeOperandStruct() : m_alias(nullptr), m_attributeId(0) {}
    FILTER_RECORD_VALUE(AttributeOperandStruct)
    ~AttributeOperandStruct() { clear(); }
    // Runs on request and again from the destructor, so it has to leave the record in a state on
    // which a second call does no harm. A pointer that was released but kept would be released
    // twice.
    void clear();
    // The first failing member is answered; the members copied before it stay.
    tagEnumStatusCode set(const AttributeOperandStruct& other);
    tagEnumStatusCode set(const OpcUa_AttributeOperand& source);
    tagEnumStatusCode get(OpcUa_AttributeOperand& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    tagEnumStatusCode setAlias(const char* alias);
    int compare(const AttributeOperandStruct* other) const;
    FILTER_RECORD_ORDER(AttributeOperandStruct)

    NodeIdStruct m_nodeId;
    char* m_alias;
    RelativePathStruct m_browsePath;
    // Stored unsigned but ordered as a signed number: 0xFFFFFFFF counts as -1 and sorts before 0,
    // while 13 sorts after it.
    unsigned int m_attributeId;
    NumericRangeStruct m_indexRange;
};

// Names an attribute by type definition and a list of qualified names. The list is a raw array
// with its length beside it, so the two have to change together; a length above the real size
// would send readers past the end.
class OSTRIK_EXPORT SimpleAttributeOperandStruct {
public:
    static constexpr unsigned int EncodingId = 603;
    SimpleAttributeOperandStruct() : m_noOfBrowsePath(0), m_browsePath(nullptr), m_attributeId(0) {}
    FILTER_RECORD_VALUE(SimpleAttributeOperandStruct)
    ~SimpleAttributeOperandStruct() { clear(); }
    void clear();
    tagEnumStatusCode set(const SimpleAttributeOperandStruct& other);
    tagEnumStatusCode set(const OpcUa_SimpleAttributeOperand& source);
    tagEnumStatusCode get(OpcUa_SimpleAttributeOperand& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    tagEnumStatusCode addBrowsePath(const QualifiedNameStruct& name);
    int compare(const SimpleAttributeOperandStruct* other) const;
    FILTER_RECORD_ORDER(SimpleAttributeOperandStruct)

    NodeIdStruct m_typeDefinitionId;
    unsigned int m_noOfBrowsePath;
    QualifiedNameStruct* m_browsePath;
    unsigned int m_attributeId;
    NumericRangeStruct m_indexRange;
};

// The kinds of filter operand (the values of tagEnumFilterOperand).
enum tagEnumFilterOperand : unsigned int {
    // Zero marks the empty holder, so a default-constructed FilterOperandStruct has this kind. The
    // other values tell which class m_pOperand points to: with 2, for example, the pointer is an
    // ElementOperandStruct.
    FilterOperand_Invalid = 0,
    FilterOperand_Literal = 1,
    FilterOperand_Element = 2,
    FilterOperand_Attribute = 3,
    FilterOperand_SimpleAttribute = 4
};

/* One operand of any kind: kind Invalid with no operand (the empty holder),
 * or a kind and its operand record (on the ordinary heap), or, after a
 * set...Operand_API without operand, a kind and no record. The order is not
 * symmetric: holders of different kinds, empty holders and holders without
 * a record all answer -1 (two empty holders are unequal). */
class OSTRIK_EXPORT FilterOperandStruct {
public:
    FilterOperandStruct() : m_pOperand(nullptr), m_kind(FilterOperand_Invalid) {}
    // Delegates to the default constructor first, because set must find a null pointer and kind
    // Invalid instead of indeterminate members. The status of set is not visible here: a copy of
    // an empty holder is another empty holder.
    FilterOperandStruct(const FilterOperandStruct& other) : FilterOperandStruct() { set(other); }
    FilterOperandStruct& operator=(const FilterOperandStruct& other) {
        set(other);
        return *this;
    }
    ~FilterOperandStruct() { clear(); }
    // The operand is kept as void*, which cannot be deleted without its type, so the kind has to
    // be read before it is reset. Setting m_kind and m_pOperand by hand to things that do not
    // match would run the wrong destructor.
    void clear();

    // A null operand is accepted: setLiteralOperand_API(nullptr) leaves kind 1 without a record,
    // and a later get into an extension object then answers BadInvalidState.
    tagEnumStatusCode setLiteralOperand_API(const LiteralOperandStruct* operand);
    tagEnumStatusCode setElementOperand_API(const ElementOperandStruct* operand);
    tagEnumStatusCode setAttributeOperand_API(const AttributeOperandStruct* operand);
    tagEnumStatusCode setSimpleAttributeOperand_API(const SimpleAttributeOperandStruct* operand);

    // Copying an empty holder is BadInvalidArgument and leaves this one empty.
    tagEnumStatusCode set(const FilterOperandStruct& other);
    tagEnumStatusCode get(FilterOperandStruct& other) const { return other.set(*this); }
    // From a decoded operand; the kind comes from the body's type, never from the object's type id. Logged refusals.
    tagEnumStatusCode set(const OpcUa_ExtensionObject& source);
    // BadInvalidState without an operand record; the object is then left untouched.
    tagEnumStatusCode get(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;
    int compare(const FilterOperandStruct* other) const;
    // For a literal holder a and an element holder b, a < b and b < a are both true and a > b is
    // false. These operators therefore do not meet the ordering rules of std::sort, std::set or
    // std::map.
    FILTER_RECORD_ORDER(FilterOperandStruct)

    tagEnumFilterOperand getKind() const { return m_kind; }
    // Lends the record without giving up ownership; cast it by getKind. It is null for an empty
    // holder and for a kind without a record, and it must not be used after the holder is cleared,
    // reassigned or destroyed.
    const void* getOperand() const { return m_pOperand; }

    void* m_pOperand;
    tagEnumFilterOperand m_kind;

private:
    // Shared by the four setters, which fix the pairs of kind and T. The two must agree, as the
    // type is lost in the void* and afterwards recovered from the kind.
    template <typename T>
    tagEnumStatusCode setOperand(tagEnumFilterOperand kind, const T* operand);
};

class OSTRIK_EXPORT ContentFilterElementStruct {
public:
    static constexpr unsigned int EncodingId = 585;
    ContentFilterElementStruct() : m_filterOperator(0), m_noOfFilterOperands(0), m_filterOperands(nullptr) {}
    FILTER_RECORD_VALUE(ContentFilterElementStruct)
    ~ContentFilterElementStruct() { clear(); }
    void clear();
    tagEnumStatusCode set(const ContentFilterElementStruct& other);
    // Stops at the first failing operand, keeping those before it.
    tagEnumStatusCode set(const OpcUa_ContentFilterElement& source);
    tagEnumStatusCode get(OpcUa_ContentFilterElement& target, const PreferredLocales& locales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;
    // The new holder counts even when its copy fails.
    tagEnumStatusCode addFilterOperand(const FilterOperandStruct& operand);
    int compare(const ContentFilterElementStruct* other) const;
    FILTER_RECORD_ORDER(ContentFilterElementStruct)

    int m_filterOperator;  // tagEnumFilterOperator
    unsigned int m_noOfFilterOperands;
    FilterOperandStruct* m_filterOperands;
};

// The elements form an ordered list, and an ElementOperandStruct refers to them by position.
// Inserting or removing in the middle shifts those positions, so the indexes in the operands would
// have to be adjusted too.
class OSTRIK_EXPORT ContentFilterStruct {
public:
    static constexpr unsigned int EncodingId = 588;
    ContentFilterStruct() : m_noOfElements(0), m_elements(nullptr) {}
    FILTER_RECORD_VALUE(ContentFilterStruct)
    ~ContentFilterStruct() { clear(); }
    void clear();
    tagEnumStatusCode set(const ContentFilterStruct& other);
    tagEnumStatusCode set(const OpcUa_ContentFilter& source);
    tagEnumStatusCode get(OpcUa_ContentFilter& target, const PreferredLocales& locales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;
    tagEnumStatusCode addElement(const ContentFilterElementStruct& element);
    int compare(const ContentFilterStruct* other) const;
    FILTER_RECORD_ORDER(ContentFilterStruct)

    unsigned int m_noOfElements;
    ContentFilterElementStruct* m_elements;
};

// Outcome for one filter element: its own status and two separate arrays for the operands. Each
// array has its own count, so do not use the number of status codes to walk the diagnostic infos.
class OSTRIK_EXPORT ContentFilterElementResultStruct {
public:
    static constexpr unsigned int EncodingId = 606;
    ContentFilterElementResultStruct()
        : m_statusCode(0), m_noOfOperandStatusCodes(0), m_operandStatusCodes(nullptr),
          m_noOfOperandDiagnosticInfos(0), m_operandDiagnosticInfos(nullptr) {}
    FILTER_RECORD_VALUE(ContentFilterElementResultStruct)
    ~ContentFilterElementResultStruct() { clear(); }
    void clear();
    tagEnumStatusCode set(const ContentFilterElementResultStruct& other);
    tagEnumStatusCode set(const OpcUa_ContentFilterElementResult& source);
    tagEnumStatusCode get(OpcUa_ContentFilterElementResult& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    // Status codes compare unsigned. Bad codes have the top bit set, so they sort after Good (0);
    // as signed numbers 0x80000000 would come before it.
    int compare(const ContentFilterElementResultStruct* other) const;
    FILTER_RECORD_ORDER(ContentFilterElementResultStruct)

    unsigned int m_statusCode;
    unsigned int m_noOfOperandStatusCodes;
    unsigned int* m_operandStatusCodes;
    unsigned int m_noOfOperandDiagnosticInfos;
    DiagnosticInfoStruct* m_operandDiagnosticInfos;
};

class OSTRIK_EXPORT ContentFilterResultStruct {
public:
    static constexpr unsigned int EncodingId = 609;
    ContentFilterResultStruct()
        : m_noOfElementResults(0), m_elementResults(nullptr), m_noOfElementDiagnosticInfos(0),
          m_elementDiagnosticInfos(nullptr) {}
    FILTER_RECORD_VALUE(ContentFilterResultStruct)
    ~ContentFilterResultStruct() { clear(); }
    void clear();
    tagEnumStatusCode set(const ContentFilterResultStruct& other);
    tagEnumStatusCode set(const OpcUa_ContentFilterResult& source);
    tagEnumStatusCode get(OpcUa_ContentFilterResult& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    int compare(const ContentFilterResultStruct* other) const;
    FILTER_RECORD_ORDER(ContentFilterResultStruct)

    unsigned int m_noOfElementResults;
    ContentFilterElementResultStruct* m_elementResults;
    unsigned int m_noOfElementDiagnosticInfos;
    DiagnosticInfoStruct* m_elementDiagnosticInfos;
};

// The order of the select clauses matters, as the fields of an event come back in the same order.
// The where clause is a direct member, so it is present even when it has no elements.
class OSTRIK_EXPORT EventFilterStruct {
public:
    static constexpr unsigned int EncodingId = 727;
    EventFilterStruct() : m_noOfSelectClauses(0), m_selectClauses(nullptr) {}
    FILTER_RECORD_VALUE(EventFilterStruct)
    ~EventFilterStruct() { clear(); }
    void clear();
    /* The select clauses, then the where clause; every direction answers
     * the first failure, the where clause's included (a filter whose where
     * clause did not convert would let unfiltered events through). */
    tagEnumStatusCode set(const EventFilterStruct& other);
    tagEnumStatusCode set(const OpcUa_EventFilter& source);
    tagEnumStatusCode get(OpcUa_EventFilter& target, const PreferredLocales& locales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target, const PreferredLocales& locales) const;
    tagEnumStatusCode addSelectClause(const SimpleAttributeOperandStruct& clause);
    int compare(const EventFilterStruct* other) const;
    FILTER_RECORD_ORDER(EventFilterStruct)

    unsigned int m_noOfSelectClauses;
    SimpleAttributeOperandStruct* m_selectClauses;
    ContentFilterStruct m_whereClause;
};

class OSTRIK_EXPORT EventFilterResultStruct {
public:
    static constexpr unsigned int EncodingId = 736;
    EventFilterResultStruct()
        : m_noOfSelectClauseResults(0), m_selectClauseResults(nullptr), m_noOfSelectClauseDiagnosticInfos(0),
          m_selectClauseDiagnosticInfos(nullptr) {}
    FILTER_RECORD_VALUE(EventFilterResultStruct)
    ~EventFilterResultStruct() { clear(); }
    void clear();
    tagEnumStatusCode set(const EventFilterResultStruct& other);
    tagEnumStatusCode set(const OpcUa_EventFilterResult& source);
    tagEnumStatusCode get(OpcUa_EventFilterResult& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    int compare(const EventFilterResultStruct* other) const;
    FILTER_RECORD_ORDER(EventFilterResultStruct)

    unsigned int m_noOfSelectClauseResults;
    unsigned int* m_selectClauseResults;
    unsigned int m_noOfSelectClauseDiagnosticInfos;
    DiagnosticInfoStruct* m_selectClauseDiagnosticInfos;
    ContentFilterResultStruct m_whereClauseResult;
};

class OSTRIK_EXPORT DataChangeFilterStruct {
public:
    static constexpr unsigned int EncodingId = 724;
    // Trigger StatusValue (1); clear leaves Trigger Status (0).
    DataChangeFilterStruct() : m_trigger(1), m_deadbandType(0), m_deadbandValue(0.0) {}
    FILTER_RECORD_VALUE(DataChangeFilterStruct)
    void clear() {
        // This does not restore the constructed state: afterwards the trigger is 0, while a new
        // filter has 1, so a cleared filter is not interchangeable with a new one.
        m_trigger = m_deadbandType = 0;
        m_deadbandValue = 0.0;
    }
    tagEnumStatusCode set(const DataChangeFilterStruct& other);
    tagEnumStatusCode set(const OpcUa_DataChangeFilter& source);
    tagEnumStatusCode get(OpcUa_DataChangeFilter& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    int compare(const DataChangeFilterStruct* other) const;
    FILTER_RECORD_ORDER(DataChangeFilterStruct)

    int m_trigger;       // tagEnumDataChangeTrigger
    int m_deadbandType;  // tagEnumDeadbandType
    double m_deadbandValue;
};

#endif
