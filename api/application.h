/* The application singleton's public face, as far as loading needs it: its
 * construction into the application cell and the accessors. */
#ifndef VELQUIN_APPLICATION_H_
#define VELQUIN_APPLICATION_H_

#include "api/velquinbase.h"
#include "ostrik_export.h"

namespace Velquin {

class OSTRIK_EXPORT Application : public Base {
public:
    /* Both take the core application, put this object into the application
     * cell (releasing the one held) and register it as the core
     * application's twin; the handle is ignored. The library must be loaded. */
    Application();
    explicit Application(void* handle);
    ~Application() override;

    /* The singleton from its cell, made through the Creator in force when
     * empty; empty when the library is not loaded or the Creator made none. */
    static ObjectPointer<Application> instance();
    static ObjectPointer<const Application> constInstance();
};

}  // namespace Velquin

#endif
