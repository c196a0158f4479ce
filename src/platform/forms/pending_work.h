// Work a window-system layer carries on between handlers, driven by the event loop, and the
// user's input held back until it is over.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QEvent;

namespace tamvirel::forms {

// What the loop is given of a layer's pending work: the descriptor whose events carry it on,
// whether it goes on, the call that carries it on as far as it goes without waiting, and when
// that call is due next even if nothing arrives.
struct PendingWork {
    int file_descriptor = -1;
    std::function<bool()> pending;
    std::function<void()> process;
    std::function<std::optional<std::chrono::steady_clock::time_point>()> next_deadline;
    // Whether the descriptor's connection has broken: a broken socket reads as ready for ever,
    // so it is no longer watched.
    std::function<bool()> broken;
};

// Drives a layer's pending work from the event loop: `process` runs when the descriptor is
// readable, at the next deadline and after every handler, never inside a handler. While the work
// goes on, the window keeps answering (it repaints, answers the manager's pings), but the
// user's input to the program's windows, and every handler, is held back and then delivered in
// the order it came, once the work is over: a click acts on the list as it is by then, and no
// handler runs while the layer is in the middle of something. A click is delivered to the widget
// it was given to; a key to the widget that has the focus when it is delivered. Input that comes
// while a handler runs (inside a message box's own loop) is never held.
class PendingWorkDriver : public QObject {
  public:
    explicit PendingWorkDriver(PendingWork work);
    ~PendingWorkDriver() override;
    PendingWorkDriver(const PendingWorkDriver&) = delete;
    PendingWorkDriver& operator=(const PendingWorkDriver&) = delete;

    // Whether a handler asked for now must wait: the work goes on, or input held back during it
    // is still to be delivered before it.
    bool MustWait() const;
    // Holds `handler` back, to run after the input held before it.
    void Hold(std::function<void()> handler);
    // Marks a handler running (input then passes), and its end: the work is then carried on at
    // once, as the handler's calls may have brought it events that no descriptor shows.
    void HandlerBegins() { ++handlers_running_; }
    void HandlerEnds();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Process();
    // Arms the timer for the work's next deadline, or, once it is over, for the delivery of
    // what was held.
    void Reschedule();
    void DeliverHeld();

    PendingWork work_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer deadline_timer_;
    QTimer delivery_timer_;
    // What was held, in the order it came: input to one of the program's widgets, or a handler.
    struct Held {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event;
        std::function<void()> handler;
    };
    std::deque<Held> held_;
    int handlers_running_ = 0;
    bool delivering_ = false;
};

}  // namespace tamvirel::forms
