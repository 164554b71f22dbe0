/*
 * Generates the constructors, destructor and init_API of eight method node classes from one macro;
 * they differ here only in class name and in the id of the declaration they fall back on.
 */
#include "core/server/qxserverconditionmethods.h"

// The local id is filled only when the caller gives none, and it outlives the base call that
// receives its address. QxServerConditionEnable with a null argument thus passes on numeric id
// 9027 in namespace 0.
#define QX_SERVER_CONDITION_METHOD(Name, Declaration)                               \
    Name::Name() {}                                                                 \
    Name::Name(void* twin) : QxServerMethod(twin) {}                                \
    Name::~Name() {}                                                                \
    tagEnumStatusCode Name::init_API(NodeIdStruct* declarationId) {                 \
        NodeIdStruct declaration;                                                   \
        if (declarationId == nullptr) declaration.setNumeric_API(0, Declaration);    \
        return QxServerMethod::init_API(declarationId != nullptr ? declarationId : &declaration); \
    }

QX_SERVER_CONDITION_METHOD(QxServerConditionEnable, 9027)
QX_SERVER_CONDITION_METHOD(QxServerConditionDisable, 9028)
QX_SERVER_CONDITION_METHOD(QxServerConditionAddComment, 9029)
QX_SERVER_CONDITION_METHOD(QxServerAcknowledgeableConditionAcknowledge, 9111)
QX_SERVER_CONDITION_METHOD(QxServerAcknowledgeableConditionConfirm, 9113)
QX_SERVER_CONDITION_METHOD(QxServerShelvedStateMachineUnshelve, 2947)
QX_SERVER_CONDITION_METHOD(QxServerShelvedStateMachineOneShotShelve, 2948)
QX_SERVER_CONDITION_METHOD(QxServerShelvedStateMachineTimedShelve, 2949)

#undef QX_SERVER_CONDITION_METHOD
