"""An OAuth2 authorization server on loopback for velk's tests.

Endpoints: GET /authorize (redirects with a code, PKCE S256 checked at the
token), POST /token (authorization_code, refresh_token, device_code), POST
/devicecode (RFC 8628), POST /introspect (RFC 7662, for a mail server's
passdb), GET /stats (what was asked, as JSON), POST /control (revoke, expire,
settings). It issues, expires and revokes tokens, and counts requests.

Used in-process (AuthServer) or alone: python3 authserver.py [PORT] prints
the port it listens on; python3 authserver.py PORT USER names the user its
introspection answers with.
"""
import base64
import hashlib
import http.server
import json
import secrets
import sys
import threading
import time
import urllib.parse


class AuthServer:
    def __init__(self, port=0, client_id='velk-test', client_secret=None, username='user'):
        self.client_id = client_id
        self.client_secret = client_secret
        self.username = username
        self.expires_in = 3600
        self.rotate = False          # a refresh gives a new refresh token and revokes the old one
        self.deny = False            # the browser's sign-in answers access_denied
        self.device_script = ['ok']  # the device polls' answers in turn: pending, slow_down, expired, denied, ok
        self.device_expires_in = 600
        self.interval = 1
        self.huge_reply = False      # the token endpoint answers 100 KB
        self.no_refresh = False      # tokens come without a refresh token
        self.lock = threading.Lock()
        self.codes = {}              # code: (challenge, redirect_uri)
        self.refresh = {}            # refresh token: active
        self.access = {}             # access token: expiry (time.time())
        self.devices = {}            # device_code: position in the script
        self.requests = []           # (time, path, grant_type or '', answer)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.get(self)

            def do_POST(self):
                server.post(self)

        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', port), Handler)
        self.port = self.httpd.server_address[1]
        self.base = 'http://127.0.0.1:%d' % self.port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    # What the tests look at.
    def count(self, path, grant=None):
        with self.lock:
            return sum(1 for r in self.requests if r[1] == path and (grant is None or r[2] == grant))

    def polls(self):
        with self.lock:
            return [r for r in self.requests if r[1] == '/token' and r[2] == DEVICE_GRANT]

    def revoke_all(self):
        with self.lock:
            for t in self.refresh:
                self.refresh[t] = False
            self.access.clear()

    def issued(self):
        with self.lock:
            return list(self.refresh) + list(self.access)

    # The endpoints.
    def send(self, h, status, body, headers=()):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        h.send_response(status)
        h.send_header('Content-Type', 'application/json')
        h.send_header('Cache-Control', 'no-store')
        for k, v in headers:
            h.send_header(k, v)
        h.send_header('Content-Length', str(len(data)))
        h.end_headers()
        h.wfile.write(data)

    def log(self, path, grant, answer):
        with self.lock:
            self.requests.append((time.monotonic(), path, grant, answer))

    def get(self, h):
        url = urllib.parse.urlsplit(h.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        if url.path == '/stats':
            with self.lock:
                self.send(h, 200, {'requests': [[r[1], r[2], r[3]] for r in self.requests]})
            return
        if url.path == '/introspect':  # a mail server's passdb that asks by GET, the token in the query
            status, body = self.answer('/introspect', q, '')
            self.log('/introspect', '', 'ok')
            self.send(h, status, body)
            return
        if url.path != '/authorize':
            self.send(h, 404, {'error': 'not_found'})
            return
        redirect = q.get('redirect_uri', '')
        ok = (q.get('response_type') == 'code' and q.get('client_id') == self.client_id and
              q.get('code_challenge_method') == 'S256' and len(q.get('code_challenge', '')) == 43 and
              redirect.startswith('http://127.0.0.1:') and q.get('state'))
        self.log('/authorize', '', 'ok' if ok else 'bad')
        if not ok:
            self.send(h, 400, {'error': 'invalid_request'})
            return
        if self.deny:
            target = redirect + '?' + urllib.parse.urlencode({'error': 'access_denied', 'state': q['state']})
        else:
            code = secrets.token_urlsafe(24)
            with self.lock:
                self.codes[code] = (q['code_challenge'], redirect)
            target = redirect + '?' + urllib.parse.urlencode({'code': code, 'state': q['state']})
        h.send_response(302)
        h.send_header('Location', target)
        h.send_header('Content-Length', '0')
        h.end_headers()

    def tokens(self):
        access = 'at-' + secrets.token_urlsafe(24)
        reply = {'access_token': access, 'token_type': 'Bearer', 'expires_in': self.expires_in}
        with self.lock:
            self.access[access] = time.time() + self.expires_in
            if not self.no_refresh:
                refresh = 'rt-' + secrets.token_urlsafe(24)
                self.refresh[refresh] = True
                reply['refresh_token'] = refresh
        return reply

    def post(self, h):
        n = int(h.headers.get('Content-Length', '0'))
        form = dict(urllib.parse.parse_qsl(h.rfile.read(n).decode()))
        path = urllib.parse.urlsplit(h.path).path
        grant = form.get('grant_type', '')
        status, body = self.answer(path, form, grant)
        self.log(path, grant, body.get('error', 'ok') if isinstance(body, dict) else 'huge')
        self.send(h, status, body)

    def answer(self, path, form, grant):
        if path == '/control':
            if form.get('revoke'):
                self.revoke_all()
            if form.get('expire'):
                with self.lock:
                    for t in self.access:
                        self.access[t] = 0
            if form.get('revoke_access'):  # the access tokens only: a refresh still works
                with self.lock:
                    self.access.clear()
            if form.get('expires_in'):  # the life of the tokens issued from now on, in seconds
                self.expires_in = int(form['expires_in'])
            return 200, {}
        if path == '/introspect':
            with self.lock:
                expiry = self.access.get(form.get('token', ''))
            if expiry is None or expiry < time.time():
                return 200, {'active': False}
            return 200, {'active': True, 'username': self.username, 'exp': int(expiry), 'scope': 'mail'}
        if form.get('client_id') != self.client_id:
            return 401, {'error': 'invalid_client'}
        if self.client_secret is not None and form.get('client_secret') != self.client_secret:
            return 401, {'error': 'invalid_client'}
        if path == '/devicecode':
            code = secrets.token_urlsafe(24)
            with self.lock:
                self.devices[code] = 0
            return 200, {'device_code': code, 'user_code': 'WDJB-MJHT',
                         'verification_uri': 'https://127.0.0.1:%d/device' % self.port,
                         'expires_in': self.device_expires_in, 'interval': self.interval}
        if path != '/token':
            return 404, {'error': 'not_found'}
        if self.huge_reply:
            return 200, b'{"access_token":"' + b'a' * 100000 + b'"}'
        if grant == 'authorization_code':
            with self.lock:
                got = self.codes.pop(form.get('code', ''), None)
            verifier = form.get('code_verifier', '')
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b'=').decode()
            if not got or got[0] != challenge or got[1] != form.get('redirect_uri') or not 43 <= len(verifier) <= 128:
                return 400, {'error': 'invalid_grant'}
            return 200, self.tokens()
        if grant == 'refresh_token':
            rt = form.get('refresh_token', '')
            with self.lock:
                active = self.refresh.get(rt)
                if active and self.rotate:
                    self.refresh[rt] = False
            if not active:
                return 400, {'error': 'invalid_grant', 'error_description': 'AADSTS70008: revoked'}
            reply = self.tokens()
            if not self.rotate:
                reply.pop('refresh_token', None)
            return 200, reply
        if grant == DEVICE_GRANT:
            code = form.get('device_code', '')
            with self.lock:
                at = self.devices.get(code)
                if at is None:
                    return 400, {'error': 'invalid_grant'}
                step = self.device_script[min(at, len(self.device_script) - 1)]
                self.devices[code] = at + 1
            errors = {'pending': 'authorization_pending', 'slow_down': 'slow_down', 'expired': 'expired_token',
                      'denied': 'access_denied'}
            if step in errors:
                return 400, {'error': errors[step]}
            with self.lock:
                del self.devices[code]
            return 200, self.tokens()
        return 400, {'error': 'unsupported_grant_type'}


DEVICE_GRANT = 'urn:ietf:params:oauth:grant-type:device_code'

if __name__ == '__main__':
    s = AuthServer(int(sys.argv[1]) if len(sys.argv) > 1 else 0, username=sys.argv[2] if len(sys.argv) > 2 else 'user')
    print(s.port, flush=True)
    s.thread.join()
