// Feeds hostile content filters, decoded from the input as a binary
// ContentFilter, through validation (event and Query mode, with the
// attribute collector in Query mode) and evaluation (against a test event,
// and in Query mode against a node-like target) over a small address space
// with three event types.
//
// Nothing may crash, leak, hang or recurse without end. A filter that the
// event-mode validation accepts must not fail its evaluation for a reason the
// validation checks (a bad element operand, an unsupported operator, an
// Attribute operand); passes is true only with Good.
//
// With CONTENT_FILTER_SEEDS=<dir> in the environment the target writes its
// seed filters into that folder and exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "core/server/qxcontentfilterattributecollector.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxcontentfiltertreewalker.h"
#include "core/server/qxcontentfiltervalidator.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_memorystream.h"
#include "opcua_proxystub.h"
#include "qx_statics.h"
#include "tests/core/server/filter_builder.h"
#include "tests/core/server/test_event.h"

using namespace fb;

namespace {

// Shared by the encoder in WriteSeeds and the decoder in Decode. It is filled in only by the World
// constructor, so TheWorld() has to run before either of them opens a codec with it.
OpcUa_MessageContext s_context;

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// Query target with canned answers, so the outcome depends on the filter alone. Whether a browse
// path resolves is decided by the parity of its length, which lets an input reach both the found
// and the not-found branch. m_reached is a plain pointer here; the node is kept alive by
// World::nodes.
class NodeTarget : public IQueryFilterTarget {
public:
    NodeTarget(const NodeIdStruct& type, QxServerBaseNode* reached) : m_reached(reached) { m_type.set(type); }
    tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* typeId) const override { return typeId->set(m_type); }
    tagEnumStatusCode getAttributeValue(const QualifiedNameStruct*, unsigned int, tagEnumAttributeId,
                                        ValueStruct* value) const override {
        // Each attribute of each path reads as Int32 42, so attribute reads on this target do not
        // fail.
        value->setInt32(42);
        return QxStatus(OpcUa_Good);
    }
    const NodeIdStruct* getNodeIdAddress2() const override { return &m_type; }
    tagEnumStatusCode translateBrowsePath(const RelativePathStruct& path,
                                          std::list<KwCmnPointer<QxServerBaseNode>>& targets) const override {
        // A path of 0 or 2 elements yields the one reached node, while a path of 1 or 3 leaves the
        // list untouched. Both return Good, so a caller must cope with success and no targets.
        if (path.m_noOfElements % 2 == 0) targets.push_back(m_reached);
        return QxStatus(OpcUa_Good);
    }
    QxServerBaseNode* simpleTranslateBrowsePath(const QualifiedNameStruct*, unsigned int count) const override {
        // Same parity rule as translateBrowsePath, but a miss shows up as a null pointer.
        return count % 2 == 0 ? m_reached : nullptr;
    }
    tagEnumStatusCode findFirstNode(tagEnumBrowseDirection, const NodeIdStruct*, bool, unsigned int,
                                    ServerReferenceFindData*) const override {
        return QxStatus(OpcUa_BadNotImplemented);
    }
    tagEnumStatusCode findNextNode(ServerReferenceFindData*) const override { return QxStatus(OpcUa_BadNotImplemented); }

private:
    NodeIdStruct m_type;
    QxServerBaseNode* m_reached;
};

// Process-wide fixture: the initialized stack, the message context and a tiny address space. Any
// setup failure aborts, so a broken environment can't pass for a rejected input.
struct World {
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;

