/*
 * Reads, edits and writes settings in the INI dialect of QSettings, held in memory as sections of
 * string values. load() turns a program name into a path, readAll() fetches the whole file and
 * fromText() parses it; save() goes the other way through toText() and an AtomicFile. Keys and
 * values follow different escape rules, and each escape function has an unescape partner that must
 * change along with it. A file that does not exist loads as an empty profile. In the accessors an
 * empty section name stands for kGeneral.
 */
#include "vornlib/os/Profile.h"

#include "vornlib/os/AtomicFile.h"

#include "vornlib/os/Fd.h"
#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"
#include "vornlib/os/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <charconv>
#include <cstdlib>

namespace os {

const char* toString(ProfileError e) {
  switch (e) {
    case ProfileError::InvalidName: return "invalid program name";
    case ProfileError::NoFolder: return "no settings folder";
    case ProfileError::TooLarge: return "profile file too large";
    case ProfileError::ReadFailed: return "cannot read profile";
    case ProfileError::WriteFailed: return "cannot write profile";
  }
  return "unknown profile error";
}

namespace {

// Our profiles hold a few dozen values; anything far larger is not one of them.
constexpr off_t kMaxProfileBytes = 1 << 20;

bool isPlainKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Three bytes suffice because readNumber() returns at most 0xFFFF. For example, 0x20AC becomes E2
// 82 AC.
void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Reads up to maxDigits digits of the given base at text[i], advancing i.
// Values past the 16-bit range (QSettings' character size) become U+FFFD.
unsigned readNumber(std::string_view text, std::size_t& i, int base, std::size_t maxDigits) {
  unsigned v = 0;
  for (std::size_t n = 0; n < maxDigits && i < text.size(); ++n, ++i) {
    int d = hexValue(text[i]);
    if (d < 0 || d >= base) break;
    // Once past 0xFFFF the value stops growing, so a long run of digits cannot overflow, yet the
    // digits are still consumed. \x12345 ends as U+FFFD.
    v = v > 0xFFFF ? v : v * unsigned(base) + unsigned(d);
  }
  return v > 0xFFFF ? 0xFFFD : v;
}

// QSettings' key form: '/' as '\', other ASCII outside [A-Za-z0-9_.-] as %XX.
std::string escapeKey(const std::string& key) {
  // '%' and '\' are escaped too, as %25 and %5C, so decoding is unambiguous. The key "Last Dir/x"
  // becomes Last%20Dir\x.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : key) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/') out += '\\';
    else if (isPlainKeyChar(c) || u >= 0x80) out += c;
    else out += {'%', hex[u >> 4], hex[u & 15]};
  }
  return out;
}

std::string unescapeKey(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size();) {
    char c = key[i];
    if (c == '\\') {
      out += '/';
      ++i;
    } else if (c == '%' && i + 1 < key.size() && key[i + 1] == 'U') {
      // escapeKey() does not write the %U form, as it leaves non-ASCII bytes alone, but files that
      // carry it are still understood.
      i += 2;
      appendUtf8(out, readNumber(key, i, 16, 4));
    } else if (c == '%') {
      ++i;
      // At most two digits, so %20Dir gives a blank and then Dir, although D is a hex digit.
      appendUtf8(out, readNumber(key, i, 16, 2));
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

char controlEscape(char c) {
  switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}

// QSettings' string form: backslash escapes, and quotes where the text holds
// ';' ',' '=' or starts or ends with a blank, which its reader would otherwise
// take as a comment, a list or trimmed space.
std::string escapeValue(const std::string& value) {
  static const char* hex = "0123456789abcdef";
  // A leading '@' is doubled here, and unescapeValue() takes one away again.
  std::string out = value.starts_with('@') ? "@" : "";
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  bool afterHex = false;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (c == ';' || c == ',' || c == '=') quote = true;
    // A hex escape runs on over every hex digit that follows it.
    bool glued = afterHex && hexValue(c) >= 0;
    // The bytes 0x01, a, g come out as \x01\x61g: a plain a would be read back as part of the
    // number, giving 0x1A. The second escape has the same problem with what follows it, so the
    // flag stays set until a character that is no hex digit.
    afterHex = glued;
    if (glued) out += {'\\', 'x', hex[u >> 4], hex[u & 15]};
    else if (c == '"' || c == '\\') out += {'\\', c};
    else if (char e = controlEscape(c)) out += {'\\', e};
    else if (u <= 0x1F || u == 0x7F) {
      out += {'\\', 'x', hex[u >> 4], hex[u & 15]};
      afterHex = true;
    } else {
      out += c;
    }
  }
  return quote ? '"' + out + '"' : out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

void appendEscape(std::string_view text, std::size_t& i, std::string& out) {
  char c = text[i++];
  switch (c) {
    case 'a': out += '\a'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'v': out += '\v'; return;
    // The number is a character, not a byte: \xe9 becomes U+00E9, stored as C3 A9.
    case 'x': appendUtf8(out, readNumber(text, i, 16, text.size())); return;
    default: break;
  }
  if (c >= '0' && c <= '7') {
    // Steps back so that the digit already taken counts as the first of up to three.
    --i;
    appendUtf8(out, readNumber(text, i, 8, 3));
    return;
  }
  out += c;  // \" \' \? \\ and anything unknown stand for themselves
}

// Quotes may cover part of the value; ';' outside them starts a comment.
// Blanks outside quotes at either end are dropped.
std::string unescapeValue(std::string_view text) {
  std::string out;
  bool quoted = false;
  std::size_t keep = 0;  // length of out that must survive trimming
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i++];
    if (c == '"') quoted = !quoted;
    else if (c == ';' && !quoted) break;
    else if (c == '\\' && i < text.size()) appendEscape(text, i, out);
    else out += c;
    // Moves past everything but bare blanks. For ab, two blanks and a ';' keep stays at 2, while
    // blanks inside quotes count. An escape such as \t counts too, since c is still the backslash.
    if (quoted || !isBlank(c)) keep = out.size();
  }
  out.resize(keep);
  if (out.starts_with("@@")) out.erase(0, 1);
  return out;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// The name becomes part of a single path component in pathFor(): a '/' would move the file to
// another folder, and a NUL would cut the path before .ini.
bool validProgramName(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
         n.find('\0') == std::string_view::npos;
}

Result<std::string, ProfileError> readAll(const std::string& path, bool& missing) {
  auto o = sysCall("open", [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  // Absence is told apart from failure because it is the normal state before the first save;
  // loadFile() goes on with the empty text.
  missing = o.failed() && o.err == ENOENT;
  if (missing) return std::string();
  if (o.failed()) {
    OS_WARN("Cannot open profile %s: %s", path.c_str(), errnoText(o.err).c_str());
    return Unexpected{ProfileError::ReadFailed};
  }
  Fd fd(static_cast<int>(o.value));
  struct stat st {};
  // st_size sets the buffer size below, and it is meaningful for a regular file but not for a pipe
  // or device.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    OS_WARN("Profile %s is not a readable file", path.c_str());
    return Unexpected{ProfileError::ReadFailed};
  }
  if (st.st_size > kMaxProfileBytes) {
    OS_WARN("Profile %s is %lld bytes, more than any profile holds", path.c_str(), (long long)st.st_size);
    return Unexpected{ProfileError::TooLarge};
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    auto r = sysCall("read", [&] { return ::read(fd.get(), text.data() + done, text.size() - done); });
    if (r.failed()) {
      OS_WARN("Cannot read profile %s: %s", path.c_str(), errnoText(r.err).c_str());
      return Unexpected{ProfileError::ReadFailed};
    }
    // The file shrank since fstat(); the resize below drops the part of the buffer that was not
    // filled. Growth beyond st_size is not read.
    if (r.value == 0) break;
    done += static_cast<std::size_t>(r.value);
  }
  text.resize(done);
  return text;
}

}  // namespace

Result<std::string, ProfileError> Profile::pathFor(std::string_view program) {
  if (!validProgramName(program)) {
    OS_WARN("Invalid program name for a profile: \"%.*s\"", int(program.size()), program.data());
    return Unexpected{ProfileError::InvalidName};
  }
  auto base = userConfigFolder();
  if (!base) return Unexpected{ProfileError::NoFolder};
  return base.value() + "/Korvan Inc/" + std::string(program) + ".ini";
}

Result<Profile, ProfileError> Profile::load(std::string_view program) {
  auto path = pathFor(program);
  if (!path) return Unexpected{path.error()};
  return loadFile(path.value());
}

Result<Profile, ProfileError> Profile::loadFile(const std::string& path) {
  bool missing = false;
  auto text = readAll(path, missing);
  if (!text) return Unexpected{text.error()};
  Profile p = fromText(text.value());
  // Set even when the file was missing, so that save() can create it.
  p.m_path = path;
  return p;
}

// Comments, lines without '=' and lines with an empty key are skipped, so toText() does not bring
// them back. For a key given twice the later value wins, and a section that appears twice is
// merged. Values ahead of the first header go to kGeneral.
Profile Profile::fromText(std::string_view text) {
  Profile p;
  std::string section = kGeneral;
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      auto close = line.find(']');
      // The first ']' closes the name, as escapeKey() writes one inside a name as %5D. Without a
      // ']' the line is ignored and the section stays as it was.
      if (close != std::string_view::npos) section = unescapeKey(line.substr(1, close - 1));
      continue;
    }
    // The first '=' splits the line: escapeKey() writes one inside a key as %3D, while values may
    // hold more.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = unescapeKey(trim(line.substr(0, eq)));
    if (!key.empty()) p.m_sections[section][key] = unescapeValue(trim(line.substr(eq + 1)));
  }
  return p;
}

