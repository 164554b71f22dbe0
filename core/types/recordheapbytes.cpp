/*
 * Sums the heap bytes reached through a record's pointers, without changing the record. Two small
 * helpers price a text or an array as its bytes plus a block share, and the functions for larger
 * records add up those for their members, so an event filter leads through its where clause,
 * elements and operands down to node ids and texts. A record embedded in another or lying in an
 * array is already paid for by its holder, so its function returns only what hangs below it. A
 * record reached through a pointer of its own costs its sizeof and a block share as well.
 */
#include "recordheapbytes.h"

#include <cstring>

#include "bytestringstruct.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "guidstruct.h"
#include "valueheapbytes.h"

namespace {

// The terminating zero counts with the characters: "abc" costs 3 + 1 + 16 = 20 and an empty text
// 17, while a null one has no block and costs 0.
unsigned long long TextBytes(const char* text) {
    return text != nullptr ? std::strlen(text) + 1 + cHeapBlockBytes : 0;
}

// An array of count records of size bytes: one block.
unsigned long long ArrayBytes(unsigned long long count, unsigned long long size) {
    // Both parameters are 64 bits wide, so the callers' 32-bit counts are widened before the
    // multiplication and the product does not wrap at 4 GiB. Four elements of 24 bytes give 4 * 24
    // + 16 = 112.
    return count != 0 ? count * size + cHeapBlockBytes : 0;
}

unsigned long long AttributeOperandHeapBytes(const AttributeOperandStruct& operand) {
    // The operand's own size is left out here; FilterOperandHeapBytes adds it, because the operand
    // is a block of its own there.
    return NodeIdHeapBytes(operand.m_nodeId) + TextBytes(operand.m_alias) +
           RelativePathHeapBytes(operand.m_browsePath) + NumericRangeHeapBytes(operand.m_indexRange);
}

}  // namespace

// m_identifierType alone decides which pointer of m_identifier is followed, so the two must agree
// when this is called.
unsigned long long NodeIdHeapBytes(const NodeIdStruct& id) {
    switch (id.m_identifierType) {
        case NodeIdStruct::IdentifierString:
            return TextBytes(id.m_identifier.string);
        case NodeIdStruct::IdentifierGuid:
            return id.m_identifier.guid != nullptr ? sizeof(GuidStruct) + cHeapBlockBytes : 0;
        case NodeIdStruct::IdentifierOpaque: {
            const ByteStringStruct* bytes = id.m_identifier.opaque;
            if (bytes == nullptr) return 0;
            // An opaque identifier can take two blocks, the ByteStringStruct and its data: 10
            // bytes of data cost sizeof(ByteStringStruct) + 16 + 10 + 16. Without data only the
            // struct's block counts.
            const unsigned long long data = bytes->getData() != nullptr ? bytes->getLength() + cHeapBlockBytes : 0;
            return sizeof(ByteStringStruct) + cHeapBlockBytes + data;
        }
        default:
            return 0;
    }
}

unsigned long long QualifiedNameHeapBytes(const QualifiedNameStruct& name) { return TextBytes(name.m_name); }

unsigned long long RelativePathHeapBytes(const RelativePathStruct& path) {
    // A null array ends the sum before its count is used, so a count left without an array is not
    // walked.
    if (path.m_elements == nullptr) return 0;
    unsigned long long bytes = ArrayBytes(path.m_noOfElements, sizeof(RelativePathElementStruct));
    // ArrayBytes has covered the elements themselves; the loop adds only what their ids and names
    // point to.
    for (unsigned int i = 0; i < path.m_noOfElements; ++i)
        bytes += NodeIdHeapBytes(path.m_elements[i].m_referenceTypeId) +
                 QualifiedNameHeapBytes(path.m_elements[i].m_targetName);
    return bytes;
}

unsigned long long NumericRangeHeapBytes(const NumericRangeStruct& range) {
    // capacity() is added as it stands, with no element size multiplied in, so the sum relies on
    // it being a number of bytes.
    return range.m_ranges != nullptr ? range.capacity() + cHeapBlockBytes : 0;
}

unsigned long long SimpleAttributeOperandHeapBytes(const SimpleAttributeOperandStruct& operand) {
    // The type id and the index range are added first, so that they still count when the operand
    // has no browse path.
    unsigned long long bytes = NodeIdHeapBytes(operand.m_typeDefinitionId) + NumericRangeHeapBytes(operand.m_indexRange);
    if (operand.m_browsePath == nullptr) return bytes;
    bytes += ArrayBytes(operand.m_noOfBrowsePath, sizeof(QualifiedNameStruct));
    for (unsigned int i = 0; i < operand.m_noOfBrowsePath; ++i)
        bytes += QualifiedNameHeapBytes(operand.m_browsePath[i]);
    return bytes;
}

