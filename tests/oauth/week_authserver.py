"""The test authorization server (authserver.py) for a week of velk's clock
run RATE times faster: expires_in is said in velk's seconds, while to the
mail server's introspection a token stays active for expires_in / RATE real
seconds and SLACK more (so that a token velk kept too long is refused).
Every sign-in (authorization code or device grant) is numbered in the order
made; GET /week answers, per sign-in, its renewals, the real times between
them, its introspections and how many of those found the token inactive.

Usage: week_authserver.py RATE EXPIRES_IN SLACK USERNAME; prints its port,
then serves until killed.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from authserver import AuthServer  # noqa: E402


class WeekServer(AuthServer):
    def __init__(self, rate, slack, username):
        self.rate, self.slack = rate, slack
        self.grant_of = {}  # refresh or access token: sign-in number
        self.signins = []   # per sign-in: renewals (real times), introspections, inactive
        super().__init__(0, username=username)

    def answer(self, path, form, grant):
        status, body = super().answer(path, form, grant)
        with self.lock:
            if path == '/token' and status == 200 and isinstance(body, dict) and 'access_token' in body:
                access = body['access_token']
                self.access[access] = time.time() + self.expires_in / self.rate + self.slack
                if grant == 'refresh_token':
                    n = self.grant_of[form['refresh_token']]
                    self.signins[n]['renewals'].append(time.monotonic())
                else:
                    n = len(self.signins)
                    self.signins.append({'renewals': [], 'introspections': 0, 'inactive': 0, 'refused': 0})
                    self.grant_of[body['refresh_token']] = n
                self.grant_of[access] = n
            elif path == '/token' and grant == 'refresh_token' and form.get('refresh_token') in self.grant_of:
                self.signins[self.grant_of[form['refresh_token']]]['refused'] += 1
            elif path == '/introspect':
                n = self.grant_of.get(form.get('token', ''))
                if n is not None:
                    self.signins[n]['introspections'] += 1
                    self.signins[n]['inactive'] += 0 if body.get('active') else 1
        return status, body

    def get(self, h):
        if h.path != '/week':
            return super().get(h)
        with self.lock:
            week = [{'renewals': len(s['renewals']),
                     'gaps': [b - a for a, b in zip(s['renewals'], s['renewals'][1:])],
                     'introspections': s['introspections'], 'inactive': s['inactive'],
                     'refused': s['refused']} for s in self.signins]
        self.send(h, 200, {'signins': week, 'tokens': self.count('/token')})


if __name__ == '__main__':
    rate, expires, slack, user = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    s = WeekServer(rate, slack, user)
    s.expires_in = expires
    print(s.port, flush=True)
    s.thread.join()
