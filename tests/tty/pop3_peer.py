#!/usr/bin/env python3
"""A POP3 peer for the terminal tests: 127.0.0.1:110 in the test's own network
namespace. Answers USER, PASS, QUIT with +OK and STAT with the given line (which
may hold any bytes, as a hostile server's would). Ends after 60 s."""
import socket, sys, time

ready, stat = sys.argv[1], sys.argv[2].encode('latin-1').decode('unicode_escape').encode('latin-1')
deadline = time.monotonic() + 60
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 110))
srv.listen(4)
open(ready, 'w').close()
while time.monotonic() < deadline:
    srv.settimeout(max(0.1, deadline - time.monotonic()))
    try:
        conn, _ = srv.accept()
    except socket.timeout:
        break
    conn.settimeout(10)
    f = conn.makefile('rb')
    try:
        conn.sendall(b'+OK POP3 ready\r\n')
        for line in f:
            cmd = line.split(b' ')[0].strip().upper()
            if cmd == b'STAT':
                conn.sendall(stat + b'\r\n')
            elif cmd == b'QUIT':
                conn.sendall(b'+OK bye\r\n')
                break
            else:
                conn.sendall(b'+OK\r\n')
    except OSError:
        pass
    conn.close()
