#!/usr/bin/python3
"""velk on a session bus of its own: the status item against a mock status
notifier watcher and a menu client written here, notifications against
python3-dbusmock's notification daemon, the one-watcher lock, and what velk
maps without a bus. Usage: bus_test.py VELK SOURCE_DIR CASE. Exit 77: cannot
run here (the reason on stdout)."""
import os, re, shutil, signal, socket, subprocess, sys, threading, time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'lib'))
import velk_world
from velk_world import WAIT, Peer, check, ended, err_of, panel_icons, panel_png, settings_bytes, skip

VELK, SOURCE, CASE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]

try:
    import dbus
except ImportError:
    skip('python3-dbus is not installed for ' + sys.executable)
if not shutil.which('dbus-daemon'):
    skip('dbus-daemon is not installed')

ITEM_IFACE = 'org.kde.StatusNotifierItem'
MENU_IFACE = 'com.canonical.dbusmenu'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'
PROPS = 'org.freedesktop.DBus.Properties'

# The settings file's flag byte's bits, named for the settings dialog's check boxes.
MSGBOX, AUTOEXIT, NEWONLY, ERRORS, QUIET, PORT109, ALTPOINT, QUERYCURSOR = (1 << i for i in range(8))


def wait_for(what, pred, seconds=WAIT):
    return velk_world.wait_for(what, pred, seconds, passing=dbus.DBusException)


class ImapPeer:
    """An IMAP server on 127.0.0.1 that can IDLE, for one connection: answers
    LOGIN, STATUS, EXAMINE and IDLE, and keeps every line velk sent."""

    def __init__(self):
        self.lines = []
        self.srv = socket.socket()
        self.srv.bind(('127.0.0.1', 0))
        self.srv.listen(1)
        self.port = self.srv.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        conn, _ = self.srv.accept()
        conn.settimeout(WAIT)
        replies = {b'LOGIN': b'* CAPABILITY IMAP4rev1 IDLE\r\n', b'STATUS': b'* STATUS INBOX (MESSAGES 1 UNSEEN 0 UIDNEXT 2 UIDVALIDITY 5)\r\n',
                   b'EXAMINE': b'* 1 EXISTS\r\n'}
        try:
            conn.sendall(b'* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n')
            for line in conn.makefile('rb'):
                self.lines.append(line.rstrip(b'\r\n').decode('latin-1'))
                words = line.split()
                if len(words) >= 2 and words[1].upper() == b'IDLE':
                    conn.sendall(b'+ idling\r\n')
                elif len(words) >= 2 and words[1].upper() in replies:
                    conn.sendall(replies[words[1].upper()] + words[0] + b' OK\r\n')
        except OSError:
            pass
        conn.close()


class Wire:
    """One connection of a peer, in plain text or, with ctx, TLS through
    memory BIOs, so that the records' bytes can be dripped one at a time."""

    def __init__(self, conn, ctx=None):
        self.conn, self.tls, self.pending = conn, None, b''
        if ctx:
            import ssl
            self.into, self.out = ssl.MemoryBIO(), ssl.MemoryBIO()
            self.tls = ctx.wrap_bio(self.into, self.out, server_side=True)
            while True:
                try:
                    self.tls.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    self.flush()
                    self.receive()
            self.flush()

    def receive(self):
        data = self.conn.recv(65536)
        if not data:
            raise OSError('closed')
        if not self.tls:
            return data
        import ssl
        self.into.write(data)
        got = b''
        try:
            while True:
                got += self.tls.read(65536)
        except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
            pass
        self.flush()
        return got

    def flush(self):
        data = self.out.read()
        if data:
            self.conn.sendall(data)

    def send(self, data, drip=0):
        if self.tls:
            self.tls.write(data)
            data = self.out.read()
        if not drip:
            self.conn.sendall(data)
            return
        for i in range(len(data)):
            self.conn.sendall(data[i:i + 1])
            time.sleep(drip)

    def line(self):
        while b'\n' not in self.pending:
            self.pending += self.receive()
        line, self.pending = self.pending.split(b'\n', 1)
        return line.rstrip(b'\r')


class HostileImap:
    """An IMAP server on 127.0.0.1 that can IDLE, for every connection:
    LOGIN, STATUS and EXAMINE are answered, and what comes after IDLE is
    kind's: 'drip' drips a line a byte a second; 'tls_drip' (imaps) drips a
    TLS record so; 'exists_plus' answers every IDLE after the first with an
    EXISTS before its "+", and every command in full; 'flood_exists' and 'flood_ok' send untagged
    responses without end. Counts velk's IDLE commands and notes when the
    first connection ended."""

    def __init__(self, kind, ctx=None):
        self.kind, self.ctx, self.idles, self.lines = kind, ctx, 0, []
        self.hostile_at = self.closed_at = None
        self.srv = socket.socket()
        self.srv.bind(('127.0.0.1', 0))
        self.srv.listen(4)
        self.port = self.srv.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.srv.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def drain(self, wire):
        """What velk sends while a flood goes on is read and kept."""
        try:
            while True:
                self.lines.append(wire.line().decode('latin-1'))
        except OSError:
            pass

    def serve(self, conn):
        conn.settimeout(300)
        exists = 1
        try:
            wire = Wire(conn, self.ctx)
            wire.send(b'* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n')
            while True:
                line = wire.line()
                self.lines.append(line.decode('latin-1'))
                words = line.split()
                verb = words[1].upper() if len(words) > 1 else b''
                tag = words[0] if words else b''
                if verb == b'STATUS':
                    wire.send(b'* STATUS INBOX (MESSAGES 1 UNSEEN 1 UIDNEXT 2 UIDVALIDITY 5)\r\n' + tag + b' OK\r\n')
                elif verb == b'EXAMINE':
                    wire.send(b'* 1 EXISTS\r\n' + tag + b' OK [READ-ONLY] done\r\n')
                elif verb == b'SEARCH':
                    wire.send(b'* SEARCH 1\r\n' + tag + b' OK\r\n')
                elif verb == b'FETCH':
                    wire.send(b'* %d FETCH (UID %d)\r\n' % (exists, exists + 1) + tag + b' OK\r\n')
                elif tag.upper() == b'DONE':
                    wire.send(idle_tag + b' OK IDLE done\r\n')
                elif verb == b'IDLE':
                    self.idles += 1
                    idle_tag = tag
                    if self.kind == 'exists_plus':
                        # The first IDLE is answered as usual, a message
                        # arriving a second later; every later one with an EXISTS first.
                        exists += 1
                        if self.idles == 1:
                            wire.send(b'+ idling\r\n')
                            time.sleep(1)
                            wire.send(b'* %d EXISTS\r\n' % exists)
                        else:
                            wire.send(b'* %d EXISTS\r\n+ idling\r\n' % exists)
                        continue
                    wire.send(b'+ idling\r\n')
                    self.hostile_at = self.hostile_at or time.monotonic()
                    if self.kind in ('drip', 'tls_drip'):
                        wire.send(b'* OK ' + b'x' * 200 + b'\r\n', drip=1)
                    else:
                        threading.Thread(target=self.drain, args=(wire,), daemon=True).start()
                        flood = b'* 3 EXISTS\r\n* 2 EXPUNGE\r\n' if self.kind == 'flood_exists' else b'* OK here\r\n'
                        while True:
                            wire.send(flood * 4096)
                else:
                    wire.send(tag + b' OK\r\n')
        except OSError:
            pass
        if self.hostile_at and not self.closed_at:
            self.closed_at = time.monotonic()
        conn.close()


class World(velk_world.World):
    """A folder, a private session bus, and the processes started in it."""

    def __init__(self):
        super().__init__('velk-bus-')
        self.bus = wait_for('the session bus', lambda: self.connect())

    def connect(self):
        try:
            return dbus.bus.BusConnection(self.address)
        except dbus.DBusException:
            return None

    def velk(self, folder, args=('/n',), **env):
        return self.run_velk(VELK, folder, args, **env)

    def mock(self, *args):
        return self.start([sys.executable, '-m', 'dbusmock'] + list(args),
                          env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def watcher(self):
        """A status notifier watcher (sn_watcher.py); returns its log."""
        log = os.path.join(self.dir, 'watcher.log')
        open(log, 'w').close()
        self.start([sys.executable, os.path.join(os.path.dirname(__file__), 'sn_watcher.py'), log],
                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address))
        wait_for('the watcher', lambda: self.bus.name_has_owner('org.kde.StatusNotifierWatcher'))
        return log

    def notification_daemon(self):
        name = 'org.freedesktop.Notifications'
        self.mock('-t', 'notification_daemon')
        return wait_for('the notification daemon', lambda: self.bus.name_has_owner(name) and
                        self.bus.get_object(name, '/org/freedesktop/Notifications'))


def registered(log):
    with open(log) as f:
        return [line.split()[0] for line in f]


def item_name(w, p):
    return 'org.kde.StatusNotifierItem-%d-1' % p.pid


def item(w, p):
    return w.bus.get_object(item_name(w, p), '/StatusNotifierItem')


def tooltip(w, p):
    return item(w, p).Get(ITEM_IFACE, 'ToolTip', dbus_interface=PROPS)


def panel_argb(name):
    """Panel icon NAME as the item's pixmaps should carry it: every size, ARGB32 big-endian."""
    out = []
    for size in panel_icons().SIZES:
        w, h, rgba = panel_png(name, size)
        argb = bytearray()
        for i in range(0, len(rgba), 4):
            argb += bytes([rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]]) if rgba[i + 3] else b'\0\0\0\0'
        out.append((w, h, bytes(argb)))
    return out


def check_image_data(hints, name):
    """A notification's image-data hint is panel icon NAME at its largest size."""
    size = panel_icons().SIZES[-1]
    w, h, rgba = panel_png(name, size)
    got = hints.get('image-data')
    check(got is not None, 'no image-data hint: %r' % sorted(hints))
    width, height, stride, alpha, bits, channels, data = got
    check((width, height, stride, bool(alpha), bits, channels) == (w, h, w * 4, True, 8, 4),
          'image-data header %r' % ((width, height, stride, alpha, bits, channels),))
    # Transparent pixels may carry any colour.
    want = bytes(b for i in range(0, len(rgba), 4) for b in (rgba[i:i + 4] if rgba[i + 3] else b'\0\0\0\0'))
    check(bytes(data) == want, 'image-data is not %s at %d px' % (name, size))


