// Feeds hostile path texts to the server address space: as a browse path text
// (simpleTranslateBrowsePath), as a relative path (parsed, then translated
// into nodes and into reference descriptions) and as a NodeId looked up in the
// node index. The space is a small tree with a loop back to its top and
// siblings of equal names, so that forward and inverse steps can fan out.
// Nothing may crash or leak; a path never answers more nodes than the space
// holds (duplicates are dropped per step), and whatever it answers is a node
// of the space.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverreferencetype.h"
#include "core/types/recordarray.h"
#include "core/types/relativepathstruct.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

struct Space {
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    KwCmnPointer<QxServerBaseNode> top;
    size_t nodeCount = 0;

    Space() {
        if (QxStatusIsBad(Statics::init())) abort();
        root = QxServerAddressSpaceRoot::instance();
        const unsigned int rows[][3] = {{31, 1, 0},  {33, 1, 31}, {32, 1, 31}, {34, 1, 33}, {35, 0, 33},
                                        {44, 1, 34}, {45, 0, 34}, {46, 0, 44}, {47, 0, 44}, {40, 0, 32}};
        for (const auto& row : rows) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            type->setNodeId(Id(0, row[0]), false);
            type->setIsAbstract_API(row[1] != 0);
            if (QxStatusIsBad(root->addNode(type.get()))) abort();
        }
        for (const auto& row : rows)
            if (row[2] != 0) link(node(Id(0, row[2])), 45, node(Id(0, row[0])));
        // Top -> A, B (both named "2:X" and "2:Y" alternately) -> grandchildren, and back to Top.
        top = add(1, "Top");
        std::vector<QxServerBaseNode*> level(1, top.get());
        unsigned int number = 2;
        for (int depth = 0; depth < 3; ++depth) {
            std::vector<QxServerBaseNode*> next;
            for (QxServerBaseNode* parent : level)
                for (int child = 0; child < 3; ++child) {
                    KwCmnPointer<QxServerBaseNode> n = add(number++, child % 2 == 0 ? "X" : "Y");
                    link(parent, child == 2 ? 46 : (child == 1 ? 35 : 47), n.get());
                    next.push_back(n.get());
                }
            level.swap(next);
        }
        for (QxServerBaseNode* leaf : level) link(leaf, 35, top.get());
        nodeCount = root->getNodeCount();
    }

    QxServerBaseNode* node(const NodeIdStruct& id) { return root->getNodeInternal(&id).get(); }

    static void link(QxServerBaseNode* source, unsigned int type, QxServerBaseNode* target) {
        const NodeIdStruct typeId = Id(0, type);
        if (QxStatusIsBad(source->addReference(target, &typeId, false))) abort();
    }

    KwCmnPointer<QxServerBaseNode> add(unsigned int number, const char* name) {
        KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(1u));
        n->m_nodeId.setNumeric_API(2, number);
        QualifiedNameStruct browseName(name, 2);
        n->setBrowseName_API(&browseName);
        if (QxStatusIsBad(root->addNode(n.get()))) abort();
        return n;
    }

    bool holds(QxServerBaseNode* n) { return n != nullptr && root->getNodeInternal(&n->getNodeId()).get() == n; }
};

Space& TheSpace() {
    static Space* space = new Space();
    return *space;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Space& space = TheSpace();
    const std::string text(reinterpret_cast<const char*>(data), size);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);

    QxServerBaseNode* reached = space.top->simpleTranslateBrowsePath(text);
    if (reached != nullptr && !space.holds(reached)) abort();

    const std::string terminated(text.c_str());  // the parsers read zero-terminated texts
    RelativePathStruct path;
    if (!QxStatusIsBad(RelativePathStruct::parse(terminated.c_str(), path, nullptr))) {
        std::list<KwCmnPointer<QxServerBaseNode>> targets;
        if (!QxStatusIsBad(space.top->translateBrowsePath(path, targets))) {
            if (targets.size() > space.nodeCount) abort();
            for (const auto& target : targets)
                if (!space.holds(target.get())) abort();
        }
        ReferenceDescriptionStruct* descriptions = nullptr;
        unsigned int count = 0;
        space.top->translateBrowsePath(path, &descriptions, &count);
        RecordArray::Delete(descriptions, count);
    }

    NodeIdStruct id;
    if (!QxStatusIsBad(NodeIdStruct::parse(terminated.c_str(), id))) {
        KwCmnPointer<QxServerBaseNode> found = space.root->getNodeInternal(&id);
        if (!found.isNull() && !(found->getNodeId() == id)) abort();
    }
    return 0;
}
