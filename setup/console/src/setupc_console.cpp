/*
 * Hosts a run on the console by ticking it in a loop until it stops, while the run calls back to
 * write log lines, show messages and move the progress line. The signal handler sets a flag, which
 * is taken after each tick and whenever the run has messages processed, and becomes a cancel
 * request. The progress line is cleared before log lines and message boxes, so that they do not
 * mix on one terminal.
 */
#include "setupc_console.h"

#include <signal.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "setup/messagetext.h"
#include "win/messagebox.h"

namespace setupc {

namespace {

volatile sig_atomic_t cancelSignal = 0;

void OnCancelSignal(int) {
    cancelSignal = 1;
    // A second signal ends the program at once.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

}  // namespace

int Fail(const std::string& text) {
    std::fprintf(stderr, "setupc: %s\n", setup::VisibleText(text).c_str());
    return 2;
}

ConsoleHost::ConsoleHost(AskChoices ask) : ask_(std::move(ask)) {}

void ConsoleHost::Drive(setup::RunFrame& run) {
    // Set only while the loop runs; without a run, TakeSignal leaves the flag as it is.
    run_ = &run;
    struct sigaction action {};
    action.sa_handler = OnCancelSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    while (!terminated_ && !run.Stopped()) {
        run.Tick();
        TakeSignal();
    }
    progress_.Clear();
    std::fflush(stdout);
    run_ = nullptr;
}

void ConsoleHost::TakeSignal() {
    if (cancelSignal == 0 || run_ == nullptr) return;
    // Cleared before the request, so one signal makes one request.
    cancelSignal = 0;
    run_->RequestCancel();
}

void ConsoleHost::AddLog(const std::string& line) {
    progress_.Clear();
    const std::string shown = setup::VisibleText(line);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
    ++lines_;
}

void ConsoleHost::MessageBox(const std::string& text, const std::string& caption) {
    progress_.Clear();
    std::fflush(stdout);
    win::ConsoleMessageBox(setup::VisibleText(text), setup::VisibleText(caption), MB_OK);
}

void ConsoleHost::ProcessMessages() {
    std::fflush(stdout);
    TakeSignal();
}

bool ConsoleHost::AskInstallChoices(const setup::ScriptLines& script,
                                    setup::InstallChoices& choices) {
    return ask_ && ask_(script, choices);
}

void ConsoleHost::HandleException() {
    std::fflush(stdout);
    try {
        // Rethrows the exception being handled, so this must be called from inside a catch block;
        // with none active the program would terminate.
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "setupc: %s\n", setup::VisibleText(e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "setupc: Unknown exception\n");
    }
    std::fflush(stderr);
}

}  // namespace setupc