def menu_layout(w, p):
    menu = w.bus.get_object(item_name(w, p), str(item(w, p).Get(ITEM_IFACE, 'Menu', dbus_interface=PROPS)))
    rev, (root, props, children) = menu.GetLayout(0, -1, dbus.Array([], signature='s'), dbus_interface=MENU_IFACE)
    return menu, [(int(c[0]), dict(c[1])) for c in children]


def menu_id(w, p, label):
    _, items = menu_layout(w, p)
    return next(i for i, props in items if props.get('label') == label)


def click(w, p, label):
    menu, _ = menu_layout(w, p)
    menu.Event(menu_id(w, p, label), 'clicked', dbus.String('', variant_level=1), dbus.UInt32(0),
               dbus_interface=MENU_IFACE)


# ---- the cases


def case_item_states(w):
    """Registration, then the icon, pixmap, status and tooltip of each state."""
    watcher = w.watcher()
    peer = Peer()
    p = w.velk(w.mailbox('box', '127.0.0.1:%d' % peer.port, flags=MSGBOX))
    wait_for('the item registered', lambda: item_name(w, p) in registered(watcher))
    # What the server says is shown made visible and with its markup escaped.
    # The tooltip's title names the account without the scheme, and says the
    # state in words too: LXQt's panel shows no more than that line.
    # The body's first line says it in words, as the notification's body does,
    # never the box's title nor the raw status line.
    rows = [  # STAT or PASS reply, status, icon name (its pixmaps the same icon's), tooltip body's first line, the title's state
        ('+OK 0 0', None, 'Active', 'velk-no-mail', '0 messages, 0 bytes', 'No mail'),
        ('+OK 2 320', None, 'NeedsAttention', 'velk-new-mail', '2 messages, 320 bytes', 'New mail: 2 messages'),
        ('+OK 2 320', None, 'Active', 'velk-mail', '2 messages, 320 bytes', '2 messages waiting'),
        ('+OK 2 320', '-ERR <b>no</b> & \x1b[2J', 'Active', 'velk-signin',
         '-ERR &lt;b&gt;no&lt;/b&gt; &amp; \\x1b[2J', 'Password refused'),
        ('-ERR broken', None, 'Active', 'velk-failed', '-ERR broken', 'Mail not counted'),
        ('+OK 37 7588', None, 'NeedsAttention', 'velk-new-mail', '37 messages, 7.6 kB', 'New mail: 37 messages'),
    ]
    for n, (stat, pass_reply, status, icon, body, state) in enumerate(rows):
        peer.stat, peer.pass_reply = stat, pass_reply or '+OK'
        if n:
            before = peer.connections
            item(w, p).Activate(0, 0, dbus_interface=ITEM_IFACE)
            wait_for('a check after Activate', lambda: peer.connections > before)
        tip = wait_for('tooltip ' + body, lambda: tooltip(w, p)[3].startswith(body + '\n') and tooltip(w, p),
                       WAIT if n else 5)
        props = item(w, p).GetAll(ITEM_IFACE, dbus_interface=PROPS)
        check(props['Status'] == status, '%s: status %s' % (body, props['Status']))
        check(props['IconName'] == icon, '%s: icon %s' % (body, props['IconName']))
        label = {'+OK 2 320': '2', '+OK 37 7588': '37'}.get(stat, '') if not pass_reply else ''
        check(props['XAyatanaLabel'] == label, '%s: label %r' % (body, props['XAyatanaLabel']))
        pixmaps = [(int(a), int(b), bytes(c)) for a, b, c in props['IconPixmap']]
        check([(a, b) for a, b, _ in pixmaps] == [(n, n) for n in (16, 22, 24, 32, 48, 64)],
              '%s: pixmap sizes %r' % (body, [(a, b) for a, b, _ in pixmaps]))
        check(pixmaps == panel_argb(icon), '%s: the pixmaps are not %s as ARGB32' % (body, icon))
        check(tip[2] == 'user@127.0.0.1:%d \u2014 %s' % (peer.port, state), 'tooltip title ' + tip[2])
        check(re.search(r'\nlast check \d\d:\d\d$', tip[3]), 'tooltip time: ' + tip[3])
    # With no server left: the connection failed.
    peer.close()
    item(w, p).Activate(0, 0, dbus_interface=ITEM_IFACE)
    wait_for('the failed connection', lambda: tooltip(w, p)[3].startswith("Can't connect to 127.0.0.1, port %d: " % peer.port))
    check(tooltip(w, p)[2] == 'user@127.0.0.1:%d \u2014 No connection' % peer.port, 'title ' + tooltip(w, p)[2])
    check(item(w, p).Get(ITEM_IFACE, 'IconName', dbus_interface=PROPS) == 'velk-failed', 'icon after no connection')
    for key, want in (('Category', 'Communications'), ('Id', 'velk'), ('ItemIsMenu', False)):
        check(item(w, p).Get(ITEM_IFACE, key, dbus_interface=PROPS) == want, key)


def case_item_push_live(w):
    """Under IDLE the tooltip says since when velk watches live, not a last
    check that grows old while the server tells each change."""
    peer = ImapPeer()
    p = w.velk(w.mailbox('box', 'imap+insecure://127.0.0.1:%d' % peer.port))
    wait_for('velk idling', lambda: any(l.endswith(' IDLE') for l in peer.lines) and
             w.bus.name_has_owner(item_name(w, p)))
    tip = wait_for('the tooltip', lambda: re.search(r'\nwatching live since \d\d:\d\d$', tooltip(w, p)[3]) and
                   tooltip(w, p))
    check(tip[3].startswith('0 unseen of 1 message\n'), 'tooltip body ' + tip[3])
    check(tip[2] == 'user@127.0.0.1:%d \u2014 No mail' % peer.port, 'tooltip title ' + tip[2])


def case_watcher_later(w):
    """A watcher that appears after velk still gets the item."""
    p = w.velk(w.mailbox('box', '127.0.0.1:1'))
    wait_for('the item on the bus', lambda: w.bus.name_has_owner(item_name(w, p)))
    watcher = w.watcher()
    wait_for('the item registered with the late watcher', lambda: item_name(w, p) in registered(watcher))


def case_menu(w):
    """The menu's items, each doing its job."""
    peer = Peer()
    p = w.velk(w.mailbox('box', '127.0.0.1:%d' % peer.port))
    wait_for('the first check', lambda: peer.connections == 1 and w.bus.name_has_owner(item_name(w, p)))
    _, items = menu_layout(w, p)
    labels = [props.get('label', props.get('type')) for _, props in items]
    check(labels == ['Check now', 'Settings…', 'separator', 'Quit'], 'menu: %r' % labels)
    settings = dict(items)[menu_id(w, p, 'Settings…')]
    check(settings.get('enabled') == False, 'Settings… is offered where no dialog can be shown')
    click(w, p, 'Check now')
    wait_for('a check from the menu', lambda: peer.connections == 2)
    click(w, p, 'Quit')
    check(ended(p) == 0, 'Quit ends with status 0')
    check('velk: tone 600 Hz 100 ms' in err_of(p), 'Quit: no end tone: ' + err_of(p))
    check(not w.bus.name_has_owner(item_name(w, p)), 'the item stays after Quit')


def case_quit_quiet(w):
    """Quit with Quiet: the clean end without its tone."""
    p = w.velk(w.mailbox('box', '127.0.0.1:1', flags=QUIET))
    wait_for('the item', lambda: w.bus.name_has_owner(item_name(w, p)))
    click(w, p, 'Quit')
    check(ended(p) == 0, 'Quit ends with status 0')
    check('tone' not in err_of(p), 'a tone with Quiet: ' + err_of(p))


def case_quit_push(w):
    """Quit while velk waits on an IMAP IDLE connection: the server is told
    DONE and LOGOUT before velk ends."""
    peer = ImapPeer()
    p = w.velk(w.mailbox('box', 'imap+insecure://127.0.0.1:%d' % peer.port))
    wait_for('velk idling', lambda: any(l.endswith(' IDLE') for l in peer.lines) and
             w.bus.name_has_owner(item_name(w, p)))
    click(w, p, 'Quit')
    check(ended(p) == 0, 'Quit ends with status 0')
    try:
        wait_for('DONE and LOGOUT', lambda: peer.lines[-2:] == ['DONE', 'a5 LOGOUT'], 10)
    except AssertionError:
        check(False, 'the push connection was not ended politely: %r' % peer.lines)


