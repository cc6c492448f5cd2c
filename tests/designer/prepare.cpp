#include "test_main.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

// The control classes, for the form files the designer reads.
void test_main::Prepare() {
    vcl::forms::RegisterClasses();
    vcl::stdctrls::RegisterClasses();
    vcl::extctrls::RegisterClasses();
    vcl::comctrls::RegisterClasses();
}
