// File names and text from files as the command records and prints them.
// JSON text is UTF-8, and a POSIX name is any bytes: a name that is not UTF-8
// would otherwise come out with U+FFFD in place of its odd bytes, so that
// caf\xe9.wav and caf\xe8.wav read back as one name. And what a name or a
// manifest holds must not reach a terminal as its control codes.
#pragma once

#include <string>

namespace pelorin::pipeline {

// name with each byte that is not part of valid UTF-8 written as \xNN (two
// lower-case hexadecimal digits) and each backslash doubled, so that every
// name has its own record and the bytes can be had back. A UTF-8 name
// without a backslash is recorded as it is.
std::string RecordedName(const std::string& name);

// text with every control character (C0, DEL, the C1 range U+0080 to
// U+009F and the marks that turn the text's direction, such as U+202E)
// and every byte that is not part of valid UTF-8 written as \xNN,
// a newline as \n and a tab as \t: safe to print on one terminal line.
std::string PrintableText(const std::string& text);

}  // namespace pelorin::pipeline
