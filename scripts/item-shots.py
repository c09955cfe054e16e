#!/usr/bin/python3
"""Pictures of velk's status item as velk really sends it: velk runs on a
session bus of its own beside a test status notifier watcher
(tests/bus/sn_watcher.py) and a small POP3 server; for each state the item's
IconPixmap (every size it sends), IconName, IconThemePath, label, status and
tooltip are read over the bus, and each pixmap is drawn on a light and on a
dark panel strip at the size it was sent for, with the label beside it as a
panel that shows labels draws it.

Usage: scripts/item-shots.py [VELK [DOCS]]    (build/velk and docs/)
Writes DOCS/item-light.png, DOCS/item-dark.png (each pixel as 2x2) and
DOCS/item-states.md (what the item said in each state). Needs dbus-daemon,
python3-dbus, python3-gi and python3-pil; the offline state runs velk in a
network namespace of its own (unshare -n: root, or user namespaces).
"""
import os, shutil, subprocess, sys, tempfile

import dbus
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(ROOT, 'tests', 'lib'))
import velk_world
from velk_world import Peer
VELK = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build', 'velk'))
DOCS = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, 'docs'))
ITEM, PROPS = 'org.kde.StatusNotifierItem', 'org.freedesktop.DBus.Properties'
SIZES = [16, 22, 24, 32, 48, 64]
PANELS = {'light': ((0xe8, 0xe8, 0xe7), (0x20, 0x20, 0x20)), 'dark': ((0x2b, 0x2b, 0x2b), (0xee, 0xee, 0xee))}
SCALE = 2


def wait_for(what, pred):
    return velk_world.wait_for(what, pred, passing=dbus.DBusException)


def settings(server, user='alice'):
    # server|user|password|, the flag byte (the box for mail), the interval (128 minutes), "||"
    return ('%s|%s|secret|' % (server, user)).encode() + bytes([1, 127]) + b'||'


def main():
    tmp = tempfile.mkdtemp(prefix='velk-item-shots-')
    procs = []
    try:
        run = os.path.join(tmp, 'run')
        os.mkdir(run, 0o700)
        address = 'unix:path=' + os.path.join(tmp, 'bus')
        conf = os.path.join(tmp, 'bus.conf')
        with open(conf, 'w') as f:
            f.write('<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>'
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy>'
                    '</busconfig>' % address)
        procs.append(subprocess.Popen(['dbus-daemon', '--config-file=' + conf, '--nofork', '--nopidfile'],
                                      stderr=subprocess.DEVNULL))
        bus = wait_for('the session bus', lambda: dbus.bus.BusConnection(address))
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': os.path.join(tmp, 'home'), 'LANG': 'C.UTF-8',
               'DBUS_SESSION_BUS_ADDRESS': address, 'XDG_RUNTIME_DIR': run, 'ALSA_CONFIG_PATH': '/dev/null',
               'VELK_UI': 'log'}
        log = os.path.join(tmp, 'watcher.log')
        open(log, 'w').close()
        procs.append(subprocess.Popen([sys.executable, os.path.join(ROOT, 'tests', 'bus', 'sn_watcher.py'), log],
                                      env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)))
        wait_for('the watcher', lambda: bus.name_has_owner('org.kde.StatusNotifierWatcher'))

        def velk(name, server, prefix=(), conf_text=None):
            d = os.path.join(tmp, name)
            os.makedirs(d)
            with open(os.path.join(d, 'velk.ini'), 'wb') as f:
                f.write(settings(server))
            if conf_text:
                with open(os.path.join(d, 'velk.conf'), 'w') as f:
                    f.write(conf_text)
                os.chmod(os.path.join(d, 'velk.conf'), 0o600)
            p = subprocess.Popen(list(prefix) + [VELK, '/n'], cwd=d, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, 'err'), 'w'))
            procs.append(p)
            return p

        def item_of(p):
            # The item the watcher was given by this velk (unshare runs it as the same process).
            def found():
                for line in open(log):
                    service, sender = line.split()
                    dbus_obj = bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
                    if dbus_obj.GetConnectionUnixProcessID(sender, dbus_interface='org.freedesktop.DBus') == p.pid:
                        return bus.get_object(sender, '/StatusNotifierItem')
            return wait_for('the item of pid %d' % p.pid, found)

        def look(obj, icon, first_line=None):
            def ready():
                props = obj.GetAll(ITEM, dbus_interface=PROPS)
                if props['IconName'] != icon:
                    return None
                if first_line and not str(props['ToolTip'][3]).startswith(first_line):
                    return None
                return props
            return wait_for(icon, ready)

        peer = Peer()
        states = []
        p = velk('box', '127.0.0.1:%d' % peer.port)
        obj = item_of(p)
        steps = [  # the state's name, the STAT and PASS replies, the icon expected, the tooltip's first line
            ('No mail', '+OK 0 0', '+OK', 'velk-no-mail', '0 messages'),
            ('New mail (3)', '+OK 3 4100', '+OK', 'velk-new-mail', '3 messages'),
            ('Mail waiting (3)', '+OK 3 4100', '+OK', 'velk-mail', '3 messages'),
            ('Check failed', '-ERR mailbox unavailable', '+OK', 'velk-failed', '-ERR'),
            ('Password refused', '+OK 0 0', '-ERR invalid password', 'velk-signin', '-ERR'),
        ]
        for n, (name, stat, pass_reply, icon, first) in enumerate(steps):
            peer.stat, peer.pass_reply = stat, pass_reply
            if n:
                obj.Activate(0, 0, dbus_interface=ITEM)
            states.append((name, look(obj, icon, first)))
        # Offline: no network at all (a namespace with only its loopback, down).
        offline = velk('offline', '192.0.2.1:110', prefix=('unshare', '-n'))
        states.append(('Offline', look(item_of(offline), 'velk-offline')))
        # OAuth2 with no sign-in made: velk --authorize is needed.
        signin = velk('signin', 'imaps://127.0.0.1:1', conf_text='auth = xoauth2\noauth2_provider = microsoft\n'
                      'oauth2_client_id = 11111111-2222-3333-4444-555555555555\n')
        states.append(('Sign-in needed', look(item_of(signin), 'velk-signin')))
        os.makedirs(DOCS, exist_ok=True)
        for panel, (bg, fg) in PANELS.items():
            draw_sheet(states, bg, fg).save(os.path.join(DOCS, 'item-%s.png' % panel))
        write_table(states, os.path.join(DOCS, 'item-states.md'))
        for panel in PANELS:
            print(os.path.join(DOCS, 'item-%s.png' % panel))
        print(os.path.join(DOCS, 'item-states.md'))
    finally:
        for q in reversed(procs):
            if q.poll() is None:
                q.kill()
            q.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def pixmap(props, size):
    """The ARGB32 (network order) pixmap the item sends for size, as an RGBA image; None: not sent."""
    for w, h, data in props['IconPixmap']:
        if int(w) == size and int(h) == size:
            data = bytes(data)
            rgba = bytearray()
            for i in range(0, len(data), 4):
                rgba += bytes([data[i + 1], data[i + 2], data[i + 3], data[i]])
            return Image.frombytes('RGBA', (size, size), bytes(rgba))
    return None