def case_signal_push(w):
    """SIGTERM, SIGINT or SIGHUP while velk waits on an IMAP IDLE connection:
    the server is told DONE and LOGOUT, then velk ends by the signal, as
    before (no end tone)."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        peer = ImapPeer()
        p = w.velk(w.mailbox('box-%d' % sig, 'imap+insecure://127.0.0.1:%d' % peer.port))
        wait_for('velk idling', lambda: any(l.endswith(' IDLE') for l in peer.lines) and
                 w.bus.name_has_owner(item_name(w, p)))
        p.send_signal(sig)
        check(ended(p) == -sig, '%s: ended with %s' % (sig.name, p.returncode))
        try:
            wait_for('DONE and LOGOUT', lambda: peer.lines[-2:] == ['DONE', 'a5 LOGOUT'], 10)
        except AssertionError:
            check(False, '%s: the push connection was not ended politely: %r' % (sig.name, peer.lines))
        check('tone' not in err_of(p), '%s: %s' % (sig.name, err_of(p)))


def case_gone_after_kill(w):
    """SIGKILL: the item leaves the bus, the lock goes, and a new velk starts."""
    folder = w.mailbox('box', '127.0.0.1:1')
    p = w.velk(folder)
    wait_for('the item', lambda: w.bus.name_has_owner(item_name(w, p)))
    p.kill()
    p.wait()
    wait_for('the item gone', lambda: not w.bus.name_has_owner(item_name(w, p)))
    q = w.velk(folder)
    wait_for('the new velk on the bus', lambda: w.bus.name_has_owner(item_name(w, q)))
    check(q.poll() is None, 'the new velk did not stay: ' + err_of(q))


def case_bus_gone(w):
    """The bus daemon ends under velk: velk says so and goes on watching,
    sleeping between checks as without a bus (never spinning on the dead
    connection)."""
    p = w.velk(w.mailbox('box', '127.0.0.1:1', flags=QUERYCURSOR, minutes=0))
    wait_for('the item', lambda: w.bus.name_has_owner(item_name(w, p)) and 'velk: pointer' in err_of(p))
    w.daemon.kill()
    w.daemon.wait()
    wait_for('the word that the bus ended', lambda: 'velk: the session bus connection ended' in err_of(p))
    check(p.poll() is None, 'velk ended with the bus: ' + err_of(p))
    if os.uname().machine != 'x86_64':
        skip('the sleep is checked by its x86-64 system call number; the rest passed')
    try:
        open('/proc/%d/syscall' % p.pid).read()
    except OSError as e:
        skip('cannot see what velk waits in (%s); the rest passed' % e.strerror)
    # clock_nanosleep (230 on x86-64): the one sleep of a wait with nothing to watch.
    wait_for('velk asleep', lambda: open('/proc/%d/syscall' % p.pid).read().split()[0] == '230')


def case_second_start(w):
    """A second velk on the same settings file: refused with the first one's
    pid, status 1 (its screen shows no dialog); --check is never refused;
    another settings file is another watcher."""
    folder = w.mailbox('box', '127.0.0.1:1')
    first = w.velk(folder)
    wait_for('the first on the bus', lambda: w.bus.name_has_owner(item_name(w, first)))
    for env in ({}, {'DBUS_SESSION_BUS_ADDRESS': None}):
        second = w.velk(folder, **env)
        check(ended(second) == 1, 'second start %r: status %s' % (env, second.returncode))
        want = 'velk: already watching user@127.0.0.1:1 (pid %d)\n' % first.pid
        check(err_of(second) == want, 'second start %r said %r' % (env, err_of(second)))
    checked = w.velk(folder, args=('--check',))
    check(ended(checked) == 2, '--check beside a watcher: status %s %s' % (checked.returncode, err_of(checked)))
    other = w.velk(w.mailbox('other', '127.0.0.1:1'))
    wait_for('a watcher of another file', lambda: w.bus.name_has_owner(item_name(w, other)))


def case_ask_running(w):
    """velk --check-now, --settings and --quit ask the watcher of velk.ini
    here, or else of the settings folder: each taken (status 0) or refused
    with why (2); with no watcher, status 1; alone or refused (5). A watcher
    without the bus is told from none by its lock."""
    peer = Peer()
    folder = os.path.join(w.home, '.config', 'velk')
    os.makedirs(folder)
    with open(os.path.join(folder, 'velk.ini'), 'wb') as f:
        f.write(settings_bytes('127.0.0.1:%d' % peer.port, 'user', 'secret', 0, 127))
    first = w.velk(folder)
    wait_for('the first check and the item', lambda: peer.connections == 1 and
             w.bus.name_has_owner(item_name(w, first)))
    elsewhere = w.mailbox('elsewhere', '127.0.0.1:1')
    os.remove(os.path.join(elsewhere, 'velk.ini'))  # no settings here: the settings folder's watcher is asked
    rows = [  # where, options, status, what it says
        (elsewhere, ('--check-now',), 0, ''),
        (folder, ('--settings',), 2, 'velk: the watcher of user@127.0.0.1:%d (pid %d) did not take the request: '
         'no answer on the session bus: its screen shows no settings dialog\n' % (peer.port, first.pid)),
        (folder, ('--quit', '--check'), 5, None),
        (folder, ('--quit', '--settings'), 5, None),
        (folder, ('--check-now', '--check-now', '/n'), 0, ''),
    ]
    for where, args, status, said in rows:
        asker = w.velk(where, args=args)
        check(ended(asker) == status, '%r: status %s %s' % (args, asker.returncode, err_of(asker)))
        check(said is None or err_of(asker) == said, '%r said %r' % (args, err_of(asker)))
    wait_for('the two checks asked for', lambda: peer.connections == 3)
    check(first.poll() is None, 'the watcher ended: ' + err_of(first))
    quit = w.velk(folder, args=('--quit',))
    check(ended(quit) == 0, '--quit: status %s %s' % (quit.returncode, err_of(quit)))
    check(ended(first) == 0, 'the watcher after --quit: status %s' % first.returncode)
    gone = w.velk(elsewhere, args=('--check-now',))
    check(ended(gone) == 1, 'no watcher: status %s %s' % (gone.returncode, err_of(gone)))
    want = 'velk: no velk watches %s\n' % os.path.realpath(os.path.join(folder, 'velk.ini'))
    check(err_of(gone) == want, 'no watcher said %r' % err_of(gone))
    # A watcher that has no bus holds the lock all the same.
    lone = w.velk(folder, DBUS_SESSION_BUS_ADDRESS=None)
    wait_for('the watcher without a bus', lambda: peer.connections == 4)
    asker = w.velk(folder, args=('--quit',))
    check(ended(asker) == 2, 'a watcher without the bus: status %s %s' % (asker.returncode, err_of(asker)))
    check('(pid %d) did not take the request' % lone.pid in err_of(asker), 'said %r' % err_of(asker))
    check(lone.poll() is None, 'the watcher without a bus ended')


def case_no_host(w):
    """No status notifier watcher: said once, even when one comes and goes;
    with one, nothing is said."""
    first = w.velk(w.mailbox('box', '127.0.0.1:1'))
    line = ('velk: no panel shows the status item (no status notifier watcher on the session bus): Check now, '
            'Settings… and Quit are the desktop entry\'s actions, and velk --check-now, --settings and --quit\n')
    wait_for('the word that no panel shows it', lambda: line in err_of(first))
    watcher = w.watcher()
    wait_for('the item registered with the late watcher', lambda: item_name(w, first) in registered(watcher))
    second = w.velk(w.mailbox('other', '127.0.0.1:1'))
    wait_for('the second item registered', lambda: item_name(w, second) in registered(watcher))
    second.send_signal(signal.SIGTERM)
    ended(second)
    check('no panel' not in err_of(second), 'said with a watcher: ' + err_of(second))
    check(err_of(first).count('no panel') == 1, 'not said once: ' + err_of(first))


def case_hostile_arguments(w):
    """Any bus client may call velk's methods with any arguments: each is
    answered (or refused) and velk goes on, its menu as it was. A depth of
    INT_MIN was counted down past it; the same item asked for 100,000 times
    was answered 100,000 times."""
    p = w.velk(w.mailbox('box', '127.0.0.1:1'))
    wait_for('the item', lambda: w.bus.name_has_owner(item_name(w, p)))
    lo, hi = -2 ** 31, 2 ** 31 - 1
    name = item_name(w, p)
    menu = w.bus.get_object(name, '/MenuBar', introspect=False)
    sni = w.bus.get_object(name, '/StatusNotifierItem', introspect=False)
    watcher = w.bus.get_object(name, '/org/velk/Watcher', introspect=False)
    no_names = dbus.Array([], signature='s')

    def call(obj, iface, method, *args, signature=None):
        try:
            return getattr(obj, method)(*args, dbus_interface=iface, signature=signature)
        except dbus.DBusException as e:
            return e.get_dbus_name()

    for depth, children in ((lo, 4), (-2, 4), (-1, 4), (0, 0), (1, 4), (hi, 4)):
        got = call(menu, MENU_IFACE, 'GetLayout', 0, depth, no_names, signature='iias')
        check(not isinstance(got, str) and len(got[1][2]) == children, 'GetLayout depth %d: %r' % (depth, got))
    got = call(menu, MENU_IFACE, 'GetLayout', 2, lo, no_names, signature='iias')
    check(not isinstance(got, str) and got[1][0] == 2 and len(got[1][2]) == 0, 'GetLayout of item 2: %r' % (got,))
    got = call(menu, MENU_IFACE, 'GetGroupProperties', dbus.Array([1] * 100000 + [lo, hi, -1, 5], signature='i'),
               no_names, signature='aias')
    check(not isinstance(got, str) and [int(i) for i, _ in got] == [1], 'GetGroupProperties: %s' % repr(got)[:200])
    refused = [  # object, interface, method, arguments, signature
        (menu, MENU_IFACE, 'GetLayout', (lo, -1, no_names), 'iias'),
        (menu, MENU_IFACE, 'GetLayout', (hi, hi, no_names), 'iias'),
        (menu, MENU_IFACE, 'GetLayout', (0, -1), 'ii'),
        (menu, MENU_IFACE, 'GetProperty', (lo, 'label'), 'is'),
        (menu, MENU_IFACE, 'GetProperty', (3, 'label'), 'is'),
        (menu, MENU_IFACE, 'GetProperty', (1, 'x' * 100000), 'is'),
        (menu, MENU_IFACE, 'Event', (1, 'clicked'), 'is'),
        (sni, ITEM_IFACE, 'Activate', (lo,), 'i'),
        (watcher, 'org.velk.Watcher', 'ShowSettings', (), ''),
        (watcher, 'org.velk.Watcher', 'CheckNow', ('x',), 's'),
        (watcher, 'org.velk.Watcher', 'Quit', (), ''),
        (sni, PROPS, 'Get', (ITEM_IFACE, 'Nothing'), 'ss'),
    ]
    for obj, iface, method, args, sig in refused:
        got = call(obj, iface, method, *args, signature=sig)
        check(isinstance(got, str) and got.startswith('org.freedesktop.DBus.Error.'),
              '%s%s: %r' % (method, repr(args)[:80], got if isinstance(got, str) else 'answered'))
    answered = [  # ignored, or nothing to do: velk answers and does nothing
        (menu, MENU_IFACE, 'Event', (lo, 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(hi)), 'isvu'),
        (menu, MENU_IFACE, 'Event', (hi, 'x' * 100000, dbus.Int32(0, variant_level=1), dbus.UInt32(0)), 'isvu'),
        (menu, MENU_IFACE, 'EventGroup', (dbus.Array([(lo, 'clicked', dbus.Int32(0, variant_level=1),
                                                       dbus.UInt32(0))] * 1000, signature='(isvu)'),), 'a(isvu)'),
        (menu, MENU_IFACE, 'AboutToShow', (lo,), 'i'),
        (menu, MENU_IFACE, 'AboutToShowGroup', (dbus.Array([lo, hi], signature='i'),), 'ai'),
        (sni, ITEM_IFACE, 'Scroll', (lo, 'x' * 100000), 'is'),
        (sni, ITEM_IFACE, 'ContextMenu', (lo, hi), 'ii'),
        (sni, ITEM_IFACE, 'SecondaryActivate', (hi, lo), 'ii'),
    ]
    for obj, iface, method, args, sig in answered:
        got = call(obj, iface, method, *args, signature=sig)
        check(not isinstance(got, str), '%s%s: %r' % (method, repr(args)[:80], got))
    # The log screen has no dialog: a second start's request, whatever moment it gives, is refused.
    for by in (0, 2 ** 64 - 1):
        got = call(watcher, 'org.velk.Watcher', 'ShowSettings', dbus.UInt64(by), signature='t')
        check(got == 'org.velk.Watcher.NoDialog', 'ShowSettings(%d): %r' % (by, got))
    # A request that came after its asker gave up is dropped.
    for method in ('CheckNow', 'Quit'):
        got = call(watcher, 'org.velk.Watcher', method, dbus.UInt64(0), signature='t')
        check(got == 'org.velk.Watcher.TooLate', '%s(0): %r' % (method, got))
    check(p.poll() is None, 'velk ended: ' + err_of(p))
    check('runtime error' not in err_of(p), 'undefined behaviour: ' + err_of(p))
    _, items = menu_layout(w, p)
    check([props.get('label', props.get('type')) for _, props in items] == ['Check now', 'Settings…', 'separator',
                                                                            'Quit'], 'the menu after: %r' % items)


def case_handover_late(w):
    """A second start that the first did not answer in time (here the first
    is stopped) says "already watching" and ends with status 1; the request
    is then dropped: once the first goes on, "Check now" checks and no
    settings dialog comes up unasked."""
    peer = Peer()
    folder = w.mailbox('box', '127.0.0.1:%d' % peer.port)
    pane = Pane(w, folder, ['/n'])
    try:
        p = type('P', (), {'pid': pane.pid})
        wait_for('the first check and the item', lambda: peer.connections == 1 and
                 w.bus.name_has_owner(item_name(w, p)))
        os.kill(pane.pid, signal.SIGSTOP)
        try:
            second = w.velk(folder)
            check(ended(second) == 1, 'second start: status %s %s' % (second.returncode, err_of(second)))
            want = 'velk: already watching user@127.0.0.1:%d (pid %d)\n' % (peer.port, pane.pid)
            check(err_of(second) == want, 'second start said %r' % err_of(second))
        finally:
            os.kill(pane.pid, signal.SIGCONT)
        # Sent after the request, so served after it: the dialog would come
        # first and hold the check until it closed.
        obj = w.bus.get_object(item_name(w, p), '/StatusNotifierItem', introspect=False)
        obj.Activate(0, 0, dbus_interface=ITEM_IFACE, ignore_reply=True)
        wait_for('the check, or the dialog', lambda: peer.connections == 2 or 'POP Server' in pane.screen())
        check('POP Server' not in pane.screen(), 'the settings dialog came up unasked:\n' + pane.screen())
        click(w, p, 'Quit')
        pane.shows('velk-status 0')
    finally:
        pane.close()


class Pane:
    """velk on the terminal screen, in a tmux server of its own."""

    def __init__(self, w, folder, args):
        if not shutil.which('tmux'):
            skip('tmux is not installed')
        self.t = ['tmux', '-L', 'velk-bus-%d' % os.getpid(), '-f', '/dev/null']
        self.pidfile = os.path.join(folder, 'velk.pid')
        env = ' '.join("%s='%s'" % (k, v) for k, v in w.env(VELK_UI='tty', TERM='screen').items())
        with open(os.path.join(folder, 'run.sh'), 'w') as f:
            f.write("cd '%s'\nsh -c 'echo $$ > velk.pid; exec \"$@\"' sh env -i %s '%s' %s\n"
                    "echo velk-status $?\nsleep 60\n" % (folder, env, VELK, ' '.join(args)))
        subprocess.run(self.t + ['new-session', '-d', '-s', 'v', '-x', '80', '-y', '24',
                                 'sh ' + os.path.join(folder, 'run.sh')], check=True)
        self.pid = int(wait_for('velk in the pane', lambda: os.path.exists(self.pidfile) and
                                open(self.pidfile).read().strip()))

    def screen(self):
        return subprocess.run(self.t + ['capture-pane', '-p', '-t', 'v'], capture_output=True, text=True).stdout

    def shows(self, text):
        wait_for('"%s" on the terminal' % text, lambda: text in self.screen())

    def keys(self, *keys):
        subprocess.run(self.t + ['send-keys', '-t', 'v'] + list(keys), check=True)

    def close(self):
        subprocess.run(self.t + ['kill-server'], stderr=subprocess.DEVNULL)


def minutes_shown(pane):
    """The minutes label under the dialog's slider."""
    lines = pane.screen().splitlines()
    for i, line in enumerate(lines[:-1]):
        if re.search(r'\b1 {5,}12\b', line):
            m = re.match(r'\s*[x│]\s+(\d+)\s', lines[i + 1])
            return m and int(m.group(1))
    return None


