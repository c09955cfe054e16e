// A long stream of 80-byte CR LF lines in a socket pair, for the line reader.
#pragma once

#include <cstddef>
#include <string>

constexpr int LINE_BYTES = 80;

struct LineStream {
    int rx = -1, tx = -1;  // the reader's end and the writer's end
    std::string bytes;     // one fill: whole lines only
    size_t lines = 0;
};

// Opens the pair with a send buffer large enough for one fill of `lines`
// lines and makes the bytes. -1 on failure.
int OpenLineStream(LineStream &ls, size_t lines);
void CloseLineStream(LineStream &ls);
// Queues one fill in the pair, without blocking. -1 when it does not fit.
int Refill(LineStream &ls);
// Reads one fill back with SockGets. The count of lines read.
size_t DrainWithSockGets(LineStream &ls);
// Counts the lines of one fill with memchr over the bytes in memory.
size_t ScanWithMemchr(const LineStream &ls);
// Reads one fill back with recv into a buffer the size of velk's read-ahead and
// counts its lines with memchr: the line reader's own floor.
size_t DrainWithRecvMemchr(LineStream &ls);
