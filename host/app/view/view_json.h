// The JSON bodies of the viewer's requests: one object whose values are
// strings, whole numbers, booleans or arrays of whole numbers. Anything
// else is refused, so a request says exactly one thing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct JsonValue {
  enum class Type { String, Number, Bool, Numbers } type = Type::String;
  std::string text;
  int64_t number = 0;
  bool flag = false;
  std::vector<int64_t> numbers;
};

class JsonObject {
 public:
  // False, with the reason in `error`, for anything but such an object.
  bool Parse(const std::string& body, std::string* error);

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  // The value of `key` when it is there with that type.
  bool String(const std::string& key, std::string* out) const;
  bool Number(const std::string& key, int64_t* out) const;
  bool Bool(const std::string& key, bool* out) const;
  bool Numbers(const std::string& key, std::vector<int64_t>* out) const;

 private:
  const JsonValue* Find(const std::string& key, JsonValue::Type type) const;
  std::map<std::string, JsonValue> values_;
};
