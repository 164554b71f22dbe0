// The ContentFilterElement reader: its operator and its operands, each an ExtensionObject chosen by its TypeId.
#include "capi/QxRecords.h"
#include "core/types/filterstructs.h"
#include "nodeset2/UaTypesParser.h"
#include "nodeset2/UaTypesParserShared.h"

namespace ModelDesigner {
namespace NodeSet2Import {
namespace UaTypesParser {

using namespace UaTypesParserShared;

namespace {

// The operand body into a local record, then a copy of it into the holder (which keeps it on the heap).
template <typename R>
Status readOperand(xmlTextReaderPtr reader, const NamespaceMap& map, FilterOperandStruct* holder,
                   Status (*parse)(xmlTextReaderPtr, const NamespaceMap&, R*),
                   tagEnumStatusCode (FilterOperandStruct::*set)(const R*)) {
    // R follows from both function pointers, so a parser paired with the setter of another record
    // type does not compile.
    R record;
    Status status = parse(reader, map, &record);
    // Any bad status from the setter is reported as lack of memory, whatever its own code was.
    if (status == Good && QxStatusIsBad((holder->*set)(&record))) status = BadOutOfMemory;
    // Runs on success and on failure: the holder has its own copy by then, and a failed parse may
    // have left the record partly filled.
    record.clear();
    return status;
}

// Named functions whose addresses can be handed to the list and element helpers as their clean-up
// step.
void clearOperand(FilterOperandStruct* operand) { QxFilterOperandClear(operand); }
void clearElement(ContentFilterElementStruct* element) { QxContentFilterElementClear(element); }

}  // namespace

// Reads operands until the reader no longer stands on an ExtensionObject start tag. With none, the
// result is Good with a null array and a count of 0. On success the array belongs to the caller; a
// failure at any operand gives up the whole list.
Status parseListOfFilterOperandType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                    FilterOperandStruct** array, unsigned int* count) {
    if (reader == nullptr || array == nullptr || count == nullptr) return BadInvalidArgument;
    *array = nullptr;
    *count = 0;
    // The append helper works on untyped storage of a given element size. *array is set again from
    // elements after every append, because growing may move the block.
    void* elements = nullptr;
    unsigned int capacity = 0;
    Status status = Good;
    while (status == Good && isStart(reader, "ExtensionObject")) {
        unsigned int encodingId = 0;
        // The header is read before the list grows, so an unreadable header adds no element.
        status = readExtensionHeader(reader, namespaceMap, &encodingId, true);
        if (status == Good) {
            status = UaParserSupport::appendZeroedElement(&elements, count, &capacity, sizeof(FilterOperandStruct));
            *array = static_cast<FilterOperandStruct*>(elements);
        }
        // Leaves before the placement new, since no new element is there to construct when the
        // header or the append failed.
        if (status != Good) break;
        // The append supplies only zeroed bytes; constructing the holder in place gives the
        // setters and the later clean-up a real object. *count already includes it, hence the
        // index *count - 1.
        FilterOperandStruct* operand = new (&(*array)[*count - 1]) FilterOperandStruct();
        // The encoding id from the header selects the body parser together with its setter.
        switch (encodingId) {
        case 593:
            status = readOperand(reader, namespaceMap, operand, &parseElementOperand,
                                 &FilterOperandStruct::setElementOperand_API);
            break;
        case 596:
            status = readOperand(reader, namespaceMap, operand, &parseLiteralOperand,
                                 &FilterOperandStruct::setLiteralOperand_API);
            break;
        case 599:
            status = readOperand(reader, namespaceMap, operand, &parseAttributeOperand,
                                 &FilterOperandStruct::setAttributeOperand_API);
            break;
        case 602:
            status = readOperand(reader, namespaceMap, operand, &parseSimpleAttributeOperand,
                                 &FilterOperandStruct::setSimpleAttributeOperand_API);
            break;
        default:
            // An operand of another type is not skipped: the status ends the loop and the list is
            // released.
            status = ModelDesignerStatus_BadDataTypeUnsupported;
            break;
        }
        // Both steps need a body that was read completely. After them the loop condition examines
        // the node the reader has reached.
        if (status == Good) status = closeExtensionObject(reader);
        if (status == Good) status = UaParserSupport::consumeXmlNode(reader);
    }
    // Operands read successfully before the failure are released as well, so a partial list is not
    // handed out.
    if (status != Good) releaseList(array, count, &clearOperand);
    return status;
}

// Reads the operator first and the operands second, and the second field is tried only when the
// first succeeded. out must arrive initialised, because a failure at the first field already
// clears it.
Status parseContentFilterElementType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                     ContentFilterElementStruct* out) {
    if (reader == nullptr || out == nullptr) return BadInvalidArgument;
    Status status = readField(reader, "FilterOperator", [&](xmlTextReaderPtr r) {
        return storeAs<tagEnumFilterOperator>(&out->m_filterOperator, [&](tagEnumFilterOperator* v) {
            return parseFilterOperatorType(r, namespaceMap, v);
        });
    });
    if (status == Good) {
        status = readField(reader, "FilterOperands", [&](xmlTextReaderPtr r) {
            return parseListOfFilterOperandType(r, namespaceMap, &out->m_filterOperands, &out->m_noOfFilterOperands);
        });
    }
    // Drops an operator or operands already stored, so a failed read leaves no half-filled
    // element.
    if (status != Good) QxContentFilterElementClear(out);
    return status;
}

Status parseContentFilterElement(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                 ContentFilterElementStruct* out) {
    // This function and the two list readers below share parseContentFilterElementType and
    // clearElement, so a change to how one element is read reaches all three.
    return readElement<ContentFilterElementStruct>(reader, "ContentFilterElement", namespaceMap, out,
                                                   &parseContentFilterElementType, &clearElement);
}

Status parseListOfContentFilterElementType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                           ContentFilterElementStruct** array, unsigned int* count) {
    // Reads the ContentFilterElement items alone, while parseListOfContentFilterElement also names
    // the ListOfContentFilterElement around them.
    return readListBody<ContentFilterElementStruct>(reader, "ContentFilterElement", namespaceMap, array, count,
                                                    &parseContentFilterElementType, &clearElement);
}

Status parseListOfContentFilterElement(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap,
                                       ContentFilterElementStruct** array, unsigned int* count) {
    return readListElement<ContentFilterElementStruct>(reader, "ListOfContentFilterElement", "ContentFilterElement",
                                                       namespaceMap, array, count, &parseContentFilterElementType,
                                                       &clearElement);
}

}  // namespace UaTypesParser
}  // namespace NodeSet2Import
}  // namespace ModelDesigner
