#!/usr/bin/python3
"""velk's icon in an old-style system tray (XEmbed), where no status notifier
host runs: on Xvfb with a private session bus, against the test's own tray
(test_tray.py) and Debian's trayer. Usage: tray_test.py VELK SOURCE_DIR CASE
[SHOTS_DIR]. Exit 77: cannot run here (the reason on stdout)."""
import os, shutil, signal, subprocess, sys, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, '..', 'lib'))
import velk_world
from velk_world import Peer, check, ended, err_of, panel_png, skip, wait_for

VELK, SOURCE, CASE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
SHOTS = sys.argv[4] if len(sys.argv) > 4 else os.environ.get('SHOTS')
SIZE, BACKGROUND = 24, 0x3a6b8c

try:
    from Xlib import X, display
except ImportError:
    skip('python3-xlib is not installed for ' + sys.executable)
for tool in ('Xvfb', 'xdotool', 'dbus-daemon'):
    if not shutil.which(tool):
        skip(tool + ' is not installed')
if not os.path.exists(os.path.join(os.path.dirname(VELK), 'velk-tray.so')):
    skip('velk was built without the system tray part (Xrender, Xft)')


class Tray:
    """test_tray.py: its lines as they come."""

    def __init__(self, w, size=SIZE, background=BACKGROUND):
        self.lines = []
        self.p = w.start([sys.executable, os.path.join(HERE, 'test_tray.py'), str(size), '%06x' % background],
                         env=w.xenv, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self.read, daemon=True).start()
        wait_for('the tray', lambda: 'ready' in self.lines)

    def read(self):
        for line in self.p.stdout:
            self.lines.append(line.strip())

    def docked(self, n=1):
        got = [l.split()[1] for l in self.lines if l.startswith('docked ')]
        return got if len(got) >= n else None