def case_settings_tty(w):
    """"Settings…" and a second start show the settings dialog on the
    terminal: Cancel leaves the settings as they were (even the minutes its
    slider moved), OK saves them and the watcher checks with them at once."""
    folder = w.mailbox('box', '127.0.0.1:1', minutes=5)
    ini = os.path.join(folder, 'velk.ini')
    pane = Pane(w, folder, ['/n'])
    try:
        p = type('P', (), {'pid': pane.pid})
        pane.shows('every 6 min')
        wait_for('the item', lambda: w.bus.name_has_owner(item_name(w, p)))
        _, items = menu_layout(w, p)
        check(dict(items)[menu_id(w, p, 'Settings…')].get('enabled', True) == True, 'Settings… not offered')
        before = open(ini, 'rb').read()
        click(w, p, 'Settings…')
        wait_for('the dialog with 6 minutes', lambda: minutes_shown(pane) == 6)
        pane.keys('End')
        wait_for('the slider at 12', lambda: minutes_shown(pane) == 12)
        pane.keys('Escape')
        wait_for('the dialog closed', lambda: 'POP Server' not in pane.screen())
        check('Exiting' not in pane.screen(), 'Cancel ended velk')
        check(open(ini, 'rb').read() == before, 'Cancel changed the settings file')
        # A second start: the first shows its dialog (with the minutes as they
        # were before Cancel), the second ends with status 0.
        second = w.velk(folder)
        check(ended(second) == 0, 'second start: status %s %s' % (second.returncode, err_of(second)))
        wait_for('the dialog again, 6 minutes', lambda: minutes_shown(pane) == 6)
        peer = Peer()
        server = '127.0.0.1:%d' % peer.port
        pane.keys('End', 'Tab', 'Tab')
        pane.keys('-l', server)
        pane.shows('POP Server  %s ' % server)
        pane.keys('Enter')
        wait_for('the saved settings', lambda: open(ini, 'rb').read() == settings_bytes(server, 'user', 'secret', 0, 11))
        wait_for('a check of the server saved, at once', lambda: peer.connections >= 1)
        click(w, p, 'Check now')
        wait_for('a check from the menu', lambda: peer.connections == 2)
        click(w, p, 'Quit')
        pane.shows('velk-status 0')
    finally:
        pane.close()


def case_settings_at_once(w):
    """"Settings…" -> OK while velk idles on an IMAP connection ends it (DONE,
    LOGOUT) and checks the new server at once: the terminal's status line, the
    item's title and tooltip say the new mailbox, and a refused password is
    told. A second start's OK after the password was put right checks at once
    again; neither waits for "Check now" or the interval."""
    imap = ImapPeer()
    folder = w.mailbox('box', 'imap+insecure://127.0.0.1:%d' % imap.port, minutes=5)
    pane = Pane(w, folder, ['/n'])
    try:
        p = type('P', (), {'pid': pane.pid})
        wait_for('velk idling', lambda: any(l.endswith(' IDLE') for l in imap.lines) and
                 w.bus.name_has_owner(item_name(w, p)))
        pane.shows('watching user@imap+insecure://127.0.0.1:%d every 6 min' % imap.port)
        pop = Peer()
        pop.pass_reply = '-ERR wrong password'
        server = '127.0.0.1:%d' % pop.port
        click(w, p, 'Settings…')
        wait_for('the dialog', lambda: minutes_shown(pane) == 6)
        pane.keys('End')
        wait_for('the slider at 12', lambda: minutes_shown(pane) == 12)
        pane.keys('Tab', 'Tab')
        pane.keys('-l', server)
        # (The field may stay scrolled by what the longer old text needed.)
        pane.shows('%s ' % server[1:])
        pane.keys('Enter')
        wait_for('the saved settings', lambda: open(os.path.join(folder, 'velk.ini'), 'rb').read() ==
                 settings_bytes(server, 'user', 'secret', 0, 11))
        # At once: the test's wait is shorter than the interval by far.
        try:
            wait_for('DONE and LOGOUT', lambda: imap.lines[-2:] == ['DONE', 'a5 LOGOUT'], 20)
        except AssertionError:
            check(False, 'the old push connection was not ended: %r' % imap.lines)
        try:
            wait_for('the new server checked', lambda: pop.connections == 1, 20)
        except AssertionError:
            check(False, 'the new server was not checked at once')
        pane.shows('watching user@%s every 12 min' % server)
        tip = wait_for('the refused password in the tooltip',
                       lambda: tooltip(w, p)[3].startswith('-ERR wrong password\n') and
                       tooltip(w, p), 20)
        check(tip[2] == 'user@%s \u2014 Password refused' % server, 'tooltip title ' + tip[2])
        check(item(w, p).Get(ITEM_IFACE, 'Title', dbus_interface=PROPS) == 'velk user@' + server,
              'item title ' + item(w, p).Get(ITEM_IFACE, 'Title', dbus_interface=PROPS))
        pop.pass_reply = '+OK'
        second = w.velk(folder)
        check(ended(second) == 0, 'second start: status %s %s' % (second.returncode, err_of(second)))
        wait_for('the dialog again', lambda: minutes_shown(pane) == 12)
        pane.keys('Enter')
        try:
            wait_for('the check after the password was put right', lambda: pop.connections == 2, 20)
        except AssertionError:
            check(False, 'no check at once after OK')
        wait_for('the tooltip', lambda: tooltip(w, p)[3].startswith('0 messages, 0 bytes\n'), 20)
        click(w, p, 'Quit')
        pane.shows('velk-status 0')
    finally:
        pane.close()


