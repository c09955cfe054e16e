#!/usr/bin/python3
"""What the session bus costs velk: peak memory with its status item
registered and one notification sent, beside velk with no bus, and its
wake-ups while idle with the item registered (goal: none). Prints Markdown
rows like the other benchmarks; exit 1 when velk woke while idle, 77 when it
cannot run here. Usage: bus.py [--no-header] VELK"""
import os, shutil, socket, subprocess, sys, tempfile, threading, time

args = [a for a in sys.argv[1:] if a != '--no-header']
header = '--no-header' not in sys.argv
if len(args) != 1:
    sys.exit('usage: bus.py [--no-header] VELK')
VELK = os.path.abspath(args[0])
HERE = os.path.dirname(os.path.abspath(__file__))
IDLE_S = 5
try:
    import dbus
    import dbusmock  # noqa: F401 (the notification daemon below is its template)
except ImportError as e:
    print('velk bus benchmark: %s for %s' % (e, sys.executable))
    sys.exit(77)
if not shutil.which('dbus-daemon'):
    print('velk bus benchmark: dbus-daemon is not installed')
    sys.exit(77)


def wait_for(what, pred, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if pred():
                return
        except (dbus.DBusException, OSError):
            pass
        time.sleep(0.05)
    raise SystemExit('velk bus benchmark: timed out waiting for ' + what)


def serve(srv):
    """POP3: +OK to all, STAT says two messages."""
    while True:
        try:
            conn, _ = srv.accept()
        except OSError:
            return
        f = conn.makefile('rb')
        conn.sendall(b'+OK\r\n')
        for line in f:
            cmd = line.split(b' ')[0].strip().upper()
            conn.sendall(b'+OK 2 320\r\n' if cmd == b'STAT' else b'+OK\r\n')
            if cmd == b'QUIT':
                break
        conn.close()


def proc_field(pid, name):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith(name):
                return int(line.split()[1])
    return -1


def switches(pid):
    return proc_field(pid, 'voluntary_ctxt_switches:') + proc_field(pid, 'nonvoluntary_ctxt_switches:')


tmp = tempfile.mkdtemp(prefix='velk-bench-bus-')
procs = []
try:
    srv = socket.socket()
    srv.bind(('127.0.0.1', 0))
    srv.listen(4)
    threading.Thread(target=serve, args=(srv,), daemon=True).start()
    address = 'unix:path=%s/bus' % tmp
    with open(tmp + '/bus.conf', 'w') as f:
        f.write('<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>'
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' % address)
    procs.append(subprocess.Popen(['dbus-daemon', '--config-file=' + tmp + '/bus.conf', '--nofork', '--nopidfile'],
                                  stderr=subprocess.DEVNULL))
    wait_for('the bus', lambda: os.path.exists(tmp + '/bus'))
    bus = dbus.bus.BusConnection(address)
    benv = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    procs.append(subprocess.Popen([sys.executable, HERE + '/../tests/bus/sn_watcher.py', tmp + '/watcher.log'],
                                  env=benv))
    procs.append(subprocess.Popen([sys.executable, '-m', 'dbusmock', '-t', 'notification_daemon'], env=benv,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_for('the watcher and the notification daemon', lambda: bus.name_has_owner('org.kde.StatusNotifierWatcher')
             and bus.name_has_owner('org.freedesktop.Notifications'))
    notes = bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
    os.mkdir(tmp + '/run', 0o700)
    with open(tmp + '/velk.ini', 'wb') as f:
        f.write(b'127.0.0.1:%d|user|pass|\x01\x7f||' % srv.getsockname()[1])
    base = {'PATH': '/usr/bin:/bin', 'HOME': tmp, 'VELK_UI': 'log', 'ALSA_CONFIG_PATH': '/dev/null',
            'XDG_RUNTIME_DIR': tmp + '/run'}
    hwm, anon = {}, {}
    idle = -1
    for name, env in (('alone', base), ('bus', dict(base, DBUS_SESSION_BUS_ADDRESS=address, VELK_NOTIFY='1'))):
        err = open('%s/err-%s' % (tmp, name), 'w+')
        p = subprocess.Popen([VELK, '/n'], cwd=tmp, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=err)
        procs.append(p)
        if name == 'alone':
            wait_for('the first check', lambda: 'pointer 204' in open(err.name).read())
        else:
            item = 'org.kde.StatusNotifierItem-%d-1' % p.pid
            wait_for('the item registered and one notification',
                     lambda: item in open(tmp + '/watcher.log').read() and
                     len(notes.GetMethodCalls('Notify', dbus_interface='org.freedesktop.DBus.Mock')) == 1)
            time.sleep(0.3)  # the watcher's and the panel's questions, as a panel would ask them, answered
            before = switches(p.pid)
            time.sleep(IDLE_S)
            idle = switches(p.pid) - before
        hwm[name] = proc_field(p.pid, 'VmHWM:')
        anon[name] = proc_field(p.pid, 'RssAnon:')
        p.kill()
        p.wait()
    more = (hwm['bus'] - hwm['alone']) / 1024
    if header:
        print('| Measure | velk | Reference | Ratio | Goal | Met |')
        print('|---|---|---|---|---|---|')
    print('| Peak resident memory with the status item registered and one notification sent '
          '(VmHWM; reference: velk with no session bus) | %.2f MiB | %.2f MiB | +%.2f MiB | ≤ +0.5 MiB | %s |'
          % (hwm['bus'] / 1024, hwm['alone'] / 1024, more, 'yes' if more <= 0.5 else 'no'))
    print('| Of it, memory of its own (RssAnon; the rest is the pages of libsystemd and the libraries it links, '
          'shared with every process that maps them) | %.2f MiB | %.2f MiB | +%.2f MiB | — | — |'
          % (anon['bus'] / 1024, anon['alone'] / 1024, (anon['bus'] - anon['alone']) / 1024))
    print('| Wake-ups of velk idle between checks with the status item registered (context switches in %d s) '
          '| %d | — | — | 0 | %s |' % (IDLE_S, idle, 'yes' if idle == 0 else 'no'))
    sys.exit(0 if idle == 0 else 1)
finally:
    for p in reversed(procs):
        if p.poll() is None:
            p.kill()
        p.wait()
    shutil.rmtree(tmp, ignore_errors=True)
