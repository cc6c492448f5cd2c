/*
 * Checks the form designer in two ways: most tests drive a window object in this process, and the
 * last one runs the program as a child process and judges its exit code and output. The component
 * unit is loaded before the first window is made, and every fixture test then gets its own
 * scripted input device, window, message collector and scratch directory. A test opens a form,
 * changes it through the inspector, palette, design surface or clipboard, and reads the result
 * back as property text, form file text or saved bytes. Refusals arrive as collected messages, so
 * tests clear that list before an action whose messages they count.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QSet>
#include <QUndoStack>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "captions_fit.h"
#include "designdocument.h"
#include "designerwindow.h"
#include "designsurface.h"
#include "inspector.h"
#include "scratch_dir.h"
#include "unitlibrary.h"
#include "vcl/controls.h"
#include "vcl/dialogs.h"
#include "vcl/formfile.h"
#include "winmm/driver.h"
#include "winmm/scripted.h"

namespace {

using designer::DesignerWindow;

// A file that cannot be opened reads as empty text, the same as an empty file, so callers assert
// the open or save that comes before the comparison.
std::string ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return "";
    return f.readAll().toStdString();
}

// It returns nothing because a gtest ASSERT needs a void function; a failed ASSERT leaves this
// function but not the test that called it. The file is closed when f goes out of scope, so the
// designer can read the full text straight after the call.
void WriteFile(const std::string& path, const std::string& text) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// Lets posted messages and timers run for a while.
void RunEvents(int milliseconds) {
    // One call of processEvents may return at once when nothing is pending, so the loop keeps
    // asking until the time is up; a timer that comes due meanwhile still gets its turn.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Key presses as a user's typing delivers them to a widget.
void PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              const QString& text = QString()) {
    // sendEvent hands the event to the target directly and returns once it is handled, so the
    // effect can be checked on the next line. The events may live on the stack because sendEvent
    // does not take ownership of them.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// Sends Latin-1 text as one press and release per character. Qt names letter keys by their
// capitals, so 'z' goes out as the key code of 'Z' with the text "z" and no modifier, while 'H'
// has the same kind of code plus Shift. Digits and punctuation use their own character code.
void TypeKeys(QWidget* target, const std::string& text) {
    for (char c : text) {
        const QChar ch = QChar::fromLatin1(c);
        const int key = ch.isLetter() ? ch.toUpper().unicode() : ch.unicode();
        PressKey(target, key, ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(ch));
    }
}

// A published property of an object (or of an object nested in it: "Quality.Frequency").
std::string PropertyText(TObject* object, const std::string& path) {
    // Walks the path one name per round. For "Quality.Frequency" the first round finds the dot at
    // 7, looks up "Quality" and moves on to the object it holds; the second starts at 8, finds no
    // dot and reads "Frequency" from that object. Every name before the last must therefore be a
    // property that holds an object.
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        // In the last round dot is npos, and dot - start is still larger than any name, so substr
        // takes the rest of the path.
        const vcl::PropertyInfo* p =
            vcl::ClassOf(object)->FindProperty(path.substr(start, dot - start));
        // An unknown name yields a marker text instead of ending the test here, so the caller's
        // comparison fails and shows the reason.
        if (!p) return "<no such property>";
        if (dot == std::string::npos) {
            // A reference to another component is answered with that component's name, or with
            // empty text when it refers to none; other kinds give their own text form.
            if (p->Kind() != vcl::PropKind::Component) return p->GetText(object);
            auto* target = dynamic_cast<TComponent*>(p->GetObject(object));
            return target ? target->Name() : "";
        }
        object = p->GetObject(object);
        start = dot + 1;
    }
}

// The component unit is loaded once for the whole program, as in the designer.
class Designer : public ::testing::Test {
protected:
    // gtest calls this before the first SetUp of the suite, so the component classes are
    // registered by the time a window is created.
    static void SetUpTestSuite() { designer::LoadComponentUnit(SAMPLE_UNIT_PATH); }

    void SetUp() override {
        // The test shares ownership of the device with the driver, so it can read the device's
        // counters while the designer uses it. This driver is the whole list, which is why the
        // inspector offers just the default and device 0, under the name given here.
        device = std::make_shared<winmm::ScriptedDevice>();
        device->name = "Scripted microphone";
        std::vector<std::unique_ptr<winmm::Driver>> drivers;
        drivers.push_back(winmm::MakeScriptedDriver(device));
        ASSERT_TRUE(winmm::SetDrivers(std::move(drivers)));
        window = std::make_unique<DesignerWindow>();
        window->RefreshPalette();
    }
    void TearDown() override {
        // The window goes first, along with the form it holds, so that neither is left when the
        // drivers are exchanged. The message collector and the scratch directory are fixture
        // members and outlive it.
        window.reset();
        winmm::UseDefaultDrivers();
    }
    // Searches the form that is open now and gives null when it has no component of that name.
    // Opening a file replaces the form, so tests ask again by name afterwards instead of keeping
    // the old pointer.
    TComponent* Component(const char* name) {
        return window->Document().Form()->FindComponent(name);
    }

    // Members are constructed before SetUp runs, so dialogs is already collecting messages when
    // the window is made, even though it is declared after it.
    std::shared_ptr<winmm::ScriptedDevice> device;
    std::unique_ptr<DesignerWindow> window;
    vcl::ScriptedDialogs dialogs;
    scratch::Dir dir;
};

// Registration belongs to the whole process, not to one window. Loading the unit a second time
// must leave one page with five classes in this order and two editor bindings; a repeat that added
// them again would double the lists.
TEST_F(Designer, LoadsTheUnitWhosePaletteAndEditorsRegisterOnce) {
    designer::LoadComponentUnit(SAMPLE_UNIT_PATH);  // again: no second registration
    const auto& pages = vcl::design::Packages().Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].Name, "Varnex");
    std::vector<std::string> names;
    for (TComponentClass c : pages[0].Classes) names.push_back(c->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"TRecorder", "TFFT", "TWaveView", "TFingerprintView",
                                               "TSpectralView"}));
    EXPECT_EQ(vcl::design::Packages().Bindings().size(), 2u);

    try {
        // The next line is reached only when nothing was thrown. The handler takes EInOutError
        // alone, so an exception of an unrelated type fails the test too, and the message has to
        // name the library.
        designer::LoadComponentUnit(dir / "missing.so");
        ADD_FAILURE() << "loaded a missing library";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.so"), std::string::npos) << e.what();
    }
}

TEST_F(Designer, OpensTheDemoFormInDesignModeWithPreviewsAndNoCapture) {
    // OpenFile reports a failure through a message box and returns false. The streamed text is
    // evaluated only on failure, and it allows for a failure without any message, where index 0
    // would not exist.
    ASSERT_TRUE(window->OpenFile(DEMO_FORM))
        << (dialogs.messages.empty() ? "" : dialogs.messages[0].text);
    TForm* form = window->Document().Form();
    EXPECT_EQ(window->Document().FormClassName(), "TMainForm");
    EXPECT_EQ(form->Name(), "MainForm");
    ASSERT_EQ(form->ComponentCount(), 5);
    for (int i = 0; i < form->ComponentCount(); ++i)
        EXPECT_TRUE(form->Components(i)->ComponentState().Contains(csDesigning))
            << form->Components(i)->Name();
    // The form has to ask for automatic start, or the checks below that the device was not opened
    // would hold without proving anything.
    EXPECT_EQ(PropertyText(Component("Recorder1"), "AutoStart"), "True");

    // The recorder's start request is handled, and in design mode it never
    // reaches the device.
    window->show();
    // Until events have run, the device counters would be zero merely because nothing had happened
    // yet.
    RunEvents(300);
    EXPECT_EQ(device->opens, 0);
    EXPECT_EQ(device->queries, 0);
    EXPECT_FALSE(device->IsOpen());

    // Every view draws something of its own on the surface.
    const QImage shot = window->Surface().grab().toImage();
    // Strips 40 pixels at the left and top and 4 at the right and bottom, so that what is drawn
    // near the edges cannot count as the preview; a view of 200 by 100 leaves 156 by 56. An empty
    // rest is refused first, since it would yield no colours at all and look like a missing
    // preview.
    for (const char* view : {"WaveView1", "FingerprintView1", "SpectralView1"}) {
        const QRect r = window->Surface().BoundsOf(Component(view)).adjusted(40, 40, -4, -4);
        ASSERT_FALSE(r.isEmpty()) << view;
        QSet<QRgb> colours;
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2) colours.insert(shot.pixel(x, y));
        // Every second pixel in both directions is sampled. A view filled with one flat colour
        // gives a single entry, so two distinct colours are the least that shows something was
        // drawn.
        EXPECT_GE(colours.size(), 2) << view << " shows no preview";
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

// The designer's own captions and those of the form it shows fit their
// controls at the window's size.
TEST_F(Designer, EveryCaptionFits) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    window->SelectComponent(Component("Recorder1"));
    // Selecting the recorder fills the inspector, and expanding its objects brings in nested rows
    // such as Quality.Frequency, so their captions are measured as well.
    window->PropertyInspector().ExpandObjects();
    window->show();
    QApplication::processEvents();
    ASSERT_FALSE(window->grab().isNull());
    // Comparing with an empty list, rather than asking whether the result is empty, makes a
    // failure print the captions that are cut.
    EXPECT_EQ(captions::CutWidgets(window.get()), std::vector<std::string>{});
    std::vector<std::string> labels;
    captions::CutLabels(window->Document().Form(), labels);
    EXPECT_EQ(labels, std::vector<std::string>{});
}

TEST_F(Designer, SavesTheDemoFormUnchanged) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    const std::string first = dir / "first.dfm";
    const std::string second = dir / "second.dfm";
    ASSERT_TRUE(window->SaveFile(first));
    EXPECT_FALSE(window->Document().IsModified());

    // What the designer saves is what the form file layer makes of the file
    // on its own: nothing is lost or added by designing, the class name kept.
    TForm plain(nullptr);
    std::string canonical = ReadFile(DEMO_FORM);
    // The header is parsed before the text is changed, because classOffset and className describe
    // the file as read. In "object MainForm: TMainForm" the class name starts at offset 17.
    const auto header = designer::ParseFormHeader(canonical);
    ASSERT_TRUE(header.has_value());
    // The text is read into a plain TForm, so its header must name that class for the reading.
    // After writing, the five characters of "TForm" are exchanged back at the same offset, which
    // still fits because the object name in front of it has not changed.
    canonical.replace(header->classOffset, header->className.size(), "TForm");
    vcl::ReadForm(&plain, canonical);
    canonical = vcl::WriteForm(&plain);
    canonical.replace(header->classOffset, 5, "TMainForm");
    EXPECT_EQ(ReadFile(first), canonical);
    // And that is the file itself, byte for byte (the form's font included).
    EXPECT_EQ(ReadFile(first), ReadFile(DEMO_FORM));

    // The designer's own output must survive another round of opening and saving without a changed
    // byte.
    ASSERT_TRUE(window->OpenFile(first));
    ASSERT_TRUE(window->SaveFile(second));
    EXPECT_EQ(ReadFile(second), ReadFile(first));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Designer, InspectorEditsTheRecorderWithTheRegisteredEditors) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    TComponent* recorder = Component("Recorder1");
    window->SelectComponent(recorder);
    designer::Inspector& inspector = window->PropertyInspector();
    ASSERT_EQ(inspector.Inspected(), recorder);

    QTreeWidgetItem* deviceRow = inspector.FindRow("Device");
    QTreeWidgetItem* qualityRow = inspector.FindRow("Quality");
    ASSERT_NE(deviceRow, nullptr);
    ASSERT_NE(qualityRow, nullptr);
    // typeid of the dereferenced editor gives the class of the actual object, which shows that the
    // unit's own editors were chosen for these two rows and not a general one.
    EXPECT_EQ(vcl::design::TypeName(typeid(*inspector.EditorOf(deviceRow))),
              "TWaveInDeviceIDProperty");
    EXPECT_EQ(vcl::design::TypeName(typeid(*inspector.EditorOf(qualityRow))),
              "TAudioLineParametersProperty");
    // The row shows the editor's text, not the bare stored value: the id -1 appears together with
    // the name of the scripted device that serves as the default.
    EXPECT_EQ(inspector.ShownValue(deviceRow), "-1: [default] Scripted microphone");
    EXPECT_EQ(inspector.ShownValue(qualityRow), "11025Hz, mono, 8bit");
    ASSERT_NE(inspector.FindRow("Quality.Frequency"), nullptr);

    // The device is chosen from the list only; the format may also be typed.
    auto* deviceBox = dynamic_cast<QComboBox*>(inspector.itemWidget(deviceRow, 1));
    auto* qualityBox = dynamic_cast<QComboBox*>(inspector.itemWidget(qualityRow, 1));
    ASSERT_NE(deviceBox, nullptr);
    ASSERT_NE(qualityBox, nullptr);
    EXPECT_FALSE(deviceBox->isEditable());
    EXPECT_TRUE(qualityBox->isEditable());
    EXPECT_EQ(deviceBox->count(), 2);  // the default, then device 0
    EXPECT_EQ(qualityBox->count(), 12);

    // The complete list entry is handed over, as picking it in the box would do, and the editor
    // has to get the device number out of it; the reopened file below shows id 0.
    EXPECT_TRUE(inspector.Apply(deviceRow, deviceBox->itemText(1).toStdString()));
    EXPECT_TRUE(inspector.Apply(qualityRow, "22050Hz, stereo, 16bit"));
    // Setting the format as one text writes through to its parts, so the nested row has to show
    // the new rate too.
    EXPECT_EQ(inspector.ShownValue(inspector.FindRow("Quality.Frequency")), "22050");
    EXPECT_TRUE(window->Document().IsModified());
    EXPECT_TRUE(dialogs.messages.empty());

    // Refused text: the editor's message is shown and nothing changes.
    struct Refused {
        const char* row;
        const char* text;
        const char* message;
    };
    // The three cases are wrong separators, a blank between the number and its unit, and a word
    // where a number belongs. The expected message is only a part of the real one; for the second
    // case it is the quoted number with its trailing blank.
    const Refused refused[] = {
        {"Quality", "11025Hz; mono; 8bit", "Badly formed audio parameters"},
        {"Quality", "22050 Hz, mono, 8bit", "22050 "},
        {"Quality.Channels", "two", "two"},
    };
    for (const auto& r : refused) {
        dialogs.messages.clear();
        EXPECT_FALSE(inspector.Apply(inspector.FindRow(r.row), r.text)) << r.text;
        ASSERT_EQ(dialogs.messages.size(), 1u) << r.text;
        EXPECT_NE(dialogs.messages[0].text.find(r.message), std::string::npos)
            << dialogs.messages[0].text;
        // The full format is compared after every refusal, so a partly applied text would be
        // noticed: "22050 Hz, mono, 8bit" must not leave the recorder in mono.
        EXPECT_EQ(inspector.ShownValue(qualityRow), "22050Hz, stereo, 16bit") << r.text;
    }

    const std::string saved = dir / "edited.dfm";
    ASSERT_TRUE(window->SaveFile(saved));
    ASSERT_TRUE(window->OpenFile(saved));
    // The recorder pointer from before belongs to the form that was replaced by opening the saved
    // file, so it is looked up again.
    recorder = Component("Recorder1");
    EXPECT_EQ(PropertyText(recorder, "Device.id"), "0");
    EXPECT_EQ(PropertyText(recorder, "Quality.Frequency"), "22050");
    EXPECT_EQ(PropertyText(recorder, "Quality.Channels"), "2");
    EXPECT_EQ(PropertyText(recorder, "Quality.BitsPerSample"), "16");
}

// Typing into the format box and pressing Return hands the editor exactly the
// typed text: a prefix of a listed format is not completed to that format, and
// the editor's refusal is shown. Below the format only its three numbers are
// listed.
TEST_F(Designer, TypedFormatTextReachesTheEditorAsTyped) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    window->SelectComponent(Component("Recorder1"));
    designer::Inspector& inspector = window->PropertyInspector();
    QTreeWidgetItem* qualityRow = inspector.FindRow("Quality");
    ASSERT_NE(qualityRow, nullptr);
    auto* box = dynamic_cast<QComboBox*>(inspector.itemWidget(qualityRow, 1));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isEditable());
    window->show();
    // The window is shown first and events are processed afterwards, so the line edit is ready for
    // typing as it would be for a user.
    box->lineEdit()->setFocus();
    QApplication::processEvents();

    struct Typed {
        const char* text;
        const char* message;  // empty: taken
        const char* shown;
    };
    // "11025Hz, mono" is the beginning of the listed "11025Hz, mono, 8bit" and would become valid
    // if the box completed it. The last text leaves out "Hz", is taken all the same, and is shown
    // in the full form.
    const Typed typed[] = {
        {"11025Hz, mono", "Badly formed audio parameters", "11025Hz, mono, 8bit"},
        {"22050", "Badly formed audio parameters", "11025Hz, mono, 8bit"},
        {"44100, stereo, 16bit", "", "44100Hz, stereo, 16bit"},
    };
    for (const auto& t : typed) {
        dialogs.messages.clear();
        // With everything selected, the first typed character replaces the old content instead of
        // being added to it.
        box->lineEdit()->selectAll();
        TypeKeys(box->lineEdit(), t.text);
        // Checked before Return is pressed, so a completion made while typing is caught here and
        // not blamed on the editor.
        EXPECT_EQ(box->lineEdit()->text().toStdString(), t.text);
        PressKey(box->lineEdit(), Qt::Key_Return);
        QApplication::processEvents();
        if (*t.message) {
            ASSERT_EQ(dialogs.messages.size(), 1u) << t.text;
            EXPECT_EQ(dialogs.messages[0].text, t.message);
        } else {
            EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text;
        }
        EXPECT_EQ(inspector.ShownValue(qualityRow), t.shown) << t.text;
        // The first five characters of the shown format are the rate, as in "44100Hz, stereo,
        // 16bit"; this works because both rates used here have five digits. It checks the stored
        // property behind the displayed text.
        EXPECT_EQ(PropertyText(Component("Recorder1"), "Quality.Frequency"),
                  std::string(t.shown).substr(0, 5))
            << t.text;
    }

    std::vector<std::string> subs;
    for (int i = 0; i < qualityRow->childCount(); ++i)
        subs.push_back(qualityRow->child(i)->text(0).toStdString());
    EXPECT_EQ(subs, (std::vector<std::string>{"Channels", "Frequency", "BitsPerSample"}));
    EXPECT_EQ(inspector.FindRow("Quality.OnChange"), nullptr);
}

// A huge bad value, typed or in a form file, comes back as a short message
// that quotes its start and gives its length.
TEST_F(Designer, MessagesAboutHugeValuesQuoteOnlyTheirStart) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    window->SelectComponent(Component("Recorder1"));
    // 10 * 1024 * 1024 is 10485760 bytes, the length that the message for the form file has to
    // give below.
    const std::string huge(10 * 1024 * 1024, 'q');
    designer::Inspector& inspector = window->PropertyInspector();
    struct Typed {
        const char* row;
        std::string text;
    };
    // The bad value reaches two different parsers: once as the whole text of a number, and once as
    // the last part of a format whose first two parts are well formed.
    const Typed typed[] = {{"BufSize", huge}, {"Quality", "1, mono, " + huge}};
    for (const auto& t : typed) {
        dialogs.messages.clear();
        EXPECT_FALSE(inspector.Apply(inspector.FindRow(t.row), t.text)) << t.row;
        ASSERT_EQ(dialogs.messages.size(), 1u) << t.row;
        EXPECT_LT(dialogs.messages[0].text.size(), 200u) << t.row;
        // The quotation must stop after exactly 80 characters, marked by dots, with an opening
        // bracket following. On failure only the first 300 characters are printed, so the log
        // stays readable even if the message holds the whole value.
        EXPECT_NE(dialogs.messages[0].text.find("'" + std::string(80, 'q') + "...' ("),
                  std::string::npos)
            << dialogs.messages[0].text.substr(0, 300);
    }

    const std::string path = dir / "huge.dfm";
    WriteFile(path, "object F: TMainForm\n  Width = " + huge + "\nend\n");
    dialogs.messages.clear();
    EXPECT_FALSE(window->OpenFile(path));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // A message about a file names its path, and the scratch directory's path can have any length,
    // so that length is added to the limit.
    EXPECT_LT(dialogs.messages[0].text.size(), path.size() + 200);
    EXPECT_NE(dialogs.messages[0].text.find("(10485760 bytes) is not a known value"),
              std::string::npos)
        << dialogs.messages[0].text.substr(0, 300);
}

TEST_F(Designer, PaletteAddsComponentsThatAreSavedWithTheForm) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    TComponent* fft = window->AddFromPalette("TFFT");
    ASSERT_NE(fft, nullptr);
    // The form already has FFT1, so the new component takes the next number. It also becomes the
    // inspected component at once, without a separate selection.
    EXPECT_EQ(fft->Name(), "FFT2");
    EXPECT_TRUE(fft->ComponentState().Contains(csDesigning));
    EXPECT_EQ(window->PropertyInspector().Inspected(), fft);
    TComponent* view = window->AddFromPalette("TSpectralView");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(dynamic_cast<TControl*>(view)->Parent(), window->Document().Form());
    // An unknown class gives null and leaves the selection alone, so the Source row found next
    // still belongs to SpectralView2.
    EXPECT_EQ(window->AddFromPalette("TNoSuchClass"), nullptr);

    EXPECT_TRUE(
        window->PropertyInspector().Apply(window->PropertyInspector().FindRow("Source"), "FFT1"));
    const std::string saved = dir / "added.dfm";
    ASSERT_TRUE(window->SaveFile(saved));
    const std::string text = ReadFile(saved);
    EXPECT_NE(text.find("object FFT2: TFFT"), std::string::npos) << text;
    EXPECT_NE(text.find("object SpectralView2: TSpectralView"), std::string::npos) << text;
    ASSERT_TRUE(window->OpenFile(saved));
    // The reference was entered as a plain name; finding it again after reopening shows that it
    // was both resolved to a component and written to the file.
    EXPECT_EQ(PropertyText(Component("SpectralView2"), "Source"), "FFT1");
}

// Mouse events on the design surface, as a user's dragging delivers them.
void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = {}) {
    // Follows Qt's convention for mouse events: during a move the button is reported as held but
    // not as the cause, and on release it is the cause but no longer held.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, modifiers);
    QApplication::sendEvent(target, &event);
}

// The movement arrives in two parts, so the result must be measured from the press. From 56, a
// drag by 43 ends at 99 and snaps to 96; snapping after 22 (78 to 80) and adding the other 21
// would give 101 and snap to 104.
void Drag(QWidget* target, QPoint from, QPoint by, Qt::KeyboardModifiers modifiers = {}) {
    Mouse(target, QEvent::MouseButtonPress, from, modifiers);
    Mouse(target, QEvent::MouseMove, from + by / 2, modifiers);
    Mouse(target, QEvent::MouseMove, from + by, modifiers);
    Mouse(target, QEvent::MouseButtonRelease, from + by, modifiers);
}

// stoi throws on text that does not start with a number, so a misspelt property name, which reads
// as the marker text, fails the test instead of passing as 0.
int Ord(TComponent* c, const char* name) { return std::stoi(PropertyText(c, name)); }

// Every change the designer makes is one named step; undone, it gives the
// form file text before it exactly, redone the text after it; undoing all of
// them gives the saved file back byte for byte and clears the modified mark.
TEST_F(Designer, EveryChangeIsAStepThatUndoesToTheTextBeforeIt) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    const std::string saved = dir / "saved.dfm";
    // Saving here sets the state that counts as unmodified, so undoing every later step has to
    // come back to it.
    ASSERT_TRUE(window->SaveFile(saved));
    window->show();
    QApplication::processEvents();
    designer::DesignDocument& doc = window->Document();
    designer::DesignSurface& surface = window->Surface();
    QUndoStack& stack = doc.UndoStack();

    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // The order matters, as steps build on one another: the second edits the component selected by
    // the first, and the move and resize need the added view. Since each step is undone and redone
    // before the next, the selection must survive that as well. The names are the expected undo
    // texts.
    const Step steps[] = {
        {"Set BufSize",
         [&] {
             window->SelectComponent(Component("Recorder1"));
             auto& inspector = window->PropertyInspector();
             ASSERT_TRUE(inspector.Apply(inspector.FindRow("BufSize"), "512"));
         }},
        {"Set Quality.Frequency",
         [&] {
             auto& inspector = window->PropertyInspector();
             ASSERT_TRUE(inspector.Apply(inspector.FindRow("Quality.Frequency"), "22050"));
         }},
        {"Add SpectralView2", [&] { ASSERT_NE(window->AddFromPalette("TSpectralView"), nullptr); }},
        {"Move SpectralView2",
         [&] {
             Drag(&surface, surface.BoundsOf(Component("SpectralView2")).center(), {40, 16});
         }},
        {"Resize SpectralView2",
         [&] {
             const auto handles = surface.Handles();
             // The surface offers eight handles for the selected control, and number 4 is the
             // bottom right one. The drag of 24 by 8 covers whole grid steps, so snapping cannot
             // cancel it.
             ASSERT_EQ(handles.size(), 8u);
             Drag(&surface, handles[4].center(), {24, 8});
         }},
        {"Move Recorder1",
         [&] {
             window->SelectComponent(Component("Recorder1"));
             PressKey(&surface, Qt::Key_Right);
         }},
        {"Paste",
         [&] {
             window->CopySelected();
             ASSERT_TRUE(window->PasteFromClipboard());
         }},
        {"Delete FFT1",
         [&] {
             window->SelectComponent(Component("FFT1"));
             window->DeleteSelected();
         }},
    };
    // Holds the text before the first step, then the text after each one, so the last entry is the
    // current state and the one before it is what undo must restore.
    std::vector<std::string> texts{doc.Text()};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // An ASSERT that fails inside a step's function leaves only that function, so this check
        // is what stops the test when a step did nothing.
        ASSERT_NE(doc.Text(), texts.back()) << "nothing changed";
        ASSERT_EQ(stack.undoText().toStdString(), step.name);
        texts.push_back(doc.Text());
        EXPECT_TRUE(doc.IsModified());
        stack.undo();
        EXPECT_EQ(doc.Text(), texts[texts.size() - 2]);
        // Redone so that the next step starts from the changed form.
        stack.redo();
        EXPECT_EQ(doc.Text(), texts.back());
    }
    // The references to the deleted analyser come back with it.
    stack.undo();
    // Only the deletion has been undone at this point. Bringing back FFT1 alone would not be
    // enough, because deleting it also cleared the views' references to it.
    EXPECT_EQ(PropertyText(Component("SpectralView1"), "Source"), "FFT1");
    while (stack.canUndo()) stack.undo();
    EXPECT_EQ(doc.Text(), texts.front());
    // The mark is cleared by reaching the saved position in the undo history; no save takes place
    // in between.
    EXPECT_FALSE(doc.IsModified());
    const std::string again = dir / "again.dfm";
    ASSERT_TRUE(window->SaveFile(again));
    EXPECT_EQ(ReadFile(again), ReadFile(saved));
    EXPECT_TRUE(dialogs.messages.empty());
}

// Dragging moves the selection snapped to the grid (Alt: freely), a handle
// resizes it, the arrow keys move it by a pixel (Shift: by the grid); the
// inspector shows the new place. A non-visual component moves alike, and
// the form file keeps its place.
TEST_F(Designer, TheMouseAndTheArrowKeysMoveAndResizeOnTheGrid) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    window->show();
    QApplication::processEvents();
    designer::DesignSurface& surface = window->Surface();
    EXPECT_EQ(surface.Grid(), 8);
    TComponent* view = window->AddFromPalette("TSpectralView");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(Ord(view, "Left"), 16);
    ASSERT_EQ(Ord(view, "Top"), 16);
    auto& inspector = window->PropertyInspector();
    // A known size in whole grid steps, 120 by 80, makes the edges in the resize checks below easy
    // to work out.
    ASSERT_TRUE(inspector.Apply(inspector.FindRow("Width"), "120"));
    ASSERT_TRUE(inspector.Apply(inspector.FindRow("Height"), "80"));

    struct Case {
        const char* what;
        QPoint by;
        Qt::KeyboardModifiers modifiers;
        int left, top;
    };
    // Each case starts where the one before ended. From 56,16 the drag by 43,-5 reaches 99,11 and
    // snaps to 96,8; with Alt, 3,5 more gives 99,13 as it is. The last drag moves only sideways to
    // 97,13, yet both coordinates snap, to 96,16.
    const Case moves[] = {
        {"by 40 px", {40, 0}, {}, 56, 16},
        {"snapped", {43, -5}, {}, 96, 8},
        {"Alt: freely", {3, 5}, Qt::AltModifier, 99, 13},
        {"back onto the grid", {-2, 0}, {}, 96, 16},
    };
    for (const auto& m : moves) {
        Drag(&surface, surface.BoundsOf(view).center(), m.by, m.modifiers);
        EXPECT_EQ(Ord(view, "Left"), m.left) << m.what;
        EXPECT_EQ(Ord(view, "Top"), m.top) << m.what;
        EXPECT_EQ(
            window->PropertyInspector().ShownValue(window->PropertyInspector().FindRow("Left")),
            std::to_string(m.left))
            << m.what;
    }

    // The bottom right handle: the right and bottom edges onto the grid.
    Drag(&surface, surface.Handles()[4].center(), {30, 21});
    // The view starts at 96,16 with its right edge at 216 and its bottom at 96. Dragging by 30,21
    // takes them to 246 and 117, which snap to 248 and 120; the edges are snapped, not the size.
    EXPECT_EQ(Ord(view, "Width"), 248 - 96);
    EXPECT_EQ(Ord(view, "Height"), 120 - 16);
    // The top left handle: the other edges move, the right and bottom stay.
    Drag(&surface, surface.Handles()[0].center(), {-17, 7});
    // 96 - 17 is 79 and snaps to 80, and 16 + 7 is 23 and snaps to 24. The size has to change by
    // the same amounts for the opposite edges to stay at 248 and 120.
    EXPECT_EQ(Ord(view, "Left"), 80);
    EXPECT_EQ(Ord(view, "Top"), 24);
    EXPECT_EQ(Ord(view, "Left") + Ord(view, "Width"), 248);
    EXPECT_EQ(Ord(view, "Top") + Ord(view, "Height"), 120);

    PressKey(&surface, Qt::Key_Right);
    PressKey(&surface, Qt::Key_Down, Qt::ShiftModifier);
    PressKey(&surface, Qt::Key_Up);
    // Right adds one pixel to 80. Shift with Down adds a grid step, 24 to 32, and Up takes one
    // pixel off again; single pixels are not snapped.
    EXPECT_EQ(Ord(view, "Left"), 81);
    EXPECT_EQ(Ord(view, "Top"), 31);
    EXPECT_EQ(window->PropertyInspector().ShownValue(window->PropertyInspector().FindRow("Top")),
              "31");

    // The recorder, shown as an icon, moves the same way and keeps its place.
    TComponent* recorder = Component("Recorder1");
    // The start is copied as numbers because it is needed again after the form has been replaced
    // by the reopened file.
    const QPoint start(vcl::DesignLeft(recorder), vcl::DesignTop(recorder));
    Drag(&surface, surface.BoundsOf(recorder).center(), {40, 0});
    // The view was selected until now, so the press that begins the drag also has to select the
    // recorder.
    EXPECT_EQ(window->Selected(), recorder);
    // Adding half a grid step before the whole-number division rounds to the nearest multiple of
    // 8: a start of 43 gives 87 / 8 * 8, which is 80.
    EXPECT_EQ(vcl::DesignLeft(recorder), (start.x() + 40 + 4) / 8 * 8);
    const std::string saved = dir / "moved.dfm";
    ASSERT_TRUE(window->SaveFile(saved));
    ASSERT_TRUE(window->OpenFile(saved));
    EXPECT_EQ(vcl::DesignLeft(Component("Recorder1")), (start.x() + 40 + 4) / 8 * 8);
    EXPECT_EQ(Ord(Component("SpectralView2"), "Left"), 81);
    EXPECT_TRUE(dialogs.messages.empty());
}

// Copy puts form file text on the clipboard; paste adds what it holds with
// new names, references among the pasted objects following them and others
// kept; text that holds no objects is refused without a change.
TEST_F(Designer, CopyAndPasteCarryFormFileText) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    designer::DesignDocument& doc = window->Document();
    window->SelectComponent(Component("FFT1"));
    window->CopySelected();
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, "object FFT1: TFFT\n  Left = 40\n  Top = 8\n  Source = Recorder1\nend\n");
    ASSERT_TRUE(window->PasteFromClipboard());
    TComponent* pasted = Component("FFT2");
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(window->Selected(), pasted);
    // The same properties under the new name, the reference to Recorder1 kept.
    EXPECT_EQ(doc.CopyText({pasted}),
              "object FFT2: TFFT\n  Left = 40\n  Top = 8\n  Source = Recorder1\nend\n");
    window->SelectComponent(Component("SpectralView1"));
    window->CopySelected();
    ASSERT_TRUE(window->PasteFromClipboard());
    // The clipboard text holds the view but not its analyser, so the reference goes to the FFT1
    // already in the form.
    EXPECT_EQ(PropertyText(Component("SpectralView2"), "Source"), "FFT1");
    EXPECT_EQ(Ord(Component("SpectralView2"), "Bands"), 20);

    // An analyser and a view of it, pasted together: the view follows the copy.
    QGuiApplication::clipboard()->setText(
        "object FFT1: TFFT\n  Source = Recorder1\nend\n"
        "object SpectralView1: TSpectralView\n  Width = 99\n  Source = FFT1\nend\n");
    ASSERT_TRUE(window->PasteFromClipboard());
    // FFT1 and FFT2 are taken, so the pasted analyser becomes FFT3, and the pasted view's
    // reference to "FFT1" has to be renamed with it. Recorder1 is not among the pasted objects and
    // stays as written, and the original SpectralView1 keeps its own source.
    EXPECT_EQ(PropertyText(Component("SpectralView3"), "Source"), "FFT3");
    EXPECT_EQ(PropertyText(Component("FFT3"), "Source"), "Recorder1");
    EXPECT_EQ(Ord(Component("SpectralView3"), "Width"), 99);
    EXPECT_EQ(PropertyText(Component("SpectralView1"), "Source"), "FFT1");
    EXPECT_EQ(doc.UndoStack().undoText().toStdString(), "Paste");

    // Cut frees the name; pasting brings the component back under it.
    window->SelectComponent(Component("FFT3"));
    window->CutSelected();
    EXPECT_EQ(Component("FFT3"), nullptr);
    // Cutting the analyser must also clear the reference held by the view, which would otherwise
    // point to a component that is gone.
    EXPECT_EQ(PropertyText(Component("SpectralView3"), "Source"), "");
    EXPECT_EQ(doc.UndoStack().undoText().toStdString(), "Cut FFT3");
    ASSERT_TRUE(window->PasteFromClipboard());
    EXPECT_NE(Component("FFT3"), nullptr);

    const std::string before = doc.Text();
    // In turn: no text, text that is not a form file, an unknown class, and a known class without
    // its closing "end". The unchanged document text shows that nothing read before the error was
    // left behind.
    for (const char* bad : {"", "hello", "object X: TNoSuchClass\nend\n", "object A: TFFT\n"}) {
        dialogs.messages.clear();
        QGuiApplication::clipboard()->setText(bad);
        EXPECT_FALSE(window->PasteFromClipboard()) << bad;
        EXPECT_EQ(dialogs.messages.size(), 1u) << bad;
        EXPECT_EQ(doc.Text(), before) << bad;
    }
}

TEST_F(Designer, ReportsFormsThatCannotBeOpenedAndKeepsTheCurrentOne) {
    ASSERT_TRUE(window->OpenFile(DEMO_FORM));
    struct Case {
        const char* name;
        std::string text;
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"badvalue.dfm",
         "object F: TMainForm\n  object R: TRecorder\n    BufSize = many\n  end\nend\n", "line 3"},
        {"unknown.dfm", "object F: TMainForm\n  object R: TNoSuchComponent\n  end\nend\n",
         "TNoSuchComponent"},
        {"notaform.dfm", "object F: TRecorder\nend\n", "TRecorder is not a form"},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        WriteFile(path, c.text);
        dialogs.messages.clear();
        EXPECT_FALSE(window->OpenFile(path)) << c.name;
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.name;
        EXPECT_NE(dialogs.messages[0].text.find(c.name), std::string::npos)
            << dialogs.messages[0].text;
        EXPECT_NE(dialogs.messages[0].text.find(c.expected), std::string::npos)
            << dialogs.messages[0].text;
        // The rejected files call their form F, so the name MainForm and the five components show
        // that the earlier form is still in place.
        EXPECT_EQ(window->Document().Form()->Name(), "MainForm") << c.name;
        EXPECT_EQ(window->Document().Form()->ComponentCount(), 5) << c.name;
    }
    dialogs.messages.clear();
    EXPECT_FALSE(window->OpenFile(dir / "absent.dfm"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].text.find("absent.dfm"), std::string::npos);
}

// The program itself, as a user or a script runs it.
struct ProgramRun {
    // The exit code, or -1 when the program crashed or did not finish.
    int status;
    std::string out, err;
};
ProgramRun RunDesigner(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child process needs neither a display nor sound hardware: Qt draws offscreen, and the
    // built-in test signal is the input. The environment must be set before start to have any
    // effect.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("WAVEIN_DRIVERS", "testsignal");
    p.setProcessEnvironment(env);
    p.start(FORMDESIGNER_PATH, args);
    // waitForFinished also returns false when the program could not be started, so that case gives
    // the same result as running out of the 60 seconds.
    if (!p.waitForFinished(60000)) return {-1, "", "timed out"};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

TEST(FormDesignerProgram, HelpErrorsAndScreenshot) {
    scratch::Dir dir;
    const ProgramRun help = RunDesigner({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: formdesigner"), std::string::npos);

    // A usage error: one line naming it, then where to look.
    struct Usage {
        QStringList args;
        const char* line;
    };
    // A second form file is reported by its own name, not the first one's, and a screenshot
    // without a form is refused as a usage error rather than taken of an empty window.
    const Usage usage[] = {
        {{"--bogus"}, "formdesigner: unknown option --bogus"},
        {{"--unit"}, "formdesigner: Missing value after '--unit'."},
        {{"a.dfm", "b.dfm"}, "formdesigner: more than one form file given: b.dfm"},
        {{"--screenshot=x.png"}, "formdesigner: --screenshot needs a form file"},
    };
    for (const auto& u : usage) {
        const ProgramRun bad = RunDesigner(u.args);
        // Wrong usage ends with 2, while a correct command that fails in its work, such as a
        // missing unit or an unknown component, ends with 1. The whole of standard error is
        // compared, so any further output there fails the test.
        EXPECT_EQ(bad.status, 2) << u.line;
        EXPECT_EQ(bad.err,
                  std::string(u.line) + "\nTry 'formdesigner --help' for more information.\n");
        EXPECT_EQ(bad.out, "");
    }

    const ProgramRun missingUnit =
        RunDesigner({"--unit", QString::fromStdString(dir / "nothere.so")});
    EXPECT_EQ(missingUnit.status, 1);
    EXPECT_NE(missingUnit.err.find("nothere.so"), std::string::npos) << missingUnit.err;

    const std::string png = dir / "designer.png";
    const ProgramRun shot = RunDesigner(
        {"--select", "Recorder1", "--screenshot", QString::fromStdString(png), DEMO_FORM});
    ASSERT_EQ(shot.status, 0) << shot.err;
    QImage image(QString::fromStdString(png));
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 800);

    // Options take their value after "=" as well.
    const ProgramRun joined = RunDesigner(
        {"--select=Recorder1", "--screenshot=" + QString::fromStdString(png), DEMO_FORM});
    EXPECT_EQ(joined.status, 0) << joined.err;

    // The form itself is selected by its name.
    const ProgramRun form = RunDesigner(
        {"--select", "MainForm", "--screenshot", QString::fromStdString(png), DEMO_FORM});
    EXPECT_EQ(form.status, 0) << form.err;

    const ProgramRun noSuch =
        RunDesigner({"--select", "Nobody", "--screenshot", QString::fromStdString(png), DEMO_FORM});
    // An unknown name for --select must fail the run and be named, even though the form itself
    // opens.
    EXPECT_EQ(noSuch.status, 1);
    EXPECT_NE(noSuch.err.find("Nobody"), std::string::npos);
}

}  // namespace
