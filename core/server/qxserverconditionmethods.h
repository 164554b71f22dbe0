/* The method nodes of conditions: Enable, Disable and AddComment of
 * ConditionType, Acknowledge and Confirm of AcknowledgeableConditionType,
 * Unshelve, OneShotShelve and TimedShelve of ShelvedStateMachineType.
 * They carry no behaviour beyond their identity: a condition finds them by
 * browse name and class code, and the application tells them from other
 * methods by their class codes. A call of one travels like any method call
 * (the Call transaction hands it to the application); handed to the node's
 * own execute operation it is answered BadNotImplemented, as every
 * QxServerMethod answers.
 *
 * init_API with no NodeId builds the node's members (its argument
 * properties) from the standard method declaration of its class; a method
 * has no type definition, so no HasTypeDefinition reference is added. */
#ifndef QXSERVERCONDITIONMETHODS_H_
#define QXSERVERCONDITIONMETHODS_H_

#include "core/server/qxservermethod.h"

#define QX_SERVER_CONDITION_METHOD(Name, Code)                                     \
    class OSTRIK_EXPORT Name : public QxServerMethod {                             \
    public:                                                                        \
        Name();                                                                    \
        explicit Name(void* twin);                                                 \
        ~Name() override;                                                          \
        tagEnumApiClassType getApiObjectType() const override { return Code; }    \
        bool isOfType(tagEnumApiClassType type) const override {                   \
            return type == Code || QxServerMethod::isOfType(type);                 \
        }                                                                          \
        tagEnumStatusCode init_API(NodeIdStruct* declarationId) override;          \
    };

// Declaration used when none is given: ConditionType's Enable (9027).
QX_SERVER_CONDITION_METHOD(QxServerConditionEnable, ApiClassType_ServerConditionEnable)
// ConditionType's Disable (9028).
QX_SERVER_CONDITION_METHOD(QxServerConditionDisable, ApiClassType_ServerConditionDisable)
// ConditionType's AddComment (9029).
QX_SERVER_CONDITION_METHOD(QxServerConditionAddComment, ApiClassType_ServerConditionAddComment)
// AcknowledgeableConditionType's Acknowledge (9111).
QX_SERVER_CONDITION_METHOD(QxServerAcknowledgeableConditionAcknowledge,
                           ApiClassType_ServerAcknowledgeableConditionAcknowledge)
// AcknowledgeableConditionType's Confirm (9113).
QX_SERVER_CONDITION_METHOD(QxServerAcknowledgeableConditionConfirm, ApiClassType_ServerAcknowledgeableConditionConfirm)
// The shelving methods of ShelvedStateMachineType: Unshelve (2947), OneShotShelve (2948), TimedShelve (2949).
QX_SERVER_CONDITION_METHOD(QxServerShelvedStateMachineUnshelve, ApiClassType_ServerShelvedStateMachineUnshelve)
QX_SERVER_CONDITION_METHOD(QxServerShelvedStateMachineOneShotShelve, ApiClassType_ServerShelvedStateMachineOneShotShelve)
QX_SERVER_CONDITION_METHOD(QxServerShelvedStateMachineTimedShelve, ApiClassType_ServerShelvedStateMachineTimedShelve)

#undef QX_SERVER_CONDITION_METHOD

#endif
