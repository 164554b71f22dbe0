/*
 * Walks the elements of a content filter with an explicit stack and records each visited element's
 * problems in the result. The first traverse allocates the result and starts the second at element
 * 0. Each element gets a frame: beginVisit runs when it is pushed, its forward element operands
 * are walked next, then visit runs and the entry is written as the frame is popped. The frame's
 * status and operand map are shared by all visitors, so the first problem noted ends the calls for
 * that element.
 */
#include "core/server/qxcontentfiltertreewalker.h"

#include "core/types/recordlist.h"
#include "opcua_statuscodes.h"

namespace {

// One element in progress. The frame is taken up again after each child, so next has to outlast
// the descent: if operands 0 and 1 lead to elements 3 and 5, next is 1 while 3 is walked and 2
// while 5 is.
struct FrameContentFilterTreeWalker {
    unsigned int index;
    unsigned int next;  // the next operand to look at for elements to walk
    tagEnumStatusCode elementStatus;
    tagEnumStatusCode last;  // the status of the last visitor call
    std::map<unsigned int, tagEnumStatusCode> operandStatuses;
};

// A null array counts as no operands whatever the count field says, so the loops never index it.
unsigned int OperandCount(const ContentFilterElementStruct& element) {
    return element.m_filterOperands != nullptr ? element.m_noOfFilterOperands : 0;
}

// True once a visitor has noted a problem in the frame. A bad status returned by the visitor
// itself is a separate matter and is kept in last.
bool Stop(const FrameContentFilterTreeWalker& frame) { return QxStatusIsBad(frame.elementStatus) || !frame.operandStatuses.empty(); }

}  // namespace

void QxContentFilterTreeWalker::registerVisitor(IContentFilterElementVisitor* visitor) {
    if (visitor != nullptr) m_visitors.push_back(visitor);
}

tagEnumStatusCode QxContentFilterTreeWalker::traverse(const ContentFilterStruct& filter,
                                                      ContentFilterResultStruct& result, bool& ok) {
    ok = true;
    if (filter.m_elements == nullptr || filter.m_noOfElements == 0) return QxStatus(OpcUa_Good);
    result.clear();
    result.m_elementResults = RecordList::Allocate<ContentFilterElementResultStruct>(filter.m_noOfElements);
    if (result.m_elementResults == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    result.m_noOfElementResults = filter.m_noOfElements;
    return traverse(filter, 0, result, ok);
}

tagEnumStatusCode QxContentFilterTreeWalker::traverse(const ContentFilterStruct& filter, unsigned int index,
                                                      ContentFilterResultStruct& result, bool& ok) {
    const unsigned int count = filter.m_elements != nullptr ? filter.m_noOfElements : 0;
    // Entries are later written by element index without another check, so there must be one per
    // element. A filter without elements has count 0 here, and every index is refused.
    if (index >= count || result.m_elementResults == nullptr || result.m_noOfElementResults < count)
        return QxStatus(OpcUa_BadInvalidArgument);

    std::vector<bool> reached(count, false);
    std::vector<FrameContentFilterTreeWalker> stack;
    tagEnumStatusCode answer = QxStatus(OpcUa_Good);
    // Pushes an element and runs beginVisit on it. False means a visitor itself failed, which
    // skips both the operands and visit. A problem noted in the frame still gives true: the
    // operands are walked, but visit is not called.
    auto enter = [&](unsigned int at) -> bool {
        reached[at] = true;
        stack.push_back(FrameContentFilterTreeWalker{at, 0, QxStatus(OpcUa_Good), QxStatus(OpcUa_Good), {}});
        // Taken after the push, because growing the vector can move the frames.
        FrameContentFilterTreeWalker& frame = stack.back();
        for (IContentFilterElementVisitor* visitor : m_visitors) {
            frame.last = visitor->beginVisit(filter, frame.elementStatus, frame.operandStatuses);
            if (QxStatusIsBad(frame.last)) return false;
            if (Stop(frame)) break;
        }
        return true;
    };

    bool proceed = enter(index);
    while (!stack.empty()) {
        FrameContentFilterTreeWalker& frame = stack.back();
        const ContentFilterElementStruct& element = filter.m_elements[frame.index];
        const unsigned int operandCount = OperandCount(element);
        if (proceed) {
            // The element's forward element operands first, each element once.
            bool descended = false;
            while (frame.next < operandCount) {
                // next advances before any descent, so a resumed frame goes on with the following
                // operand.
                const FilterOperandStruct& operand = element.m_filterOperands[frame.next++];
                if (operand.m_kind != FilterOperand_Element || operand.m_pOperand == nullptr) continue;
                const unsigned int target = static_cast<const ElementOperandStruct*>(operand.m_pOperand)->m_index;
                // Only forward targets are followed, which also rules out cycles. For element 2 of
                // 5, targets 3 and 4 are walked, while 0 to 2 and anything from 5 up are passed
                // over.
                if (target <= frame.index || target >= count || reached[target]) continue;
                proceed = enter(target);
                descended = true;
                break;
            }
            if (descended) continue;  // the frame may have moved; taken up again later
            if (!Stop(frame)) {
                for (IContentFilterElementVisitor* visitor : m_visitors) {
                    frame.last = visitor->visit(frame.index, filter, frame.elementStatus, frame.operandStatuses);
                    if (QxStatusIsBad(frame.last) || Stop(frame)) break;
                }
            }
        }

        // The element's result; an element without problems keeps its zero entry.
        ContentFilterElementResultStruct& entry = result.m_elementResults[frame.index];
        // Only problems noted in the frame fill the entry and make ok false; a bad status merely
        // returned by a visitor does neither.
        if (Stop(frame)) {
            entry.clear();
            entry.m_statusCode = static_cast<unsigned int>(frame.elementStatus);
            if (!frame.operandStatuses.empty()) {
                // One code per operand, not per problem: with three operands and a problem at
                // position 1, three entries are allocated and only index 1 is written.
                entry.m_operandStatusCodes = RecordList::Allocate<unsigned int>(operandCount);
                if (entry.m_operandStatusCodes == nullptr && operandCount > 0) {
                    frame.last = QxStatus(OpcUa_BadOutOfMemory);
                } else {
                    entry.m_noOfOperandStatusCodes = operandCount;
                    // A position a visitor entered beyond the operand count has no place in the
                    // array and is dropped.
                    for (const auto& problem : frame.operandStatuses)
                        if (problem.first < operandCount)
                            entry.m_operandStatusCodes[problem.first] = static_cast<unsigned int>(problem.second);
                }
            }
            ok = false;
        }
        // Overwritten at every pop. The starting element is popped last, so its status is the one
        // returned.
        answer = frame.last;
        stack.pop_back();
        proceed = true;  // a parent goes on with its operands whatever its child answered
    }
    return answer;
}
