/* The base of every core object that the application can see through the
 * public interface.
 *
 * It keeps the handle of the object's public twin, answers the class code by
 * which the flat interface and the object interface pick the twin's class,
 * and counts core references through virtual operations, so that the flat
 * interface can hold and drop any core object without knowing its class. */
#ifndef API_OBJECT_H_
#define API_OBJECT_H_

#include "ostrik_export.h"
#include "refcounted.h"

/* Class codes of the core classes that have a public twin. Each class answers
 * a fixed code; 0 marks core objects that never get a twin. */
enum tagEnumApiClassType : unsigned int {
    ApiClassType_None = 0,
    ApiClassType_Trace = 7,
    ApiClassType_StringTable = 111
};

class OSTRIK_EXPORT ApiObject : public Refcounted {
public:
    ApiObject() : m_apiObject(nullptr) {}
    ~ApiObject() override;

    virtual tagEnumApiClassType getApiObjectType() const = 0;
    // The class test: true for the class's own code and those of its bases
    // that have one. The base has no code, so it answers false for all.
    virtual bool isOfType(tagEnumApiClassType type) const;
    // Both answer the new count; the release that reaches 0 deletes the object.
    virtual long addCoreRef();
    virtual long releaseCoreRef();

    // The public twin's handle, null while there is none. The flat interface
    // sets and clears it; the object's own members never write it.
    void* getApiObject() const { return m_apiObject; }
    void setApiObject(void* twin) { m_apiObject = twin; }

private:
    void* m_apiObject;
};

#endif