unsigned long long FilterOperandHeapBytes(const FilterOperandStruct& operand) {
    if (operand.m_pOperand == nullptr) return 0;
    // m_kind must name the type of the record behind m_pOperand: the casts below are unchecked,
    // and the sizeof is chosen by the same value.
    switch (operand.m_kind) {
        case FilterOperand_Literal:
            return sizeof(LiteralOperandStruct) + cHeapBlockBytes +
                   ValueHeapBytes(static_cast<const LiteralOperandStruct*>(operand.m_pOperand)->m_value);
        case FilterOperand_Element:
            return sizeof(ElementOperandStruct) + cHeapBlockBytes;
        case FilterOperand_Attribute:
            return sizeof(AttributeOperandStruct) + cHeapBlockBytes +
                   AttributeOperandHeapBytes(*static_cast<const AttributeOperandStruct*>(operand.m_pOperand));
        case FilterOperand_SimpleAttribute:
            return sizeof(SimpleAttributeOperandStruct) + cHeapBlockBytes +
                   SimpleAttributeOperandHeapBytes(
                       *static_cast<const SimpleAttributeOperandStruct*>(operand.m_pOperand));
        // An unlisted kind adds nothing, not even a block share, since the size of its record is
        // not known here. A new operand kind needs its own case to be counted.
        default:
            return 0;
    }
}

unsigned long long ContentFilterHeapBytes(const ContentFilterStruct& filter) {
    if (filter.m_elements == nullptr) return 0;
    unsigned long long bytes = ArrayBytes(filter.m_noOfElements, sizeof(ContentFilterElementStruct));
    for (unsigned int i = 0; i < filter.m_noOfElements; ++i) {
        const ContentFilterElementStruct& element = filter.m_elements[i];
        // An element without operands is skipped on its own; its size is already in the sum and
        // the following elements must still be walked.
        if (element.m_filterOperands == nullptr) continue;
        bytes += ArrayBytes(element.m_noOfFilterOperands, sizeof(FilterOperandStruct));
        for (unsigned int k = 0; k < element.m_noOfFilterOperands; ++k)
            bytes += FilterOperandHeapBytes(element.m_filterOperands[k]);
    }
    return bytes;
}

unsigned long long EventFilterHeapBytes(const EventFilterStruct& filter) {
    // The where clause comes first because a filter without select clauses returns early.
    unsigned long long bytes = ContentFilterHeapBytes(filter.m_whereClause);
    if (filter.m_selectClauses == nullptr) return bytes;
    bytes += ArrayBytes(filter.m_noOfSelectClauses, sizeof(SimpleAttributeOperandStruct));
    for (unsigned int i = 0; i < filter.m_noOfSelectClauses; ++i)
        bytes += SimpleAttributeOperandHeapBytes(filter.m_selectClauses[i]);
    return bytes;
}

unsigned long long ReadEventDetailsHeapBytes(const ReadEventDetailsStruct& details) {
    return EventFilterHeapBytes(details.m_filter);
}

unsigned long long ReadProcessedDetailsHeapBytes(const ReadProcessedDetailsStruct& details) {
    if (details.m_aggregateType == nullptr) return 0;
    unsigned long long bytes = ArrayBytes(details.m_noOfAggregateType, sizeof(NodeIdStruct));
    for (unsigned int i = 0; i < details.m_noOfAggregateType; ++i) bytes += NodeIdHeapBytes(details.m_aggregateType[i]);
    return bytes;
}

unsigned long long BrowseResultHeapBytes(const BrowseResultStruct& result) {
    const ByteStringStruct& point = result.m_continuationPoint;
    // The continuation point is embedded in the result, so only its data is a separate block,
    // unlike the opaque identifier of a node id.
    unsigned long long bytes = point.getData() != nullptr ? point.getLength() + cHeapBlockBytes : 0;
    if (result.m_references == nullptr) return bytes;
    bytes += ArrayBytes(result.m_noOfReferences, sizeof(ReferenceDescriptionStruct));
    for (unsigned int i = 0; i < result.m_noOfReferences; ++i) {
        const ReferenceDescriptionStruct& reference = result.m_references[i];
        // Both expanded ids contribute their inner node id and their namespace text. The display
        // name is left to BrowseResultTextBytes.
        bytes += NodeIdHeapBytes(reference.m_referenceTypeId) + NodeIdHeapBytes(reference.m_nodeId.m_nodeId) +
                 TextBytes(reference.m_nodeId.m_namespaceUri) + QualifiedNameHeapBytes(reference.m_browseName) +
                 NodeIdHeapBytes(reference.m_typeDefinition.m_nodeId) +
                 TextBytes(reference.m_typeDefinition.m_namespaceUri);
    }
    return bytes;
}

