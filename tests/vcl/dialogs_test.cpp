/*
 * Checks how SelectDirectory turns a user's choice into a return value, a changed path and
 * directories on disk. Some tests answer from a script that also records what was asked, so no
 * window is needed. Others take the script out and steer the real Qt dialogs from a timer that
 * fires while SelectDirectory is blocked in its modal loop. One dialog host is in place at a time,
 * and replacing it hands back the former one so that it can be restored.
 */
#include "vcl/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <string>

#include "helpers.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "vcl/filectrl.h"
#include "vcl/forms.h"

namespace {

// Compared in full with both the scripted message and the real message box, so a change of wording
// has to be made here too.
const char kCreateQuestion[] = "The specified directory does not exist. Create it?";

// The scripted host takes its place as soon as it is built; no test installs it. Its lists of
// messages and browses grow over a whole test, so later checks count from the start of the test.
struct DirFixture : testing::Test {
    testing_vcl::AppScope app;
    QTemporaryDir tmp;
    vcl::ScriptedDialogs dialogs;
    // Initialised from tmp, which therefore has to be declared before it.
    std::string root = tmp.path().toStdString();
};

TEST_F(DirFixture, NoKeepsTheDialogOpenAndYesCreatesEveryMissingParent) {
    const std::string wanted = root + "/a/b/c";
    std::string dir = root;
    // One browse with two choices in turn. IDNO turns down the first and leaves the dialog open;
    // IDYES accepts the second, and a, b and c are all created.
    dialogs.directories.push_back({root + "/first", wanted});
    dialogs.answers = {IDNO, IDYES};
    ASSERT_TRUE(SelectDirectory(dir, TSelectDirOpts{sdAllowCreate, sdPerformCreate, sdPrompt}, 0));
    EXPECT_EQ(dir, wanted);
    EXPECT_TRUE(DirectoryExists(wanted));
    EXPECT_FALSE(DirectoryExists(root + "/first"));

    // One browse but two questions: the dialog was kept open, not started again.
    ASSERT_EQ(dialogs.browses.size(), 1u);
    EXPECT_EQ(dialogs.browses[0].request.directory, root);
    EXPECT_TRUE(dialogs.browses[0].request.editLine);
    EXPECT_EQ(dialogs.browses[0].offered, (std::vector<std::string>{root + "/first", wanted}));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, kCreateQuestion);
    // The low four bits of the flags hold the set of buttons; icon and other options lie above
    // them.
    EXPECT_EQ(dialogs.messages[0].flags & 0x0F, MB_YESNO);

    // An existing directory is taken without a question.
    dialogs.directories.push_back({root});
    ASSERT_TRUE(SelectDirectory(dir, TSelectDirOpts{sdAllowCreate, sdPerformCreate, sdPrompt}, 0));
    EXPECT_EQ(dir, root);
    // Still the two questions from the first call.
    EXPECT_EQ(dialogs.messages.size(), 2u);
}

