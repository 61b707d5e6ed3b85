// Text forms of wire values for people: JSON numbers and strings that keep every byte.
#pragma once

#include <string>
#include <string_view>

#include "proto/msg.h"

namespace proto::text {

// Shortest decimal that reads back as d.
std::string number(double d);
// As number(), but NaN and infinities (which JSON lacks) become the strings "NaN", "+Inf", "-Inf".
std::string jsonNumber(double d);
// The same for a single-precision value (shortest decimal that reads back as that float).
std::string jsonNumber(float f);
// Appends s as a JSON string. Valid UTF-8 passes through; each byte that is not part of valid
// UTF-8 becomes the escape \udcXX (XX its value, as in the "surrogateescape" convention), so no
// byte is lost and none is confused with a real character.
void appendJsonString(std::string& out, std::string_view s);

// One line of JSON (no newline) holding the non-zero fields of m under the record field names.
// A present optional record is shown even when all its fields are zero.
std::string msgJson(const Msg& m);

}  // namespace proto::text
