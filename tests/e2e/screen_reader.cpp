// Reads alerts off the accessibility bus (AT-SPI 2) of a private D-Bus session.
#include "e2e/screen_reader.h"

#include "support/x_observer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>

#include <atomic>
#include <stdexcept>

namespace {

// An accessible object: the bus name of its application and its object path (AT-SPI's "(so)").
struct AccessibleRef {
    QString service;
    QDBusObjectPath path;
};

}  // namespace

// Lets QVariant and QDBusArgument carry AccessibleRef; the constructor registers it, and a list of
// it, with D-Bus before any reply is read.
Q_DECLARE_METATYPE(AccessibleRef)

namespace {

// Reads one AT-SPI "(so)" structure, so the order must stay string then object path, as in the
// signature.
const QDBusArgument& operator>>(const QDBusArgument& argument, AccessibleRef& ref) {
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

// Writes the same structure back out; qDBusRegisterMetaType needs both directions even though only
// replies are read here.
QDBusArgument& operator<<(QDBusArgument& argument, const AccessibleRef& ref) {
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

// AT-SPI's roles (AtspiRole) that an alert is read by.
constexpr unsigned RoleAlert = 2;
constexpr unsigned RoleLabel = 29;
constexpr unsigned RolePushButton = 43;

// AT-SPI's state (AtspiStateType) of an object on the screen, a bit of the state set.
constexpr unsigned StateShowing = 25;

// Each blocking call waits at most this long, and a tree walk makes several calls per child, so
// one unresponsive application can stall a walk for many times this.
constexpr int CallTimeoutMs = 3000;

// Gives each connection a distinct name, because connectToBus hands back the existing connection
// when the name is already in use; the counter is atomic, so readers in several threads never
// share a name.
QString UniqueConnectionName() {
    static std::atomic<int> next{0};
    return QStringLiteral("tamvirel-screen-reader-%1").arg(next++);
}

}  // namespace

namespace tamvirel::testing {

// A connection to the accessibility bus, made once it is asked for.
struct ScreenReader::Bus {
    QString name;
    // Disconnected until Connect assigns it a real connection.
    QDBusConnection connection{QString()};

    // The connection is closed by its name; dropping the QDBusConnection object alone leaves the
    // named connection open.
    ~Bus() { QDBusConnection::disconnectFromBus(name); }

    QDBusMessage Call(const AccessibleRef& ref, const char* interface, const char* method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path.path(),
                                                              QString::fromLatin1(interface),
                                                              QString::fromLatin1(method));
        message.setArguments(arguments);
        return connection.call(message, QDBus::Block, CallTimeoutMs);
    }

    // An error reply or an empty one yields no children, so the walks above simply stop at that
    // object.
    std::vector<AccessibleRef> Children(const AccessibleRef& ref) {
        const QDBusMessage reply = Call(ref, "org.a11y.atspi.Accessible", "GetChildren");
        std::vector<AccessibleRef> children;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return children;
        }
        QList<AccessibleRef> list;
        reply.arguments().front().value<QDBusArgument>() >> list;
        children.assign(list.begin(), list.end());
        return children;
    }

    // 0 on any failure, which is none of the roles searched for here.
    unsigned Role(const AccessibleRef& ref) {
        const QDBusMessage reply = Call(ref, "org.a11y.atspi.Accessible", "GetRole");
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().front().toUInt()
                   : 0;
    }

    // The name comes through Properties.Get as a variant wrapping a string; an empty string on
    // error.
    std::string Name(const AccessibleRef& ref) {
        const QDBusMessage reply =
            Call(ref, "org.freedesktop.DBus.Properties", "Get",
                 {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        return reply.arguments().front().value<QDBusVariant>().variant().toString().toStdString();
    }

    // GetState returns the state set as an array of 32-bit words, and bit 25 lies in the first
    // word: showing means states[0] & 0x2000000 is non-zero.
    bool Showing(const AccessibleRef& ref) {
        const QDBusMessage reply = Call(ref, "org.a11y.atspi.Accessible", "GetState");
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return false;
        }
        QList<unsigned> states;
        reply.arguments().front().value<QDBusArgument>() >> states;
        return states.size() > 0 && (states[0] & (1u << StateShowing)) != 0;
    }

    // Searches depth first. A child that has the role and is showing is recorded and not searched
    // below. Any other child is searched while depth is above 0. With depth 8 from lxqt-panel's
    // application, buttons up to 9 levels down are found.
    void Collect(const AccessibleRef& ref, unsigned role, int depth,
                 std::vector<std::string>& names) {
        for (const AccessibleRef& child : Children(ref)) {
            if (Role(child) == role && Showing(child)) {
                names.push_back(Name(child));
            } else if (depth > 0) {
                Collect(child, role, depth - 1, names);
            }
        }
    }

    // The labels and buttons within an alert, a few levels down (the buttons sit in a box).
    void Read(const AccessibleRef& ref, int depth, Alert& alert) {
        // A label or push button is recorded wherever it sits. Only children of other roles are
        // descended into, so labels or buttons nested under a button are never seen.
        for (const AccessibleRef& child : Children(ref)) {
            const unsigned role = Role(child);
            if (role == RoleLabel) {
                alert.texts.push_back(Name(child));
            } else if (role == RolePushButton) {
                alert.buttons.push_back(Name(child));
            } else if (depth > 0) {
                Read(child, depth - 1, alert);
            }
        }
    }

    // Only the top-level windows of each application are checked for the alert role, and the first
    // alert found is returned.
    std::optional<Alert> FindAlert() {
        const AccessibleRef registry{QStringLiteral("org.a11y.atspi.Registry"),
                                     QDBusObjectPath("/org/a11y/atspi/accessible/root")};
        // The registry's children are the applications; theirs, their top-level windows.
        for (const AccessibleRef& application : Children(registry)) {
            for (const AccessibleRef& window : Children(application)) {
                if (Role(window) != RoleAlert) {
                    continue;
                }
                Alert alert;
                alert.caption = Name(window);
                // Depth 2 reaches the buttons inside their box.
                Read(window, 2, alert);
                return alert;
            }
        }
        return std::nullopt;
    }
};

ScreenReader::ScreenReader(const XServer& server, const std::string& runtime_dir) {
    qDBusRegisterMetaType<AccessibleRef>();
    qDBusRegisterMetaType<QList<AccessibleRef>>();
    // --print-address=1 writes the bus address to the piped stdout, where ReadLine picks it up as
    // the first line.
    session_bus_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        .argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"},
        .env = {"DISPLAY=" + server.display(), "XDG_RUNTIME_DIR=" + runtime_dir},
        .pipe_stdout = true,
        .capture_stderr = true});
    const std::optional<std::string> address = session_bus_->ReadLine(std::chrono::seconds(10));
    if (!address || address->empty()) {
        throw std::runtime_error("the D-Bus session bus did not start: " + session_bus_->Stderr());
    }
    session_address_ = *address;
}

