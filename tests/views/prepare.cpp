#include "sonvue/program.h"
#include "test_main.h"

// The classes of the demo's form file: the form and the component unit's.
void test_main::Prepare() { sonvue::RegisterClasses(); }
