// The protocol floor: the five exchanges of a check (greeting, USER, PASS,
// STAT, QUIT) over a plain blocking socket, with nothing looked at. What one
// check cannot go below.
#pragma once

// Connects to 127.0.0.1:port and runs the exchanges. 0 when every call
// returned something (counted only, never branched on mid-way).
int FloorCheck(int port);

// velk's own check of the same peer: Socket, then RunCheck up to QUIT and
// close. The settings record and the read-ahead buffer are set up for it.
void PrepareVelkCheck();
void VelkCheck(int port);
// The same over TLS: the settings' server is pop3s://127.0.0.1:port.
void VelkTlsCheck(int port);
