/*
 * Turns a request body into a map of typed values by one pass of recursive descent over the text,
 * without copying it first. Parse hands the body to a short-lived Reader, whose helpers share one
 * position that moves forward as characters are matched. The reader stops at the first thing it
 * does not take, and the reason goes to the caller's error string. After a successful Parse, the
 * typed getters look values up through Find, which treats a value of another type like a missing
 * one.
 */
#include "host/app/view/view_json.h"

#include <cctype>

namespace {

// Deep enough for what a request holds, shallow enough that no body can
// make the reader recurse.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}

  bool Object(std::map<std::string, JsonValue>* out, std::string* error) {
    Space();
    if (!Take('{')) return Fail("the body is not a JSON object", error);
    Space();
    if (Take('}')) return End(error);
    for (;;) {
      std::string key;
      Space();
      if (!String(&key)) return Fail("a key is not a string", error);
      Space();
      if (!Take(':')) return Fail("a key has no value", error);
      Space();
      JsonValue v;
      if (!Value(&v)) return Fail("the value of \"" + key + "\" is not one this takes", error);
      // emplace does not overwrite, so a repeated key is caught here instead of one value silently
      // winning.
      if (!out->emplace(key, v).second) return Fail("\"" + key + "\" is given twice", error);
      Space();
      if (Take('}')) return End(error);
      // After a comma the loop demands another key, so {"a":1,} fails at the closing brace.
      if (!Take(',')) return Fail("the object is not closed", error);
    }
  }

 private:
  bool End(std::string* error) {
    Space();
    return at_ == s_.size() || Fail("something follows the object", error);
  }
  static bool Fail(const std::string& text, std::string* error) {
    *error = text;
    return false;
  }
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool Take(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Moves on only when the whole word matches; at the end of the text compare sees a shorter piece
  // and reports a difference.
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  bool Value(JsonValue* v) {
    if (at_ >= s_.size()) return false;
    if (s_[at_] == '"') {
      v->type = JsonValue::Type::String;
      return String(&v->text);
    }
    if (Word("true") || Word("false")) {
      v->type = JsonValue::Type::Bool;
      // Both words end in 'e', so the letter before it decides: 'u' for true, 's' for false.
      v->flag = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
      return true;
    }
    if (Take('[')) {
      v->type = JsonValue::Type::Numbers;
      Space();
      if (Take(']')) return true;
      for (;;) {
        int64_t n = 0;
        Space();
        // The limit is tested after a number is read, so 100000 elements pass and the next one
        // fails the whole value.
        if (!Number(&n) || v->numbers.size() >= 100000) return false;
        v->numbers.push_back(n);
        Space();
        if (Take(']')) return true;
        if (!Take(',')) return false;
      }
    }
    // Whatever is left must be a number; null or a nested object has no digit here and is refused.
    v->type = JsonValue::Type::Number;
    return Number(&v->number);
  }
  // Whole numbers of at most 15 digits: page numbers and positions.
  bool Number(int64_t* out) {
    const bool negative = Take('-');
    const size_t from = at_;
    int64_t n = 0;
    while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_])) && at_ - from < 15) {
      n = n * 10 + (s_[at_++] - '0');
    }
    // The loop stops after 15 digits, so a 16th is still waiting here and refuses the number,
    // which keeps n far from overflowing. 12.5 and 1e3 stop at the '.' and the 'e' and are refused
    // too, not cut to 12 and 1.
    if (at_ == from || (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '.' ||
                                            s_[at_] == 'e' || s_[at_] == 'E'))) {
      return false;
    }
    *out = negative ? -n : n;
    return true;
  }
  // A string; \uXXXX escapes become UTF-8 (a lone surrogate is refused).
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (at_ < s_.size()) {
      // Unsigned, so that bytes of 0x80 and above are not taken for control characters below.
      const unsigned char c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"': case '\\': case '/': *out += e; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          uint32_t code = 0;
          if (!Hex4(&code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          Utf8(code, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // Shifts four digits into *out, which the caller must have set to zero.
  bool Hex4(uint32_t* out) {
    if (at_ + 4 > s_.size()) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                : -1;
      if (d < 0) return false;
      *out = *out * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }
  // Picks one to four bytes by the size of the code: 0xE9 becomes C3 A9. Surrogates must have been
  // dealt with before.
  static void Utf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (c >> 18));
      *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // A reference, so the body must outlive the reader.
  const std::string& s_;
  size_t at_ = 0;
};

}  // namespace

// A failed parse leaves the keys read before the error in values_, so the result has to be checked
// before any getter is used.
bool JsonObject::Parse(const std::string& body, std::string* error) {
  values_.clear();
  return Reader(body).Object(&values_, error);
}

const JsonValue* JsonObject::Find(const std::string& key, JsonValue::Type type) const {
  const auto it = values_.find(key);
  return it != values_.end() && it->second.type == type ? &it->second : nullptr;
}

// Like the other getters, leaves *out untouched when it returns false, so a default set by the
// caller stands.
bool JsonObject::String(const std::string& key, std::string* out) const {
  const JsonValue* v = Find(key, JsonValue::Type::String);
  if (v) *out = v->text;
  return v != nullptr;
}

bool JsonObject::Number(const std::string& key, int64_t* out) const {
  const JsonValue* v = Find(key, JsonValue::Type::Number);
  if (v) *out = v->number;
  return v != nullptr;
}

bool JsonObject::Bool(const std::string& key, bool* out) const {
  const JsonValue* v = Find(key, JsonValue::Type::Bool);
  if (v) *out = v->flag;
  return v != nullptr;
}

bool JsonObject::Numbers(const std::string& key, std::vector<int64_t>* out) const {
  const JsonValue* v = Find(key, JsonValue::Type::Numbers);
  if (v) *out = v->numbers;
  return v != nullptr;
}
