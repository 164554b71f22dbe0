/* The walk over a content filter's elements that validation and attribute
 * collection share. Elements are visited depth first from element 0, each
 * element's forward element operands before the element itself; an element
 * that no chain of forward element operands reaches from element 0 is never
 * visited.
 *
 * Filters come from clients: every reachable element is visited exactly
 * once, however many operands lead to it (visitors give the same answer for
 * an element each time), and the walk keeps its own stack, so neither a
 * filter whose elements each name the next one twice nor a long chain of
 * elements costs more than the filter's size. */
#ifndef QXCONTENTFILTERTREEWALKER_H_
#define QXCONTENTFILTERTREEWALKER_H_

#include <vector>

#include "core/server/icontentfilterelementvisitor.h"
#include "core/types/filterstructs.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxContentFilterTreeWalker {
public:
    QxContentFilterTreeWalker() {}

    // Appends a visitor (not owned); visitors are called in registration order.
    void registerVisitor(IContentFilterElementVisitor* visitor);
    // Forgets the visitors without destroying them.
    void unregisterVisitors() { m_visitors.clear(); }

    /* ok becomes true; false once an element has a bad status or a problem
     * operand. result gets one entry per element (only those with a problem
     * are filled); a filter without elements leaves it untouched. Answers the
     * status of the last visitor call for element 0, or BadOutOfMemory. */
    tagEnumStatusCode traverse(const ContentFilterStruct& filter, ContentFilterResultStruct& result, bool& ok);
    // The walk from one element; result must already hold an entry per element.
    tagEnumStatusCode traverse(const ContentFilterStruct& filter, unsigned int index,
                               ContentFilterResultStruct& result, bool& ok);

private:
    std::vector<IContentFilterElementVisitor*> m_visitors;
};

#endif
