// The install wizard: chooses the destination (and, when the package extends
// an application, that application's directory) and shows what will be done.
#pragma once

#include "vcl/forms.h"

class TInstallForm : public TForm {
public:
    explicit TInstallForm(TComponent* AOwner);
};

// The install wizard; created by the program entry after MainForm.
extern TInstallForm* InstallForm;