    World() {
        OpcUa_Port_CallTable* table = nullptr;
        if (OpcUa_P_Initialize(&table) != OpcUa_Good) abort();
        OpcUa_ProxyStubConfiguration config;
        // Filling with 0xFF turns the signed limits into -1, which the stack reads as a request
        // for its defaults.
        std::memset(&config, 0xFF, sizeof(config));
        if (OpcUa_ProxyStub_Initialize(table, &config) != OpcUa_Good) abort();
        // Initialize resets the context, so the two tables must be assigned after it. KnownTypes
        // is what lets the decoder turn the extension objects holding the filter operands into
        // concrete structures.
        OpcUa_MessageContext_Initialize(&s_context);
        s_context.NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
        s_context.KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
        if (QxStatusIsBad(Statics::init())) abort();
        root = QxServerAddressSpaceRoot::instance();
        // The order fixes the indexes used below: nodes[0] is 2041, nodes[1] is 2130 and nodes[2]
        // is 2052.
        for (unsigned int id : {2041u, 2130u, 2052u}) {
            KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(8u));
            type->m_nodeId.setNumeric_API(0, id);
            if (QxStatusIsBad(root->addNode(type.get()))) abort();
            nodes.push_back(type);
        }
        // Makes 2130 and 2052 siblings under 2041. The test event and the node target both use
        // 2130, so a filter can name their own type, its parent or an unrelated sibling.
        nodes[0]->registerChildParentTypeRel(nodes[1]->getNodeId(), nodes[0]->getNodeId());
        nodes[0]->registerChildParentTypeRel(nodes[2]->getNodeId(), nodes[0]->getNodeId());
        // Becomes nodes[3], the node that LLVMFuzzerTestOneInput hands to NodeTarget as the
        // reached one. Adding another type to the loop above would shift that index.
        KwCmnPointer<QxServerBaseNode> variable(new QxServerBaseNode(2u));
        variable->m_nodeId.setNumeric_API(2, 77);
        if (QxStatusIsBad(root->addNode(variable.get()))) abort();
        nodes.push_back(variable);
    }
};

World& TheWorld() {
    // Built on the first call and deliberately kept until the process ends, so raw node pointers
    // stay valid across inputs. The static pointer keeps it reachable for a leak checker.
    static World* world = new World();
    return *world;
}

// ---- seeds --------------------------------------------------------------------

std::vector<ContentFilterStruct> Seeds() {
    std::vector<ContentFilterStruct> seeds;
    seeds.push_back(Filter({Element(2, {Field("Severity"), Lit(Int32(500))})}));
    // El(n) refers to another element by its index: element 0 combines elements 1 and 2.
    seeds.push_back(Filter({Element(10, {El(1), El(2)}), Element(6, {Field("Message"), Lit(Text("Boiler%[a-c]_"))}),
                            Element(9, {Field("Severity"), Lit(Int32(1)), Lit(UInt16(700)), Lit(Int32(3))})}));
    seeds.push_back(Filter({Element(8, {Field("Severity"), Lit(Int32(5)), Lit(Int32(7))})}));
    seeds.push_back(Filter({Element(11, {El(1), Lit(Null())}), Element(1, {Field("Severity", 2052)})}));
    seeds.push_back(Filter({Element(12, {Field("Severity"), Lit(NodeId(0, 12))})}));
    seeds.push_back(Filter({Element(16, {Lit(Byte(12)), Lit(Byte(10))})}));
    seeds.push_back(Filter({Element(14, {Lit(NodeId(0, 2041))})}));
    seeds.push_back(Filter({Element(0, {Attr(0, 2041, 1), Lit(NodeId(2, 77))})}));
    // A cycle: element 0 refers to element 1, which refers back to element 0. Following the
    // references without a guard would never end.
    seeds.push_back(Filter({Element(7, {El(1)}), Element(7, {El(0)})}));
    seeds.push_back(Filter({Element(0, {Field("Tags", 2041, 13, "1"), Lit(Texts({"b"}))})}));
    // Elements 0 to 14 each refer to the next one twice, and element 15 is the leaf. A walk that
    // revisits shared elements would reach the leaf 2^15 = 32768 times, though the filter has just
    // 16 elements. The leaf must follow the loop, or element 14 would point past the end.
    std::vector<ContentFilterElementStruct> doubling;
    for (int i = 0; i < 15; ++i) doubling.push_back(Element(10, {El(i + 1), El(i + 1)}));
    doubling.push_back(Element(1, {Lit(Null())}));
    seeds.push_back(Filter(doubling));
    return seeds;
}