unsigned long long BrowseResultTextBytes(const BrowseResultStruct& result) {
    const QxLocalizedTextManager* texts = QxLocalizedTextManager::instance();
    if (texts == nullptr || result.m_references == nullptr) return 0;
    unsigned long long bytes = 0;
    for (unsigned int i = 0; i < result.m_noOfReferences; ++i) {
        const unsigned long long id = result.m_references[i].m_displayName.getTextId();
        // Equal ids are not merged: two references sharing a text of 30 translation bytes add 2 *
        // (30 + 16) = 92. An id of 0 adds nothing.
        if (id != 0) bytes += texts->getTranslationBytes(id) + cHeapBlockBytes;
    }
    return bytes;
}

unsigned long long DiagnosticInfoHeapBytes(const DiagnosticInfoStruct& info) {
    // The outer info's own size belongs to its holder, while the inner ones are blocks of their
    // own. Two inner infos without texts add 2 * (sizeof(DiagnosticInfoStruct) + 16). The chain
    // must end in null, which is all that stops the loop.
    unsigned long long bytes = TextBytes(info.m_additionalInfo);
    // A chain of any length: a loop, never a recursion.
    for (const DiagnosticInfoStruct* inner = info.m_pInnerDiagnosticInfo; inner != nullptr;
         inner = inner->m_pInnerDiagnosticInfo)
        bytes += sizeof(DiagnosticInfoStruct) + cHeapBlockBytes + TextBytes(inner->m_additionalInfo);
    return bytes;
}

unsigned long long HistoryReadResultHeapBytes(const HistoryReadResultStruct& result) {
    const ByteStringStruct& point = result.m_continuationPoint;
    unsigned long long bytes = point.getData() != nullptr ? point.getLength() + cHeapBlockBytes : 0;
    const HistoryDataExtensionObjectStruct& data = result.m_historyData;
    if (data.m_pData == nullptr) return bytes;
    // As with the filter operands, m_kind must match the record behind m_pData. A kind other than
    // these two leaves just the continuation point in the sum.
    if (data.m_kind == HistoryDataType_Data) {
        const HistoryDataStruct& values = *static_cast<const HistoryDataStruct*>(data.m_pData);
        if (values.m_dataValues == nullptr) return bytes;
        bytes += ArrayBytes(values.m_noOfDataValues, sizeof(DataValueStruct));
        for (unsigned int i = 0; i < values.m_noOfDataValues; ++i) bytes += ValueHeapBytes(values.m_dataValues[i].m_value);
    } else if (data.m_kind == HistoryDataType_Event) {
        const HistoryEventStruct& events = *static_cast<const HistoryEventStruct*>(data.m_pData);
        if (events.m_events == nullptr) return bytes;
        bytes += ArrayBytes(events.m_noOfEvents, sizeof(HistoryEventFieldListStruct));
        for (unsigned int i = 0; i < events.m_noOfEvents; ++i) {
            const HistoryEventFieldListStruct& fields = events.m_events[i];
            if (fields.m_eventFields == nullptr) continue;
            // Two levels of arrays are paid for apart: the field lists above, then the values of
            // one list here, then what those values hold.
            bytes += ArrayBytes(fields.m_noOfEventFields, sizeof(ValueStruct));
            for (unsigned int k = 0; k < fields.m_noOfEventFields; ++k) bytes += ValueHeapBytes(fields.m_eventFields[k]);
        }
    }
    return bytes;
}

unsigned long long CallMethodResultHeapBytes(const CallMethodResultStruct& result) {
    unsigned long long bytes = 0;
    // The three arrays are independent, so a null one skips its own part and not the rest. The
    // argument results are plain numbers and need no walk over their elements.
    if (result.m_inputArgumentResults != nullptr)
        bytes += ArrayBytes(result.m_noOfInputArgumentResults, sizeof(unsigned int));
    if (result.m_outputArguments != nullptr) {
        bytes += ArrayBytes(result.m_noOfOutputArguments, sizeof(ValueStruct));
        for (unsigned int i = 0; i < result.m_noOfOutputArguments; ++i)
            bytes += ValueHeapBytes(result.m_outputArguments[i]);
    }
    if (result.m_inputArgumentDiagnosticInfos != nullptr) {
        bytes += ArrayBytes(result.m_noOfInputArgumentDiagnosticInfos, sizeof(DiagnosticInfoStruct));
        for (unsigned int i = 0; i < result.m_noOfInputArgumentDiagnosticInfos; ++i)
            bytes += DiagnosticInfoHeapBytes(result.m_inputArgumentDiagnosticInfos[i]);
    }
    return bytes;
}