std::string Profile::toText() const {
  std::string out;
  for (const auto& [section, values] : m_sections) {
    // A section emptied by remove() stays in m_sections, so it is skipped here and in sections().
    if (values.empty()) continue;
    if (!out.empty()) out += '\n';
    out += '[' + escapeKey(section) + "]\n";
    for (const auto& [key, value] : values) out += escapeKey(key) + '=' + escapeValue(value) + '\n';
  }
  return out;
}

std::optional<std::string> Profile::string(const std::string& section, const std::string& key) const {
  auto s = m_sections.find(section.empty() ? kGeneral : section);
  if (s == m_sections.end()) return std::nullopt;
  auto v = s->second.find(key);
  if (v == s->second.end()) return std::nullopt;
  return v->second;
}

std::string Profile::string(const std::string& section, const std::string& key, const std::string& fallback) const {
  return string(section, key).value_or(fallback);
}

std::int64_t Profile::integer(const std::string& section, const std::string& key, std::int64_t fallback) const {
  auto v = string(section, key);
  if (!v) return fallback;
  std::string_view t = trim(*v);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole text must be a number: " 42 " gives 42, while 12px, an empty value and one outside
  // 64 bits give the fallback.
  return ec == std::errc() && end == t.data() + t.size() && !t.empty() ? n : fallback;
}

