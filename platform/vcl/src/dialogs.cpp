/*
 * Puts message boxes and directory choosers behind one replaceable host. A call goes through
 * Dialogs(), which hands it to the host set with SetDialogs, or to a Qt host when none is set. The
 * Qt host builds a modal dialog per call and turns its result into an ID value or a path, while
 * the scripted host records requests and plays back prepared answers. The scripted and console
 * hosts install themselves on construction and put the previous host back on destruction, so
 * nested ones must end in reverse order.
 */
#include "vcl/dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "vcl/eventloop.h"

// The application has to exist first: Qt cannot build a widget without it, and MessageCaption may
// fall back on its name.
void ShowMessage(const std::string& Text) {
    vcl::EnsureQtApplication();
    vcl::Dialogs().MessageBox(Text, vcl::MessageCaption(), MB_OK);
}

namespace vcl {

namespace {

// Not owned. Null selects the Qt host, so whoever installs a host must reset this before the host
// dies.
DialogHost* installed = nullptr;

// An open modal dialog comes first, so that a second dialog stacks above it rather than above the
// window it blocks. The result may be null, which gives a dialog without a parent.
QWidget* DialogParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

// Keeps the dialog open until the caller's check accepts a choice, which may
// be a directory that does not exist yet (typed into the name field). The
// dialog itself changes nothing on disk: no folders are made, renamed or
// deleted in it, so that only the caller creates a directory, after its own
// question; without an edit line only existing directories can be picked.
class DirectoryDialog : public QFileDialog {
public:
    DirectoryDialog(QWidget* parent, const DirectoryRequest& request,
                    const std::function<bool(const std::string&)>& accept)
        : QFileDialog(parent, QString::fromStdString(request.caption),
                      QString::fromStdString(request.directory)),
          accept_(accept),
          editLine_(request.editLine) {
        // Restrict, TypedName and the button lookup find child widgets by name, and these exist
        // only in Qt's own dialog, not in the platform's.
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::ShowDirsOnly);
        setOption(QFileDialog::ReadOnly);
        setFileMode(QFileDialog::Directory);
        setAcceptMode(QFileDialog::AcceptOpen);
        Restrict();
        // Qt greys its Choose button while the typed directory does not
        // exist; typing one that does not exist is what the edit line is for.
        if (auto* box = findChild<QDialogButtonBox*>("buttonBox"))
            choose_ = box->button(QDialogButtonBox::Open);
        if (choose_ != nullptr && editLine_) choose_->installEventFilter(this);
    }

    // Set only once the caller's check has agreed, so it is meaningful only after exec() returned
    // Accepted.
    std::string chosen;

    // Replaces the base version, which would refuse a directory that does not exist, and ends the
    // dialog through done() itself. A relative name is resolved against the directory on view:
    // "new" typed in /home/a becomes /home/a/new. When the check refuses, returning without done()
    // leaves the dialog open for another try.
    void accept() override {
        const QStringList files = selectedFiles();
        if (files.isEmpty()) return;
        const QString path = QDir::cleanPath(QDir(directory()).absoluteFilePath(files.first()));
        if (!accept_(path.toStdString())) return;
        chosen = path.toStdString();
        done(QDialog::Accepted);
    }

protected:
    void showEvent(QShowEvent* e) override {
        QFileDialog::showEvent(e);
        // Repeated after the base class has handled the event, so that anything it made visible
        // again is hidden before the user can use it.
        Restrict();
    }

    // Undoes Qt's disabling of the button as long as a name is typed. The enabling is queued so
    // that it runs after Qt has finished its own update, and it causes no loop because the event
    // it raises finds the button enabled. The QPointer covers a button destroyed before the queued
    // call runs.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == choose_ && e->type() == QEvent::EnabledChange && !choose_->isEnabled() &&
            !TypedName().isEmpty()) {
            QPointer<QPushButton> button(choose_);
            QMetaObject::invokeMethod(
                this,
                [button] {
                    if (button) button->setEnabled(true);
                },
                Qt::QueuedConnection);
        }
        return QFileDialog::eventFilter(o, e);
    }

private:
    // Hides what the dialog's own layout offers beyond the request.
    void Restrict() {
        if (auto* w = findChild<QWidget*>("newFolderButton")) w->setVisible(false);
        for (const char* name : {"fileNameEdit", "fileNameLabel"})
            if (auto* w = findChild<QWidget*>(name)) w->setVisible(editLine_);
    }

    // Trimmed, so a name made only of spaces counts as empty and leaves the button disabled.
    QString TypedName() const {
        auto* name = findChild<QLineEdit*>("fileNameEdit");
        return name != nullptr ? name->text().trimmed() : QString();
    }

    // A reference, not a copy: the callable must outlive the dialog. BrowseDirectory ensures this
    // by keeping the dialog local to the call that received it.
    const std::function<bool(const std::string&)>& accept_;
    bool editLine_;
    QPushButton* choose_ = nullptr;
};

