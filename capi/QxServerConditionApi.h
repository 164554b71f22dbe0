/* The flat operations of the server's conditions, alarms and state machines
 * (enable and disable, branches, activation and state changes, suppression,
 * shelving, set points).
 *
 * Traced operations: the entry record "<Class>::<method>(...) ", the core's
 * status written through the last parameter and, when bad, the error record
 * "Error result from API call <Class>::<method>(...) " and the status name;
 * they return 0. A null status pointer returns BadInvalidArgument; a null
 * handle or one of another class, or a null argument the operation needs,
 * writes BadInvalidArgument (with its record) and is never dereferenced.
 * The four getters of the list-getter shape write the entry record only,
 * answer a null or mistyped handle or a null out-pointer with
 * BadInvalidArgument, and otherwise Good. Nodes handed out carry one core
 * reference (QxBRelease). QxSFiniteStateMachineChangeState takes a null
 * state as no state (both components reset) and answers a state handle of
 * another class with BadInvalidState. */
#ifndef QX_SERVER_CONDITION_API_H_
#define QX_SERVER_CONDITION_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

class NodeIdStruct;

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT unsigned int QxSConditionEnable(void* condition, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSConditionDisable(void* condition, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSConditionAddBranch(void* condition, void* branch, NodeIdStruct* branchId,
                                                 unsigned int* status);
OSTRIK_EXPORT unsigned int QxSConditionGetBranch(void* condition, const NodeIdStruct* branchId, void** branch,
                                                 unsigned int* status);
OSTRIK_EXPORT unsigned int QxSConditionDeleteBranch(void* condition, const NodeIdStruct* branchId,
                                                    unsigned int* status);
/* The branch ids in ascending order, deep copies in a zero-filled array of
 * the installed allocator that the caller frees with its ids; no branches
 * give count 0 and a null array. */
OSTRIK_EXPORT unsigned int QxSConditionGetBranches(void* condition, unsigned int* count, NodeIdStruct** branchIds,
                                                   unsigned int* status);
OSTRIK_EXPORT unsigned int QxSConditionGetTrunk(void* condition, void** trunk, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSStateMachineDeactivate(void* machine, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSStateMachineActivate(void* machine, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSStateVariableReset(void* variable, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSTransitionVariableReset(void* variable, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSFiniteStateMachineChangeState(void* machine, void* state, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSTwoStateVariableSetCurrentState(void* variable, bool state, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSTwoStateVariableActivate(void* variable, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSTwoStateVariableDeactivate(void* variable, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSAlarmConditionSuppress(void* alarm, bool suppress, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSShelvedStateMachineShelve(void* machine, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSShelvedStateMachineTimeShelve(void* machine, double shelvingTime, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSShelvedStateMachineUnshelve(void* machine, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSExclusiveDeviationAlarmSetSetpointVar(void* alarm, void* setpoint,
                                                                    unsigned int* status);
OSTRIK_EXPORT unsigned int QxSNonExclusiveDeviationAlarmSetSetpointVar(void* alarm, void* setpoint,
                                                                       unsigned int* status);

OSTRIK_EXPORT unsigned int QxSStateMachineIsActive(void* machine, bool* active);
OSTRIK_EXPORT unsigned int QxSTwoStateVariableIsActive(void* variable, bool* active);
OSTRIK_EXPORT unsigned int QxSExclusiveDeviationAlarmGetSetpointVar(void* alarm, void** setpoint);
OSTRIK_EXPORT unsigned int QxSNonExclusiveDeviationAlarmGetSetpointVar(void* alarm, void** setpoint);

OSTRIK_END_EXTERN_C

#endif
