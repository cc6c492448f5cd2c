/*
 * Exercises the form text reader and writer with a handful of small component classes that are
 * published by name at namespace scope. ReadForm turns a text into components, property values,
 * references and event bindings on a root form, and WriteForm turns that tree back into text, so
 * the tests look at the objects after a read, at the text after a write, and at both after a round
 * trip. Damaged texts must raise an error that names the place and must leave the form as it was.
 * Two pieces of state outlive a test, the list of loaded names and the tree hooks, and the fixture
 * resets them around the test body.
 */
#include "vcl/formfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "vcl/published.h"

// Small stand-ins for an audio form: a recorder with a nested format object, an
// analyser and a view that reference it, and a form that publishes fields and
// an event handler.
namespace {

std::vector<std::string> g_loaded;  // names in the order Loaded ran

class TFmt : public TPersistent {
public:
    int Channels = 1, Frequency = 11025, Bits = 8;
};
// The defaults given here repeat the member initialisers of TFmt. They have to agree: the writer
// leaves out a value equal to its declared default, and a later read then keeps what the
// constructor set.
const vcl::Published<TFmt, TPersistent> fmtClass("TFmt", [](vcl::ClassDecl<TFmt>& c) {
    c.Property("Channels", &TFmt::Channels, &TFmt::Channels, 1);
    c.Property("Frequency", &TFmt::Frequency, &TFmt::Frequency, 11025);
    c.Property("BitsPerSample", &TFmt::Bits, &TFmt::Bits, 8);
});

// Common base that logs the moment Loaded runs. It is not published itself; the classes below name
// TComponent as their published parent and skip it.
class TLoadRecorder : public TComponent {
public:
    using TComponent::TComponent;
    void Loaded() override {
        TComponent::Loaded();
        g_loaded.push_back(Name());
    }
};

class TRec : public TLoadRecorder {
public:
    using TLoadRecorder::TLoadRecorder;
    // Hands out the address of a member held by value, so the format object lives and dies with
    // its recorder and is not freed by the caller.
    TFmt* Quality() { return &quality_; }
    int BufSize = 256;
    bool AutoStart = false;
    TNotifyEvent OnSample;
    unsigned SamplePos() const { return 7; }

private:
    TFmt quality_;
};
const vcl::Published<TRec, TComponent> recClass("TRec", [](vcl::ClassDecl<TRec>& c) {
    // With a getter alone the nested object cannot be exchanged, but its own properties can still
    // be reached by a dotted path such as Quality.Frequency.
    c.Property("Quality", &TRec::Quality);
    c.Property("BufSize", &TRec::BufSize, &TRec::BufSize, 256);
    c.Property("OnSample", &TRec::OnSample, &TRec::OnSample);
    // A plain value without a setter is read-only: the writer skips it and the reader refuses a
    // line that assigns it.
    c.Property("SamplePos", &TRec::SamplePos);
    c.Property("AutoStart", &TRec::AutoStart, &TRec::AutoStart, false);
});

class TAna : public TLoadRecorder {
public:
    using TLoadRecorder::TLoadRecorder;
    TRec* Source() const { return source_; }
    // Records whether the source was complete when it was set.
    void SetSource(TRec* r) {
        source_ = r;
        // A fresh recorder has the rate 11025 and the demo form stores 22050. Seeing 22050 here
        // shows that the recorder's properties were read before the reference was set; 11025 would
        // mean it was resolved too early. A null source records 0.
        sourceRateWhenSet = r ? r->Quality()->Frequency : 0;
    }
    int sourceRateWhenSet = 0;

private:
    TRec* source_ = nullptr;
};
const vcl::Published<TAna, TComponent> anaClass("TAna", [](vcl::ClassDecl<TAna>& c) {
    c.Property("Source", &TAna::Source, &TAna::SetSource);
});

class TViewX : public TLoadRecorder {
public:
    using TLoadRecorder::TLoadRecorder;
    int Left = 0, Top = 0, Width = 200, Height = 100;
    TAlign Align = alNone;
    TColor Color = clBlack, Line = TColor(0x00FF00);
    TAna* Source = nullptr;
    std::string Caption;
    TFontStyles Style;
    std::vector<std::string> Lines;
    TNotifyEvent OnClick;
    bool loadingWhenWidthSet = false;
    // Width is published through this setter, not as a bare member, so that a test can see whether
    // csLoading was set while the value was being assigned.
    void SetWidth(int w) {
        Width = w;
        loadingWhenWidthSet = ComponentState().Contains(csLoading);
    }
};
const vcl::Published<TViewX, TComponent> viewClass("TViewX", [](vcl::ClassDecl<TViewX>& c) {
    // Left, Top, Width and Height are declared without a default, so they are written even when
    // they still hold their initial values. Here Left and Top are the view's own members and take
    // the place of the design position that TComponent publishes under the same names.
    c.Property("Left", &TViewX::Left, &TViewX::Left);
    c.Property("Top", &TViewX::Top, &TViewX::Top);
    c.Property("Width", &TViewX::Width, &TViewX::SetWidth);
    c.Property("Height", &TViewX::Height, &TViewX::Height);
    c.Property("Align", &TViewX::Align, &TViewX::Align, alNone);
    c.Property("Color", &TViewX::Color, &TViewX::Color, clBlack);
    c.Property("Line", &TViewX::Line, &TViewX::Line, TColor(0x00FF00));
    // References, string lists and events need no declared default to be left out: a null Source,
    // empty Lines and an unset OnClick produce no line in the written form.
    c.Property("Source", &TViewX::Source, &TViewX::Source);
    c.Property("Caption", &TViewX::Caption, &TViewX::Caption, std::string());
    c.Property("Style", &TViewX::Style, &TViewX::Style, TFontStyles{});
    c.Property("Lines", &TViewX::Lines, &TViewX::Lines);
    c.Property("OnClick", &TViewX::OnClick, &TViewX::OnClick);
});

// The root class of the test forms. Its published fields receive the components whose names match,
// and its published methods are the handlers that event lines can name.
class TDemoForm : public TLoadRecorder {
public:
    using TLoadRecorder::TLoadRecorder;
    std::string Caption;
    TRec* Recorder1 = nullptr;
    TViewX* View1 = nullptr;
    int clicks = 0;
    void ViewClick(TObject*) { ++clicks; }
    void Sampled(TObject*) {}
    // The extra int makes the signature differ from TNotifyEvent. It is published all the same, so
    // that the reader finds the name and has to refuse it by its type.
    void Wrong(TObject*, int) {}
};
const vcl::Published<TDemoForm, TComponent> demoClass(
    "TDemoForm", [](vcl::ClassDecl<TDemoForm>& c) {
        c.Property("Caption", &TDemoForm::Caption, &TDemoForm::Caption, std::string());
        // The demo form's Ana1 has no field here, so it can be reached through Components alone.
        c.Field("Recorder1", &TDemoForm::Recorder1);
        c.Field("View1", &TDemoForm::View1);
        c.Method("ViewClick", &TDemoForm::ViewClick);
        c.Method("Sampled", &TDemoForm::Sampled);
        c.Method("Wrong", &TDemoForm::Wrong);
    });

// The analyser and the view name the recorder before it is created.
const char* const kDemo = R"(object DemoForm: TDemoForm
  Caption = 'Audio Sampling'
  object View1: TViewX
    Left = 0
    Top = 0
    Width = 530
    Height = 185
    Align = alTop
    Source = Ana1
    Style = [fsBold, fsItalic]
    Lines.Strings = (
      'first'
      'it''s'#13#10'two')
    OnClick = ViewClick
  end
  object Ana1: TAna
    Source = Recorder1
    Left = 40
    Top = 8
  end
  object Recorder1: TRec
    Quality.Frequency = 22050
    OnSample = Sampled
    AutoStart = True
  end
end
)";

class FormFile : public ::testing::Test {
protected:
    // The list is global and grows with each Loaded call, so names left by an earlier test would
    // spoil the comparison of the order.
    void SetUp() override { g_loaded.clear(); }
    // The hooks are process-wide, and those of one test capture a local variable by reference.
    // They must be gone before another test reads or writes a form.
    void TearDown() override { vcl::SetFormTreeHooks({}); }
};

}  // namespace

