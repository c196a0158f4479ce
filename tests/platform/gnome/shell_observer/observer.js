// What the Shell itself shows of the session's windows, read for the tests from inside the Shell:
// a D-Bus object on the Shell's connection whose one method gives the tab list, what Alt+Tab's
// two switchers would show, the overview's window previews and workspace thumbnails, and the
// dash's running apps, as JSON; and a second that takes the session to the lock screen's mode and
// back. Each form puts its imports before this text (Gio, GLib, Meta,
// Main, AltTab, WindowPreview, WorkspaceThumbnail, Config) and its Extension class after it.

const OBSERVER_PATH = '/org/example/tamvirel/tests/ShellObserver';
const OBSERVER_XML = `<node>
  <interface name="org.example.tamvirel.tests.ShellObserver">
    <method name="Observe">
      <arg type="s" direction="out" name="json"/>
    </method>
    <method name="SetLocked">
      <arg type="b" direction="in" name="locked"/>
    </method>
  </interface>
</node>`;

// Resolves once `signal` is emitted on the overview (or at once when `done` holds already);
// rejects after a few seconds.
function overviewSettles(done, signal) {
    return new Promise((resolve, reject) => {
        if (done()) {
            resolve();
            return;
        }
        let timeout = 0;
        const handler = Main.overview.connect(signal, () => {
            Main.overview.disconnect(handler);
            GLib.source_remove(timeout);
            resolve();
        });
        timeout = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 5000, () => {
            Main.overview.disconnect(handler);
            reject(new Error(`the overview was not ${signal} within 5 s`));
            return GLib.SOURCE_REMOVE;
        });
    });
}

// After the frame that is being drawn: the dash's queued redisplay runs before a redraw.
function nextFrame() {
    return new Promise(resolve => {
        const laters = global.compositor?.get_laters?.();
        if (laters)
            laters.add(Meta.LaterType.IDLE, () => resolve());
        else
            Meta.later_add(Meta.LaterType.IDLE, () => resolve());
    });
}

function titleOf(window) {
    return window.get_title() ?? '';
}

function actorsOf(root, type, found = []) {
    if (root instanceof type)
        found.push(root);
    for (const child of root.get_children())
        actorsOf(child, type, found);
    return found;
}

// Alt+Tab's popups as the keys would open them, built and read without being shown.
function switcherItems() {
    const windowPopup = new AltTab.WindowSwitcherPopup();
    const windowSwitcher = windowPopup._items.map(icon => titleOf(icon.window));
    windowPopup.destroy();
    const appPopup = new AltTab.AppSwitcherPopup();
    const appSwitcher = appPopup._items.flatMap(icon => icon.cachedWindows.map(titleOf));
    appPopup.destroy();
    return {windowSwitcher, appSwitcher};
}

async function observe() {
    const focus = global.display.focus_window;
    const windows = global.display.list_all_windows()
        .filter(w => !w.is_override_redirect())
        .map(w => ({
            id: w.get_id(),
            title: titleOf(w),
            x11: w.get_client_type() === Meta.WindowClientType.X11,
            minimized: w.minimized,
            showing: w.showing_on_its_workspace(),
            focused: w === focus,
        }));
    const tabList = global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null).map(titleOf);
    const sessionMode = Main.sessionMode.currentMode;
    // The lock screen has neither Alt+Tab nor the overview.
    if (sessionMode !== 'user')
        return JSON.stringify({shellVersion: Config.PACKAGE_VERSION, sessionMode, windows, tabList});

    // Alt+Tab opens only outside the overview.
    Main.overview.hide();
    await overviewSettles(() => !Main.overview.visible, 'hidden');
    const {windowSwitcher, appSwitcher} = switcherItems();

    Main.overview.show();
    await overviewSettles(() => Main.overview.visible && !Main.overview.animationInProgress,
        'shown');
    await nextFrame();
    const overviewGroup = Main.layoutManager.overviewGroup;
    const overview = actorsOf(overviewGroup, WindowPreview.WindowPreview)
        .map(preview => titleOf(preview.metaWindow));
    const thumbnails = actorsOf(overviewGroup, WorkspaceThumbnail.WindowClone)
        .map(clone => titleOf(clone.metaWindow));
    const dash = Main.overview.dash._box.get_children()
        .filter(item => item.child?._delegate?.app)
        .map(item => {
            const app = item.child._delegate.app;
            return {app: app.get_name() ?? '', windows: app.get_windows().map(titleOf)};
        });
    Main.overview.hide();
    await overviewSettles(() => !Main.overview.visible, 'hidden');

    return JSON.stringify({
        shellVersion: Config.PACKAGE_VERSION, sessionMode,
        windows, tabList, windowSwitcher, appSwitcher, overview, thumbnails, dash,
    });
}

class ShellObserver {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(OBSERVER_XML, {
            ObserveAsync: (params, invocation) => {
                observe().then(
                    json => invocation.return_value(new GLib.Variant('(s)', [json])),
                    error => invocation.return_error_literal(Gio.DBusError,
                        Gio.DBusError.FAILED, String(error)));
            },
            // The session mode that the screen shield pushes when it locks and pops when it
            // unlocks (js/ui/screenShield.js); the extension system disables every extension
            // that does not name the mode. A Shell without logind has no screen shield.
            SetLocked: locked => {
                if (locked)
                    Main.sessionMode.pushMode('unlock-dialog');
                else
                    Main.sessionMode.popMode('unlock-dialog');
            },
        });
        this._exported.export(Gio.DBus.session, OBSERVER_PATH);
    }

    disable() {
        this._exported.unexport();
        this._exported = null;
    }
}
