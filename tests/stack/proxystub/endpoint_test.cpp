/* The server endpoint over a fake secure listener. */
#include <gtest/gtest.h>

#include "endpoint_test_support.h"
