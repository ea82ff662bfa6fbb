#include <gtest/gtest.h>

#include "common/Log.h"
TEST(Smoke, Builds) { SUCCEED(); }
