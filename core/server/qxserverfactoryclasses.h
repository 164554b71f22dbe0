/* The node classes that the instantiation from types picks for the standard
 * event, condition, alarm, state machine and method types and for the
 * diagnostics switch, gathered for the factories. Each has its own header;
 * a class that derives from another standard class answers isOfType for the
 * codes of its bases as well. */
#ifndef QXSERVERFACTORYCLASSES_H_
#define QXSERVERFACTORYCLASSES_H_

#include "core/server/qxserveracknowledgeablecondition.h"
#include "core/server/qxserveraggregates.h"
#include "core/server/qxserveralarmcondition.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxserverconditionmethods.h"
#include "core/server/qxserverconditionrefresh.h"
#include "core/server/qxserverdiagnosticsvariables.h"
#include "core/server/qxserverdiscretealarm.h"
#include "core/server/qxserverexclusivelimitstatemachine.h"
#include "core/server/qxserverfinitestatemachine.h"
#include "core/server/qxservergetmonitoreditems.h"
#include "core/server/qxserverlimitalarm.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservershelvedstatemachine.h"
#include "core/server/qxserverstatemachine.h"
#include "core/server/qxservertwostatevariable.h"
#include "core/server/qxservervariable.h"

#endif