TEST_F(FormFile, ReadsObjectsPropertiesReferencesEventsAndFields) {
    TDemoForm form(nullptr);
    vcl::ReadForm(&form, kDemo, "demo.form");

    EXPECT_EQ(form.Name(), "DemoForm");
    EXPECT_EQ(form.Caption, "Audio Sampling");
    ASSERT_EQ(form.ComponentCount(), 3);
    // Components are indexed in the order in which their objects appear in the text, not in the
    // order of their references.
    auto* view = dynamic_cast<TViewX*>(form.Components(0));
    auto* ana = dynamic_cast<TAna*>(form.Components(1));
    auto* rec = dynamic_cast<TRec*>(form.Components(2));
    ASSERT_TRUE(view && ana && rec);
    EXPECT_EQ(form.View1, view);
    EXPECT_EQ(form.Recorder1, rec);

    EXPECT_EQ(view->Width, 530);
    EXPECT_TRUE(view->loadingWhenWidthSet);
    EXPECT_EQ(view->Align, alTop);
    EXPECT_EQ(view->Style, (TFontStyles{fsBold, fsItalic}));
    // In the second string the doubled quote stands for one quote, and #13#10 adds a carriage
    // return and a line feed inside the same element. The list therefore has two entries, not
    // three.
    EXPECT_EQ(view->Lines, (std::vector<std::string>{"first", "it's\r\ntwo"}));
    EXPECT_EQ(view->Line, TColor(0x00FF00)) << "an omitted value keeps the constructor's";

    // Forward references are resolved once everything is read.
    EXPECT_EQ(view->Source, ana);
    EXPECT_EQ(ana->Source(), rec);
    EXPECT_EQ(ana->sourceRateWhenSet, 22050);
    // TAna publishes no Left or Top of its own, so these lines reach the properties inherited from
    // TComponent, which keep the design position of a component without a visible place.
    EXPECT_EQ(vcl::DesignLeft(ana), 40);
    EXPECT_EQ(vcl::DesignTop(ana), 8);

    // A nested object with only Frequency stored keeps the other defaults.
    EXPECT_EQ(rec->Quality()->Frequency, 22050);
    EXPECT_EQ(rec->Quality()->Channels, 1);
    EXPECT_EQ(rec->Quality()->Bits, 8);
    EXPECT_TRUE(rec->AutoStart);

    // Calling the event shows that the name ViewClick was bound to this form instance, since its
    // own counter moves.
    view->OnClick(view);
    EXPECT_EQ(form.clicks, 1);

    // Loaded runs for the children in the order of the text and for the root last, so a form's
    // Loaded can rely on its components being finished.
    EXPECT_EQ(g_loaded, (std::vector<std::string>{"View1", "Ana1", "Recorder1", "DemoForm"}));
    for (int i = 0; i < form.ComponentCount(); ++i)
        EXPECT_FALSE(form.Components(i)->ComponentState().Contains(csLoading));
    EXPECT_FALSE(form.ComponentState().Contains(csLoading));
}