TEST_F(DirFixture, CancelAndChoicesThatCannotBeAcceptedChangeNothing) {
    std::string dir = root;
    // With nothing scripted, the directory dialog counts as cancelled.
    EXPECT_FALSE(SelectDirectory(dir, TSelectDirOpts{sdAllowCreate, sdPerformCreate, sdPrompt}, 0));
    EXPECT_EQ(dir, root);

    // Without an edit line a directory that does not exist is refused.
    dialogs.directories.push_back({root + "/missing"});
    EXPECT_FALSE(SelectDirectory(dir, TSelectDirOpts{}, 0));
    EXPECT_FALSE(dialogs.browses.back().request.editLine);
    EXPECT_EQ(dir, root);
    EXPECT_TRUE(dialogs.messages.empty());

    // Allowed but not created: the choice stands, nothing is made on disk.
    dialogs.directories.push_back({root + "/later"});
    EXPECT_TRUE(SelectDirectory(dir, TSelectDirOpts{sdAllowCreate}, 0));
    EXPECT_EQ(dir, root + "/later");
    EXPECT_FALSE(DirectoryExists(dir));

    // The directory cannot be made (a file is in the way): an error names it.
    std::string blocked = root;
    QFile file(QString::fromStdString(root + "/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    dialogs.directories.push_back({root + "/file/sub"});
    try {
        // Without sdPrompt the directory is created without asking, so no answer is scripted.
        SelectDirectory(blocked, TSelectDirOpts{sdAllowCreate, sdPerformCreate}, 0);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find(root + "/file/sub"), std::string::npos);
    }
    EXPECT_EQ(blocked, root);
}

TEST_F(DirFixture, TheRealDialogTakesATypedDirectoryAfterTheQuestion) {
    // With no host set the real Qt dialogs appear. The scripted host is kept to be put back later.
    vcl::DialogHost* scripted = vcl::SetDialogs(nullptr);
    const std::string wanted = root + "/typed/deeper";
    bool asked = false;
    QTimer driver;
    // Each tick handles whichever modal window is on top: the file dialog at first, then the
    // question that its accept brings up.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            asked = box->text() == kCreateQuestion;
            box->button(QMessageBox::Yes)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            // Once the path is typed, later ticks leave the dialog alone, so accept is queued only
            // once.
            if (name == nullptr || name->text() == QString::fromStdString(wanted)) return;
            name->setText(QString::fromStdString(wanted));
            // Queued so that this handler returns before accept runs; accept can open the
            // question, which the same timer has to answer.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    });
    driver.start(20);
    std::string dir = root;
    const bool ok =
        SelectDirectory(dir, TSelectDirOpts{sdAllowCreate, sdPerformCreate, sdPrompt}, 0);
    driver.stop();
    // Restored before the checks, because a failing ASSERT leaves the test at once.
    vcl::SetDialogs(scripted);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(asked);
    EXPECT_EQ(dir, wanted);
    EXPECT_TRUE(DirectoryExists(wanted));
}

// The application's directory is picked from existing ones only; the
// destination may be typed. Neither dialog makes a folder of its own accord.
TEST_F(DirFixture, TheRealDialogOffersExactlyTheRequestedVariant) {
    vcl::DialogHost* scripted = vcl::SetDialogs(nullptr);
    const std::string sub = root + "/sub";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sub)));
    // Filled in while the dialog is open and checked after SelectDirectory has returned.
    struct Seen {
        bool shown = false, nameVisible = false, newFolderVisible = false, readOnly = false;
        bool typedChoosable = false;
    };
    for (const bool editLine : {false, true}) {
        SCOPED_TRACE(editLine ? "with an edit line" : "without an edit line");
        Seen seen;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Acts only on the first tick that finds the dialog; a second pass would type or
            // accept again.
            if (dialog == nullptr || seen.shown) return;
            seen.shown = true;
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            seen.nameVisible = name != nullptr && name->isVisible();
            auto* newFolder = dialog->findChild<QWidget*>("newFolderButton");
            seen.newFolderVisible = newFolder != nullptr && newFolder->isVisible();
            seen.readOnly = dialog->testOption(QFileDialog::ReadOnly);
            if (editLine) {
                // A directory that does not exist yet can be typed and chosen
                // with the mouse (the question comes after that).
                name->setText(QString::fromStdString(root + "/typed"));
                // Gives the dialog time to react to the typed text before its button is read. With
                // the dialog as context, the call is dropped if the dialog is gone by then.
                QTimer::singleShot(100, dialog, [&seen, dialog] {
                    auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
                    seen.typedChoosable =
                        box != nullptr && box->button(QDialogButtonBox::Open)->isEnabled();
                    dialog->reject();
                });
            } else {
                // Accepting without typing anything chooses the directory being shown, so sub is
                // the expected result.
                dialog->setDirectory(QString::fromStdString(sub));
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }
        });
        driver.start(20);
        std::string dir = root;
        const bool ok =
            editLine
                ? SelectDirectory(dir, TSelectDirOpts{sdAllowCreate, sdPerformCreate, sdPrompt}, 0)
                : SelectDirectory(dir, TSelectDirOpts{}, 0);
        driver.stop();
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.nameVisible, editLine);
        EXPECT_FALSE(seen.newFolderVisible);
        EXPECT_TRUE(seen.readOnly);
        if (editLine) {
            EXPECT_TRUE(seen.typedChoosable);
        }
        // The run with an edit line ends in reject and leaves dir at root; the other is accepted
        // in sub.
        EXPECT_EQ(ok, !editLine);
        EXPECT_EQ(dir, editLine ? root : sub);
    }
    vcl::SetDialogs(scripted);
    // sub was made by the test itself, so the typed path left nothing on disk.
    EXPECT_EQ(QDir(QString::fromStdString(root)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"sub"});
}

// A program without a screen: a question is answered with its first button
// (as setupc's boxes are), a directory dialog is cancelled, and the host
// that was in place before comes back afterwards.
TEST_F(DirFixture, ConsoleDialogsAnswerAsNobodySawThemAndGiveTheSeamBack) {
    std::string dir = root;
    {
        // Is the host only within this block; leaving it brings the fixture's scripted host back.
        vcl::ConsoleDialogs console;
        EXPECT_EQ(Application->MessageBox("Replace it?", "Test", MB_YESNO | MB_ICONQUESTION),
                  IDYES);
        EXPECT_FALSE(SelectDirectory(dir, TSelectDirOpts{sdAllowCreate, sdPrompt}, 0));
        EXPECT_EQ(dir, root);
        // Empty lists show that neither call reached the scripted host.
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_TRUE(dialogs.browses.empty());
    }
    // The console host would answer IDYES, so IDNO shows which host replied.
    dialogs.answers = {IDNO};
    EXPECT_EQ(Application->MessageBox("Replace it?", "Test", MB_YESNO), IDNO);
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

}  // namespace
