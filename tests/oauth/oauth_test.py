"""velk's OAuth2 sign-in against an authorization server on loopback
(authserver.py): velk --authorize with the device flow and with the browser
flow (a stand-in xdg-open that follows the redirect), and the access token's
renewal and refusal through token_probe. One ctest oauth.NAME per case_NAME(w).

Usage: oauth_test.py VELK TOKEN_PROBE SOURCE CASE
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

VELK, PROBE, SOURCE, CASE = sys.argv[1:5]
HERE = os.path.join(SOURCE, 'tests', 'oauth')
sys.path.insert(0, HERE)
from authserver import AuthServer, DEVICE_GRANT  # noqa: E402

WAIT = 120  # seconds for a velk that is expected to end
FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1'


class Skip(Exception):
    pass


def skip(why):
    raise Skip(why)


class Work:
    def __init__(self, server):
        self.server = server
        self.procs = []
        self.dir = tempfile.mkdtemp(prefix='velk-oauth-')
        os.chmod(self.dir, 0o700)
        self.home = os.path.join(self.dir, 'home')
        self.state = os.path.join(self.dir, 'state')
        os.mkdir(self.home)
        # The settings file: a server, a user, no password, the dialog's defaults.
        with open(os.path.join(self.dir, 'velk.ini'), 'wb') as f:
            f.write(b'imaps://127.0.0.1:1|user@example.org||\x85\x04||')
        self.env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': self.home,
                    'XDG_STATE_HOME': self.state, 'VELK_UI': 'log', 'LANG': 'C.UTF-8',
                    'STUB_LOG': os.path.join(self.dir, 'xdg-open.log')}

    def conf(self, text, mode=0o600):
        p = os.path.join(self.dir, 'velk.conf')
        with open(p, 'w') as f:
            f.write(text)
        os.chmod(p, mode)

    def custom(self, device=True, authorize=True, secret=None, extra=''):
        s = self.server.base
        text = 'oauth2_provider = custom\noauth2_client_id = %s\noauth2_token_url = %s/token\n' % (
            self.server.client_id, s)
        if device:
            text += 'oauth2_device_url = %s/devicecode\n' % s
        if authorize:
            text += 'oauth2_authorize_url = %s/authorize\n' % s
        if secret:
            text += 'oauth2_client_secret = %s\n' % secret
        text += 'oauth2_scope = mail offline_access\n' + extra
        self.conf(text)

    def desktop(self):
        """A display and the stand-in browser first on PATH."""
        self.env['DISPLAY'] = ':97'
        self.env.pop('VELK_UI', None)
        self.env['PATH'] = os.path.join(HERE, 'bin') + ':' + self.env['PATH']

    def run(self, *args, program=VELK):
        p = subprocess.run([program] + list(args), cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=WAIT)
        self.out, self.err = p.stdout, p.stderr
        # No token, code or verifier is ever said.
        for secret in self.server.issued():
            assert secret not in p.stderr, 'a token on standard error'
            if program == VELK:
                assert secret not in p.stdout, 'a token on standard output'
        return p.returncode

    def authorize(self):
        return self.run('--authorize')

    def probe(self, *actions):
        assert self.run(*actions, program=PROBE) == 0, self.err
        return [line.split(' ', 1) for line in self.out.splitlines()]

    def grant(self):
        files = [f for f in os.listdir(os.path.join(self.state, 'velk'))
                 if f.startswith('oauth2-')] if os.path.isdir(os.path.join(self.state, 'velk')) else []
        return os.path.join(self.state, 'velk', files[0]) if files else None

    def close(self):
        for p in self.procs:
            p.kill()
            p.wait()
        self.server.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def signed_in(w):
    """A sign-in by the device flow at once: the state every renewal case starts from."""
    w.custom(authorize=False)
    expect(w.authorize() == 0, 'signed in: ' + w.err)


# The device flow.

def case_device_success(w):
    """Pending, slow_down, pending, then the grant: the code shown, the
    interval kept and lengthened by 5 s, the refresh token stored 0600."""
    w.server.device_script = ['pending', 'slow_down', 'pending', 'ok']
    w.custom(authorize=False)
    expect(w.authorize() == 0, w.err)
    expect('open https://127.0.0.1:%d/device and enter the code WDJB-MJHT' % w.server.port in w.out, w.out)
    polls = w.server.polls()
    expect([p[3] for p in polls] == ['authorization_pending', 'slow_down', 'authorization_pending', 'ok'],
           str(polls))
    gaps = [b[0] - a[0] for a, b in zip(polls, polls[1:])]
    expect(gaps[0] >= 0.9 and gaps[1] >= 5.9 and gaps[2] >= 5.9, 'the intervals: %s' % gaps)
    g = w.grant()
    expect(g and stat.S_IMODE(os.stat(g).st_mode) == 0o600, 'the refresh token file 0600')
    expect('the refresh token is kept in %s' % g in w.out, w.out)
    expect('the session has no Secret Service' in w.out, 'the keyring named as not used: ' + w.out)


def case_device_endings(w):
    """Each way the device flow ends without a grant: status 6, no file, no
    poll after the ending, and what happened said."""
    cases = [(['pending', 'denied'], 'the sign-in was refused (access_denied)', 2),
             (['expired'], 'the code expired before the sign-in was done (expired_token)', 1)]
    for script, said, polls in cases:
        w.server.device_script = script
        w.server.requests.clear()
        w.custom(authorize=False)
        expect(w.authorize() == 6, '%s: %s' % (script, w.err))
        expect(said in w.err, w.err)
        expect(len(w.server.polls()) == polls, '%s: %d polls' % (script, len(w.server.polls())))
        expect(w.grant() is None, 'no refresh token stored')


def case_device_code_life(w):
    """A code that lives 2 s while the user does nothing: velk stops asking
    when it has expired, without the server saying so."""
    w.server.device_script = ['pending']
    w.server.device_expires_in = 2
    w.custom(authorize=False)
    expect(w.authorize() == 6, w.err)
    expect('the code expired' in w.err, w.err)
    expect(len(w.server.polls()) <= 2, 'polls: %d' % len(w.server.polls()))


def case_google_has_no_device_flow(w):
    """Google in a terminal: said at once, nothing sent."""
    w.conf('oauth2_provider = google\noauth2_client_id = x.apps.googleusercontent.com\n')
    expect(w.authorize() == 5, w.err)
    expect('Google offers no device flow for its mail scope' in w.err, w.err)


# The browser flow.

def case_browser_success(w):
    """The desktop: xdg-open given the address alone, PKCE checked by the
    server, the client secret sent, the refresh token stored."""
    w.server.client_secret = 'desktop-app-secret'
    w.desktop()
    w.custom(secret='desktop-app-secret')
    expect(w.authorize() == 0, w.err + w.out)
    with open(w.env['STUB_LOG']) as f:
        args = f.read().splitlines()
    expect(args[0] == '1' and args[1].startswith(w.server.base + '/authorize?'), 'xdg-open got: %s' % args)
    expect('code_challenge_method=S256' in args[1] and 'desktop-app-secret' not in args[1], args[1])
    expect(w.server.count('/token', 'authorization_code') == 1, 'one code exchange')
    expect(w.server.count('/devicecode') == 0, 'no device flow on the desktop')
    expect(w.grant(), 'the refresh token stored')
    got = w.probe('get')
    expect(got[0][0] == 'OK', got)


def case_browser_passes_over_strangers(w):
    """A stray request and a redirect with another state reach velk's
    listener first: answered and passed over; the real one signs in."""
    w.env['STUB_FORGE'] = '1'
    w.desktop()
    w.custom(device=False)
    expect(w.authorize() == 0, w.err)
    expect(w.server.count('/token', 'authorization_code') == 1, 'only the real code exchanged')


def case_browser_denied(w):
    """The user refuses in the browser: status 6, said, nothing stored."""
    w.server.deny = True
    w.desktop()
    w.custom()
    expect(w.authorize() == 6, w.err)
    expect('refused in the browser (access_denied)' in w.err, w.err)
    expect(w.server.count('/token') == 0 and w.grant() is None, 'no token asked for')


# The access token.

def case_token_kept_and_renewed(w):
    """One refresh for many uses while the token is valid; a refused token
    renewed; a token at the end of its life renewed before it is used."""
    signed_in(w)
    got = w.probe('memory', 'get', 'get', 'get')
    expect([g[0] for g in got] == ['OK'] * 3 and got[0][1] == got[2][1], got)
    expect(w.server.count('/token', 'refresh_token') == 1, 'one refresh')
    got = w.probe('memory', 'get', 'refused', 'get')
    expect(got[0][1] != got[1][1], 'a new token after the refusal')
    expect(w.server.count('/token', 'refresh_token') == 3, 'one refresh more each')
    w.server.expires_in = 0
    got = w.probe('memory', 'get', 'get')
    expect(w.server.count('/token', 'refresh_token') == 5, 'a token at its end is renewed before it is used')


def case_token_rotated(w):
    """A server that gives a new refresh token with each renewal: the new one
    is kept, the old one never sent again."""
    w.server.rotate = True
    signed_in(w)
    for _ in range(3):
        got = w.probe('memory', 'get')
        expect(got[0][0] == 'OK', got)
    expect(w.server.count('/token', 'refresh_token') == 3, 'three renewals')


def case_revoked_once(w):
    """A revoked grant: one notice saying to sign in again, exactly one
    request, the stored token removed, and none after it, in this process or
    the next; then velk --authorize makes it work again."""
    signed_in(w)
    w.server.revoke_all()
    got = w.probe('memory', 'get', 'get', 'refused', 'get')
    expect([g[0] for g in got] == ['SIGNIN'] * 3, got)
    expect('invalid_grant' in got[0][1] and 'sign in again: velk --authorize' in got[0][1], got[0][1])
    expect(all('sign in again: velk --authorize' in g[1] for g in got), got)
    expect(w.server.count('/token', 'refresh_token') == 1, 'exactly one request')
    expect(w.grant() is None, 'the refused token removed')
    got = w.probe('get')
    expect(got[0][0] == 'SIGNIN' and w.server.count('/token', 'refresh_token') == 1, got)
    expect(w.authorize() == 0, w.err)
    expect(w.probe('memory', 'get')[0][0] == 'OK', 'signed in again')


class ImapPeer:
    """An IMAP server on loopback that takes AUTHENTICATE XOAUTH2 (with
    SASL-IR or after "+") and keeps the token it was given; with valid, only
    a token valid(token) holds, as a server asking the authorization server."""

    def __init__(self, valid=None):
        self.valid = valid
        import socket
        import threading
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.tokens, self.connections = [], 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        import base64
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            f = c.makefile('rwb', buffering=0)
            f.write(b'* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\r\n')
            for line in f:
                words = line.decode().rstrip('\r\n').split(' ')
                tag, cmd = words[0], words[1].upper() if len(words) > 1 else ''
                if cmd == 'AUTHENTICATE':
                    answer = words[3] if len(words) > 3 else None
                    if answer is None:
                        f.write(b'+ \r\n')
                        answer = f.readline().decode().strip()
                    fields = base64.b64decode(answer).split(b'\x01')
                    got = [x[len(b'auth=Bearer '):].decode() for x in fields if x.startswith(b'auth=Bearer ')]
                    self.tokens += got
                    if self.valid and not (got and self.valid(got[0])):
                        f.write(tag.encode() + b' NO [AUTHENTICATIONFAILED] invalid token\r\n')
                        continue
                    f.write(tag.encode() + b' OK [CAPABILITY IMAP4rev1] signed in\r\n')
                elif cmd == 'STATUS':
                    f.write(b'* STATUS INBOX (MESSAGES 1 UNSEEN 1 UIDNEXT 2 UIDVALIDITY 5)\r\n' +
                            tag.encode() + b' OK\r\n')
                elif cmd == 'LOGOUT':
                    f.write(b'* BYE\r\n' + tag.encode() + b' OK\r\n')
                    break
                else:
                    f.write(tag.encode() + b' BAD\r\n')
            c.close()

    def close(self):
        self.sock.close()


def active(w):
    """A token the authorization server issued and has not revoked."""
    return lambda token: token in w.server.access


def imap_box(w, imap, minutes=4):
    with open(os.path.join(w.dir, 'velk.ini'), 'wb') as f:
        f.write(b'imap+insecure://127.0.0.1:%d|user@example.org||\x85%c||' % (imap.port, minutes))


def case_check_signs_in_with_the_token(w):
    """velk --check with auth = xoauth2 and the built-in sign-in: the mail
    server is given the access token the sign-in kept, with no request of
    its own; once the grant is revoked the kept token is refused by the mail
    server (status 9) and no longer kept, and the next check asks the
    authorization server once and ends with status 6 and "signin" before
    anything is sent to the mail server."""
    imap = ImapPeer(valid=active(w))
    try:
        imap_box(w, imap)
        signed_in(w)
        w.custom(authorize=False, extra='auth = xoauth2\n')
        status = w.run('--check')
        expect(status == 0, 'mail waits: %d %s' % (status, w.err))
        expect(len(imap.tokens) == 1 and imap.tokens[0] in w.server.access, imap.tokens)
        expect(w.server.count('/token', 'refresh_token') == 0, 'the token the sign-in kept is used')
        w.server.revoke_all()
        status = w.run('--check', '--json')
        expect(status == 3 and '"error":"token"' in w.out, 'refused token: %d %s' % (status, w.out + w.err))
        expect(w.server.count('/token', 'refresh_token') == 0, 'no request while the kept token lived')
        status = w.run('--check', '--json')
        expect(status == 6, 'signin status: %d %s' % (status, w.out + w.err))
        expect('"error":"signin"' in w.out, w.out)
        expect('sign in again: velk --authorize' in w.out + w.err, w.out + w.err)
        expect(imap.connections == 2, 'nothing sent to the mail server without a token')
        expect(w.server.count('/token', 'refresh_token') == 1, 'one request')
        status = w.run('--check')
        expect(status == 6 and w.server.count('/token', 'refresh_token') == 1, 'no request after the refusal')
        expect(w.server.count('/devicecode') == 1, '--check never signs in')
    finally:
        imap.close()


def case_check_keeps_the_token(w):
    """Many --check runs within one access token's life: exactly one token
    request; the kept token is in the same 0600 file as the refresh token,
    and one with a minute or less left is renewed before it is used."""
    imap = ImapPeer(valid=active(w))
    try:
        imap_box(w, imap)
        w.server.expires_in = 50  # the sign-in's token: too short to be used by a check
        signed_in(w)
        w.server.expires_in = 3600
        w.custom(authorize=False, extra='auth = xoauth2\n')
        for i in range(5):
            status = w.run('--check')
            expect(status == 0, 'check %d: %d %s' % (i, status, w.err))
        expect(w.server.count('/token', 'refresh_token') == 1, 'requests: %d' %
               w.server.count('/token', 'refresh_token'))
        expect(len(set(imap.tokens)) == 1, 'one token for every check: %s' % imap.tokens)
        g = w.grant()
        with open(g) as f:
            text = f.read()
        expect('access_token %s\n' % imap.tokens[0] in text and 'access_until ' in text, 'kept beside it')
        expect(stat.S_IMODE(os.stat(g).st_mode) == 0o600, 'still 0600')
    finally:
        imap.close()


def watcher(w, faketime=True):
    """velk watching on the log screen, its standard error in a file; with
    faketime its minutes pass in a second each."""
    env = dict(w.env)
    run = os.path.join(w.dir, 'run')
    os.makedirs(run, mode=0o700, exist_ok=True)
    env['XDG_RUNTIME_DIR'] = run
    if faketime:
        if not os.path.exists(FAKETIME):
            skip('no %s (Debian package libfaketime)' % FAKETIME)
        env.update(LD_PRELOAD=FAKETIME, FAKETIME='+0 x60')
        env['ASAN_OPTIONS'] = 'verify_asan_link_order=0' + (':' + os.environ['ASAN_OPTIONS']
                                                            if 'ASAN_OPTIONS' in os.environ else '')
    err = open(os.path.join(w.dir, 'watch.err'), 'w+')
    p = subprocess.Popen([VELK, '/n'], cwd=w.dir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=err)
    p.errfile = err.name
    return p


def err_of(p):
    with open(p.errfile, errors='replace') as f:
        return f.read()


def wait_for(what, pred, seconds=WAIT):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.05)
    raise AssertionError('timed out waiting for ' + what)


def stop(p):
    p.terminate()
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def case_watch_signs_in_first(w):
    """The first watch with no sign-in stored signs in by the device flow,
    its lines told on the log screen, then checks with the token; no request
    for a second sign-in."""
    imap = ImapPeer(valid=active(w))
    p = None
    try:
        imap_box(w, imap, minutes=1)
        w.custom(authorize=False, extra='auth = xoauth2\n')
        p = watcher(w, faketime=False)
        wait_for('the first check', lambda: imap.connections >= 1 or p.poll() is not None)
        err = err_of(p)
        expect('to sign in, open https://127.0.0.1:%d/device and enter the code WDJB-MJHT' % w.server.port in err,
               err)
        expect('velk: box "Sign in"' in err and 'the refresh token is kept in' in err, err)
        expect(w.grant(), 'stored')
        expect(w.server.count('/devicecode') == 1 and w.server.count('/token', 'refresh_token') == 0,
               'one sign-in, its token used: %s' % w.server.requests)
        for secret in w.server.issued():
            expect(secret not in err, 'a token on standard error')
    finally:
        if p:
            stop(p)
        imap.close()


def case_watch_revoked_once(w):
    """A revoked grant while velk watches: the token refused by the mail
    server, one request, "sign in again" said once on the log screen however
    many intervals pass, no request after it; a velk --authorize later is
    taken at the next interval."""
    imap = ImapPeer(valid=active(w))
    p = None
    try:
        imap_box(w, imap, minutes=1)
        signed_in(w)
        w.custom(authorize=False, extra='auth = xoauth2\n')
        p = watcher(w)
        wait_for('the first check', lambda: imap.connections >= 1)
        before = w.server.count('/token', 'refresh_token')  # the watcher's own first token
        w.server.revoke_all()
        try:
            wait_for('the refusal', lambda: w.server.count('/token', 'refresh_token') > before and
                     'sign in again' in err_of(p), 60)
        except AssertionError:
            print(err_of(p), w.server.requests, imap.connections)
            raise
        connections = imap.connections
        # Many intervals (a minute is a second here): none asks or says again.
        time.sleep(8)
        err = err_of(p)
        told = [line for line in err.splitlines() if 'sign in again: velk --authorize' in line]
        expect(len(told) == 1 and 'velk: box' in told[0], told)
        expect(w.server.count('/token', 'refresh_token') == before + 1, 'requests: %s' % w.server.requests)
        expect(imap.connections == connections, 'no connection without a token')
        expect(w.grant() is None, 'the refused sign-in removed')
        expect(p.poll() is None, 'still watching')
        # Signed in again: taken at the next interval, no box about it.
        expect(w.authorize() == 0, w.err)
        wait_for('a check with the new sign-in', lambda: imap.connections > connections)
        expect(imap.tokens[-1] in w.server.access, 'the new token')
    finally:
        if p:
            stop(p)
        imap.close()


def case_reply_bounded(w):
    """A token reply larger than velk reads: no answer, said, nothing kept."""
    signed_in(w)
    w.server.huge_reply = True
    got = w.probe('memory', 'get')
    expect(got[0][0] == 'NOANSWER' and 'a reply larger than' in got[0][1], got)


def case_grant_file_guarded(w):
    """The stored refresh token's file, held to who may read it and to what
    it belongs to: nothing sent for a file others may read, or for a sign-in
    made with another app registration."""
    signed_in(w)
    g = w.grant()
    os.chmod(g, 0o640)
    got = w.probe('memory', 'get')
    expect(got[0][0] == 'UNUSABLE' and 'may be read by others' in got[0][1] and 'chmod 600' in got[0][1], got)
    os.chmod(g, 0o600)
    w.server.client_id = 'another-app'
    w.custom(authorize=False)
    got = w.probe('get')
    expect(got[0][0] == 'SIGNIN' and 'another provider or app registration' in got[0][1], got)
    expect(w.server.count('/token', 'refresh_token') == 0, 'nothing sent')


def case_introspection(w):
    """The endpoint a mail server asks: an issued token active with its user,
    a revoked one not."""
    import json
    import urllib.request
    signed_in(w)
    token = w.probe('get')[0][1]

    def introspect():
        data = ('token=' + token).encode()
        with urllib.request.urlopen(w.server.base + '/introspect', data, timeout=10) as r:
            return json.load(r)
    expect(introspect() == {'active': True, 'username': 'user', 'exp': introspect()['exp'], 'scope': 'mail'},
           'active')
    w.server.revoke_all()
    expect(introspect() == {'active': False}, 'revoked')


# The sign-in in the desktop's keyring: gnome-keyring-daemon on a private session bus.

SECRETS = 'org.freedesktop.secrets'


def session_bus(w, keyring=True):
    """A private session bus (nothing activatable) in w's environment, and
    on it gnome-keyring-daemon's Secret Service with an unlocked login
    keyring in the test's home; returns the Secret Service's interface."""
    try:
        import dbus
    except ImportError:
        skip('python3-dbus is not installed')
    if not shutil.which('dbus-daemon'):
        skip('dbus-daemon is not installed')
    if keyring and (not shutil.which('gnome-keyring-daemon') or not shutil.which('secret-tool')):
        skip('gnome-keyring-daemon or secret-tool is not installed (gnome-keyring, libsecret-tools)')
    address = 'unix:path=' + os.path.join(w.dir, 'bus')
    conf = os.path.join(w.dir, 'bus.conf')
    with open(conf, 'w') as f:
        f.write('<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>'
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                '<allow own="*"/></policy></busconfig>'
                % address)
    w.procs.append(subprocess.Popen(['dbus-daemon', '--config-file=' + conf, '--nofork', '--nopidfile'],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    run = os.path.join(w.dir, 'run')
    os.makedirs(run, mode=0o700, exist_ok=True)
    w.env.update(DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=run)
    bus = []

    def connected():
        try:
            bus.append(dbus.bus.BusConnection(address))
            return True
        except dbus.DBusException:
            return False
    wait_for('the session bus', connected, 30)
    if not keyring:
        return None
    data = os.path.join(w.home, '.local', 'share')
    os.makedirs(data, exist_ok=True)
    p = subprocess.Popen(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
                         env=dict(w.env, XDG_DATA_HOME=data), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    w.procs.append(p)
    p.stdin.write(b'Kr-login-73')
    p.stdin.close()
    wait_for('the Secret Service', lambda: bus[0].name_has_owner(SECRETS), 30)
    service = dbus.Interface(bus[0].get_object(SECRETS, '/org/freedesktop/secrets'),
                             'org.freedesktop.Secret.Service')
    wait_for('the default keyring', lambda: service.ReadAlias('default') != '/', 30)
    return service


def secret_tool(w, *args, stdin=None):
    return subprocess.run(['secret-tool'] + list(args), env=w.env, input=stdin, capture_output=True, text=True,
                          timeout=WAIT)


def keyring_grants(w):
    """The sign-in items: each a dict of what secret-tool prints (label,
    attribute.*; 'text' all its lines, the secret's among them)."""
    got = secret_tool(w, 'search', '--all', '--unlock', 'application', 'velk', 'kind', 'oauth2')
    items, item = [], None
    for line in (got.stdout + got.stderr).splitlines():
        if line.startswith('['):
            item = {'text': ''}
            items.append(item)
        elif item is not None:
            item['text'] += line + '\n'
        if item is not None and ' = ' in line:
            k, v = line.split(' = ', 1)
            item[k] = v
    return items


def case_keyring_grant(w):
    """With a Secret Service in the session the sign-in goes there, no file
    is written, and where it is kept is said; the item's attributes are not
    the password's (a password item for the same user and server stays and
    is not read as the sign-in); the token kept for --check is in the same
    item; a refusal for good removes it."""
    session_bus(w)
    server = 'imaps://127.0.0.1:1'
    r = secret_tool(w, 'store', '--label=velk: password', 'application', 'velk', 'user', 'user@example.org',
                    'server', server, stdin='the-password')
    expect(r.returncode == 0, 'a password item: ' + r.stderr)
    signed_in(w)
    expect("kept in the desktop's keyring (Secret Service)" in w.out, w.out)
    expect(w.grant() is None, 'no file beside the keyring')
    items = keyring_grants(w)
    expect(len(items) == 1, items)
    expect(items[0].get('label') == 'velk: OAuth2 sign-in for user@example.org@' + server, items)
    expect('attribute.user' not in items[0] and 'attribute.server' not in items[0], items)
    expect('secret = velk oauth2 1\n' in items[0]['text'] and '\naccess_token at-' in items[0]['text'],
           'the record with its kept token: %r' % items[0]['text'][:40])
    pw = secret_tool(w, 'lookup', 'application', 'velk', 'user', 'user@example.org', 'server', server)
    expect(pw.stdout == 'the-password', 'the password item left as it was: %r' % pw.stdout)
    got = w.probe('get')
    expect(got[0][0] == 'OK' and w.server.count('/token', 'refresh_token') == 0, 'the kept token: %s' % got)
    got = w.probe('memory', 'get')
    expect(got[0][0] == 'OK' and w.server.count('/token', 'refresh_token') == 1, got)
    w.server.revoke_all()
    got = w.probe('memory', 'get', 'get')
    expect([g[0] for g in got] == ['SIGNIN'] * 2 and w.server.count('/token', 'refresh_token') == 2, got)
    expect(keyring_grants(w) == [], 'removed from the keyring')
    pw = secret_tool(w, 'lookup', 'application', 'velk', 'user', 'user@example.org', 'server', server)
    expect(pw.stdout == 'the-password', 'the password item still there')


def case_keyring_takes_over_the_file(w):
    """A sign-in stored in the file before the session had a keyring: read
    from the file, and at the next store moved to the keyring, the file
    removed."""
    signed_in(w)
    expect(w.grant(), 'the file first')
    session_bus(w)
    w.server.expires_in = 3600
    got = w.probe('get', 'refused', 'get')  # the kept token refused: stored again without it, then renewed
    expect([g[0] for g in got] == ['OK', 'OK'], got)
    expect(w.grant() is None and len(keyring_grants(w)) == 1, 'moved: %s' % keyring_grants(w))
    got = w.probe('memory', 'get')
    expect(got[0][0] == 'OK', got)


def case_keyring_locked(w):
    """A locked keyring where no one can answer its prompt: said, nothing
    sent, the file not used instead."""
    service = session_bus(w)
    signed_in(w)
    service.Lock([service.ReadAlias('default')])
    before = len(w.server.requests)
    got = w.probe('memory', 'get')
    expect(got[0][0] == 'UNUSABLE' and 'cannot read the sign-in from the keyring: the keyring is locked'
           in got[0][1], got)
    expect(len(w.server.requests) == before and w.grant() is None, 'nothing sent, no file')


def case_watch_signin_item(w):
    """The first watch's sign-in refused in the browser's place (the device
    flow's access_denied): said once, and the status item shows the sign-in
    icon with "sign in again" at every interval after, without a request."""
    import dbus
    session_bus(w, keyring=False)
    bus = dbus.bus.BusConnection(w.env['DBUS_SESSION_BUS_ADDRESS'])
    log = os.path.join(w.dir, 'watcher.log')
    open(log, 'w').close()
    w.procs.append(subprocess.Popen([sys.executable, os.path.join(SOURCE, 'tests', 'bus', 'sn_watcher.py'), log],
                                    env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=w.env['DBUS_SESSION_BUS_ADDRESS'])))
    wait_for('the watcher', lambda: bus.name_has_owner('org.kde.StatusNotifierWatcher'), 30)
    w.server.device_script = ['denied']
    imap = ImapPeer(valid=active(w))
    p = None
    try:
        imap_box(w, imap, minutes=1)
        w.custom(authorize=False, extra='auth = xoauth2\n')
        p = watcher(w)
        name = 'org.kde.StatusNotifierItem-%d-1' % p.pid

        def props():
            return bus.get_object(name, '/StatusNotifierItem').GetAll(
                'org.kde.StatusNotifierItem', dbus_interface='org.freedesktop.DBus.Properties')
        wait_for('the sign-in icon', lambda: bus.name_has_owner(name) and props()['IconName'] == 'velk-signin', 60)
        tip = props()['ToolTip']
        expect('sign in again: velk --authorize' in tip[3], 'tooltip: %r' % (tip,))
        time.sleep(5)  # five intervals: a minute is a second here
        err = err_of(p)
        expect('the sign-in was refused (access_denied)' in err, err)
        expect(len([x for x in err.splitlines() if 'velk: box' in x and 'sign in again' in x]) == 1, err)
        expect(props()['IconName'] == 'velk-signin', 'still the sign-in icon')
        expect(w.server.count('/devicecode') == 1 and w.server.count('/token', 'refresh_token') == 0,
               'one sign-in, no request after it: %s' % w.server.requests)
        expect(imap.connections == 0, 'nothing sent to the mail server')
    finally:
        if p:
            stop(p)
        imap.close()


