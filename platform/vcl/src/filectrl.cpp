/*
 * Two ways of asking the user for a directory through the shared dialog service. Both hand it a
 * starting path and a test for the picked path, and both write Directory only after a pick was
 * accepted and, where asked for, created.
 */
#include "vcl/filectrl.h"

#include <filesystem>
#include <system_error>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"

bool SelectDirectory(std::string& Directory, TSelectDirOpts Options, int) {
    const bool allowCreate = Options.Contains(sdAllowCreate);
    const vcl::DirectoryRequest request{"Select Directory", Directory, allowCreate};
    // A missing path passes only with sdAllowCreate, and with sdPrompt also set the user has to
    // agree first.
    auto accept = [&](const std::string& path) {
        if (DirectoryExists(path)) return true;
        if (!allowCreate) return false;
        if (!Options.Contains(sdPrompt)) return true;
        return Application->MessageBox("The specified directory does not exist. Create it?",
                                       "Confirm", MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    std::string chosen;
    if (!vcl::Dialogs().BrowseDirectory(request, chosen, accept)) return false;
    if (Options.Contains(sdPerformCreate) && !DirectoryExists(chosen)) {
        std::error_code ec;
        std::filesystem::create_directories(chosen, ec);
        // The second test catches a path that is still no directory although no error was
        // reported.
        if (ec || !DirectoryExists(chosen))
            throw EInOutError("Unable to create directory " + chosen +
                              (ec ? ": " + ec.message() : ""));
    }
    Directory = chosen;
    return true;
}

bool SelectDirectory(const std::string& Caption, const std::string& Root, std::string& Directory) {
    const vcl::DirectoryRequest request{Caption, Directory.empty() ? Root : Directory, false};
    std::string chosen;
    if (!vcl::Dialogs().BrowseDirectory(
            request, chosen, [](const std::string& path) { return DirectoryExists(path); }))
        return false;
    Directory = chosen;
    return true;
}