def font(px):
    for path in ('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf', '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'):
        if os.path.exists(path):
            return ImageFont.truetype(path, px)
    return ImageFont.load_default()


def draw_sheet(states, bg, fg):
    """A strip of panel per size, each state's icon in it as sent, the label beside it."""
    head, left, gap = 30, 52, 14
    cell = max(SIZES) + 64  # room for the icon and its label
    rows = [(s, s + 2 * max(3, s // 5)) for s in SIZES]
    width = left + cell * len(states)
    height = head + sum(h + gap for _, h in rows)
    page_bg = tuple(max(0, min(255, c + (18 if sum(bg) < 384 else -18))) for c in bg)
    img = Image.new('RGB', (width, height), page_bg)
    d = ImageDraw.Draw(img)
    small = font(11)
    for i, (name, _) in enumerate(states):
        d.text((left + i * cell + 4, 8), name, fill=fg, font=small)
    y = head
    for size, strip in rows:
        d.rectangle([left - 6, y, width - 1, y + strip - 1], fill=bg)
        d.text((6, y + strip // 2 - 6), '%d px' % size, fill=fg, font=small)
        for i, (name, props) in enumerate(states):
            x = left + i * cell
            icon = pixmap(props, size)
            if icon is None:
                d.text((x, y + 2), 'none sent', fill=(220, 40, 40), font=small)
            else:
                img.paste(icon, (x, y + (strip - size) // 2), icon)
            label = str(props['XAyatanaLabel'])
            if label:
                f = font(max(9, int(size * 0.6)))
                d.text((x + size + 3, y + strip // 2), label, fill=fg, font=f, anchor='lm')
        y += strip + gap
    return img.resize((width * SCALE, height * SCALE), Image.NEAREST)


def write_table(states, path):
    with open(path, 'w') as f:
        f.write('<!-- Written by scripts/item-shots.py from what velk sent over the bus: do not edit. -->\n'
                '# What the status item sends in each state\n\n'
                'Read over a private session bus beside a test status notifier watcher; the account is\n'
                '`alice` on a local POP3 server (the offline one at 192.0.2.1 in a network of its own,\n'
                'the sign-in one an OAuth2 account never signed in). Pictures: '
                '[light panel](item-light.png), [dark panel](item-dark.png).\n\n'
                '| State | IconName | Status | Label | Pixmap sizes | Tooltip title | Tooltip body |\n'
                '|---|---|---|---|---|---|---|\n')
        for name, props in states:
            tip = props['ToolTip']
            sizes = ', '.join('%d' % int(w) for w, h, _ in props['IconPixmap'])
            body = str(tip[3]).replace('\n', ' / ').replace('|', '\\|')
            title = str(tip[2]).replace('|', '\\|')
            f.write('| %s | `%s` | %s | %s | %s | %s | %s |\n' % (
                name, props['IconName'], props['Status'], props['XAyatanaLabel'] or '(none)', sizes, title, body))
        theme = str(states[0][1]['IconThemePath'])
        f.write('\nIconThemePath: %s. The tooltip body\'s time is when the picture was made.\n'
                % ('`%s`' % theme if theme else '(empty: the icon theme\'s own hicolor folders)'))


main()
