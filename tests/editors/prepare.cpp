#include "sample/register.h"
#include "test_main.h"

// The component unit's classes, whose properties the editors edit.
void test_main::Prepare() { sample::RegisterClasses(); }
