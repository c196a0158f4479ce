// Pending work driven from the event loop, and the input held back while it goes on.
#include "platform/forms/pending_work.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace tamvirel::forms {

namespace {

// The user's input: what could start a handler, or change what a held click acts on (the
// list's selection, the focus), so it is held in order with the clicks.
bool IsInput(const QEvent& event) {
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            return true;
        default:
            return false;
    }
}

}  // namespace

PendingWorkDriver::PendingWorkDriver(PendingWork work) : work_(std::move(work)) {
    deadline_timer_.setSingleShot(true);
    deadline_timer_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_timer_, &QTimer::timeout, this, [this] { Process(); });
    delivery_timer_.setSingleShot(true);
    connect(&delivery_timer_, &QTimer::timeout, this, [this] { DeliverHeld(); });
    if (work_.file_descriptor >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(work_.file_descriptor, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Process(); });
    }
    QCoreApplication::instance()->installEventFilter(this);
}

PendingWorkDriver::~PendingWorkDriver() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool PendingWorkDriver::MustWait() const {
    return handlers_running_ == 0 && !delivering_ && (work_.pending() || !held_.empty());
}

void PendingWorkDriver::Hold(std::function<void()> handler) {
    held_.push_back({nullptr, nullptr, std::move(handler)});
    Reschedule();
}

void PendingWorkDriver::HandlerEnds() {
    if (--handlers_running_ == 0) {
        // Not from inside the handler's caller: at the top of the loop.
        deadline_timer_.start(0);
    }
}

bool PendingWorkDriver::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWindowType() || !IsInput(*event) || !MustWait()) {
        return false;
    }
    held_.push_back({static_cast<QWindow*>(watched), std::unique_ptr<QEvent>(event->clone()), {}});
    return true;
}

void PendingWorkDriver::Process() {
    if (handlers_running_ > 0) {
        deadline_timer_.start(0);  // again once the handler is over: never inside one
        return;
    }
    work_.process();
    Reschedule();
}

void PendingWorkDriver::Reschedule() {
    if (work_.pending()) {
        delivery_timer_.stop();
        const std::optional<std::chrono::steady_clock::time_point> next = work_.next_deadline();
        if (next) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *next - std::chrono::steady_clock::now());
            deadline_timer_.start(static_cast<int>(std::max<std::int64_t>(0, left.count())));
        }
        return;
    }
    deadline_timer_.stop();
    if (!held_.empty()) {
        delivery_timer_.start(0);
    }
}

void PendingWorkDriver::DeliverHeld() {
    if (handlers_running_ > 0) {
        delivery_timer_.start(0);
        return;
    }
    // One at a time, in order, until one of them sets work going again.
    while (!held_.empty() && !work_.pending()) {
        Held next = std::move(held_.front());
        held_.pop_front();
        delivering_ = true;
        if (next.handler) {
            next.handler();
        } else if (next.window != nullptr) {
            QCoreApplication::sendEvent(next.window, next.event.get());
        }
        delivering_ = false;
    }
    Reschedule();
}

}  // namespace tamvirel::forms