class QtDialogHost : public DialogHost {
public:
    // Flags holds two separate choices, the icon in bits 4 to 7 and the button set in bits 0 to 3.
    // MB_YESNO | MB_ICONQUESTION therefore shows the question icon with Yes and No. An unknown
    // icon value shows none, and an unknown button value shows OK alone.
    int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) override {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (Flags & 0xF0) {
            case MB_ICONERROR:
                icon = QMessageBox::Critical;
                break;
            case MB_ICONQUESTION:
                icon = QMessageBox::Question;
                break;
            case MB_ICONWARNING:
                icon = QMessageBox::Warning;
                break;
            case MB_ICONINFORMATION:
                icon = QMessageBox::Information;
                break;
            default:
                break;
        }
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        switch (Flags & 0x0F) {
            case MB_OKCANCEL:
                buttons = QMessageBox::Ok | QMessageBox::Cancel;
                break;
            case MB_ABORTRETRYIGNORE:
                buttons = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
                break;
            case MB_YESNOCANCEL:
                buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
                break;
            case MB_YESNO:
                buttons = QMessageBox::Yes | QMessageBox::No;
                break;
            case MB_RETRYCANCEL:
                buttons = QMessageBox::Retry | QMessageBox::Cancel;
                break;
            default:
                break;
        }
        QMessageBox box(icon, QString::fromStdString(Caption), QString::fromStdString(Text),
                        buttons, DialogParent());
        switch (box.exec()) {
            case QMessageBox::Ok:
                return IDOK;
            case QMessageBox::Yes:
                return IDYES;
            case QMessageBox::No:
                return IDNO;
            case QMessageBox::Abort:
                return IDABORT;
            case QMessageBox::Retry:
                return IDRETRY;
            case QMessageBox::Ignore:
                return IDIGNORE;
            // Cancel arrives here, as does a box closed without one of the buttons above. A box
            // with only OK still reports IDOK, since its caller expects no other answer.
            default:
                return (Flags & 0x0F) == MB_OK ? IDOK : IDCANCEL;
        }
    }

    // Directory is written only on success; after a cancel it keeps the caller's value.
    bool BrowseDirectory(const DirectoryRequest& Request, std::string& Directory,
                         const std::function<bool(const std::string&)>& Accept) override {
        DirectoryDialog dialog(DialogParent(), Request, Accept);
        if (dialog.exec() != QDialog::Accepted) return false;
        Directory = dialog.chosen;
        return true;
    }
};

}  // namespace

DialogHost& QtDialogs() {
    static QtDialogHost host;
    return host;
}

DialogHost& Dialogs() { return installed != nullptr ? *installed : QtDialogs(); }

// Returns the raw pointer, null included, so that passing it back restores the earlier state
// exactly.
DialogHost* SetDialogs(DialogHost* Host) {
    DialogHost* before = installed;
    installed = Host;
    return before;
}

ScriptedDialogs::ScriptedDialogs() : previous_(SetDialogs(this)) {}

ScriptedDialogs::~ScriptedDialogs() { SetDialogs(previous_); }

int ScriptedDialogs::MessageBox(const std::string& Text, const std::string& Caption,
                                unsigned Flags) {
    messages.push_back(Message{Text, Caption, Flags});
    // Runs before the answers are looked at, so the callback can still queue the answer to this
    // very message.
    if (onMessage) onMessage(messages.back());
    if (answers.empty()) return win::FirstButton(Flags);
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

// Each entry of directories stands for one opened dialog and lists the choices tried in it. With
// "/a" refused and "/b" accepted, offered holds both and Directory becomes "/b". Running out of
// choices counts as a cancel.
bool ScriptedDialogs::BrowseDirectory(const DirectoryRequest& Request, std::string& Directory,
                                      const std::function<bool(const std::string&)>& Accept) {
    browses.push_back(Browse{Request, {}});
    // An index stays valid if Accept opens another browse and browses grows, where a reference
    // could dangle.
    const std::size_t index = browses.size() - 1;
    if (directories.empty()) return false;
    const std::vector<std::string> choices = directories.front();
    directories.pop_front();
    for (const std::string& choice : choices) {
        browses[index].offered.push_back(choice);
        if (Accept(choice)) {
            Directory = choice;
            return true;
        }
    }
    return false;
}

ConsoleDialogs::ConsoleDialogs() : previous_(SetDialogs(this)) {}

ConsoleDialogs::~ConsoleDialogs() { SetDialogs(previous_); }

int ConsoleDialogs::MessageBox(const std::string& Text, const std::string& Caption,
                               unsigned Flags) {
    return win::ConsoleMessageBox(Text, Caption, Flags);
}

// Behaves like an immediate cancel: the check is not called and the output stays untouched.
bool ConsoleDialogs::BrowseDirectory(const DirectoryRequest&, std::string&,
                                     const std::function<bool(const std::string&)>&) {
    return false;
}

}  // namespace vcl