// The accessibility connection is closed first, while the daemon that carries the bus still runs.
ScreenReader::~ScreenReader() {
    bus_.reset();
    session_bus_->Stop();
}

std::vector<std::string> ScreenReader::ProgramEnv() const {
    // The second variable turns on Qt's accessibility bridge even when no screen reader has asked
    // for it.
    return {"DBUS_SESSION_BUS_ADDRESS=" + session_address_, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
}

// Connects only once; a failed attempt leaves bus_ null, so the next call tries again, which the
// polling callers rely on while the bus is still starting.
bool ScreenReader::Connect() {
    if (bus_ == nullptr) {
        // The session bus starts the accessibility bus when it is first asked where it is.
        const QString session_name = UniqueConnectionName();
        std::string a11y_address;
        {
            // The session connection lives only in this block, so the object is gone before
            // disconnectFromBus closes the named connection.
            QDBusConnection session = QDBusConnection::connectToBus(
                QString::fromStdString(session_address_), session_name);
            const QDBusMessage reply =
                session.call(QDBusMessage::createMethodCall(
                                 QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                 QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                             QDBus::Block, CallTimeoutMs);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                a11y_address = reply.arguments().front().toString().toStdString();
            }
        }
        QDBusConnection::disconnectFromBus(session_name);
        if (a11y_address.empty()) {
            return false;
        }
        // Built aside and stored only once connected, so a failed connection never sticks.
        auto bus = std::make_unique<Bus>();
        bus->name = UniqueConnectionName();
        bus->connection =
            QDBusConnection::connectToBus(QString::fromStdString(a11y_address), bus->name);
        if (!bus->connection.isConnected()) {
            return false;
        }
        bus_ = std::move(bus);
    }
    return true;
}

// Applications are matched by the Name of their accessible root, and the first match is read. An
// empty vector means the application is on the bus but shows nothing of that role, unlike nullopt.
std::optional<std::vector<std::string>> ScreenReader::ShownControls(const std::string& application,
                                                                    unsigned role, int depth) {
    if (!Connect()) {
        return std::nullopt;
    }
    const AccessibleRef registry{QStringLiteral("org.a11y.atspi.Registry"),
                                 QDBusObjectPath("/org/a11y/atspi/accessible/root")};
    // The registry's children are the applications.
    for (const AccessibleRef& app : bus_->Children(registry)) {
        if (bus_->Name(app) == application) {
            std::vector<std::string> names;
            bus_->Collect(app, role, depth, names);
            return names;
        }
    }
    return std::nullopt;
}

std::optional<ScreenReader::Alert> ScreenReader::WaitForAlert(std::chrono::milliseconds timeout) {
    if (!Connect()) {
        return std::nullopt;
    }
    std::optional<Alert> alert;
    // The lambda stores each attempt in alert, so after WaitUntil returns, success or timeout can
    // be read from alert itself, and its result is not needed.
    XObserver::WaitUntil([&] { return (alert = bus_->FindAlert()).has_value(); }, timeout);
    return alert;
}

}  // namespace tamvirel::testing
