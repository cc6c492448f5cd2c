// The directory selection dialog.
#pragma once

#include <string>

#include "rtl/set.h"

// sdAllowCreate: an edit line where a directory that does not exist may be
// typed; sdPerformCreate: such a directory is created (with every missing
// parent) once accepted; sdPrompt: accepting one first asks "The specified
// directory does not exist. Create it?", and No keeps the dialog open.
enum TSelectDirOpt { sdAllowCreate, sdPerformCreate, sdPrompt };
using TSelectDirOpts = TSet<TSelectDirOpt>;

// Shows the dialog (caption "Select Directory") at Directory. On OK, Directory
// becomes the chosen directory and the result is true; on Cancel nothing
// changes. Without sdAllowCreate only existing directories can be chosen.
// HelpCtx is accepted and ignored (there is no help button). Throws
// EInOutError naming the directory when sdPerformCreate cannot create it.
bool SelectDirectory(std::string& Directory, TSelectDirOpts Options, int HelpCtx);

// A dialog for choosing an existing directory, starting at Directory (or
// Root when Directory is empty).
bool SelectDirectory(const std::string& Caption, const std::string& Root, std::string& Directory);
