// The application object: start-up, the main form, the event loop and the error box.
#pragma once

#include <QString>
#include <QWindow>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QApplication;

namespace tamvirel::forms {

class TForm;
class X11ApplicationWindow;
class PendingWorkDriver;
struct PendingWork;

class TApplication {
  public:
    // Starts the toolkit on the display the environment names. The program has no command line:
    // the toolkit is given `argv[0]` alone, which also gives the title, and never sees the other
    // arguments (Qt would take options such as -display or -stylesheet from them).
    TApplication(int argc, char** argv);
    ~TApplication();

    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Makes the application's own top-level window: never shown by the program, titled with
    // Title(), so that it exists on the display like the application window of any other
    // program. On X11 it is the client leader that the toolkit names in each of the program's
    // windows, and closing it ends the program as closing the main form does.
    void Initialize();

    // Creates a form of class `Form` (constructed from this application and `args`), keeps it
    // until the application ends and sets `reference` to it. The first form created becomes the
    // main form.
    template <class Form, class... Args>
    void CreateForm(Form*& reference, Args&&... args) {
        auto form = std::make_unique<Form>(*this, std::forward<Args>(args)...);
        reference = form.get();
        AdoptForm(std::move(form));
    }

    // Shows the main form and runs the event loop until the main form is closed. Returns the
    // loop's exit code.
    int Run();

    // The application title: the program file's name without its directory, cut at its first
    // ".", every character but the first in lower case.
    const QString& Title() const { return title_; }
    static QString TitleFromProgramPath(std::string_view path);

    // The native id of the application's own top-level window (0 before Initialize).
    WId Handle() const;

    // The form that Run shows and whose closing ends the program (null before CreateForm).
    TForm* MainForm() const { return main_form_; }

    // Runs an event handler. A failure that leaves it is caught here and shown in the error box,
    // so that no exception ever crosses the event loop; the program then goes on. While the
    // pending work the loop watches goes on, the handler is held back and run after it, in
    // order with the user's input (see PendingWorkDriver).
    void Dispatch(const std::function<void()>& handler) noexcept;

    // Has the event loop carry `work` on between handlers, from now until the application ends.
    void WatchPendingWork(PendingWork work);

    // Shows the error box for a failure: its message (see ErrorBoxText), the application title
    // as caption, the error icon and one OK button. Returns when the user has closed it.
    void ShowException(const std::exception& failure);

    // The message as the error box shows it: with "." appended when its last character sorts
    // after ".".
    static QString ErrorBoxText(std::string_view message);

    // Ends the event loop; called when the main form closes.
    void Terminate();

  private:
    void AdoptForm(std::unique_ptr<TForm> form);
    void ShowMessage(const QString& text);

    QString title_;
    // What Qt is given as its command line; it keeps both for as long as it runs.
    std::string program_path_;
    int toolkit_argc_ = 1;
    char* toolkit_argv_[2] = {};
    std::unique_ptr<QApplication> qt_;
    std::unique_ptr<X11ApplicationWindow> x11_window_;
    std::unique_ptr<QWindow> handle_;
    std::unique_ptr<PendingWorkDriver> pending_work_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* main_form_ = nullptr;
};

}  // namespace tamvirel::forms
