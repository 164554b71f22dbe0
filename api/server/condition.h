/* The public conditions: the twins of core conditions and the bases of the
 * library's alarm classes. Their operations are the core's notices of state
 * changes; each runs on the thread that made the change, under no lock of
 * the library.
 *
 * The stand-ins' header includes this one before its alarm classes: the
 * include stays ahead of the guard so that either header may come first. */
#include "standins.h"

#ifndef VELQUIN_SERVER_CONDITION_H_
#define VELQUIN_SERVER_CONDITION_H_

#include "event.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class IDataValue;

namespace Server {

class Variable;

class OSTRIK_EXPORT Condition : public BaseEvent {
public:
    // The twin of the core condition handle.
    explicit Condition(void* handle);
    ~Condition() override;

    // The condition was enabled or disabled; do nothing.
    virtual void onEnable();
    virtual void onDisable();
    /* A variable the condition watches changed: its twin (null when it has
     * none) and a view of its data value, valid during the call. Does
     * nothing; the alarm classes evaluate their limits here. */
    virtual void onVariableChanged(Variable* variable, const IDataValue* dataValue);
};

class OSTRIK_EXPORT AcknowledgeableCondition : public Condition {
public:
    // The twin of the core condition handle.
    explicit AcknowledgeableCondition(void* handle);
    ~AcknowledgeableCondition() override;

    /* The condition was acknowledged or confirmed; both report the condition
     * as an event (a failed report leaves an Error record). */
    virtual void onAcknowledge();
    virtual void onConfirm();
};

}  // namespace Server
}  // namespace Velquin

#endif
