/*
 * Resolves a URL reference against a base by the rules of RFC 3986, working on text alone.
 * CombineUrl splits both strings into parts, picks each part of the result from the reference or
 * the base, and joins the parts again. Relative paths are merged with the base's directory before
 * their dot segments are removed. Nothing is validated beyond the scheme's grammar, and escapes
 * and letter case pass through unchanged.
 */
#include "host/wininet/url_combine.h"

namespace qorinet {
namespace {

// The flags tell an absent part from an empty one: "a?" has an empty query, and Recompose must
// write its "?" back.
struct UrlParts {
  bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
  std::u16string scheme, authority, path, query, fragment;
};

bool IsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The scheme grammar, ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), decides
// whether a leading "x:" is a scheme: "1x:y" and "a b:c" are relative paths.
bool IsScheme(const std::u16string& s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char16_t c : s) {
    if (!IsAlpha(c) && !IsDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return true;
}

// The split of RFC 3986 appendix B.
UrlParts Split(const std::u16string& s) {
  UrlParts u;
  size_t i = 0;
  // The colon must come before any "/", "?" or "#", so "a/b:c" has no scheme.
  size_t colon = s.find_first_of(u":/?#");
  if (colon != std::u16string::npos && s[colon] == u':' && IsScheme(s.substr(0, colon))) {
    u.hasScheme = true;
    u.scheme = s.substr(0, colon);
    i = colon + 1;
  }
  if (s.compare(i, 2, u"//") == 0) {
    size_t end = s.find_first_of(u"/?#", i + 2);
    if (end == std::u16string::npos) end = s.size();
    u.hasAuthority = true;
    u.authority = s.substr(i + 2, end - i - 2);
    i = end;
  }
  size_t end = s.find_first_of(u"?#", i);
  if (end == std::u16string::npos) end = s.size();
  u.path = s.substr(i, end - i);
  i = end;
  if (i < s.size() && s[i] == u'?') {
    // Only "#" ends the query, so a further "?" stays part of it.
    end = s.find(u'#', i);
    if (end == std::u16string::npos) end = s.size();
    u.hasQuery = true;
    u.query = s.substr(i + 1, end - i - 1);
    i = end;
  }
  if (i < s.size()) {
    u.hasFragment = true;
    u.fragment = s.substr(i + 1);
  }
  return u;
}

// Drops the last segment of `out` and the "/" before it.
void DropLastSegment(std::u16string& out) {
  size_t slash = out.rfind(u'/');
  // Without a slash the whole output goes; surplus ".." segments thus stop at the root.
  out.erase(slash == std::u16string::npos ? 0 : slash);
}

// Section 5.2.4.
std::u16string RemoveDotSegments(std::u16string in) {
  // `in` is a private copy because two branches overwrite characters in it. For "/a/b/../c", "/a"
  // and "/b" are moved to `out`, "/../" drops "/b" and leaves "/c" to read, giving "/a/c".
  std::u16string out;
  size_t i = 0;
  auto at = [&](const char16_t* prefix) {
    return in.compare(i, std::char_traits<char16_t>::length(prefix), prefix) == 0;
  };
  auto rest = [&]() { return in.size() - i; };
  while (i < in.size()) {
    if (at(u"../")) {
      i += 3;
    } else if (at(u"./")) {
      i += 2;
    } else if (at(u"/./")) {
      i += 2;
    } else if (at(u"/.") && rest() == 2) {
      // Turning the final dot into a slash leaves "/" to be copied next, so "/a/." ends as "/a/".
      in[i + 1] = u'/';
      i += 1;
    } else if (at(u"/../")) {
      i += 3;
      DropLastSegment(out);
    } else if (at(u"/..") && rest() == 3) {
      in[i + 2] = u'/';
      i += 2;
      DropLastSegment(out);
    } else if ((at(u".") && rest() == 1) || (at(u"..") && rest() == 2)) {
      i = in.size();
    } else {
      // Searching from i + 1 skips the segment's own leading slash, so each pass moves at least
      // one character and the loop ends.
      size_t end = in.find(u'/', i + 1);
      if (end == std::u16string::npos) end = in.size();
      out.append(in, i, end - i);
      i = end;
    }
  }
  return out;
}

// Section 5.2.3.
std::u16string Merge(const UrlParts& base, const std::u16string& path) {
  if (base.hasAuthority && base.path.empty()) return u"/" + path;
  size_t slash = base.path.rfind(u'/');
  if (slash == std::u16string::npos) return path;
  return base.path.substr(0, slash + 1) + path;
}

// Section 5.3.
std::u16string Recompose(const UrlParts& u) {
  std::u16string s;
  if (u.hasScheme) s += u.scheme + u":";
  if (u.hasAuthority) s += u"//" + u.authority;
  s += u.path;
  if (u.hasQuery) s += u"?" + u.query;
  if (u.hasFragment) s += u"#" + u.fragment;
  return s;
}

}  // namespace

std::u16string CombineUrl(const std::u16string& base, const std::u16string& reference) {
  if (base.empty()) return reference;
  UrlParts r = Split(reference);
  UrlParts b = Split(base);
  UrlParts t;
  // Section 5.2.2.
  if (r.hasScheme) {
    t = r;
    t.path = RemoveDotSegments(r.path);
  } else {
    if (r.hasAuthority) {
      t.hasAuthority = true;
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        // An empty reference path keeps the base path untouched, dot segments included.
        t.path = b.path;
        // A reference of "?" replaces the base's query with an empty one, while "#f" keeps it.
        t.hasQuery = r.hasQuery || b.hasQuery;
        t.query = r.hasQuery ? r.query : b.query;
      } else {
        // A path starting with a slash ignores the base path. Otherwise "../g" against "/b/c/d"
        // merges to "/b/c/../g" and reduces to "/b/g".
        t.path = RemoveDotSegments(r.path[0] == u'/' ? r.path : Merge(b, r.path));
        t.hasQuery = r.hasQuery;
        t.query = r.query;
      }
      t.hasAuthority = b.hasAuthority;
      t.authority = b.authority;
    }
    t.hasScheme = b.hasScheme;
    t.scheme = b.scheme;
    // The base's fragment is not inherited, even for an empty reference.
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
  }
  return Recompose(t);
}

}  // namespace qorinet
