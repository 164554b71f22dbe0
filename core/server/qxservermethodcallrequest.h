/* The request of a Call transaction lives with its transaction. */
#ifndef QXSERVERMETHODCALLREQUEST_H_
#define QXSERVERMETHODCALLREQUEST_H_

#include "qxservermethodcalltransaction.h"

#endif
