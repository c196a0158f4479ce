// The window service of the Tamvirel extension, shared by its two forms: the D-Bus object through
// which Tamvirel lists, hides and shows the native Wayland windows of the session. Each form puts
// its own imports before this text and its own Extension class after it; this text uses Gio, GLib,
// Meta, Shell, Main (js/ui/main.js) and Workspace (js/ui/workspace.js) from them.

const WINDOW_SERVICE_PATH = '/org/example/tamvirel/ShellWindows';
const WINDOW_SERVICE_XML = `<node>
  <interface name="org.example.tamvirel.ShellWindows">
    <method name="ListWindows">
      <arg type="a(ts)" direction="out" name="windows"/>
    </method>
    <method name="Hide">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="known"/>
    </method>
    <method name="Show">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="known"/>
    </method>
  </interface>
</node>`;

// The kinds of window a user can tell apart and switch to: top-level windows and their dialogs,
// not menus, tooltips or the desktop.
const LISTED_TYPES = [
    Meta.WindowType.NORMAL,
    Meta.WindowType.DIALOG,
    Meta.WindowType.MODAL_DIALOG,
    Meta.WindowType.UTILITY,
];

// The windows that the latest disable() left hidden, shown when the main loop is next idle unless
// an enable() comes first and takes them back. The Shell disables and at once re-enables every
// extension enabled after one that it disables (its "rebase" of the extension order in
// js/ui/extensionSystem.js, _callExtensionDisable), as when the lock screen disables the
// extensions that do not run there: that must not show what the user hid.
let handover = null; // {windows, source}

// `injections` is the form's helper for patching prototypes: overrideMethod(prototype, name,
// createOverride) and clear(), as GNOME 45's InjectionManager has them.
class WindowService {
    constructor(injections) {
        this._injections = injections;
        this._hidden = new Map(); // Meta.Window -> its signal handler ids
        this._exported = null;
    }

    enable() {
        const hidden = this._hidden;

        // The tab list is what Alt+Tab's two switchers (altTab.js getWindows(), behind
        // AppSwitcher and WindowSwitcherPopup.prototype._getWindowList) and the window cycler
        // start from: Meta.Display.get_tab_list, called from JavaScript. The C side keeps its
        // own list; only the Shell's JavaScript sees this one.
        this._injections.overrideMethod(Meta.Display.prototype, 'get_tab_list',
            original => function (...args) {
                return original.apply(this, args).filter(w => !hidden.has(w));
            });

        // The overview's workspace previews keep minimized windows; they add a window only where
        // Workspace.prototype._isOverviewWindow (js/ui/workspace.js) accepts it, asked each time
        // the overview opens and when a window arrives on the workspace. The thumbnails leave
        // minimized windows out by themselves (WorkspaceThumbnail._isOverviewWindow asks
        // showing_on_its_workspace()).
        this._injections.overrideMethod(Workspace.Workspace.prototype, '_isOverviewWindow',
            original => function (window) {
                return !hidden.has(window) && original.call(this, window);
            });

        // The dash's running apps are Shell.AppSystem.get_running() as js/ui/dash.js
        // _redisplay() reads it (Alt+Tab's AppSwitcherPopup reads it too). An app whose every
        // window is hidden is left out; the C side still counts it as running.
        this._injections.overrideMethod(Shell.AppSystem.prototype, 'get_running',
            original => function (...args) {
                return original.apply(this, args).filter(app => {
                    const windows = app.get_windows();
                    return windows.length === 0 || !windows.every(w => hidden.has(w));
                });
            });

        this._exported = Gio.DBusExportedObject.wrapJSObject(WINDOW_SERVICE_XML, {
            ListWindows: () => this._listWindows(),
            Hide: id => this._hide(id),
            Show: id => this._show(id),
        });
        this._exported.export(Gio.DBus.session, WINDOW_SERVICE_PATH);

        if (handover !== null) {
            GLib.source_remove(handover.source);
            const {windows} = handover;
            handover = null;
            const managed = global.display.list_all_windows();
            windows.filter(w => managed.includes(w) && w.minimized).forEach(w => this._track(w));
            this._refreshDash();
        }
    }

    disable() {
        this._exported?.unexport();
        this._exported = null;
        const windows = [...this._hidden.keys()];
        windows.forEach(w => this._forget(w));
        this._injections.clear();
        this._refreshDash();
        if (windows.length > 0) {
            const source = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
                handover = null;
                const managed = global.display.list_all_windows();
                windows.filter(w => managed.includes(w)).forEach(w => w.unminimize());
                return GLib.SOURCE_REMOVE;
            });
            handover = {windows, source};
        }
    }

    // The native windows, in the order the Shell made them: [id, title] pairs. get_id() is
    // unique for the Shell's session and never reused.
    _listWindows() {
        return this._nativeWindows()
            .sort((a, b) => a.get_id() - b.get_id())
            .map(w => [w.get_id(), w.get_title() ?? '']);
    }

    _hide(id) {
        const window = this._findWindow(id);
        if (window === null)
            return false;
        if (!this._hidden.has(window)) {
            this._track(window);
            window.minimize();
            this._refreshDash();
        }
        return true;
    }

    // Kept out of the lists from now on. Forgotten when it goes, or when something else brings it
    // back (the app grid, a favourite, the app itself): then it is a visible window like any
    // other.
    _track(window) {
        this._hidden.set(window, [
            window.connect('unmanaged', () => this._forget(window)),
            window.connect('notify::minimized', () => {
                if (!window.minimized)
                    this._forget(window);
            }),
        ]);
    }

    _show(id) {
        const window = this._findWindow(id);
        if (window === null)
            return false;
        this._forget(window);
        window.unminimize();
        window.activate(global.display.get_current_time_roundtrip());
        return true;
    }

    _forget(window) {
        const handlers = this._hidden.get(window);
        if (handlers === undefined)
            return;
        this._hidden.delete(window);
        handlers.forEach(handler => window.disconnect(handler));
        this._refreshDash();
    }

    // Dash.prototype._queueRedisplay (js/ui/dash.js), reached through Main.overview.dash: the
    // dash otherwise reads the running apps again only when an app's state changes.
    _refreshDash() {
        Main.overview.dash?._queueRedisplay?.();
    }

    _nativeWindows() {
        return global.display.list_all_windows().filter(w =>
            w.get_client_type() === Meta.WindowClientType.WAYLAND &&
            !w.is_override_redirect() &&
            LISTED_TYPES.includes(w.get_window_type()));
    }

    // The native window whose id is `id`, or null: an id the Shell never gave, one of a window
    // that is gone, or an XWayland window's, which the X11 side handles.
    _findWindow(id) {
        if (!Number.isSafeInteger(id))
            return null;
        return this._nativeWindows().find(w => w.get_id() === id) ?? null;
    }
}