def desktop(w):
    """Xvfb with openbox: xdotool on it, and what velk's environment needs there."""
    for tool in ('Xvfb', 'openbox', 'xdotool'):
        if not shutil.which(tool):
            skip(tool + ' is not installed')
    display = velk_world.xvfb(w, '800x600x24')
    xenv = dict(os.environ, DISPLAY=display)
    xdo = lambda *a: subprocess.run(['xdotool'] + list(a), env=xenv, capture_output=True, text=True)
    wait_for('the display', lambda: xdo('getmouselocation').returncode == 0)
    w.start(['openbox'], env=xenv, stderr=subprocess.DEVNULL)
    # openbox is ready once it has taken on a window: one mapped while it
    # starts may be left unmapped (a slow start on a busy machine).
    xtool = os.path.join(os.path.dirname(VELK), 'tests', 'x11', 'xtool')
    if os.access(xtool, os.X_OK):
        r = subprocess.run([xtool, 'managed'], env=xenv, capture_output=True, text=True, timeout=120)
        check('ready' in r.stdout, 'openbox did not start: ' + r.stderr)
    else:
        wait_for('openbox', lambda: 'window id' in subprocess.run(['xprop', '-root', '_NET_SUPPORTING_WM_CHECK'],
                                                                 env=xenv, capture_output=True, text=True).stdout, 60)
    return xdo, {'VELK_UI': 'x11', 'DISPLAY': display, 'LSAN_OPTIONS': velk_world.lsan_options()}


def case_settings_x11(w):
    """"Settings…" on the desktop screen: the settings dialog's window comes
    up (on Xvfb with openbox), Escape closes it, velk watches on."""
    xdo, xenv = desktop(w)
    p = w.velk(w.mailbox('box', '127.0.0.1:1'), **xenv)
    wait_for('the item', lambda: w.bus.name_has_owner(item_name(w, p)))
    dialog = lambda: xdo('search', '--onlyvisible', '--name', '^Ondrel v1.2$').stdout.split()
    check(dialog() == [], 'a dialog before Settings…')
    click(w, p, 'Settings…')
    try:
        win = wait_for('the settings dialog', dialog, 30)[0]
    except AssertionError:
        # What there is to go by when it never came.
        print('windows on %s: %s' % (xenv['DISPLAY'], xdo('search', '--name', '.').stdout.split()))
        print('menu: %r' % menu_layout(w, p)[1])
        if shutil.which('gdb'):
            print(subprocess.run(['gdb', '-p', str(p.pid), '-batch', '-ex', 'bt'], capture_output=True,
                                 text=True).stdout[-2500:])
        raise
    xdo('windowactivate', '--sync', win)
    xdo('key', '--window', win, 'Escape')
    wait_for('the dialog gone', lambda: dialog() == [])
    check(p.poll() is None, 'velk ended: ' + err_of(p))
    click(w, p, 'Quit')
    check(ended(p) == 0, 'Quit after the dialog')


def answered(what, call):
    """call(): a request velk must answer within the bus's time-out (dbus-python's, 25 s)."""
    try:
        return call()
    except dbus.DBusException as e:
        raise AssertionError('%s: no answer (%s)' % (what, e.get_dbus_name()))


def item_now(w, p, body, status):
    """The item's properties, asked without introspection first: its tooltip
    begins with body, its status is status."""
    obj = w.bus.get_object(item_name(w, p), '/StatusNotifierItem', introspect=False)
    props = answered('the properties', lambda: obj.GetAll(ITEM_IFACE, dbus_interface=PROPS))
    tip = str(props['ToolTip'][3])
    check(tip.startswith(body + '\n'), 'the tooltip says %r, not %r' % (tip, body))
    check(props['Status'] == status, 'status %s, not %s' % (props['Status'], status))


def case_box_tty(w):
    """While a box is open on the terminal the item is there and answers,
    current from the first box on; "Check now" is kept for after the box, a
    later box finds the tooltip current, and "Quit" closes the box and ends
    velk as it would between checks."""
    watcher = w.watcher()
    peer = Peer()
    peer.stat = '+OK 1 10'
    pane = Pane(w, w.mailbox('box', '127.0.0.1:%d' % peer.port, flags=0x01), ['/n'])
    try:
        p = type('P', (), {'pid': pane.pid})
        pane.shows('+OK 1 10')
        wait_for('the item registered', lambda: item_name(w, p) in registered(watcher))
        item_now(w, p, '1 message, 10 bytes', 'NeedsAttention')
        peer.stat = '+OK 2 20'
        answered('Check now', lambda: click(w, p, 'Check now'))
        check('+OK 1 10' in pane.screen(), '"Check now" closed the box')
        pane.keys('Enter')
        pane.shows('+OK 2 20')
        check(peer.connections == 2, 'checks: %d' % peer.connections)
        item_now(w, p, '2 messages, 20 bytes', 'NeedsAttention')
        answered('Quit', lambda: click(w, p, 'Quit'))
        pane.shows('velk-status 0')
    finally:
        pane.close()


def case_dialog_tty(w):
    """While the settings dialog is open on the terminal the item answers;
    "Settings…" again brings nothing new, "Check now" waits for the dialog to
    close, and "Quit" closes it as Cancel does (nothing saved) and ends velk."""
    peer = Peer()
    folder = w.mailbox('box', '127.0.0.1:%d' % peer.port, minutes=5)
    ini = os.path.join(folder, 'velk.ini')
    before = open(ini, 'rb').read()
    pane = Pane(w, folder, ['/n'])
    try:
        p = type('P', (), {'pid': pane.pid})
        wait_for('the first check', lambda: peer.connections == 1 and w.bus.name_has_owner(item_name(w, p)))
        click(w, p, 'Settings…')
        wait_for('the dialog', lambda: minutes_shown(pane) == 6)
        item_now(w, p, '0 messages, 0 bytes', 'Active')
        answered('Settings… again', lambda: click(w, p, 'Settings…'))
        answered('Check now', lambda: click(w, p, 'Check now'))
        pane.keys('Escape')
        # The check comes after the dialog, and before any dialog again.
        wait_for('the check asked for in the dialog', lambda: peer.connections == 2)
        check('POP Server' not in pane.screen(), '"Settings…" in the dialog brought it again')
        click(w, p, 'Settings…')
        wait_for('the dialog again', lambda: minutes_shown(pane) == 6)
        pane.keys('End')
        wait_for('the slider at 12', lambda: minutes_shown(pane) == 12)
        answered('Quit', lambda: click(w, p, 'Quit'))
        pane.shows('velk-status 0')
        check(open(ini, 'rb').read() == before, 'Quit in the dialog saved the settings')
    finally:
        pane.close()


def case_box_x11(w):
    """On the desktop: the item answers while a box is open and while the
    settings dialog is; "Quit" in the dialog closes it and ends velk."""
    xdo, xenv = desktop(w)
    peer = Peer()
    peer.stat = '+OK 1 10'
    p = w.velk(w.mailbox('box', '127.0.0.1:%d' % peer.port, flags=0x01), **xenv)
    shown = lambda: xdo('search', '--onlyvisible', '--name', '^Ondrel v1.2$').stdout.split()
    win = wait_for('the box', shown)[0]
    item_now(w, p, '1 message, 10 bytes', 'NeedsAttention')
    xdo('windowactivate', '--sync', win)
    xdo('key', '--window', win, 'Escape')
    wait_for('the box gone', lambda: shown() == [])
    answered('Settings…', lambda: click(w, p, 'Settings…'))
    wait_for('the settings dialog', shown)
    item_now(w, p, '1 message, 10 bytes', 'NeedsAttention')
    answered('Quit', lambda: click(w, p, 'Quit'))
    check(ended(p) == 0, 'Quit in the dialog: status %s %s' % (p.returncode, err_of(p)))


def notes(daemon):
    return [c[1] for c in daemon.GetMethodCalls('Notify', dbus_interface=MOCK_IFACE)]


def case_notify(w):
    """--notify: what is sent in the place of the boxes, each replacing the
    last, and no box. The summary is short, what matters first; the body
    names the account (user@host, no scheme) and says the rest in words.
    Every notification has a default action, so that a click never starts
    velk again (GNOME Shell starts the application of a notification that
    has none); with no mail program it does nothing."""
    daemon = w.notification_daemon()
    peer = Peer()
    peer.stat = '+OK 2 320'
    p = w.velk(w.mailbox('box', '127.0.0.1:%d' % peer.port, flags=MSGBOX | ERRORS), args=('/n', '--notify'))
    calls = lambda: notes(daemon)
    wait_for('a notification', lambda: len(calls()) == 1)
    app, replaces, icon, summary, body, actions, hints, timeout = calls()[0]
    account = 'user@127.0.0.1:%d' % peer.port
    check((app, replaces, icon) == ('velk', 0, 'velk-new-mail'), 'app, replaces, icon: %r' % ((app, replaces, icon),))
    check(summary == 'New mail: 2 messages', 'summary ' + summary)
    check(body == account + '\n2 messages, 320 bytes', 'body ' + body)
    check(list(actions) == ['default', ''], 'actions with no mail program known: %r' % actions)
    check({k: v for k, v in hints.items() if k != 'image-data'} == {'desktop-entry': 'velk', 'category': 'email.arrived'},
          'hints %r' % sorted(hints))
    check_image_data(hints, 'velk-new-mail')
    # A click: nothing to open, and velk goes on.
    daemon.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us', [dbus.UInt32(1), 'default'],
                      dbus_interface=MOCK_IFACE)
    # The next one replaces it; the server's words are made visible and escaped.
    peer.pass_reply = '-ERR <i>locked</i> & \x07'
    item(w, p).Activate(0, 0, dbus_interface=ITEM_IFACE)
    wait_for('a second notification', lambda: len(calls()) == 2)
    app, replaces, icon, summary, body, actions, hints, timeout = calls()[1]
    check(replaces == 1, 'the second does not replace the first: %r' % replaces)
    check(summary == 'Password refused', 'error summary ' + summary)
    check(body == account + '\n-ERR &lt;i&gt;locked&lt;/i&gt; &amp; \\x07', 'error body ' + body)
    check(list(actions) == ['default', ''], 'error actions %r' % actions)
    check(hints['category'] == 'network.error', 'error category')
    # A refused password: only signing in again mends it, the item's icon too.
    check(icon == 'velk-signin', 'error icon ' + icon)
    check_image_data(hints, 'velk-signin')
    check('velk: box' not in err_of(p), 'a box as well: ' + err_of(p))
    check(p.poll() is None, 'velk ended')


