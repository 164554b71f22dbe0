#include "core/server/qxservervariable.h"

QxServerVariable::~QxServerVariable() {}
