// A JSON writer (RFC 8259) for the one object --check --json prints.
#pragma once

#include <cstdio>

// Writes s as a quoted JSON string that any JSON parser accepts, whatever
// the bytes: '"' and '\' escaped, every control character (C0, DEL and C1)
// and U+2028/U+2029 as \uXXXX, each byte that is not part of well-formed
// UTF-8 (RFC 3629) as \ufffd, the replacement character. Returns -1 when
// writing failed.
int JsonString(FILE *f, const char *s);

// An object's members, written one after the other: JsonBegin opens it,
// each member puts a comma before itself unless it is the first, JsonEnd
// closes it and ends the line, and returns -1 when writing failed.
void JsonBegin(FILE *f);
void JsonText(FILE *f, const char *key, const char *value);
void JsonBool(FILE *f, const char *key, int value);
void JsonNumber(FILE *f, const char *key, long value);  // negative: null (not known)
int JsonEnd(FILE *f);

// An array of objects as a member: JsonArray opens it, each JsonElement
// opens the next object (whose members follow as above) and closes the one
// before, JsonArrayEnd closes the last and the array.
void JsonArray(FILE *f, const char *key);
void JsonElement(FILE *f);
void JsonArrayEnd(FILE *f);
