#include "setup/setdlg.h"

TInstallForm* InstallForm = nullptr;

TInstallForm::TInstallForm(TComponent* AOwner) : TForm(AOwner) {
    SetName("InstallForm");
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
}
