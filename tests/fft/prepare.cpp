#include "sample/register.h"
#include "test_main.h"

// The component unit's classes, for the tests of published properties.
void test_main::Prepare() { sample::RegisterClasses(); }
