// The main() that every test program shares (test_main.cpp). Before anything
// else it gives the process a private home (private_home.h) and makes Qt draw
// offscreen unless told otherwise, also when the build lists the tests outside
// the test environment. Then it creates the application object the program
// asked for in project_test (APPLICATION core: a QCoreApplication; widgets: a
// vcl::ApplicationScope with every dialog answered by vcl::ScriptedDialogs, so
// that no test blocks on a real one), calls Prepare, reads GoogleTest's flags
// and runs the tests.
#pragma once

namespace test_main {

// Defined by a program that needs something of its own before its tests (its
// classes registered for form files, a default for the environment); runs
// once, after the application object is made. Programs that need nothing
// leave it undefined.
void Prepare();

}  // namespace test_main
