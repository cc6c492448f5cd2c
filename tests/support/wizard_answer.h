// Answers the install wizard of a window test as a user does: once the wizard
// is shown, fills in its fields and goes through its two pages to Install.
#pragma once

#include <QTimer>
#include <string>

#include "setup/setdlg.h"

namespace wizardtest {

struct Answer {
    std::string dest;
    std::string app;
    bool registryOnly = false;
};

// Answers the next showing of InstallForm, however many passes of the event
// loop come before it (a window ticked by its timer shows the wizard at its
// first tick). `shown`, when given, counts the answered showings.
inline void AnswerWhenShown(Answer answer, int* shown = nullptr) {
    QTimer::singleShot(1, [answer, shown] {
        using setup::window::InstallForm;
        if (InstallForm == nullptr || !InstallForm->Showing()) {
            AnswerWhenShown(answer, shown);
            return;
        }
        if (shown != nullptr) ++*shown;
        InstallForm->eDest->SetText(answer.dest);
        InstallForm->eApp->SetText(answer.app);
        InstallForm->b1Next->Click();
        InstallForm->bOnlyRegistry->SetChecked(answer.registryOnly);
        InstallForm->b2Install->Click();
    });
}

}  // namespace wizardtest
