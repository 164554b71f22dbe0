// Decoding the binary body of a small structure (an Int32, a Double and a
// String) into field values with its description: what a server does for
// every custom structure a client writes or a data source delivers. The
// standard's known types take part in every such decode; the figure shows
// what preparing them costs per call. Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/types/qxextensionobject.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/valuestruct.h"
#include "opcua_proxystub.h"
#include "qx_memory.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "setting up failed: %s\n", what);
    std::abort();
}

void StartStack() {
    static bool started = false;
    if (started) return;
    OpcUa_Port_CallTable* table = nullptr;
    OpcUa_ProxyStubConfiguration config;
    std::memset(&config, 0xFF, sizeof(config));
    Check(OpcUa_P_Initialize(&table) == OpcUa_Good && OpcUa_ProxyStub_Initialize(table, &config) == OpcUa_Good,
          "stack");
    started = true;
}

NodeIdStruct Numeric(unsigned short ns, unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(ns, id);
    return node;
}

KwCmnPointer<QxFieldDescription> Field(const char* name, unsigned int type) {
    KwCmnPointer<QxFieldDescription> f(new QxFieldDescription);
    f->setName(name);
    Check(!QxStatusIsBad(f->setType(static_cast<tagEnumDataTypeId>(type))), "field type");
    Check(!QxStatusIsBad(f->setLength(1)), "field length");
    return f;
}

void BM_GetFieldValues(benchmark::State& state) {
    StartStack();
    KwCmnPointer<QxStructuredDataTypeDescription> description(new QxStructuredDataTypeDescription);
    description->setName("Sample");
    description->setEncodingId(Numeric(2, 5001));
    description->setDataTypeDescriptionId(Numeric(2, 5000));
    QxFieldDescriptionList fields;
    fields.push_back(Field("Id", ValueStruct::DataTypeInt32));
    fields.push_back(Field("Value", ValueStruct::DataTypeDouble));
    fields.push_back(Field("Name", ValueStruct::DataTypeString));
    Check(!QxStatusIsBad(description->setFields(fields, false)), "fields");

    ValueStruct id, value, name;
    id.setInt32(42);
    value.setDouble(21.5);
    Check(!QxStatusIsBad(name.setString("Boiler 7")), "text");
    QxExtensionObject object;
    Check(!QxStatusIsBad(object.setFieldValues(description->getEncodingId(), description.get(), {&id, &value, &name})),
          "field values");
    ByteStringStruct body;
    Check(!QxStatusIsBad(object.encode(body, {})), "encode");
    QxExtensionObject raw;
    Check(!QxStatusIsBad(raw.setRawData(description->getEncodingId(), body)), "raw body");

    for (auto _ : state) {
        std::vector<ValueStruct*> decoded;
        const tagEnumStatusCode status = raw.getFieldValues(description.get(), decoded, true);
        benchmark::DoNotOptimize(status);
        for (ValueStruct* v : decoded) {
            v->clear();
            QxFreeMemory(v);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFieldValues);

}  // namespace