TEST_F(FormFile, WritesOnlyWhatDiffersFromTheDefaults) {
    TDemoForm form(nullptr);
    form.SetName("F");
    auto* rec = new TRec(&form);
    rec->SetName("Rec");
    auto* view = new TViewX(&form);
    view->SetName("V");
    view->Width = 200;  // no default: always written
    view->Caption = "";

    // The recorder comes out as an empty object because all its stored values equal their
    // defaults, the nested Quality included. The view keeps the four lines that have no default.
    EXPECT_EQ(vcl::WriteForm(&form),
              "object F: TDemoForm\n"
              "  object Rec: TRec\n"
              "  end\n"
              "  object V: TViewX\n"
              "    Left = 0\n"
              "    Top = 0\n"
              "    Width = 200\n"
              "    Height = 100\n"
              "  end\n"
              "end\n");

    rec->Quality()->Channels = 2;
    rec->OnSample = TNotifyEvent(&form, &TDemoForm::Sampled);
    view->Color = clBtnFace;
    // This colour has no name, so it is written as a decimal number: 0x123456 is 1193046.
    // clBtnFace above is written by its name.
    view->Line = TColor(0x123456);
    // Covers the three ways a character is written: the quote is doubled, the tab (byte 9) leaves
    // the quotes and becomes #9, and the two UTF-8 bytes of the accented letter pass through
    // unchanged.
    view->Caption = "a'b\tc\xC3\xA9";
    view->Source = nullptr;
    const std::string text = vcl::WriteForm(&form);
    EXPECT_NE(text.find("    Quality.Channels = 2\n"), std::string::npos) << text;
    // Within the nested object the defaults are judged property by property, so changing Channels
    // does not bring Frequency into the text.
    EXPECT_EQ(text.find("Quality.Frequency"), std::string::npos) << text;
    EXPECT_NE(text.find("    OnSample = Sampled\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Color = clBtnFace\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Line = 1193046\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Caption = 'a''b'#9'c\xC3\xA9'\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SamplePos"), std::string::npos) << "read-only values are not stored";
}