void Profile::setString(const std::string& section, const std::string& key, std::string value) {
  // fromText() drops lines with an empty key, so such a value would be lost on the next load.
  assert(!key.empty() && "a profile key cannot be empty");
  m_sections[section.empty() ? kGeneral : section][key] = std::move(value);
}

void Profile::setInteger(const std::string& section, const std::string& key, std::int64_t value) {
  setString(section, key, std::to_string(value));
}

bool Profile::remove(const std::string& section, const std::string& key) {
  auto s = m_sections.find(section.empty() ? kGeneral : section);
  return s != m_sections.end() && s->second.erase(key) > 0;
}

std::vector<std::string> Profile::sections() const {
  std::vector<std::string> out;
  for (const auto& [name, values] : m_sections)
    if (!values.empty()) out.push_back(name);
  return out;
}

std::vector<std::string> Profile::keys(const std::string& section) const {
  std::vector<std::string> out;
  auto s = m_sections.find(section.empty() ? kGeneral : section);
  if (s != m_sections.end())
    for (const auto& kv : s->second) out.push_back(kv.first);
  return out;
}

Result<void, ProfileError> Profile::save() const {
  // folderOf() relies on a '/' in the path, and a profile that came straight from fromText() was
  // given no path.
  if (m_path.empty() || m_path[0] != '/') {
    OS_WARN("Profile has no absolute path to be saved to: \"%s\"", m_path.c_str());
    return Unexpected{ProfileError::WriteFailed};
  }
  if (!makeFolders(folderOf(m_path))) return Unexpected{ProfileError::NoFolder};
  auto file = AtomicFile::create(m_path, 0600);
  if (file) {
    const std::string text = toText();
    file->write(text.data(), text.size());
    // Each way through these branches that does not return here falls through to WriteFailed
    // below.
    if (auto committed = file->commit()) return {};
    else
      OS_WARN("Cannot save profile: %s", committed.error().c_str());
  } else {
    OS_WARN("Cannot save profile: %s", file.error().c_str());
  }
  return Unexpected{ProfileError::WriteFailed};
}

}  // namespace os
