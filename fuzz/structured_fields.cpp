// Feeds hostile structure bodies through QxExtensionObject::getFieldValues
// with a fixed set of descriptions: flat built-in fields, arrays, an Int32
// enumeration, BaseDataType fields, nested structures and arrays of them, a
// structure of no bytes, and two descriptions that contain themselves. The
// first byte chooses the description, the rest is the body.
//
// A body that decodes must also pass the check-only decode, match the
// description, and encode back; after that one pass (Variants and texts may
// normalise) every further pass gives the same bytes. A body refused with
// values kept must be refused without too. Any crash, leak, sanitizer report,
// hang or broken round trip is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/qxextensionobject.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/valuestruct.h"
#include "opcua_proxystub.h"
#include "qx_memory.h"

namespace {

typedef KwCmnPointer<QxStructuredDataTypeDescription> Desc;
const unsigned int kVariable = QxFieldDescription::LengthVariable;

KwCmnPointer<QxFieldDescription> Field(const char* name, unsigned int type, unsigned int length = 1) {
    KwCmnPointer<QxFieldDescription> f(new QxFieldDescription);
    f->setName(name);
    f->setType(static_cast<tagEnumDataTypeId>(type));
    f->setLength(length);
    return f;
}

KwCmnPointer<QxFieldDescription> Nested(const char* name, const Desc& type, unsigned int length = 1) {
    KwCmnPointer<QxFieldDescription> f(new QxFieldDescription);
    f->setName(name);
    f->setType(type, false);
    f->setLength(length);
    return f;
}

Desc Make(unsigned int id, const QxFieldDescriptionList& fields) {
    Desc d(new QxStructuredDataTypeDescription);
    d->setName("T");
    NodeIdStruct node;
    node.setNumeric_API(2, id);
    d->setEncodingId(node);
    node.setNumeric_API(1, id);
    d->setDataTypeDescriptionId(node);
    if (!fields.empty() && QxStatusIsBad(d->setFields(fields, false))) abort();
    return d;
}

// setFields refuses circular types; a stored field cleared and typed anew makes one.
void Retype(const Desc& d, size_t i, const Desc& type, unsigned int length) {
    const KwCmnPointer<QxFieldDescription>& field = d->getFields()[i];
    field->clear();
    field->setName("again");
    if (QxStatusIsBad(field->setType(type, false)) || QxStatusIsBad(field->setLength(length))) abort();
}

std::vector<Desc>* s_descriptions = nullptr;

bool Start() {
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good) return false;
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    if (OpcUa_ProxyStub_Initialize(table, &config) != OpcUa_Good) return false;
    if (static_cast<unsigned int>(QxLocalizedTextManager::create()) != OpcUa_Good) return false;
    // Kept for the whole run (the recursive ones could not go anyway).
    s_descriptions = new std::vector<Desc>;
    std::vector<Desc>& d = *s_descriptions;
    Desc point = Make(1, {Field("x", 6), Field("y", 11)});
    Desc empty = Make(2, {});
    d.push_back(Make(3, {Field("b", 1), Field("s", 12), Field("t", 21), Field("n", 17), Field("g", 14)}));
    d.push_back(Make(4, {Field("xs", 6, kVariable), Field("fixed", 5, 3), Field("mode", 6)}));
    d.push_back(Make(5, {Field("any", 24), Field("anys", 24, kVariable), Field("two", 24, 2)}));
    d.push_back(Make(6, {Nested("p", point), Nested("ps", point, kVariable), Nested("pair", point, 2)}));
    d.push_back(Make(7, {Nested("voids", empty, kVariable), Field("e", 22), Field("dv", 23)}));
    d.push_back(Make(8, {Field("range", 884), Field("eu", 887, kVariable), Field("q", 20)}));
    Desc node = Make(9, {Field("v", 6), Field("next", 6)});
    Retype(node, 1, node, kVariable);
    d.push_back(node);
    Desc self = Make(10, {Field("v", 3), Field("me", 6)});
    Retype(self, 1, self, 1);
    d.push_back(self);
    d.push_back(empty);
    return true;
}

void Free(std::vector<ValueStruct*>& values) {
    for (ValueStruct* v : values) {
        v->clear();
        QxFreeMemory(v);
    }
    values.clear();
}

// The body the values encode to under the description; false when encoding fails.
bool Encode(const Desc& d, const std::vector<ValueStruct*>& values, ByteStringStruct& body) {
    std::vector<const ValueStruct*> list(values.begin(), values.end());
    QxExtensionObject object;
    if (QxStatusIsBad(object.setFieldValues(d->getEncodingId(), d.get(), list))) abort();
    return !QxStatusIsBad(object.encode(body, {}));
}

bool Decode(const Desc& d, const ByteStringStruct& body, std::vector<ValueStruct*>& values) {
    QxExtensionObject raw;
    if (QxStatusIsBad(raw.setRawData(d->getEncodingId(), body))) abort();
    return !QxStatusIsBad(raw.getFieldValues(d.get(), values, true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) abort();
    if (size < 1) return 0;
    const Desc& d = (*s_descriptions)[data[0] % s_descriptions->size()];
    const ByteStringStruct body(static_cast<unsigned int>(size - 1), data + 1);
    QxExtensionObject raw;
    if (QxStatusIsBad(raw.setRawData(d->getEncodingId(), body))) abort();
    std::vector<ValueStruct*> values;
    const bool kept = !QxStatusIsBad(raw.getFieldValues(d.get(), values, true));
    std::vector<ValueStruct*> none;
    const bool checked = !QxStatusIsBad(raw.getFieldValues(d.get(), none, false));
    if (!none.empty() || kept != checked || kept != raw.matchesToDataTypeDescription(d.get())) abort();
    if (!kept) {
        if (!values.empty()) abort();
        return 0;
    }
    if (values.size() != d->getFields().size()) abort();
    ByteStringStruct first;
    if (!Encode(d, values, first)) abort();
    Free(values);
    if (!Decode(d, first, values)) abort();
    ByteStringStruct second;
    if (!Encode(d, values, second)) abort();
    Free(values);
    if (first.compare(second) != 0) abort();
    return 0;
}
