// TLS for the benchmarks: a certificate for 127.0.0.1 made in memory, and
// the TLS floor, a minimal OpenSSL client doing a check's five exchanges
// with the same checks as velk (the peer's certificate and address).
#pragma once

#include <string>

// Makes a key and a self-signed certificate for IP 127.0.0.1, writes the
// certificate to certPath (for SSL_CERT_FILE) and returns a server context
// (an SSL_CTX *) using them, or null.
void *MakeTlsServer(const std::string &certPath);
void FreeTlsServer(void *ctx);

// One check over TLS to 127.0.0.1:port: handshake, greeting, USER, PASS,
// STAT, QUIT. The trust store is OpenSSL's default paths (SSL_CERT_FILE),
// read once. 0 when every call returned something.
int TlsFloorCheck(int port);
