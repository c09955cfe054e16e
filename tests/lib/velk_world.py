"""What the Python tests that run velk on a private session bus share
(tests/bus/bus_test.py, tests/x11/tray_test.py): the checks, a POP3 peer,
a folder with a session bus of its own, and the run of one case."""
import importlib.util, os, shutil, socket, subprocess, sys, tempfile, threading, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WAIT = 60  # seconds for anything expected; the suite may run with every CPU busy


def skip(why):
    print('SKIP: ' + why)
    sys.exit(77)


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAIL: ' + what)
    return ok


def wait_for(what, pred, seconds=WAIT, passing=()):
    """pred's first true answer; an exception of passing counts as none yet."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            got = pred()
        except passing:
            got = None
        if got:
            return got
        time.sleep(0.05)
    raise AssertionError('timed out waiting for ' + what)


def settings_bytes(server, user, password, flags, minutes):
    """The settings file: server|user|password|, the flag byte, the interval
    byte (a check every minutes + 1 minutes), "||"."""
    return b'|'.join(t.encode() for t in (server, user, password)) + b'|' + bytes([flags, minutes]) + b'||'


class Peer:
    """A POP3 server on 127.0.0.1 at a port of its own: USER and QUIT say +OK,
    PASS says self.pass_reply ('': closes the connection instead), STAT
    self.stat; counts the connections, and those it is done with."""

    def __init__(self):
        self.stat, self.pass_reply, self.connections, self.passes, self.served = '+OK 0 0', '+OK', 0, [], 0
        self.srv = socket.socket()
        self.srv.bind(('127.0.0.1', 0))
        self.srv.listen(8)
        self.port = self.srv.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.srv.accept()
            except OSError:
                return
            self.connections += 1
            conn.settimeout(WAIT)
            try:
                f = conn.makefile('rb')
                conn.sendall(b'+OK ready\r\n')
                for line in f:
                    cmd = line.split(b' ')[0].strip().upper()
                    if cmd == b'PASS':
                        self.passes.append(line.rstrip(b'\r\n')[5:].decode('latin-1'))
                    reply = {b'STAT': self.stat, b'PASS': self.pass_reply}.get(cmd, '+OK')
                    if not reply:
                        break
                    conn.sendall(reply.encode('latin-1') + b'\r\n')
                    if cmd == b'QUIT' or reply.startswith('-'):
                        break
            except OSError:
                pass
            # The file made of it keeps the socket open: shut down, it ends.
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()
            self.served += 1

    def close(self):
        # The accepting thread holds the socket open: shutdown ends its accept.
        try:
            self.srv.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.srv.close()


class World:
    """A folder, a private session bus, and the processes started in it."""

    def __init__(self, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.procs = []
        self.runtime = os.path.join(self.dir, 'run')
        os.mkdir(self.runtime, 0o700)
        self.home = os.path.join(self.dir, 'home')
        os.mkdir(self.home)
        self.address = 'unix:path=' + os.path.join(self.dir, 'bus')
        conf = os.path.join(self.dir, 'bus.conf')
        # A session bus with nothing to activate: only what a test starts is there.
        with open(conf, 'w') as f:
            f.write('<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>'
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' % self.address)
        self.daemon = self.start(['dbus-daemon', '--config-file=' + conf, '--nofork', '--nopidfile'],
                                 stderr=open(os.path.join(self.dir, 'bus.log'), 'w'))

    def env(self, **more):
        """velk's environment: only what it needs, the sanitizers' options, more (None: left out)."""
        e = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': self.home, 'LANG': 'C.UTF-8',
             'DBUS_SESSION_BUS_ADDRESS': self.address, 'XDG_RUNTIME_DIR': self.runtime,
             'ALSA_CONFIG_PATH': '/dev/null', 'VELK_UI': 'log'}
        for k in ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'):
            if k in os.environ:
                e[k] = os.environ[k]
        for k, v in more.items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        return e

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p

    def mailbox(self, name, server, flags=0, minutes=127):
        d = os.path.join(self.dir, name)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, 'velk.ini'), 'wb') as f:
            f.write(settings_bytes(server, 'user', 'secret', flags, minutes))
        return d

    def run_velk(self, velk, folder, args=('/n',), **env):
        """velk started in folder, its stderr kept in a file there (p.errfile)."""
        err = open(os.path.join(folder, 'err-%d' % len(self.procs)), 'w+b')
        p = self.start([velk] + list(args), cwd=folder, env=self.env(**env), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=err)
        p.errfile = err.name
        return p

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def xvfb(w, geometry):
    """An Xvfb display started in w at a number it finds free itself (others' tests run beside these)."""
    r, wr = os.pipe()
    w.start(['Xvfb', '-displayfd', str(wr), '-noreset', '-screen', '0', geometry], pass_fds=(wr,),
            stderr=subprocess.DEVNULL)
    os.close(wr)
    with os.fdopen(r) as f:
        display = ':' + f.readline().strip()
    if display == ':':
        skip('Xvfb did not start')
    return display


def lsan_options():
    """Under the sanitizers, the leaks the desktop tests know of are not velk's."""
    lsan = 'suppressions=' + os.path.join(ROOT, 'tests', 'x11', 'lsan.supp')
    if os.environ.get('LSAN_OPTIONS'):
        lsan += ':' + os.environ['LSAN_OPTIONS']
    return lsan


def err_of(p):
    with open(p.errfile, 'rb') as f:
        return f.read().decode('utf-8', 'replace')


def ended(p):
    try:
        return p.wait(WAIT)
    except subprocess.TimeoutExpired:
        raise AssertionError('velk did not end')


def panel_icons():
    """scripts/panel-icons.py, for its PNG reader and the icons' names and sizes."""
    found = importlib.util.spec_from_file_location('panel_icons', os.path.join(ROOT, 'scripts', 'panel-icons.py'))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def panel_png(name, size):
    """The panel icon NAME at SIZE as installed: (width, height, RGBA bytes)."""
    icons = panel_icons()
    return icons.png_read(icons.png_path(os.path.join(ROOT, 'resources'), name, size))


def run_case(namespace, case, make_world):
    """The case_CASE in namespace run in a world of its own; exits 0, 1 (failed) or 2 (no such case)."""
    cases = {k[5:]: v for k, v in namespace.items() if k.startswith('case_')}
    if case not in cases:
        print('no case ' + case)
        sys.exit(2)
    world = make_world()
    try:
        cases[case](world)
    except AssertionError as e:
        failures.append(str(e))
        print('FAIL: %s' % e)
    finally:
        for p in world.procs:
            if getattr(p, 'errfile', None) and failures:
                print('--- stderr of velk %d:\n%s' % (p.pid, err_of(p)))
        world.close()
    sys.exit(1 if failures else 0)
