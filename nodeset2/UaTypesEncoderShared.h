/* What the value writer and the generated content writers of the NodeSet2
 * export share: element helpers, the list and enumeration writer bodies,
 * the trace record of a skipped or refused value, and the value writer's
 * generated tables. Hidden from applications. */
#ifndef NODESET2_UATYPESENCODERSHARED_H_
#define NODESET2_UATYPESENCODERSHARED_H_

#include <cstddef>
#include <string>
#include <vector>

#include "ModelCompiler/MCErrorReport.h"
#include "api/value.h"
#include "nodeset2/EncoderContext.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Export {
namespace UaTypesEncoderShared {

typedef ObjectPointer<EncoderContext> Context;

// The default namespace that outermost value elements declare: the Types schema of the XML encoding.
extern const char* const cTypesNamespace;

const unsigned int cTraceGroupApi = 2;
const unsigned int cTraceGroupModelDesignerImport = 4096;
const unsigned int cTraceLevelInfo = 2;
const unsigned int cTraceLevelWarning = 4;
const unsigned int cTraceLevelError = 8;

// Opens an element, declaring the Types namespace as its default when declare is true.
tagEnumModelDesignerStatus startElement(const Context& context, const char* name, bool declare);
tagEnumModelDesignerStatus endElement(const Context& context);
void traceRecord(unsigned int level, unsigned int group, const std::string& text, const char* file, unsigned int line);

/* One item element per item, through the item's content writer; the first
 * failure ends it with that item's element left open. */
template <class T>
tagEnumModelDesignerStatus writeItems(const std::vector<T>& items, const Context& context, const char* itemElement,
                                      tagEnumModelDesignerStatus (*writer)(const T&, Context)) {
    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;
    for (size_t i = 0; i < items.size(); ++i) {
        tagEnumModelDesignerStatus result = startElement(context, itemElement, false);
        if (result != ModelDesignerStatus_Good) return result;
        const T item = items[i];
        result = writer(item, context);
        if (result != ModelDesignerStatus_Good) return result;
        result = endElement(context);
        if (result != ModelDesignerStatus_Good) return result;
    }
    return ModelDesignerStatus_Good;
}

// A scalar value in its own element.
template <class T>
tagEnumModelDesignerStatus writeScalarElement(const T& value, const Context& context, const char* element,
                                              bool declare, tagEnumModelDesignerStatus (*writer)(const T&, Context)) {
    tagEnumModelDesignerStatus result = startElement(context, element, declare);
    if (result == ModelDesignerStatus_Good) result = writer(value, context);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

// An array value as "ListOf<element>" holding one <element> per item.
template <class T>
tagEnumModelDesignerStatus writeArrayElement(const std::vector<T>& values, const Context& context,
                                             const char* element, bool declare,
                                             tagEnumModelDesignerStatus (*writer)(const T&, Context)) {
    const std::string list = std::string("ListOf") + element;
    tagEnumModelDesignerStatus result = startElement(context, list.c_str(), declare);
    if (result == ModelDesignerStatus_Good) result = writeItems(values, context, element, writer);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

template <class T>
struct NotDeduced {
    typedef T type;
};

/* One part of a structured value in its own element, opened without namespace;
 * the first failure ends it with the element left open. */
template <class T>
tagEnumModelDesignerStatus writeField(const Context& context, const char* element,
                                      const typename NotDeduced<T>::type& value,
                                      tagEnumModelDesignerStatus (*writer)(const T&, Context)) {
    tagEnumModelDesignerStatus result = startElement(context, element, false);
    if (result == ModelDesignerStatus_Good) result = writer(value, context);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}
template <class T>
tagEnumModelDesignerStatus writeFieldByValue(const Context& context, const char* element, T value,
                                      tagEnumModelDesignerStatus (*writer)(T, Context)) {
    tagEnumModelDesignerStatus result = startElement(context, element, false);
    if (result == ModelDesignerStatus_Good) result = writer(value, context);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}
// A Variant part: the value's own element inside the part's element, without namespace declaration.
tagEnumModelDesignerStatus writeVariantField(const Context& context, const char* element, const Velquin::Value& value);

/* A structure: "ExtensionObject" (declaring the Types namespace whatever
 * declare says) holding "TypeId" with one "Identifier" (the numeric NodeId
 * typeId in namespace 0) and "Body" holding <element>, which declares the
 * namespace when declare is true. startStructure opens everything up to
 * <element>, endStructure closes <element>, "Body" and "ExtensionObject". */
tagEnumModelDesignerStatus startStructure(const Context& context, const char* element, unsigned int typeId,
                                          bool declare);
tagEnumModelDesignerStatus endStructure(const Context& context);

template <class T>
tagEnumModelDesignerStatus writeStructureElement(const T& value, const Context& context, const char* element,
                                                 unsigned int typeId, bool declare,
                                                 tagEnumModelDesignerStatus (*writer)(const T&, Context)) {
    tagEnumModelDesignerStatus result = startStructure(context, element, typeId, declare);
    if (result == ModelDesignerStatus_Good) result = writer(value, context);
    return result != ModelDesignerStatus_Good ? result : endStructure(context);
}

// An array of a structure: "ListOfExtensionObject", always declaring the namespace, one structure per item.
template <class T>
tagEnumModelDesignerStatus writeStructureArrayElement(const std::vector<T>& values, const Context& context,
                                                      const char* element, unsigned int typeId, bool declare,
                                                      tagEnumModelDesignerStatus (*writer)(const T&, Context)) {
    tagEnumModelDesignerStatus result = startElement(context, "ListOfExtensionObject", true);
    for (size_t i = 0; i < values.size() && result == ModelDesignerStatus_Good; ++i)
        result = writeStructureElement(values[i], context, element, typeId, declare, writer);
    return result != ModelDesignerStatus_Good ? result : endElement(context);
}

/* The Warning record of a value whose holder would not give the structure
 * its data type names (a token of another kind than the value's type): the
 * value is skipped, never written as another structure. */
void traceHeldStructureRefused(const char* element, tagEnumStatusCode status);

/* A structure held inside another value class (an identity token inside its
 * UserIdentityToken): read is the holder's getter of the structure; a holder
 * that refuses skips the value (one record, nothing written, Good). */
template <class H, class T>
tagEnumModelDesignerStatus writeHeldStructureElement(const H& holder, tagEnumStatusCode (H::*read)(T&) const,
                                                     const Context& context, const char* element,
                                                     unsigned int typeId, bool declare,
                                                     tagEnumModelDesignerStatus (*writer)(const T&, Context)) {
    T value;
    const tagEnumStatusCode status = (holder.*read)(value);
    if (QxStatusIsBad(status)) {
        traceHeldStructureRefused(element, status);
        return ModelDesignerStatus_Good;
    }
    return writeStructureElement(value, context, element, typeId, declare, writer);
}

// An array of held structures: every item is taken out first, so one refusal skips the whole array.
template <class H, class T>
tagEnumModelDesignerStatus writeHeldStructureArrayElement(const std::vector<H>& holders,
                                                          tagEnumStatusCode (H::*read)(T&) const,
                                                          const Context& context, const char* element,
                                                          unsigned int typeId, bool declare,
                                                          tagEnumModelDesignerStatus (*writer)(const T&, Context)) {
    std::vector<T> values(holders.size());
    for (size_t i = 0; i < holders.size(); ++i) {
        const tagEnumStatusCode status = (holders[i].*read)(values[i]);
        if (QxStatusIsBad(status)) {
            traceHeldStructureRefused(element, status);
            return ModelDesignerStatus_Good;
        }
    }
    return writeStructureArrayElement(values, context, element, typeId, declare, writer);
}

struct EnumRow {
    long long value;
    const char* text;
};
/* The text of the row holding value; none: an Error record in the group Api
 * naming the writer, the value as printed and the enumeration, and
 * BadInvalidArgument. */
tagEnumModelDesignerStatus writeEnumeration(const EnumRow* rows, size_t count, long long value,
                                            const std::string& printed, const Context& context,
                                            const char* writerName, const char* enumName, unsigned int line);

/* The value writer's tables, generated from the writer table. writeBuiltIn
 * writes a scalar or array of a built-in type or of a structure that has a
 * content writer, or an array of variants, into its element; false when the
 * value's type has no such row. */
bool writeBuiltIn(const Velquin::Value& value, const Context& context, bool declare,
                  tagEnumModelDesignerStatus& result);

const unsigned int cAnyDataType = 0xFFFFFFFFu;
struct SkipRow {
    unsigned char arrayKind;  // 0 scalar, 1 array, 2 matrix
    unsigned int dataType;    // a data type id, or cAnyDataType for every one
    unsigned int level;
    const char* text;
};
extern const SkipRow cSkipRows[];
extern const size_t cSkipRowCount;

}  // namespace UaTypesEncoderShared
}  // namespace NodeSet2Export
}  // namespace Server
}  // namespace Velquin

#endif
