/*
 * Supplies what a program needs around its Qt event loop: an application object created on demand,
 * a title for message captions, and a last stop for exceptions from event handlers. The title and
 * the handler are process-wide state without locking.
 */
#include "vcl/eventloop.h"

#include <QApplication>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

namespace vcl {

namespace {

// argc and argv for a Qt application created on demand; they must outlive it.
struct ProcessArgs {
    // Owns the text argv points into, so it must not change once argv is filled.
    std::vector<std::string> strings;
    std::vector<char*> argv;
    int argc = 0;
};

ProcessArgs& ReadProcessArgs() {
    static ProcessArgs args;
    if (!args.argv.empty()) return args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string current;
    // Arguments are separated by NUL bytes: "prog\0-a\0" gives "prog" and "-a". An empty argument
    // is kept as an empty string.
    for (char ch : all) {
        if (ch == '\0') {
            args.strings.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    if (!current.empty()) args.strings.push_back(current);
    if (args.strings.empty()) args.strings.push_back("program");
    // Pointers are taken only after the last push_back, since a growing vector moves its strings.
    // The closing null is not counted: two strings give three pointers and argc 2.
    for (auto& s : args.strings) args.argv.push_back(s.data());
    args.argv.push_back(nullptr);
    args.argc = static_cast<int>(args.strings.size());
    return args;
}

std::string& StoredTitle() {
    static std::string title;
    return title;
}

TEventExceptionHandler eventExceptionHandler = nullptr;

}  // namespace

void EnsureQtApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    ProcessArgs& args = ReadProcessArgs();
    // Lives until the process ends; programs that want it freed use ApplicationScope.
    static QApplication* app = new QApplication(args.argc, args.argv.data());
    (void)app;
}

const std::string& ProgramTitle() { return StoredTitle(); }

void SetProgramTitle(const std::string& Title) { StoredTitle() = Title; }

std::string MessageCaption() {
    std::string caption = StoredTitle();
    if (caption.empty() && QCoreApplication::instance() != nullptr)
        caption = QCoreApplication::applicationName().toStdString();
    return caption;
}

void SetEventExceptionHandler(TEventExceptionHandler Handler) { eventExceptionHandler = Handler; }

// Call this only from within a catch block: the bare throw rethrows the current exception, and
// without one the program terminates.
void HandleEventException(TObject* Sender) {
    if (eventExceptionHandler != nullptr) {
        eventExceptionHandler(Sender);
        return;
    }
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception\n");
    }
}

}  // namespace vcl
