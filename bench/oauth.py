#!/usr/bin/python3
"""What OAuth2 costs velk --check, against an IMAP server and the tests'
authorization server on loopback (tests/oauth/authserver.py):

- token requests: N checks within one access token's life make exactly one
  (the token is kept beside the refresh token), and N more after the clock
  passed its end (libfaketime) exactly one more;
- CPU: a check with a valid kept token beside a password check, the least
  user + system time of each over many runs in turn (goal: within 1.05x);
- maps: a password check maps neither libcurl nor the OAuth2 part nor the
  session bus part, while a check that renews its token does map libcurl
  (which shows the reading sees them).

Prints Markdown rows like the other benchmarks; exit 1 when a count or a
mapping is not as it must be, or the CPU ratio is past its slack (1.3x: on a
busy machine two password checks alone differ by some 5%; --strict holds
it to the goal itself), 77 when it cannot run here.
Usage: oauth.py [--no-header] [--strict] VELK SOURCE"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

args = [a for a in sys.argv[1:] if a not in ('--no-header', '--strict')]
header = '--no-header' not in sys.argv
strict = '--strict' in sys.argv
if len(args) != 2:
    sys.exit('usage: oauth.py [--no-header] VELK SOURCE')
VELK = os.path.abspath(args[0])
sys.path.insert(0, os.path.join(args[1], 'tests', 'oauth'))
from authserver import AuthServer  # noqa: E402

CHECKS = 20
CPU_RUNS = 60
CPU_GOAL = 1.05
CPU_SLACK = 1.3
FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1'
PASSWORD = 'bench-pw-7'


class Imap:
    """IMAP on loopback: LOGIN with PASSWORD, AUTHENTICATE XOAUTH2 with a
    token the authorization server issued, STATUS, LOGOUT; with hold set,
    the greeting waits until it is cleared."""

    def __init__(self, server):
        self.server = server
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.hold = threading.Event()
        self.hold.set()
        self.accepted = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self.talk, args=(c,), daemon=True).start()

    def talk(self, c):
        import base64
        self.hold.wait()
        f = c.makefile('rwb', buffering=0)
        try:
            f.write(b'* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\r\n')
            for line in f:
                words = line.decode().rstrip('\r\n').split(' ')
                tag, cmd = words[0].encode(), words[1].upper() if len(words) > 1 else ''
                if cmd == 'LOGIN':
                    ok = words[-1].strip('"') == PASSWORD
                    f.write(tag + (b' OK [CAPABILITY IMAP4rev1] in\r\n' if ok else b' NO [AUTHENTICATIONFAILED] no\r\n'))
                elif cmd == 'AUTHENTICATE':
                    answer = words[3] if len(words) > 3 else None
                    if answer is None:
                        f.write(b'+ \r\n')
                        answer = f.readline().decode().strip()
                    fields = base64.b64decode(answer).split(b'\x01')
                    got = [x[len(b'auth=Bearer '):].decode() for x in fields if x.startswith(b'auth=Bearer ')]
                    ok = got and got[0] in self.server.access
                    f.write(tag + (b' OK [CAPABILITY IMAP4rev1] in\r\n' if ok else b' NO [AUTHENTICATIONFAILED] no\r\n'))
                elif cmd == 'STATUS':
                    f.write(b'* STATUS INBOX (MESSAGES 1 UNSEEN 1 UIDNEXT 2 UIDVALIDITY 5)\r\n' + tag + b' OK\r\n')
                elif cmd == 'LOGOUT':
                    f.write(b'* BYE\r\n' + tag + b' OK\r\n')
                    break
                else:
                    f.write(tag + b' BAD\r\n')
        except OSError:
            pass
        c.close()


class Box:
    """A settings folder: velk.ini for the IMAP server, velk.conf saying
    OAuth2 or nothing."""

    def __init__(self, root, name, imap, server, oauth):
        self.dir = os.path.join(root, name)
        os.makedirs(os.path.join(self.dir, 'home'))
        password = '' if oauth else PASSWORD
        with open(os.path.join(self.dir, 'velk.ini'), 'wb') as f:
            f.write(b'imap+insecure://127.0.0.1:%d|user|%s|\x85\x04||' % (imap.port, password.encode()))
        conf = os.path.join(self.dir, 'velk.conf')
        with open(conf, 'w') as f:
            if oauth:
                f.write('auth = xoauth2\noauth2_provider = custom\noauth2_client_id = %s\n'
                        'oauth2_token_url = %s/token\noauth2_device_url = %s/devicecode\noauth2_scope = mail\n'
                        % (server.client_id, server.base, server.base))
        os.chmod(conf, 0o600)
        self.env = {'PATH': '/usr/bin:/bin', 'HOME': os.path.join(self.dir, 'home'), 'LANG': 'C.UTF-8',
                    'XDG_STATE_HOME': os.path.join(self.dir, 'state'), 'VELK_UI': 'log'}

    def start(self, *argv, **env):
        return subprocess.Popen([VELK] + list(argv), cwd=self.dir, env=dict(self.env, **env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run(self, *argv, **env):
        """Status and what it said."""
        p = subprocess.run([VELK] + list(argv), cwd=self.dir, env=dict(self.env, **env), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        return p.returncode, (p.stdout + p.stderr).decode(errors='replace')

    def forget_kept_token(self):
        """The stored sign-in without its kept access token."""
        folder = os.path.join(self.dir, 'state', 'velk')
        for name in os.listdir(folder):
            if name.startswith('oauth2-'):
                path = os.path.join(folder, name)
                with open(path) as f:
                    lines = [x for x in f if not x.startswith('access_')]
                with open(path, 'w') as f:
                    f.writelines(lines)

    def cpu(self):
        p = subprocess.Popen([VELK, '--check'], cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, use = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            raise SystemExit('velk oauth benchmark: a check failed (%d) in %s' % (p.returncode, self.dir))
        return use.ru_utime + use.ru_stime


def maps_while_waiting(box, imap, **env):
    """velk --check's /proc/PID/maps read while the server holds its greeting."""
    imap.hold.clear()
    before = imap.accepted
    p = box.start('--check', **env)
    try:
        end = time.monotonic() + 60
        while imap.accepted == before and time.monotonic() < end and p.poll() is None:
            time.sleep(0.01)
        with open('/proc/%d/maps' % p.pid) as f:
            return f.read()
    finally:
        imap.hold.set()
        p.communicate(timeout=60)


