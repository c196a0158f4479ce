// Pending work driven from the event loop, and the input held back while it goes on.
#include "platform/forms/pending_work.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>

namespace tamvirel::forms {

namespace {

// A copy of the user's input to keep until it is delivered: what could start a handler, or change
// what a held click acts on (the list's selection, the focus); null for any other event. Made
// anew from the event's values: a pointer event's clone shares its point with the device, whose
// next event moves it.
std::unique_ptr<QEvent> CopyOfInput(const QEvent& event) {
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            const auto& mouse = static_cast<const QMouseEvent&>(event);
            return std::make_unique<QMouseEvent>(
                mouse.type(), mouse.position(), mouse.scenePosition(), mouse.globalPosition(),
                mouse.button(), mouse.buttons(), mouse.modifiers(), mouse.pointingDevice());
        }
        case QEvent::Wheel: {
            const auto& wheel = static_cast<const QWheelEvent&>(event);
            return std::make_unique<QWheelEvent>(
                wheel.position(), wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(),
                wheel.buttons(), wheel.modifiers(), wheel.phase(), wheel.inverted(), wheel.source(),
                wheel.pointingDevice());
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto& key = static_cast<const QKeyEvent&>(event);
            return std::make_unique<QKeyEvent>(
                key.type(), key.key(), key.modifiers(), key.nativeScanCode(),
                key.nativeVirtualKey(), key.nativeModifiers(), key.text(), key.isAutoRepeat(),
                static_cast<quint16>(key.count()), key.device());
        }
        default:
            return nullptr;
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
    // Held where the window has delivered it: at the widget under the pointer, or the one with
    // the focus, in that widget's own coordinates.
    if (!watched->isWidgetType() || !event->spontaneous() || !MustWait()) {
        return false;
    }
    std::unique_ptr<QEvent> copy = CopyOfInput(*event);
    if (copy == nullptr) {
        return false;
    }
    held_.push_back({watched, std::move(copy), {}});
    return true;
}

void PendingWorkDriver::Process() {
    if (handlers_running_ > 0) {
        deadline_timer_.start(0);  // again once the handler is over: never inside one
        return;
    }
    work_.process();
    if (notifier_ != nullptr && work_.broken && work_.broken()) {
        notifier_->setEnabled(false);
    }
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
        } else if (next.target != nullptr) {
            // A key goes where the keyboard's focus is by now: a Tab held before it has moved it,
            // as it would have had the keys come one after the other.
            const bool key =
                next.event->type() == QEvent::KeyPress || next.event->type() == QEvent::KeyRelease;
            QObject* const focus = key ? QApplication::focusWidget() : nullptr;
            QCoreApplication::sendEvent(focus != nullptr ? focus : next.target.data(),
                                        next.event.get());
        }
        delivering_ = false;
    }
    Reschedule();
}

}  // namespace tamvirel::forms
