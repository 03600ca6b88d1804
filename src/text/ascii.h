// ASCII character rules shared across the program: case folding (the file
// name matcher and the profile's section and key names) and the quotes that
// a value or a command-line term may be wrapped in.
#ifndef PRFMOD_TEXT_ASCII_H_
#define PRFMOD_TEXT_ASCII_H_

namespace prfmod::dos {

// a-z become A-Z; every other byte, including those above 0x7F, is left as
// it is, so no locale can change what matches.
constexpr unsigned char ascii_upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// The two quote characters: a value's surrounding quote, and the quote that
// holds a command-line term together across its blanks, is either.
constexpr bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_ASCII_H_
