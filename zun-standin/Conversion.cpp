// Text forms of texts and entity references, and the readers of both.
#include <Zun/Conversion>
#include <Zun/Dir>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace Zun {

namespace {

// Escape letter and the character it stands for, shared by writer and reader.
constexpr struct {
  // Follows the backslash in the written form: a tab is written as backslash and t, and unescape()
  // maps that t back to the tab.
  char letter;
  unsigned char c;
} escapes[] = {{'\\', '\\'}, {'\'', '\''}, {'"', '"'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}};

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The test of c comes first because strchr also finds the terminating NUL: without it a NUL byte
// would end a bare text.
bool endsBare(unsigned char c) { return isBlank(c) || (c && std::strchr("'\",()[]{}", c)); }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters of a text from a position up to an end that is never past the
// text's own end. The caller's position moves only when a read succeeds.
class Reader {
 public:
  // An end past the text is cut to its length and a negative one to 0. A start beyond the limit is
  // no error here: atEnd() is then true at once.
  Reader(String8::IteratorConst const& start, String8::IteratorConst const& end)
      : text_(start.text()),
        pos_(start.position()),
        limit_(std::clamp<long long>(end.position(), 0, text_.length())) {
    if (pos_ < 0) fail("bad position", pos_);
  }

  bool atEnd() const { return pos_ >= limit_; }
  // Neither peek() nor next() checks the limit, so a caller asks atEnd() first.
  unsigned char peek() const { return text_.chars()[pos_]; }
  unsigned char next() { return text_.chars()[pos_++]; }
  long long pos() const { return pos_; }
  void skipBlanks() {
    while (!atEnd() && isBlank(peek())) ++pos_;
  }
  // Takes the whole word or nothing. The length is compared first, so memcmp stays within the
  // limit; what follows the word is not looked at.
  bool skip(std::string_view word) {
    if (limit_ - pos_ < static_cast<long long>(word.size()) ||
        std::memcmp(text_.chars() + pos_, word.data(), word.size()) != 0) {
      return false;
    }
    pos_ += static_cast<long long>(word.size());
    return true;
  }
  // Each reader calls this last, after everything that can throw.
  void commit(String8::IteratorConst& start) const { start.positionIs(static_cast<int>(pos_)); }

  char const* chars(long long at) const { return reinterpret_cast<char const*>(text_.chars()) + at; }

  // The column counts from 0 at the beginning of the whole text, not from where this read started.
  [[noreturn]] void fail(char const* what, long long column) const {
    throw RangeException(format("%s at column %lld in %s", what, column, text_.charPtr()), {});
  }

  // Reads a bare or a quoted text. From ab,c it takes ab and leaves the comma for the caller; a
  // quoted text may hold blanks and delimiters and may be empty.
  String8 text() {
    if (atEnd()) fail("expected a text", pos_);
    unsigned char const quote = peek();
    if (quote != '\'' && quote != '"') {
      long long const start = pos_;
      while (!atEnd() && !endsBare(peek())) ++pos_;
      // A delimiter right at the start gives an empty run, so an empty text has to be written with
      // quotes.
      if (pos_ == start) fail("expected a text", pos_);
      return String8(chars(start), static_cast<unsigned>(pos_ - start));
    }
    // Kept so that a missing closing quote is reported where the text opened, not at the end of
    // the input.
    long long const open = pos_;
    next();
    std::string out;
    for (;;) {
      // A run of plain bytes at once, then what ends it.
      long long const run = pos_;
      while (!atEnd() && peek() != quote && peek() != '\\') ++pos_;
      out.append(chars(run), static_cast<std::size_t>(pos_ - run));
      if (atEnd()) fail("unterminated text", open);
      // The byte taken here is the closing quote or a backslash; after a backslash the position is
      // already on the escape letter, as unescape() expects.
      if (next() == quote) return String8(out);
      out += static_cast<char>(unescape());
    }
  }

 private:
  // After a backslash.
  unsigned char unescape() {
    // The backslash itself, which the errors below point at.
    long long const at = pos_ - 1;
    if (atEnd()) fail("unterminated text", at);
    unsigned char const letter = next();
    if (letter == 'x') {
      // Exactly two digits are read, in separate statements so that their order is fixed: \x1f
      // gives 1 * 16 + 15 = 31, and in \x414 the last 4 is an ordinary character.
      int const high = atEnd() ? -1 : hexValue(next());
      int const low = atEnd() ? -1 : hexValue(next());
      if (high < 0 || low < 0) fail("bad escape", at);
      return static_cast<unsigned char>(high * 16 + low);
    }
    for (auto const& e : escapes) {
      if (e.letter == letter) return e.c;
    }
    fail("bad escape", at);
  }

  // Declared before limit_, whose initializer calls text_.length(): members are initialized in
  // declaration order.
  String8 const& text_;  // the caller's, which outlives the reader
  long long pos_;
  long long limit_;
};

std::string demangled(std::type_info const& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> const name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  // The returned string copies the name before the buffer is freed; where demangling fails, the
  // raw type name serves.
  return name ? name.get() : type.name();
}

}  // namespace

