/* A look at the registered-object list for the library's own code and its
 * tests: the head (newest) and each object's links. Not exported. */
#ifndef REGISTEREDOBJECTS_H_
#define REGISTEREDOBJECTS_H_

#include "api/velquinbase.h"

namespace Velquin {

struct RegisteredObjects {
    static Base* head();
    static Base* next(const Base* object) { return object->m_next; }
    static Base* previous(const Base* object) { return object->m_previous; }
    static void add(Base* object);
    static void remove(Base* object);
    static void removeAll();
};

}  // namespace Velquin

#endif