def main():
    server = AuthServer()
    imap = Imap(server)
    root = tempfile.mkdtemp(prefix='velk-oauth-bench-')
    met = True
    rows = []
    try:
        oauth = Box(root, 'oauth', imap, server, True)
        password = Box(root, 'password', imap, server, False)
        # Signed in with a token too short to be used by a check: the first
        # check renews it, the others use what it kept.
        server.expires_in = 50
        status, said = oauth.run('--authorize')
        if status != 0:
            raise SystemExit('velk oauth benchmark: --authorize failed: ' + said)
        server.expires_in = 3600
        base = server.count('/token', 'refresh_token')
        for _ in range(CHECKS):
            status, said = oauth.run('--check')
            if status != 0:
                raise SystemExit('velk oauth benchmark: --check failed: ' + said)
        one = server.count('/token', 'refresh_token') - base
        met &= one == 1
        rows.append('| Token requests of %d OAuth2 `velk --check` runs within one access token\'s life | %d | 1 '
                    '| — | exactly 1 | %s |' % (CHECKS, one, 'yes' if one == 1 else 'no'))
        if os.path.exists(FAKETIME):
            later = {'LD_PRELOAD': FAKETIME, 'FAKETIME': '+2h'}
            for _ in range(CHECKS):
                status, said = oauth.run('--check', **later)
                if status != 0:
                    raise SystemExit('velk oauth benchmark: --check two hours on failed: ' + said)
            two = server.count('/token', 'refresh_token') - base
            met &= two == 2
            rows.append('| Token requests of %d more runs two hours on (libfaketime: past the token\'s end) | %d | 2 '
                        '| — | exactly 1 more | %s |' % (CHECKS, two, 'yes' if two == 2 else 'no'))

        # CPU, the kept token valid for an hour more: each kind in turn, the least of each.
        oauth_cpu, password_cpu = [], []
        for _ in range(CPU_RUNS):
            oauth_cpu.append(oauth.cpu())
            password_cpu.append(password.cpu())
        requests = server.count('/token', 'refresh_token') - base
        a, b = min(oauth_cpu), min(password_cpu)
        ratio = a / b if b else float('inf')
        ok = ratio <= CPU_GOAL
        met &= ratio <= (CPU_GOAL if strict else CPU_SLACK)
        rows.append('| `velk --check` CPU time, user + system, least of %d (OAuth2 with a valid kept token; '
                    'reference: the password) | %.3f ms | %.3f ms | %.3f× | ≤ %.2f× | %s |'
                    % (CPU_RUNS, a * 1000, b * 1000, ratio, CPU_GOAL, 'yes' if ok else 'no'))
        if requests != (2 if os.path.exists(FAKETIME) else 1):
            met = False
            rows.append('| Token requests during the CPU runs | %d | 0 | — | none | no |' % requests)

        # What a check maps.
        try:
            maps = maps_while_waiting(password, imap)
        except PermissionError:
            print('velk oauth benchmark: velk is not dumpable, so its /proc/PID/maps is closed to a user '
                  'without root')
            return 77
        names = ('libcurl', 'velk-oauth.so', 'velk-bus.so', 'libsystemd')
        mapped = [n for n in names if n in maps]
        ok = not mapped
        met &= ok
        rows.append('| Libraries a password `velk --check` maps of libcurl, velk-oauth.so, velk-bus.so, libsystemd '
                    '| %s | none | — | none | %s |' % (', '.join(mapped) or 'none', 'yes' if ok else 'no'))
        # The same reading sees libcurl where a check renews its token.
        oauth.forget_kept_token()
        maps = maps_while_waiting(oauth, imap)
        seen = 'libcurl' in maps and 'velk-oauth.so' in maps
        met &= seen
        rows.append('| The same reading of an OAuth2 check that renews its token: libcurl and velk-oauth.so mapped '
                    '| %s | yes | — | yes | %s |' % ('yes' if seen else 'no', 'yes' if seen else 'no'))
    finally:
        server.close()
        imap.sock.close()
        shutil.rmtree(root, ignore_errors=True)
    if header:
        print('| Measure | velk | Reference | Ratio | Goal | Met |')
        print('|---|---|---|---|---|---|')
    for r in rows:
        print(r)
    return 0 if met else 1


if __name__ == '__main__':
    sys.exit(main())
