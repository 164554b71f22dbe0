/*
 * Defines the method node's destructor, which releases nothing of its own.
 */
#include "core/server/qxservermethod.h"

QxServerMethod::~QxServerMethod() {}
