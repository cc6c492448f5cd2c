// formdesigner: edits form files with the components and property editors of
// component unit libraries.
#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "designerwindow.h"
#include "designsurface.h"
#include "inspector.h"
#include "project_version.h"
#include "rtl/sysutils.h"
#include "unitlibrary.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/screenshot.h"
#include "vcl/stdctrls.h"

#ifndef SAMPLE_UNIT_PATH
#define SAMPLE_UNIT_PATH ""
#endif
#ifndef SAMPLE_UNIT_INSTALLED
#define SAMPLE_UNIT_INSTALLED ""
#endif
#ifndef FORMDESIGNER_BUILD_DIR
#define FORMDESIGNER_BUILD_DIR ""
#endif

namespace {

const char* const kUsage =
    "Usage: formdesigner [OPTION]... [FORM]\n"
    "Edit a form file with the components of component unit libraries.\n"
    "\n"
    "  --unit LIBRARY     load this component unit library and call its Register\n"
    "                     (may be given more than once; without it the audio\n"
    "                     component unit that comes with this program is loaded)\n"
    "  --select NAME      select this component of the form (or the form itself,\n"
    "                     by its name) after opening it\n"
    "  --screenshot FILE  open FORM, select NAME (see --select), save a PNG image\n"
    "                     of the designer window to FILE and exit\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Components are read and drawn in design mode: views show their previews,\n"
    "and no device is opened.\n";

// An empty form, select or screenshot means that it was not given, so "--select=" has the same
// effect as leaving the option out.
struct Options {
    std::vector<std::string> units;
    std::string form;
    std::string select;
    std::string screenshot;
    bool help = false;
    bool version = false;
};

// Throws Exception with a message for the user. Options take their value
// either as the next argument or after "=" ("--select=Recorder1").
Options Parse(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    // In this mode a single dash before a whole word is read like two, so "-select NAME" means
    // "--select NAME" rather than a run of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version("version");
    const QCommandLineOption unit("unit", "", "LIBRARY");
    const QCommandLineOption select("select", "", "NAME");
    const QCommandLineOption screenshot("screenshot", "", "FILE");
    parser.addOptions({help, version, unit, select, screenshot});
    parser.addPositionalArgument("FORM", "");
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // The parser gives option names without their dashes, so they are put back by length:
            // "x" becomes "-x" and "colour" becomes "--colour".
            const QString& name = unknown.first();
            throw Exception("unknown option " + std::string(name.size() == 1 ? "-" : "--") +
                            name.toStdString());
        }
        throw Exception(parser.errorText().toStdString());
    }
    Options o;
    o.help = parser.isSet(help);
    o.version = parser.isSet(version);
    for (const QString& u : parser.values(unit)) o.units.push_back(u.toStdString());
    // Given more than once, the last one counts.
    if (parser.isSet(select)) o.select = parser.values(select).last().toStdString();
    if (parser.isSet(screenshot)) o.screenshot = parser.values(screenshot).last().toStdString();
    const QStringList forms = parser.positionalArguments();
    if (forms.size() > 1)
        throw Exception("more than one form file given: " + forms[1].toStdString());
    if (!forms.isEmpty()) o.form = forms.first().toStdString();
    // Help and version return before the check below, so "--help --screenshot a.png" prints the
    // help instead of an error about the absent form. Errors found above still win over them.
    if (o.help || o.version) return o;
    if (!o.screenshot.empty() && o.form.empty()) throw Exception("--screenshot needs a form file");
    return o;
}

// The audio component unit that comes with this program: the one built beside
// it while the program runs from the build tree, else the installed one, found
// from the program's own folder so that an installed tree may be moved.
std::string DefaultUnit() {
    std::error_code ec;
    // The error code overloads keep a failure from throwing. If the link cannot be read, the
    // program's folder is unknown and only the path fixed at build time is left.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return SAMPLE_UNIT_PATH;
    const std::filesystem::path folder = program.parent_path();
    // The folders are compared on disk, not by their spelling, and an error gives false, so a
    // build folder that is gone leads on to the installed path.
    if (std::filesystem::equivalent(folder, FORMDESIGNER_BUILD_DIR, ec)) return SAMPLE_UNIT_PATH;
    // Joined to "/opt/app/bin", a relative "../lib/u.so" gives "/opt/app/bin/../lib/u.so", which
    // the normalising folds to "/opt/app/lib/u.so" without looking at the disk.
    return (folder / SAMPLE_UNIT_INSTALLED).lexically_normal().string();
}

}  // namespace

// The exit status is 2 for a command line that cannot be used, and 1 for a unit that fails to load
// or, with --screenshot, for a form, component or image that fails.
int main(int argc, char** argv) {
    Options options;
    try {
        options = Parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "formdesigner: %s\nTry 'formdesigner --help' for more information.\n",
                     e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        project::PrintVersion("formdesigner");
        return 0;
    }

    // Declared before the window, so it is destroyed after it whichever return is taken. Help,
    // version and usage errors have already left by now and do not set it up.
    vcl::ApplicationScope scope(argc, argv);
    // The standard classes a form file may name; a unit's Register adds its own.
    vcl::forms::RegisterClasses();
    vcl::stdctrls::RegisterClasses();
    vcl::extctrls::RegisterClasses();
    vcl::comctrls::RegisterClasses();
    QApplication::setApplicationName("formdesigner");
    Application->SetTitle("Form Designer");
    try {
        if (options.units.empty()) options.units.push_back(DefaultUnit());
        // Units register before the window fills its palette and before a form is opened, since a
        // form may name classes that only a unit's Register adds. The first unit that fails ends
        // the program.
        for (const auto& unit : options.units) designer::LoadComponentUnit(unit);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "formdesigner: %s\n", e.what());
        return 1;
    }

    designer::DesignerWindow window;
    window.RefreshPalette();
    if (!options.form.empty()) {
        if (!options.screenshot.empty()) {
            // Without a user to read a message box, errors go to stderr.
            try {
                window.Document().Open(options.form);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "formdesigner: %s\n", e.what());
                return 1;
            }
        } else {
            window.OpenFile(options.form);
        }
    }
    if (!options.select.empty()) {
        // The name is looked up even when no FORM was given, so Form() must return a form by then.
        // The form's own name is compared first, and the whole form is passed to SelectComponent
        // as nullptr.
        TComponent* form = window.Document().Form();
        const bool wholeForm = SameText(options.select, form->Name());
        TComponent* c = wholeForm ? form : form->FindComponent(options.select);
        if (!c) {
            std::fprintf(stderr, "formdesigner: the form has no component %s\n",
                         options.select.c_str());
            if (!options.screenshot.empty()) return 1;
        } else {
            window.SelectComponent(wholeForm ? nullptr : c);
        }
    }
    window.show();
    // The arrow keys act on the selected component from the start.
    window.Surface().setFocus();

    if (!options.screenshot.empty()) {
        window.PropertyInspector().ExpandObjects();
        // The event loop has not started, so the layout and paint events that are waiting after
        // show() and the expanding of rows are handled here, before the image is taken.
        QApplication::processEvents();
        std::string error;
        if (!vcl::SaveWindowImage(&window, options.screenshot, error)) {
            std::fprintf(stderr, "formdesigner: cannot write %s: %s\n", options.screenshot.c_str(),
                         error.c_str());
            return 1;
        }
        return 0;
    }
    return QApplication::exec();
}