// Writes what Reader::text() reads back. The letters of the table win over the hex form, so a
// newline becomes \n while byte 1 becomes \x01. Bytes from 0x80 on pass unchanged.
String8 valueToStrep(String8 const& text) {
  std::string out = "'";
  // Unsigned, since a signed char from 0x80 on would be negative and pass for a control character
  // below 0x20.
  for (unsigned char const c : text.view()) {
    auto const* e =
        std::find_if(std::begin(escapes), std::end(escapes), [c](auto const& e) { return e.c == c; });
    if (e != std::end(escapes)) {
      out += '\\';
      out += e->letter;
    } else if (c < 0x20 || c == 0x7f) {
      out += format("\\x%02x", c).view();
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
  return String8(out);
}

// Only null and the @ form can be read back by sequenceToValueOfPtr; the unregistered forms serve
// messages and are refused there.
String8 valueToStrepOfRawPtr(PtrInterface const* obj, std::type_info const&) {
  if (!obj) return "null";
  if (auto const path = Dir::root()->path(obj)) return "@" + valueToStrep(*path);
  auto const* entity = dynamic_cast<Entity const*>(obj);
  return entity ? "<unregistered " + valueToStrep(entity->name()) + ">" : String8("<unregistered>");
}

// The unnamed last parameter only selects the overload by result type; its value is not used.
String8 sequenceToValue(String8::IteratorConst& start, String8::IteratorConst const& end, String8*) {
  Reader in(start, end);
  in.skipBlanks();
  String8 value = in.text();
  in.commit(start);
  return value;
}

long long sequenceToValue(String8::IteratorConst& start, String8::IteratorConst const& end, long long*) {
  Reader in(start, end);
  in.skipBlanks();
  long long const at = in.pos();
  bool const negative = !in.atEnd() && in.peek() == '-';
  if (!in.atEnd() && (in.peek() == '-' || in.peek() == '+')) in.next();
  if (in.atEnd() || in.peek() < '0' || in.peek() > '9') in.fail("expected a number", at);
  // Accumulated as a negative number: its range holds the most negative value.
  long long value = 0;
  while (!in.atEnd() && in.peek() >= '0' && in.peek() <= '9') {
    int const digit = in.next() - '0';
    // For 12 the value runs 0, -1, -12, and the sign is turned at the end. Each step is checked,
    // so a long run of digits is refused instead of wrapping.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, digit, &value)) {
      in.fail("number out of range", at);
    }
  }
  // Fails only for 9223372036854775808 without a minus, whose negative fits but whose positive
  // does not.
  if (!negative && __builtin_sub_overflow(0LL, value, &value)) in.fail("number out of range", at);
  in.commit(start);
  return value;
}

bool sequenceToValue(String8::IteratorConst& start, String8::IteratorConst const& end, bool*) {
  Reader in(start, end);
  in.skipBlanks();
  bool value = true;
  if (!in.skip("true")) {
    if (!in.skip("false")) in.fail("expected true or false", in.pos());
    value = false;
  }
  in.commit(start);
  return value;
}

// A blank in token matches any run of blanks, even none; every other character must match exactly.
// A token of blank and comma thus accepts a comma with or without blanks before it.
void needString(String8::IteratorConst& start, String8::IteratorConst const& end, char const* token) {
  Reader in(start, end);
  for (char const* t = token; *t; ++t) {
    if (*t == ' ') {
      in.skipBlanks();
    } else if (in.atEnd() || in.next() != static_cast<unsigned char>(*t)) {
      // Reports where the match began, not the character that differed.
      in.fail(format("expected '%s'", token).charPtr(), start.position());
    }
  }
  in.commit(start);
}

Ptr<PtrInterface> sequenceToValueOfPtr(String8::IteratorConst& start, String8::IteratorConst const& end,
                                       Entity const*) {
  Reader in(start, end);
  in.skipBlanks();
  Ptr<PtrInterface> entity;
  // Text that is empty or blank up to the end gives a null reference, just as the word null does.
  if (!in.atEnd() && !in.skip("null")) {
    if (!in.skip("@")) in.fail("expected an entity reference", in.pos());
    entity = Dir::root()->entity(in.text());
  }
  in.commit(start);
  return entity;
}

// Always throws, and quotes the whole text, not just the part from start on.
void cannotConvert(String8::IteratorConst const& start, String8::IteratorConst const&,
                   std::type_info const& type) {
  throw RangeException(
      format("cannot convert %s to %s", valueToStrep(start.text()).charPtr(), demangled(type).c_str()), {});
}

// Puts the attribute's name before the message and keeps the ids. Applied at two levels, it yields
// "outer: inner: message".
void rethrowFromDeserializeAttr(RangeException const& error, String8 attrName) {
  throw RangeException(attrName + ": " + error.message(), error.ids());
}

// A text of 81 becomes its first 80 and three dots; one of 80 stays whole.
String8 messageExcerpt(String8 const& text) {
  constexpr unsigned limit = 80;
  return text.length() <= limit ? text : String8(text.charPtr(), limit) + "...";
}

// The text is shortened before it is quoted, so no escape is cut in half, though the quoted form
// may exceed 80 characters.
void rethrowFromText(RangeException const& error, String8 const& typeName, String8 const& text,
                     String8 const& accepted) {
  // The refused text is quoted with escapes: a stray control character must not garble the message.
  String8 message =
      "genericIf: " + typeName + " refuses " + valueToStrep(messageExcerpt(text)) + ": " + error.message();
  if (!accepted.empty()) message = message + " (accepted: " + accepted + ")";
  throw RangeException(message, error.ids());
}

}  // namespace Zun
