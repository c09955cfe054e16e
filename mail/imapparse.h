// Reading IMAP responses (RFC 9051, RFC 3501): one whole response at a time,
// literals and all, bounded; and the few parts of a response velk looks at.
#pragma once

#include <cstddef>

#include "mail/preview.h"

// A response is read whole, literals included, up to this many bytes (a
// line with its CR LF): RFC 7162 section 4 asks clients for 8192 octets of
// a line, and nothing velk reads comes near it. Larger is refused at once,
// unread.
constexpr int IMAP_RESPONSE_MAX = 8192;

// An untagged SEARCH lists one number a message and may be as long as the
// mailbox is large: it is counted as it streams, never kept, up to this.
constexpr long IMAP_SEARCH_MAX = 64L << 20;

struct ImapResponse {
    // The response without its last line end; a literal's bytes stand where
    // they came, NUL bytes as blanks.
    char text[IMAP_RESPONSE_MAX + 1];
    long searchCount;  // "* SEARCH n n ...": how many numbers; -1 for any other response
};

// Results of ImapRead besides 0.
constexpr int IMAP_REFUSED = -1;  // too long, or a literal too large: why says so; the rest is never read
constexpr int IMAP_NO_ANSWER = -2;  // half a response in time, or the receive failed
constexpr int IMAP_WAITED = -3;     // nothing at all came within the waits; the connection stands
constexpr int IMAP_CLOSED = -4;     // the server closed the connection (before or within a response)

// The header block of a FETCH response (the literal after
// "BODY[HEADER.FIELDS (...)]", the preview's) is not kept in the response's
// text, which goes on after its "{n}": its first PREVIEW_HEADER_MAX bytes
// are kept here, the rest read and dropped. One larger than
// IMAP_HEADER_SKIP_MAX is refused unread, as any literal too large.
constexpr long IMAP_HEADER_SKIP_MAX = 1L << 20;
struct ImapHeader {
    char bytes[PREVIEW_HEADER_MAX];
    size_t kept;  // bytes in bytes
    long size;    // the literal's size; -1 when the response has none
    long have;    // bytes of it read so far
    int chunk;    // bytes of the piece being read (the IDLE phase's reads)
    int drop;     // a second block of one response: read, nothing kept
};
extern ImapHeader imapHeader;  // the last response's (ImapRead, or the IDLE phase's reader)

// Forgets the header block: a new response begins.
void ImapHeaderReset();
// 1 when the literal ending text[0..n) is a FETCH response's header block.
int ImapIsHeaderLiteral(const char *text, int n);
// Begins reading a header block of size bytes: -1 when it is too large.
int ImapHeaderBegin(long size);
// Its bytes: waiting as SockGetBytes does (now 0), or from what has come
// (now 1: LINE_AGAIN until all have). LINE_WHOLE once all came.
int ImapHeaderBytes(int s, int now);

// waits: how many waits with nothing of a response may pass before it is
// no answer (each WAIT_SECONDS).
int ImapRead(int s, ImapResponse *r, char *why, size_t whySize, int waits);

// Capabilities velk uses (RFC 9051 7.2.2 and the extensions named).
enum ImapCapability : unsigned {
    CAP_IMAP4 = 1u << 0,          // IMAP4rev1 or IMAP4rev2
    CAP_STARTTLS = 1u << 1,
    CAP_LOGINDISABLED = 1u << 2,
    CAP_AUTH_PLAIN = 1u << 3,     // RFC 4616
    CAP_SASL_IR = 1u << 4,        // RFC 4959
    CAP_IDLE = 1u << 5,           // RFC 2177
    CAP_LITERAL_PLUS = 1u << 6,   // RFC 7888, any size
    CAP_LITERAL_MINUS = 1u << 7,  // RFC 7888, up to 4096 bytes
    CAP_ESEARCH = 1u << 8,        // RFC 4731
    CAP_AUTH_SCRAM_SHA_256 = 1u << 9,  // RFC 7677
    CAP_AUTH_XOAUTH2 = 1u << 10,       // Google's and Microsoft's bearer token format
    CAP_AUTH_OAUTHBEARER = 1u << 11,   // RFC 7628
    CAP_NOTIFY = 1u << 16,             // RFC 5465
    CAP_UTF8_ACCEPT = 1u << 17,        // RFC 6855
};

// The capabilities in a list of atoms separated by blanks (what follows
// "CAPABILITY"), ended by NUL or "]".
unsigned ImapCapabilities(const char *list);

// Blank-separated words in p[0..n), counted across the pieces of one line:
// *inWord says whether the last piece ended inside a word.
long ImapWords(const char *p, size_t n, int *inWord);

// "{n}" or "{n+}" ending text[0..n): the literal's size (LONG_MAX when it
// is beyond counting), or -1 for none.
long ImapLiteralSize(const char *text, int n);

// The word after a tag or "*": "OK", "NO", "BAD", "BYE", "PREAUTH", or
// another (CAPABILITY, a number, ...). Compares case-insensitively: 1 when
// the response's word at p is word, followed by a blank or the end.
int ImapIsWord(const char *p, const char *word);

// p past the tag (or "*") and its blank; null when the response is not
// tagged with tag ("*" for untagged).
const char *ImapAfterTag(const char *text, const char *tag);

// The response code of a condition ("OK [UIDNEXT 4] ..." at p, the
// condition word first): the code's name is word and a number follows it.
// Returns 1 with the number; 0 otherwise.
int ImapCodeNumber(const char *p, const char *word, long *value);

// 1 when the condition at p carries the response code word ("[INUSE]").
int ImapHasCode(const char *p, const char *word);

// RFC 9051 9: a number is an unsigned 32-bit integer, an nz-number one of
// them but 0. A value outside its range is not known.
constexpr long IMAP_NUMBER_MAX = 4294967295L;
int ImapNumber(long value);    // 1 when value is a number (0 to IMAP_NUMBER_MAX)
int ImapNzNumber(long value);  // 1 when value is an nz-number (1 to IMAP_NUMBER_MAX)

// The values of "STATUS mailbox (MESSAGES n UNSEEN n UIDNEXT n UIDVALIDITY
// n)" at p (past "* "); -1 for each not given or out of its range (MESSAGES
// and UNSEEN numbers, UIDNEXT and UIDVALIDITY nz-numbers). The mailbox is an
// atom, a quoted string or a literal (RFC 9051 astring). Returns 0 for
// INBOX's (its name in any case, RFC 9051 5.1), 1 for another mailbox's (the
// values -1), -1 when p is no STATUS response.
int ImapStatusValues(const char *p, long *messages, long *unseen, long *uidnext, long *uidvalidity);

// The mailbox name at p (RFC 9051 astring: an atom, a quoted string or what
// ImapRead made of a literal), its bytes unquoted into name: the byte after
// it, or null when p holds none or it does not fit size.
const char *ImapMailboxName(const char *p, char *name, size_t size);

// "STATUS mailbox (items)" at p (past "* "): the name as ImapMailboxName
// reads it, and MESSAGES, UNSEEN, UIDNEXT and UIDVALIDITY in values, -1 for
// each not given or out of range (as ImapStatusValues). 0, or -1 when p is
// no STATUS response or its name does not fit.
int ImapStatusOf(const char *p, char *name, size_t size, long values[4]);

// Whether text can go as a quoted string (RFC 3501 quoted: 7-bit bytes, no
// CR, LF or NUL; '"' and '\' escaped). 8-bit bytes go as a literal.
int ImapQuotable(const char *text);

// The quoted form of text (ImapQuotable) into out; -1 when it does not fit.
int ImapQuote(char *out, size_t size, const char *text);