def case_notify_on_change(w):
    """An error is notified when the state changes, not at every check: the
    same refusal again sends nothing (the item shows it meanwhile), another
    error does, and so does the first one again after a check went through.
    velk's own reasons are said in words."""
    daemon = w.notification_daemon()
    peer = Peer()
    peer.pass_reply = '-ERR wrong'
    p = w.velk(w.mailbox('box', '127.0.0.1:%d' % peer.port, flags=MSGBOX | ERRORS), args=('/n', '--notify'))
    account = 'user@127.0.0.1:%d' % peer.port

    def check_now(served):
        wait_for('check %d done' % served, lambda: peer.served == served - 1 and w.bus.name_has_owner(item_name(w, p)))
        item(w, p).Activate(0, 0, dbus_interface=ITEM_IFACE)
        wait_for('check %d done' % served, lambda: peer.served == served)

    wait_for('the first refusal', lambda: len(notes(daemon)) == 1)
    check_now(2)  # refused again
    wait_for('the tooltip', lambda: tooltip(w, p)[3].startswith('-ERR wrong\n'))
    peer.pass_reply = ''  # the server closes the connection at PASS
    check_now(3)
    wait_for('the closed connection', lambda: len(notes(daemon)) >= 2)
    peer.pass_reply, peer.stat = '+OK', '+OK 1 10'
    check_now(4)
    wait_for('the mail', lambda: len(notes(daemon)) >= 3)
    peer.pass_reply = '-ERR wrong'
    check_now(5)
    wait_for('the refusal after the mail', lambda: len(notes(daemon)) >= 4)
    got = [(str(c[3]), str(c[4])) for c in notes(daemon)]
    want = [('Password refused', account + '\n-ERR wrong'),
            ('Connection closed', account + '\nConnection closed by the server'),
            ('New mail: 1 message', account + '\n1 message, 10 bytes'),
            ('Password refused', account + '\n-ERR wrong')]
    check(got == want, 'notifications %r' % got)
    check(p.poll() is None, 'velk ended')


def case_request_during_call(w):
    """A request that comes while velk waits for a slow notification server
    (read with that call's reply, before the wait) is served at once: "Check
    now" then checks again without the interval between."""
    name = 'org.freedesktop.Notifications'
    w.mock(name, '/org/freedesktop/Notifications', name)
    slow = wait_for('the slow server', lambda: w.bus.name_has_owner(name) and
                    w.bus.get_object(name, '/org/freedesktop/Notifications'))
    slow.AddMethod(name, 'Notify', 'susssasa{sv}i', 'u', 'import time\ntime.sleep(1)\nret = 7',
                   dbus_interface=MOCK_IFACE)
    peer = Peer()
    peer.stat = '+OK 1 1'
    p = w.velk(w.mailbox('box', '127.0.0.1:%d' % peer.port, flags=MSGBOX), args=('/n', '--notify'))
    wait_for('the first check', lambda: peer.connections == 1)
    # Sent without waiting for velk (busy with the notification) to answer
    # anything, not even the introspection a proxy would ask first.
    obj = w.bus.get_object(item_name(w, p), '/StatusNotifierItem', introspect=False)
    obj.Activate(0, 0, dbus_interface=ITEM_IFACE, ignore_reply=True)
    wait_for('the check asked for during the notification', lambda: peer.connections == 2)
    check('velk: box' not in err_of(p), 'a box with a server that answered: ' + err_of(p))


def case_notify_open_mail(w):
    """An "Open mail" action where the desktop names a mail program; invoking
    it runs the desktop entry's command directly, field codes removed, in the
    folder its Path names."""
    daemon = w.notification_daemon()
    apps = os.path.join(w.home, '.local/share/applications')
    os.makedirs(apps)
    os.makedirs(os.path.join(w.home, '.config'))
    marker = os.path.join(w.dir, 'opened')
    with open(os.path.join(w.home, '.config/mimeapps.list'), 'w') as f:
        f.write('[Default Applications]\nx-scheme-handler/mailto=missing.desktop;mua.desktop;\n')
    with open(os.path.join(apps, 'mua.desktop'), 'w') as f:
        f.write('[Desktop Entry]\nType=Application\nName=Mail\nPath=%s\nExec=/usr/bin/touch opened %%u\n' % w.dir)
    peer = Peer()
    peer.stat = '+OK 1 10'
    box = w.mailbox('box', '127.0.0.1:%d' % peer.port, flags=MSGBOX)
    p = w.velk(box, args=('/n', '--notify'))
    calls = lambda: [c[1] for c in daemon.GetMethodCalls('Notify', dbus_interface=MOCK_IFACE)]
    wait_for('a notification', lambda: calls())
    check(list(calls()[0][5]) == ['default', '', 'open-mail', 'Open mail'], 'actions %r' % calls()[0][5])
    check(calls()[0][3] == 'New mail: 1 message', 'summary ' + calls()[0][3])
    # The button, and a click on the notification (its default action).
    for action in ('open-mail', 'default'):
        daemon.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us', [dbus.UInt32(1), action],
                          dbus_interface=MOCK_IFACE)
        wait_for('the mail program (%s)' % action, lambda: os.path.exists(marker))
        os.unlink(marker)
    check(sorted(os.listdir(box)) == sorted([os.path.basename(p.errfile), 'velk.ini']),
          'a field code reached the command, or it ran elsewhere: %r' % os.listdir(box))


class PreviewPop3:
    """A POP3 server with CAPA, UIDL and TOP for the preview: seven messages,
    the newest's header hostile (an encoded word, markup, an underscore).
    Keeps every command; RETR and DELE are refused and kept too."""

    NEWEST = ('From: =?UTF-8?Q?Alice_=3CExample=3E?= <alice@example.org>\r\n'
              'Subject: Lunch tomorrow? <b>&</b> snake_case =?UTF-8?Q?caf=C3=A9?=\r\n'
              'Date: Tue, 1 Jan 2030 12:00:00 +0000\r\n')
    LINE = 'Alice <Example>: Lunch tomorrow? <b>&</b> snake_case caf\u00e9'

    def __init__(self):
        self.commands = []
        self.srv = socket.socket()
        self.srv.bind(('127.0.0.1', 0))
        self.srv.listen(8)
        self.port = self.srv.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def header(self, n):
        if n == 7:
            return self.NEWEST
        return 'From: Sender %d <s%d@example.org>\r\nSubject: Subject %d\r\nDate: d%d\r\n' % (n, n, n, n)

    def reply(self, words):
        cmd, args = words[0].upper(), words[1:]
        if cmd == 'CAPA':
            return '+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.'
        if cmd == 'STAT':
            return '+OK 7 1120'
        if cmd in ('UIDL', 'LIST') and args:
            n = int(args[0]) if args[0].isdigit() else 0
            return '+OK %d %s' % (n, 'uid-%d' % n if cmd == 'UIDL' else '160') if 1 <= n <= 7 else '-ERR no such message'
        if cmd in ('UIDL', 'LIST'):
            return '+OK\r\n' + ''.join('%d %s\r\n' % (n, 'uid-%d' % n if cmd == 'UIDL' else '160') for n in range(1, 8)) + '.'
        if cmd == 'TOP' and len(args) == 2 and args[0].isdigit() and 1 <= int(args[0]) <= 7:
            return '+OK\r\n' + self.header(int(args[0])) + '\r\n.'
        if cmd in ('USER', 'PASS', 'NOOP', 'QUIT'):
            return '+OK'
        return '-ERR not here'

    def serve(self):
        while True:
            try:
                conn, _ = self.srv.accept()
            except OSError:
                return
            conn.settimeout(WAIT)
            try:
                conn.sendall(b'+OK ready\r\n')
                for line in conn.makefile('rb'):
                    words = line.decode('latin-1').split()
                    if not words:
                        continue
                    self.commands.append(' '.join(words))
                    conn.sendall(self.reply(words).encode('utf-8') + b'\r\n')
                    if words[0].upper() == 'QUIT':
                        break
            except OSError:
                pass
            conn.close()


