#include "sample/register.h"
#include "test_main.h"
#include "vcl/forms.h"

// The form and the component unit's classes, for the demo's form file.
void test_main::Prepare() {
    vcl::forms::RegisterClasses();
    sample::RegisterClasses();
}
