// Tests only: the Shell's own list of windows over D-Bus, shared by the observer's two forms
// (pasted into each form's extension.js by cmake/gnome_extension.cmake).
const kInterface = `<node>
  <interface name="org.tamvirel.TestObserver">
    <method name="WindowTitles">
      <arg type="as" direction="out" name="titles"/>
    </method>
    <signal name="Changed"/>
  </interface>
</node>`;

// Lists the windows of every workspace that the Alt+Tab switcher and a task list take, in the
// Shell's own order: Meta.Display.get_tab_list with NORMAL_ALL (minimized ones too, skip-taskbar
// ones not). Says Changed whenever that list may have changed, so that a test waits for the
// signal rather than asking again and again; its method call is answered in a later turn of the
// Shell's main loop, when the change is complete.
class Observer {
    constructor() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(kInterface, this);
        this._windows = new Map();
        // Meta.Display's 'window-created' for a new window, 'restacked' for one mapped, raised,
        // minimized or moved to another workspace.
        this._displaySignals = [
            global.display.connect('window-created', (display, window) => this._watch(window)),
            global.display.connect('restacked', () => this._changed()),
        ];
        for (const actor of global.get_window_actors())
            this._watch(actor.meta_window);
        this._exported.export(Gio.DBus.session, '/org/tamvirel/TestObserver');
    }

    WindowTitles() {
        return global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null)
            .map(window => window.get_title() ?? '');
    }

    destroy() {
        for (const id of this._displaySignals)
            global.display.disconnect(id);
        for (const window of [...this._windows.keys()])
            this._unwatch(window);
        this._exported.unexport();
    }

    _watch(window) {
        if (this._windows.has(window))
            return;
        this._windows.set(window, [
            window.connect('notify::title', () => this._changed()),
            window.connect('unmanaged', () => {
                this._unwatch(window);
                this._changed();
            }),
        ]);
        this._changed();
    }

    _unwatch(window) {
        for (const id of this._windows.get(window) ?? [])
            window.disconnect(id);
        this._windows.delete(window);
    }

    _changed() {
        this._exported.emit_signal('Changed', null);
    }
}