def case_preview_item(w):
    """preview = yes: the notification's body begins with the newest sender
    and subject, the tooltip lists the newest after the status line (markup
    escaped), and the menu has an entry for each before Check now (the
    label plain, an underscore doubled as dbusmenu wants), one that opens
    the mail program. velk never retrieves or deletes a message."""
    daemon = w.notification_daemon()
    watcher = w.watcher()
    apps = os.path.join(w.home, '.local/share/applications')
    os.makedirs(apps)
    os.makedirs(os.path.join(w.home, '.config'))
    marker = os.path.join(w.dir, 'opened')
    with open(os.path.join(w.home, '.config/mimeapps.list'), 'w') as f:
        f.write('[Default Applications]\nx-scheme-handler/mailto=mua.desktop;\n')
    with open(os.path.join(apps, 'mua.desktop'), 'w') as f:
        f.write('[Desktop Entry]\nType=Application\nName=Mail\nExec=/usr/bin/touch %s\n' % marker)
    peer = PreviewPop3()
    box = w.mailbox('box', '127.0.0.1:%d' % peer.port, flags=MSGBOX)
    conf = os.path.join(box, 'velk.conf')
    with open(conf, 'w') as f:
        f.write('preview = yes\n')
    os.chmod(conf, 0o600)
    p = w.velk(box, args=('/n', '--notify'))
    wait_for('the item registered', lambda: item_name(w, p) in registered(watcher))
    wait_for('the first check', lambda: any(c.upper() == 'QUIT' for c in peer.commands))
    if not any(c.upper().startswith('TOP ') for c in peer.commands):
        skip('this velk reads no headers for the preview yet (POP3 TOP): %r' % peer.commands)
    check(not [c for c in peer.commands if c.split()[0].upper() in ('RETR', 'DELE')], 'commands %r' % peer.commands)
    line = PreviewPop3.LINE
    escaped = line.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
    _, items = wait_for('the preview in the menu', lambda: len(menu_layout(w, p)[1]) > 4 and menu_layout(w, p))
    labels = [props.get('label', props.get('type')) for _, props in items]
    check(labels[0] == line.replace('_', '__'), 'the newest entry: %r' % labels)
    check(labels[-5:] == ['separator', 'Check now', 'Settings…', 'separator', 'Quit'], 'menu: %r' % labels)
    entries = labels[:-5]
    check(1 <= len(entries) <= 6, 'entries %r' % entries)
    older = [e for e in entries[1:] if not e.startswith('and ')]
    check(older == ['Sender %d: Subject %d' % (n, n) for n in range(6, 6 - len(older), -1)], 'older entries %r' % entries)
    if len(entries) == 6:
        check(re.fullmatch(r'and \d+ more', entries[5]), 'the last entry %r' % entries)
    tip = tooltip(w, p)[3]
    check(tip.startswith('7 messages, 1.1 kB\nlast check '), 'tooltip %r' % tip)
    check(tip.split('\n')[2] == escaped, 'tooltip lines %r' % tip)
    body = str(notes(daemon)[0][4])
    check(body.startswith(escaped + '\n'), 'notification body %r' % body)
    check(body.endswith('\nuser@127.0.0.1:%d\n7 messages, 1.1 kB' % peer.port), 'notification body %r' % body)
    menu, _ = menu_layout(w, p)
    menu.Event(items[0][0], 'clicked', dbus.String('', variant_level=1), dbus.UInt32(0), dbus_interface=MENU_IFACE)
    wait_for('the mail program', lambda: os.path.exists(marker))
    check(p.poll() is None, 'velk ended: ' + err_of(p))


def case_notify_none(w):
    """--notify with no notification server: said once, boxes as before."""
    peer = Peer()
    peer.stat = '+OK 1 1'
    p = w.velk(w.mailbox('box', '127.0.0.1:%d' % peer.port, flags=MSGBOX), args=('/n', '--notify'))
    wait_for('the first box', lambda: 'velk: box' in err_of(p) and w.bus.name_has_owner(item_name(w, p)))
    peer.stat = '+OK 2 2'
    item(w, p).Activate(0, 0, dbus_interface=ITEM_IFACE)
    wait_for('the second box', lambda: err_of(p).count('velk: box') == 2)
    check(err_of(p).count('no notification server answers') == 1, 'not said once: ' + err_of(p))


def case_notify_env(w):
    """VELK_NOTIFY=1 is --notify, another value is not; the auto-exit box is
    a notification too, and velk then ends."""
    daemon = w.notification_daemon()
    calls = lambda: [c[1] for c in daemon.GetMethodCalls('Notify', dbus_interface=MOCK_IFACE)]
    for value, sent in (('yes', 0), ('1', 1)):
        folder = w.mailbox('box-' + value, '127.0.0.1:1', flags=MSGBOX | AUTOEXIT | ERRORS | QUERYCURSOR, minutes=0)
        p = w.velk(folder, VELK_NOTIFY=value)
        wait_for('the first failure', lambda: w.bus.name_has_owner(item_name(w, p)) and 'velk: pointer' in err_of(p))
        item(w, p).Activate(0, 0, dbus_interface=ITEM_IFACE)
        check(ended(p) == 0, 'VELK_NOTIFY=%s: auto-exit status %s' % (value, p.returncode))
        check(len(calls()) == sent, 'VELK_NOTIFY=%s sent %r' % (value, calls()))
        check(('velk: box' in err_of(p)) != sent, 'VELK_NOTIFY=%s: box %s' % (value, err_of(p)))
    summary, body = str(calls()[0][3]), str(calls()[0][4])
    check(summary == 'Ended: no connection' and len(summary) <= 24, 'auto-exit summary %r' % summary)
    check(body == 'user@127.0.0.1:1\nPort 1, Server 127.0.0.1:1', 'auto-exit body %r' % body)
    check(calls()[0][6]['category'] == 'network.error', 'auto-exit category')


def case_no_bus_maps_nothing(w):
    """Without a session bus velk maps neither the bus part nor libsystemd."""
    folder = w.mailbox('box', '127.0.0.1:1', flags=QUERYCURSOR)
    for env, mapped in (({'DBUS_SESSION_BUS_ADDRESS': None}, False), ({}, True)):
        p = w.velk(folder, **env)
        wait_for('the first check', lambda: 'velk: pointer' in err_of(p))
        try:
            with open('/proc/%d/maps' % p.pid) as f:
                maps = f.read()
        except PermissionError:
            p.kill()
            p.wait()
            skip('velk is not dumpable, so its /proc/PID/maps is closed to a user without root')
        check(('velk-bus.so' in maps) == mapped and ('libsystemd' in maps) == mapped,
              'with %r velk-bus.so/libsystemd mapped: %s/%s' % (env, 'velk-bus.so' in maps, 'libsystemd' in maps))
        p.kill()
        p.wait()


# ---- the password in the keyring: gnome-keyring-daemon on the private bus

SECRETS = 'org.freedesktop.secrets'
KEYRING_PASS = 'Kr-login-73'  # unlocks the test's keyring


def keyring(w):
    """gnome-keyring-daemon (its Secret Service alone) on the private bus,
    with a login keyring in the test's home, made and unlocked."""
    if not shutil.which('gnome-keyring-daemon') or not shutil.which('secret-tool'):
        skip('gnome-keyring-daemon or secret-tool is not installed (gnome-keyring, libsecret-tools)')
    os.makedirs(os.path.join(w.home, '.local', 'share'), exist_ok=True)
    env = dict(w.env(), XDG_DATA_HOME=os.path.join(w.home, '.local', 'share'))
    p = w.start(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'], env=env,
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(w.dir, 'keyring.log'), 'w'))
    p.stdin.write(KEYRING_PASS.encode())
    p.stdin.close()
    wait_for('the Secret Service', lambda: w.bus.name_has_owner(SECRETS))
    service = dbus.Interface(w.bus.get_object(SECRETS, '/org/freedesktop/secrets'), 'org.freedesktop.Secret.Service')
    wait_for('the default keyring', lambda: service.ReadAlias('default') != '/')
    return service


def secret_tool(w, *args, stdin=None):
    return subprocess.run(['secret-tool'] + list(args), env=w.env(), input=stdin, capture_output=True,
                          text=True, timeout=WAIT)


def stored(w, server, user='user'):
    """The password velk's item holds for user at server, found as another tool finds it."""
    got = secret_tool(w, 'lookup', 'application', 'velk', 'user', user, 'server', server)
    return got.stdout if got.returncode == 0 else None


def item_labels(w, service, server):
    unlocked, locked = service.SearchItems({'application': 'velk', 'user': 'user', 'server': server})
    return [str(w.bus.get_object(SECRETS, i).Get('org.freedesktop.Secret.Item', 'Label', dbus_interface=PROPS))
            for i in list(unlocked) + list(locked)]


def lock_keyring(w, service):
    service.Lock([service.ReadAlias('default')])


def keyring_box(w, server, password='', flags=0, minutes=5):
    """A mailbox whose velk.conf says keyring = yes."""
    folder = os.path.join(w.dir, 'box')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'velk.ini'), 'wb') as f:
        f.write(settings_bytes(server, 'user', password, flags, minutes))
    conf = os.path.join(folder, 'velk.conf')
    with open(conf, 'w') as f:
        f.write('keyring = yes\n')
    os.chmod(conf, 0o600)
    return folder


def check_once(w, folder, **env):
    """velk --check there: its status, its standard error and how long it took."""
    start = time.monotonic()
    r = subprocess.run([VELK, '--check'], cwd=folder, env=w.env(**env), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=WAIT)
    return r.returncode, r.stderr.decode('utf-8', 'replace'), time.monotonic() - start


def copies_in_memory(pid, needle):
    """How often needle is in the process's writable memory (read through
    /proc/PID/mem, the sanitizers' huge shadow left out); None when it
    cannot be read (velk is not dumpable: root alone may)."""
    needle, keep, found, read = needle.encode(), len(needle) - 1, 0, 0
    try:
        maps, mem = open('/proc/%d/maps' % pid), open('/proc/%d/mem' % pid, 'rb', 0)
    except PermissionError:
        return None
    with maps, mem:
        for line in maps:
            f = line.split()
            lo, hi = (int(x, 16) for x in f[0].split('-'))
            if 'w' not in f[1] or hi - lo > 1 << 32:
                continue
            tail = b''
            for at in range(lo, hi, 1 << 20):
                try:
                    mem.seek(at)
                    piece = mem.read(min(1 << 20, hi - at))
                except OSError:
                    break
                read += len(piece)
                data = tail + piece
                found += data.count(needle) - tail.count(needle)
                tail = data[-keep:]
    return found if read else None