void WriteSeeds(const char* folder) {
    // Called for its side effect of setting up s_context.
    TheWorld();
    int n = 0;
    for (const ContentFilterStruct& filter : Seeds()) {
        OpcUa_ContentFilter wire;
        OpcUa_ContentFilter_Initialize(&wire);
        if (QxStatusIsBad(filter.get(wire, {}))) abort();
        OpcUa_OutputStream* stream = nullptr;
        if (OpcUa_MemoryStream_CreateWriteable(256, 0, &stream) != OpcUa_Good) abort();
        OpcUa_Encoder* encoder = nullptr;
        if (OpcUa_BinaryEncoder_Create(&encoder) != OpcUa_Good) abort();
        OpcUa_Handle instance = nullptr;
        if (encoder->Open(encoder, stream, &s_context, &instance) != OpcUa_Good) abort();
        // Writes the bare structure with the same encodeable type that Decode reads, so a seed
        // file is directly a valid input. The binary encoding does not store the field name "F".
        if (encoder->WriteEncodeable(instance, "F", &wire, &OpcUa_ContentFilter_EncodeableType, nullptr) != OpcUa_Good)
            abort();
        encoder->Close(encoder, &instance);
        OpcUa_Encoder_Delete(&encoder);
        if (OpcUa_Stream_Close(stream) != OpcUa_Good) abort();
        OpcUa_Byte* bytes = nullptr;
        OpcUa_UInt32 capacity = 0, size = 0;
        // The stream position gives the number of bytes written, whereas capacity may be larger.
        // The bytes still belong to the stream, so it is deleted only after the file has been
        // written.
        if (OpcUa_MemoryStream_GetBuffer(stream, &bytes, &capacity) != OpcUa_Good ||
            OpcUa_Stream_GetPosition(stream, &size) != OpcUa_Good)
            abort();
        const std::string path = std::string(folder) + "/seed-" + std::to_string(n++);
        FILE* file = fopen(path.c_str(), "wb");
        if (file == nullptr || fwrite(bytes, 1, size, file) != size) abort();
        fclose(file);
        OpcUa_Stream_Delete(&stream);
        OpcUa_ContentFilter_Clear(&wire);
    }
}

// ---- one input --------------------------------------------------------------------

bool Decode(const uint8_t* data, size_t size, ContentFilterStruct& filter) {
    // A heap copy sized to the input lets a memory checker notice reads past its end, and gives
    // the stream the non-const pointer it takes. It must outlive the stream.
    std::vector<uint8_t> copy(data, data + size);
    OpcUa_InputStream* stream = nullptr;
    if (OpcUa_MemoryStream_CreateReadable(copy.data(), static_cast<OpcUa_UInt32>(copy.size()), &stream) != OpcUa_Good)
        abort();
    OpcUa_Decoder* decoder = nullptr;
    if (OpcUa_BinaryDecoder_Create(&decoder) != OpcUa_Good) abort();
    OpcUa_Handle instance = nullptr;
    if (decoder->Open(decoder, stream, &s_context, &instance) != OpcUa_Good) abort();
    OpcUa_ContentFilter wire;
    OpcUa_ContentFilter_Initialize(&wire);
    // The status is kept rather than acted on at once, so that the decoder, the stream and wire
    // are released for malformed input too.
    const OpcUa_StatusCode status = decoder->ReadEncodeable(instance, "F", &OpcUa_ContentFilter_EncodeableType, &wire);
    decoder->Close(decoder, &instance);
    OpcUa_Decoder_Delete(&decoder);
    OpcUa_Stream_Delete(&stream);
    // A filter counts as taken only if the bytes decode and the conversion succeeds; set is not
    // tried on a failed decode.
    const bool taken = OpcUa_IsGood(status) && !QxStatusIsBad(filter.set(wire));
    OpcUa_ContentFilter_Clear(&wire);
    return taken;
}