def case_bus_without_keyring(w):
    """A session bus with no Secret Service on it: the 0600 file, said so."""
    session_bus(w, keyring=False)
    signed_in(w)
    expect(w.grant() and 'the session has no Secret Service' in w.out, w.out)
    expect(w.probe('memory', 'get')[0][0] == 'OK', 'read from the file')


# The settings.

def case_settings_refused(w):
    """What velk will not use, said before anything is sent: a client secret
    in a velk.conf others may read, an http:// address off this machine, a
    preset given endpoints, no client id."""
    s = w.server.base
    cases = [
        ('oauth2_provider = microsoft\noauth2_client_id = x\noauth2_client_secret = s\n', 0o644,
         'refused: it holds oauth2_client_secret and may be read by anyone (mode 0644: chmod go-r'),
        ('oauth2_provider = microsoft\noauth2_client_id = x\noauth2_client_secret = s\n', 0o640,
         'may be read by its group (mode 0640: chmod g-r'),
        ('oauth2_provider = custom\noauth2_client_id = x\noauth2_token_url = http://192.0.2.1/token\n'
         'oauth2_device_url = %s/devicecode\n' % s, 0o600, 'oauth2_token_url is not an https:// address'),
        ('oauth2_provider = microsoft\noauth2_client_id = x\noauth2_token_url = %s/token\n' % s, 0o600,
         'oauth2_token_url is for oauth2_provider = custom'),
        ('oauth2_provider = microsoft\n', 0o644, 'oauth2_client_id is needed'),
        ('oauth2_provider = microsoft\noauth2_client_id = x\noauth2_tenant = a/b\n', 0o644, 'oauth2_tenant is'),
    ]
    for text, mode, said in cases:
        w.conf(text, mode)
        expect(w.authorize() == 5, text + w.err)
        expect(said in w.err, '%r: %s' % (said, w.err))
    expect(not w.server.requests, 'nothing sent')


def main():
    fn = globals().get('case_' + CASE)
    if not fn:
        print('no case ' + CASE)
        return 2
    w = Work(AuthServer())
    try:
        fn(w)
    except Skip as e:
        print('SKIP %s: %s' % (CASE, e))
        return 77
    finally:
        w.close()
    print('PASS ' + CASE)
    return 0


if __name__ == '__main__':
    sys.exit(main())