class World(velk_world.World):
    """A folder, a private session bus, an Xvfb display, a POP3 peer."""

    def __init__(self):
        super().__init__('velk-tray-')
        self.display = velk_world.xvfb(self, '640x480x24')
        self.xenv = dict(os.environ, DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.x = wait_for('the display', lambda: self.open_display())
        wait_for('the session bus', lambda: 'org.freedesktop.DBus' in self.bus_names())
        self.peer = Peer()

    def open_display(self):
        try:
            return display.Display(self.display)
        except Exception:
            return None

    def velk(self, flags=0, minutes=127):
        folder = self.mailbox('box', '127.0.0.1:%d' % self.peer.port, flags, minutes)
        return self.run_velk(VELK, folder, HOME=self.dir, DISPLAY=self.display,
                             LSAN_OPTIONS=velk_world.lsan_options())

    def watcher(self, *how):
        log = os.path.join(self.dir, 'watcher.log')
        open(log, 'w').close()
        p = self.start([sys.executable, os.path.join(SOURCE, 'tests', 'bus', 'sn_watcher.py'), log] + list(how),
                       env=self.xenv)
        wait_for('the watcher', lambda: 'org.kde.StatusNotifierWatcher' in self.bus_names())
        return p, log

    def bus_names(self):
        r = subprocess.run(['dbus-send', '--bus=' + self.address, '--print-reply', '--dest=org.freedesktop.DBus',
                            '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames'], capture_output=True, text=True)
        return r.stdout

    def xdo(self, *args):
        return subprocess.run(['xdotool'] + list(args), env=self.xenv, capture_output=True, text=True)

    def close(self):
        self.peer.close()
        super().close()


def pixels(w, x, y, width, height):
    """The screen's pixels there, as (r, g, b) rows."""
    w.x.sync()
    img = w.x.screen().root.get_image(x, y, width, height, X.ZPixmap, 0xffffffff)
    data = img.data
    return [[(data[(j * width + i) * 4 + 2], data[(j * width + i) * 4 + 1], data[(j * width + i) * 4])
             for i in range(width)] for j in range(height)]


def over(name, size, background):
    """Panel icon NAME at SIZE blended over a background of one colour, as (r, g, b) rows."""
    _, _, rgba = panel_png(name, size)
    bg = ((background >> 16) & 0xff, (background >> 8) & 0xff, background & 0xff)
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            px = rgba[(j * size + i) * 4:(j * size + i) * 4 + 4]
            a = px[3]
            row.append(tuple((px[k] * a + bg[k] * (255 - a) + 127) // 255 for k in range(3)))
        rows.append(row)
    return rows


def differs(a, b, slack=3):
    return sum(1 for ra, rb in zip(a, b) for pa, pb in zip(ra, rb) if any(abs(x - y) > slack for x, y in zip(pa, pb)))


def window_by_class(w, name):
    out = w.xdo('search', '--onlyvisible', '--classname', '^%s$' % name).stdout.split()
    return int(out[0]) if out else None


def geometry(w, win):
    g = w.x.create_resource_object('window', win).get_geometry()
    t = w.x.create_resource_object('window', win).translate_coords(w.x.screen().root, 0, 0)
    return -t.x, -t.y, g.width, g.height


def inked(w, win):
    """How many of a window's pixels are dark: its text drawn on its light background."""
    return sum(1 for row in pixels(w, *geometry(w, win)) for (r, g, b) in row if r + g + b < 200)


def click_at(w, x, y, button):
    w.xdo('mousemove', str(x), str(y))
    w.xdo('click', str(button))


def user_window(w):
    """A window of the user's, with the keyboard focus."""
    d = w.open_display()
    win = d.screen().root.create_window(300, 300, 100, 50, 0, d.screen().root_depth, override_redirect=True,
                                        background_pixel=0xffffff)
    win.map()
    d.sync()
    win.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    return d, win


def focused(d):
    return d.get_input_focus().focus.id


# ---- the cases

def case_tray_docked(w):
    """No status notifier host, a tray: docked, the icon drawn as the panel
    icon over the tray, the tooltip, a left click checks, the menu's Check
    now and Quit; the user's window keeps the keyboard focus throughout."""
    d, mine = user_window(w)
    tray = Tray(w)
    p = w.velk()
    wait_for('the icon docked', tray.docked)
    wait_for('the first check', lambda: w.peer.connections >= 1)
    want = over('velk-no-mail', SIZE, BACKGROUND)
    check(wait_for('the icon drawn', lambda: differs(pixels(w, 0, 0, SIZE, SIZE), want) == 0 or None, 10),
          'the icon is not velk-no-mail over the tray')
    check('no panel' not in err_of(p), 'said no panel shows it, with a tray: ' + err_of(p))
    # The tooltip, named as its title line reads.
    w.xdo('mousemove', str(SIZE // 2), str(SIZE // 2))
    tip = wait_for('the tooltip', lambda: window_by_class(w, 'velk-tip'))
    name = w.x.create_resource_object('window', tip).get_full_property(w.x.intern_atom('_NET_WM_NAME'), 0)
    check(name and b'user@127.0.0.1' in name.value and b'No mail' in name.value, 'tooltip named %r' % name)
    # A left click is Check now.
    before = w.peer.connections
    w.xdo('click', '1')
    wait_for('a check from the left click', lambda: w.peer.connections > before)
    check(window_by_class(w, 'velk-tip') is None, 'the tooltip stayed over the click')
    # The menu: its first row is Check now, its last Quit.
    click_at(w, SIZE // 2, SIZE // 2, 3)
    menu = wait_for('the menu', lambda: window_by_class(w, 'velk-menu'))
    x, y, mw, mh = geometry(w, menu)
    check(y >= SIZE, 'the menu at %d,%d covers the icon' % (x, y))
    before = w.peer.connections
    click_at(w, x + mw // 2, y + 5, 1)
    wait_for('a check from Check now', lambda: w.peer.connections > before)
    wait_for('the menu closed', lambda: window_by_class(w, 'velk-menu') is None)
    # A click elsewhere closes it and chooses nothing.
    click_at(w, SIZE // 2, SIZE // 2, 3)
    wait_for('the menu again', lambda: window_by_class(w, 'velk-menu'))
    click_at(w, 500, 400, 1)
    wait_for('the menu closed by a click elsewhere', lambda: window_by_class(w, 'velk-menu') is None)
    check(focused(d) == mine.id, 'the keyboard focus left the user\'s window')
    click_at(w, SIZE // 2, SIZE // 2, 3)
    menu = wait_for('the menu for Quit', lambda: window_by_class(w, 'velk-menu'))
    x, y, mw, mh = geometry(w, menu)
    click_at(w, x + mw // 2, y + mh - 5, 1)
    check(ended(p) == 0, 'Quit from the tray menu: ' + err_of(p))
    wait_for('the icon gone', lambda: any(l.startswith('gone ') for l in tray.lines))


def case_tray_count(w):
    """Mail waiting: the panel icon of new mail with its count on it, at a size drawn for the panel and one scaled."""
    for size in (SIZE, 30):
        w.peer.stat = '+OK 3 3000'
        tray = Tray(w, size)
        p = w.velk()
        wait_for('the icon docked', tray.docked)
        wait_for('the check', lambda: w.peer.connections >= 1)
        # Red under white in the lower right corner, the icon elsewhere.
        corner = lambda: pixels(w, size - size // 4, size - size // 4, size // 4, size // 4)
        red = lambda: sum(1 for row in corner() for (r, g, b) in row if r > 150 and g < 80 and b < 80)
        wait_for('the count drawn at %d px' % size, lambda: red() > size // 4)
        top = pixels(w, 0, 0, size, size // 2)
        check(differs(top, [[((BACKGROUND >> 16) & 0xff, (BACKGROUND >> 8) & 0xff, BACKGROUND & 0xff)] * size]
                      * (size // 2)) > size, 'no icon drawn at %d px' % size)
        p.send_signal(signal.SIGTERM)
        ended(p)
        tray.p.kill()
        tray.p.wait()


def case_tray_later(w):
    """The tray comes after velk: said once that nothing shows the item, then docked at MANAGER."""
    p = w.velk()
    wait_for('the word that no panel shows it', lambda: 'no panel shows the status item' in err_of(p))
    tray = Tray(w)
    wait_for('the icon docked at MANAGER', tray.docked)
    check(err_of(p).count('no panel') == 1, 'not said once: ' + err_of(p))


def case_tray_killed(w):
    """The tray killed: velk goes on, and docks in the next one."""
    tray = Tray(w)
    p = w.velk()
    wait_for('the icon docked', tray.docked)
    tray.p.kill()
    tray.p.wait()
    again = Tray(w)
    wait_for('the icon docked in the new tray', again.docked)
    check(p.poll() is None, 'velk ended with the tray: ' + err_of(p))
    before = w.peer.connections
    w.xdo('mousemove', str(SIZE // 2), str(SIZE // 2))
    w.xdo('click', '1')
    wait_for('a check from the new tray', lambda: w.peer.connections > before)


def case_tray_host(w):
    """A status notifier host: no tray icon; the host goes, the tray takes
    the icon; it comes back, the icon leaves the tray."""
    watcher, log = w.watcher()
    tray = Tray(w)
    p = w.velk()
    wait_for('the item registered', lambda: open(log).read())
    # velk answers a call only after the registration's reply: it has decided by then.
    name = 'org.kde.StatusNotifierItem-%d-1' % p.pid
    r = subprocess.run(['dbus-send', '--bus=' + w.address, '--print-reply', '--dest=' + name, '/StatusNotifierItem',
                        'org.freedesktop.DBus.Properties.Get', 'string:org.kde.StatusNotifierItem', 'string:Id'],
                       capture_output=True, text=True)
    check('velk' in r.stdout, 'the item did not answer: ' + r.stderr)
    w.x.sync()
    check(not tray.docked(), 'a tray icon beside the status item')
    watcher.kill()
    watcher.wait()
    wait_for('the tray taking the icon over', tray.docked)
    watcher, _ = w.watcher()
    wait_for('the icon gone from the tray with a host back', lambda: any(l.startswith('gone ') for l in tray.lines))
    # And in the tray again, its tooltip drawn by a display opened afresh.
    watcher.kill()
    watcher.wait()
    wait_for('the tray taking the icon over again', lambda: tray.docked(2))
    w.xdo('mousemove', str(SIZE // 2), str(SIZE // 2))
    tip = wait_for('the tooltip', lambda: window_by_class(w, 'velk-tip'))
    check(wait_for('its text', lambda: inked(w, tip) > 50 or None, 10), 'no text in the tooltip')
    check(p.poll() is None, 'velk ended: ' + err_of(p))


def case_tray_watcher_no_host(w):
    """A watcher that says no host shows its items: the tray takes the
    icon; a host registered with it later takes the icon from the tray."""
    watcher, log = w.watcher('nohost')
    tray = Tray(w)
    p = w.velk()
    wait_for('the item registered', lambda: open(log).read())
    wait_for('the icon docked beside a watcher without a host', tray.docked)
    watcher.send_signal(signal.SIGUSR1)
    wait_for('the icon gone from the tray with a host', lambda: any(l.startswith('gone ') for l in tray.lines))
    check('no panel' not in err_of(p), 'said no panel shows it, with a tray: ' + err_of(p))
    check(p.poll() is None, 'velk ended: ' + err_of(p))


def trayer(w, tint):
    """Debian's trayer at the screen's top left, SIZE px high, on an opaque background of tint."""
    if not shutil.which('trayer'):
        skip('trayer is not installed')
    return w.start(['trayer', '--edge', 'top', '--align', 'left', '--widthtype', 'request', '--heighttype', 'pixel',
                    '--height', str(SIZE), '--transparent', 'true', '--alpha', '0', '--tint', '0x%06x' % tint,
                    '--SetDockType', 'false'], env=w.xenv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def icon_window(w):
    """velk's icon window, once a tray holds it: (x, y, width, height) on the screen."""
    for win in w.xdo('search', '--classname', '^velk$').stdout.split():
        o = w.x.create_resource_object('window', int(win))
        try:
            if o.query_tree().parent.id != w.x.screen().root.id and o.get_attributes().map_state == X.IsViewable:
                return geometry(w, int(win))
        except Exception:
            pass
    return None


def settled(w, box, unlike=None):
    """The pixels of box once two reads a moment apart agree (and differ from unlike)."""
    def same():
        a = pixels(w, *box)
        time.sleep(0.3)
        b = pixels(w, *box)
        return a if a == b and a != unlike else None
    return wait_for('the icon drawn', same, 20)


STATES = (('no-mail', '+OK', '+OK 0 0'), ('new-mail', '+OK', '+OK 3 3000'), ('mail', '+OK', '+OK 3 3000'),
          ('failed', '+OK', '-ERR mailbox locked'), ('signin', '-ERR wrong password', '+OK 0 0'))


def case_trayer(w):
    """Debian's trayer: velk docks in it, the icon is drawn there, a click on it checks."""
    for tint, shade in ((0xf2f2f2, 'light'), (0x202020, 'dark')):
        tray = trayer(w, tint)
        selection = w.x.intern_atom('_NET_SYSTEM_TRAY_S0')
        wait_for('trayer', lambda: w.x.get_selection_owner(selection) != X.NONE)
        w.peer.pass_reply, w.peer.stat = '+OK', '+OK 0 0'
        started = w.peer.connections
        p = w.velk()
        box = wait_for('the icon in trayer', lambda: icon_window(w))
        check(box[2] == box[3] and box[2] >= 16, 'the icon is %dx%d in trayer' % box[2:])
        shots = []
        for name, pass_reply, stat in STATES:
            w.peer.pass_reply, w.peer.stat = pass_reply, stat
            before = w.peer.connections if name != 'no-mail' else started
            if name != 'no-mail':
                click_at(w, box[0] + box[2] // 2, box[1] + box[3] // 2, 1)
            wait_for('the check for %s' % name, lambda: w.peer.connections > before)
            w.xdo('mousemove', '400', '400')  # no tooltip over the picture
            shots.append(settled(w, box, shots[-1] if shots and name != 'mail' else None))
            check(differs(shots[-1], [[((tint >> 16) & 0xff, (tint >> 8) & 0xff, tint & 0xff)] * box[2]] * box[3])
                  > box[2], '%s: nothing drawn in trayer on %s' % (name, shade))
            if SHOTS:
                subprocess.run(['import', '-display', w.display, '-window', 'root', '-crop',
                                '%dx%d+%d+0' % (box[2], SIZE, box[0]),
                                '+repage', os.path.join(SHOTS, 'tray-%s-%s.png' % (shade, name))], check=True)
        if SHOTS and shade == 'light':
            w.xdo('mousemove', str(box[0] + box[2] // 2), str(box[1] + box[3] // 2))
            wait_for('the tooltip', lambda: window_by_class(w, 'velk-tip'))
            subprocess.run(['import', '-display', w.display, '-window', 'root', '-crop', '480x90+0+0', '+repage',
                            os.path.join(SHOTS, 'xembed-tooltip.png')], check=True)
            click_at(w, box[0] + box[2] // 2, box[1] + box[3] // 2, 3)
            menu = wait_for('the menu', lambda: window_by_class(w, 'velk-menu'))
            x, y, mw, mh = geometry(w, menu)
            w.xdo('mousemove', str(x + mw // 2), str(y + 5))
            time.sleep(0.3)
            subprocess.run(['import', '-display', w.display, '-window', 'root', '-crop',
                            '%dx%d+0+0' % (max(x + mw + 8, 160), y + mh + 8), '+repage',
                            os.path.join(SHOTS, 'xembed-menu.png')], check=True)
            click_at(w, 500, 400, 1)
        check('no panel' not in err_of(p), 'said no panel shows it, in trayer: ' + err_of(p))
        check(p.poll() is None, 'velk ended in trayer: ' + err_of(p))
        p.send_signal(signal.SIGTERM)
        ended(p)
        if SHOTS:
            # The states side by side, three times their size.
            subprocess.run(['convert'] + [os.path.join(SHOTS, 'tray-%s-%s.png' % (shade, s[0])) for s in STATES] +
                           ['-bordercolor', '#%06x' % tint, '-border', '4x0', '+append', '-scale', '300%',
                            os.path.join(SHOTS, 'xembed-%s.png' % shade)], check=True)
        tray.kill()
        tray.wait()


velk_world.run_case(globals(), CASE, World)