TEST_F(FormFile, WriteReadWriteIsStable) {
    TDemoForm first(nullptr);
    vcl::ReadForm(&first, kDemo);
    const std::string once = vcl::WriteForm(&first);

    TDemoForm second(nullptr);
    vcl::ReadForm(&second, once);
    // The second text is compared with the first, not with kDemo, which may list properties in an
    // order of its own. What must hold is that another pass changes nothing.
    EXPECT_EQ(vcl::WriteForm(&second), once);
    EXPECT_NE(once.find("Source = Recorder1"), std::string::npos) << once;
    EXPECT_NE(once.find("OnClick = ViewClick"), std::string::npos) << once;
}

TEST_F(FormFile, DamagedFormsNameTheLineAndProperty) {
    struct Case {
        const char* what;
        std::string text;
        const char* expected;  // must occur in the message
    };
    const std::string head = "object DemoForm: TDemoForm\n  object V: TViewX\n";
    const std::string tail = "  end\nend\n";
    const Case cases[] = {
        {"unknown property", head + "    Colour = clRed\n" + tail,
         "line 3: property Colour: unknown property"},
        {"bad enum", head + "    Align = alMiddle\n" + tail, "line 3: property Align: 'alMiddle'"},
        {"text for a number", head + "    Width = 'wide'\n" + tail, "line 3: property Width:"},
        {"out of range", head + "    Width = 4294967296\n" + tail,
         "line 3: property Width: value out of range"},
        {"unknown set element", head + "    Style = [fsBold, fsWide]\n" + tail,
         "line 3: property Style: 'fsWide'"},
        {"unresolvable reference", head + "    Width = 1\n    Source = Nowhere\n" + tail,
         "line 4: property Source: component Nowhere not found"},
        {"reference of the wrong class", head + "    Source = DemoForm\n" + tail,
         "line 3: property Source: DemoForm is a TDemoForm"},
        {"unknown method", head + "    OnClick = Nothing\n" + tail,
         "line 3: property OnClick: method Nothing"},
        {"method of another signature", head + "    OnClick = Wrong\n" + tail,
         "line 3: property OnClick: method Wrong does not fit"},
        {"nested path through a plain value", head + "    Width.Size = 1\n" + tail,
         "line 3: property Width.Size"},
        {"read-only", "object DemoForm: TDemoForm\n  object R: TRec\n    SamplePos = 3\n" + tail,
         "line 3: property SamplePos: the property is read-only"},
        {"unknown class", head + "    object X: TNoSuch\n    end\n" + tail,
         "line 3: class TNoSuch not found"},
        {"duplicate name", head + tail.substr(0, 6) + "  object V: TViewX\n" + tail,
         "line 4: a component named V"},
        {"missing end", head + "    Width = 1\n  end\n", "line 5: 'end' expected"},
        {"missing value", head + "    Width =\n" + tail, "line 3: property Width: value expected"},
        {"unterminated string", head + "    Caption = 'abc\n" + tail,
         "line 3: unterminated string"},
        {"form of another class", "object X: TRec\nend\n", "line 1: the form holds a TRec"},
        {"trailing text", head + tail + "junk\n", "line 5: text after the final 'end'"},
        // The message names the byte instead of carrying it (a NUL would end it).
        {"a NUL byte", head + "    Width = 1\n" + std::string(1, '\0') + " Height = 2\n" + tail,
         "line 4: property name expected, found character #0"},
        {"lines ended by CR LF",
         "object DemoForm: TDemoForm\r\n  object V: TViewX\r\n\r\n    Align = 3\r\n" + tail,
         "line 4: property Align: an identifier expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new form for each case, so that the checks after the read see the effect of this text
        // alone.
        TDemoForm form(nullptr);
        try {
            vcl::ReadForm(&form, c.text, "bad.form");
            // ADD_FAILURE records the failure without leaving the block, so the checks on the form
            // below still run.
            ADD_FAILURE() << "accepted";
        } catch (const EReadError& e) {
            const std::string msg = e.what();
            // Searching backwards from position 0 can match at the start alone, so this tests that
            // the message begins with the source name passed to ReadForm.
            EXPECT_EQ(msg.rfind("bad.form, ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
        }
        // Nothing created by the failed read is left behind.
        EXPECT_EQ(form.ComponentCount(), 0);
        EXPECT_EQ(form.View1, nullptr);
        // The root existed before the read and outlives the error, so its loading state has to be
        // taken back as well.
        EXPECT_FALSE(form.ComponentState().Contains(csLoading));
    }
}

TEST_F(FormFile, ValueForms) {
    // A byte order mark, numbers in hex, string pieces joined with '+' and #nn,
    // names in any case.
    TDemoForm form(nullptr);
    // The caption is put together from 'ab', then 'c' on the next line after the '+', then
    // character 65 (A) and character hex 42 (B), which gives abcAB. The value $00FF0000 is clBlue
    // because a TColor holds blue in the highest of its three colour bytes and red in the lowest.
    vcl::ReadForm(&form,
                  "\xEF\xBB\xBFobject DemoForm: TDemoForm\n"
                  "  Caption = 'ab' +\n    'c'#65#$42\n"
                  "  object View1: TViewX\n"
                  "    color = CLRED\n    Line = $00FF0000\n    Align = alclient\n    Style = []\n"
                  "  end\n"
                  "end\n");
    EXPECT_EQ(form.Caption, "abcAB");
    ASSERT_NE(form.View1, nullptr);
    EXPECT_EQ(form.View1->Color, clRed);
    EXPECT_EQ(form.View1->Line, clBlue);
    EXPECT_EQ(form.View1->Align, alClient);
}

TEST_F(FormFile, HooksPlaceChildrenInTheirContainers) {
    std::vector<std::pair<std::string, std::string>> placed;
    vcl::FormTreeHooks hooks;
    // Called when a component is placed, with the object that encloses it in the text. It captures
    // the local list by reference and so must not be called after this test body ends.
    hooks.setParent = [&](TComponent* child, TComponent* container) {
        placed.emplace_back(child->Name(), container->Name());
    };
    // The writer nests Inner inside Outer.
    hooks.children = [](TComponent* container, TComponent* root) {
        // The writer asks this for the contents of one container at a time. Inner gets an empty
        // list, which ends the nesting.
        std::vector<TComponent*> out;
        if (container == root)
            out.push_back(root->FindComponent("Outer"));
        else if (container->Name() == "Outer")
            out.push_back(root->FindComponent("Inner"));
        return out;
    };
    vcl::SetFormTreeHooks(hooks);

    const std::string text =
        "object DemoForm: TDemoForm\n"
        "  object Outer: TViewX\n"
        "    Left = 0\n    Top = 0\n    Width = 200\n    Height = 100\n"
        "    object Inner: TViewX\n"
        "      Left = 1\n      Top = 0\n      Width = 200\n      Height = 100\n"
        "    end\n"
        "  end\n"
        "end\n";
    TDemoForm form(nullptr);
    vcl::ReadForm(&form, text);
    // The outer object is placed before the one inside it, so a container already has its own
    // parent when its children arrive.
    EXPECT_EQ(placed, (std::vector<std::pair<std::string, std::string>>{{"Outer", "DemoForm"},
                                                                        {"Inner", "Outer"}}));
    // Both views count as components of the form: nesting in the text expresses the container,
    // while ownership stays flat.
    ASSERT_EQ(form.ComponentCount(), 2);
    EXPECT_EQ(form.Components(1)->Owner(), &form) << "the root owns every component of its form";
    // The text spells out the four values without a default in the writer's own order and
    // indentation, which is why an exact comparison works.
    EXPECT_EQ(vcl::WriteForm(&form), text);
}

TEST_F(FormFile, NewFormsAndFiles) {
    TComponent owner(nullptr);
    // Here the root does not exist yet: its class is taken from the first line of the text, and
    // the new form is owned by the component passed in.
    TComponent* made = vcl::ReadNewForm(kDemo, &owner);
    auto* form = dynamic_cast<TDemoForm*>(made);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Owner(), &owner);
    EXPECT_NE(form->Recorder1, nullptr);

    EXPECT_THROW(vcl::ReadNewForm("object X: TNoSuch\nend\n", &owner), EReadError);
    // TFmt is a published class but not a component, so it cannot be the root of a form.
    EXPECT_THROW(vcl::ReadNewForm("object X: TFmt\nend\n", &owner), EReadError);
    // The one component is the form made above; the two refused texts have added nothing to the
    // owner.
    EXPECT_EQ(owner.ComponentCount(), 1);

    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/formfileXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/demo.form";
    vcl::WriteFormFile(form, path);
    TDemoForm again(nullptr);
    vcl::ReadFormFile(&again, path);
    EXPECT_EQ(vcl::WriteForm(&again), vcl::WriteForm(form));
    // Counts the directory entries: demo.form must be the single one once the write has finished.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
        << "no temporary file left";

    EXPECT_THROW(vcl::ReadFormFile(&again, std::string(dir) + "/missing.form"), EInOutError);
    EXPECT_THROW(vcl::WriteFormFile(form, std::string(dir) + "/no/such/dir.form"), EInOutError);
    // A FIFO is neither read from nor written to (nothing waits), and stays.
    const std::string fifo = std::string(dir) + "/fifo.form";
    // Opening a FIFO in the ordinary way blocks until the other end is opened, so a reader or
    // writer that did not refuse it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_THROW(vcl::ReadFormFile(&again, fifo), EInOutError);
    EXPECT_THROW(vcl::WriteFormFile(form, fifo), EInOutError);
    // symlink_status looks at the entry itself. It must still be a FIFO, not a regular file put in
    // its place by the failed write.
    EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
    std::filesystem::remove_all(dir);
}

TEST_F(FormFile, ComponentsThatExistAlreadyAreReadIntoAndSurviveAFailedRead) {
    TDemoForm form(nullptr);
    auto* rec = new TRec(&form);
    rec->SetName("Recorder1");
    vcl::ReadForm(&form, kDemo);
    // The text describes three objects and one was there before. Three, not four, shows that the
    // recorder was matched by name and filled in, not created a second time.
    ASSERT_EQ(form.ComponentCount(), 3);
    EXPECT_EQ(form.Recorder1, rec);
    EXPECT_EQ(rec->Quality()->Frequency, 22050);

    TDemoForm other(nullptr);
    auto* kept = new TRec(&other);
    kept->SetName("Recorder1");
    std::string bad = kDemo;
    // The length 18 covers exactly "Source = Recorder1". The replaced reference can fail only
    // after all objects have been read, so View1 and Ana1 already exist by then and have to be
    // removed again.
    bad.replace(bad.find("Source = Recorder1"), 18, "Source = Nowhere");
    EXPECT_THROW(vcl::ReadForm(&other, bad), EReadError);
    ASSERT_EQ(other.ComponentCount(), 1);
    // The rollback removes what the read created and spares the recorder that the form already
    // had.
    EXPECT_EQ(other.Components(0), kept);
    EXPECT_FALSE(kept->ComponentState().Contains(csLoading));

    TDemoForm clash(nullptr);
    (new TAna(&clash))->SetName("Recorder1");
    // The name matches but the existing component is a TAna while the text asks for a TRec, so it
    // can be neither reused nor replaced.
    EXPECT_THROW(vcl::ReadForm(&clash, kDemo), EReadError);
}