def case_keyring_dialog_tty(w):
    """keyring = yes: the password typed in the terminal's dialog goes to the
    keyring, labelled with user and server and found by secret-tool; velk.ini
    keeps an empty password field; the watcher and velk --check log in with
    the keyring's password, and the watcher holds it once in its memory."""
    service = keyring(w)
    peer = Peer()
    server = '127.0.0.1:%d' % peer.port
    folder = keyring_box(w, server)
    ini = os.path.join(folder, 'velk.ini')
    pane = Pane(w, folder, [])
    try:
        pane.shows('POP Server')
        pane.keys('Tab', 'Tab', 'Tab', 'Tab')
        pane.keys('-l', 'Typ3d-Kr91')
        pane.keys('Enter')
        wait_for('the first check', lambda: peer.passes)
        check(peer.passes == ['Typ3d-Kr91'], 'the watcher sent %r' % peer.passes)
        check(open(ini, 'rb').read() == settings_bytes(server, 'user', '', 0, 5),
              'velk.ini: %r' % open(ini, 'rb').read())
        check(stored(w, server) == 'Typ3d-Kr91', 'secret-tool finds %r' % stored(w, server))
        check(item_labels(w, service, server) == ['velk: user@' + server], 'labels %r' % item_labels(w, service, server))
        copies = copies_in_memory(pane.pid, 'Typ3d-Kr91')
        if copies is not None:
            check(copies == 1, 'the watcher holds the password %d times' % copies)
        status, err, _ = check_once(w, folder)
        check(status == 1 and peer.passes[-1] == 'Typ3d-Kr91', '--check: status %d, sent %r, %s' %
              (status, peer.passes, err))
    finally:
        pane.close()


def case_keyring_read(w):
    """A password stored by another tool is what velk logs in with; a
    password velk.ini still holds moves to the keyring at the first start
    (velk.ini's field then empty); and where the keyring holds one, the
    keyring's wins."""
    keyring(w)
    peer = Peer()
    server = '127.0.0.1:%d' % peer.port
    secret_tool(w, 'store', '--label=by hand', 'application', 'velk', 'user', 'user', 'server', server,
                stdin='Fr0m-t00l')
    folder = keyring_box(w, server, password='0ld-ini-pw')
    status, err, _ = check_once(w, folder)
    check(status == 1 and peer.passes == ['Fr0m-t00l'], '--check: status %d, sent %r, %s' % (status, peer.passes, err))
    # The first start: the keyring's password, velk.ini's field emptied.
    p = w.velk(folder)
    wait_for('the watcher\'s check', lambda: len(peer.passes) == 2)
    check(peer.passes[1] == 'Fr0m-t00l', 'the watcher sent %r' % peer.passes)
    wait_for('velk.ini saved', lambda: open(os.path.join(folder, 'velk.ini'), 'rb').read() ==
             settings_bytes(server, 'user', '', 0, 5))
    copies = copies_in_memory(p.pid, 'Fr0m-t00l')
    if copies is not None:
        check(copies == 1, 'the watcher holds the password %d times' % copies)
    p.kill()
    p.wait()
    # No item yet, the password in velk.ini: moved to the keyring.
    secret_tool(w, 'clear', 'application', 'velk', 'user', 'user', 'server', server)
    folder = keyring_box(w, server, password='M0ved-pw')
    p = w.velk(folder)
    wait_for('velk.ini emptied', lambda: open(os.path.join(folder, 'velk.ini'), 'rb').read() ==
             settings_bytes(server, 'user', '', 0, 5))
    check(stored(w, server) == 'M0ved-pw', 'the keyring holds %r' % stored(w, server))
    wait_for('the watcher\'s check', lambda: len(peer.passes) == 3)
    check(peer.passes[2] == 'M0ved-pw', 'the watcher sent %r' % peer.passes)
    # Nothing anywhere: --check says so.
    secret_tool(w, 'clear', 'application', 'velk', 'user', 'user', 'server', server)
    status, err, _ = check_once(w, keyring_box(w, server))
    check(status == 5 and 'no password for user@%s in the keyring' % server in err, '%d %s' % (status, err))


def case_keyring_locked(w):
    """A locked keyring: --check without anyone to answer a prompt refuses
    in words at once, connecting to nothing; the watcher asks the service to
    unlock through its prompt and says how it ended. (gnome-keyring shows
    its prompt through a prompter service of the desktop's, which this bus
    has not: it dismisses the prompt at once, so the case sees velk go
    through the prompt, not a user answer it.)"""
    service = keyring(w)
    peer = Peer()
    server = '127.0.0.1:%d' % peer.port
    secret_tool(w, 'store', '--label=x', 'application', 'velk', 'user', 'user', 'server', server, stdin='L0cked-pw')
    lock_keyring(w, service)
    folder = keyring_box(w, server)
    for env in ({}, {'DISPLAY': ':99'}):  # a display, but no terminal: still nobody to answer
        status, err, took = check_once(w, folder, **env)
        check(status == 5 and 'cannot read the password from the keyring: the keyring is locked' in err,
              '--check %r: status %d: %s' % (env, status, err))
        check(took < 30, '--check took %.0f s' % took)
    check(peer.connections == 0, '--check connected with a locked keyring')
    # The watcher: through the prompt, and on.
    p = w.velk(folder)
    wait_for('the prompt\'s end said', lambda: 'The password could not be read from the keyring: the keyring '
             'stayed locked: its prompt was dismissed' in err_of(p))
    check(p.poll() is None, 'velk ended: ' + err_of(p))
    check('L0cked-pw' not in err_of(p), 'the password reached standard error')
    # Unlocked again, the password is read.
    service.Unlock([service.ReadAlias('default')])
    unlocked = stored(w, server)
    if unlocked == 'L0cked-pw':
        status, err, _ = check_once(w, folder)
        check(status == 1 and peer.passes[-1:] == ['L0cked-pw'], 'after unlocking: %d %s' % (status, err))


def case_keyring_absent(w):
    """No Secret Service (nobody owns its name, or no session bus at all):
    the dialog's OK says so in a box and leaves velk.ini as it was (the
    typed password is not written there instead), the watcher goes on with
    it; --check says so and sends nothing."""
    peer = Peer()
    server = '127.0.0.1:%d' % peer.port
    folder = keyring_box(w, server)
    ini = os.path.join(folder, 'velk.ini')
    before = open(ini, 'rb').read()
    for env, said in (({}, 'no Secret Service on the session bus (nothing owns org.freedesktop.secrets)'),
                      ({'DBUS_SESSION_BUS_ADDRESS': None}, 'no session bus')):
        status, err, _ = check_once(w, folder, **env)
        check(status == 5 and 'cannot read the password from the keyring: ' + said in err,
              '--check %r: %d %s' % (env, status, err))
    check(peer.connections == 0, '--check connected without a keyring')
    pane = Pane(w, folder, [])
    try:
        pane.shows('no Secret Service')  # the box of the read at start-up
        pane.keys('Enter')
        pane.shows('POP Server')
        pane.keys('Tab', 'Tab', 'Tab', 'Tab')
        pane.keys('-l', 'N0-keyring-pw')
        pane.keys('Enter')
        pane.shows('was left as it was')
        check('N0-keyring-pw' not in pane.screen(), 'the password on the screen')
        pane.keys('Enter')
        wait_for('the watcher\'s check', lambda: peer.passes)
        check(peer.passes == ['N0-keyring-pw'], 'the watcher sent %r' % peer.passes)
        check(open(ini, 'rb').read() == before, 'velk.ini changed: %r' % open(ini, 'rb').read())
    finally:
        pane.close()


PROBE_SECONDS = 40  # longer than the bus's time-out, and than velk's bound on a stalled answer
BUS_TIMEOUT = 25    # dbus-python's default for a method call


def cpu_seconds(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def tls_context(w):
    """A server context with a certificate for 127.0.0.1 made here, and the
    file velk is to trust it by."""
    import ssl
    cert, key = os.path.join(w.dir, 'cert.pem'), os.path.join(w.dir, 'key.pem')
    made = subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                           '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
                          capture_output=True)
    if made.returncode != 0:
        skip('openssl cannot make a certificate: ' + made.stderr.decode(errors='replace')[-200:])
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx, cert


def probe(w, kind):
    """While velk idles on a hostile server, a panel reads the item's
    properties once a second: every read is answered within the bus's
    time-out, velk's CPU stays low, and what velk does with the server is
    bounded (it gives a stalled connection up, counts at a bounded rate)."""
    ctx, cert = tls_context(w) if kind == 'tls_drip' else (None, None)
    peer = HostileImap(kind, ctx)
    scheme = 'imaps' if ctx else 'imap+insecure'
    p = w.velk(w.mailbox('box', '%s://127.0.0.1:%d' % (scheme, peer.port), minutes=0), SSL_CERT_FILE=cert)
    wait_for('velk idling', lambda: peer.idles and w.bus.name_has_owner(item_name(w, p)))
    obj = w.bus.get_object(item_name(w, p), '/StatusNotifierItem', introspect=False)
    start, cpu = time.monotonic(), cpu_seconds(p.pid)
    slowest = 0
    while time.monotonic() - start < PROBE_SECONDS:
        asked = time.monotonic()
        try:
            obj.GetAll(ITEM_IFACE, dbus_interface=PROPS, timeout=BUS_TIMEOUT + 5)
        except dbus.DBusException as e:
            check(False, '%s: the properties were not answered (%s)' % (kind, e.get_dbus_name()))
            break
        took = time.monotonic() - asked
        slowest = max(slowest, took)
        time.sleep(max(0, 1 - took))
    check(slowest <= BUS_TIMEOUT, '%s: a read of the properties took %.1f s' % (kind, slowest))
    spent = time.monotonic() - start
    used = cpu_seconds(p.pid)
    if cpu is not None and used is not None:
        check(used - cpu < 0.25 * spent, '%s: velk used %.1f s of CPU in %.1f s' % (kind, used - cpu, spent))
    if kind == 'exists_plus':
        # At most one count (and so one IDLE) per few seconds, not one per EXISTS.
        check(2 <= peer.idles <= spent / 4 + 3, '%s: %d IDLE commands in %.0f s' % (kind, peer.idles, spent))
    elif kind != 'flood_ok':
        # A line or record that does not end, or DONE unanswered: given up.
        try:
            wait_for('velk giving the connection up', lambda: peer.closed_at, peer.hostile_at + 60 - time.monotonic())
        except AssertionError as e:
            check(False, '%s: %s' % (kind, e))
    check(p.poll() is None, 'velk ended: ' + err_of(p))


HOSTILE = ('drip', 'tls_drip', 'exists_plus', 'flood_exists', 'flood_ok')
for _kind in HOSTILE:
    globals()['case_push_' + _kind] = lambda w, kind=_kind: probe(w, kind)


velk_world.run_case(globals(), CASE, World)
