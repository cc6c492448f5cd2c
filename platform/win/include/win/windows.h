// The whole system interface in one include.
#pragma once

#include "win/commandline.h"
#include "win/error.h"
#include "win/file.h"
#include "win/library.h"
#include "win/machine.h"
#include "win/messagebox.h"
#include "win/registry.h"
#include "win/resource.h"
#include "win/shell.h"
#include "win/types.h"
#include "win/version.h"
