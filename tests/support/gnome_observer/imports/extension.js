// Tests only: the Shell's own list of windows over D-Bus, for the Wayland desktop's tests
// (GNOME Shell 43-44, the imports form of an extension).
const { Gio, Meta } = imports.gi;

const kInterface = `<node>
  <interface name="org.tamvirel.TestObserver">
    <method name="WindowTitles">
      <arg type="as" direction="out" name="titles"/>
    </method>
  </interface>
</node>`;

// The windows of every workspace that the Alt+Tab switcher and a task list take, in the Shell's
// own order: Meta.Display.get_tab_list with NORMAL_ALL (minimized ones too, skip-taskbar not).
class Observer {
    WindowTitles() {
        return global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null)
            .map(window => window.get_title() ?? '');
    }
}

class Extension {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(kInterface, new Observer());
        this._exported.export(Gio.DBus.session, '/org/tamvirel/TestObserver');
    }

    disable() {
        this._exported.unexport();
        this._exported = null;
    }
}

function init() {
    return new Extension();
}
