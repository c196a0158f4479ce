// Tests only: the Shell's own list of windows over D-Bus, for the Wayland desktop's tests
// (GNOME Shell 45 and later, the ES-module form of an extension).
import Gio from 'gi://Gio';
import Meta from 'gi://Meta';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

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

export default class TestObserver extends Extension {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(kInterface, new Observer());
        this._exported.export(Gio.DBus.session, '/org/tamvirel/TestObserver');
    }

    disable() {
        this._exported.unexport();
        this._exported = null;
    }
}