// Walks the filter once with the validator, and the collector if given, then checks that the
// result has a consistent shape. Returns the verdict of the walk; an inconsistent result aborts.
bool Validate(const ContentFilterStruct& filter, QxContentFilterValidator::tagEnumContentFilterValidationMode mode,
              QxContentFilterAttributeCollector* collector) {
    QxContentFilterValidator validator(mode);
    QxContentFilterTreeWalker walker;
    walker.registerVisitor(&validator);
    if (collector != nullptr) walker.registerVisitor(collector);
    ContentFilterResultStruct result;
    bool ok = false;
    walker.traverse(filter, result, ok);
    // A null array counts as empty whatever its length field says.
    const unsigned int count = filter.m_elements != nullptr ? filter.m_noOfElements : 0;
    if (count > 0 && result.m_noOfElementResults != count) abort();
    for (unsigned int i = 0; i < result.m_noOfElementResults; ++i) {
        const ContentFilterElementResultStruct& r = result.m_elementResults[i];
        const unsigned int operands = filter.m_elements[i].m_filterOperands != nullptr
                                          ? filter.m_elements[i].m_noOfFilterOperands
                                          : 0;
        // Operand codes are either left out or given one per operand: with 3 operands, 0 or 3
        // codes pass and 2 abort.
        if (r.m_noOfOperandStatusCodes != 0 && r.m_noOfOperandStatusCodes != operands) abort();
        // An accepted filter may not carry any element error or operand codes.
        if (ok && (r.m_statusCode != 0 || r.m_noOfOperandStatusCodes != 0)) abort();
    }
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = getenv("CONTENT_FILTER_SEEDS");
    // Runs before the first input, so in seed mode no fuzzing takes place.
    if (folder != nullptr) {
        WriteSeeds(folder);
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Must come before Decode, which relies on the context this sets up.
    World& world = TheWorld();
    ContentFilterStruct filter;
    if (!Decode(data, size, filter)) return 0;

    const bool eventOk = Validate(filter, QxContentFilterValidator::ContentFilterValidationMode_EventFilter, nullptr);
    NodeTarget node(Id(0, 2130), world.nodes[3].get());
    QxContentFilterAttributeCollector collector;
    collector.setTarget(&node);
    // The verdict is dropped on purpose: this call serves the checks inside Validate and drives
    // the collector. Both evaluations below run even for rejected filters, so the evaluator also
    // meets input that validation refused.
    Validate(filter, QxContentFilterValidator::ContentFilterValidationMode_QueryFilter, &collector);

    TestEvent event(Id(0, 2130));
    // The values fit the seeds: 700 exceeds the 500 of the first one.
    event.setField("Severity", UInt16(700));
    event.setField("Message", Text("Boiler hot"));
    event.setField("Tags", Texts({"a", "b"}));
    bool passes = false;
    const unsigned int status = static_cast<unsigned int>(
        QxContentFilterEvaluator::evaluateEventFilter(filter, event.getContentFilterTarget(), passes));
    if (passes && status != OpcUa_Good) abort();
    // Only these three codes contradict an accepted filter; other bad codes may still come out of
    // evaluation.
    if (eventOk && (status == OpcUa_BadFilterElementInvalid || status == OpcUa_BadFilterOperatorUnsupported ||
                    status == OpcUa_BadFilterOperandInvalid))
        abort();

    // Reset so that a true left by the event evaluation can't be mistaken for a result of the
    // query.
    passes = false;
    const unsigned int query =
        static_cast<unsigned int>(QxContentFilterEvaluator::evaluateQueryFilter(filter, &node, passes));
    if (passes && query != OpcUa_Good) abort();
    return 0;
}
